"""Reading a player's event lines in the control benchmarks.

Lines(fd) reads newline-ended lines from a descriptor (fluvora-play's
standard output, mpv's IPC socket) with a deadline; field(line, name) is
the number after "name=" in one of fluvora-play's event lines;
start_mpv(mpv, path, guard, extra) starts mpv playing path without picture
or sound (extra: more options), its JSON IPC on a socket, and answers the
process and the connected socket; now_ms() is CLOCK_MONOTONIC in ms, as
fluvora-play's t=, shown= and heard=; p90(values) the 90th percentile as
the benches print it. Imported by seek_latency_bench.sh,
track_switch_bench.sh and frame_step_bench.sh.
"""
import os
import select
import socket
import subprocess
import tempfile
import time


class Lines:
    def __init__(self, fd):
        self.fd, self.buf = fd, b""

    def next(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError("no answer in time")
            chunk = os.read(self.fd, 65536)
            if not chunk:
                raise RuntimeError("the player ended")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode(errors="replace")

    def drain(self, seconds, keep=None):
        """Reads for seconds (the player plays on), keeping the lines in keep."""
        end = time.monotonic() + seconds
        while True:
            try:
                line = self.next(end)
            except RuntimeError as e:
                if str(e) == "no answer in time":
                    return
                raise
            if keep is not None:
                keep.append(line)


def field(line, name):
    for word in line.split():
        if word.startswith(name + "="):
            return float(word[len(name) + 1:])
    raise RuntimeError("no " + name + " in " + line)


def start_mpv(mpv, path, guard, extra=()):
    sock_path = os.path.join(tempfile.mkdtemp(), "mpv.sock")
    p = subprocess.Popen([mpv, "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--keep-open=yes",
                          *extra, "--input-ipc-server=" + sock_path, path], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + guard
        while not os.path.exists(sock_path):
            if time.monotonic() > deadline:
                raise RuntimeError("mpv made no socket")
            time.sleep(0.02)  # the program's start, not a synchronisation of ours
        s = socket.socket(socket.AF_UNIX)
        s.connect(sock_path)
        return p, s
    except BaseException:
        p.kill()
        p.wait()
        raise


def now_ms():
    return time.monotonic() * 1000.0


def p90(v):
    v = sorted(v)
    return v[min(len(v) - 1, int(round(0.9 * (len(v) - 1))))]

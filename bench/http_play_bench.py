#!/usr/bin/env python3
"""Playing a URL: fluvora-play against mpv and the ffmpeg tool, on files
served by nginx on 127.0.0.1, straight and through delay_proxy.py (50 ms
added to every request). Rounds are interleaved (every player, file, route
and case once per round) so that the load of a shared machine falls on all
alike; medians are printed, with the machine's load before and after.

    http_play_bench.py FLUVORA_PLAY FILE... [--rounds N] [--no-rss]

Measured, per file and route:
- first frame: from the spawn to the first picture. fluvora-play: its
  first "Frame" line (--frames); mpv (--vo=null --ao=null): its first
  playback-restart event on the JSON IPC; ffmpeg: the exit of
  `ffmpeg -i URL -frames:v 1 -f null -`.
- seek to 10/50/90 % inside the player, key-frame and exact, the file
  already open, its first picture shown and the player paused for
  SETTLE_SECONDS:
  fluvora-play --control, from writing "seek S keyframe|exact" to the
  shown= time of its first-frame-after-seek event (both on CLOCK_MONOTONIC,
  as time.monotonic() here); mpv through its JSON IPC, from the command
  ["seek", S, "absolute+keyframes"|"absolute+exact"] to the next
  playback-restart.
- seek to 10/50/90 % from the spawn (the open included): fluvora-play
  --seek S to the first "Frame" line; ffmpeg -ss S to its exit; mpv
  --start=S to its first playback-restart.
- requests: fluvora-play --demux-only --stats to the end without a seek
  and with --seek at each point; the difference is what the seek cost. And
  inside the player: the in-player seeks above run with --stats, and their
  request count less that of the same run without the seek (open, first
  picture, pause, quit) is what one seek cost.
- peak RSS (/usr/bin/time): fluvora-play --demux-only to the end, and
  fluvora-play decoding without a clock for DECODE_SECONDS, then Ctrl-C.
"""
import json
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

DECODE_SECONDS = 8
DELAY_MS = 50
# Before an in-player seek, both players rest paused this long after their
# first picture, so that what the open set going (read-ahead, the next
# range) is done and neither the seek's time nor its request count holds it.
SETTLE_SECONDS = 0.5


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_nginx(tmp, root):
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""daemon off; master_process off; pid {tmp}/nginx.pid; error_log {tmp}/error.log;
events {{}}
http {{ access_log off; client_body_temp_path {tmp}/b; proxy_temp_path {tmp}/p; fastcgi_temp_path {tmp}/f;
  uwsgi_temp_path {tmp}/u; scgi_temp_path {tmp}/s;
  server {{ listen 127.0.0.1:{port}; root {root}; }} }}
""")
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", tmp, "-c", conf, "-e", f"{tmp}/error.log"])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx did not start")


def start_proxy(upstream):
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen([sys.executable, os.path.join(here, "delay_proxy.py"), str(upstream), str(DELAY_MS)],
                            stdout=subprocess.PIPE, text=True)
    return proc, int(proc.stdout.readline())


def until_line(argv, prefix):
    """Spawns argv; seconds until a line of its stdout starts with prefix
    (None if it never does); then ends it with SIGINT."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seconds = None
    for line in proc.stdout:
        if line.startswith(prefix):
            seconds = time.monotonic() - start
            break
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return seconds


def until_exit(argv):
    start = time.monotonic()
    code = subprocess.call(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start if code == 0 else None


class Mpv:
    """mpv with its JSON IPC; events read line by line."""

    def __init__(self, tmp, url, extra):
        self.path = os.path.join(tmp, f"mpv-{time.monotonic_ns()}.sock")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(["mpv", "--no-config", "--vo=null", "--ao=null", "--idle=no",
                                      f"--input-ipc-server={self.path}", *extra, url],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sock = None
        while self.sock is None and self.proc.poll() is None:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.path)
                self.sock = s
            except OSError:
                time.sleep(0.002)
        self.buffer = b""

    def wait_event(self, name, timeout=60):
        deadline = time.monotonic() + timeout
        while self.sock and time.monotonic() < deadline:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if json.loads(line).get("event") == name:
                    return time.monotonic()
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except OSError:
                return None
            if not data:
                return None
            self.buffer += data
        return None

    def command(self, *args):
        self.sock.sendall(json.dumps({"command": list(args)}).encode() + b"\n")
        return time.monotonic()

    def close(self):
        if self.sock:
            self.sock.close()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def mpv_first_frame(tmp, url, extra=()):
    mpv = Mpv(tmp, url, list(extra))
    at = mpv.wait_event("playback-restart")
    mpv.close()
    return None if at is None else at - mpv.start


def mpv_seek(tmp, url, seconds, mode):
    mpv = Mpv(tmp, url, ["--pause"])
    result = None
    if mpv.wait_event("playback-restart") is not None:
        time.sleep(SETTLE_SECONDS)
        sent = mpv.command("seek", seconds, "absolute+keyframes" if mode == "keyframe" else "absolute+exact")
        at = mpv.wait_event("playback-restart")
        result = None if at is None else at - sent
    mpv.close()
    return result


def request_count(text):
    for line in text.splitlines():
        if line.startswith("Bytes fetched: "):
            return int(line.split(" in ")[1].split()[0])
    return None


class FluvoraControl:
    """fluvora-play --control --frame-events --stats on a URL: opened, its
    first picture shown, then paused; events read line by line."""

    def __init__(self, play, url):
        self.proc = subprocess.Popen([play, "--control", "--frame-events", "--stats", url], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""
        self.rest = []
        self.ready = self.event(" frame ") is not None and self.send("pause") and self.event(" paused ") is not None
        if self.ready:
            time.sleep(SETTLE_SECONDS)  # the open's read-ahead settles, as for mpv

    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
            return True
        except OSError:
            return False

    def event(self, word, timeout=60):
        """The first line holding word (None on an error line, the end or
        the time-out)."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                self.rest.append(text)
                if " error " in text:
                    return None
                if word in text:
                    return text
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            data = os.read(fd, 65536)
            if not data:
                return None
            self.buffer += data

    def quit(self):
        """Ends the player; its request count (--stats)."""
        self.send("quit")
        try:
            out, _ = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        return request_count("\n".join(self.rest) + "\n" + out.decode(errors="replace"))


def field(line, name):
    for word in line.split():
        if word.startswith(name + "="):
            return float(word[len(name) + 1:])
    return None


def fluvora_seek(play, url, seconds, mode, counts):
    """Seconds from the seek command to the first picture after it; the
    run's request count goes to counts."""
    player = FluvoraControl(play, url)
    result = None
    if player.ready:
        sent = time.monotonic() * 1000.0
        player.send(f"seek {seconds} {mode}")
        line = player.event(" first-frame-after-seek ")
        shown = None if line is None else field(line, "shown")
        result = None if shown is None else (shown - sent) / 1000.0
    n = player.quit()
    if result is not None:
        counts.append(n)
    return result


def fluvora_no_seek_requests(play, url):
    player = FluvoraControl(play, url)
    return player.quit() if player.ready else None


def requests(play, url, seek):
    argv = [play, "--demux-only", "--no-clock", "--stats"] + (["--seek", str(seek)] if seek is not None else []) + [url]
    return request_count(subprocess.run(argv, capture_output=True, text=True).stdout)


def peak_rss(argv, interrupt_after=None):
    """Peak RSS in MiB of argv under /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as report:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if interrupt_after is not None:
            try:
                proc.wait(interrupt_after)
            except subprocess.TimeoutExpired:
                # The player itself, not time(1): its Ctrl-C ends it cleanly.
                with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                    for child in f.read().split():
                        os.kill(int(child), signal.SIGINT)
        proc.wait()
        text = report.read().strip().splitlines()
        return int(text[-1]) / 1024 if text and text[-1].isdigit() else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout
    return float(out.strip())


def main():
    args = sys.argv[1:]
    rounds = 3
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    rss = "--no-rss" not in args
    args = [a for a in args if a != "--no-rss"]
    play, files = args[0], args[1:]
    root = os.path.dirname(os.path.abspath(files[0]))
    env_tmp = tempfile.TemporaryDirectory()
    tmp = env_tmp.name
    os.environ["SDL_AUDIODRIVER"] = "dummy"
    nginx, port = start_nginx(tmp, root)
    proxy, proxy_port = start_proxy(port)
    try:
        routes = {"direct": port, "delayed": proxy_port}
        cases = []  # (name, function) measured once per round
        seek_requests = {}  # (file route, percent, mode): request counts of the in-player seek runs
        for path in files:
            name = os.path.basename(path)
            total = duration(path)
            for route, p in routes.items():
                url = f"http://127.0.0.1:{p}/{name}"
                key = f"{name} {route}"
                cases.append((key, "first frame", "fluvora-play",
                              lambda u=url: until_line([play, "--frames", u], "Frame ")))
                cases.append((key, "first frame", "mpv", lambda u=url: mpv_first_frame(tmp, u)))
                cases.append((key, "first frame", "ffmpeg",
                              lambda u=url: until_exit(["ffmpeg", "-v", "error", "-i", u, "-frames:v", "1",
                                                        "-f", "null", "-"])))
                for percent in (10, 50, 90):
                    s = round(total * percent / 100, 3)
                    what = f"seek {percent} %"
                    cases.append((key, what, "fluvora-play (spawn)",
                                  lambda u=url, s=s: until_line([play, "--frames", "--seek", str(s), u], "Frame ")))
                    cases.append((key, what, "ffmpeg -ss (spawn)",
                                  lambda u=url, s=s: until_exit(["ffmpeg", "-v", "error", "-ss", str(s), "-i", u,
                                                                 "-frames:v", "1", "-f", "null", "-"])))
                    cases.append((key, what, "mpv --start (spawn)",
                                  lambda u=url, s=s: mpv_first_frame(tmp, u, [f"--start={s}"])))
                    for mode in ("keyframe", "exact"):
                        counts = seek_requests.setdefault((key, percent, mode), [])
                        cases.append((key, what, f"fluvora-play --control {mode}",
                                      lambda u=url, s=s, m=mode, c=counts: fluvora_seek(play, u, s, m, c)))
                        cases.append((key, what, f"mpv IPC {mode}", lambda u=url, s=s, m=mode: mpv_seek(tmp, u, s, m)))
        results = {}
        print(f"load before: {load()}")
        for r in range(rounds):
            for key, what, who, run in cases:
                results.setdefault((key, what, who), []).append(run())
        print(f"load after the timings: {load()}")
        print(f"median of {rounds} rounds, seconds")
        last = None
        for (key, what, who), values in results.items():
            if key != last:
                print(key)
                last = key
            m = median(values)
            shown = "failed" if m is None else f"{m:.3f}"
            print(f"  {what:12} {who:22} {shown}   [{' '.join('-' if v is None else f'{v:.3f}' for v in values)}]")

        print("requests made by fluvora-play --demux-only (one run each)")
        for path in files:
            name = os.path.basename(path)
            total = duration(path)
            for route, p in routes.items():
                url = f"http://127.0.0.1:{p}/{name}"
                plain = requests(play, url, None)
                line = f"  {name} {route}: no seek {plain}"
                for percent in (10, 50, 90):
                    n = requests(play, url, round(total * percent / 100, 3))
                    line += f", seek {percent} % {n} ({'?' if n is None or plain is None else n - plain:+})"
                print(line)

        print("requests made by one in-player seek (fluvora-play --control; median of the timed runs"
              " less the median of 3 runs without a seek)")
        for path in files:
            name = os.path.basename(path)
            for route, p in routes.items():
                url = f"http://127.0.0.1:{p}/{name}"
                key = f"{name} {route}"
                plain = median([fluvora_no_seek_requests(play, url) for _ in range(3)])
                line = f"  {key}: no seek {plain}"
                for percent in (10, 50, 90):
                    for mode in ("keyframe", "exact"):
                        n = median(seek_requests.get((key, percent, mode), []))
                        extra = "?" if n is None or plain is None else f"{n - plain:+g}"
                        line += f", {percent} % {mode} {n} ({extra})"
                print(line)

        print("peak RSS, MiB (median of 3)" if rss else "peak RSS: not measured (--no-rss)")
        for path in files if rss else []:
            name = os.path.basename(path)
            url = f"http://127.0.0.1:{port}/{name}"
            demux = median([peak_rss([play, "--demux-only", "--no-clock", url]) for _ in range(3)])
            decode = median([peak_rss([play, "--no-clock", url], DECODE_SECONDS) for _ in range(3)])
            peer = median([peak_rss(["ffmpeg", "-v", "error", "-i", url, "-c", "copy", "-f", "null", "-"])
                           for _ in range(3)])
            print(f"  {name}: fluvora-play --demux-only {demux:.0f}, decoding {DECODE_SECONDS} s {decode:.0f};"
                  f" ffmpeg -c copy {peer:.0f}")
        print(f"load after: {load()}")
    finally:
        proxy.terminate()
        nginx.terminate()
        proxy.wait()
        nginx.wait()


main()

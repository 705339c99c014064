#!/usr/bin/env python3
"""One round of the A/V sync benchmark (bench/av_sync_bench.sh drives it).

Plays the flash-and-beep clip (a white frame and a 1 kHz beep at every
whole second of media time) in real time, with a script of disturbances:
steady playback, exact seeks to 150 ms before a flash, pauses taken about
200 ms before a flash and released 0.5 s later, and speed changes to 1.25
times the run's rate taken about 200 ms before a flash and undone 1.2 s
later, so that a flash falls within the first 200 ms after each.

ours: fluvora-play --control --frame-events. Per flash, the offset (audio
minus video, ms; positive: the sound comes late) is measured two ways:
  clock:   when the audio-clock events say the beep's media time is heard,
           less the flash's shown= time;
  monitor: (PulseAudio only) when the beep's onset actually reaches the null
           sink's monitor, recorded here with parec and stamped on the same
           monotonic clock, less the flash's shown= time.
mpv: --vo=null, its avsync property observed over its JSON IPC (mpv's own
estimate of the A/V difference, in the same windows).

Prints one JSON object (every sample, labelled) on stdout.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

RATE = 48000


def mono_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


class MonitorCapture:
    """parec on the sink's monitor; each chunk stamped when it arrives.

    Sample i was captured at base + i / RATE, where base is the lower
    envelope of (arrival - samples so far / RATE): a chunk can arrive late
    (scheduling), never before it was captured."""

    def __init__(self, device):
        self.proc = subprocess.Popen(
            ["parec", "-d", device, "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
             "--latency-msec=5", "--process-time-msec=2"], stdout=subprocess.PIPE, bufsize=0)
        self.data = bytearray()
        self.base = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            chunk = self.proc.stdout.read(960)
            if not chunk:
                return
            now = mono_ms()
            self.data += chunk
            base = now - (len(self.data) // 2) * 1000.0 / RATE
            if self.base is None or base < self.base:
                self.base = base

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(2)

    def onsets(self, threshold=3000, quiet_ms=300):
        """Monotonic times (ms) of each beep's first loud sample after quiet."""
        import array
        pcm = array.array("h")
        pcm.frombytes(bytes(self.data[: len(self.data) // 2 * 2]))
        out, last_loud = [], -10**9
        quiet = quiet_ms * RATE // 1000
        for i, v in enumerate(pcm):
            if v > threshold or v < -threshold:
                if i - last_loud > quiet:
                    out.append(self.base + i * 1000.0 / RATE)
                last_loud = i
        return out


def calibrate_monitor(sink, seconds=6):
    """How early the monitor capture sees a sample against PulseAudio's own
    account of when it is played (ms, negative: early): beeps written
    through libpulse-simple, each onset's play-out time taken from
    pa_simple_get_latency right after its write (the last sample written
    is heard that long after), against the onset the capture finds. A null
    sink renders ahead of its play-out by up to its latency, and the
    monitor sees the samples when they are rendered."""
    import array
    import ctypes
    import math

    class SampleSpec(ctypes.Structure):
        _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

    class BufferAttr(ctypes.Structure):
        _fields_ = [("maxlength", ctypes.c_uint32), ("tlength", ctypes.c_uint32), ("prebuf", ctypes.c_uint32),
                    ("minreq", ctypes.c_uint32), ("fragsize", ctypes.c_uint32)]

    lib = ctypes.CDLL("libpulse-simple.so.0")
    lib.pa_simple_new.restype = ctypes.c_void_p
    lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                  ctypes.POINTER(SampleSpec), ctypes.c_void_p, ctypes.POINTER(BufferAttr),
                                  ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_get_latency.restype = ctypes.c_uint64
    lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_free.argtypes = [ctypes.c_void_p]
    sample_format = SampleSpec(3, RATE, 1)  # PA_SAMPLE_S16LE
    attr = BufferAttr(0xFFFFFFFF, 20 * RATE * 2 // 1000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    err = ctypes.c_int()
    stream = lib.pa_simple_new(None, b"fluvora-calibration", 1, sink.encode(), b"calibration", ctypes.byref(sample_format),
                               None, ctypes.byref(attr), ctypes.byref(err))
    if not stream:
        raise RuntimeError("pa_simple_new failed: %d" % err.value)
    capture = MonitorCapture(sink + ".monitor")
    time.sleep(0.5)
    chunk = RATE // 200  # 5 ms
    expected = []
    silence = array.array("h", [0] * chunk).tobytes()
    for _ in range(seconds):
        for c in range(200):
            if c < 8:
                pcm = array.array("h", (int(16000 * math.sin(2 * math.pi * 1000 * (c * chunk + i) / RATE))
                                        for i in range(chunk))).tobytes()
            else:
                pcm = silence
            lib.pa_simple_write(stream, pcm, len(pcm), ctypes.byref(err))
            now = mono_ms()
            latency = lib.pa_simple_get_latency(stream, ctypes.byref(err)) / 1000.0
            if c == 0:
                expected.append(now + latency - chunk * 1000.0 / RATE)
    time.sleep(0.5)
    capture.stop()
    lib.pa_simple_free(stream)
    onsets = capture.onsets()
    biases = [min(onsets, key=lambda o: abs(o - e)) - e for e in expected[1:]]
    return statistics.median(biases)


def beep_media_ms(clip):
    """The beeps' onsets in the clip's decoded audio (ms of media time), as
    ffmpeg decodes it: the encoder's delay and the container's edit list
    included, not assumed."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-map", "0:a", "-ac", "1", "-ar", str(RATE),
                          "-f", "s16le", "-"], capture_output=True, check=True).stdout
    import array
    pcm = array.array("h")
    pcm.frombytes(raw)
    out, last_loud = [], -10**9
    for i, v in enumerate(pcm):
        if v > 3000 or v < -3000:
            if i - last_loud > RATE // 3:
                out.append(i * 1000.0 / RATE)
            last_loud = i
    return out


# A speed change: to this many times the run's rate, and back.
SPEED_STEP = 1.25


def disturbances(duration):
    """(kind, media second of the flash to land on) after 4 s of steady play."""
    plan = []
    k = 5
    while k + 7 < duration:  # room after the last for the speed to be undone
        plan.append(("seek", k + 1))
        plan.append(("pause", k + 3))
        plan.append(("speed", k + 5))
        k += 6
    return plan


def run_ours(args, beeps):
    env = dict(os.environ, SDL_AUDIODRIVER=args.driver)
    cmd = [args.player, "--control", "--frame-events"]
    if args.rate != 1.0:
        cmd += ["--speed", str(args.rate)]
    proc = subprocess.Popen(cmd + [args.clip], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                            bufsize=1)
    lines, lock, latest = [], threading.Lock(), {"pts": -1.0}

    def reader():
        for line in proc.stdout:
            with lock:
                lines.append(line.rstrip("\n"))
                parts = dict(p.split("=", 1) for p in line.split() if "=" in p)
                if " frame " in line:
                    latest["pts"] = float(parts["pts"])

    t = threading.Thread(target=reader, daemon=True)
    t.start()

    def send(text):
        proc.stdin.write(text + "\n")
        proc.stdin.flush()

    def pts():
        with lock:
            return latest["pts"]

    def wait_pts(target, limit=20.0):
        end = time.time() + limit / args.rate
        while pts() < target and time.time() < end and proc.poll() is None:
            time.sleep(0.002)

    wait_pts(4.5)
    for kind, flash in disturbances(args.duration):
        if kind == "seek":
            wait_pts(flash - 2.5)
            send("seek %.3f exact" % (flash - 0.15))
            time.sleep(1.5 / args.rate)
        elif kind == "pause":
            wait_pts(flash - 0.2 * args.rate)
            send("pause")
            time.sleep(0.5)
            send("play")
            time.sleep(1.2 / args.rate)
        else:
            # A quarter faster from just before the flash, and back after it.
            wait_pts(flash - 0.2 * args.rate)
            send("rate %g" % (args.rate * SPEED_STEP))
            time.sleep(1.2 / args.rate)
            send("rate %g" % args.rate)
            time.sleep(1.2 / args.rate)
    wait_pts(args.duration - 1.0)
    send("quit")
    proc.wait(20)
    t.join(2)
    return lines


def parse_events(lines):
    frames, clock, marks = [], [], []
    for line in lines:
        if not line.startswith("t="):
            continue
        parts = dict(p.split("=", 1) for p in line.split() if "=" in p)
        t = float(parts["t"])
        kind = line.split()[1]
        if kind == "frame":
            frames.append((float(parts["pts"]) * 1000.0, float(parts["shown"])))
        elif kind == "audio-clock":
            clock.append((float(parts["pts"]), float(parts["at"])))
        elif kind in ("seek-done", "playing", "rate-done"):
            marks.append((t, {"seek-done": "seek", "playing": "pause", "rate-done": "speed"}[kind]))
    return frames, clock, marks


def heard_by_clock(clock, media_ms, after):
    """When media_ms is heard by the audio-clock points after `after`:
    interpolated between the two around it (extrapolated from the nearest
    two within 250 ms when it lies outside)."""
    pts = [(p, a) for p, a in clock if a >= after]
    if len(pts) < 2:
        return None
    for (p1, a1), (p2, a2) in zip(pts, pts[1:]):
        if p1 <= media_ms <= p2 and p2 > p1:
            return a1 + (media_ms - p1) * (a2 - a1) / (p2 - p1)
    near = sorted(pts, key=lambda q: abs(q[0] - media_ms))[:2]
    (p1, a1), (p2, a2) = sorted(near)
    if p2 == p1 or abs(near[0][0] - media_ms) > 250:
        return None
    return a1 + (media_ms - p1) * (a2 - a1) / (p2 - p1)


def classify(shown, marks, window_ms):
    """'seek' / 'pause' when within window_ms after such a mark, 'steady'
    when at least 1 s after every mark, else None (left out)."""
    before = [m for m in marks if m[0] <= shown]
    if not before:
        return "steady" if shown else None
    t, kind = before[-1]
    if shown - t <= window_ms:
        return kind
    return "steady" if shown - t >= 1000 else None


def analyse_ours(lines, beeps, onsets, rate):
    frames, clock, marks = parse_events(lines)
    samples = []
    start = frames[0][1] if frames else 0
    for media, shown in frames:
        k = round(media / 1000.0)
        if abs(media - k * 1000.0) > 0.5 or k < 1:
            continue
        if shown - start < 1000:
            continue  # the start itself
        label = classify(shown, marks, 200 + 400 / rate)
        if label is None:
            continue
        beep = min(beeps, key=lambda b: abs(b - k * 1000.0)) if beeps else k * 1000.0
        before = [m[0] for m in marks if m[0] <= shown]
        heard = heard_by_clock(clock, beep, before[-1] if before else 0)
        row = {"flash": k, "label": label, "shown": shown}
        if heard is not None:
            row["clock"] = heard - shown
        if onsets:
            near = min(onsets, key=lambda o: abs(o - shown))
            if abs(near - shown) < 300:
                row["monitor"] = near - shown
        samples.append(row)
    return samples


class MpvIpc:
    def __init__(self, path):
        for _ in range(200):
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.02)
        self.buf = b""
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            now = mono_ms()
            self.buf += data
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                try:
                    msg = json.loads(line)
                except ValueError:
                    continue
                with self.lock:
                    self.events.append((now, msg))

    def send(self, *command):
        self.sock.sendall(json.dumps({"command": list(command)}).encode() + b"\n")

    def snapshot(self):
        with self.lock:
            return list(self.events)


def run_mpv(args):
    sock = "/tmp/fluvora-avsync-mpv-%d.sock" % os.getpid()
    ao = "pulse" if args.driver == "pulseaudio" else "null"
    proc = subprocess.Popen(["mpv", "--no-config", "--vo=null", "--ao=" + ao, "--input-ipc-server=" + sock,
                             "--speed=%g" % args.rate, "--keep-open=no", "--really-quiet", args.clip],
                            stdin=subprocess.DEVNULL)
    ipc = MpvIpc(sock)
    ipc.send("observe_property", 1, "avsync")
    ipc.send("observe_property", 2, "playback-time")
    latest = {"t": -1.0}

    def pos():
        for _, msg in reversed(ipc.snapshot()):
            if msg.get("event") == "property-change" and msg.get("name") == "playback-time" and msg.get("data"):
                return msg["data"]
        return -1.0

    def wait_pos(target, limit=20.0):
        end = time.time() + limit / args.rate
        while pos() < target and time.time() < end and proc.poll() is None:
            time.sleep(0.005)

    marks = []
    wait_pos(4.5)
    for kind, flash in disturbances(args.duration):
        if kind == "seek":
            wait_pos(flash - 2.5)
            ipc.send("seek", flash - 0.15, "absolute+exact")
            marks.append((mono_ms(), "seek"))
            time.sleep(1.5 / args.rate)
        elif kind == "pause":
            wait_pos(flash - 0.2 * args.rate)
            ipc.send("set_property", "pause", True)
            time.sleep(0.5)
            ipc.send("set_property", "pause", False)
            marks.append((mono_ms(), "pause"))
            time.sleep(1.2 / args.rate)
        else:
            wait_pos(flash - 0.2 * args.rate)
            ipc.send("set_property", "speed", args.rate * SPEED_STEP)
            marks.append((mono_ms(), "speed"))
            time.sleep(1.2 / args.rate)
            ipc.send("set_property", "speed", args.rate)
            marks.append((mono_ms(), "speed"))
            time.sleep(1.2 / args.rate)
    wait_pos(args.duration - 1.0)
    ipc.send("quit")
    proc.wait(20)
    try:
        os.unlink(sock)
    except OSError:
        pass
    # A restart's own moment: the first playback-restart after each mark.
    restarts = [t for t, msg in ipc.snapshot() if msg.get("event") == "playback-restart"]
    fixed = []
    for t, kind in marks:
        # mpv restarts playback for a seek or a pause, not for a speed change.
        later = [r for r in restarts if r >= t] if kind != "speed" else []
        fixed.append((later[0] if later else t, kind))
    samples = []
    first = None
    for t, msg in ipc.snapshot():
        if msg.get("event") == "property-change" and msg.get("name") == "avsync" and msg.get("data") is not None:
            first = first or t
            if t - first < 1000:
                continue
            label = classify(t, fixed, 200 + 400 / args.rate)
            if label:
                # mpv's avsync is audio position minus video position: positive
                # when the sound is ahead, so its negation is "audio late".
                samples.append({"label": label, "t": t, "avsync": -msg["data"] * 1000.0})
    return samples


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]


def summarise(path):
    """One line per (audio path, rate, player, measure, window)."""
    groups = {}
    for line in open(path):
        run = json.loads(line)
        for s in run["samples"]:
            for measure in ("clock", "monitor", "avsync"):
                if measure in s:
                    key = (run["path"], run["rate"], run["player"], measure, s["label"])
                    groups.setdefault(key, []).append(s[measure])
    print("%-6s %-5s %-5s %-8s %-7s %6s %8s %8s %8s %8s %s" % (
        "audio", "rate", "who", "measure", "window", "n", "median", "p95|x|", "max|x|", "min", "IS-191 / +-20"))
    for key in sorted(groups):
        v = groups[key]
        a = [abs(x) for x in v]
        inside = all(-15 <= x <= 45 for x in v)
        tight = max(a) <= 20
        print("%-6s %-5g %-5s %-8s %-7s %6d %8.1f %8.1f %8.1f %8.1f %s" % (
            key[0], key[1], key[2], key[3], key[4], len(v), statistics.median(v), percentile(a, 0.95), max(a),
            min(v), ("inside" if inside else "OUTSIDE") + " / " + ("yes" if tight else "no")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--summarise", help="print the table of a results file and stop")
    ap.add_argument("--calibrate", help="print the monitor capture's bias (ms) for this PulseAudio sink and stop")
    ap.add_argument("--monitor-bias", type=float, default=0.0,
                    help="the capture's bias (--calibrate), taken off the monitor's onsets")
    ap.add_argument("--player", help="fluvora-play, or 'mpv'")
    ap.add_argument("--clip")
    ap.add_argument("--duration", type=float)
    ap.add_argument("--label", default="", help="the audio path's name in the results")
    ap.add_argument("--driver", default="dummy", help="SDL_AUDIODRIVER: dummy or pulseaudio")
    ap.add_argument("--monitor", default="", help="the PulseAudio monitor source to record")
    ap.add_argument("--rate", type=float, default=1.0)
    args = ap.parse_args()
    if args.summarise:
        summarise(args.summarise)
        return
    if args.calibrate:
        print("%.2f" % calibrate_monitor(args.calibrate))
        return
    tag = {"path": args.label or args.driver, "rate": args.rate}
    if args.player == "mpv":
        print(json.dumps(dict(tag, player="mpv", samples=run_mpv(args))))
        return
    beeps = beep_media_ms(args.clip)
    capture = MonitorCapture(args.monitor) if args.monitor else None
    lines = run_ours(args, beeps)
    onsets = []
    if capture:
        time.sleep(0.3)
        capture.stop()
        onsets = [o - args.monitor_bias for o in capture.onsets()]
    print(json.dumps(dict(tag, player="ours", samples=analyse_ours(lines, beeps, onsets, args.rate),
                          onsets=len(onsets), audio_clock_events=sum(" audio-clock " in l for l in lines))))


if __name__ == "__main__":
    sys.exit(main())

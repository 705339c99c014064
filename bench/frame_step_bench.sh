#!/bin/sh
# One frame step on and back while paused, against mpv: at 10 targets
# spread over each large file, in interleaved rounds (the order of the two
# players alternates round by round). Each target: a paused exact seek to
# it, then one step on, then one step back. Prints the medians and 90th
# percentiles, the ratios of the medians (ours / mpv's; below 1 means we
# are faster) and the load average before and after. For ours it also
# times the road a step on did not take: an exact seek to the next
# picture's time (decoding from the key frame before it).
#
#   frame_step_bench.sh FLUVORA_PLAY MPV [ROUNDS] [FILE...]
#
#   ours: fluvora-play --control FILE (headless video renderer, SDL's dummy
#         audio), "pause" first. Timed from writing "step" / "step back"
#         to reading the step-done line; the seek from writing
#         "seek T exact" to reading first-frame-after-seek.
#   mpv:  mpv --no-config --vo=null --ao=null --pause, JSON IPC. Timed from
#         writing frame-step to reading the change of the observed
#         time-pos, and frame-back-step to reading
#         playback-restart.
#
# FILEs default to $FLUVORA_BENCH_MEDIA (or /work/media) big1080.mp4 and
# big1080.ts.
set -eu
play=$1
mpv=$2
rounds=${3:-3}
shift 2
[ $# -gt 0 ] && shift
media=${FLUVORA_BENCH_MEDIA:-/work/media}
if [ $# -eq 0 ]; then
  for f in "$media/big1080.mp4" "$media/big1080.ts"; do
    [ -s "$f" ] && set -- "$@" "$f"
  done
fi
[ $# -gt 0 ] || { echo "no media: give FILEs or set FLUVORA_BENCH_MEDIA" >&2; exit 1; }

echo "load before: $(cat /proc/loadavg)"
SDL_AUDIODRIVER=dummy PYTHONPATH="$(dirname "$0")" python3 - "$play" "$mpv" "$rounds" "$@" <<'PY'
import json, os, statistics, subprocess, sys, time
from event_lines import Lines, field, now_ms, p90, start_mpv

play, mpv, rounds, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
GUARD = 30.0  # seconds: a step that never ends fails the run

def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "format=duration:stream=r_frame_rate", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    j = json.loads(out)
    num, den = j["streams"][0]["r_frame_rate"].split("/")
    return float(j["format"]["duration"]), float(num) / float(den)

def targets(length):
    order = [0, 9, 2, 7, 4, 5, 3, 8, 1, 6]
    return [round(length * (0.05 + 0.09 * i), 3) for i in order]

def run_ours(path, ts, fps):
    p = subprocess.Popen([play, "--control", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    lines, on, back, seek = Lines(p.stdout.fileno()), [], [], []
    def send(text):
        p.stdin.write((text + "\n").encode()); p.stdin.flush()
    def wait(event):
        deadline = time.monotonic() + GUARD
        while True:
            line = lines.next(deadline)
            if " error " in line:
                raise RuntimeError(line)
            if (" " + event + " ") in line:
                return line
    try:
        send("pause"); wait("paused")
        for t in ts:
            send("seek %s exact" % t); wait("first-frame-after-seek")
            sent = now_ms(); send("step"); line = wait("step-done"); on.append(now_ms() - sent)
            pts = field(line, "pts")
            sent = now_ms(); send("step back"); wait("step-done"); back.append(now_ms() - sent)
            # The other road to the next picture: an exact seek to its time.
            sent = now_ms(); send("seek %.6f exact" % pts); wait("first-frame-after-seek"); seek.append(now_ms() - sent)
        send("quit"); p.wait(timeout=GUARD)
    finally:
        if p.poll() is None:
            p.kill(); p.wait()
    return on, back, seek

def run_mpv(path, ts, fps):
    p, s = start_mpv(mpv, path, GUARD, ["--pause"])
    on, back = [], []
    try:
        lines = Lines(s.fileno())
        def send(cmd):
            s.sendall((json.dumps({"command": cmd}) + "\n").encode())
        def wait(pred):
            deadline = time.monotonic() + GUARD
            while True:
                ev = json.loads(lines.next(deadline))
                if ev.get("error") not in (None, "success"):
                    raise RuntimeError(str(ev))
                if pred(ev):
                    return ev
        # Loaded once it knows the duration (the program's start).
        while True:
            s.sendall(b'{"command":["get_property","duration"],"request_id":7}\n')
            ev = json.loads(lines.next(time.monotonic() + GUARD))
            while ev.get("request_id") != 7:
                ev = json.loads(lines.next(time.monotonic() + GUARD))
            if ev.get("error") == "success":
                break
            time.sleep(0.05)
        send(["observe_property", 1, "time-pos"])
        wait(lambda e: e.get("event") == "property-change" and e.get("id") == 1)
        for t in ts:
            send(["seek", t, "absolute+exact"]); wait(lambda e: e.get("event") == "playback-restart")
            sent = now_ms(); send(["frame-step"])
            wait(lambda e: e.get("event") == "property-change" and e.get("id") == 1 and e.get("data") is not None)
            on.append(now_ms() - sent)
            sent = now_ms(); send(["frame-back-step"]); wait(lambda e: e.get("event") == "playback-restart")
            back.append(now_ms() - sent)
        send(["quit"]); p.wait(timeout=GUARD)
    finally:
        if p.poll() is None:
            p.kill(); p.wait()
    return on, back, []

for path in files:
    length, fps = probe(path)
    ts = targets(length)
    ours = ([], [], []); theirs = ([], [], [])
    for r in range(rounds):
        order = [run_ours, run_mpv] if r % 2 == 0 else [run_mpv, run_ours]
        for run in order:
            res = run(path, ts, fps)
            dst = ours if run is run_ours else theirs
            for a, b in zip(dst, res):
                a.extend(b)
    print("%s: %d steps each way a side" % (os.path.basename(path), len(ours[0])))
    for name, i in (("step on", 0), ("step back", 1)):
        mo, mt = statistics.median(ours[i]), statistics.median(theirs[i])
        print("  %-9s fluvora-play median %.1f ms p90 %.1f | mpv median %.1f ms p90 %.1f | ratio %.2f"
              % (name, mo, p90(ours[i]), mt, p90(theirs[i]), mo / mt))
    print("  fluvora-play exact seek to the next picture instead: median %.1f ms p90 %.1f (%.1fx its step on)"
          % (statistics.median(ours[2]), p90(ours[2]), statistics.median(ours[2]) / statistics.median(ours[0])))
    sys.stdout.flush()
PY
echo "load after: $(cat /proc/loadavg)"

#!/bin/sh
# Seeks inside a running player against mpv: the time from the seek command
# to the first picture of the target, key-frame and exact, at 10 targets
# spread over each large file, in interleaved rounds (the order of the two
# players alternates round by round; within a round the targets come in a
# fixed order that jumps back and forth). Prints the median and the 90th
# percentile of each side, the ratio of the medians (ours / mpv's; below 1
# means we are faster) and the load average before and after.
#
#   seek_latency_bench.sh FLUVORA_PLAY MPV [ROUNDS] [FILE...]
#
# With FLUVORA_BASELINE_PLAY set to another build's fluvora-play (the main
# branch's, say), that build takes part too, as a third side in the same
# interleaved rounds, and the ratio ours / baseline is printed as well.
#
#   ours: fluvora-play --control FILE, playing in real time with its video
#         renderer (headless: no window; the control channel's frame sink
#         sees each picture presented) and SDL's dummy audio driver.
#         Timed from writing "seek T exact|keyframe" to the
#         first-frame-after-seek event's shown= time (the moment the video
#         renderer handed the picture over, on the same monotonic clock).
#         Also reported: the part until seek-done (the graph's
#         SetPositions: the renderers paused, the parser's search, the
#         flush, and the wait for the renderers to hold their first
#         samples, during which the target's picture is shown).
#   mpv:  mpv --no-config --vo=null --ao=null --input-ipc-server=SOCKET FILE,
#         playing in real time. Timed from writing
#         {"command":["seek",T,"absolute+keyframes"|"absolute+exact"]} to
#         reading the playback-restart event.
#
# Between seeks each player plays on for 0.4 s. FILEs default to
# $FLUVORA_BENCH_MEDIA (or /work/media) big1080.mp4 and big1080.ts.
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
import json, os, select, socket, statistics, subprocess, sys, tempfile, time
from event_lines import Lines, field, now_ms, p90, start_mpv

play, mpv, rounds, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
baseline = os.environ.get("FLUVORA_BASELINE_PLAY") or None
GUARD = 20.0  # seconds: a seek that never lands fails the run

def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())

def targets(length):
    order = [0, 9, 2, 7, 4, 5, 3, 8, 1, 6]  # back and forth over the file
    return [round(length * (0.05 + 0.09 * i), 3) for i in order]

def settle(lines, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if select.select([lines.fd], [], [], max(0, end - time.monotonic()))[0]:
            if not os.read(lines.fd, 65536):
                raise RuntimeError("the player ended")

def run_ours(path, seeks, binary=play):
    p = subprocess.Popen([binary, "--control", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    lines, out = Lines(p.stdout.fileno()), []
    try:
        while not lines.next(time.monotonic() + GUARD).startswith("Position:"):
            pass
        settle(lines, 1.0)
        for t, mode in seeks:
            sent = now_ms()
            p.stdin.write(("seek %s %s\n" % (t, mode)).encode()); p.stdin.flush()
            done = first = None
            deadline = time.monotonic() + GUARD
            while done is None or first is None:
                line = lines.next(deadline)
                if " error " in line:
                    raise RuntimeError(line)
                if " seek-done " in line:
                    done = field(line, "t")
                elif " first-frame-after-seek " in line:
                    first = field(line, "shown")
            out.append((first - sent, done - sent))
            settle(lines, 0.4)
        p.stdin.write(b"quit\n"); p.stdin.flush()
        p.wait(timeout=GUARD)
    finally:
        if p.poll() is None:
            p.kill(); p.wait()
    return out

def run_mpv(path, seeks):
    p, s = start_mpv(mpv, path, GUARD)
    out = []
    try:
        lines = Lines(s.fileno())
        while True:  # playing
            ev = json.loads(lines.next(time.monotonic() + GUARD))
            if ev.get("event") == "playback-restart":
                break
        settle(lines, 1.0)
        for t, mode in seeks:
            flag = "absolute+keyframes" if mode == "keyframe" else "absolute+exact"
            sent = now_ms()
            s.sendall((json.dumps({"command": ["seek", t, flag]}) + "\n").encode())
            deadline = time.monotonic() + GUARD
            while True:
                ev = json.loads(lines.next(deadline))
                if ev.get("event") == "playback-restart":
                    break
                if ev.get("error") not in (None, "success"):
                    raise RuntimeError(str(ev))
            out.append((now_ms() - sent, None))
            settle(lines, 0.4)
        s.sendall(b'{"command":["quit"]}\n')
        p.wait(timeout=GUARD)
    finally:
        if p.poll() is None:
            p.kill(); p.wait()
    return out

for path in files:
    ts = targets(duration(path))
    for mode in ("keyframe", "exact"):
        seeks = [(t, mode) for t in ts]
        got = {"ours": ([], []), "mpv": ([], []), "baseline": ([], [])}
        sides = [("ours", lambda: run_ours(path, seeks)), ("mpv", lambda: run_mpv(path, seeks))]
        if baseline:
            sides.append(("baseline", lambda: run_ours(path, seeks, baseline)))
        for r in range(rounds):
            order = sides[r % len(sides):] + sides[:r % len(sides)]
            if r % 2:
                order.reverse()
            for name, run in order:
                res = run()
                got[name][0].extend(a for a, _ in res)
                got[name][1].extend(b for _, b in res if b is not None)
        ours, ours_done = got["ours"]
        mo, mt = statistics.median(ours), statistics.median(got["mpv"][0])
        print("%s %s: %d seeks each" % (os.path.basename(path), mode, len(ours)))
        print("  fluvora-play: median %.1f ms, p90 %.1f ms (seek-done median %.1f ms)" % (mo, p90(ours), statistics.median(ours_done)))
        if baseline:
            b, b_done = got["baseline"]
            print("  baseline:     median %.1f ms, p90 %.1f ms (seek-done median %.1f ms)" % (statistics.median(b), p90(b), statistics.median(b_done)))
        print("  mpv:          median %.1f ms, p90 %.1f ms" % (mt, p90(got["mpv"][0])))
        print("  ratio (ours / mpv, medians): %.2f" % (mo / mt))
        if baseline:
            print("  ratio (ours / baseline, medians): %.2f" % (mo / statistics.median(got["baseline"][0])))
        sys.stdout.flush()
PY
echo "load after: $(cat /proc/loadavg)"

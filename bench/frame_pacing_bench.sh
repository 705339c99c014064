#!/bin/sh
# Even frames, ours against mpv: clips made here (testsrc2 with a 1 kHz
# tone, H.264 + AAC) at 24, 25, 30, 50 and 60 frames a second (640x360),
# and 1080p60, each played in real time for SECONDS a side, in interleaved
# rounds (the order of the two players turns each round); medians over the
# rounds. The 1080p60 clip plays under taskset -c 0,1 (two cores) for both.
#
#   frame_pacing_bench.sh FLUVORA_PLAY [ROUNDS] [SECONDS]
#
#   ours: fluvora-play --control --frame-events --stats FILE, headless video
#         renderer, SDL's dummy audio driver (the audio renderer's clock is
#         the graph's). The presentation intervals are the differences of
#         consecutive frame events' shown= times (the first second left
#         out); their standard deviation, mean and worst; drops and late
#         frames from --stats ("dropped", "late": presented more than 10 ms
#         after their time).
#   mpv:  mpv --no-config --vo=null --ao=null (timed: not --untimed), its
#         frame-drop-count and vo-delayed-frame-count read through its JSON
#         IPC at the end. mpv's null output has no presentation times to
#         set beside ours.
# Goal: standard deviation <= 2 ms on an idle machine; 0 dropped at 1080p60
# on two cores.
set -eu
play=$1
rounds=${2:-3}
seconds=${3:-8}
work=$(mktemp -d /tmp/fluvora-pacing.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
length=$((seconds + 2))
for fps in 24 25 30 50 60; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=$fps:duration=$length" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$length" \
    -c:v libx264 -preset ultrafast -g $((fps * 2)) -pix_fmt yuv420p -c:a aac "$work/p$fps.mp4"
done
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=60:duration=$length" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$length" \
  -c:v libx264 -preset veryfast -g 120 -pix_fmt yuv420p -c:a aac "$work/p1080p60.mp4"

echo "load before: $(cat /proc/loadavg)"
SDL_AUDIODRIVER=dummy python3 - "$play" "$rounds" "$seconds" "$work" <<'PY'
import json, os, socket, statistics, subprocess, sys, threading, time

play, rounds, seconds, work = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
clips = [("24", "p24.mp4", None), ("25", "p25.mp4", None), ("30", "p30.mp4", None), ("50", "p50.mp4", None),
         ("60", "p60.mp4", None), ("1080p60 2 cores", "p1080p60.mp4", "0,1")]

def ours(clip, cpus):
    cmd = [play, "--control", "--frame-events", "--stats", os.path.join(work, clip)]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    time.sleep(seconds)
    proc.stdin.write("quit\n")
    proc.stdin.flush()
    out, _ = proc.communicate(timeout=30)
    shown, dropped, late = [], None, None
    for line in out.splitlines():
        parts = dict(p.split("=", 1) for p in line.split() if "=" in p)
        if " frame " in line:
            shown.append(float(parts["shown"]))
        elif line.startswith("Video frames shown:"):
            dropped = int(line.split("dropped:")[1])
        elif line.startswith("Video frames late:"):
            late = int(line.split()[3])
    start = shown[0] + 1000 if shown else 0
    kept = [t for t in shown if t >= start]
    gaps = [b - a for a, b in zip(kept, kept[1:])]
    return {"sd": statistics.pstdev(gaps), "mean": statistics.mean(gaps), "worst": max(gaps),
            "dropped": dropped, "late": late}

def mpv(clip, cpus):
    sock = os.path.join(work, "mpv.sock")
    cmd = ["mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet", "--input-ipc-server=" + sock,
           os.path.join(work, clip)]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    s = socket.socket(socket.AF_UNIX)
    for _ in range(300):
        try:
            s.connect(sock)
            break
        except OSError:
            time.sleep(0.01)
    time.sleep(seconds)
    f = s.makefile("rwb")
    values = {}
    for i, name in enumerate(["frame-drop-count", "vo-delayed-frame-count"]):
        f.write(json.dumps({"command": ["get_property", name], "request_id": i + 1}).encode() + b"\n")
        f.flush()
        while True:
            msg = json.loads(f.readline())
            if msg.get("request_id") == i + 1:
                values[name] = msg.get("data")
                break
    f.write(b'{"command":["quit"]}\n')
    f.flush()
    proc.wait(30)
    return {"dropped": values["frame-drop-count"], "delayed": values["vo-delayed-frame-count"]}

results = {}
for r in range(rounds):
    for name, clip, cpus in clips:
        order = [("ours", ours), ("mpv", mpv)]
        if r % 2:
            order.reverse()
        for who, fn in order:
            results.setdefault((name, who), []).append(fn(clip, cpus))

med = lambda rows, key: statistics.median(row[key] for row in rows if row.get(key) is not None)
print("%-16s %9s %9s %9s %9s %9s | %9s %9s" % ("clip (fps)", "sd ms", "mean ms", "worst ms", "dropped", "late",
                                                "mpv drop", "mpv late"))
for name, _, _ in clips:
    o, m = results[(name, "ours")], results[(name, "mpv")]
    print("%-16s %9.2f %9.2f %9.1f %9g %9g | %9g %9g" % (
        name, med(o, "sd"), med(o, "mean"), med(o, "worst"), med(o, "dropped"), med(o, "late"),
        med(m, "dropped"), med(m, "delayed")))
print("(medians of %d rounds, %g s each; per round: %s)" % (rounds, seconds,
      "; ".join("%s %s" % (k[0], [round(x["sd"], 2) for x in v]) for k, v in results.items() if k[1] == "ours")))
PY
echo "load after: $(cat /proc/loadavg)"

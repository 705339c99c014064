#!/bin/sh
# End-of-play-to-stopped benchmark: fluvora-play plays a file to its end
# with decoders and the audio output, and the time from its EC_COMPLETE line
# to the first line --stats prints after the graph's Stop is taken (stdout
# line-buffered, each line stamped as it arrives). Two builds of
# fluvora-play (ours and a baseline, another commit's say) run in
# interleaved rounds on the same files, so that a slow spell of a shared
# machine falls on both; prints each side's median and range in ms, the
# ratio ours / baseline, and the load average before and after.
#
#   stop_after_complete_bench.sh FLUVORA_PLAY BASELINE_FLUVORA_PLAY [ROUNDS] [FILE...]
#
# ROUNDS defaults to 5; the files to the test corpus's clip.mp4 and clip.ts
# ($FLUVORA_TEST_MEDIA, or build/default/test-media) and the last 3 s of
# $FLUVORA_BENCH_MEDIA (or /work/media)/big1080.mp4 and big1080.ts (played
# from a seek). The audio goes to SDL's dummy driver (which sleeps a period
# per callback) unless SDL_AUDIODRIVER says otherwise. Needs python3.
set -eu
ours=$1
baseline=$2
rounds=${3:-5}
shift 2
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${FLUVORA_TEST_MEDIA:-$root/build/default/test-media}
big=${FLUVORA_BENCH_MEDIA:-/work/media}
if [ $# -eq 0 ]; then
  set -- "$corpus/clip.mp4" "$corpus/clip.ts" "$big/big1080.mp4@147" "$big/big1080.ts@147"
fi
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
exec python3 - "$ours" "$baseline" "$rounds" "$@" <<'EOF'
import os, statistics, subprocess, sys, time

ours, baseline, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sys.argv[4:]

def one(player, entry):
    path, _, seek = entry.partition("@")
    cmd = ["stdbuf", "-oL", player, "--stats"] + (["--seek", seek] if seek else []) + [path]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    complete = stopped = None
    for line in proc.stdout:
        now = time.monotonic()
        if line.startswith("EC_COMPLETE") and complete is None:
            complete = now
        elif line.startswith("Bytes served") and stopped is None:
            stopped = now
    proc.wait()
    if proc.returncode != 0 or complete is None or stopped is None:
        raise SystemExit(f"{cmd}: exit {proc.returncode}, no EC_COMPLETE or no stats")
    return (stopped - complete) * 1000

print(f"load before: {os.getloadavg()}")
times = {(side, f): [] for side in ("ours", "baseline") for f in files}
for r in range(rounds):
    for f in files:
        order = [("ours", ours), ("baseline", baseline)]
        if r % 2:
            order.reverse()
        for side, player in order:
            times[(side, f)].append(one(player, f))
for f in files:
    o, b = times[("ours", f)], times[("baseline", f)]
    mo, mb = statistics.median(o), statistics.median(b)
    print(f"{os.path.basename(f)}: EC_COMPLETE -> stopped, ms: ours {mo:.2f} [{min(o):.2f},{max(o):.2f}]"
          f"  baseline {mb:.2f} [{min(b):.2f},{max(b):.2f}]  ratio {mo / mb if mb else float('nan'):.2f}")
print(f"load after: {os.getloadavg()}")
EOF

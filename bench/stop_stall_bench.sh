#!/bin/sh
# Stop-while-stalled benchmark: fluvora-play and mpv each play a large file
# from the fault server on 127.0.0.1 (tests/player/http_fault_server.py)
# whose response stops mid-body and holds the connection open, so that the
# player's reads wait on the network; then a SIGINT (a clean stop for both:
# ours stops the graph and releases everything, mpv quits) and the time
# from the signal to the process's end is taken. Interleaved rounds, so
# that a slow spell of a shared machine falls on every side; prints each
# side's median and range, the ratio (ours / mpv, and ours / baseline with
# one) and the load average before and after.
#
#   stop_stall_bench.sh FLUVORA_PLAY WORKDIR [ROUNDS] [FILE]
#
# FILE defaults to $FLUVORA_BENCH_MEDIA (or /work/media)/big1080.mp4;
# ROUNDS to 7. The server stalls at byte $FLUVORA_BENCH_STALL_AT (30 MB), far
# inside what both read ahead. Ours runs --no-clock --demux-only, mpv
# --untimed with null outputs, so both reach the stall at once; each side
# goes on for $FLUVORA_BENCH_PLAY seconds (2) after it says it plays (our
# first position line, mpv's --term-playing-msg), by when its reads wait at
# the stall. With $FLUVORA_BENCH_BASELINE naming another build of
# fluvora-play (an older commit's, say), it runs in the same rounds as a
# third side. Needs python3 and mpv.
set -eu
fluvora=$1
work=$2
rounds=${3:-7}
file=${4:-${FLUVORA_BENCH_MEDIA:-/work/media}/big1080.mp4}
stall=${FLUVORA_BENCH_STALL_AT:-30000000}
play=${FLUVORA_BENCH_PLAY:-2}
server=$(cd "$(dirname "$0")/.." && pwd)/tests/player/http_fault_server.py
mkdir -p "$work"
[ -s "$file" ] || { echo "no $file" >&2; exit 1; }
mpv=$(command -v mpv) || { echo "mpv is not installed" >&2; exit 1; }

times="$work/stop_times.txt"
fifo="$work/output.fifo"
sfifo="$work/server.fifo"
: >"$times"
rm -f "$fifo" "$sfifo"
mkfifo "$fifo" "$sfifo"

# The server prints its port first, then a line for every stall; the rest
# is read on so that it never blocks.
python3 "$server" "$file" >"$sfifo" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; rm -f "$fifo" "$sfifo"' EXIT
exec 6<"$sfifo"
read -r port <&6
cat <&6 >/dev/null &
exec 6<&-
url="http://127.0.0.1:$port/stall?at=$stall"

signal=INT
. "$(dirname "$0")/signal_exit_measure.sh"

baseline=${FLUVORA_BENCH_BASELINE:-}
ours() { measure ours "Position: " "$fluvora" --no-clock --demux-only "$url"; }
before() {
  [ -n "$baseline" ] && measure baseline "Position: " "$baseline" --no-clock --demux-only "$url"
  return 0
}
theirs() {
  measure mpv PLAYING "$mpv" --no-config --ao=null --vo=null --untimed --term-status-msg= \
    --term-playing-msg=PLAYING "$url"
}

report() {
  printf '%-10s median %6d ms  (range %d-%d ms)  exit status %s\n' "$1" "$(median "$2")" "$(lowest "$2")" \
    "$(highest "$2")" "$(statuses "$2")"
}

echo "== SIGINT-to-exit while the server stalls at byte $stall of $(basename "$file") ($(stat -c %s "$file") bytes);" \
  "$rounds interleaved rounds; load before: $(load)"
round=0
while [ "$round" -lt "$rounds" ]; do
  # The order turns over: our side first in even rounds, last in odd ones.
  if [ $((round % 2)) -eq 0 ]; then ours; theirs; before; else before; theirs; ours; fi
  round=$((round + 1))
done
o=$(median ours)
report fluvora ours
report mpv mpv
if [ -n "$baseline" ]; then
  report baseline baseline
  printf 'ratio ours / baseline %.3f\n' "$(echo "$o / $(median baseline)" | bc -l)"
fi
printf 'ratio ours / mpv %.2f; our median %d ms (goal <= 200 ms)\n' "$(echo "$o / $(median mpv)" | bc -l)" "$o"
echo "load after: $(load)"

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
# With FLUVORA (the window's program) given too, a second part does the
# same while the open itself stalls: the server takes the request and never
# answers (/hold), the window (offscreen Qt) waits in its URL open and mpv
# in its own, and the SIGINT closes each (ours: the window's close gives the
# open up); timed from the signal to the process's end, once the server has
# the request and $FLUVORA_BENCH_PLAY seconds more have passed.
#
#   stop_stall_bench.sh FLUVORA_PLAY WORKDIR [ROUNDS] [FILE] [FLUVORA]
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
window=${5:-}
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

# The server prints its port first, then a line for every stall and every
# held request. The second part reads them (a "held" line says an open has
# reached the server); without it they are read on so that it never blocks.
python3 "$server" "$file" >"$sfifo" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; rm -f "$fifo" "$sfifo"' EXIT
exec 6<"$sfifo"
read -r port <&6
if [ -z "$window" ]; then
  cat <&6 >/dev/null &
  exec 6<&-
fi
url="http://127.0.0.1:$port/stall?at=$stall"
held="http://127.0.0.1:$port/hold"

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
[ -n "$window" ] || exit 0

# measure_open KEY CMD...: starts CMD, waits for the server's "held" line
# (other lines, the first part's stalls, are passed over), lets it wait
# $play seconds more, sends $signal and appends "KEY milliseconds status".
measure_open() {
  key=$1
  shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  while IFS= read -r line <&6; do
    [ "$line" = held ] && break
  done
  signal_and_time "$key" "$pid"
}
window_open() { measure_open window env QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "$window" "$held"; }
mpv_open() { measure_open mpv-open "$mpv" --no-config --ao=null --vo=null --term-status-msg= "$held"; }

echo "== SIGINT-to-exit while the open waits for an answer that never comes ($held);" \
  "$rounds interleaved rounds; load before: $(load)"
round=0
while [ "$round" -lt "$rounds" ]; do
  if [ $((round % 2)) -eq 0 ]; then window_open; mpv_open; else mpv_open; window_open; fi
  round=$((round + 1))
done
report window window
report mpv mpv-open
printf 'ratio window / mpv %.2f; window median %d ms (goal <= 200 ms)\n' \
  "$(echo "$(median window) / $(median mpv-open)" | bc -l)" "$(median window)"
echo "load after: $(load)"

#!/bin/sh
# Close-to-exit benchmark: the fluvora window and mpv each play a large file
# with sound (SDL's dummy driver for us, mpv's null audio output) on one
# virtual display (Xvfb), are closed by a SIGTERM (for both a clean close:
# ours stops the graph and releases the file as File > Exit does, mpv
# quits), and the time from the signal to the process's end is taken.
# Interleaved rounds, so that a slow spell of a shared machine falls on
# both sides; prints each side's median and range, the ratio (ours / mpv;
# below 1 means we end sooner) and the load average before and after.
#
#   exit_bench.sh FLUVORA WORKDIR [ROUNDS] [FILE]
#
# FILE defaults to $FLUVORA_BENCH_MEDIA (or /work/media)/big1080.mp4;
# ROUNDS to 9. With $FLUVORA_BENCH_BASELINE naming another build of the
# window (an older commit's, say), it runs in the same rounds as a third
# side and is reported against ours. Each side plays for $FLUVORA_BENCH_PLAY seconds (3) after it
# says it plays (our window's first picture, EC_VIDEO_SIZE_CHANGED on its
# stdout; mpv's --term-playing-msg), so that every decoder, queue and
# device is in its steady state when the signal comes. Needs Xvfb and mpv.
set -eu
fluvora=$1
work=$2
rounds=${3:-9}
file=${4:-${FLUVORA_BENCH_MEDIA:-/work/media}/big1080.mp4}
play=${FLUVORA_BENCH_PLAY:-3}
mkdir -p "$work"
[ -s "$file" ] || { echo "no $file" >&2; exit 1; }
mpv=$(command -v mpv) || { echo "mpv is not installed" >&2; exit 1; }
xvfb=$(command -v Xvfb) || { echo "Xvfb is not installed" >&2; exit 1; }

times="$work/exit_times.txt"
fifo="$work/output.fifo"
xfifo="$work/display.fifo"
: >"$times"
rm -f "$fifo" "$xfifo"
mkfifo "$fifo" "$xfifo"

# A display of its own: Xvfb picks a free number and writes it once it
# accepts clients.
"$xvfb" -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$xfifo" 2>"$work/xvfb.log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$fifo" "$xfifo"' EXIT
read -r display <"$xfifo"
export DISPLAY=":$display"

signal=TERM
. "$(dirname "$0")/signal_exit_measure.sh"

baseline=${FLUVORA_BENCH_BASELINE:-}
ours() { measure ours EC_VIDEO_SIZE_CHANGED env SDL_AUDIODRIVER=dummy "$fluvora" "$file"; }
before() {
  [ -n "$baseline" ] && measure baseline EC_VIDEO_SIZE_CHANGED env SDL_AUDIODRIVER=dummy "$baseline" "$file"
  return 0
}
theirs() {
  measure mpv PLAYING "$mpv" --no-config --ao=null --vo=x11 --term-status-msg= --term-playing-msg=PLAYING "$file"
}

echo "== close-to-exit, SIGTERM while playing $(basename "$file") ($(stat -c %s "$file") bytes) for ${play} s;" \
  "$rounds interleaved rounds on display $DISPLAY; load before: $(load)"
cat "$file" >/dev/null  # page cache first, for both sides alike
round=0
while [ "$round" -lt "$rounds" ]; do
  # The order turns over: our side first in even rounds, last in odd ones.
  if [ $((round % 2)) -eq 0 ]; then ours; theirs; before; else before; theirs; ours; fi
  round=$((round + 1))
done
o=$(median ours)
m=$(median mpv)
printf '%-10s median %5d ms  (range %d-%d ms)  exit status %s\n' "fluvora" "$o" "$(lowest ours)" "$(highest ours)" \
  "$(awk '$1 == "ours" { print $3 }' "$times" | sort -u | tr '\n' ' ')"
printf '%-10s median %5d ms  (range %d-%d ms)  exit status %s\n' "mpv" "$m" "$(lowest mpv)" "$(highest mpv)" \
  "$(awk '$1 == "mpv" { print $3 }' "$times" | sort -u | tr '\n' ' ')"
if [ -n "$baseline" ]; then
  b=$(median baseline)
  printf '%-10s median %5d ms  (range %d-%d ms)  exit status %s\n' "baseline" "$b" "$(lowest baseline)" \
    "$(highest baseline)" "$(awk '$1 == "baseline" { print $3 }' "$times" | sort -u | tr '\n' ' ')"
  printf 'ratio ours / baseline %.2f\n' "$(echo "$o / $b" | bc -l)"
fi
printf 'ratio ours / mpv %.2f; our median %d ms (goal < 200 ms)\n' "$(echo "$o / $m" | bc -l)" "$o"
echo "load after: $(load)"

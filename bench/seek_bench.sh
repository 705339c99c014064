#!/bin/sh
# Seeks in plain files against the ffmpeg tool: the time from launching the
# program to the first frame at 10, 50 and 90 % of a large file, in
# interleaved rounds; prints the medians, the ratio (ours / ffmpeg's; below
# 1 means we are faster) and the load average before and after.
#
#   seek_bench.sh BENCH FFMPEG [ROUNDS] [FILE...]
#
#   ours:   compressed_source_bench seek FILE plain PERCENT
#           (opens the file, renders the graph, seeks, runs, and prints a
#           line at the first frame the video renderer presents)
#   ffmpeg: ffmpeg -ss T -i FILE -frames:v 1 -f rawvideo -
#           (its first byte of output is the first decoded frame)
#
# Both sides are timed alike, from the launch to the first byte the program
# writes, so that neither pays for what it does after the frame. Ours also
# reports its own time from the seek command to the frame (the latency of a
# seek in a player that is already open). Needs ffprobe beside ffmpeg.
# FILEs default to
# $FLUVORA_BENCH_MEDIA (or /work/media) big1080.ts and big1080.mp4.
set -eu
bench=$1
ffmpeg=$2
rounds=${3:-5}
shift 2
[ $# -gt 0 ] && shift
export SDL_AUDIODRIVER=dummy
media=${FLUVORA_BENCH_MEDIA:-/work/media}
if [ $# -eq 0 ]; then
  for f in "$media/big1080.ts" "$media/big1080.mp4"; do
    [ -s "$f" ] && set -- "$@" "$f"
  done
fi
[ $# -gt 0 ] || { echo "no media: give FILEs or set FLUVORA_BENCH_MEDIA" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# first_byte OUT CMD...: runs CMD, appends the ms from its launch to its
# first byte of output to OUT, and keeps the rest of the output in OUT.rest.
first_byte() {
  out=$1
  shift
  start=$(now_ns)
  "$@" 2>/dev/null | {
    head -c 1 >"$out.first"
    end=$(now_ns)
    [ -s "$out.first" ] || { echo "no output: $*" >&2; exit 1; }
    echo $(((end - start) / 1000000)) >>"$out"
    cat >"$out.rest"
  }
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"
for file in "$@"; do
  cat "$file" >/dev/null  # page cache first
  # The same target on both sides: the container's duration, as the
  # parser takes it, times the percentage, from the file's start time
  # (which ffmpeg -ss counts from too).
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  for pct in 10 50 90; do
    : >"$tmp/ours"; : >"$tmp/ffmpeg"; : >"$tmp/seek"
    at=$(awk -v d="$duration" -v p="$pct" 'BEGIN { printf "%.3f", d * p / 100 }')
    round=0
    while [ "$round" -lt "$rounds" ]; do
      # The order turns over from round to round.
      if [ $((round % 2)) -eq 0 ]; then
        first_byte "$tmp/ours" "$bench" seek "$file" plain "$pct"
        first_byte "$tmp/ffmpeg" "$ffmpeg" -nostdin -loglevel quiet -ss "$at" -i "$file" -frames:v 1 -f rawvideo -
      else
        first_byte "$tmp/ffmpeg" "$ffmpeg" -nostdin -loglevel quiet -ss "$at" -i "$file" -frames:v 1 -f rawvideo -
        first_byte "$tmp/ours" "$bench" seek "$file" plain "$pct"
      fi
      cat "$tmp/ours.first" "$tmp/ours.rest" | sed -n 's/^first_frame_ms=\([0-9.]*\).*/\1/p' >>"$tmp/seek"
      round=$((round + 1))
    done
    o=$(median <"$tmp/ours"); f=$(median <"$tmp/ffmpeg"); s=$(median <"$tmp/seek")
    printf '%s %2d%%: launch to first frame: ours %4d ms, ffmpeg -ss %4d ms: ratio %s (goal <= 1); ours from the seek %s ms\n' \
      "$(basename "$file")" "$pct" "$o" "$f" "$(ratio "$o" "$f")" "$s"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/bin/sh
# Graph runtime benchmark: plays one longer file through fluvora-play with
# no clock (as fast as the filters go) side by side with the ffmpeg tool
# doing the same work, in the same run, and prints the ratios
# (ours / baseline; below 1 means we are faster).
#
#   graph_bench.sh FLUVORA_PLAY FFMPEG WORKDIR [RUNS]
#
#   demux:      fluvora-play --demux-only   vs  ffmpeg -map 0 -c copy -f null
#   decode:     fluvora-play                vs  ffmpeg to BGRA + s16 stereo, -f null
#   compressed: fluvora-play --compressed   vs  fluvora-play (plain)
# Each figure is the best of RUNS runs (default 3) of the wall time.
set -eu
play=$1
ffmpeg=$2
work=$3
runs=${4:-3}

mkdir -p "$work"
file="$work/bench_640x360_45s.mp4"
if [ ! -s "$file" ]; then
  "$ffmpeg" -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=30:duration=45" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=45" \
    -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 "$file"
fi

now() { date +%s.%N; }

# best_of CMD...: the shortest wall time of $runs runs, in seconds.
best_of() {
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    start=$(now)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

row() {  # name ours baseline
  printf '%-11s ours %7.3f s   baseline %7.3f s   ratio %5.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

echo "file: $file ($(stat -c %s "$file") bytes), best of $runs runs"
demux_ours=$(best_of "$play" --no-clock --demux-only "$file")
demux_base=$(best_of "$ffmpeg" -nostdin -loglevel error -i "$file" -map 0 -c copy -f null -)
decode_ours=$(best_of "$play" --no-clock "$file")
decode_base=$(best_of "$ffmpeg" -nostdin -loglevel error -i "$file" -pix_fmt bgra -ac 2 -sample_fmt s16 -f null -)
compressed=$(best_of "$play" --no-clock --compressed "$file")

row demux "$demux_ours" "$demux_base"
row decode "$decode_ours" "$decode_base"
row compressed "$compressed" "$decode_ours"

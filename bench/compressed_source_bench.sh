#!/bin/sh
# The compressed source against its baselines on large files, every pair
# interleaved run by run so that the load of a shared machine falls on both
# sides; prints the median of RUNS runs of each side, the ratios, and the
# load average before and after.
#
#   compressed_source_bench.sh BENCH FILE_TS FILE_MP4 [RUNS [FLUVORA_PLAY]]
#
# BENCH is the compressed_source_bench program. Figures:
#   open:     compressed open (all cores, and 2 cores under taskset) against
#             single-thread zlib deflate of the same bytes at the same level,
#             and against pigz -p N -6 -z (needs pigz; skipped without it)
#   ratio:    size of our copy against single-thread zlib's
#   rss:      peak RSS of the compressed open, against the copy's size
#   readback: reading the whole copy back against a bare inflate loop
#   seek:     time to the first frame after a seek to 10, 50 and 90 %,
#             compressed against plain
#   complete: EC_COMPLETE to the graph released, compressed against plain,
#             and with FLUVORA_PLAY also EC_COMPLETE to the exit of
#             fluvora-play --seek (2 s before the end)
set -eu
bench=$1
ts=$2
mp4=$3
runs=${4:-5}
play=${5:-}
cores=$(nproc)
export SDL_AUDIODRIVER=dummy

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }  # field NAME < "a=1 b=2"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1000000 }'; }
# ec_to_exit FILE SECONDS [--compressed]: ms from fluvora-play's EC_COMPLETE
# line to its exit.
ec_to_exit() {
  "$play" ${3:-} --seek "$2" "$1" 2>/dev/null | while IFS= read -r line; do
    case $line in EC_COMPLETE*) now_ms ;; esac
  done >"$tmp/ec"
  end=$(now_ms)
  awk -v a="$(cat "$tmp/ec")" -v b="$end" 'BEGIN { print b - a }'
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $cores cores; $runs runs of each side"

# --- open, ratio, rss
have_pigz=0
command -v pigz >/dev/null 2>&1 && have_pigz=1
for f in "$ts" "$mp4"; do
  for side in deflate open rss open2 pigz pigz2; do : >"$tmp/$side"; done
  i=0
  while [ "$i" -lt "$runs" ]; do
    "$bench" deflate "$f" | field deflate_ms >>"$tmp/deflate"
    out=$("$bench" open "$f")
    echo "$out" | field open_ms >>"$tmp/open"
    echo "$out" | field peak_rss_kb >>"$tmp/rss"
    taskset -c 0,1 "$bench" open "$f" | field open_ms >>"$tmp/open2"
    if [ "$have_pigz" = 1 ]; then
      start=$(now_ms); pigz -p "$cores" -6 -z -c "$f" >/dev/null; end=$(now_ms)
      awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >>"$tmp/pigz"
      start=$(now_ms); taskset -c 0,1 pigz -p 2 -6 -z -c "$f" >/dev/null; end=$(now_ms)
      awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >>"$tmp/pigz2"
    fi
    i=$((i + 1))
  done
  zsize=$("$bench" deflate "$f" | field size)
  psize=$("$bench" parallel "$f" | field size)
  deflate=$(median <"$tmp/deflate"); open=$(median <"$tmp/open"); open2=$(median <"$tmp/open2")
  echo "open $f:"
  echo "  single-thread zlib deflate $deflate ms; compressed open $open ms ($cores cores), $open2 ms (2 cores)"
  echo "  speed-up: $(ratio "$deflate" "$open")x with $cores cores (goal >= 8), $(ratio "$deflate" "$open2")x with 2 (goal >= 1.7)"
  if [ "$have_pigz" = 1 ]; then
    pigz=$(median <"$tmp/pigz"); pigz2=$(median <"$tmp/pigz2")
    echo "  pigz -p $cores $pigz ms, pigz -p 2 $pigz2 ms: our speed / pigz's $(ratio "$pigz" "$open") and $(ratio "$pigz2" "$open2") (goal >= 0.9)"
  else
    echo "  pigz not installed: no pigz figures"
  fi
  echo "  ratio: zlib $zsize bytes, ours $psize bytes: ours / zlib $(awk -v a="$psize" -v b="$zsize" 'BEGIN { printf "%.5f", a / b }') (goal <= 1.005)"
  rss=$(median <"$tmp/rss")
  echo "  rss: peak $((rss / 1024)) MiB, copy $((psize / 1048576)) MiB: copy + $(((rss * 1024 - psize) / 1048576)) MiB (goal <= copy + 64 MiB + 2 MiB x $cores threads)"
done

# --- read back
for f in "$ts" "$mp4"; do
  echo "readback $f: $("$bench" readback "$f" "$runs")  (ratio = bare / ours, goal >= 0.95)"
done

# --- seeks and the end of the stream
for f in "$ts" "$mp4"; do
  for pct in 10 50 90; do
    : >"$tmp/plain"; : >"$tmp/compressed"
    i=0
    while [ "$i" -lt "$runs" ]; do
      "$bench" seek "$f" plain "$pct" 2>/dev/null | field first_frame_ms >>"$tmp/plain"
      "$bench" seek "$f" compressed "$pct" 2>/dev/null | field first_frame_ms >>"$tmp/compressed"
      i=$((i + 1))
    done
    p=$(median <"$tmp/plain"); c=$(median <"$tmp/compressed")
    echo "seek $pct% $f: plain $p ms, compressed $c ms: compressed / plain $(ratio "$c" "$p") (goal <= 2)"
  done
  : >"$tmp/plain"; : >"$tmp/compressed"
  i=0
  while [ "$i" -lt "$runs" ]; do
    "$bench" complete "$f" plain 2>/dev/null | field complete_to_released_ms >>"$tmp/plain"
    "$bench" complete "$f" compressed 2>/dev/null | field complete_to_released_ms >>"$tmp/compressed"
    i=$((i + 1))
  done
  p=$(median <"$tmp/plain"); c=$(median <"$tmp/compressed")
  echo "complete $f: plain $p ms, compressed $c ms: compressed / plain $(ratio "$c" "$p") (goal <= 2)"
  [ -n "$play" ] || continue
  : >"$tmp/plain"; : >"$tmp/compressed"
  seek=$(( $("$bench" duration "$f") - 2 ))
  i=0
  while [ "$i" -lt "$runs" ]; do
    ec_to_exit "$f" "$seek" >>"$tmp/plain"
    ec_to_exit "$f" "$seek" --compressed >>"$tmp/compressed"
    i=$((i + 1))
  done
  p=$(median <"$tmp/plain"); c=$(median <"$tmp/compressed")
  echo "fluvora-play EC_COMPLETE to exit $f: plain $p ms, compressed $c ms: compressed / plain $(ratio "$c" "$p") (goal <= 2)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

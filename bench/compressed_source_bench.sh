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
#             and against pigz -p N -6 -z (needs pigz; skipped without it),
#             after IDLE_S (8) s idle and right after another process
#             freed CHURN_MIB (3072) MiB
#   ratio:    size of our copy against single-thread zlib's
#   rss:      peak RSS of the compressed open, against the copy's size
#   readback: reading the whole copy back against a bare inflate loop and
#             the in-order reader, and the demux of the compressed source
#             against the plain one, at 1, 4 and all cores; the read-ahead
#             window's memory
#   seek:     time to the first frame after a seek to 10, 50 and 90 %,
#             compressed against plain
#   complete: EC_COMPLETE to the graph released, compressed against plain,
#             and with FLUVORA_PLAY also EC_COMPLETE to the exit of
#             fluvora-play --seek (2 s before the end)
# SECTIONS (default "open readback seek") picks the parts to run.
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
# spread FILE: "median [min,max]" of the numbers in FILE.
spread() { echo "$(median <"$1") [$(sort -n "$1" | head -1),$(sort -n "$1" | tail -1)]"; }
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
sections=${SECTIONS:-open readback seek}
want() { case " $sections " in *" $1 "*) return 0 ;; esac; return 1; }

# --- open, ratio, rss
# The open in two states of the system's free memory: after 8 s idle (the
# memory the system hands out first has to be found and cleared afresh),
# and right after another process touched and freed CHURN_MIB MiB (the
# pages are ready). pigz meets the same state before each of its runs; the
# order of the two sides alternates round by round.
have_pigz=0
command -v pigz >/dev/null 2>&1 && have_pigz=1
churn_mib=${CHURN_MIB:-3072}
idle_s=${IDLE_S:-8}
prepare() {  # prepare STATE
  if [ "$1" = idle ]; then sleep "$idle_s"; else "$bench" churn "$churn_mib" >/dev/null; fi
}
ours_open() {  # ours_open STATE CPUS FILE
  prepare "$1"
  out=$(taskset -c "$2" "$bench" open "$3")
  echo "$out" | field open_ms >>"$tmp/open_$1_$2"
  echo "$out" | field peak_rss_kb >>"$tmp/rss_$1_$2"
}
pigz_open() {  # pigz_open STATE CPUS FILE THREADS
  prepare "$1"
  start=$(now_ms); taskset -c "$2" pigz -p "$4" -6 -z -c "$3" >/dev/null; end=$(now_ms)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >>"$tmp/pigz_$1_$2"
}
all="0-$((cores - 1))"
want open && for f in "$ts" "$mp4"; do
  rm -f "$tmp"/open_* "$tmp"/rss_* "$tmp"/pigz_*
  : >"$tmp/deflate"
  i=0
  while [ "$i" -lt "$runs" ]; do
    "$bench" deflate "$f" | field deflate_ms >>"$tmp/deflate"
    for state in idle freed; do
      for cpus in "$all" 0,1; do
        n=$cores; [ "$cpus" = 0,1 ] && n=2
        if [ $((i % 2)) = 0 ] || [ "$have_pigz" = 0 ]; then
          ours_open "$state" "$cpus" "$f"
          [ "$have_pigz" = 1 ] && pigz_open "$state" "$cpus" "$f" "$n"
        else
          pigz_open "$state" "$cpus" "$f" "$n"
          ours_open "$state" "$cpus" "$f"
        fi
      done
    done
    i=$((i + 1))
  done
  zsize=$("$bench" deflate "$f" | field size)
  psize=$("$bench" parallel "$f" | field size)
  deflate=$(median <"$tmp/deflate")
  echo "open $f (load now $(cut -d' ' -f1-3 /proc/loadavg)):"
  for state in idle freed; do
    for cpus in "$all" 0,1; do
      n=$cores; goal=1.00; [ "$cpus" = 0,1 ] && n=2 && goal=1.05
      open=$(median <"$tmp/open_${state}_$cpus")
      line="  $state, $n cores: compressed open $(spread "$tmp/open_${state}_$cpus") ms"
      line="$line, $(ratio "$deflate" "$open")x single-thread zlib deflate ($deflate ms)"
      if [ "$have_pigz" = 1 ]; then
        pigz=$(median <"$tmp/pigz_${state}_$cpus")
        line="$line; pigz -p $n $(spread "$tmp/pigz_${state}_$cpus") ms: ours / pigz $(ratio "$open" "$pigz") (goal <= $goal)"
      fi
      echo "$line"
    done
  done
  [ "$have_pigz" = 1 ] || echo "  pigz not installed: no pigz figures"
  echo "  ratio: zlib $zsize bytes, ours $psize bytes: ours / zlib $(awk -v a="$psize" -v b="$zsize" 'BEGIN { printf "%.5f", a / b }') (goal <= 1.005)"
  rss=$(median <"$tmp/rss_idle_$all")
  echo "  rss: peak $((rss / 1024)) MiB, copy $((psize / 1048576)) MiB: copy + $(((rss * 1024 - psize) / 1048576)) MiB (goal <= copy + 64 MiB + 2 MiB x $cores threads)"
done

# --- read back
# The whole copy read back from its first byte in 1 MiB reads through the
# adapter (ours, with the read-ahead window), against a bare inflate loop
# over the same copy and the same reader with read-ahead off; then the
# whole file demuxed through the graph (null renderers, no clock) from the
# compressed source against the plain one. At 1, 4 and all cores; rounds
# interleaved, the sides alternating.
want readback && for f in "$ts" "$mp4"; do
  for cpus in 0 0-3 "$all"; do
    n=$cores; [ "$cpus" = 0 ] && n=1; [ "$cpus" = 0-3 ] && n=4
    for side in bare ours inorder window dplain dcomp; do : >"$tmp/$side"; done
    i=0
    while [ "$i" -lt "$runs" ]; do
      out=$(taskset -c "$cpus" "$bench" readback "$f" 1)
      echo "$out" | field bare_inflate_ms >>"$tmp/bare"
      echo "$out" | field readback_ms >>"$tmp/ours"
      echo "$out" | field inorder_ms >>"$tmp/inorder"
      echo "$out" | field window_bytes >>"$tmp/window"
      if [ $((i % 2)) = 0 ]; then
        taskset -c "$cpus" "$bench" demux "$f" plain 2>/dev/null | field demux_ms >>"$tmp/dplain"
        taskset -c "$cpus" "$bench" demux "$f" compressed 2>/dev/null | field demux_ms >>"$tmp/dcomp"
      else
        taskset -c "$cpus" "$bench" demux "$f" compressed 2>/dev/null | field demux_ms >>"$tmp/dcomp"
        taskset -c "$cpus" "$bench" demux "$f" plain 2>/dev/null | field demux_ms >>"$tmp/dplain"
      fi
      i=$((i + 1))
    done
    bare=$(median <"$tmp/bare"); ours=$(median <"$tmp/ours"); inorder=$(median <"$tmp/inorder")
    dplain=$(median <"$tmp/dplain"); dcomp=$(median <"$tmp/dcomp")
    echo "readback $f, $n cores (load now $(cut -d' ' -f1-3 /proc/loadavg)):"
    echo "  read-back $(spread "$tmp/ours") ms, bare inflate loop $(spread "$tmp/bare") ms, in order $(spread "$tmp/inorder") ms:" \
      "bare / ours $(ratio "$bare" "$ours")x (goal >= 3 on 4 cores), in order / ours $(ratio "$inorder" "$ours")x"
    echo "  demux: compressed $(spread "$tmp/dcomp") ms, plain $(spread "$tmp/dplain") ms:" \
      "compressed / plain $(ratio "$dcomp" "$dplain") (goal <= 2 on all cores)"
    echo "  read-ahead window: $(($(median <"$tmp/window") / 1024)) KiB"
  done
done

# --- seeks and the end of the stream
want seek && for f in "$ts" "$mp4"; do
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

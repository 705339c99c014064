#!/bin/sh
# Graph runtime benchmark: plays large files through fluvora-play with no
# clock (as fast as the filters go) side by side with the ffmpeg tool (and
# mpv, when installed) doing the same work, in interleaved rounds, and
# prints the median of each side with the ratios (ours / peer; below 1
# means we are faster) and the load average before and after.
#
#   graph_bench.sh FLUVORA_PLAY FFMPEG WORKDIR [ROUNDS] [FILE...]
#
#   decode: fluvora-play --no-clock        vs  ffmpeg -threads auto -f null
#                                                (native pixel format)
#                                           vs  mpv --untimed --vo=null --ao=null
#                                                (--ao-null-untimed: no audio pacing)
#   demux:  fluvora-play --demux-only      vs  ffmpeg -map 0 -c copy -f null
#           (wall and CPU time, user + system)
#
# FILEs default to $FLUVORA_BENCH_MEDIA (or /work/media) big1080.mp4 and
# big1080.ts; when none of them exists, a 1080p H.264 + AAC clip of 60 s is
# made in WORKDIR with the ffmpeg tool. Each round runs every command once,
# in an order that turns over from round to round, so that a slow spell of
# a shared machine falls on both sides. ROUNDS defaults to 5.
set -eu
play=$1
ffmpeg=$2
work=$3
rounds=${4:-5}
shift 3
[ $# -gt 0 ] && shift
mkdir -p "$work"

media=${FLUVORA_BENCH_MEDIA:-/work/media}
if [ $# -eq 0 ]; then
  for f in "$media/big1080.mp4" "$media/big1080.ts"; do
    [ -s "$f" ] && set -- "$@" "$f"
  done
fi
if [ $# -eq 0 ]; then
  file="$work/bench_1080p_60s.mp4"
  if [ ! -s "$file" ]; then
    "$ffmpeg" -loglevel error -y \
      -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
      -c:v libx264 -preset veryfast -b:v 20M -g 120 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 "$file"
  fi
  set -- "$file"
fi

mpv=$(command -v mpv || true)
times="$work/times.txt"

# run KEY CMD...: runs CMD once and appends "KEY wall cpu" to $times.
run() {
  key=$1
  shift
  /usr/bin/time -o "$work/one.txt" -f "%e %U %S" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  read -r wall user sys <"$work/one.txt"
  echo "$key $wall $(echo "$user + $sys" | bc -l)" >>"$times"
}

# median KEY FIELD: the median of column FIELD (2 wall, 3 cpu) of KEY's runs.
median() {
  values=$(awk -v k="$1" -v f="$2" '$1 == k { print $f }' "$times" | sort -n)
  count=$(echo "$values" | wc -l)
  echo "$values" | sed -n "$(((count + 1) / 2))p"
}

ratio() { echo "$1 / $2" | bc -l; }

load() { cut -d' ' -f1-3 /proc/loadavg; }

for file in "$@"; do
  : >"$times"
  name=$(basename "$file")
  echo "== $name ($(stat -c %s "$file") bytes), $rounds interleaved rounds; load before: $(load)"
  # Page cache first, so that every side reads from memory.
  cat "$file" >/dev/null
  round=0
  while [ "$round" -lt "$rounds" ]; do
    # The order turns over: our side first in even rounds, last in odd ones.
    if [ $((round % 2)) -eq 0 ]; then
      run decode "$play" --no-clock "$file"
      run decode_ffmpeg "$ffmpeg" -nostdin -loglevel error -threads auto -i "$file" -f null -
      [ -n "$mpv" ] && run decode_mpv "$mpv" --no-config --really-quiet --untimed --vo=null --ao=null --ao-null-untimed "$file"
      run demux "$play" --no-clock --demux-only "$file"
      run demux_ffmpeg "$ffmpeg" -nostdin -loglevel error -i "$file" -map 0 -c copy -f null -
    else
      run demux_ffmpeg "$ffmpeg" -nostdin -loglevel error -i "$file" -map 0 -c copy -f null -
      run demux "$play" --no-clock --demux-only "$file"
      [ -n "$mpv" ] && run decode_mpv "$mpv" --no-config --really-quiet --untimed --vo=null --ao=null --ao-null-untimed "$file"
      run decode_ffmpeg "$ffmpeg" -nostdin -loglevel error -threads auto -i "$file" -f null -
      run decode "$play" --no-clock "$file"
    fi
    round=$((round + 1))
  done
  d=$(median decode 2)
  df=$(median decode_ffmpeg 2)
  printf '%-28s ours %7.3f s   ffmpeg %7.3f s   ratio %5.2f (goal <= 1.05)\n' "decode, wall" "$d" "$df" "$(ratio "$d" "$df")"
  if [ -n "$mpv" ]; then
    dm=$(median decode_mpv 2)
    printf '%-28s ours %7.3f s   mpv    %7.3f s   ratio %5.2f (goal <= 1.00)\n' "decode, wall" "$d" "$dm" "$(ratio "$d" "$dm")"
  fi
  m=$(median demux 2)
  mf=$(median demux_ffmpeg 2)
  c=$(median demux 3)
  cf=$(median demux_ffmpeg 3)
  printf '%-28s ours %7.3f s   ffmpeg %7.3f s   ratio %5.2f (goal <= 1.00)\n' "demux, wall" "$m" "$mf" "$(ratio "$m" "$mf")"
  printf '%-28s ours %7.3f s   ffmpeg %7.3f s   ratio %5.2f (goal <= 1.30)\n' "demux, CPU (user + sys)" "$c" "$cf" "$(ratio "$c" "$cf")"
  echo "load after: $(load)"
done

#!/bin/sh
# Subtitle drawing cost: plays a large 1080p file in real time in the
# window on a virtual display (Xvfb) for SECONDS, once with a subtitle line
# on screen the whole time and once without, and mpv (--vo=x11, which
# draws its subtitles in software too) the same two files, in interleaved
# rounds; prints the median CPU time (user + system) of each, the ratio of
# ours with and without subtitles (goal <= 1.1) and ours against mpv with
# subtitles (goal <= 1.0), and the load average before and after. Both
# files are the same remux (MKV, streams copied), one with a SubRip track
# that is the file's default, so that the container and the streams are
# alike. Needs Xvfb and mpv.
#
#   subtitle_cpu_bench.sh FLUVORA FFMPEG WORKDIR [SECONDS] [ROUNDS] [FILE]
#
# FILE defaults to $FLUVORA_BENCH_MEDIA (or /work/media) big1080.mp4.
set -eu
fluvora=$1
ffmpeg=$2
work=$3
seconds=${4:-20}
rounds=${5:-3}
file=${6:-${FLUVORA_BENCH_MEDIA:-/work/media}/big1080.mp4}
mkdir -p "$work"

# The line lasts as long as the file (a longer one would make the file
# longer, and the seek bar's scale with it).
ffprobe=$(dirname "$ffmpeg")/ffprobe
length=$("$ffprobe" -v error -show_entries format=duration -of csv=p=0 "$file")
end=$(awk -v t="$length" 'BEGIN { t = int(t) - 1; printf "%02d:%02d:%02d,000", t / 3600, t / 60 % 60, t % 60 }')
srt="$work/line.srt"
printf '1\n00:00:00,000 --> %s\nA subtitle line that stays on screen\n\n' "$end" >"$srt"
subs="$work/bench_subs.mkv"
plain="$work/bench_plain.mkv"
[ -s "$subs" ] && [ "$subs" -nt "$0" ] || "$ffmpeg" -nostdin -loglevel error -y -i "$file" -i "$srt" -map 0:v:0 -map 0:a:0 -map 1:0 \
  -c copy -c:s srt -disposition:s:0 default "$subs"
[ -s "$plain" ] || "$ffmpeg" -nostdin -loglevel error -y -i "$file" -map 0:v:0 -map 0:a:0 -c copy "$plain"

mpv=$(command -v mpv) || { echo "mpv is not installed" >&2; exit 1; }
xvfb=$(command -v Xvfb) || { echo "Xvfb is not installed" >&2; exit 1; }
times="$work/times.txt"
: >"$times"
# shellcheck source=virtual_display.sh
. "$(dirname "${BASH_SOURCE[0]}")/virtual_display.sh"
start_virtual_display "$xvfb" "$work"
export SDL_AUDIODRIVER=dummy

# run KEY CMD...: runs CMD for $seconds (then SIGTERM, which closes the
# window as a user would) and appends "KEY cpu" to $times.
run() {
  key=$1
  shift
  /usr/bin/time -o "$work/one.txt" -f "%U %S" timeout -s TERM "$seconds" "$@" >/dev/null 2>&1 || true
  # The last line: time writes the exit status (124 after the timeout) first.
  read -r user sys <<EOT || { echo "no time for $key" >&2; exit 1; }
$(tail -n 1 "$work/one.txt")
EOT
  echo "$key $(echo "$user + $sys" | bc -l)" >>"$times"
}

median() {
  values=$(awk -v k="$1" '$1 == k { print $2 }' "$times" | sort -n)
  count=$(echo "$values" | wc -l)
  echo "$values" | sed -n "$(((count + 1) / 2))p"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "== $(basename "$file"), ${seconds} s real time, $rounds interleaved rounds; load before: $(load)"
cat "$subs" "$plain" >/dev/null
round=0
while [ "$round" -lt "$rounds" ]; do
  if [ $((round % 2)) -eq 0 ]; then
    run subs "$fluvora" "$subs"
    run plain "$fluvora" "$plain"
  else
    run plain "$fluvora" "$plain"
    run subs "$fluvora" "$subs"
  fi
  run mpv_subs "$mpv" --no-config --really-quiet --vo=x11 --ao=null --sid=1 "$subs"
  run mpv_plain "$mpv" --no-config --really-quiet --vo=x11 --ao=null "$plain"
  round=$((round + 1))
done
s=$(median subs)
p=$(median plain)
printf 'CPU, subtitles on / off: %7.2f s / %7.2f s   ratio %5.2f (goal <= 1.10)\n' "$s" "$p" "$(echo "$s / $p" | bc -l)"
ms=$(median mpv_subs)
mp=$(median mpv_plain)
printf 'mpv CPU, subtitles on / off: %7.2f s / %7.2f s   ratio %5.2f\n' "$ms" "$mp" "$(echo "$ms / $mp" | bc -l)"
printf 'ours / mpv with subtitles: %5.2f (goal <= 1.00); without: %5.2f\n' "$(echo "$s / $ms" | bc -l)" \
  "$(echo "$p / $mp" | bc -l)"
echo "load after: $(load)"

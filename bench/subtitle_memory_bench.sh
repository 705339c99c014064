#!/bin/sh
# Memory of a file with very many subtitle lines: the peak resident size
# while playing SECONDS in real time of a large clip remuxed with an ASS
# track of LINES_PER_SECOND lines a second over its whole length (each on
# screen for 0.5 s, placed about the picture), against the same without
# subtitles and against mpv, in interleaved rounds; medians and the load.
# Each fluvora-play binary given is run (several: builds to compare, before
# and after a change).
#
#   subtitle_memory_bench.sh FFMPEG WORK SECONDS ROUNDS LINES_PER_SECOND FLUVORA_PLAY...
#
#   ours: fluvora-play FILE with SDL's dummy audio driver, ended by SIGINT
#         after SECONDS; peak RSS from GNU time (%M).
#   mpv:  mpv --no-config --vo=null --ao=null --end=SECONDS FILE.
# The clip is $FLUVORA_BENCH_MEDIA (or /work/media) big1080.mp4.
set -eu
ffmpeg=$1
work=$2
seconds=$3
rounds=$4
rate=$5
shift 5
[ $# -gt 0 ] || { echo "give at least one fluvora-play" >&2; exit 1; }
file=${FLUVORA_BENCH_MEDIA:-/work/media}/big1080.mp4
mpv=$(command -v mpv) || { echo "mpv is not installed" >&2; exit 1; }
gnutime=/usr/bin/time
[ -x "$gnutime" ] || { echo "GNU time is not installed" >&2; exit 1; }
mkdir -p "$work"

ffprobe=$(dirname "$ffmpeg")/ffprobe
length=$("$ffprobe" -v error -show_entries format=duration -of csv=p=0 "$file")
ass="$work/lines.ass"
subs="$work/many_lines.mkv"
plain="$work/plain.mkv"
if ! [ -s "$subs" ] || ! [ "$subs" -nt "$0" ]; then
  python3 - "$ass" "$length" "$rate" <<'PY'
import sys
path, length, rate = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
def t(cs):
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)
with open(path, "w") as f:
    f.write("[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
            "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
            "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
            "Alignment, MarginL, MarginR, MarginV, Encoding\n"
            "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,"
            "2,10,10,10,1\n\n[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n")
    lines = int((length - 1) * rate)
    for i in range(lines):
        cs = i * 100 // rate
        f.write("Dialogue: 0,%s,%s,Default,,0,0,0,,{\\pos(%d,%d)}Line %d of very many\n"
                % (t(cs), t(cs + 50), i % 384, i % 288, i))
PY
  "$ffmpeg" -nostdin -loglevel error -y -i "$file" -i "$ass" -map 0:v:0 -map 0:a:0 -map 1:0 -c copy \
    -disposition:s:0 default "$subs"
fi
[ -s "$plain" ] || "$ffmpeg" -nostdin -loglevel error -y -i "$file" -map 0:v:0 -map 0:a:0 -c copy "$plain"

echo "load before: $(cat /proc/loadavg)"
results="$work/results.txt"
: >"$results"
peak() {  # LABEL COMMAND...: runs it, appends "LABEL KB"
  label=$1
  shift
  kb=$("$gnutime" -f "%M" "$@" 2>&1 >/dev/null | tail -n 1)
  echo "$label $kb" >>"$results"
}
ours() {  # BINARY FILE
  SDL_AUDIODRIVER=dummy "$gnutime" -f "%M" timeout -s INT "$seconds" "$1" "$2" 2>&1 >/dev/null | tail -n 1
}
round=0
while [ "$round" -lt "$rounds" ]; do
  n=0
  for play in "$@"; do
    n=$((n + 1))
    echo "ours$n-subs $(ours "$play" "$subs")" >>"$results"
    echo "ours$n-plain $(ours "$play" "$plain")" >>"$results"
  done
  peak mpv-subs "$mpv" --no-config --really-quiet --vo=null --ao=null --end="$seconds" "$subs"
  peak mpv-plain "$mpv" --no-config --really-quiet --vo=null --ao=null --end="$seconds" "$plain"
  round=$((round + 1))
done
echo "load after: $(cat /proc/loadavg)"
n=0
for play in "$@"; do
  n=$((n + 1))
  echo "ours$n: $play"
done
python3 - "$results" "$rate" "$seconds" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    label, kb = line.split()
    runs[label].append(int(kb))
print("peak RSS after %s s of real-time play, %s lines a second (medians of %d rounds):"
      % (sys.argv[3], sys.argv[2], len(runs["mpv-subs"])))
for label in sorted(runs):
    print("  %-12s %8.1f MB" % (label, statistics.median(runs[label]) / 1024))
mpv = statistics.median(runs["mpv-subs"])
for label in sorted(runs):
    if label.endswith("-subs") and label != "mpv-subs":
        print("  %s / mpv-subs: %.2f" % (label, statistics.median(runs[label]) / mpv))
PY

#!/bin/sh
# Real-time playback CPU at other speeds: plays a large 1080p file for
# SECONDS of wall time at 0.5x, 1x and 2x, ours against mpv, in
# interleaved rounds (the order of the two players alternates round by
# round); prints for each speed the median CPU time (user + system) of
# each side, the ratio (ours / mpv's; below 1 means we use less), our
# frames shown and dropped in the median round, and the load average
# before and after.
#
#   speed_bench.sh FLUVORA_PLAY MPV WORKDIR [SECONDS] [ROUNDS] [FILE]
#
#   ours: fluvora-play --speed X --stats FILE: the headless video renderer
#         (no window: each picture is presented to no one) and SDL's dummy
#         audio driver, which pulls the time-stretched sound in real time
#         and throws it away.
#   mpv:  mpv --no-config --vo=null --ao=null --speed=X FILE: no video
#         output; its null audio output consumes the sound in real time
#         after mpv's own pitch-keeping tempo filter (scaletempo2), so both
#         sides decode and stretch the same sound.
# Both are ended with SIGINT after SECONDS. FILE defaults to
# $FLUVORA_BENCH_MEDIA (or /work/media) big1080.mp4; it must last at least
# 2 x SECONDS.
set -eu
play=$1
mpv=$2
work=$3
seconds=${4:-20}
rounds=${5:-3}
file=${6:-${FLUVORA_BENCH_MEDIA:-/work/media}/big1080.mp4}
mkdir -p "$work"
times="$work/speed_times.txt"
: >"$times"
export SDL_AUDIODRIVER=dummy

# run KEY CMD...: runs CMD for $seconds (then SIGINT) and appends
# "KEY cpu shown dropped" to $times (0 0 for mpv).
run() {
  key=$1
  shift
  /usr/bin/time -o "$work/one.txt" -f "%U %S" timeout -s INT "$seconds" "$@" >"$work/out.txt" 2>&1 || true
  read -r user sys <<EOT || { echo "no time for $key" >&2; exit 1; }
$(tail -n 1 "$work/one.txt")
EOT
  frames=$(sed -n 's/^Video frames shown: \([0-9]*\) dropped: \([0-9]*\).*/\1 \2/p' "$work/out.txt")
  echo "$key $(echo "$user + $sys" | bc -l) ${frames:-0 0}" >>"$times"
}

# median KEY: the line of KEY's median CPU time.
median() {
  lines=$(awk -v k="$1" '$1 == k' "$times" | sort -k2 -n)
  count=$(echo "$lines" | wc -l)
  echo "$lines" | sed -n "$(((count + 1) / 2))p"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "== $(basename "$file"), ${seconds} s real time a run, $rounds interleaved rounds; load before: $(load)"
cat "$file" >/dev/null
round=0
while [ "$round" -lt "$rounds" ]; do
  for speed in 0.5 1 2; do
    if [ $((round % 2)) -eq 0 ]; then
      run "ours_$speed" "$play" --speed "$speed" --stats "$file"
      run "mpv_$speed" "$mpv" --no-config --really-quiet --vo=null --ao=null --speed="$speed" "$file"
    else
      run "mpv_$speed" "$mpv" --no-config --really-quiet --vo=null --ao=null --speed="$speed" "$file"
      run "ours_$speed" "$play" --speed "$speed" --stats "$file"
    fi
  done
  round=$((round + 1))
done
for speed in 0.5 1 2; do
  set -- $(median "ours_$speed")
  ours=$2 shown=$3 dropped=$4
  set -- $(median "mpv_$speed")
  theirs=$2
  printf 'speed %-4s CPU ours %6.2f s  mpv %6.2f s  ratio %5.2f   (ours: %s frames shown, %s dropped)\n' \
    "$speed" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" "$shown" "$dropped"
done
echo "load after: $(load)"

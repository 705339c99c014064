#!/bin/sh
# Sound and picture in sync, ours against mpv, on a flash-and-beep clip made
# here with ffmpeg's lavfi sources (a white frame for one frame period and a
# 1 kHz beep of 40 ms, both at every whole second of media time, on black
# and silence). Each round plays the clip once a side in real time with a
# script of disturbances (exact seeks landing 150 ms before a flash, pauses
# of 0.5 s taken 200 ms before one, speed changes to 1.25 times the rate
# and back) through bench/av_sync_run.py, for each
# audio path and rate; the order of the two players turns each round.
#
#   av_sync_bench.sh FLUVORA_PLAY [ROUNDS] [RATES] [FPS]
#     RATES: space-separated, default "1" (e.g. "1 0.5 2"); a rate our
#            build refuses (fluvora-play --speed) is skipped for ours, and
#            the run says so; mpv plays it anyway.
#     FPS: the clip's frame rate, default 25.
#
# Audio paths:
#   dummy: SDL_AUDIODRIVER=dummy for ours, mpv --ao=null.
#   pulse: a PulseAudio daemon of this script's own (a user daemon in a
#          temporary runtime folder, no default script, one null sink
#          "fluvora_sync", anonymous native protocol on a socket there),
#          started and stopped here; ours with SDL_AUDIODRIVER=pulseaudio,
#          mpv --ao=pulse, both to that sink. Ours is also measured at the
#          sink's monitor: parec records what the sink renders and the
#          beep's onsets are set beside the flashes' shown= times. The
#          capture's own bias (the null sink renders ahead of play-out) is
#          measured first against PulseAudio's latency report for beeps
#          written through libpulse-simple, printed, and taken off.
# Video: ours headless (the control channel's frame events: shown= is when
# the video renderer hands the picture over); mpv --vo=null (no window).
#
# Offsets are audio minus video in ms (positive: the sound comes late).
# Steady: flashes at least 1 s after the last disturbance; seek / pause /
# speed:
# the flash within the first ~200 ms after it (ours), mpv's avsync samples
# within 600 ms of its playback-restart. Goal: |offset| <= 20 in steady
# state and after each disturbance; never outside -15 .. +45 (ATSC IS-191).
set -eu
play=$1
rounds=${2:-3}
rates=${3:-1}
fps=${4:-25}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/fluvora-avsync.XXXXXX)
pa_pid=
bias=0
cleanup() {
  [ -n "$pa_pid" ] && kill "$pa_pid" 2>/dev/null && wait "$pa_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

duration=24
clip="$work/flash_beep_$fps.mp4"
ffmpeg -v error -y \
  -f lavfi -i "color=c=black:s=320x240:r=$fps:d=$duration,drawbox=c=white:t=fill:enable='lt(mod(n\,$fps)\,1)'" \
  -f lavfi -i "aevalsrc='if(lt(mod(t\,1)\,0.04)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:d=$duration" \
  -c:v libx264 -preset ultrafast -g "$fps" -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$clip"

# The PulseAudio daemon: as root it runs as a user daemon (it warns) in the
# runtime folder given here, so it never meets a system one.
paths="dummy"
if command -v pulseaudio >/dev/null 2>&1 && command -v parec >/dev/null 2>&1; then
  mkdir -p "$work/pa"
  XDG_RUNTIME_DIR="$work/pa" HOME="$work/pa" PULSE_RUNTIME_PATH="$work/pa/rt" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    -L "module-null-sink sink_name=fluvora_sync rate=48000" \
    -L "module-native-protocol-unix socket=$work/pa/native auth-anonymous=1" 2>"$work/pa/log" &
  pa_pid=$!
  export PULSE_SERVER="unix:$work/pa/native"
  i=0
  while ! pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "PulseAudio did not start:" >&2; cat "$work/pa/log" >&2; exit 1; }
    sleep 0.05
  done
  paths="dummy pulse"
  # The monitor sees samples when the null sink renders them, ahead of their
  # play-out; measured against PulseAudio's own latency report and taken
  # off ours.
  bias=$(python3 "$here/av_sync_run.py" --calibrate fluvora_sync)
  echo "monitor capture bias against PulseAudio's play-out: $bias ms (taken off the monitor's onsets)"
else
  echo "no pulseaudio/parec (Debian: pulseaudio, pulseaudio-utils): the real audio path is skipped"
fi

echo "clip: ${fps} fps, ${duration} s; mpv: $(mpv --version | head -1)"
echo "load before: $(cat /proc/loadavg)"
results="$work/results.jsonl"
: >"$results"
r=1
while [ $r -le "$rounds" ]; do
  for path in $paths; do
    for rate in $rates; do
      driver=dummy monitor=
      [ "$path" = pulse ] && driver=pulseaudio monitor=fluvora_sync.monitor
      ours_ok=1
      if ! "$play" --speed "$rate" --list-tracks "$clip" >/dev/null 2>&1; then
        [ "$rate" = 1 ] || { ours_ok=0; [ $r -eq 1 ] && echo "rate $rate: fluvora-play refuses --speed $rate; ours skipped"; }
      fi
      speed_arg=$rate
      order="ours mpv"
      [ $((r % 2)) -eq 0 ] && order="mpv ours"
      for who in $order; do
        if [ "$who" = ours ]; then
          [ $ours_ok -eq 1 ] || continue
          python3 "$here/av_sync_run.py" --player "$play" --clip "$clip" --duration $duration --driver $driver \
            --monitor "$monitor" --monitor-bias "$bias" --rate "$speed_arg" --label "$path" >>"$results"
        else
          python3 "$here/av_sync_run.py" --player mpv --clip "$clip" --duration $duration --driver $driver \
            --rate "$speed_arg" --label "$path" >>"$results"
        fi
      done
    done
  done
  r=$((r + 1))
done
echo "load after: $(cat /proc/loadavg)"
python3 "$here/av_sync_run.py" --summarise "$results"

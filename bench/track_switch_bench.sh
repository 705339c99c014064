#!/bin/sh
# Track switches inside a running player against mpv: the time from the
# switch command to the first picture (and, for audio, the first sound) of
# the new track, at 10 positions spread over a large file, in interleaved
# rounds (the order of the two players alternates round by round). Prints
# the medians and 90th percentiles, the ratio of the medians (ours / mpv's;
# below 1 means we are faster), the A/V offset right after each audio
# switch, and the load average before and after.
#
#   track_switch_bench.sh FLUVORA_PLAY MPV FFMPEG WORK [ROUNDS] [FILE]
#
# The file (default $FLUVORA_BENCH_MEDIA or /work/media big1080.mp4) is
# remuxed into WORK/tracks.mkv with its own sound as audio track 1, an
# 880 Hz sine encoded by ffmpeg as audio track 2, and two SubRip tracks
# with a line every 2 s.
#
#   ours: fluvora-play --control --frame-events FILE, playing in real time
#         with its headless video renderer and SDL's dummy audio driver.
#         Before each switch an exact seek to the position and 0.5 s of
#         play. Then "audio N" or "sub N" (alternately the second track and
#         the first again). Timed from writing the command to the
#         first-frame-after-seek event's shown= time and, for audio, to the
#         first-sample-after-switch event's heard= time; the switch's time
#         is the later of the two (a restart is done when both are out).
#         Also reported: the part until track-switched (the graph stopped,
#         the branch replaced, the seek back and the restart returned).
#   mpv:  mpv --no-config --vo=null --ao=null --input-ipc-server=SOCKET FILE;
#         the same seek and 0.5 s of play, then set_property aid|sid N.
#         mpv 0.35 switches a track without a restart (no playback-restart
#         event follows), so it is timed from writing the command to the
#         new track's first output it reports: for audio, the first
#         audio-pts (the position of the sound played) after the
#         audio-reconfig events of the new chain (mpv reports it with each
#         picture, so this is late by up to a frame); for subtitles,
#         sub-text turning to the new track's line.
#         Both observed with observe_property.
#
# A/V offset after an audio switch: the first sound's stream time against
# the picture on screen when it is heard (the last frame event shown at or
# before heard=, else the first after), extrapolated at the frame's own
# pace: (audio pts - video pts) - (heard - shown). Positive: sound late.
set -eu
play=$1
mpv=$2
ffmpeg=$3
work=$4
rounds=${5:-3}
file=${6:-${FLUVORA_BENCH_MEDIA:-/work/media}/big1080.mp4}
mkdir -p "$work"

ffprobe=$(dirname "$ffmpeg")/ffprobe
length=$("$ffprobe" -v error -show_entries format=duration -of csv=p=0 "$file")
cues() {  # one cue every 2 s, 1.5 s long, over the whole file
  awk -v t="$length" -v word="$1" 'function ts(s) { return sprintf("%02d:%02d:%02d,%03d", s / 3600, s / 60 % 60, s % 60, (s * 1000) % 1000) }
    BEGIN { n = 0; for (s = 0; s + 2 < t; s += 2) printf "%d\n%s --> %s\n%s %d\n\n", ++n, ts(s), ts(s + 1.5), word, n }'
}
cues Hello >"$work/eng.srt"
cues Bonjour >"$work/fra.srt"
mkv="$work/tracks.mkv"
[ -s "$mkv" ] && [ "$mkv" -nt "$0" ] || "$ffmpeg" -nostdin -loglevel error -y -i "$file" \
  -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=$length" -i "$work/eng.srt" -i "$work/fra.srt" \
  -map 0:v:0 -map 0:a:0 -map 1:a -map 2:0 -map 3:0 -c:v copy -c:a:0 copy -c:a:1 aac -b:a:1 96k -ac:a:1 2 -c:s srt \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra \
  -disposition:a:0 default -disposition:a:1 0 -disposition:s:0 default -disposition:s:1 0 "$mkv"

echo "load before: $(cat /proc/loadavg)"
SDL_AUDIODRIVER=dummy PYTHONPATH="$(dirname "$0")" python3 - "$play" "$mpv" "$rounds" "$mkv" "$length" <<'PY'
import json, os, select, socket, statistics, subprocess, sys, tempfile, time
from event_lines import Lines, field, now_ms, p90, start_mpv

play, mpv, rounds, path, length = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
GUARD = 20.0  # seconds: a switch that never lands fails the run

# 10 positions back and forth over the file, each 0.2 s into a cue so that
# a line of each subtitle track is on at the switch; audio and subtitle
# switches alternate, each kind going to its second track and back to the
# first.
order = [0, 9, 2, 7, 4, 5, 3, 8, 1, 6]
switches = []
for i, at in enumerate(order):
    kind = "audio" if i % 2 == 0 else "sub"
    n = 2 if (i // 2) % 2 == 0 else 1
    cue = 2 * int(length * (0.05 + 0.09 * at) / 2)
    switches.append((cue + 0.2, kind, n))

def event(line, name):
    words = line.split()
    return len(words) > 1 and words[0].startswith("t=") and words[1] == name

def av_offset(sound, frames):
    pa, ta = field(sound, "pts"), field(sound, "heard")
    shown = [(field(f, "shown"), field(f, "pts")) for f in frames]
    before = [f for f in shown if f[0] <= ta]
    tv, pv = before[-1] if before else min(shown)
    return (pa - pv) * 1000.0 - (ta - tv)

def run_ours():
    p = subprocess.Popen([play, "--control", "--frame-events", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    lines, out = Lines(p.stdout.fileno()), []
    def send(text):
        p.stdin.write((text + "\n").encode()); p.stdin.flush()
    try:
        while not lines.next(time.monotonic() + GUARD).startswith("Position:"):
            pass
        for at, kind, n in switches:
            send("seek %s exact" % at)
            deadline = time.monotonic() + GUARD
            while not event(lines.next(deadline), "first-frame-after-seek"):
                pass
            lines.drain(0.5)
            sent = now_ms()
            send("%s %d" % (kind, n))
            first = sound = returned = None
            frames = []
            deadline = time.monotonic() + GUARD
            while first is None or (kind == "audio" and sound is None):
                line = lines.next(deadline)
                if " error " in line:
                    raise RuntimeError(line)
                if event(line, "track-switched"):
                    returned = field(line, "t")
                elif event(line, "first-frame-after-seek"):
                    first = field(line, "shown")
                elif event(line, "first-sample-after-switch"):
                    sound = line
                elif event(line, "frame") and first is not None:
                    frames.append(line)
            offset = None
            if sound is not None:
                tail = []
                lines.drain(0.3, tail)  # the pictures around the first sound
                frames += [l for l in tail if event(l, "frame")]
                offset = av_offset(sound, frames)
            heard = field(sound, "heard") - sent if sound is not None else None
            if returned is None:  # the picture came before the switch had returned
                while not event(line, "track-switched"):
                    line = lines.next(deadline)
                returned = field(line, "t")
            out.append((kind, max(first - sent, heard or 0), first - sent, heard, offset, returned - sent))
        send("quit")
        p.wait(timeout=GUARD)
    finally:
        if p.poll() is None:
            p.kill(); p.wait()
    return out

def run_mpv():
    p, s = start_mpv(mpv, path, GUARD)
    out = []
    try:
        lines = Lines(s.fileno())
        def until(command, done):
            s.sendall((json.dumps({"command": command}) + "\n").encode())
            deadline = time.monotonic() + GUARD
            seen = []
            while True:
                try:
                    ev = json.loads(lines.next(deadline))
                except RuntimeError as e:
                    raise RuntimeError("mpv: %s after %s (events: %s)" % (e, command, seen[-5:]))
                seen.append(ev)
                if done(ev):
                    return
                if ev.get("error") not in (None, "success"):
                    raise RuntimeError(str(ev))
        restarted = lambda ev: ev.get("event") == "playback-restart"
        while not restarted(json.loads(lines.next(time.monotonic() + GUARD))):
            pass
        s.sendall(b'{"command":["observe_property",1,"audio-pts"]}\n{"command":["observe_property",2,"sub-text"]}\n')
        for at, kind, n in switches:
            until(["seek", at, "absolute+exact"], restarted)
            lines.drain(0.5)
            sent = now_ms()
            if kind == "audio":
                reset = []
                def sounding(ev):  # the new chain's first position after its reconfiguration
                    if ev.get("event") == "audio-reconfig":
                        reset.append(True)
                    return bool(reset) and ev.get("name") == "audio-pts" and ev.get("data") is not None
                until(["set_property", "aid", n], sounding)
            else:
                word = "Bonjour" if n == 2 else "Hello"
                until(["set_property", "sid", n],
                      lambda ev: ev.get("name") == "sub-text" and str(ev.get("data") or "").startswith(word))
            out.append((kind, now_ms() - sent))
        s.sendall(b'{"command":["quit"]}\n')
        p.wait(timeout=GUARD)
    finally:
        if p.poll() is None:
            p.kill(); p.wait()
    return out

ours, theirs = [], []
for r in range(rounds):
    for run in ([run_ours, run_mpv] if r % 2 == 0 else [run_mpv, run_ours]):
        (ours if run is run_ours else theirs).extend(run())

print("%s: %d switches a side (%d rounds)" % (os.path.basename(path), len(ours), rounds))
for kind in ("audio", "sub"):
    mine = [o for o in ours if o[0] == kind]
    peer = [t[1] for t in theirs if t[0] == kind]
    total = [o[1] for o in mine]
    mo, mt = statistics.median(total), statistics.median(peer)
    print("%s switches (%d a side):" % (kind, len(mine)))
    print("  fluvora-play: median %.1f ms, p90 %.1f ms (switch returned median %.1f ms, first picture %.1f ms%s)" % (
        mo, p90(total), statistics.median([o[5] for o in mine]), statistics.median([o[2] for o in mine]),
        ", first sound median %.1f ms" % statistics.median([o[3] for o in mine]) if kind == "audio" else ""))
    print("  mpv:          median %.1f ms, p90 %.1f ms" % (mt, p90(peer)))
    print("  ratio (ours / mpv, medians): %.2f" % (mo / mt))
    if kind == "audio":
        offsets = [o[4] for o in mine]
        print("  A/V offset after the switch: median %.1f ms, largest |offset| %.1f ms" % (
            statistics.median(offsets), max(abs(x) for x in offsets)))
    sys.stdout.flush()
PY
echo "load after: $(cat /proc/loadavg)"

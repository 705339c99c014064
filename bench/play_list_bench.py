#!/usr/bin/env python3
"""The play list's gap: from one file's end to the next file's first picture.

    play_list_bench.py PLAY_LIST_GAP FFMPEG WORKDIR [FILES] [ROUNDS] [SECONDS]

Makes one tiny clip with the ffmpeg tool (SECONDS long, 0.1 by default:
160x120 H.264 at 30 fps with AAC sound, in MP4) and FILES copies of it
(1,000 by default) named clip1.mp4 ... clipN.mp4, and plays them as one
play list on one virtual display (Xvfb), in rounds of both sides, the order
turned each round (ours, mpv, mpv, ours, ...) so that a slow spell of a
shared machine falls on both:

  ours  play_list_gap, the fluvora window with the files as its play list
        (Qt on the display, SDL's dummy audio driver): for each file after
        the first, the time from the previous file's EC_COMPLETE to the
        first paint of the video area that shows the new file's picture,
        taken in the window's process;
  mpv   mpv --playlist over the same files (--vo=x11 on the display,
        --ao=null, --force-window=yes so that its window stays between
        files as ours does, --no-config): for each file after the first,
        the time from its JSON IPC event end-file (reason eof) for the
        previous file to playback-restart for the next one, which mpv sends
        once the loaded file plays with its first frame out; the events
        are stamped as this script reads them from mpv's IPC socket.

Prints each side's median gap, its 10th and 90th percentiles, the count of
gaps seen, the ratio of the medians (ours / mpv; below 1 means a shorter
gap), and the load average before and after.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def make_clips(ffmpeg, work, count, seconds):
    clips = os.path.join(work, "clips")
    os.makedirs(clips, exist_ok=True)
    first = os.path.join(clips, "clip1.mp4")
    subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                    "-f", "lavfi", "-i", f"testsrc=size=160x120:rate=30:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", first], check=True)
    files = [first]
    for i in range(2, count + 1):
        path = os.path.join(clips, f"clip{i}.mp4")
        shutil.copyfile(first, path)
        files.append(path)
    return files


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as answer:
        number = answer.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def ours(binary, files, display):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
    run = subprocess.run([binary] + files, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    gaps = [float(line.split()[1]) for line in run.stdout.splitlines() if line.startswith("gap ")]
    if run.returncode != 0:
        sys.exit(f"play_list_gap failed ({run.returncode}): {run.stderr[-2000:]}")
    return gaps


def mpv(files, display, work):
    path = os.path.join(work, "mpv.sock")
    if os.path.exists(path):
        os.unlink(path)
    playlist = os.path.join(work, "playlist.m3u")
    with open(playlist, "w") as out:
        out.write("\n".join(files) + "\n")
    env = dict(os.environ, DISPLAY=display)
    process = subprocess.Popen(["mpv", "--no-config", "--vo=x11", "--ao=null", "--force-window=yes", "--idle=no",
                                "--really-quiet", "--input-ipc-server=" + path, "--playlist=" + playlist],
                               stdin=subprocess.DEVNULL, env=env)
    # Connected while the first file plays at the latest: a gap missed at
    # the start is one gap fewer, never a wrong one.
    client = socket.socket(socket.AF_UNIX)
    for _ in range(1000):
        try:
            client.connect(path)
            break
        except (FileNotFoundError, ConnectionRefusedError):
            time.sleep(0.01)
    else:
        process.kill()
        sys.exit("mpv's IPC socket did not come up")
    gaps, ended = [], None
    for line in client.makefile("rb"):
        now = time.monotonic()
        event = json.loads(line)
        name = event.get("event")
        if name == "end-file" and event.get("reason") == "eof":
            ended = now
        elif name == "playback-restart" and ended is not None:
            gaps.append((now - ended) * 1000)
            ended = None
    process.wait()
    return gaps


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    binary, ffmpeg, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    seconds = float(sys.argv[6]) if len(sys.argv) > 6 else 0.1
    if not shutil.which("mpv") or not shutil.which("Xvfb"):
        sys.exit("needs mpv and Xvfb")
    os.makedirs(work, exist_ok=True)
    files = make_clips(ffmpeg, work, count, seconds)
    load_before = os.getloadavg()
    xvfb, display = start_display()
    results = {"ours": [], "mpv": []}
    try:
        for r in range(rounds):
            order = ["ours", "mpv"] if r % 2 == 0 else ["mpv", "ours"]
            for side in order:
                gaps = ours(binary, files, display) if side == "ours" else mpv(files, display, work)
                # Every file after the first has its gap (mpv's first may be
                # missed before the socket is up); fewer means files failed.
                if len(gaps) < count - 2:
                    sys.exit(f"{side} played only {len(gaps) + 1} of {count} files")
                print(f"round {r + 1} {side}: {len(gaps)} gaps, median {statistics.median(gaps):.1f} ms", flush=True)
                results[side].extend(gaps)
    finally:
        xvfb.terminate()
        xvfb.wait()
    load_after = os.getloadavg()
    for side, gaps in results.items():
        print(f"{side:5} gaps {len(gaps):5}  median {statistics.median(gaps):7.1f} ms  "
              f"p10 {percentile(gaps, 10):7.1f} ms  p90 {percentile(gaps, 90):7.1f} ms")
    ratio = statistics.median(results["ours"]) / statistics.median(results["mpv"])
    print(f"ratio of the medians (ours / mpv): {ratio:.2f}")
    print(f"load average before {load_before[0]:.1f}, after {load_after[0]:.1f}")


if __name__ == "__main__":
    main()

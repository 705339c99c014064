#!/usr/bin/env bash
# Takes the README's screenshot: under a virtual display, starts the window,
# opens a generated clip through the window's open command, presses Play,
# waits 1.5 s and saves the window's picture.
#   bash scripts/screenshot.sh [OUT.png]   (default docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
bash scripts/install-deps.sh
bash scripts/build.sh default fluvora_screenshot test_media >/dev/null
mkdir -p "$(dirname "$out")"
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} xvfb-run -a -s "-screen 0 1280x800x24" \
  build/default/tests/player/fluvora_screenshot build/default/test-media/clip.mp4 "$out" 1500
echo "wrote $out"

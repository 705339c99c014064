#!/usr/bin/env bash
# Installs what is missing, builds, and starts the player's window:
#   bash scripts/fluvora.sh
# Files are chosen in the window (File > Open); it takes no command line.
# Without a display the window runs on a virtual one (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
  echo "fluvora.sh: the window takes no arguments (open files with File > Open); ignoring: $*" >&2
fi
bash scripts/install-deps.sh
bash scripts/build.sh default fluvora >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/default/player/fluvora
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" build/default/player/fluvora

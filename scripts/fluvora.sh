#!/usr/bin/env bash
# Installs what is missing, builds the player's window and the headless
# player, and starts the window:
#   bash scripts/fluvora.sh [--compressed] [FILE|URL]
# With FILE (or an http:// or https:// URL) the window opens it and plays
# it (fluvora --help lists the options and keys). Without a display the
# window runs on an invisible virtual one (xvfb-run), and the script says
# so and how to end it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" default fluvora fluvora-play >/dev/null
fluvora=$root/build/default/player/fluvora
# Stays in the caller's directory, so that a FILE given relative to it is found.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$fluvora" "$@"
fi
for arg in "$@"; do
  case $arg in
    --) break ;;
    -h | --help | --version) exec "$fluvora" "$@" ;;  # these need no display
  esac
done
cat >&2 <<TEXT
fluvora.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
The window runs on an invisible virtual display (xvfb-run): nothing shows,
and it goes on until you end it with Ctrl+C.
To play a file in this terminal instead:
  $root/build/default/player/fluvora-play FILE
(fluvora-play --help lists its options and exit codes).
TEXT
exec xvfb-run -a -s "-screen 0 1280x800x24" "$fluvora" "$@"

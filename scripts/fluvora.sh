#!/usr/bin/env bash
# Installs what is missing, builds, and runs the player on FILE.
#   bash scripts/fluvora.sh [--compressed] FILE
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default >/dev/null
exec build/default/player/fluvora-serve "$@"

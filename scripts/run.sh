#!/usr/bin/env bash
# Installs what is missing, builds and starts the client. Without a display it starts it inside
# Xvfb, saves a screenshot of the screen to build/screenshot.png after a few seconds and ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [[ -n "${DISPLAY:-}" ]]; then
  exec build/quorvelane-desktop "$@"
fi
shot="$PWD/build/screenshot.png"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  build/quorvelane-desktop "$@" & app=$!
  sleep "${QD_SCREENSHOT_DELAY:-8}"
  import -window root "'"$shot"'"
  kill $app; wait $app 2>/dev/null || true' bash "$@"
echo "No display: the client ran inside Xvfb; screenshot saved to $shot"

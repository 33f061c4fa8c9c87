#!/usr/bin/env bash
# Installs what is missing, builds only what running needs and starts the client.
#
# A build whose home is still the placeholder (app.quorvelane.example, which cannot be reached)
# starts the local flavour instead, against the demo page in demo/, served on loopback by
# demo/serve.py: every desktop_ command can be called there and its answer seen (QD_DEMO_VERSION sets
# the version its update manifest announces; by default the running one). The local flavour has an
# identity of its own (folders, start-at-sign-in entry, single instance), so it never stands in for
# an installed product. A build configured
# with a real home (see the README) starts the product itself. Arguments go to the client.
#
# Without a display the client runs inside Xvfb; a screenshot of the screen is saved to
# build/screenshot.png after a few seconds and the client is ended.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.log 2>&1 || { cat build.log; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }

program=quorvelane-desktop
if [[ "$(cache_value QD_FRONTEND_URL)" =~ ^https?://[^/:]*\.example([:/]|$) ]]; then
  program=quorvelane-desktop-local
fi
cmake --build build -j "$(nproc)" --target "$program"

server=
stop_server() { [[ -z "$server" ]] || kill "$server" 2>/dev/null || true; }
trap stop_server EXIT
if [[ "$program" == quorvelane-desktop-local ]]; then
  port=$(cache_value QD_LOCAL_PORT)
  version=${QD_DEMO_VERSION:-$(cache_value CMAKE_PROJECT_VERSION)}
  coproc demo { exec python3 demo/serve.py --port "${port:-47620}" --version "$version"; }
  server=$demo_PID
  read -r ready <&"${demo[0]}" || true
  [[ "${ready:-}" == ready ]] || { echo "The demo server did not start (is another one running?)" >&2; exit 1; }
  echo "Demo page: http://127.0.0.1:${port:-47620}/ (the real home is a placeholder in this build; see the README)"
fi

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  build/$program "$@"
  exit
fi
shot="$PWD/build/screenshot.png"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$0" "$@" & app=$!
  sleep "${QD_SCREENSHOT_DELAY:-8}"
  import -window root "'"$shot"'"
  kill $app; wait $app 2>/dev/null || true' "build/$program" "$@"
echo "No display: the client ran inside Xvfb; screenshot saved to $shot"

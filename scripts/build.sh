#!/usr/bin/env bash
# Configures and builds into build/ (extra arguments go to cmake). QD_BUILD_TARGETS, when set,
# names the only targets to build (by default everything: the program, tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > build.log 2>&1 || { cat build.log; exit 1; }
read -r -a targets <<< "${QD_BUILD_TARGETS:-}"
cmake --build build -j "$(nproc)" ${targets[@]/#/--target=}

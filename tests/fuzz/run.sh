#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/fuzz_*.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for a while. Not part of the suite.
#
#   tests/fuzz/run.sh [-t seconds per target (default 600)] [-p targets at once (default 1)] [name...]
#
# Names are the targets without "fuzz_" (url, registry_file, ...); all of them when none is given.
# Needs clang 16 with its fuzzer runtime (installed here when missing) and the project's build
# dependencies (scripts/install-deps.sh). New inputs go to build-fuzz/corpus/<name>/, a crash to
# build-fuzz/crash-<name>-*, each run's output to build-fuzz/fuzz_<name>.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=600
parallel=1
while getopts "t:p:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    p) parallel=$OPTARG ;;
    *) sed -n '4,6p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

llvm=/usr/lib/llvm-16
if [[ ! -x $llvm/bin/clang++ || ! -x $llvm/bin/llvm-symbolizer ||
      ! -e $llvm/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a ]]; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    clang-16 libclang-rt-16-dev llvm-16
fi

out=build-fuzz
mkdir -p "$out"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$llvm/bin/clang++ \
  -DCMAKE_C_COMPILER=$llvm/bin/clang -DQD_BUILD_BENCH=OFF "${launcher[@]}" > "$out/configure.log" ||
  { cat "$out/configure.log"; exit 1; }
if ! grep -q '^build fuzzers:' "$out/build.ninja"; then
  echo "clang in $llvm cannot build libFuzzer targets: see $out/CMakeFiles/CMakeConfigureLog.yaml" >&2
  exit 1
fi
cmake --build "$out" -j4 --target fuzzers

if [[ $# -eq 0 ]]; then
  set -- $(cd tests/fuzz && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
fi

export ASAN_SYMBOLIZER_PATH=$llvm/bin/llvm-symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Runs one target; its last lines tell the inputs executed and whether it stopped on a finding.
fuzz() {
  local name=$1
  mkdir -p "$out/corpus/$name"
  if "$out/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
       -artifact_prefix="$out/crash-$name-" "$out/corpus/$name" "tests/fuzz/corpus/$name" > "$out/fuzz_$name.log" 2>&1; then
    echo "== fuzz_$name: $(grep -E '^stat::number_of_executed_units' "$out/fuzz_$name.log" | awk '{print $2}') inputs in ${seconds}s, nothing found"
  else
    echo "== fuzz_$name FOUND A FAULT: see $out/fuzz_$name.log and $out/crash-$name-*"
    return 1
  fi
}

status=0
pids=()
for name in "$@"; do
  [[ -e tests/fuzz/fuzz_$name.cpp ]] || { echo "no fuzz target $name" >&2; status=1; continue; }
  fuzz "$name" &
  pids+=($!)
  if [[ ${#pids[@]} -ge $parallel ]]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status

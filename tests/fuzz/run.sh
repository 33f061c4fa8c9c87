#!/usr/bin/env bash
# Builds the libFuzzer targets of the update service (manifest reader, signature verifier) with
# clang and AddressSanitizer + UndefinedBehaviorSanitizer, and runs them. Not part of the suite.
#
#   tests/fuzz/run.sh [seconds per target (default 600)] [jobs per target (default 1)]
#
# Needs clang 16 with its fuzzer runtime (Debian: clang-16 libclang-rt-16-dev; installed here when
# missing) and the project's build dependencies (scripts/install-deps.sh). Builds into build-fuzz/;
# new inputs go to build-fuzz/corpus-<target>/, crashes to build-fuzz/crash-*.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
jobs=${2:-1}

# The fuzzer runtime comes with clang's runtime package.
if ! command -v clang++-16 > /dev/null || [[ ! -e /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a ]]; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi

out=build-fuzz
mkdir -p "$out"
pubkey=$(tr -d '\n' < tests/fixtures/update-test.pub.b64)
# clang 16 has what std::expected needs but does not announce it yet.
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. -Itests/unit)
common=(platform/semver.cpp platform/url.cpp platform/utf8.cpp)

clang++-16 "${flags[@]}" -o "$out/fuzz_manifest" tests/fuzz/fuzz_manifest.cpp shell/updater/manifest.cpp \
  "${common[@]}" $(pkg-config --libs icu-uc)
clang++-16 "${flags[@]}" -DQD_TEST_PUBKEY="\"$pubkey\"" -o "$out/fuzz_signature" tests/fuzz/fuzz_signature.cpp \
  shell/updater/signature.cpp "${common[@]}" $(pkg-config --libs icu-uc) -lsodium

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
status=0
for target in manifest signature; do
  mkdir -p "$out/corpus-$target"
  echo "== fuzz_$target: ${seconds}s, $jobs job(s)"
  (cd "$out" && ./"fuzz_$target" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
     -max_len=65536 -print_final_stats=1 "corpus-$target" "../tests/fuzz/corpus/$target" > "fuzz_$target.log" 2>&1) ||
    { status=1; echo "fuzz_$target found a crash: see $out/fuzz_$target.log and $out/crash-*"; }
  grep -E "^stat::|Done [0-9]+ runs" "$out/fuzz_$target.log" | tail -8 || true
  [[ $jobs -gt 1 ]] && tail -n 3 "$out"/fuzz-*.log 2>/dev/null | grep -E "Done|stat::" || true
done
exit $status

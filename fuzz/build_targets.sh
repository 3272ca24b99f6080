#!/usr/bin/env bash
# Configures build/fuzz with clang and builds the named targets there; the
# fuzzing scripts share it.
#
#   fuzz/build_targets.sh TARGET...
#
# Exits with 2 when clang or cmake is missing or the configure step fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

for tool in clang clang++ cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool not found; the fuzzers need clang (with its libFuzzer runtime) and cmake" >&2
    exit 2
  fi
done

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARLIX_BUILD_FUZZER=ON \
  -DQUARLIX_BUILD_TESTS=OFF \
  -DQUARLIX_BUILD_BENCHMARKS=OFF >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 2
}
cmake --build "$build" --target "$@" -j "${QUARLIX_FUZZ_BUILD_JOBS:-2}"

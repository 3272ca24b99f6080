#!/usr/bin/env bash
# Builds the deflate encoder's differential fuzzer with clang and runs it.
#
#   fuzz/run_deflate.sh [SECONDS] [LIBFUZZER_OPTION...]    SECONDS defaults to 60
#
# Configures build/fuzz with clang (as fuzz/run.sh does), builds deflate_fuzzer
# and runs it for SECONDS in a single process: every input is compressed by the
# own encoder and by the linked zlib, and the streams must be equal. Inputs
# that grow coverage collect in build/fuzz/deflate-corpus for the next run.
# Exits non-zero on a finding (a difference, a crash, undefined behaviour); the
# input is left in build/fuzz/deflate-artifacts. Prints the executions and the
# CPU seconds used.
set -euo pipefail

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [SECONDS] [LIBFUZZER_OPTION...]" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

"$root/fuzz/build_targets.sh" deflate_fuzzer

mkdir -p "$build/deflate-corpus" "$build/deflate-artifacts"
log="$build/deflate-fuzz.log"
set +e
start=$(date +%s)
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
/usr/bin/time -f "cpu_seconds: %U %S" -o "$build/deflate-time.txt" \
"$build/fuzz/deflate_fuzzer" \
  -max_total_time="$seconds" \
  -max_len=4096 \
  -len_control=0 \
  -rss_limit_mb=1024 \
  -timeout=30 \
  -print_final_stats=1 \
  -artifact_prefix="$build/deflate-artifacts/" \
  "$@" \
  "$build/deflate-corpus" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
cpu=$(awk '/cpu_seconds/ {printf "%.0f", $2 + $3}' "$build/deflate-time.txt" 2>/dev/null || true)
echo "deflate_fuzzer: ${executions:-unknown} executions, ${cpu:-unknown} CPU seconds in $(( $(date +%s) - start )) s (run limit ${seconds} s), exit status $status"
if [[ $status -ne 0 ]]; then
  echo "deflate_fuzzer: finding; see $log and $build/deflate-artifacts/" >&2
fi
exit "$status"

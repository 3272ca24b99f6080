#!/usr/bin/env bash
# Builds one of the fuzzers with clang and runs it for a while.
#
#   fuzz/run.sh TARGET [SECONDS] [LIBFUZZER_OPTION...]     SECONDS defaults to 60
#
# TARGET is one of:
#   reader   the reader, directly and through the C interface: it reads,
#            decodes and extracts every input. A seed corpus
#            is made with a quarlix binary built alongside; the inputs in
#            tests/regressions are read as seeds too, so a fault that was
#            found once and comes back fails the run at once.
#   deflate  the deflate encoder against the linked zlib: every input is
#            compressed by both, and the streams must be equal.
#
# Configures build/fuzz with clang, builds the target and fuzzes for SECONDS in
# a single process. Inputs that grow coverage collect in build/fuzz/corpus
# (reader) or build/fuzz/deflate-corpus and are read again by the next run.
# Exits non-zero when the fuzzer reports a finding (crash, difference, leak,
# undefined behaviour, timeout, out of memory); the input is left in
# build/fuzz/artifacts or build/fuzz/deflate-artifacts. Prints the executions
# and the CPU seconds used.
set -euo pipefail

usage() {
  echo "usage: $0 reader|deflate [SECONDS] [LIBFUZZER_OPTION...]" >&2
  exit 2
}

target=${1:-}
shift || true
seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then usage; fi

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

case "$target" in
  reader)
    if ! command -v python3 >/dev/null; then
      echo "$0: python3 not found; making the seed corpus needs it" >&2
      exit 2
    fi
    fuzzer=reader_fuzzer
    "$root/fuzz/build_targets.sh" "$fuzzer" quarlix
    rm -rf "$build/seeds"
    "$root/fuzz/make_corpus.sh" "$build/quarlix" "$build/seeds"
    corpus="$build/corpus"
    artifacts="$build/artifacts"
    log="$build/fuzz.log"
    seeds=("$build/seeds" "$root/tests/regressions")
    # The fuzzer extracts every input into a folder of its own below TMPDIR: a
    # folder made for this run, in memory where /dev/shm allows (about twice
    # the inputs a second), and removed at the end with whatever a crash left
    # in it.
    scratch_parent=/dev/shm
    [[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent="$build"
    scratch=$(mktemp -d "$scratch_parent/quarlix-fuzz-XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    export TMPDIR="$scratch"
    # Inputs are small, so the reader has no business near these limits: an
    # allocation above 64 MiB or a process above 512 MiB is a finding.
    limits=(-max_len=65536 -rss_limit_mb=512 -malloc_limit_mb=64 -timeout=10)
    ;;
  deflate)
    fuzzer=deflate_fuzzer
    "$root/fuzz/build_targets.sh" "$fuzzer"
    corpus="$build/deflate-corpus"
    artifacts="$build/deflate-artifacts"
    log="$build/deflate-fuzz.log"
    seeds=()
    limits=(-max_len=4096 -len_control=0 -rss_limit_mb=1024 -timeout=30)
    ;;
  *) usage ;;
esac

mkdir -p "$corpus" "$artifacts"
set +e
start=$(date +%s)
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
/usr/bin/time -f "cpu_seconds: %U %S" -o "$build/$fuzzer-time.txt" \
"$build/fuzz/$fuzzer" \
  -max_total_time="$seconds" \
  "${limits[@]}" \
  -print_final_stats=1 \
  -artifact_prefix="$artifacts/" \
  "$@" \
  "$corpus" "${seeds[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
cpu=$(awk '/cpu_seconds/ {printf "%.0f", $2 + $3}' "$build/$fuzzer-time.txt" 2>/dev/null || true)
echo "$fuzzer: ${executions:-unknown} executions, ${cpu:-unknown} CPU seconds in $(( $(date +%s) - start )) s (run limit ${seconds} s), exit status $status"
echo "last status: $(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
if [[ $status -ne 0 ]]; then
  echo "$fuzzer: finding; see $log and $artifacts/" >&2
fi
exit "$status"

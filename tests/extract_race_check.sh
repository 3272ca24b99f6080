#!/usr/bin/env bash
# Swaps a folder of the destination for a link to a folder outside it at the
# moment a race would: after the run has checked the folder and before it
# lists it, and right after the run has made it. Each swap is forced with an
# LD_PRELOAD shim, every time; the clean-up's swap is also raced for real by
# a loop beside a series of runs. Nothing outside may be listed, removed or
# written.
#
# usage: extract_race_check.sh path/to/quarlix path/to/folder_swap_shim.so
set -euo pipefail
quarlix=$(realpath "$1")
shim=$(realpath "$2")
# The shim comes before a sanitizer's runtime in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0:detect_leaks=0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p src/a src/b
printf 'x' >src/a/x.txt
printf 'y' >src/b/y.txt
"$quarlix" -c t.qlx src >/dev/null

# A folder outside the destination with what a killed run would leave: an
# unlocked temporary file that a clean-up there would take for abandoned.
fresh_outside() {
  rm -rf outside && mkdir outside
  printf 'not yours' >outside/.quarlix-0123456789abcdef.tmp
}
outside_untouched() {  # $1: what ran
  [ "$(cat outside/.quarlix-0123456789abcdef.tmp 2>/dev/null)" = 'not yours' ] ||
    { echo "$1: a file outside the destination was removed"; exit 1; }
  [ "$(ls -A outside | wc -l)" = 1 ] || { echo "$1: something was written outside:"; ls -A outside; exit 1; }
}

# 1. The folder src/a stood before the run; it is swapped once checked, just
#    before its clean-up lists it.
fresh_outside
rm -rf out && mkdir -p out/src/a
(cd out && env LD_PRELOAD="$shim" QUARLIX_SWAP_ON_LISTING=a QUARLIX_SWAP_TO="$work/outside" \
  "$quarlix" -d ../t.qlx >/dev/null 2>&1) || true
[ -L out/src/a ] || { echo "clean-up: the shim did not swap the folder"; exit 1; }
outside_untouched "clean-up of a folder swapped before its listing"

# 2. The folder src/b is made by the run and swapped right after.
fresh_outside
rm -rf out && mkdir out
set +e
(cd out && env LD_PRELOAD="$shim" QUARLIX_SWAP_AFTER_MKDIR=b QUARLIX_SWAP_TO="$work/outside" \
  "$quarlix" -d ../t.qlx >../made.out 2>&1)
status=$?
set -e
[ -L out/src/b ] || { echo "made folder: the shim did not swap the folder"; exit 1; }
outside_untouched "a folder swapped right after it was made"
[ "$status" -ne 0 ] || { echo "made folder: the run reported success"; exit 1; }
grep -q "File 'src/b/y.txt' would be written through a link that leads outside" made.out ||
  { echo "made folder: the entry was not refused as written through a link:"; cat made.out; exit 1; }

# 3. The real race: a loop swaps src/a for a link outside and back while runs
#    clean it up.
swapper() {
  while :; do
    mv out/src/a out/src/a.real 2>/dev/null && ln -s "$work/outside" out/src/a 2>/dev/null
    rm -f out/src/a 2>/dev/null && mv out/src/a.real out/src/a 2>/dev/null
  done
}
fresh_outside
rm -rf out && mkdir -p out/src/a
swapper &
swapping=$!
for run in $(seq 1 150); do
  (cd out && "$quarlix" -d ../t.qlx >/dev/null 2>&1) || true
  if [ ! -e outside/.quarlix-0123456789abcdef.tmp ]; then
    kill "$swapping"
    echo "raced clean-up: run $run removed a file outside the destination"
    exit 1
  fi
done
kill "$swapping"
wait "$swapping" 2>/dev/null || true
echo "no folder swapped for a link, forced or raced, let a run list, remove or write outside"

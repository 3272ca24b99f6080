#!/usr/bin/env bash
# Races a run of extraction as another process would. A folder of the
# destination is swapped for a link to a folder outside it after the run has
# checked the folder and before it lists it, and right after the run has made
# it: nothing outside may be listed, removed or written. A folder the run made
# and holds open is removed, as another run's clean-up would, before a file
# is made or linked in it: the run makes it again. Each race is forced with an
# LD_PRELOAD shim, every time; and raced for real by a loop swapping folders
# beside a series of runs, and by a run of a damaged archive beside a run of
# a valid one into the same folder.
#
# usage: extract_race_check.sh path/to/quarlix path/to/folder_race_shim.so
source "$(dirname "$0")/shim_check_setup.sh"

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

# 3. The folder src/b, made by the run, is removed before the file in it is
#    linked, and (in a second run) before the file is made in it.
for moment in link create; do
  rm -rf out && mkdir out
  (cd out && env LD_PRELOAD="$shim" QUARLIX_REMOVE_FOLDER=b QUARLIX_REMOVE_AT=$moment \
    "$quarlix" -d ../t.qlx >../removed.out 2>&1) ||
    { echo "folder removed before the file was made or linked ($moment): the run failed:"; cat removed.out; exit 1; }
  diff -r src out/src >/dev/null || { echo "folder removed ($moment): the tree is not whole"; exit 1; }
done

# 4. The real race: a loop swaps src/a for a link outside and back while runs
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

# 5. Two runs into one folder, one of an archive whose first entry is
#    damaged: its clean-up removes folders it made ahead, which the valid run
#    may have opened, and its sweep may take the valid run's temporary files
#    for a dead run's; the valid run must never fail for it, also where it
#    replaces an earlier extraction.
mkdir -p many
for n in $(seq -w 0 39); do mkdir -p many/L0$n && printf '%s' "$n" >many/L0$n/g.txt; done
"$quarlix" -c many.qlx many >/dev/null
cp many.qlx damaged.qlx
# The first entry's stored bytes begin right after the 40-byte header.
printf '\xff\xff\xff\xff\xff\xff\xff\xff' | dd of=damaged.qlx bs=1 seek=40 conv=notrunc status=none
for round in $(seq 1 30); do
  rm -rf out && mkdir out
  # Every other round over an earlier extraction: every file is replaced.
  if [ $((round % 2)) = 0 ]; then (cd out && "$quarlix" -d ../many.qlx >/dev/null); fi
  (cd out && "$quarlix" -d ../damaged.qlx >/dev/null 2>&1) &
  damaged=$!
  (cd out && "$quarlix" -d ../many.qlx >../valid.out 2>&1) ||
    { echo "round $round: the valid run failed beside a damaged one:"; tail -3 valid.out; exit 1; }
  wait "$damaged" && { echo "round $round: the damaged archive was extracted"; exit 1; }
  diff -r many out/many >/dev/null || { echo "round $round: the valid run's tree is not whole"; exit 1; }
done
echo "no folder swapped for a link, forced or raced, let a run list, remove or write outside;"
echo "no folder removed by another run's clean-up, forced or raced, made a run fail"

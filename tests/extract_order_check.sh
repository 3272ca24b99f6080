#!/usr/bin/env bash
# Holds the read of a large entry that follows small ones in the archive, as
# a slow disk or network would, and checks while it is held that the small
# entries' files are already in place and that the banner and their rows have
# already reached standard output, a pipe: what is done never waits for what
# comes after it (a kill meanwhile keeps it). Once released, the run prints
# exactly what a run without the hold prints.
#
# usage: extract_order_check.sh path/to/quarlix path/to/held_read_shim.so
set -euo pipefail
quarlix=$(realpath "$1")
shim=$(realpath "$2")
# The shim comes before a sanitizer's runtime in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0:detect_leaks=0"

work=$(mktemp -d)
run=
finish() {
  touch "$work/go"
  [ -z "$run" ] || wait "$run" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
cd "$work"

# Five small entries, then a large one added after them.
mkdir -p src large/src
for n in 1 2 3 4 5; do printf 'small file %s\n' "$n" >"src/a$n.txt"; done
"$quarlix" -c t.qlx src >/dev/null
head -c $((3 << 20)) /dev/urandom >large/src/z.bin
(cd large && "$quarlix" -a ../t.qlx src >/dev/null)
mv large/src/z.bin src/
mkdir reference && (cd reference && "$quarlix" -d ../t.qlx >../expected.out)
# The lines up to the last small entry's row.
small_rows=$(grep -n '^src/a[1-5].txt ' expected.out | tail -n 1 | cut -d: -f1)
[ "$(tail -n 3 expected.out | head -n 1 | cut -d' ' -f1)" = src/z.bin ] ||
  { echo "the fixture's large entry is not the last"; exit 1; }

# Polls for up to 20 s until "$@" succeeds.
eventually() {
  for _ in $(seq 400); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
small_files_placed() {
  for n in 1 2 3 4 5; do [ -e "out/src/a$n.txt" ] || return 1; done
  for n in 1 2 3 4 5; do cmp -s "src/a$n.txt" "out/src/a$n.txt" || return 1; done
}

mkdir out
mkfifo rows
(cd out && exec env LD_PRELOAD="$shim" QUARLIX_HOLD_READS_OF=$((512 << 10)) \
  QUARLIX_HOLD_UNTIL="$work/go" "$quarlix" -d ../t.qlx >../rows) &
run=$!
exec 3<rows
eventually test -e go.held || { echo "the large entry's read was never held"; exit 1; }

eventually small_files_placed ||
  { echo "the small files were not put in place while the large entry after them was read"; exit 1; }

: >got.out
for _ in $(seq "$small_rows"); do
  IFS= read -r -t 30 line <&3 ||
    { echo "the banner and the small entries' rows did not reach the pipe while the large entry was read:"; cat got.out; exit 1; }
  printf '%s\n' "$line" >>got.out
done
cmp -s got.out <(head -n "$small_rows" expected.out) || { echo "the rows differ:"; cat got.out; exit 1; }
[ ! -e out/src/z.bin ] || { echo "the large entry was placed while its read was held"; exit 1; }

touch go
cat <&3 >>got.out
wait "$run" || { echo "the held run failed"; exit 1; }
run=
cmp got.out expected.out || { echo "the held run printed other bytes"; exit 1; }
diff -r src out/src || { echo "the held run did not extract the tree"; exit 1; }
echo "while a large entry was read, the small ones before it were in place and their rows out"

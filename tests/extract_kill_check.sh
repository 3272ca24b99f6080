#!/usr/bin/env bash
# Kills `quarlix -d` at every call of a small extraction that makes folders,
# makes new files and replaces one that stands, one run per call, and checks
# after each kill that every file under its name is whole (the old file or
# the archive's) and that the next run leaves the whole tree and nothing else.
# The same over an earlier version's extraction, where every file is replaced:
# each file is the old version or the new one, and keeps its permission bits.
# Then runs two extractions, and two creates, beside each other in one folder,
# the renames of one delayed: the other's clean-up must not take its
# temporary files for a dead run's.
#
# usage: extract_kill_check.sh path/to/quarlix
source "$(dirname "$0")/kill_check_setup.sh"

mkdir -p src/a/b src/c
printf 'hello' >src/a/x.txt
seq 1 3000 >src/a/b/y.txt
head -c 20000 /dev/urandom >src/c/z.bin
printf '' >src/empty
"$quarlix" -c t.qlx src >/dev/null
# The earlier version: the same names, other bytes.
mkdir -p old/src/a/b old/src/c
printf 'hello, old' >old/src/a/x.txt
seq 10 2000 >old/src/a/b/y.txt
head -c 30000 /dev/urandom >old/src/c/z.bin
printf 'was not empty' >old/src/empty
(cd old && "$quarlix" -c ../t_old.qlx src >/dev/null)

# out/ as the user had it: one of the archive's files there already, and a
# file of the user's own in a folder the archive uses.
prepare() {
  rm -rf out && mkdir -p out/src/a
  printf 'old' >out/src/a/x.txt
  printf 'mine' >out/src/a/mine.txt
}
# out/ over the earlier version's extraction: every file is replaced, one of
# them with permission bits of the user's own.
prepare_over() {
  rm -rf out && mkdir out
  (cd out && "$quarlix" -d ../t_old.qlx >/dev/null)
  chmod 0604 out/src/a/b/y.txt
  printf 'mine' >out/src/a/mine.txt
}
# Every file under out/ that has a name of the tree is whole.
check_whole() {
  local file relative
  while IFS= read -r -d '' file; do
    relative=${file#out/}
    case "$relative" in
      */.quarlix-*.tmp) continue ;;  # a killed run's, cleared by the next run
      src/a/mine.txt) [ "$(cat "$file")" = mine ] || { echo "$1: the user's file changed"; exit 1; } ;;
      src/a/x.txt) [ "$(cat "$file")" = old ] || cmp -s "$file" "src/a/x.txt" ||
        cmp -s "$file" "old/src/a/x.txt" ||
        { echo "$1: $relative is neither the old file nor the new one"; exit 1; } ;;
      *) cmp -s "$file" "$relative" || cmp -s "$file" "old/$relative" ||
        { echo "$1: $relative is not whole"; exit 1; } ;;
    esac
  done < <(find out -type f -print0)
  if [ -e out/src/a/b/y.txt ] && [ "$(stat -c %a out/src/a/b/y.txt)" != 604 ] &&
    [ "$2" = prepare_over ]; then
    echo "$1: the replaced file lost its permission bits"
    exit 1
  fi
}

kills=0
for setup in prepare prepare_over; do
  calls="openat mkdirat linkat renameat write close"
  [ "$setup" = prepare ] || calls="openat newfstatat fstat faccessat2 linkat renameat renameat2 unlinkat write fchmod close"
  for call in $calls; do
    for n in $(seq 1 500); do
      "$setup"
      set +e
      (cd out && strace -f -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$quarlix" -d ../t.qlx >/dev/null 2>&1) 2>/dev/null
      status=$?
      set -e
      check_whole "$setup: $call $n" "$setup"
      (cd out && "$quarlix" -d ../t.qlx >/dev/null) || { echo "$setup: $call $n: the next run failed"; exit 1; }
      leftovers=$(find out -name '.quarlix-*' | wc -l)
      [ "$leftovers" -eq 0 ] || { echo "$setup: $call $n: the next run left $leftovers temporary files"; exit 1; }
      rm out/src/a/mine.txt
      diff -r src out/src >/dev/null || { echo "$setup: $call $n: the next run did not extract the tree"; exit 1; }
      [ "$status" -ne 0 ] || break
      [ "$n" -lt 500 ] || { echo "$setup: $call: still being killed after 500 calls"; exit 1; }
      kills=$((kills + 1))
    done
  done
done

# The renames of one run delayed; the other run starts meanwhile and clears
# what it takes for dead runs' temporary files in the folders it uses.
beside() {  # $1: what, $2...: the run's arguments (the same for both)
  local what=$1
  shift
  (cd out && strace -f -o /dev/null -e trace=renameat,renameat2 \
    -e inject=renameat,renameat2:delay_enter=300000 "$quarlix" "$@" >../slow.out 2>&1) &
  local slow=$!
  sleep 0.5
  (cd out && "$quarlix" "$@" >../quick.out 2>&1) || { echo "$what: the quick run failed:"; cat quick.out; exit 1; }
  wait "$slow" || { echo "$what: the delayed run failed:"; cat slow.out; exit 1; }
}
for round in 1 2 3; do
  prepare
  (cd out && "$quarlix" -d ../t.qlx >/dev/null)  # every file is replaced next
  beside "two extractions" -d ../t.qlx
  rm out/src/a/mine.txt
  diff -r src out/src >/dev/null || { echo "two extractions: the tree is not whole"; exit 1; }
  rm -rf out && mkdir -p out/src && cp -r src/. out/src/
  (cd out && "$quarlix" -c other.qlx src >/dev/null)
  (cd out && strace -f -o /dev/null -e trace=renameat,renameat2 \
    -e inject=renameat,renameat2:delay_enter=300000 "$quarlix" -c slow.qlx src >../slow.out 2>&1) &
  slow=$!
  sleep 0.2
  (cd out && "$quarlix" -c other.qlx src >../quick.out 2>&1) || { echo "two creates: the quick run failed"; exit 1; }
  wait "$slow" || { echo "two creates: the delayed run failed:"; cat slow.out; exit 1; }
done
echo "extraction was killed at each of its $kills calls and every named file stayed whole; runs beside each other kept their temporary files"

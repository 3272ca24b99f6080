#!/usr/bin/env bash
# Traces one `quarlix -a` and checks the order of its writes to the archive:
# the header's DirectoryOffset is written only once everything written before
# it is synced, and synced before anything else is written.
#
# Then kills `quarlix -a` at every write it makes (write, pwrite, ftruncate,
# fsync, rename), one run per write, and checks after each kill that the
# archive is still whole: it lists and extracts with exit code 0, holding
# either exactly its old entries or exactly the old and the new ones; and that
# an add run after a kill that left the old entries leaves what an add that was
# never killed leaves: the same bytes, followed at most by the copy of the old
# directory that a kill right after writing it leaves behind the directory.
# So no killed add leaves its data's space behind.
#
# usage: add_kill_check.sh path/to/quarlix
source "$(dirname "$0")/kill_check_setup.sh"

mkdir -p old/sub new/deeper
printf 'hello' >old/a.txt
head -c 300000 /dev/urandom >old/sub/random.bin
seq 1 20000 >old/sub/numbers.txt
printf '' >new/empty
seq 1 5000 >new/deeper/lines.txt
head -c 70000 /dev/urandom >new/deeper/noise.bin

"$quarlix" -c base.qlx old >/dev/null
listing() { "$quarlix" -l "$1" | sed -n '/^FileName/,$p'; }
old_listing=$(listing base.qlx)
cp base.qlx full.qlx
"$quarlix" -a full.qlx new >/dev/null
full_listing=$(listing full.qlx)
full_size=$(stat -c %s full.qlx)
old_directory_size=$(($(stat -c %s base.qlx) - $(od -An -tu4 -j32 -N4 base.qlx)))

# The order of one add's writes to the archive at $1, from strace's trace at $2.
# A call that another thread's call interrupts in the trace is written
# "<unfinished ...>" after its arguments, and its end on a later line.
check_write_order() {
  awk -v name="$1" '
    index($0, "openat(AT_FDCWD, \"" name "\", O_RDWR") { if (/unfinished/) opening = 1; else fd = $NF; next }
    opening && /<\.\.\. openat resumed>/ { fd = $NF; opening = 0; next }
    fd == "" { next }
    $0 ~ "(pwrite64|write|ftruncate)\\(" fd "," {
      if ($0 ~ "pwrite64\\(" fd ", \"\"\\.\\.\\., 4, 32[) ]") {
        if (dirty) { print "the header points at a directory before what was written is synced"; bad = 1 }
        header = 1
        headers++
      } else if (header) {
        print "the archive is written again before its header is synced"; bad = 1
      }
      dirty = 1
      next
    }
    $0 ~ "f(data)?sync\\(" fd "[) ]" { dirty = 0; header = 0 }
    END {
      if (headers < 2) { print "the trace shows fewer than two writes of the header"; bad = 1 }
      exit bad
    }' "$2"
}
cp base.qlx victim.qlx
strace -f -s 0 -o trace.txt -e trace=openat,write,pwrite64,ftruncate,fsync,fdatasync -e signal=none \
  "$quarlix" -a victim.qlx new >/dev/null
check_write_order victim.qlx trace.txt || exit 1

# Extracts the archive and compares every file with its source tree.
check_contents() {
  rm -rf out && mkdir out
  (cd out && "$quarlix" -d ../victim.qlx >/dev/null) || return 1
  diff -r old out/old >/dev/null || return 1
  if [ -d out/new ]; then diff -r new out/new >/dev/null || return 1; fi
}

# strace counts each system call on its own, so every call is taken in turn:
# kill at its first use, its second, ... until the add runs through.
kills=0
for call in write pwrite64 fsync ftruncate rename; do
  for n in $(seq 1 500); do
    cp base.qlx victim.qlx
    set +e
    (strace -f -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
      "$quarlix" -a victim.qlx new >/dev/null 2>&1) 2>/dev/null
    status=$?
    set -e
    now=$(listing victim.qlx) || { echo "$call $n: archive no longer lists"; exit 1; }
    if [ "$now" != "$old_listing" ] && [ "$now" != "$full_listing" ]; then
      echo "$call $n: archive lists neither the old nor the full entries"; exit 1
    fi
    check_contents || { echo "$call $n: extracted contents differ"; exit 1; }
    if [ "$status" -ne 0 ] && [ "$now" = "$old_listing" ]; then
      "$quarlix" -a victim.qlx new >/dev/null || { echo "$call $n: no add after the kill"; exit 1; }
      head -c "$full_size" victim.qlx | cmp -s - full.qlx &&
        [ "$(stat -c %s victim.qlx)" -le $((full_size + old_directory_size)) ] ||
        { echo "$call $n: an add after the kill left other bytes than one never killed"; exit 1; }
    fi
    if [ "$status" -eq 0 ]; then
      [ "$now" = "$full_listing" ] || { echo "$call: completed add left the old entries only"; exit 1; }
      cmp -s victim.qlx full.qlx || { echo "$call: completed add differs from one without kills"; exit 1; }
      break
    fi
    [ "$n" -lt 500 ] || { echo "$call: still being killed after 500 calls"; exit 1; }
    kills=$((kills + 1))
  done
done
echo "add killed at each of its $kills writes, syncs, truncations and renames; the archive stayed whole every time"

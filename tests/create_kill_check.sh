#!/usr/bin/env bash
# Traces `quarlix -c` and packing: the new archive must be flushed to the
# device after its last write and before it is moved over the old one. Then
# kills each at every write it makes (write, pwrite, fsync, rename), one run
# per write, and checks after each kill that the archive is whole: it lists
# and extracts with exit code 0, holding exactly the old entries or exactly
# the new ones, and the next run leaves no temporary file beside it.
#
# usage: create_kill_check.sh path/to/quarlix
source "$(dirname "$0")/kill_check_setup.sh"

mkdir -p old new/deeper
printf 'hello' >old/a.txt
seq 1 20000 >old/numbers.txt
printf '' >new/empty
seq 1 5000 >new/deeper/lines.txt
head -c 70000 /dev/urandom >new/deeper/noise.bin

listing() { "$quarlix" -l "$1" | sed -n '/^FileName/,$p'; }
leftovers() { find . -maxdepth 1 -name '.quarlix-*' | wc -l; }

# The flush comes between the archive's last write and the rename. Every
# write, flush and rename in the order the tool made them, as one word per call.
"$quarlix" -c base.qlx old >/dev/null
strace -f -qq -o trace -e trace=write,pwrite64,fsync,fdatasync,rename,renameat,renameat2 \
  "$quarlix" -c traced.qlx new >/dev/null
calls=$(sed -n 's/^[0-9]* *\([a-z0-9]*\)(\([0-9]*\).*/\1:\2/p' trace)
before_rename=$(printf '%s\n' "$calls" | sed '/^rename/q')
# The archive's last write is the directory offset, written into its header.
archive_fd=$(printf '%s\n' "$before_rename" | grep '^pwrite64:' | tail -n 1 | cut -d: -f2 || true)
last=$(printf '%s\n' "$before_rename" | grep -E ":$archive_fd\$" | tail -n 1 || true)
case "$last" in
  fsync:* | fdatasync:*) ;;
  *) echo "create: the new archive is not flushed after its last write and before the rename"; exit 1 ;;
esac

kills=0
check_kills() {  # $1: the new archive's listing, $2...: the run's arguments
  local new_listing=$1
  shift
  for call in write pwrite64 fsync rename; do
    for n in $(seq 1 500); do
      cp base.qlx victim.qlx
      set +e
      (strace -f -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$quarlix" "$@" >/dev/null 2>&1) 2>/dev/null
      status=$?
      set -e
      now=$(listing victim.qlx) || { echo "$* ($call $n): archive no longer lists"; exit 1; }
      if [ "$now" != "$old_listing" ] && [ "$now" != "$new_listing" ]; then
        echo "$* ($call $n): archive lists neither the old nor the new entries"; exit 1
      fi
      rm -rf out && mkdir out
      (cd out && "$quarlix" -d ../victim.qlx >/dev/null) || { echo "$* ($call $n): does not extract"; exit 1; }
      if [ "$status" -eq 0 ]; then
        [ "$now" = "$new_listing" ] || { echo "$* ($call): completed run left the old archive"; exit 1; }
        [ "$(leftovers)" -eq 0 ] || { echo "$* ($call): a completed run left temporary files"; exit 1; }
        break
      fi
      [ "$n" -lt 500 ] || { echo "$* ($call): still being killed after 500 calls"; exit 1; }
      kills=$((kills + 1))
    done
  done
}

# The shell's notices of killed runs are no failures.
old_listing=$(listing base.qlx)
cp base.qlx victim.qlx && "$quarlix" -c victim.qlx new >/dev/null
check_kills "$(listing victim.qlx)" -c victim.qlx new 2>/dev/null
# Packing writes new.qlx beside new: the same run under that name.
cp base.qlx new.qlx && "$quarlix" new >/dev/null && mv new.qlx packed.qlx
ln -sf victim.qlx new.qlx
check_kills "$(listing packed.qlx)" new 2>/dev/null
echo "create and pack flush before the rename and were killed at each of their $kills writes, syncs and renames; the archive stayed whole every time"

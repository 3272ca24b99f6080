#!/usr/bin/env bash
# Traces qlx delete and qlx compact: the new archive must be flushed to the
# device after its last write and before it is moved over the old one. Then
# kills each at every system call it makes from its first opening of the
# archive on, one run per call (the Nth call of each kind the trace shows, for
# every N), and checks after each kill that the
# archive is whole: it lists and extracts with exit code 0, holding exactly
# the old entries or exactly the new ones; and that the same edit run again
# then completes (where the kill left the old one), leaving the new entries and
# no temporary file beside them.
#
# usage: edit_kill_check.sh path/to/quarlix path/to/qlx
edit=$(realpath "$2")
source "$(dirname "$0")/kill_check_setup.sh"

mkdir -p old/sub
printf 'hello' >old/a.txt
seq 1 20000 >old/sub/numbers.txt
head -c 70000 /dev/urandom >old/sub/noise.bin
"$quarlix" -c base.qlx old >/dev/null
# The same names again: the first copies are hidden.
seq 1 30000 >old/sub/numbers.txt
"$quarlix" -a base.qlx old >/dev/null

listing() { "$quarlix" -l "$1" | sed -n '/^FileName/,$p'; }
leftovers() { find . -maxdepth 1 -name '.quarlix-*' | wc -l; }
old_listing=$(listing base.qlx)

# The calls of one run, as "name first last" lines in the file counts, and the check that the flush
# comes between the archive's last write and the rename.
trace_run() {
  cp base.qlx victim.qlx
  strace -f -qq -o trace "$edit" "$@" >/dev/null
  local calls
  calls=$(sed -n 's/^[0-9]* *\([a-z0-9_]*\)(\([0-9]*\).*/\1:\2/p' trace)
  local before_rename last_write_fd last
  before_rename=$(printf '%s\n' "$calls" | sed '/^rename/q')
  last_write_fd=$(printf '%s\n' "$before_rename" | grep -E '^(write|pwrite64):' | tail -n 1 | cut -d: -f2)
  last=$(printf '%s\n' "$before_rename" | grep -E "^[a-z0-9_]+:$last_write_fd\$" | tail -n 1)
  case "$last" in
    fsync:* | fdatasync:*) ;;
    *) echo "$*: the new archive is not flushed after its last write and before the rename"; exit 1 ;;
  esac
  # Calls before the archive is first opened (loading the program) touch
  # nothing: the kills start at the first call of each kind after it.
  sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1 &/p' trace | awk '
    !opened && $1 ~ /^open/ && index($0, "victim.qlx") { opened = 1 }
    { total[$1]++; if (!opened) before[$1]++ }
    END { for (call in total) if (total[call] > before[call]) print call, before[call] + 1, total[call] }' >counts
}

kills=0
check_kills() {  # $1: the new archive's listing, $2...: the edit's arguments
  local new_listing=$1
  shift
  local call first count
  trace_run "$@"
  while read -r call first count; do
    for n in $(seq "$first" "$count"); do
      cp base.qlx victim.qlx
      set +e
      (strace -f -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when="$n" \
        "$edit" "$@" >/dev/null 2>&1) 2>/dev/null
      status=$?
      set -e
      now=$(listing victim.qlx) || { echo "$* ($call $n): archive no longer lists"; exit 1; }
      if [ "$now" != "$old_listing" ] && [ "$now" != "$new_listing" ]; then
        echo "$* ($call $n): archive lists neither the old nor the new entries"; exit 1
      fi
      rm -rf out && mkdir out
      (cd out && "$quarlix" -d ../victim.qlx >/dev/null) || { echo "$* ($call $n): does not extract"; exit 1; }
      [ "$status" -ne 0 ] && kills=$((kills + 1))
      if [ "$status" -ne 0 ] && [ "$now" != "$new_listing" ]; then
        "$edit" "$@" >/dev/null || { echo "$* ($call $n): the edit fails after the kill"; exit 1; }
        [ "$(listing victim.qlx)" = "$new_listing" ] || { echo "$* ($call $n): the edit run again left other entries"; exit 1; }
      fi
      [ "$(leftovers)" -eq 0 ] || { echo "$* ($call $n): a completed run left temporary files"; exit 1; }
    done
  done <counts
}

cp base.qlx victim.qlx && "$edit" compact victim.qlx
compacted=$(listing victim.qlx)
[ "$compacted" != "$old_listing" ] || { echo "compact removed nothing"; exit 1; }
check_kills "$compacted" compact victim.qlx 2>/dev/null
cp base.qlx victim.qlx && "$edit" delete victim.qlx old/a.txt
deleted=$(listing victim.qlx)
check_kills "$deleted" delete victim.qlx old/a.txt 2>/dev/null
echo "delete and compact flush before the rename and were killed at each of their $kills system calls; the archive stayed whole every time"

#!/usr/bin/env bash
# Times compact against cp, and a test of every entry against extraction, in
# the same loop, run after run, through the library (the Python package over
# libquarlix), and prints the best of each, their ratios and the test's CPU
# time over its wall time.
#
#   bench/edit.sh QUARLIX LIBQUARLIX TREES_DIR TREE [RUNS]
#
# compact: an archive of TREE with every file stored twice (`quarlix -c`,
# then `quarlix -a` of the same folder: the first copies are hidden, half
# the bytes), compacted in place (`quarlix.compact`, which flushes the new
# archive to the device before it replaces the old one), against `cp` of the
# same archive (no flush), and `cp` followed by `sync` of the copy.
# test: `quarlix.Archive.test()` of the archive of TREE against `quarlix -d`
# of it into an empty folder; the test's CPU (user + system, every thread)
# over its wall time. The package's calls are timed inside python3, without
# the interpreter's start.
set -euo pipefail
quarlix=$(realpath "$1")
library=$(realpath "$2")
trees=$(realpath "$3")
tree=$4
runs=${5:-3}
here=$(dirname "$(realpath "$0")")
export QUARLIX_LIBRARY=$library PYTHONPATH=$here/../python PYTHONDONTWRITEBYTECODE=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs "$@" quietly; prints its wall seconds.
timed() {
  /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
# The call through the package, timed inside python3, so that the
# interpreter's start is not counted: prints "wall cpu" in seconds, cpu that
# of every thread of the process (user and system).
in_python() {
  python3 - "$@" <<'EOF_PY'
import resource, sys, time
import quarlix
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
verb, path = sys.argv[1:]
start, used = time.perf_counter(), cpu()
if verb == "compact":
    quarlix.compact(path)
else:
    with quarlix.open(path) as archive:
        assert archive.test() == []
print("%.3f %.3f" % (time.perf_counter() - start, cpu() - used))
EOF_PY
}
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
ratio() { echo "scale=2; $1 / $2" | bc; }

cd "$trees"
"$quarlix" -c "$work/one.qlx" "$tree" >/dev/null
cp "$work/one.qlx" "$work/twice.qlx"
"$quarlix" -a "$work/twice.qlx" "$tree" >/dev/null
size=$(stat -c %s "$work/twice.qlx")

compact=() copy=() copy_flushed=() test=() extract=() cpu=()
for _ in $(seq "$runs"); do
  cp "$work/twice.qlx" "$work/victim.qlx"
  rm -f "$work/copy.qlx" "$work/flushed.qlx"
  sync
  copy+=("$(timed cp "$work/twice.qlx" "$work/copy.qlx")")
  sync
  copy_flushed+=("$(timed bash -c "cp '$work/twice.qlx' '$work/flushed.qlx' && sync '$work/flushed.qlx'")")
  sync
  compact+=("$(in_python compact "$work/victim.qlx" | cut -d' ' -f1)")
  read -r wall used < <(in_python test "$work/one.qlx")
  test+=("$wall")
  cpu+=("$(echo "scale=2; $used / $wall" | bc)")
  rm -rf "$work/out" && mkdir "$work/out"
  extract+=("$(cd "$work/out" && timed "$quarlix" -d "$work/one.qlx")")
done
[ "$(stat -c %s "$work/victim.qlx")" -lt "$size" ] || { echo "compact left the archive's size"; exit 1; }
cc=$(best "${compact[@]}") cp=$(best "${copy[@]}") cf=$(best "${copy_flushed[@]}")
tt=$(best "${test[@]}") tx=$(best "${extract[@]}")
echo "tree $tree ($((size >> 20)) MiB stored twice), best of $runs:" \
  "compact $cc s, cp $cp s ($(ratio "$cc" "$cp")x), cp and sync of the copy $cf s ($(ratio "$cc" "$cf")x);" \
  "test $tt s, quarlix -d $tx s ($(ratio "$tt" "$tx")x), test CPU/wall ${cpu[*]};" \
  "load $(cut -d' ' -f1 /proc/loadavg)"

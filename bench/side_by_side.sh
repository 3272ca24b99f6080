#!/usr/bin/env bash
# Times one tree's create and extract with quarlix and with tar in the same
# loop, run after run, and prints the best of each and their ratios: a quick
# side-by-side check on a shared machine (bench/run.sh is the full bench).
#
#   bench/side_by_side.sh QUARLIX TREES_DIR TREE [RUNS]
#
# create: `quarlix -c` against `tar -cf - TREE | pigz -p 2`;
# extract: `quarlix -d` against `tar -xzf`, each into an empty folder.
set -euo pipefail
quarlix=$(realpath "$1")
trees=$(realpath "$2")
tree=$3
runs=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # runs "$@" quietly and prints the wall seconds it took
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  echo "$EPOCHREALTIME - $start" | bc
}
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
ratio() { echo "scale=2; $1 / $2" | bc; }

cd "$trees"
quarlix_create=() tar_create=() quarlix_extract=() tar_extract=()
for _ in $(seq "$runs"); do
  rm -rf "$work"/*
  quarlix_create+=("$(seconds "$quarlix" -c "$work/x.qlx" "$tree")")
  tar_create+=("$(seconds bash -c "tar -cf - '$tree' | pigz -p 2 > '$work/x.tar.gz'")")
  mkdir "$work/by-quarlix" "$work/by-tar"
  quarlix_extract+=("$(cd "$work/by-quarlix" && seconds "$quarlix" -d "$work/x.qlx")")
  tar_extract+=("$(cd "$work/by-tar" && seconds tar -xzf "$work/x.tar.gz")")
done
qc=$(best "${quarlix_create[@]}") tc=$(best "${tar_create[@]}")
qx=$(best "${quarlix_extract[@]}") tx=$(best "${tar_extract[@]}")
echo "tree $tree, best of $runs: create quarlix $qc s, tar | pigz -p 2 $tc s ($(ratio "$qc" "$tc")x);" \
  "extract quarlix $qx s, tar -xzf $tx s ($(ratio "$qx" "$tx")x); load $(cut -d' ' -f1 /proc/loadavg)"

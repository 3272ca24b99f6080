#!/usr/bin/env bash
# Extraction by two builds of quarlix side by side (an earlier one and a new
# one), alternating in one run, each into a fresh folder, or with over_TREE
# over its own earlier extraction; or, with create_TREE, creation of a new
# archive of the tree (quarlix -c), the two builds' last archives compared
# byte for byte. Prints the best and the median of each and their
# ratios (new / old).
#   bench/two_binaries.sh OLD NEW ROUNDS TREE...
# Trees come from bench/make_trees.py in $TREES (default /tmp/quarlix-bench);
# archives and extractions go to $SCRATCH (default /tmp/quarlix-two-binaries).
set -uo pipefail
old=$1 new=$2 rounds=$3; shift 3
T=${TREES:-/tmp/quarlix-bench} S=${SCRATCH:-/tmp/quarlix-two-binaries}
mkdir -p "$S"
secs() { local s=$EPOCHREALTIME; "$@" >/dev/null 2>&1 || echo "FAILED: $*" >&2; echo "$EPOCHREALTIME - $s" | bc; }
n=0
for tree in "$@"; do
  mode=empty; t=$tree
  case $tree in over_*) mode=over; t=${tree#over_} ;; create_*) mode=create; t=${tree#create_} ;; esac
  [ $mode = create ] || [ -f "$S/$t.qlx" ] || (cd "$T" && "$old" -c "$S/$t.qlx" "$t" >/dev/null)
  declare -a to=() tn=()
  for r in $(seq "$rounds"); do
    order="old new"; [ $((r % 2)) = 0 ] && order="new old"
    for who in $order; do
      bin=$old; [ $who = new ] && bin=$new
      if [ $mode = create ]; then
        rm -f "$S/created-$who.qlx"; sync
        x=$(cd "$T" && secs "$bin" -c "$S/created-$who.qlx" "$t")
        if [ $who = old ]; then to+=("$x"); else tn+=("$x"); fi
        continue
      fi
      if [ $mode = over ]; then
        d=$S/over-$who-$t
        [ -d "$d" ] || { mkdir -p "$d"; (cd "$d" && "$bin" -d "$S/$t.qlx" >/dev/null); }
      else
        n=$((n + 1)); d=$S/x$n; mkdir -p "$d"
      fi
      sync
      x=$(cd "$d" && secs "$bin" -d "$S/$t.qlx")
      if [ $who = old ]; then to+=("$x"); else tn+=("$x"); fi
    done
  done
  if [ $mode = create ] && ! cmp -s "$S/created-old.qlx" "$S/created-new.qlx"; then
    echo "$tree: the two archives differ" >&2
  fi
  bo=$(printf '%s\n' "${to[@]}" | sort -n | head -1); bn=$(printf '%s\n' "${tn[@]}" | sort -n | head -1)
  mo=$(printf '%s\n' "${to[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p"); mn=$(printf '%s\n' "${tn[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")
  printf '%-8s best old %6.3f new %6.3f (%.3fx)  median old %6.3f new %6.3f (%.3fx)  load %s\n' "$tree" "$bo" "$bn" "$(echo "$bn / $bo" | bc -l)" "$mo" "$mn" "$(echo "$mn / $mo" | bc -l)" "$(cut -d' ' -f1 /proc/loadavg)"
  unset to tn
done

#!/usr/bin/env bash
# Extracts into a folder with the room of a small file system (a shim counts
# the inodes or the bytes there and refuses what goes beyond), the first file
# held until the entries after it have taken the room, and checks that the run
# stops exactly where extracting one by one stops: every entry before the
# first that does not fit is in place, with its row, and nothing else. Then
# the same on a real tmpfs of few inodes, where it can be mounted.
#
# usage: extract_full_disk_check.sh path/to/quarlix path/to/full_disk_shim.so
source "$(dirname "$0")/shim_check_setup.sh"

# flat: 60 files of 1,000 bytes; folders: 20 folders of 3 such files.
make_tree() {
  rm -rf src && mkdir src
  if [ "$1" = flat ]; then
    for n in $(seq -w 0 59); do head -c 1000 /dev/urandom >"src/f$n"; done
  else
    for d in $(seq -w 0 19); do
      mkdir "src/d$d"
      for n in 0 1 2; do head -c 1000 /dev/urandom >"src/d$d/f$n"; done
    done
  fi
  rm -f t.qlx && "$quarlix" -c t.qlx src >/dev/null
  rm -rf reference && mkdir reference && (cd reference && "$quarlix" -d ../t.qlx >../reference.out)
}

# What extracting one by one gives with room ($2) for inodes or bytes ($1):
# expected.out, the console, and expected.files, the files in place.
expect() {
  local kind=$1 room=$2 header used=0 seen=" " row name need prefix
  header=$(grep -n '^FileName ' reference.out | cut -d: -f1)
  head -n "$header" reference.out >expected.out
  : >expected.files
  while IFS= read -r row; do
    name=${row%% *}
    if [ "$kind" = inodes ]; then
      need=1 prefix=$name
      while [[ $prefix == */* ]]; do
        prefix=${prefix%/*}
        [[ $seen == *" $prefix "* ]] || { need=$((need + 1)) seen+="$prefix "; }
      done
    else
      need=$(stat -c %s "$name")
    fi
    if [ $((used + need)) -gt "$room" ]; then
      if [ "$kind" = inodes ]; then
        echo "Unable to create file '$name'" >>expected.out
      else
        echo "Unable to write to file '$name'" >>expected.out
      fi
      return
    fi
    used=$((used + need))
    printf '%s\n' "$row" >>expected.out
    echo "out/$name" >>expected.files
  done < <(tail -n +$((header + 1)) reference.out | grep -v -e '^$' -e '^Files successfully')
  echo "the room given is not short" && exit 1
}

# tree, what is counted, the room
while read -r tree kind room; do
  what="$kind for $room, $tree tree"
  make_tree "$tree"
  expect "$kind" "$room"
  rm -rf out && mkdir out
  variable=QUARLIX_ROOM_INODES
  [ "$kind" = inodes ] || variable=QUARLIX_ROOM_BYTES
  set +e
  (cd out && env LD_PRELOAD="$shim" QUARLIX_HOLD_FIRST=1 "$variable=$room" \
    "$quarlix" -d ../t.qlx >../got.out 2>&1)
  status=$?
  set -e
  [ "$status" -eq 1 ] || { echo "$what: exit code $status"; exit 1; }
  cmp -s got.out expected.out ||
    { echo "$what: the console differs from one by one:"; diff expected.out got.out || true; exit 1; }
  find out -type f | sort >got.files
  sort expected.files | cmp -s - got.files ||
    { echo "$what: the files differ from one by one:"; sort expected.files | diff - got.files || true; exit 1; }
  while read -r file; do
    cmp -s "$file" "${file#out/}" || { echo "$what: $file is not whole"; exit 1; }
  done <got.files
done <<'EOF'
flat inodes 21
folders inodes 20
flat bytes 20500
EOF

# The same for real: a file system of 22 inodes (a tmpfs, its own and the
# folder src/ among them) in a mount namespace of this check's own, where only
# the timing of the workers decides what the work ahead takes; every run must
# stop as one by one. Skipped where no such namespace can be made.
if unshare -rm true 2>/dev/null; then
  make_tree flat
  expect inodes 21
  for round in 1 2 3 4 5; do
    rm -rf out && mkdir out
    status=0
    unshare -rm sh -c 'mount -t tmpfs -o nr_inodes=22,size=1m none out || exit 77
      (cd out && exec "$1" -d ../t.qlx >../got.out 2>&1)
      status=$?
      find out -type f | sort >got.files
      exit $status' sh "$quarlix" || status=$?
    what="a tmpfs of 22 inodes, round $round"
    [ "$status" -ne 77 ] || { echo "no tmpfs could be mounted: skipped"; break; }
    [ "$status" -eq 1 ] || { echo "$what: exit code $status"; exit 1; }
    cmp -s got.out expected.out ||
      { echo "$what: the console differs from one by one:"; diff expected.out got.out || true; exit 1; }
    sort expected.files | cmp -s - got.files ||
      { echo "$what: the files differ from one by one:"; sort expected.files | diff - got.files || true; exit 1; }
  done
fi
echo "out of inodes or space, extraction stopped where extracting one by one does"

#!/usr/bin/env bash
# Times quarlix-mount on the trees of make_trees.py: mounting the archives of
# tree A and tree L (100,000 entries) until `ls -R` of the mount finishes;
# reading every file of trees A, B, T and S through the mount against
# `quarlix -d` of the same archive and against the peers fuse-zip and
# archivemount on the same files as .zip, side by side in one loop (the
# peers bounded by a timeout), and through fuse_floor (the same files served
# from memory with quarlix-mount's FUSE settings: the least any FUSE mount of
# them costs); 150 random 4 KiB reads in a 20 MiB entry with
# a cache too small for it against the same reads with it cached; and the
# mount's peak memory. Prints a Markdown table of the results and the goals.
# See bench/README.md.
set -uo pipefail
export LC_ALL=C

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$SCRIPT_DIR/.." && pwd)

QUARLIX=$REPO_DIR/build/release/quarlix
MOUNT=$REPO_DIR/build/release/src/mount/quarlix-mount
FLOOR=
SCRATCH=
TREES=/tmp/quarlix-bench
RUNS=3
PEER_TIMEOUT=120
PEERS=1
READ_TREES="A B T S"

usage() {
  cat <<USAGE
usage: bench/mount.sh [options]
  -q, --quarlix PATH   quarlix binary (default build/release/quarlix)
  -m, --mount PATH     quarlix-mount binary (default build/release/src/mount/quarlix-mount)
  -f, --floor PATH     fuse_floor binary (default bench/fuse_floor beside the mount's
                       folder, built with -DQUARLIX_BUILD_BENCHMARKS=ON); its rows
                       are left out if there is none
  -t, --trees DIR      folder of the trees; made there by make_trees.py if missing
                       (default /tmp/quarlix-bench)
  -s, --scratch DIR    scratch folder, removed at the end (default DIR/scratch-mount of -t)
  -n, --runs N         timed runs of each command, best kept (default 3)
  -r, --read-trees L   trees read through the mount, side by side (default "A B T S")
  -p, --peer-timeout S seconds a peer may take to read a tree (default 120)
      --no-peers       leave out fuse-zip and archivemount (installed otherwise
                       through tools/install_packages.sh, with zip)
  -h, --help           this text
USAGE
}

while [ $# -gt 0 ]; do
  case "$1" in
    -q|--quarlix) QUARLIX=$2; shift 2 ;;
    -m|--mount) MOUNT=$2; shift 2 ;;
    -f|--floor) FLOOR=$2; shift 2 ;;
    -t|--trees) TREES=$2; shift 2 ;;
    -s|--scratch) SCRATCH=$2; shift 2 ;;
    -n|--runs) RUNS=$2; shift 2 ;;
    -r|--read-trees) READ_TREES=$2; shift 2 ;;
    -p|--peer-timeout) PEER_TIMEOUT=$2; shift 2 ;;
    --no-peers) PEERS=0; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "mount.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

log() { echo "$*" >&2; }
for tool in "$QUARLIX" "$MOUNT"; do
  if [ ! -x "$tool" ]; then
    echo "mount.sh: no binary at $tool; build them with:" >&2
    echo "  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUARLIX_BUILD_TESTS=OFF && cmake --build build/release -j2" >&2
    exit 1
  fi
done
[ -n "$FLOOR" ] || FLOOR=$(dirname "$(dirname "$(dirname "$MOUNT")")")/bench/fuse_floor
HAVE_FLOOR=1
if [ ! -x "$FLOOR" ]; then
  HAVE_FLOOR=0
  log "no fuse_floor at $FLOOR: its rows are left out (build with -DQUARLIX_BUILD_BENCHMARKS=ON)"
fi
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "mount.sh: needs /dev/fuse and fusermount3 (apt-get install -y fuse3)" >&2
  exit 1
fi
HAVE_TIME=1
[ -x /usr/bin/time ] || { HAVE_TIME=0; log "/usr/bin/time not found: the memory rows are skipped (apt-get install -y time)"; }

if [ "$PEERS" = 1 ]; then
  log "== the peers: fuse-zip, archivemount (and zip)"
  "$REPO_DIR/tools/install_packages.sh" fuse-zip archivemount zip >&2 || { log "   could not install them: left out"; PEERS=0; }
fi

TREE_LIST=$(echo "A L $READ_TREES" | tr ' ' '\n' | sort -u | paste -sd, -)
log "== trees $TREE_LIST in $TREES"
python3 "$SCRIPT_DIR/make_trees.py" "$TREES" --trees "$TREE_LIST" >&2 || { echo "mount.sh: make_trees.py failed" >&2; exit 1; }
TREES=$(cd "$TREES" && pwd)
[ -n "$SCRATCH" ] || SCRATCH=$TREES/scratch-mount
rm -rf "$SCRATCH" && mkdir -p "$SCRATCH/mnt" && SCRATCH=$(cd "$SCRATCH" && pwd)
MNT=$SCRATCH/mnt

MOUNT_PID=
cleanup() {
  if mountpoint -q "$MNT"; then fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT"; fi
  [ -n "$MOUNT_PID" ] && wait "$MOUNT_PID" 2>/dev/null
  if mountpoint -q "$SCRATCH/peer" 2>/dev/null; then fusermount3 -uz "$SCRATCH/peer"; fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

log "== archives"
# archive TREE: quarlix -c of the tree into SCRATCH/TREE.qlx. Where that fails
# (quarlix -c can run out of file descriptors on tree L's 100,000 files), the
# archive is made from the tree's top folders, one quarlix -c and then one
# quarlix -a each: the same entries.
archive() {
  local tree=$1 first=1 folder
  (cd "$TREES" && "$QUARLIX" -c "$SCRATCH/$tree.qlx" "$tree" >"$SCRATCH/create.out") && return 0
  log "   quarlix -c of tree $tree failed ($(tail -n 1 "$SCRATCH/create.out")): made folder by folder"
  for folder in "$TREES/$tree"/*/; do
    folder=$tree/$(basename "$folder")
    if [ "$first" = 1 ]; then
      (cd "$TREES" && "$QUARLIX" -c "$SCRATCH/$tree.qlx" "$folder" >"$SCRATCH/create.out") || return 1
      first=0
    else
      (cd "$TREES" && "$QUARLIX" -a "$SCRATCH/$tree.qlx" "$folder" >"$SCRATCH/create.out") || return 1
    fi
  done
}
for tree in ${TREE_LIST//,/ }; do
  archive "$tree" || { echo "mount.sh: quarlix could not archive tree $tree: $(tail -n 1 "$SCRATCH/create.out")" >&2; exit 1; }
done
if [ "$PEERS" = 1 ]; then
  for tree in $READ_TREES; do
    (cd "$TREES" && zip -q -r "$SCRATCH/$tree.zip" "$tree") || { log "   zip of tree $tree failed: peers left out"; PEERS=0; }
  done
fi
# The random reads: an archive of the largest file of tree A (about 20 MiB).
BIG=$(cd "$TREES" && find A -type f -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
mkdir -p "$SCRATCH/big/r" && cp "$TREES/$BIG" "$SCRATCH/big/r/big"
(cd "$SCRATCH/big" && "$QUARLIX" -c "$SCRATCH/big.qlx" r >/dev/null) || { echo "mount.sh: could not archive $BIG" >&2; exit 1; }

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.2f s", s }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
meets() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= l : v < l; print ok ? "yes" : "NO" }'; }

# start_mount ARCHIVE [PREFIX...]: quarlix-mount in the foreground, in the
# background of this shell (behind PREFIX, e.g. /usr/bin/time), with the
# options in MOUNT_OPTIONS, until mounted.
start_mount() {
  local archive=$1; shift
  # shellcheck disable=SC2086 # MOUNT_OPTIONS are words
  "$@" "$MOUNT" -f ${MOUNT_OPTIONS:-} "$archive" "$MNT" 2>"$SCRATCH/mount.stderr" &
  MOUNT_PID=$!
  await_mount quarlix-mount 0.001
}
# await_mount NAME SECONDS: polls every SECONDS until MOUNT_PID has mounted
# MNT; ends the run with its error lines if it exits first.
await_mount() {
  until mountpoint -q "$MNT"; do
    if ! kill -0 "$MOUNT_PID" 2>/dev/null; then
      log "   $1 failed:"; sed 's/^/   | /' "$SCRATCH/mount.stderr" >&2; exit 1
    fi
    sleep "$2"
  done
}
stop_mount() {
  fusermount3 -u "$MNT" && wait "$MOUNT_PID"
  local status=$?
  MOUNT_PID=
  return $status
}
read_all() { (cd "$MNT" && find . -type f -print0 | xargs -0 cat >/dev/null); }

# start_floor TREE: fuse_floor serving tree TREE's files from memory, in the
# background of this shell, until mounted (after loading them).
start_floor() {
  "$FLOOR" -f "$TREES/$1" "$MNT" 2>"$SCRATCH/mount.stderr" &
  MOUNT_PID=$!
  await_mount fuse_floor 0.01
}

# peer_read NAME TREE: mounts TREE.zip with the peer NAME, times reading every
# file within PEER_TIMEOUT seconds, unmounts; prints the seconds, or "" if
# the peer did not finish in time.
peer_read() {
  local peer=$1 tree=$2 point=$SCRATCH/peer took=""
  mkdir -p "$point"
  case "$peer" in
    fuse-zip) fuse-zip -r "$SCRATCH/$tree.zip" "$point" ;;
    archivemount) archivemount -o readonly "$SCRATCH/$tree.zip" "$point" ;;
  esac >&2 || { log "   $peer could not mount $tree.zip"; return 0; }
  local start=$(now)
  if timeout "$PEER_TIMEOUT" sh -c "cd '$point' && find . -type f -print0 | xargs -0 cat >/dev/null" 2>/dev/null; then
    took=$(elapsed "$start" "$(now)")
  fi
  fusermount3 -u "$point" 2>/dev/null || fusermount3 -uz "$point"
  echo "$took"
}

# random_reads FILE: 150 reads of 4 KiB at random offsets (the same each
# time) of FILE; prints the seconds.
random_reads() {
  python3 - "$1" <<'PY'
import os, random, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size
rng = random.Random(11)
start = time.monotonic()
for _ in range(150):
    os.pread(fd, 4096, rng.randrange(size - 4096))
print("%.4f" % (time.monotonic() - start))
PY
}

declare -A BEST SLOW
keep_best() { if smaller "$2" "${BEST[$1]:-}"; then BEST[$1]=$2; fi; }

log "== mount until ls -R finishes"
for tree in A L; do
  for ((run = 0; run <= RUNS; run++)); do
    sync
    start=$(now)
    start_mount "$SCRATCH/$tree.qlx"
    ls -R "$MNT" >/dev/null
    took=$(elapsed "$start" "$(now)")
    stop_mount || { log "   quarlix-mount did not end cleanly"; exit 1; }
    log "   $tree: $( ((run == 0)) && echo warm-up || echo "run $run") $(seconds "$took")"
    ((run > 0)) && keep_best "mount$tree" "$took"
  done
done

for tree in $READ_TREES; do
  log "== every file of tree $tree: cat through the mount, quarlix -d$( ((PEERS)) && echo ", fuse-zip, archivemount")"
  start_mount "$SCRATCH/$tree.qlx"
  if diff -rq "$TREES/$tree" "$MNT/$tree" >"$SCRATCH/diff" 2>&1; then
    log "   checked: the mount equals tree $tree"
  else
    log "   WARNING: the mount differs from tree $tree:"; head -5 "$SCRATCH/diff" >&2
  fi
  stop_mount
  for ((run = 0; run <= RUNS; run++)); do
    # Each on a fresh start: a new mount (empty cache), a new empty folder.
    start_mount "$SCRATCH/$tree.qlx"
    start=$(now); read_all; took=$(elapsed "$start" "$(now)")
    stop_mount
    ((run > 0)) && keep_best "cat$tree" "$took"
    line="cat $(seconds "$took")"
    if ((HAVE_FLOOR)); then
      start_floor "$tree"
      start=$(now); read_all; took=$(elapsed "$start" "$(now)")
      stop_mount
      ((run > 0)) && keep_best "floor$tree" "$took"
      line+=", cat through fuse_floor $(seconds "$took")"
    fi
    rm -rf "$SCRATCH/x" && mkdir "$SCRATCH/x" && sync
    start=$(now); (cd "$SCRATCH/x" && "$QUARLIX" -d "$SCRATCH/$tree.qlx" >/dev/null); took2=$(elapsed "$start" "$(now)")
    ((run > 0)) && keep_best "extract$tree" "$took2"
    start=$(now); (cd "$TREES" && find "$tree" -type f -print0 | xargs -0 cat >/dev/null); took3=$(elapsed "$start" "$(now)")
    ((run > 0)) && keep_best "plain$tree" "$took3"
    line+=", quarlix -d $(seconds "$took2"), cat of the tree itself $(seconds "$took3")"
    if ((PEERS)); then
      for peer in fuse-zip archivemount; do
        # A peer that did not finish in time once is not tried again.
        [ "${SLOW[$peer$tree]:-}" = 1 ] && continue
        took4=$(peer_read "$peer" "$tree")
        if [ -z "$took4" ]; then
          SLOW[$peer$tree]=1; line+=", $peer more than $PEER_TIMEOUT s"
        else
          ((run > 0)) && keep_best "$peer$tree" "$took4"; line+=", $peer $(seconds "$took4")"
        fi
      done
    fi
    log "   $( ((run == 0)) && echo warm-up || echo "run $run"): $line"
  done
  rm -rf "$SCRATCH/x"
done

log "== 150 random 4 KiB reads in a 20 MiB entry: --cache-mb 8, and cached (default cache)"
for ((run = 0; run <= RUNS; run++)); do
  MOUNT_OPTIONS="--cache-mb 8" start_mount "$SCRATCH/big.qlx"
  small=$(random_reads "$MNT/r/big"); stop_mount
  start_mount "$SCRATCH/big.qlx"
  cached=$(random_reads "$MNT/r/big"); stop_mount
  if ((run > 0)); then keep_best randomSmall "$small"; keep_best randomCached "$cached"; fi
  log "   $( ((run == 0)) && echo warm-up || echo "run $run"): --cache-mb 8 $(seconds "$small"), cached $(seconds "$cached")"
done

if [ "$HAVE_TIME" = 1 ]; then
  log "== peak memory, default cache (256 MiB)"
  start_mount "$SCRATCH/A.qlx" /usr/bin/time -o "$SCRATCH/rss.A" -f %M
  read_all
  stop_mount
  start_mount "$SCRATCH/L.qlx" /usr/bin/time -o "$SCRATCH/rss.L" -f %M
  ls -R "$MNT" >/dev/null
  (cd "$MNT" && find . -type f -print0 | xargs -0 cat >/dev/null)
  stop_mount
fi

LOAD=$(cut -d' ' -f1 /proc/loadavg)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mib() { awk -v k="$(cat "$1")" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(nproc) cores, load average (1 min) at the end: $LOAD"
echo "Times: best of $RUNS runs after one warm-up run"
echo
echo "| job | quarlix-mount | compared with | their result | ratio | goal | met |"
echo "|---|---|---|---|---|---|---|"
echo "| mount tree A's archive, ls -R | $(seconds "${BEST[mountA]}") | (absolute) | - | - | - | - |"
echo "| mount tree L's archive (100,000 entries), ls -R | $(seconds "${BEST[mountL]}") | (absolute) | - | - | < 0.5 s | $(meets "${BEST[mountL]}" "<" 0.5) |"
for tree in $READ_TREES; do
  goal=1.5; [ "$tree" = A ] && goal=1.3
  r=$(ratio "${BEST[cat$tree]}" "${BEST[extract$tree]}")
  echo "| cat every file of tree $tree through the mount | $(seconds "${BEST[cat$tree]}") | quarlix -d $tree.qlx | $(seconds "${BEST[extract$tree]}") | ${r}x | <= ${goal}x | $(meets "$r" "<=" "$goal") |"
  if ((HAVE_FLOOR)); then
    r=$(ratio "${BEST[cat$tree]}" "${BEST[floor$tree]}")
    echo "| cat every file of tree $tree through the mount | $(seconds "${BEST[cat$tree]}") | fuse_floor (the files from memory, any FUSE mount's least) | $(seconds "${BEST[floor$tree]}") | ${r}x | - | - |"
    r=$(ratio "${BEST[floor$tree]}" "${BEST[extract$tree]}")
    echo "| (cat every file of tree $tree through fuse_floor: the FUSE floor) | - | quarlix -d $tree.qlx | $(seconds "${BEST[extract$tree]}") | ${r}x | <= ${goal}x for any FUSE mount to meet the goal | $(meets "$r" "<=" "$goal") |"
  fi
  echo "| (cat every file of tree $tree itself, page cache warm: the floor without FUSE) | - | (absolute) | $(seconds "${BEST[plain$tree]}") | - | - | - |"
  if ((PEERS)); then
    for peer in fuse-zip archivemount; do
      if [ "${SLOW[$peer$tree]:-}" = 1 ] || [ -z "${BEST[$peer$tree]:-}" ]; then
        echo "| cat every file of tree $tree through the mount | $(seconds "${BEST[cat$tree]}") | $peer $tree.zip | more than $PEER_TIMEOUT s | - | faster | yes |"
      else
        r=$(ratio "${BEST[cat$tree]}" "${BEST[$peer$tree]}")
        echo "| cat every file of tree $tree through the mount | $(seconds "${BEST[cat$tree]}") | $peer $tree.zip | $(seconds "${BEST[$peer$tree]}") | ${r}x | < 1x | $(meets "$r" "<" 1) |"
      fi
    done
  fi
done
r=$(ratio "${BEST[randomSmall]}" "${BEST[randomCached]}")
echo "| 150 random 4 KiB reads, 20 MiB entry, --cache-mb 8 | $(seconds "${BEST[randomSmall]}") | the same reads, default cache (one whole decode) | $(seconds "${BEST[randomCached]}") | ${r}x | <= 3x | $(meets "$r" "<=" 3) |"
if [ "$HAVE_TIME" = 1 ]; then
  echo "| peak memory, cat of tree A | $(mib "$SCRATCH/rss.A") MiB | (absolute, max RSS) | - | - | <= 288 MiB | $(meets "$(mib "$SCRATCH/rss.A")" "<=" 288) |"
  echo "| peak memory, ls -R and cat of tree L | $(mib "$SCRATCH/rss.L") MiB | (absolute, max RSS) | - | - | <= 288 MiB | $(meets "$(mib "$SCRATCH/rss.L")" "<=" 288) |"
fi

#!/usr/bin/env bash
# Times quarlix-mount on the trees of make_trees.py: mounting the archives of
# tree A and tree L (100,000 entries) until `ls -R` of the mount finishes,
# reading every file of tree A through the mount against `quarlix -d` of the
# same archive, and the mount's peak memory. Prints a Markdown table of the
# results and the goals. See bench/README.md.
set -uo pipefail
export LC_ALL=C

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$SCRIPT_DIR/.." && pwd)

QUARLIX=$REPO_DIR/build/release/quarlix
MOUNT=$REPO_DIR/build/release/src/mount/quarlix-mount
TREES=/tmp/quarlix-bench
RUNS=3

usage() {
  cat <<USAGE
usage: bench/mount.sh [options]
  -q, --quarlix PATH   quarlix binary (default build/release/quarlix)
  -m, --mount PATH     quarlix-mount binary (default build/release/src/mount/quarlix-mount)
  -t, --trees DIR      folder of the trees; made there by make_trees.py if missing
                       (default /tmp/quarlix-bench); the scratch folder is DIR/scratch-mount
  -n, --runs N         timed runs of each command, best kept (default 3)
  -h, --help           this text
USAGE
}

while [ $# -gt 0 ]; do
  case "$1" in
    -q|--quarlix) QUARLIX=$2; shift 2 ;;
    -m|--mount) MOUNT=$2; shift 2 ;;
    -t|--trees) TREES=$2; shift 2 ;;
    -n|--runs) RUNS=$2; shift 2 ;;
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
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "mount.sh: needs /dev/fuse and fusermount3 (apt-get install -y fuse3)" >&2
  exit 1
fi
HAVE_TIME=1
[ -x /usr/bin/time ] || { HAVE_TIME=0; log "/usr/bin/time not found: the memory rows are skipped (apt-get install -y time)"; }

log "== trees A and L in $TREES"
python3 "$SCRIPT_DIR/make_trees.py" "$TREES" --trees A,L >&2 || { echo "mount.sh: make_trees.py failed" >&2; exit 1; }
TREES=$(cd "$TREES" && pwd)
SCRATCH=$TREES/scratch-mount
MNT=$SCRATCH/mnt
rm -rf "$SCRATCH" && mkdir -p "$MNT"

MOUNT_PID=
cleanup() {
  if mountpoint -q "$MNT"; then fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT"; fi
  [ -n "$MOUNT_PID" ] && wait "$MOUNT_PID" 2>/dev/null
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
for tree in A L; do
  archive "$tree" || { echo "mount.sh: quarlix could not archive tree $tree: $(tail -n 1 "$SCRATCH/create.out")" >&2; exit 1; }
done

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.2f s", s }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
meets() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= l : v < l; print ok ? "yes" : "NO" }'; }

# start_mount ARCHIVE [PREFIX...]: quarlix-mount in the foreground, in the
# background of this shell (behind PREFIX, e.g. /usr/bin/time), until mounted.
start_mount() {
  local archive=$1; shift
  "$@" "$MOUNT" -f "$archive" "$MNT" 2>"$SCRATCH/mount.stderr" &
  MOUNT_PID=$!
  until mountpoint -q "$MNT"; do
    if ! kill -0 "$MOUNT_PID" 2>/dev/null; then
      log "   quarlix-mount failed:"; sed 's/^/   | /' "$SCRATCH/mount.stderr" >&2; exit 1
    fi
    sleep 0.001
  done
}
stop_mount() {
  fusermount3 -u "$MNT" && wait "$MOUNT_PID"
  local status=$?
  MOUNT_PID=
  return $status
}
read_all() { (cd "$MNT" && find . -type f -print0 | xargs -0 cat >/dev/null); }

declare -A BEST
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

log "== every file of tree A: cat through the mount, quarlix -d"
start_mount "$SCRATCH/A.qlx"
if diff -rq "$TREES/A" "$MNT/A" >"$SCRATCH/diff" 2>&1; then
  log "   checked: the mount equals tree A"
else
  log "   WARNING: the mount differs from tree A:"; head -5 "$SCRATCH/diff" >&2
fi
stop_mount
for ((run = 0; run <= RUNS; run++)); do
  # Each on a fresh start: a new mount (empty cache), a new empty folder.
  start_mount "$SCRATCH/A.qlx"
  start=$(now); read_all; took=$(elapsed "$start" "$(now)")
  stop_mount
  ((run > 0)) && keep_best cat "$took"
  rm -rf "$SCRATCH/x" && mkdir "$SCRATCH/x" && sync
  start=$(now); (cd "$SCRATCH/x" && "$QUARLIX" -d "$SCRATCH/A.qlx" >/dev/null); took2=$(elapsed "$start" "$(now)")
  ((run > 0)) && keep_best extract "$took2"
  start=$(now); (cd "$TREES" && find A -type f -print0 | xargs -0 cat >/dev/null); took3=$(elapsed "$start" "$(now)")
  ((run > 0)) && keep_best plain "$took3"
  log "   $( ((run == 0)) && echo warm-up || echo "run $run"): cat $(seconds "$took"), quarlix -d $(seconds "$took2"), cat of the tree itself $(seconds "$took3")"
done
rm -rf "$SCRATCH/x"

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
ratio=$(awk -v a="${BEST[cat]}" -v b="${BEST[extract]}" 'BEGIN { printf "%.3f", a / b }')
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
echo "| cat every file of tree A through the mount | $(seconds "${BEST[cat]}") | quarlix -d A.qlx | $(seconds "${BEST[extract]}") | ${ratio}x | <= 1.5x | $(meets "$ratio" "<=" 1.5) |"
echo "| (cat every file of tree A itself, page cache warm) | - | (absolute) | $(seconds "${BEST[plain]}") | - | - | - |"
if [ "$HAVE_TIME" = 1 ]; then
  echo "| peak memory, cat of tree A | $(mib "$SCRATCH/rss.A") MiB | (absolute, max RSS) | - | - | <= 288 MiB | $(meets "$(mib "$SCRATCH/rss.A")" "<=" 288) |"
  echo "| peak memory, ls -R and cat of tree L | $(mib "$SCRATCH/rss.L") MiB | (absolute, max RSS) | - | - | <= 288 MiB | $(meets "$(mib "$SCRATCH/rss.L")" "<=" 288) |"
fi

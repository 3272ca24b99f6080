# Sourced by the kill checks: takes the quarlix binary from the first
# argument, skips (exit 77) where strace cannot trace, and moves into a fresh
# folder that is removed at the end.
set -euo pipefail
quarlix=$(realpath "$1")
# LeakSanitizer cannot run under ptrace: leaks are checked by the other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
command -v strace >/dev/null || { echo "strace not installed: skipped"; exit 77; }
# Some sandboxes forbid ptrace: then nothing here can be checked.
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

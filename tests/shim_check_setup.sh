# Sourced by the checks that run quarlix with an LD_PRELOAD shim: takes the
# quarlix binary and the shim from the first two arguments, lets the shim come
# before a sanitizer's runtime, and moves into a fresh folder that is removed
# at the end.
set -euo pipefail
quarlix=$(realpath "$1")
shim=$(realpath "$2")
# The shim comes before a sanitizer's runtime in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0:detect_leaks=0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

#!/usr/bin/env bash
# Runs quarlix on the sample folder as a user would: packs a copy of sample/
# into an archive, lists the archive, extracts it into another folder and
# compares what came back with the original. Prints each command and its
# output; fails if a command fails or the files differ.
#   tools/run_sample.sh QUARLIX WORK_FOLDER
# QUARLIX is a path to the program or a name found on PATH. WORK_FOLDER is
# made afresh (anything in it is deleted).
set -euo pipefail
if [ "$#" != 2 ] || [ -z "$2" ]; then
  echo "usage: tools/run_sample.sh QUARLIX WORK_FOLDER" >&2
  exit 2
fi
sample="$(cd "$(dirname "$0")/../sample" && pwd)"
quarlix="$1"
case "$quarlix" in
  */*) quarlix="$(cd "$(dirname "$quarlix")" && pwd)/$(basename "$quarlix")" ;;
  *) quarlix="$(command -v "$quarlix")" ;;
esac
work="$2"

rm -rf "$work"
mkdir -p "$work/extracted"
cp -R "$sample" "$work/sample"
cd "$work"
echo "== running $quarlix in $(pwd) on a copy of the sample (size in bytes, name):"
(cd sample && find . -type f -printf '    %6s %P\n' | sort -k2)

# Prints a quarlix command line and runs it.
quarlix() {
  echo
  echo "\$ quarlix $*"
  "$quarlix" "$@"
}
quarlix -c sample.qlx sample
quarlix -l sample.qlx
cd extracted
quarlix -d ../sample.qlx
cd ..

echo
if diff -r sample extracted/sample; then
  echo "== the extracted files are the same as the sample's ($(find sample -type f | wc -l) files)"
else
  echo "== the extracted files differ from the sample's" >&2
  exit 1
fi

#!/usr/bin/env bash
# Checks that the library's manual page names every function of the header.
#   tools/check_library_manual.sh include/quarlix/quarlix.h doc/quarlix.3.in
set -euo pipefail
header="$1"
page="$2"
missing=""
for call in $(grep -o 'QUARLIX_API [^(]*(' "$header" | grep -o 'quarlix_[a-z_0-9]*($' | tr -d '(' | sort -u); do
  grep -qw "$call" "$page" || missing="$missing $call"
done
if [ -n "$missing" ]; then
  echo "not in $(basename "$page"):$missing"
  exit 1
fi
echo "$(basename "$page") names every function of $(basename "$header")"

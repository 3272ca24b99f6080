#!/usr/bin/env bash
# Checks a manual page with mandoc's linter and with groff's warnings: any
# message fails. Exits 77 (skipped) when neither program is installed.
#   tools/lint_manual_page.sh quarlix.1
set -uo pipefail
page="$1"
checked=0
status=0
if command -v mandoc >/dev/null; then
  checked=1
  out="$(mandoc -T lint "$page" 2>&1)" || status=1
  if [ -n "$out" ]; then echo "mandoc -T lint: $out"; status=1; fi
fi
if command -v groff >/dev/null; then
  checked=1
  out="$(groff -ww -z -man "$page" 2>&1)" || status=1
  if [ -n "$out" ]; then echo "groff -ww -z -man: $out"; status=1; fi
fi
if [ "$checked" = 0 ]; then
  echo "neither mandoc nor groff is installed"
  exit 77
fi
[ "$status" = 0 ] && echo "$page: no warnings"
exit "$status"

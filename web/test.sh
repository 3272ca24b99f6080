#!/usr/bin/env bash
# Runs the page's browser tests: the page built by web/build.sh, in headless
# Chromium, against the tool and the fixture writer of a native build; then
# the single-file page opened from disk in headless Firefox (firefox-esr).
#   web/test.sh [NATIVE_BUILD_DIR (default build)] [unittest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}"
shift || true
for program in "$native/quarlix" "$native/tests/quarlix_fixture_archive"; do
  if [ ! -x "$program" ]; then
    echo "web/test.sh: $program is missing: build the project first (./build-and-test.sh)" >&2
    exit 1
  fi
done
# Debian's selenium belongs to Debian's python3, whatever python3 comes first on PATH.
/usr/bin/python3 web/tests/page_test.py build/web/site "$native/quarlix" \
  "$native/tests/quarlix_fixture_archive" "$@"
/usr/bin/python3 web/tests/firefox_test.py build/web/site "$native/quarlix"

#!/usr/bin/env bash
# Builds everything (Release) in build/ and runs every test: unit tests,
# end-to-end tests of the built binary, the kill checks (under strace), the
# library's C and Python tests, the mount's tests and the manual page's lint;
# then names each skipped test and the reason it gave. Installs the Debian
# packages it needs first, if they are missing.
set -euo pipefail
cd "$(dirname "$0")"

tools/install_packages.sh python3 pkg-config fuse3 libfuse3-dev strace groff-base mandoc
echo "== building everything (Release) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
echo "== running every test"
status=0
ctest --test-dir build --output-on-failure --output-junit "$PWD/build/Testing/results.xml" || status=$?
# ctest shows no output of a skipped test: say why each was skipped.
python3 tools/skipped_tests.py build/Testing/results.xml
exit "$status"

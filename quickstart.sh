#!/usr/bin/env bash
# Builds quarlix (Release) in build/, with everything that `cmake --install
# build` installs, and runs it on the sample folder: packs it, lists the
# archive, extracts it and compares the result with the sample.
# Installs the Debian packages it needs first, if they are missing.
set -euo pipefail
cd "$(dirname "$0")"

tools/install_packages.sh
echo "== building quarlix (Release) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --target installables -j"$(nproc)"
tools/run_sample.sh build/quarlix build/sample-run

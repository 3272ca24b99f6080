#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ source of the repository is not as
# clang-format (with the repository's .clang-format) lays it out.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "every C and C++ source is clang-formatted"

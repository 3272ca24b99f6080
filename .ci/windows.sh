#!/usr/bin/env bash
# Cross-builds quarlix.exe and qlx.exe (static, Windows x86-64) into
# build/windows, checks that they need no DLL beyond the system's C runtime
# and that their manifests declare them long-path aware, runs the library's
# tests and the end-to-end tests against them under wine.
#
#   .ci/windows.sh [E2E_TEST_BINARY [TEST_ARGUMENTS...]]
#
# E2E_TEST_BINARY is the Linux build of the end-to-end tests (default
# build/release/tests/quarlix_e2e_tests); it starts quarlix.exe through wine.
# TEST_ARGUMENTS go to it as they are (e.g. --gtest_filter=ReaderTest.*).
# Needs g++-mingw-w64-x86-64, libz-mingw-w64-dev, wine64 and wine.
set -euo pipefail
cd "$(dirname "$0")/.."

e2e_tests="${1:-build/release/tests/quarlix_e2e_tests}"
shift || true
if [ ! -x "$e2e_tests" ]; then
  echo "windows.sh: no end-to-end test binary at $e2e_tests; build the Linux tests first" >&2
  exit 2
fi

step_start=$SECONDS
step_done() { echo "-- $1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }

echo "== cross-building quarlix.exe"
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQUARLIX_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release
cmake --build build/windows -j"$(nproc)"
cmake --build build/windows -j"$(nproc)" --target quarlix_library_unload_check
exe="$PWD/build/windows/quarlix.exe"
step_done "build"

qlx_exe="$PWD/build/windows/qlx.exe"
for program in "$exe" "$qlx_exe"; do
  name="$(basename "$program")"
  echo "== DLLs that $name imports"
  imports="$(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name:/ { print $3 }')"
  echo "$imports"
  unexpected="$(echo "$imports" | grep -viE '^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$' || true)"
  if [ -n "$unexpected" ]; then
    echo "windows.sh: $name must be static, but imports: $unexpected" >&2
    exit 1
  fi

  echo "== the manifest of $name"
  if ! grep -qa '<ws2:longPathAware>true</ws2:longPathAware>' "$program"; then
    echo "windows.sh: $name has no manifest that declares it long-path aware" >&2
    exit 1
  fi
  echo "long-path aware"
done

echo "== wine prefix"
wine="$(command -v /usr/lib/wine/wine64 wine64 wine | head -n 1 || true)"
if [ -z "$wine" ]; then
  echo "windows.sh: wine is not installed" >&2
  exit 2
fi
scratch="$(mktemp -d)"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap stop_wine EXIT
# One persistent server, started before anything else and cut off from this
# script's output: otherwise every run pays for a server start and lingering
# helpers hold the callers' pipes open.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1
step_done "prefix creation"

echo "== a program that writes through libquarlix.dll and unloads it exits"
unload_check="$PWD/build/windows/quarlix_library_unload_check.exe"
library="$PWD/build/windows/libquarlix.dll"
if ! (cd "$scratch" && timeout 60 "$wine" "$unload_check" "$library" unload.qlx); then
  echo "windows.sh: writing through libquarlix.dll and unloading it failed or never ended" >&2
  exit 1
fi
step_done "library unload check"

echo "== the library's tests under wine"
# Built now that wine is ready: the test programs of a cross build are built
# only when named.
cmake --build build/windows -j"$(nproc)" --target quarlix_library_tests
library_tests="$PWD/build/windows/tests/quarlix_library_tests.exe"
if ! (cd "$scratch" && timeout 120 "$wine" "$library_tests"); then
  echo "windows.sh: the library's tests failed under wine" >&2
  exit 1
fi
step_done "library tests"

echo "== end-to-end tests against quarlix.exe and qlx.exe under $wine"
status=0
QUARLIX_TEST_BINARY="$exe" QUARLIX_TEST_QLX_BINARY="$qlx_exe" \
  QUARLIX_TEST_LAUNCHER="$wine" QUARLIX_TEST_CRLF=1 \
  "$e2e_tests" "$@" || status=$?
step_done "end-to-end tests"
exit "$status"

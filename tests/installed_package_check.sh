#!/usr/bin/env bash
# Installs the build into a prefix under it, then builds examples/list_archive.c
# against the installed package twice, through find_package(Quarlix) and
# through pkg-config, and runs both on an archive the built tool creates.
#
#   installed_package_check.sh SOURCE_DIR BUILD_DIR QUARLIX_BINARY
# Exits 77 (skipped) when pkg-config or a C compiler is missing.
set -euo pipefail
source_dir=$1
build_dir=$2
quarlix=$3
work="$build_dir/package-check"
prefix="$work/prefix"

command -v pkg-config >/dev/null || { echo "pkg-config not found"; exit 77; }
command -v cc >/dev/null || { echo "cc not found"; exit 77; }

rm -rf "$work"
mkdir -p "$work/data"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
printf 'hello from the archive\n' >"$work/data/a.txt"
(cd "$work" && "$quarlix" -c test.qlx data >/dev/null)
expected=$'data/a.txt 31 23\nhello from the archive'

# find_package(Quarlix)
cmake -S "$source_dir/examples" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
got=$(LD_LIBRARY_PATH="$prefix/lib" "$work/by-cmake/list_archive" "$work/test.qlx" data/a.txt)
[ "$got" = "$expected" ] || { echo "find_package build printed: $got"; exit 1; }

# pkg-config
libdir=$(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name quarlix.pc)")" pkg-config --variable=libdir quarlix)
# shellcheck disable=SC2046
cc -o "$work/by-pkg-config" "$source_dir/examples/list_archive.c" \
  $(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name quarlix.pc)")" pkg-config --cflags --libs quarlix)
got=$(LD_LIBRARY_PATH="$libdir" "$work/by-pkg-config" "$work/test.qlx" data/a.txt)
[ "$got" = "$expected" ] || { echo "pkg-config build printed: $got"; exit 1; }
echo "the installed package builds and runs through find_package and pkg-config"

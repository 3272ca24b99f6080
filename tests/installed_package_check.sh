#!/usr/bin/env bash
# Installs the build into a prefix under it, then builds examples/list_archive.c
# against the installed package twice, through find_package(Quarlix) and
# through pkg-config, and runs both on an archive the built tool creates; builds
# the C program of doc/library.md against it, shared and static, through pkg-config and
# from a C-only CMake project; checks that the package's CMake files name no
# path of this machine; and imports the installed Python module with no
# variable set.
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
# The C program of doc/library.md, which lists game.qlx.
awk '/^```c$/ { inside = 1; next } /^```$/ { if (inside) exit } inside' \
  "$source_dir/doc/library.md" >"$work/readme.c"
cp "$work/test.qlx" "$work/game.qlx"
pc_path="$(dirname "$(find "$prefix" -name quarlix.pc)")"
# shellcheck disable=SC2046
cc -o "$work/readme-shared" "$work/readme.c" $(PKG_CONFIG_PATH="$pc_path" pkg-config --cflags --libs quarlix)
# shellcheck disable=SC2046
cc -o "$work/readme-static" "$work/readme.c" $(PKG_CONFIG_PATH="$pc_path" pkg-config --cflags quarlix) \
  "$libdir/libquarlix.a" $(PKG_CONFIG_PATH="$pc_path" pkg-config --libs-only-l --static quarlix | sed 's/-lquarlix//')
mkdir -p "$work/readme-cmake"
cp "$work/readme.c" "$work/readme-cmake/"
cat >"$work/readme-cmake/CMakeLists.txt" <<'EOF_CMAKE'
cmake_minimum_required(VERSION 3.16)
project(readme LANGUAGES C)
find_package(Quarlix REQUIRED)
add_executable(readme-shared readme.c)
target_link_libraries(readme-shared PRIVATE Quarlix::quarlix)
add_executable(readme-static readme.c)
target_link_libraries(readme-static PRIVATE Quarlix::quarlix_static)
EOF_CMAKE
cmake -S "$work/readme-cmake" -B "$work/readme-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/readme-cmake/build" >/dev/null
for program in "$work/readme-shared" "$work/readme-static" \
               "$work/readme-cmake/build/readme-shared" "$work/readme-cmake/build/readme-static"; do
  got=$(cd "$work" && LD_LIBRARY_PATH="$libdir" "$program")
  [ "$got" = "data/a.txt" ] || { echo "$program printed: $got"; exit 1; }
  case "$program" in
    *static) if ldd "$program" | grep -q libquarlix; then echo "$program loads libquarlix"; exit 1; fi ;;
  esac
done

# The installed CMake files name no file of this machine.
if grep -n 'INTERFACE_LINK_LIBRARIES.*"/' "$prefix"/lib*/cmake/Quarlix/*.cmake; then
  echo "the installed CMake package holds an absolute path"
  exit 1
fi

# The Python package, found by python3 below the prefix, finds its library with
# no variable set.
module=$(find "$prefix" -path '*/quarlix/__init__.py')
[ -f "$(dirname "$module")/py.typed" ] || { echo "the installed Python package has no py.typed"; exit 1; }
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
if command -v "$python" >/dev/null; then
  got=$(cd "$work" && env -u QUARLIX_LIBRARY PYTHONPATH="$(dirname "$(dirname "$module")")" "$python" -c \
    'import quarlix; print(quarlix.open("test.qlx").read("data/a.txt").decode(), end="")')
  [ "$got" = "hello from the archive" ] || { echo "the installed Python module read: $got"; exit 1; }
fi
echo "the installed package builds and runs through find_package and pkg-config, shared and" \
  "static, and its Python module imports"

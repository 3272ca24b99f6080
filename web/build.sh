#!/usr/bin/env bash
# Builds the web page into build/web/site: a static folder (index.html, the
# scripts, quarlix.wasm) to serve or open from disk. Installs what it needs
# from Debian first (tools/install_web_packages.sh), builds zlib from Debian's
# source package with emscripten, then the core and the C interface with the
# "web" CMake preset. A second run rebuilds only what changed.
#   web/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

tools/install_web_packages.sh

# Debian's emscripten runs its JS optimizer with the node.js on PATH, which
# finds acorn only among Debian's node modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

deps="$root/build/web-deps"
zlib_prefix="$deps/zlib"
if [ ! -f "$zlib_prefix/lib/libz.a" ]; then
  echo "== web: zlib from Debian's source package"
  rm -rf "$deps/zlib-source"
  mkdir -p "$deps/zlib-source"
  (cd "$deps/zlib-source" && apt-get source -q zlib)
  source_dir="$(find "$deps/zlib-source" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*' | head -n 1)"
  (cd "$source_dir" &&
    CFLAGS=-O2 emconfigure ./configure --static --prefix="$zlib_prefix" &&
    emmake make -j2 libz.a &&
    emmake make install)
fi

echo "== web: the page"
emcmake cmake --preset web -DZLIB_INCLUDE_DIR="$zlib_prefix/include" \
  -DZLIB_LIBRARY="$zlib_prefix/lib/libz.a"
cmake --build --preset web -j2
echo "== web: the page is in build/web/site (open index.html, or serve the folder)"

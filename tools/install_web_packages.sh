#!/usr/bin/env bash
# Installs what building and testing the web page needs, all from Debian: the
# compiler (emscripten, with node-acorn for its JS optimizer), the browser and
# its driver for the tests, Firefox for the test of the single-file page, and dpkg-dev for "apt-get source"; and adds the
# deb-src line of the machine's bookworm main repository when there is none,
# so that the web build can fetch zlib's source package. A second run changes
# nothing.
#   tools/install_web_packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=()
if [ "$(id -u)" != 0 ]; then as_root=(sudo); fi

if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "== web packages: adding the deb-src line of bookworm main"
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${as_root[@]}" tee /etc/apt/sources.list.d/quarlix-deb-src.sources >/dev/null
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update
fi

# npm fetches the zip writer the page vendors; where node.js did not bring
# it, Debian's npm does.
npm=()
if ! command -v npm >/dev/null; then npm=(npm); fi

tools/install_packages.sh emscripten node-acorn chromium chromium-driver python3-selenium \
  firefox-esr dpkg-dev xz-utils "${npm[@]}"

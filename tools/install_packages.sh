#!/usr/bin/env bash
# Installs the Debian packages that building and testing quarlix needs, plus any
# packages given as arguments, when they are not installed yet. A second run
# installs nothing. Package lists are fetched (apt-get update) only when apt
# does not know a missing package or its download fails; sudo is used only
# when not running as root.
#   tools/install_packages.sh [EXTRA_PACKAGE...]
set -euo pipefail

packages=(cmake g++ make zlib1g-dev libdeflate-dev libgtest-dev "$@")

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "== packages: no apt on this system; make sure these (or their equivalents) are installed: ${packages[*]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" = 0 ]; then
  echo "== packages: all installed"
  exit 0
fi

as_root=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "== packages: missing ${missing[*]}; as root, run: apt-get update && apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt_get() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"; }

# A package without an install candidate means the lists were never fetched
# (or are too old to name it).
updated=no
for package in "${missing[@]}"; do
  candidate="$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ { print $2 }')"
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    echo "== packages: fetching the package lists"
    apt_get update
    updated=yes
    break
  fi
done

echo "== packages: installing ${missing[*]}"
if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
  # Lists that name a version the mirror no longer has: fetch them and retry.
  [ "$updated" = yes ] && exit 1
  echo "== packages: fetching the package lists and trying again"
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages that building and testing quarlix needs, plus any
# packages given as arguments, when they are not installed yet. A second run
# installs nothing. Package lists are fetched (apt-get update) only when apt
# does not know a missing package or its download fails; sudo is used only
# when not running as root. While another apt run holds apt's locks, it waits
# for them up to ten minutes.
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
# While another apt run works, apt-get waits for the dpkg lock (up to ten
# minutes here) but not for the lock of the package lists, which update takes:
# update_lists retries as long.
lock_wait=600
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
    apt-get -q -o DPkg::Lock::Timeout="$lock_wait" "$@"
}
update_lists() {
  local errors status waited
  errors="$(mktemp)"
  for ((waited = 0; ; waited += 5)); do
    status=0
    apt_get update 2>"$errors" || status=$?
    if [ "$status" = 0 ] || ! grep -q 'Could not get lock' "$errors" || ((waited >= lock_wait)); then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    ((waited > 0)) || echo "== packages: another apt run holds the package lists; waiting"
    sleep 5
  done
}

# A package without an install candidate means the lists were never fetched
# (or are too old to name it).
updated=no
for package in "${missing[@]}"; do
  candidate="$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/ { print $2 }' || true)"
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    echo "== packages: fetching the package lists"
    update_lists
    updated=yes
    break
  fi
done

echo "== packages: installing ${missing[*]}"
if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
  # Lists that name a version the mirror no longer has: fetch them and retry.
  [ "$updated" = yes ] && exit 1
  echo "== packages: fetching the package lists and trying again"
  update_lists
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

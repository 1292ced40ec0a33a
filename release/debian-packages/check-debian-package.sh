#!/usr/bin/env bash
# Checks the Debian packages that the .changes files in FOLDER name for this machine's
# architecture as Debian checks its packages, each in a new copy of the minimal root they were
# built in (sbuild-root.sh, of the release the .changes name):
#  - piuparts installs, removes and purges the binary packages, and fails on anything left behind;
#  - autopkgtest runs the source package's tests (debian/tests) against them.
# Needs root, for piuparts.
#
#   bash release/debian-packages/check-debian-package.sh FOLDER
set -euo pipefail
fail() {
  printf 'check-debian-package.sh: %s\n' "$*" >&2
  exit 1
}
(($# == 1)) || fail "usage: check-debian-package.sh FOLDER"
folder=$(cd "$1" && pwd)
((EUID == 0)) || fail "piuparts and the roots it installs into need root: run this as root"

# changes ARCHITECTURE: the one .changes in FOLDER of ARCHITECTURE ("source" for the source
# package's).
changes() {
  local found=()
  for file in "$folder"/*.changes; do
    if [[ -f $file ]] && grep -qx "Architecture: $1" "$file"; then
      found+=("$file")
    fi
  done
  ((${#found[@]} == 1)) || fail "$folder holds ${#found[@]} .changes for $1, not one: build the" \
    "Debian packages first"
  echo "${found[0]}"
}
source_changes=$(changes source)
binary_changes=$(changes "$(dpkg --print-architecture)")
release=$(sed -n 's/^Distribution: //p' "$binary_changes")
root=$(bash "$(dirname "$0")/sbuild-root.sh" "$release")

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

printf -- '-- %s: piuparts\n' "$(basename "$binary_changes")"
# piuparts copies the root it is given for each of its steps, with the root's own apt sources.
mkdir "$work/root"
tar --directory "$work/root" --extract --file "$root"
piuparts --existing-chroot="$work/root" --keep-sources-list --distribution="$release" \
  "$binary_changes" >"$work/piuparts.log" 2>&1 || {
  cat "$work/piuparts.log"
  fail "piuparts failed on $binary_changes"
}
grep 'PASS:' "$work/piuparts.log"

printf -- '\n-- %s: autopkgtest\n' "$(basename "$source_changes")"
autopkgtest --apt-upgrade --output-dir="$work/autopkgtest" "$source_changes" "$binary_changes" -- \
  unshare --release="$release" --tarball="$root" >"$work/autopkgtest.log" 2>&1 || {
  cat "$work/autopkgtest.log"
  fail "autopkgtest failed on $binary_changes"
}
sed -n '/@@@@ summary$/,$p' "$work/autopkgtest.log"

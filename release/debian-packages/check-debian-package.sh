#!/usr/bin/env bash
# Checks the Debian packages that the .changes files in FOLDER name for this machine's
# architecture as Debian checks its packages, in each Debian RELEASE given (by default the one the
# .changes name, which they were built for), each time in a new copy of that release's minimal
# root (sbuild-root.sh):
#  - piuparts installs, removes and purges the binary packages, and fails on anything left behind;
#  - autopkgtest runs the source package's tests (debian/tests) against them, and that release's
#    libraries.
# Needs root, for piuparts.
#
#   bash release/debian-packages/check-debian-package.sh FOLDER [RELEASE...]
set -euo pipefail
fail() {
  printf 'check-debian-package.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 1)) || fail "usage: check-debian-package.sh FOLDER [RELEASE...]"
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
releases=("${@:2}")
((${#releases[@]})) || releases=("$(sed -n 's/^Distribution: //p' "$binary_changes")")

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

for release in "${releases[@]}"; do
  root=$(bash "$(dirname "$0")/sbuild-root.sh" "$release")
  rm -rf --one-file-system "${work:?}"/*

  printf -- '-- %s, in Debian %s: piuparts\n' "$(basename "$binary_changes")" "$release"
  # piuparts copies the root it is given for each of its steps, with the root's own apt sources.
  mkdir "$work/root"
  tar --directory "$work/root" --extract --file "$root"
  # debconf's own scratch folder, which newer debconf leaves in its cache and which piuparts
  # learnt to pass over only after Debian 12's version.
  piuparts --existing-chroot="$work/root" --keep-sources-list --distribution="$release" \
    --ignore=/var/cache/debconf/tmp.ci/ "$binary_changes" >"$work/piuparts.log" 2>&1 || {
    cat "$work/piuparts.log"
    fail "piuparts failed on $binary_changes in Debian $release"
  }
  grep 'PASS:' "$work/piuparts.log"

  printf -- '\n-- %s, in Debian %s: autopkgtest\n' "$(basename "$source_changes")" "$release"
  autopkgtest --apt-upgrade --output-dir="$work/autopkgtest" "$source_changes" \
    "$binary_changes" -- unshare --release="$release" --tarball="$root" \
    >"$work/autopkgtest.log" 2>&1 || {
    cat "$work/autopkgtest.log"
    fail "autopkgtest failed on $binary_changes in Debian $release"
  }
  sed -n '/@@@@ summary$/,$p' "$work/autopkgtest.log"
  echo
done

#!/usr/bin/env bash
# Checks the Debian packages that the .changes files in FOLDER name for this machine's
# architecture as Debian checks its packages, in each Debian RELEASE given, which must be the one
# they were built for and every later one that Debian has released (releases.sh), each time in a
# new copy of that release's minimal root (sbuild-root.sh):
#  - piuparts installs, removes and purges the binary packages, and fails on anything left behind;
#  - autopkgtest runs the source package's tests (debian/tests) against them, and that release's
#    libraries.
# Needs root, for piuparts.
#
#   bash release/debian-packages/check-debian-package.sh FOLDER RELEASE...
set -euo pipefail
fail() {
  printf 'check-debian-package.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 1)) || fail "usage: check-debian-package.sh FOLDER RELEASE..."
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
bash "$(dirname "$0")/releases.sh" --check "${releases[@]}"

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

# check RELEASE: piuparts and autopkgtest in a new copy of RELEASE's root, in $work/RELEASE.
check() {
  local release=$1 root
  local here=$work/$release
  root=$(bash "$(dirname "$0")/sbuild-root.sh" "$release")
  mkdir "$here"

  printf -- '-- %s, in Debian %s: piuparts\n' "$(basename "$binary_changes")" "$release"
  # piuparts copies the root it is given for each of its steps, with the root's own apt sources.
  # debconf's own scratch folder, which newer debconf leaves in its cache and which piuparts
  # learnt to pass over only after Debian 12's version, is passed over.
  mkdir "$here/root"
  tar --directory "$here/root" --extract --file "$root"
  piuparts --existing-chroot="$here/root" --keep-sources-list --distribution="$release" \
    --ignore=/var/cache/debconf/tmp.ci/ "$binary_changes" >"$here/piuparts.log" 2>&1 || {
    cat "$here/piuparts.log"
    fail "piuparts failed on $binary_changes in Debian $release"
  }
  grep 'PASS:' "$here/piuparts.log"

  printf -- '\n-- %s, in Debian %s: autopkgtest\n' "$(basename "$source_changes")" "$release"
  autopkgtest --apt-upgrade --output-dir="$here/autopkgtest" "$source_changes" \
    "$binary_changes" -- unshare --release="$release" --tarball="$root" \
    >"$here/autopkgtest.log" 2>&1 || {
    cat "$here/autopkgtest.log"
    fail "autopkgtest failed on $binary_changes in Debian $release"
  }
  sed -n '/@@@@ summary$/,$p' "$here/autopkgtest.log"
}

# The releases are checked side by side, each in roots of its own; their reports follow in order.
pids=()
for release in "${releases[@]}"; do
  check "$release" >"$work/$release.report" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!releases[@]}"; do
  wait "${pids[i]}" || failed=1
  cat "$work/${releases[i]}.report"
  echo
done
((failed == 0)) || fail "the packages failed their checks in a release above"

#!/usr/bin/env bash
# Checks the Debian packages in FOLDER for this machine's architecture as Debian checks its
# packages, in new minimal roots of this machine's Debian release, from the mirror its apt sources
# name (docs/RELEASING.md, "The Debian packages"):
#  - piuparts installs, removes and purges the binary package, and fails on anything left behind;
#  - autopkgtest runs the source package's tests (debian/tests) against it, installed in a new
#    copy of the minimal root piuparts made.
# Needs root, debootstrap, piuparts and autopkgtest.
#
#   bash tools/check-debian-package.sh [FOLDER]      (default FOLDER: dist)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "${1:-$source_dir/dist}" && pwd)

fail() {
  printf 'check-debian-package.sh: %s\n' "$*" >&2
  exit 1
}
((EUID == 0)) || fail "piuparts and the roots it installs into need root: run this as root"

architecture=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog --file "$source_dir/debian/changelog" --show-field Version)
name=$(dpkg-parsechangelog --file "$source_dir/debian/changelog" --show-field Source)
dsc=$folder/${name}_$version.dsc
package=$folder/${name}_${version}_$architecture.deb
for file in "$dsc" "$package"; do
  [[ -f $file ]] || fail "$folder holds no $(basename "$file"): build the Debian packages first"
done

# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016 # $(...) is apt's own syntax for its fields
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
  awk -v release="$release" '$2 == release { print $1; exit }')
[[ -n $mirror ]] || fail "the apt sources name no mirror of Debian $release"

work=$(mktemp -d)
roots=()
# Nothing of this machine may stay mounted in a root when it is removed.
cleanup() {
  for root in "${roots[@]}"; do
    umount "$root/dev/pts" "$root/proc" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
# new_root NAME: unpacks the minimal root piuparts kept into $work/NAME, with /proc and the
# machine's pseudo-terminals mounted.
new_root() {
  local root=$work/$1
  mkdir "$root"
  roots+=("$root")
  tar -xzf "$work/root.tar.gz" -C "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev/pts "$root/dev/pts"
}

printf -- '-- %s: piuparts\n' "$(basename "$package")"
# The minimal root piuparts makes is kept, as it was before the package came in, for
# autopkgtest.
piuparts --save="$work/root.tar.gz" --distribution="$release" --mirror="$mirror" "$package" \
  >"$work/piuparts.log" 2>&1 || {
  cat "$work/piuparts.log"
  fail "piuparts failed on $package"
}
grep 'PASS:' "$work/piuparts.log"

printf -- '\n-- %s: autopkgtest\n' "$(basename "$dsc")"
new_root tests
autopkgtest --output-dir="$work/autopkgtest" "$dsc" "$package" -- chroot "$work/tests" \
  >"$work/autopkgtest.log" 2>&1 || {
  cat "$work/autopkgtest.log"
  fail "autopkgtest failed on $package"
}
sed -n '/@@@@ summary$/,$p' "$work/autopkgtest.log"

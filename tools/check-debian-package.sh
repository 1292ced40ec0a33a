#!/usr/bin/env bash
# Installs each Debian package in FOLDER that this machine's architecture runs as Debian tests its
# packages, in new minimal roots of this machine's Debian release, from the mirror its apt sources
# name (docs/RELEASING.md, "The Debian packages"):
#  - piuparts installs, removes and purges it, and fails on anything left behind;
#  - in a new root, apt-get installs it as a user does; then `tovar` on the PATH must answer the
#    transcripts exactly, `man tovar` must show its page, and after `apt-get purge` none of its
#    files may be left.
# Needs root, debootstrap and piuparts.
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
packages=()
for package in "$folder"/*.deb; do
  [[ ! -e $package || $(dpkg-deb --field "$package" Architecture) != "$architecture" ]] ||
    packages+=("$package")
done
((${#packages[@]})) || fail "$folder holds no Debian package for $architecture to check"

# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016 # $(...) is apt's own syntax for its fields
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
  awk -v release="$release" '$2 == release { print $1; exit }')
[[ -n $mirror ]] || fail "the apt sources name no mirror of Debian $release"

work=$(mktemp -d)
root=$work/root
# Nothing of this machine may stay mounted in the root when it is removed.
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
in_root() {
  chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}

for package in "${packages[@]}"; do
  name=$(dpkg-deb --field "$package" Package)
  printf '\n-- %s: piuparts\n' "$package"
  # The minimal root piuparts makes is kept, as it was before the package came in, for the
  # installation below.
  piuparts --save="$work/root.tar.gz" --distribution="$release" --mirror="$mirror" "$package" \
    >"$work/piuparts.log" 2>&1 || {
    cat "$work/piuparts.log"
    fail "piuparts failed on $package"
  }
  grep 'PASS:' "$work/piuparts.log"

  printf '\n-- %s: apt-get install, then the program, its page and apt-get purge\n' "$package"
  rm -rf --one-file-system "$root"
  mkdir "$root"
  tar -xzf "$work/root.tar.gz" -C "$root"
  mount -t proc proc "$root/proc"
  cp "$package" "$root/tmp/"
  in_root apt-get update -q
  # man-db, for man, as a user has it.
  in_root apt-get install -q -y man-db "/tmp/$(basename "$package")"
  # Its paths, without the root folder "/.".
  mapfile -t installed < <(in_root dpkg-query --listfiles "$name" | grep -vx '/\.')
  ((${#installed[@]})) || fail "dpkg lists no file of $name"

  python3 "$source_dir/tests/dialogue_test.py" -k Transcripts chroot "$root" "$name"

  # The page as man shows it there, against the packaged page as man here shows it.
  shown=$(in_root env MANWIDTH=80 man -P cat "$name")
  dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/share/man/man1/$name.1.gz" >"$work/page.gz"
  [[ $shown == "$(LC_ALL=C.UTF-8 MANWIDTH=80 man -P cat -l "$work/page.gz")" ]] ||
    fail "man $name in the root shows not the packaged page but: $shown"
  echo "man $name: the packaged page, $(wc -l <<<"$shown") lines"

  in_root apt-get purge -q -y "$name"
  left=()
  for path in "${installed[@]}"; do
    # A folder that another package owns too, such as /usr/bin, stays.
    if [[ -e $root$path ]] && ! { [[ -d $root$path ]] && in_root dpkg-query --search "$path" \
      >/dev/null 2>&1; }; then
      left+=("$path")
    fi
  done
  ((${#left[@]} == 0)) || fail "apt-get purge $name left ${left[*]}"
  ! in_root dpkg-query --status "$name" >/dev/null 2>&1 || fail "dpkg still knows $name"
  echo "apt-get purge $name: none of its ${#installed[@]} paths is left, but folders others own"
  umount "$root/proc"
done

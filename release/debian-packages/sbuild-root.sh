#!/usr/bin/env bash
# Prints the path of the minimal root of Debian RELEASE for this machine's architecture, in which
# the Debian packages are built (sbuild) and checked (piuparts, autopkgtest, apt), and makes it
# first when it is not there: with mmdebstrap's buildd variant (the Essential packages, apt and
# build-essential), in unshare mode, from RELEASE, its updates and its security fixes (not its
# backports), on the mirrors that this machine's apt takes Debian and its security fixes from,
# into
# ${XDG_CACHE_HOME:-~/.cache}/sbuild/RELEASE-ARCHITECTURE.tar.zst, where sbuild itself looks for
# it. sbuild brings its packages up to date at every build; delete it to have it made anew.
#
#   bash release/debian-packages/sbuild-root.sh RELEASE
set -euo pipefail
fail() {
  printf 'sbuild-root.sh: %s\n' "$*" >&2
  exit 1
}
(($# == 1)) || fail "usage: sbuild-root.sh RELEASE"
release=$1

# Unshare mode maps the root's users to subordinate ids of whoever makes or uses it. Debian's
# adduser gives every user it makes some, but not root, which gets the usual range here.
user=$(id -un)
for ids in /etc/subuid /etc/subgid; do
  if ! grep -qsE "^($user|$(id -u)):" "$ids"; then
    ((EUID == 0)) || fail "the build root's users are subordinate ids of $user's, and $ids" \
      "gives $user none: as root, usermod --add-subuids 100000-165535 --add-subgids" \
      "100000-165535 $user"
    usermod "--add-sub${ids#/etc/sub}s" 100000-165535 root
  fi
done

native=$(dpkg --print-architecture)
root=${XDG_CACHE_HOME:-$HOME/.cache}/sbuild/$release-$native.tar.zst
if [[ ! -f $root ]]; then
  # The root's apt sources: the release and its updates from the mirror of this machine's
  # Debian, and its security fixes from that of its security fixes, "deb URI SUITE main".
  # Backports, which the machine may have, are no part of the release.
  # shellcheck source=tools/debian-sources.sh
  . "$(dirname "$0")/../../tools/debian-sources.sh"
  found=$(debian_sources) || fail "apt's package lists name no Debian release: apt-get update"
  read -r _ mirror security _ <<<"$found"
  [[ $security != - ]] || fail "apt's sources name no mirror of Debian's security fixes to take" \
    "$release from"
  sources=("deb $mirror $release main" "deb $mirror $release-updates main"
    "deb $security $release-security main")
  printf 'sbuild-root.sh: making the build root %s from:\n' "$root" >&2
  printf '  %s\n' "${sources[@]}" >&2
  mkdir -p "$(dirname "$root")"
  # Written aside first, so that a failure leaves no root behind; mmdebstrap takes the format
  # from the name's ending.
  partial=$(dirname "$root")/partial-$(basename "$root")
  log=$(mktemp)
  trap 'rm -f "$log" "$partial"' EXIT
  # Nothing in the root is kept after a build, so dpkg need not wait for each file to be written.
  mmdebstrap --mode=unshare --variant=buildd --architectures="$native" \
    --dpkgopt=force-unsafe-io "$release" "$partial" "${sources[@]}" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "mmdebstrap could not make the build root"
  }
  mv "$partial" "$root"
fi
echo "$root"

#!/usr/bin/env bash
# Prints the path of the minimal root of this machine's Debian release and architecture that the
# Debian packages are built in, with sbuild, and makes it first when it is not there: with
# mmdebstrap's buildd variant (the Essential packages, apt and build-essential), in unshare mode,
# from the suites of the release that apt's sources name, into
# ${XDG_CACHE_HOME:-~/.cache}/sbuild/RELEASE-ARCHITECTURE.tar.zst, where sbuild itself looks for
# it. sbuild brings its packages up to date at every build; delete it to have it made anew.
# Needs mmdebstrap, zstd, with which it compresses the root, and uidmap, and subordinate user and
# group ids for whoever runs it.
#
#   bash tools/sbuild-root.sh
set -euo pipefail
fail() {
  printf 'sbuild-root.sh: %s\n' "$*" >&2
  exit 1
}

# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
native=$(dpkg --print-architecture)
root=${XDG_CACHE_HOME:-$HOME/.cache}/sbuild/$release-$native.tar.zst
if [[ ! -f $root ]]; then
  # The root's apt sources are this machine's for its release, its updates and security fixes
  # among them: "deb URI SUITE COMPONENT", each once.
  # shellcheck disable=SC2016 # $(...) is apt's own syntax for its fields
  mapfile -t sources < <(apt-get indextargets 'Created-By: Packages' \
    --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v release="$release" '$3 == release || index($3, release "-") == 1' | sort -u)
  ((${#sources[@]})) || fail "the apt sources name no mirror of Debian $release"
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

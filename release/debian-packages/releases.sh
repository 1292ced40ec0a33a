#!/usr/bin/env bash
# Prints the Debian releases that the packages are checked in, oldest first, one a line: the one
# debian/changelog names, which they are built for, and every later one that Debian has released
# by today, as the table of releases of distro-info-data says. The README promises the packages
# for that release or later.
#
#   bash release/debian-packages/releases.sh
set -euo pipefail
fail() {
  printf 'releases.sh: %s\n' "$*" >&2
  exit 1
}
changelog=$(dirname "$0")/../../debian/changelog
built_for=$(dpkg-parsechangelog --file "$changelog" --show-field Distribution)
table=/usr/share/distro-info/debian.csv
[[ -f $table ]] || fail "no table of Debian's releases at $table: install distro-info-data"
# Its columns: version, codename, series, created, release, eol, and so on.
awk -F, -v built_for="$built_for" -v today="$(date -u +%F)" '
  NR > 1 && $3 == built_for { found = 1 }
  found && $5 != "" && $5 <= today { print $3 }
  END { if (!found) exit 1 }' "$table" ||
  fail "$table does not name $built_for, the release that $changelog names"

#!/usr/bin/env bash
# Prints the Debian releases that the packages are checked in, oldest first, one a line: the one
# debian/changelog names, which they are built for, and every later one that Debian has released
# by today, as the table of releases of distro-info-data says. The README promises the packages
# for that release or later.
#
# An old table would leave a release out unseen, so the table must be the one that the newest
# distro-info-data apt offers installed, unchanged, and it must name a release after the one they
# are built for, as every table since that release came out does.
#
# With --check, prints nothing and fails unless the RELEASEs given, the list that a check was
# handed, hold the release they are built for and every later one that Debian has released.
#
#   bash release/debian-packages/releases.sh
#   bash release/debian-packages/releases.sh --check RELEASE...
set -euo pipefail
fail() {
  printf 'releases.sh: %s\n' "$*" >&2
  exit 1
}
changelog=$(dirname "$0")/../../debian/changelog
built_for=$(dpkg-parsechangelog --file "$changelog" --show-field Distribution)
[[ -n $built_for ]] || fail "$changelog names no release"
package=distro-info-data
table=/usr/share/distro-info/debian.csv
[[ -f $table ]] || fail "no table of Debian's releases at $table: install $package"

changed=$(dpkg --verify "$package" 2>&1) || fail "dpkg cannot verify $package: $changed"
[[ $changed != *" $table"* ]] || fail "$table is not as $package installed it: reinstall $package"
installed=$(dpkg-query --show --showformat='${Version}' "$package")
candidate=$(LC_ALL=C apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
if [[ -n $candidate && $candidate != "(none)" ]] &&
  dpkg --compare-versions "$installed" lt "$candidate"; then
  fail "$table is $package $installed, older than the $candidate that apt offers: as root," \
    "apt-get install --only-upgrade $package"
fi

# Its columns: version, codename, series, created, release, eol, and so on.
releases=$(awk -F, -v built_for="$built_for" -v today="$(date -u +%F)" '
  NR > 1 && $3 == built_for { found = NR }
  found && NR > found { later = 1 }
  found && $5 != "" && $5 <= today { print $3 }
  END { exit found ? (later ? 0 : 3) : 2 }' "$table") || case $? in
  2) fail "$table does not name $built_for, the release that $changelog names" ;;
  3) fail "$table names no release after $built_for, as a table older than $built_for's" \
    "release would not: bring $package up to date" ;;
  *) fail "awk could not read $table" ;;
esac
[[ $releases == "$built_for"* ]] || fail "$table gives no release date for $built_for"

if [[ ${1:-} != --check ]]; then
  echo "$releases"
  exit
fi
shift
missing=()
for release in $releases; do
  [[ " $* " == *" $release "* ]] || missing+=("$release")
done
((${#missing[@]} == 0)) || fail "the packages are not checked in Debian ${missing[*]}, only in:" \
  "${*:-no release at all}"

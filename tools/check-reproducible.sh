#!/usr/bin/env bash
# Builds the release archives in FOLDER again from the last commit, without the tests, in a clone
# at another path, with another umask, time zone and locale (as root: as another user, under
# fakeroot), and compares the two byte for byte. A difference fails, and diffoscope shows where.
#
#   bash tools/check-reproducible.sh [FOLDER]      (default FOLDER: dist)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
archives=$(cd "${1:-$source_dir/dist}" && pwd)

fail() {
  printf 'check-reproducible.sh: %s\n' "$*" >&2
  exit 1
}

shopt -s nullglob
made=("$archives"/tovar-*.tar.gz "$archives"/tovar-*.zip)
((${#made[@]})) || fail "no release archive in $archives"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/another/path/tovar
# Its own copy of every file, since it may be handed to another user.
git clone -q --no-hardlinks "$source_dir" "$clone"

# Another user, where there is one to be: the archives must not name whoever made them.
as_builder=()
if ((EUID == 0)) && command -v setpriv >/dev/null; then
  chown -R nobody: "$work"
  as_builder=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$work")
fi

for archive in "${made[@]}"; do
  name=$(basename "$archive")
  package=${name#tovar-*-}
  package=${package%.tar.gz}
  package=${package%.zip}
  configure=$package
  [[ $package != linux-x64 ]] || configure=default
  printf '\n-- %s: built again in %s\n' "$name" "$clone"
  (
    cd "$clone"
    umask 077
    export TZ=Asia/Kathmandu LC_ALL=C.UTF-8
    "${as_builder[@]}" cmake --preset "$configure" -DBUILD_TESTING=OFF --no-warn-unused-cli
    "${as_builder[@]}" cmake --build --preset "$configure"
    "${as_builder[@]}" fakeroot cpack --preset "$package"
  ) >"$work/$package.log" 2>&1 || {
    cat "$work/$package.log"
    fail "$name could not be built again"
  }
done

different=0
for archive in "${made[@]}"; do
  again=$clone/dist/$(basename "$archive")
  if [[ ! -e $again ]]; then
    echo "not made again: $(basename "$archive"), which is not of the last commit's version"
    different=1
  elif cmp -s "$archive" "$again"; then
    echo "the same bytes: $(basename "$archive")"
  else
    diffoscope "$archive" "$again" || true
    different=1
  fi
done
((different == 0)) || fail "the archives above differ from those built again"

#!/usr/bin/env bash
# Builds the release archives in FOLDER again and compares them byte for byte: the source archive
# from a clone of the last commit, and the program archives from that source archive, unpacked
# outside any git checkout and dated by SOURCE_DATE_EPOCH, from which the manual page and the
# archives' files take their date. Both are built at another path, with another umask, time zone
# and locale (as root: as another user, under fakeroot). A difference fails, and diffoscope shows
# where; a package upgraded between the builds is named first. It needs all four archives of the
# project's version: the source and the Linux, 32- and 64-bit Windows programs.
#
#   bash tools/check-reproducible.sh [FOLDER]      (default FOLDER: dist)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
archives=$(cd "${1:-$source_dir/dist}" && pwd)

fail() {
  printf 'check-reproducible.sh: %s\n' "$*" >&2
  exit 1
}

# The version, as project() in CMakeLists.txt gives it.
version=$(sed -n 's/^project(tovar VERSION \([0-9.]*\)[ )].*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || fail "no version in $source_dir/CMakeLists.txt"
source_archive=$archives/tovar-$version-source.tar.gz
programs=()
for name in linux-x64.tar.gz windows-x86.zip windows-x64.zip; do
  programs+=("$archives/tovar-$version-$name")
done
missing=()
for archive in "$source_archive" "${programs[@]}"; do
  [[ -f $archive ]] || missing+=("$(basename "$archive")")
done
((${#missing[@]} == 0)) || fail "$archives lacks ${missing[*]}: make every archive first"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the builds read is copied here first: the builder may not enter the checkout's folder.
cp "$source_archive" "$work/"
clone=$work/another/path/tovar
# Its own copy of every file, since it may be handed to another user.
git clone -q --no-hardlinks "$source_dir" "$clone"
unpacked=$work/elsewhere
mkdir -p "$unpacked"

# Another user, where there is one to be: the archives must not name whoever made them.
as_builder=()
if ((EUID == 0)) && command -v setpriv >/dev/null; then
  chown -R nobody: "$work"
  as_builder=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$work")
fi

# build NAME DIR COMMAND...: runs a step of a build elsewhere, in DIR, as the builder; shows the
# build's log if it fails.
build() {
  local name=$1 dir=$2 log=$work/$1.log
  shift 2
  (
    cd "$dir"
    umask 077
    export TZ=Asia/Kathmandu LC_ALL=C.UTF-8
    "${as_builder[@]}" "$@"
  ) >>"$log" 2>&1 || {
    cat "$log"
    fail "$name could not be built again"
  }
}

# package_versions ARCHIVE: "package version", one per line, for each Debian package that the
# build information in a program archive names.
package_versions() {
  python3 - "$1" <<'PYTHON' | tr -d '\r' | sed -n '/^[^ ]* [^ ]*$/p' | sort
import sys, tarfile, zipfile
name = sys.argv[1]
if name.endswith(".zip"):
    with zipfile.ZipFile(name) as archive:
        found = [n for n in archive.namelist() if n.endswith("/BUILDINFO.txt")]
        sys.stdout.write(archive.read(found[0]).decode())
else:
    with tarfile.open(name) as archive:
        found = [m for m in archive.getmembers() if m.name.endswith("/BUILDINFO")]
        sys.stdout.write(archive.extractfile(found[0]).read().decode())
PYTHON
}

# toolchain_change ARCHIVE AGAIN: "package A → B, ..." for the packages whose versions differ
# between the two archives' build information; nothing when they are the same.
toolchain_change() {
  join <(package_versions "$1") <(package_versions "$2") |
    awk '$2 != $3 { printf "%s%s %s \342\206\222 %s", (n++ ? ", " : ""), $1, $2, $3 }'
}

source_name=$(basename "$source_archive")
printf '\n-- %s: made again in %s\n' "$source_name" "$clone"
build "$source_name" "$clone" cmake --preset default -DBUILD_TESTING=OFF --no-warn-unused-cli
build "$source_name" "$clone" cmake --build --preset source-archive

# The published source archive, as whoever downloads it gets it.
build "$source_name" "$unpacked" tar -xzf "$work/$source_name"
tree=$(echo "$unpacked"/tovar-*)
# Outside a checkout, the configure (for the manual page) and the packaging take the date from it.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for archive in "${programs[@]}"; do
  name=$(basename "$archive")
  package=${name#tovar-*-}
  package=${package%.tar.gz}
  package=${package%.zip}
  configure=$package
  [[ $package != linux-x64 ]] || configure=default
  printf '\n-- %s: built again from %s in %s\n' "$name" "$source_name" "$tree"
  build "$name" "$tree" cmake --preset "$configure" -DBUILD_TESTING=OFF --no-warn-unused-cli
  build "$name" "$tree" cmake --build --preset "$configure"
  build "$name" "$tree" fakeroot cpack --preset "$package"
done

different=0
for archive in "$source_archive" "${programs[@]}"; do
  again=$tree/dist/$(basename "$archive")
  [[ $archive != "$source_archive" ]] || again=$clone/dist/$source_name
  if [[ ! -e $again ]]; then
    echo "not made again: $(basename "$archive")"
    different=1
  elif cmp -s "$archive" "$again"; then
    echo "the same bytes: $(basename "$archive")"
  else
    # A package upgraded between the two builds explains the difference before any byte does.
    if [[ $archive != "$source_archive" ]]; then
      changed=$(toolchain_change "$archive" "$again") || changed=""
      [[ -z $changed ]] || echo "the toolchain changed between the builds: $changed"
    fi
    diffoscope "$archive" "$again" || true
    different=1
  fi
done
((different == 0)) || fail "the archives above differ from those built again"

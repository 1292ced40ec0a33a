#!/usr/bin/env bash
# Builds the release archives in FOLDER again and compares them byte for byte: the source archive
# from a clone of the last commit, each target's program archive (and Windows Installer package)
# from that source archive, unpacked elsewhere, as another user with another umask, time zone and
# locale, and beside them the Debian packages from it with the clone's debian/ folder, in new build
# roots
# (docs/RELEASING.md, "Reproducibility"). The targets are the project's package presets, and CMake
# names their archives; all of them must be in FOLDER, and so must every Debian package that is
# built again.
#
#   bash tools/check-reproducible.sh [FOLDER]      (default FOLDER: dist)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
archives=$(cd "${1:-$source_dir/dist}" && pwd)

fail() {
  printf 'check-reproducible.sh: %s\n' "$*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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

# archive_names NAME DIR CONFIGURE...: configures a build in DIR, which writes the names of the
# archives it makes into $work/NAME.names: its program archive's, the source archive's, the
# architectures the Debian packages are cross-built for, then its Windows Installer package's
# (an empty line where it makes none).
archive_names() {
  local name=$1 dir=$2
  shift 2
  build "$name" "$dir" "$@" -DBUILD_TESTING=OFF -DTOVAR_WRITE_ARCHIVE_NAMES="$work/$name.names" \
    --no-warn-unused-cli
}

# The targets, one per package preset, each named as the preset is.
mapfile -t targets < <(cd "$source_dir" && cmake --list-presets=package |
  sed -n 's/^  "\([^"]*\)".*/\1/p')
((${#targets[@]})) || fail "CMakePresets.json has no package preset, so no target to build"

# Every archive's name, from the clone's configure of each target, before anything is built.
archive_names source "$clone" cmake -S . -B build-source -DTOVAR_ARCHIVE_DIR="$clone/dist"
source_name=$(sed -n 2p "$work/source.names")
read -ra cross_architectures < <(sed -n 3p "$work/source.names")
programs=()
installers=()
for target in "${targets[@]}"; do
  archive_names "$target" "$clone" cmake --preset "$target"
  programs+=("$(sed -n 1p "$work/$target.names")")
  installer=$(sed -n 4p "$work/$target.names")
  [[ -z $installer ]] || installers+=("$installer")
done
missing=()
for name in "$source_name" "${programs[@]}" "${installers[@]}"; do
  [[ -f $archives/$name ]] || missing+=("$name")
done
((${#missing[@]} == 0)) || fail "$archives lacks ${missing[*]}: make every archive first"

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

printf '\n-- %s: made again in %s\n' "$source_name" "$clone"
build "$source_name" "$clone" cmake --build build-source --target source_archive

# The published source archive, as whoever downloads it gets it; what the builds read is copied
# here first, since the builder may not enter the checkout's folder.
cp "$archives/$source_name" "$work/"
[[ -z ${as_builder[*]} ]] || chown nobody: "$work/$source_name"
build "$source_name" "$unpacked" tar -xzf "$work/$source_name"
tree=$(echo "$unpacked"/*)
# build_as_invoker NAME DIR COMMAND...: as build, but as whoever runs this script, whose
# subordinate ids sbuild needs; sbuild builds as a user of its own root's, whoever starts it.
build_as_invoker() {
  local as_builder=()
  build "$@"
}

# The Debian packages, with the clone's script and debian/ folder, without their tests, which
# change nothing in them. git reads the clone, which the builder owns, when told it is safe to.
# They are built in roots of their own, mostly installing packages there, so beside the program
# archives.
debian_again=$work/debian-packages
printf '\n-- the Debian packages: built again from %s, beside the programs\n' "$source_name"
build_as_invoker "Debian packages" "$work" env DEB_BUILD_OPTIONS=nocheck GIT_CONFIG_COUNT=1 \
  GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$clone" \
  bash "$clone/tools/build-debian-packages.sh" "$work/$source_name" "$debian_again" \
  "${cross_architectures[@]}" &
debian_pid=$!

# Outside a checkout, the configure (for the manual page) and the packaging take the date from it.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for i in "${!targets[@]}"; do
  target=${targets[i]}
  printf '\n-- %s: built again from %s in %s\n' "${programs[i]}" "$source_name" "$tree"
  build "$target" "$tree" cmake --preset "$target" -DBUILD_TESTING=OFF --no-warn-unused-cli
  build "$target" "$tree" cmake --build --preset "$target"
  build "$target" "$tree" fakeroot cpack --preset "$target"
  [[ -z $(sed -n 4p "$work/$target.names") ]] ||
    build "$target" "$tree" cmake --build --preset "$target" --target msi
done
wait "$debian_pid" || exit 1

# A .buildinfo records when and in which folder its build ran, so it differs from build to build;
# the checksums it records are those of the packages compared here.
debian_packages=()
for again in "$debian_again"/*; do
  [[ $again == *.sha256 || $again == *.buildinfo ]] || debian_packages+=("$(basename "$again")")
done
((${#debian_packages[@]})) || fail "no Debian package was built again"
for name in "${debian_packages[@]}"; do
  [[ -f $archives/$name ]] || missing+=("$name")
done
((${#missing[@]} == 0)) || fail "$archives lacks ${missing[*]}: make every Debian package first"
# A Debian package of tovar in FOLDER that was not built again is reported below.
for archive in "$archives"/tovar_* "$archives"/tovar-dbgsym_*; do
  name=$(basename "$archive")
  [[ ! -f $archive || $name == *.sha256 || $name == *.buildinfo || -f $debian_again/$name ]] ||
    debian_packages+=("$name")
done

different=0
for name in "$source_name" "${programs[@]}" "${installers[@]}" "${debian_packages[@]}"; do
  archive=$archives/$name
  again=$tree/dist/$name
  [[ $name != "$source_name" ]] || again=$clone/dist/$name
  [[ ! -f $debian_again/$name ]] || again=$debian_again/$name
  if [[ ! -e $again ]]; then
    echo "not made again: $name"
    different=1
  elif cmp -s "$archive" "$again"; then
    echo "the same bytes: $name"
  else
    # A package upgraded between the two builds explains the difference before any byte does.
    if [[ " ${programs[*]} " == *" $name "* ]]; then
      changed=$(toolchain_change "$archive" "$again") || changed=""
      [[ -z $changed ]] || echo "the toolchain changed between the builds: $changed"
    fi
    diffoscope "$archive" "$again" || true
    different=1
  fi
done
# Each .buildinfo beside the one of the build again: the fields in which they differ, which must
# not be the packages' checksums.
for again in "$debian_again"/*.buildinfo; do
  name=$(basename "$again")
  if [[ ! -f $archives/$name ]]; then
    echo "not in $archives: $name"
    different=1
    continue
  fi
  python3 - "$archives/$name" "$again" <<'PYTHON' || different=1
import re, sys
def fields(path):
    with open(path, encoding="utf-8") as file:
        return dict(re.findall(r"^([\w-]+):(.*(?:\n[ \t].*)*)", file.read(), re.MULTILINE))
published, again = fields(sys.argv[1]), fields(sys.argv[2])
differ = sorted(n for n in published.keys() | again.keys() if published.get(n) != again.get(n))
print(f"{sys.argv[1].rpartition('/')[2]}: built again, it differs in {', '.join(differ) or 'nothing'}")
sys.exit("Checksums-Sha256" in differ)
PYTHON
done
((different == 0)) || fail "the archives above differ from those built again"

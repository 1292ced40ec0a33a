#!/usr/bin/env bash
# Builds tovar's Debian packages as Debian builds them, from a release's source archive and the
# debian/ folder of this checkout's last commit (or, in an unpacked source package, its debian/
# folder), into FOLDER, each file with its SHA-256 beside it:
#  - the source package, with dpkg-source, whose upstream tarball is the source archive, byte for
#    byte, and its .changes;
#  - from it, with sbuild in unshare mode, each in a new copy of the minimal root that
#    sbuild-root.sh makes of the Debian release debian/changelog names, holding only
#    build-essential and what the package's Build-Depends name: the binary packages for this
#    machine's architecture, with every test a package build runs, and those for each
#    CROSS_ARCHITECTURE, cross-built as Debian cross-builds, without the tests; each build with
#    the .buildinfo that records what built it and the .changes that names its files;
#  - blhc reads each build's log, which fails it when a compiler or linker line lacks one of
#    Debian's hardening flags.
# Like any Debian package the packages are dated by debian/changelog.
#
#   bash release/debian-packages/build-debian-packages.sh SOURCE_ARCHIVE FOLDER [CROSS_ARCHITECTURE...]
set -euo pipefail
fail() {
  printf 'build-debian-packages.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 2)) || fail "usage: build-debian-packages.sh SOURCE_ARCHIVE FOLDER [CROSS_ARCHITECTURE...]"
[[ -f $1 ]] || fail "no source archive at $1: make it first"
source_archive=$(realpath "$1")
mkdir -p "$2"
folder=$(cd "$2" && pwd)
cross_architectures=("${@:3}")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# sbuild's own settings alone: a user's ~/.sbuildrc could add repositories or packages to the
# root. It is Perl, and must end true.
printf '1;\n' >"$work/sbuildrc"
export SBUILD_CONFIG=$work/sbuildrc

# The source package, from the source archive unpacked and the debian/ folder. The
# Debian tarball records the files' modes, which are the usual ones whatever the umask.
mkdir "$work/upstream"
tar -xzf "$source_archive" -C "$work/upstream"
tree=$(echo "$work"/upstream/*)
[[ ! -e $tree/debian ]] || fail "$source_archive holds a debian/ folder, which a source archive" \
  "leaves out"
if [[ -e $source_dir/.git ]]; then
  git -C "$source_dir" archive --format=tar HEAD debian | tar -xf - -C "$tree" ||
    fail "git finds no debian/ folder in the last commit of $source_dir"
else
  cp -R "$source_dir/debian" "$tree/" || fail "$source_dir holds no debian/ folder"
fi
chmod -R u+rwX,go=rX "$tree"
name=$(dpkg-parsechangelog --file "$tree/debian/changelog" --show-field Source)
version=$(dpkg-parsechangelog --file "$tree/debian/changelog" --show-field Version)
cp "$source_archive" "$work/${name}_${version%-*}.orig.tar.gz"
source_changes=${name}_${version}_source.changes
{
  (cd "$work" && dpkg-source --build "$tree") &&
    (cd "$tree" && dpkg-genchanges --build=source -u"$work" -O"$work/$source_changes")
} >"$work/source.log" 2>&1 || {
  cat "$work/source.log"
  fail "dpkg-source could not build the source package"
}
dsc=${name}_${version}.dsc

# The minimal root of the release the changelog names, made once.
release=$(dpkg-parsechangelog --file "$tree/debian/changelog" --show-field Distribution)
root=$(bash "$here/sbuild-root.sh" "$release")
native=$(dpkg-architecture --query DEB_BUILD_ARCH)

# build ARCHITECTURE OPTION...: builds the binary packages for ARCHITECTURE from the source
# package with sbuild and these options, into $work/ARCHITECTURE, its log into
# $work/ARCHITECTURE.log.
build() {
  local architecture=$1
  shift
  mkdir "$work/$architecture"
  sbuild --chroot-mode=unshare --chroot="$root" --dist="$release" --arch-any --no-arch-all \
    --no-source --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
    --build-dir="$work/$architecture" "$@" "$work/$dsc" >"$work/$architecture.log" 2>&1
}

architectures=("$native" "${cross_architectures[@]}")
pids=()
build "$native" &
pids+=($!)
for architecture in "${cross_architectures[@]}"; do
  DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
    build "$architecture" --host="$architecture" --profiles=cross,nocheck &
  pids+=($!)
done
for i in "${!architectures[@]}"; do
  architecture=${architectures[i]}
  wait "${pids[i]}" || {
    cat "$work/$architecture.log"
    fail "sbuild could not build the packages for $architecture"
  }
  # sbuild's own log of the build, which the log above ends by naming.
  build_log=$work/$architecture/${name}_${version}_$architecture.build
  [[ -f $build_log ]] || fail "sbuild left no build log for $architecture"
  # blhc names the lines it finds at fault; with --debian it takes PIE, which Debian's GCC builds
  # by default, as given.
  printf -- '-- blhc on the build for %s\n' "$architecture"
  blhc --all --debian "$build_log" || fail "blhc found a compiler or linker line without" \
    "Debian's hardening flags in the build for $architecture"
  # The fortify level each of the program's sources is compiled with: the last one given.
  fortified=$(sed -En 's|.*(-D_FORTIFY_SOURCE=[0-9]).* -c \S*/src/([^/ ]+\.cpp)$|\2: \1|p' \
    "$build_log")
  [[ -n $fortified ]] || fail "the build log for $architecture shows no compile line of src/"
  printf '%s\n' "$fortified"
done

# The packages, each with its SHA-256, in place of any of an earlier build.
rm -f "$folder/${name}"_* "$folder/${name}"-dbgsym_*
made=("$work/$dsc" "$work/${name}_${version%-*}.orig.tar.gz" "$work"/*.debian.tar.*
  "$work/$source_changes")
for architecture in "${architectures[@]}"; do
  built=$work/$architecture/${name}_${version}_$architecture
  made+=("$work/$architecture"/*.deb "$built.buildinfo" "$built.changes")
done
cp "${made[@]}" "$folder/"
published=()
for file in "${made[@]}"; do
  published+=("$folder/$(basename "$file")")
done
bash "$here/../publishing/write-sha256.sh" "${published[@]}"

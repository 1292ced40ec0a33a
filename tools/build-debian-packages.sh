#!/usr/bin/env bash
# Builds tovar's Debian packages as Debian builds them, from a release's source archive, into
# FOLDER, each file with its SHA-256 beside it (docs/RELEASING.md, "The Debian packages"):
#  - the source package, with dpkg-source: the source archive, byte for byte, as its upstream
#    tarball, and the debian/ folder it holds, or with --debian-from that of CHECKOUT's last
#    commit instead: for a new Debian revision of an upstream version already released, whose
#    source archive it takes;
#  - from that source package, unpacked with dpkg-source, the binary packages for this machine's
#    architecture, with every test a package build runs, and beside them those for each
#    CROSS_ARCHITECTURE, cross-built as Debian cross-builds, without the tests;
#  - blhc reads each build's log, which fails it when a compiler or linker line lacks one of
#    Debian's hardening flags.
# Like any Debian package they are dated by debian/changelog, whatever SOURCE_DATE_EPOCH says.
# Needs dpkg-dev, debhelper, blhc, and what debian/control names, for the build architecture
# and, through multiarch, for each cross architecture (its cross compiler, libc6-dev and
# libstdc++-dev).
#
#   bash tools/build-debian-packages.sh [--debian-from CHECKOUT] SOURCE_ARCHIVE FOLDER
#                                       [CROSS_ARCHITECTURE...]
#
# The release builds them with `cmake --build --preset debian-packages`, which names the
# architectures.
set -euo pipefail
fail() {
  printf 'build-debian-packages.sh: %s\n' "$*" >&2
  exit 1
}
checkout=""
if [[ ${1:-} == --debian-from ]]; then
  checkout=${2:-}
  shift 2
fi
(($# >= 2)) || fail "usage: build-debian-packages.sh [--debian-from CHECKOUT] SOURCE_ARCHIVE" \
  "FOLDER [CROSS_ARCHITECTURE...]"
[[ -f $1 ]] || fail "no source archive at $1: make it first"
source_archive=$(realpath "$1")
mkdir -p "$2"
folder=$(cd "$2" && pwd)
cross_architectures=("${@:3}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The builds are dpkg's own, dated by the changelog, not part of a make that may have started this.
unset SOURCE_DATE_EPOCH MAKEFLAGS MFLAGS MAKELEVEL

# The source package, from the source archive unpacked, with the debian/ folder asked for. The
# Debian tarball records the files' modes, which are the usual ones whatever the umask.
mkdir "$work/upstream"
tar -xzf "$source_archive" -C "$work/upstream"
tree=$(echo "$work"/upstream/*)
if [[ -n $checkout ]]; then
  rm -rf "$tree/debian"
  git -C "$checkout" archive --format=tar HEAD debian | tar -xf - -C "$tree" ||
    fail "--debian-from $checkout: git finds no debian/ folder in its last commit"
fi
chmod -R u+rwX,go=rX "$tree"
[[ -f $tree/debian/changelog ]] || fail "$source_archive holds no debian/changelog"
name=$(dpkg-parsechangelog --file "$tree/debian/changelog" --show-field Source)
version=$(dpkg-parsechangelog --file "$tree/debian/changelog" --show-field Version)
cp "$source_archive" "$work/${name}_${version%-*}.orig.tar.gz"
(cd "$work" && dpkg-source --build "$tree") >"$work/source.log" 2>&1 || {
  cat "$work/source.log"
  fail "dpkg-source could not build the source package"
}
dsc=${name}_${version}.dsc

# build ARCHITECTURE OPTION...: builds the binary packages for ARCHITECTURE from the source
# package, unpacked in a folder of its own, with dpkg-buildpackage and these options, into
# $work/ARCHITECTURE, its log into $work/ARCHITECTURE.log.
build() {
  local architecture=$1
  shift
  mkdir "$work/$architecture"
  (
    cd "$work/$architecture"
    dpkg-source --extract "../$dsc" "$name"
    cd "$name"
    dpkg-buildpackage --unsigned-source --unsigned-changes --build=any --jobs-try=auto "$@"
  ) >"$work/$architecture.log" 2>&1
}

native=$(dpkg-architecture --query DEB_BUILD_ARCH)
architectures=("$native" "${cross_architectures[@]}")
pids=()
build "$native" &
pids+=($!)
for architecture in "${cross_architectures[@]}"; do
  DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
    build "$architecture" --host-arch="$architecture" --build-profiles=cross,nocheck &
  pids+=($!)
done
for i in "${!architectures[@]}"; do
  architecture=${architectures[i]}
  wait "${pids[i]}" || {
    cat "$work/$architecture.log"
    fail "dpkg-buildpackage could not build the packages for $architecture"
  }
  # blhc names the lines it finds at fault; with --debian it takes PIE, which Debian's GCC builds
  # by default, as given.
  printf -- '-- blhc on the build for %s\n' "$architecture"
  blhc --all --debian "$work/$architecture.log" || fail "blhc found a compiler or linker line" \
    "without Debian's hardening flags in the build for $architecture"
  # The fortify level each of the program's sources is compiled with: the last one given.
  fortified=$(sed -En 's|.*(-D_FORTIFY_SOURCE=[0-9]).* -c \S*/src/([^/ ]+\.cpp)$|\2: \1|p' \
    "$work/$architecture.log")
  [[ -n $fortified ]] || fail "the build log for $architecture shows no compile line of src/"
  printf '%s\n' "$fortified"
done

# The packages, each with its SHA-256, in place of any of an earlier build.
rm -f "$folder/${name}"_* "$folder/${name}"-dbgsym_*
made=("$work/$dsc" "$work/${name}_${version%-*}.orig.tar.gz" "$work"/*.debian.tar.*)
for architecture in "${architectures[@]}"; do
  made+=("$work/$architecture"/*.deb)
done
for file in "${made[@]}"; do
  cp "$file" "$folder/"
  (cd "$folder" && sha256sum "$(basename "$file")" >"$(basename "$file").sha256")
  printf 'build-debian-packages.sh: %s and its .sha256 written\n' "$folder/$(basename "$file")"
done

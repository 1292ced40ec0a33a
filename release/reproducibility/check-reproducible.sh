#!/usr/bin/env bash
# Builds the release's files in FOLDER again and compares them byte for byte: the source archive
# from a clone of the last commit, each target's program archive (with what CPack makes beside it)
# from that source archive, unpacked elsewhere, as another user with another umask, time zone and
# locale, and beside them the Debian packages from it with the clone's debian/ folder, in new build
# roots, for each Debian architecture that the targets build for (README.md beside this file).
# The targets, and their architectures, are those that release/targets.py reads from the
# presets. Every file made again must be in FOLDER, and every file in FOLDER must be made again,
# SHA256SUMS too.
#
#   bash release/reproducibility/check-reproducible.sh [FOLDER]      (default FOLDER: dist)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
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

# The targets, each with presets of its name. Assignments, so that a failure stops the check.
targets=$(python3 "$source_dir/release/targets.py" targets)
read -ra targets <<<"${targets//$'\n'/ }"
foreign_architectures=$(python3 "$source_dir/release/targets.py" foreign-architectures)
read -ra foreign_architectures <<<"${foreign_architectures//$'\n'/ }"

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

# The source archive, made again in the clone; CMake names it.
printf '\n-- the source archive: made again in %s\n' "$clone"
build "source archive" "$clone" cmake -S . -B build-source -DBUILD_TESTING=OFF \
  -DTOVAR_ARCHIVE_DIR="$clone/dist"
build "source archive" "$clone" cmake --build build-source --target source_archive
mapfile -t sources_again < <(find "$clone/dist" -maxdepth 1 -type f ! -name '*.sha256')
((${#sources_again[@]} == 1)) || fail "the clone's build made ${#sources_again[@]} files beside" \
  "their checksums, not one source archive"
source_name=$(basename "${sources_again[0]}")
[[ -f $archives/$source_name ]] || fail "$archives lacks $source_name: make every archive first"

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
# They are built for the targets' architectures, which must be those of the published .changes.
published_architectures=$(cat "$archives"/*.changes | sed -n 's/^Architecture: //p' |
  tr ' ' '\n' | grep -vx source) || fail "$archives holds no .changes of a binary build:" \
  "build the Debian packages first"
# shellcheck disable=SC2086 # one architecture a word
python3 "$source_dir/release/targets.py" check-architectures "the .changes in $archives" \
  $published_architectures
build_as_invoker "Debian packages" "$work" env DEB_BUILD_OPTIONS=nocheck GIT_CONFIG_COUNT=1 \
  GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$clone" \
  bash "$clone/release/debian-packages/build-debian-packages.sh" "$work/$source_name" "$debian_again" \
  "${foreign_architectures[@]}" &
debian_pid=$!

# Outside a checkout, the configure (for the manual page) and the packaging take the date from it.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for target in "${targets[@]}"; do
  printf '\n-- %s: built again from %s in %s\n' "$target" "$source_name" "$tree"
  build "$target" "$tree" cmake --preset "$target" -DBUILD_TESTING=OFF --no-warn-unused-cli
  build "$target" "$tree" cmake --build --preset "$target"
  build "$target" "$tree" fakeroot cpack --preset "$target"
done
wait "$debian_pid" || exit 1

# Every file made again, with the published one of its name; a .buildinfo records when and in
# which folder its build ran, and a .changes names the .buildinfo with its checksum, so they
# differ from build to build and are compared below.
declare -A again=()
for file in "$clone"/dist/* "$tree"/dist/* "$debian_again"/*; do
  [[ -f $file ]] && again[$(basename "$file")]=$file
done
made=()
for name in "${!again[@]}"; do
  [[ $name == *.buildinfo || $name == *.changes || $name == *.buildinfo.sha256 ||
    $name == *.changes.sha256 ]] || made+=("$name")
done
((${#made[@]})) || fail "nothing was made again"
# SHA256SUMS, made again of the files made again; the lines of the .buildinfo and .changes files
# are the published ones', since those differ from build to build and are compared below.
sums=$work/sums
mkdir "$sums"
for name in "${made[@]}"; do
  cp "${again[$name]}" "$sums/"
done
for file in "$archives"/*.buildinfo "$archives"/*.changes; do
  [[ ! -f $file ]] || cp "$file" "$sums/"
done
bash "$source_dir/release/publishing/write-sha256.sh" --sums "$sums" >/dev/null
again[SHA256SUMS]=$sums/SHA256SUMS
made+=(SHA256SUMS)
mapfile -t made < <(printf '%s\n' "${made[@]}" | LC_ALL=C sort)
missing=()
for name in "${made[@]}"; do
  [[ -f $archives/$name ]] || missing+=("$name")
done
((${#missing[@]} == 0)) || fail "$archives lacks ${missing[*]}: make every archive first"

different=0
# A published file that was not made again is reported too.
for archive in "$archives"/*; do
  name=$(basename "$archive")
  [[ ! -f $archive || -n ${again[$name]:-} ]] || {
    echo "not made again: $name"
    different=1
  }
done
for name in "${made[@]}"; do
  archive=$archives/$name
  if cmp -s "$archive" "${again[$name]}"; then
    echo "the same bytes: $name"
  else
    # A package upgraded between the two builds explains the difference before any byte does:
    # a program archive names them in its build information.
    if [[ ($name == *.zip || $name == *.tar.gz) && $name != "$source_name" &&
      $name != *.orig.tar.gz ]]; then
      changed=$(toolchain_change "$archive" "${again[$name]}") || changed=""
      [[ -z $changed ]] || echo "the toolchain changed between the builds: $changed"
    fi
    diffoscope "$archive" "${again[$name]}" || true
    different=1
  fi
done
# Each .buildinfo and .changes beside the one of the build again: the fields in which they differ,
# which must not be the checksums of the packages, the files they record.
for rebuilt in "$debian_again"/*.buildinfo "$debian_again"/*.changes; do
  name=$(basename "$rebuilt")
  if [[ ! -f $archives/$name ]]; then
    echo "not in $archives: $name"
    different=1
    continue
  fi
  python3 - "$source_dir/tests" "$archives/$name" "$rebuilt" <<'PYTHON' || different=1
import sys
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, sys.argv.pop(1))
import testing
CHECKSUMS = ("Checksums-Sha256", "Checksums-Sha1", "Files")
def fields(path):
    found = testing.fields(path)
    # A .changes names its build's .buildinfo, which differs from build to build anyway.
    for name in CHECKSUMS:
        if name in found:
            found[name] = [line for line in found[name].split("\n")
                           if not line.endswith(".buildinfo")]
    return found
published, again = fields(sys.argv[1]), fields(sys.argv[2])
differ = sorted(n for n in published.keys() | again.keys() if published.get(n) != again.get(n))
print(f"{sys.argv[1].rpartition('/')[2]}: built again, it differs in {', '.join(differ) or 'nothing'}")
sys.exit(any(name in differ for name in CHECKSUMS))
PYTHON
done
((different == 0)) || fail "the archives above differ from those built again"

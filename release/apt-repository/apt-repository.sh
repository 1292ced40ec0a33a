#!/usr/bin/env bash
# Adds the Debian binary packages of the release folder DIST, those that DIST/SHA256SUMS lists, to
# tovar's apt repository in the folder REPOSITORY (empty the first time, afterwards the repository
# as published by the last release), to be served at ADDRESS, and signs it with KEYS, the
# fingerprints of secret keys in the caller's GnuPG keyring (GNUPGHOME), which never enter the
# project, separated by commas: one key, or the old and the new one while moving to a new key
# (README.md beside this file). Each must be in KEYS_FILE, the project's file of public keys
# (KEYS), or nothing is signed. Without DIST, it makes the keyring package of KEYS_FILE anew and
# signs the repository again, as when a key has changed between releases. The repository:
#  - pool/main/LETTER/SOURCE/ keeps every package ever published; a file of the same name that is
#    already there must have the same bytes. DIST must list no .deb that it lacks, and hold a
#    tovar package of one version, the upstream VERSION where it is given, for each Debian
#    architecture that the targets build; every package that the repository's indexes list
#    must be in the pool, so that a repository fetched in part is not indexed anew without them;
#  - the keyring package tovar-archive-keyring, built here from the templates beside this script
#    with every key of KEYS_FILE, in the pool and as tovar-archive-keyring.deb at the top, where
#    the one that users have is kept while it holds the same keys. A new one's version is the time
#    of the newest signature on the keys, or the second after the published one's where that is
#    not earlier, so that any change to the keys, a key left out too, makes a higher version, and
#    the same keys give the same bytes. At least one key that signs must be in the published
#    one, or apt users could not update; SIGN_ANEW=apt, in the environment, lets a move after a
#    key was compromised through. Its sources entry names ADDRESS, which must be the one it
#    named before, but with NEW_ADDRESS=yes;
#  - dists/stable/: one suite, component main, for the architectures of the packages in the pool,
#    indexed by apt-ftparchive, the indexes also under by-hash/; its Release lists SHA-256 sums
#    alone and is dated by the newest package in the pool, and InRelease and Release.gpg sign it
#    with each key, with a SHA-512 digest, and each signature is verified as apt verifies it.
# Run twice on the same inputs, it writes the same bytes in every file but the signatures.
#
#   bash release/apt-repository/apt-repository.sh REPOSITORY ADDRESS KEYS KEYS_FILE [DIST [VERSION]]
set -euo pipefail
fail() {
  printf 'apt-repository.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 4 && $# <= 6)) ||
  fail "usage: apt-repository.sh REPOSITORY ADDRESS KEYS KEYS_FILE [DIST [VERSION]]"
mkdir -p "$1"
repository=$(cd "$1" && pwd)
address=$2
IFS=, read -ra keys <<<"$3"
keys_file=$(realpath "$4")
dist=${5:+$(cd "$5" && pwd -P)}
version=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# The repository's one suite and component, and where its keyring package installs the key.
suite_name=stable
component=main
keyring_path=/usr/share/keyrings/tovar-archive-keyring.gpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The signers: each a key of KEYS_FILE, so that whoever trusts that file trusts the signature.
keys_reader=$here/../publishing/keys.sh
signers=$(bash "$keys_reader" "$keys_file" signers "${keys[@]}")
read -ra signers <<<"$signers"

# Every package that the indexes as published list must be in the pool, with its checksum.
while read -r index; do
  awk '/^Filename: / { name = $2 } /^SHA256: / { sum = $2 }
    /^$/ && name { print sum "  " name; name = "" } END { if (name) print sum "  " name }' \
    "$index"
done < <(find "$repository/dists" -path '*/binary-*/Packages' 2>/dev/null) >"$work/listed"
if [[ -s $work/listed ]]; then
  (cd "$repository" && sha256sum --check --strict --quiet "$work/listed") >"$work/pool.log" \
    2>&1 || {
    cat "$work/pool.log" >&2
    fail "the pool of $repository lacks packages that its indexes list, or holds them with" \
      "other bytes: fetch the whole repository as published before adding to it"
  }
fi

# publish DEB: copies the package DEB into the pool, where a file of its name must not differ.
publish() {
  local source
  source=$(dpkg-deb --field "$1" Source)
  source=${source%% *}
  [[ -n $source ]] || source=$(dpkg-deb --field "$1" Package)
  local folder=$repository/pool/$component/${source:0:1}/$source
  local published
  published=$folder/$(basename "$1")
  mkdir -p "$folder"
  if [[ -e $published ]]; then
    cmp -s "$1" "$published" || fail "$published is published already, with other bytes: a" \
      "published version is never replaced; give the package a new version"
  else
    cp "$1" "$published"
    chmod 0644 "$published"
  fi
}

if [[ -n $dist ]]; then
  # The release's packages are those that its SHA256SUMS lists, which must match them.
  [[ -f $dist/SHA256SUMS ]] || fail "$dist has no SHA256SUMS: make the release first"
  (cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) ||
    fail "$dist does not match its SHA256SUMS: make the release again"
  mapfile -t packages < <(awk '$2 ~ /\.deb$/ { print $2 }' "$dist/SHA256SUMS" | LC_ALL=C sort)
  declare -A listed=()
  for package in "${packages[@]}"; do
    listed[$package]=1
  done
  for path in "$dist"/*.deb; do
    [[ ! -e $path || -n ${listed[$(basename "$path")]:-} ]] ||
      fail "$path is not listed in $dist/SHA256SUMS, so the release did not make it: remove it"
  done
  ((${#packages[@]})) || fail "$dist/SHA256SUMS lists no .deb: build the Debian packages first"
  # A tovar package of one version for each architecture that the targets build.
  mapfile -t tovar < <(printf '%s\n' "${packages[@]}" | grep '^tovar_' || true)
  versions=$(printf '%s\n' "${tovar[@]}" | cut -d _ -f 2 | sort -u)
  [[ $(wc -l <<<"$versions") == 1 ]] || fail "$dist lists tovar packages of more than one" \
    "version: ${versions//$'\n'/, }"
  [[ -z $version || ${versions%-*} == "$version" ]] || fail "$dist lists tovar packages of" \
    "version $versions, not of the release's, $version"
  mapfile -t tovar_architectures < <(printf '%s\n' "${tovar[@]%.deb}" | cut -d _ -f 3)
  python3 "$here/../targets.py" check-architectures "the tovar packages of $dist" \
    "${tovar_architectures[@]}"
  for package in "${packages[@]}"; do
    publish "$dist/$package"
  done
fi

# The keyring package: the keys of KEYS_FILE as apt reads them, and the sources entry that names
# it. The one that users have, at the top, is kept while it holds the same keys; a new one has a
# higher version, so that apt upgrade brings it, whatever changed in the keys.
bash "$keys_reader" "$keys_file" keyring "$work/keyring.gpg"
mapfile -t fingerprints < <(bash "$keys_reader" "$keys_file" fingerprints)
top=$repository/tovar-archive-keyring.deb
if [[ -e $top ]]; then
  dpkg-deb --fsys-tarfile "$top" | tar -xO ".$keyring_path" >"$work/previous.gpg"
  mapfile -t previous < <(bash "$keys_reader" "$work/previous.gpg" fingerprints)
  # Users who have the keyring package update only from a repository signed by a key it holds.
  trusted=""
  for key in "${keys[@]}"; do
    key=${key^^}
    [[ " ${previous[*]} " != *" ${key%!} "* ]] || trusted=1
  done
  [[ -n $trusted || " ${SIGN_ANEW:-} " == *" apt "* ]] || fail "none of the keys that sign," \
    "${keys[*]}, is in the keyring package that apt users have, which holds ${previous[*]}, so" \
    "apt would refuse every update: sign with one of those too, or, once a key has been" \
    "compromised, move as docs/RELEASING.md (\"A compromised key\") says, with SIGN_ANEW=apt"
  served=$(dpkg-deb --fsys-tarfile "$top" | tar -xO ./etc/apt/sources.list.d/tovar.sources |
    sed -n 's/^URIs: //p')
  [[ $served == "$address" || ${NEW_ADDRESS:-} == yes ]] || fail "the repository is served at" \
    "$served, as its keyring package says, not at $address: name that ADDRESS, or, to move" \
    "the repository to the new address, NEW_ADDRESS=yes"
fi
if [[ -e $top ]] && cmp -s "$work/keyring.gpg" "$work/previous.gpg"; then
  printf 'apt-repository.sh: the keyring package %s holds the keys of %s already\n' \
    "$(dpkg-deb --field "$top" Version)" "$keys_file"
else
  # Its version is the time of the newest signature on the keys, or the second after the
  # published one's, where that is later, as when a key has left KEYS.
  newest=$(gpg --batch --list-packets "$work/keyring.gpg" |
    sed -n 's/.*\bcreated \([0-9]\+\).*/\1/p' | sort -n | tail -1)
  [[ -n $newest ]] || fail "$keys_file holds no key"
  if [[ -e $top ]]; then
    published=$(dpkg-deb --field "$top" Version)
    published=$(TZ=UTC date -d "$(sed -E 's/^(....)\.(..)\.(..)\.(..)(..)(..)$/\1-\2-\3 \4:\5:\6/' \
      <<<"$published")" +%s) || fail "$top has a version that is no time: $published"
    ((newest > published)) || newest=$((published + 1))
  fi
  version=$(TZ=UTC date -d "@$newest" +%Y.%m.%d.%H%M%S)
  maintainer=$(sed -n 's/^Maintainer: //p' "$source_dir/debian/control")
  tree=$work/keyring
  install -d -m 0755 "$tree/DEBIAN" "$tree/etc/apt/sources.list.d" \
    "$tree$(dirname "$keyring_path")" "$tree/usr/share/doc/tovar-archive-keyring" \
    "$tree/usr/share/lintian/overrides"
  install -m 0644 "$work/keyring.gpg" "$tree$keyring_path"
  install -m 0644 "$source_dir/debian/copyright" "$tree/usr/share/doc/tovar-archive-keyring/"
  install -m 0644 "$here/lintian-overrides" \
    "$tree/usr/share/lintian/overrides/tovar-archive-keyring"
  # fill TEMPLATE FILE: the template beside this script filled into FILE.
  fill() {
    local names="VERSION;ADDRESS;MAINTAINER;FINGERPRINTS;DATE;SUITE;COMPONENT;KEYRING"
    VERSION=$version ADDRESS=$address MAINTAINER=$maintainer \
      FINGERPRINTS=$(printf '\n    %s' "${fingerprints[@]}") DATE=$(TZ=UTC date -R -d "@$newest") \
      SUITE=$suite_name COMPONENT=$component KEYRING=$keyring_path INSTALLED_SIZE=${size:-} \
      cmake -D TEMPLATE="$here/$1" -D FILE="$2" -D VARIABLES="$names;INSTALLED_SIZE" \
      -P "$source_dir/cmake/fill_template.cmake"
  }
  fill tovar.sources.in "$tree/etc/apt/sources.list.d/tovar.sources"
  fill changelog.in "$work/changelog"
  gzip -9n <"$work/changelog" >"$tree/usr/share/doc/tovar-archive-keyring/changelog.gz"
  chmod 0644 "$tree/etc/apt/sources.list.d/tovar.sources" \
    "$tree/usr/share/doc/tovar-archive-keyring/changelog.gz"
  echo /etc/apt/sources.list.d/tovar.sources >"$tree/DEBIAN/conffiles"
  size=$(du -sk --exclude=DEBIAN "$tree" | cut -f 1)
  fill control.in "$tree/DEBIAN/control"
  chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/conffiles"
  keyring=$work/tovar-archive-keyring_${version}_all.deb
  SOURCE_DATE_EPOCH=$newest dpkg-deb --root-owner-group -Zxz --build "$tree" "$keyring" >/dev/null
  publish "$keyring"
  cp "$keyring" "$top"
  chmod 0644 "$top"
fi

# The indexes, of every architecture in the pool, each also under by-hash/.
mapfile -t architectures < <(find "$repository/pool" -name '*.deb' -exec dpkg-deb --field {} \
  Architecture \; | grep -vx all | LC_ALL=C sort -u)
((${#architectures[@]})) || fail "the pool holds no package for an architecture"
suite=$repository/dists/$suite_name
for architecture in "${architectures[@]}"; do
  mkdir -p "$suite/$component/binary-$architecture"
done
cat >"$work/indexes.conf" <<CONF
Dir { ArchiveDir "$repository"; };
Default { Packages::Compress ". gzip xz"; };
TreeDefault { Directory "pool/"; };
Tree "dists/$suite_name" { Sections "$component"; Architectures "${architectures[*]}"; };
CONF
apt-ftparchive --no-contents generate "$work/indexes.conf" >"$work/indexes.log" 2>&1 || {
  cat "$work/indexes.log"
  fail "apt-ftparchive could not write the indexes"
}
# The Release file, dated by the newest package: each .deb's first member carries the time it
# was built, as dpkg-deb records it.
built=$(python3 - "$repository" <<'PYTHON'
import glob, os, sys
newest = 0
for path in glob.glob(os.path.join(sys.argv[1], "pool", "**", "*.deb"), recursive=True):
    with open(path, "rb") as file:
        if file.read(8) != b"!<arch>\n":
            sys.exit(f"{path} is no Debian package")
        newest = max(newest, int(file.read(60)[16:28]))
print(newest)
PYTHON
)
# The signed files of the last release are made anew; apt-ftparchive would list them.
rm -f "$suite/Release" "$suite/InRelease" "$suite/Release.gpg"
apt-ftparchive -o APT::FTPArchive::DoByHash=true \
  -o APT::FTPArchive::Release::Origin=tovar -o APT::FTPArchive::Release::Label=tovar \
  -o APT::FTPArchive::Release::Suite="$suite_name" \
  -o APT::FTPArchive::Release::Components="$component" \
  -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
  -o APT::FTPArchive::Release::Description="tovar's own packages" \
  -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
  -o APT::FTPArchive::Release::Date="$(TZ=UTC date -R -d "@$built")" \
  -o APT::FTPArchive::Release::MD5=false -o APT::FTPArchive::Release::SHA1=false \
  -o APT::FTPArchive::Release::SHA512=false release "$suite" >"$work/Release"
mv "$work/Release" "$suite/Release"
gpg --batch --yes "${signers[@]}" --digest-algo SHA512 --clearsign \
  --output "$suite/InRelease" "$suite/Release"
gpg --batch --yes "${signers[@]}" --digest-algo SHA512 --armor --detach-sign \
  --output "$suite/Release.gpg" "$suite/Release"
bash "$keys_reader" "$keys_file" verify "${keys[@]}" -- "$suite/InRelease"
bash "$keys_reader" "$keys_file" verify "${keys[@]}" -- "$suite/Release.gpg" "$suite/Release"
printf 'apt-repository.sh: %s holds %s, signed by %s\n' "$repository" \
  "$(find "$repository/pool" -name '*.deb' -printf '%f ' | tr ' ' '\n' | LC_ALL=C sort | xargs)" \
  "${keys[*]}"

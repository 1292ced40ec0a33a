#!/usr/bin/env bash
# The publishing step's own part (docs/RELEASING.md, "Publishing"), which the release channels'
# parts follow: lays the release's files in DIST out in SITE, the published tree as fetched from
# the server (empty the first time), to be served at ADDRESS, and signs them with KEYS, the
# fingerprints of secret keys in the caller's GnuPG keyring (GNUPGHOME), separated by commas.
#  - DIST must hold every file its SHA256SUMS names, with those bytes; nothing else is published;
#  - each key must be in KEYS_FILE, the project's file of public keys, as the last commit has it;
#  - SITE/VERSION/ receives those files, their .sha256 files and SHA256SUMS, where a file of the
#    same name must have the same bytes, and SHA256SUMS.asc, a detached armored signature of
#    SHA256SUMS by each key, made anew each time;
#  - SITE/KEYS is KEYS_FILE.
# VERSION is that of the source archive in DIST. Prints VERSION when done.
#
#   bash release/publish.sh SITE ADDRESS KEYS KEYS_FILE DIST
set -euo pipefail
fail() {
  printf 'publish.sh: %s\n' "$*" >&2
  exit 1
}
(($# == 5)) || fail "usage: publish.sh SITE ADDRESS KEYS KEYS_FILE DIST"
[[ -n $1 ]] || fail "no SITE: name the folder that holds the published tree, empty the first time"
[[ -n $2 ]] || fail "no ADDRESS: name the address where SITE is served"
[[ -n $3 ]] || fail "no KEYS: name the fingerprint of each key that signs the release"
here=$(cd "$(dirname "$0")" && pwd)
keys_file=$(realpath "$4")
[[ -d $5 ]] || fail "no release folder $5: make the release first"
dist=$(cd "$5" && pwd)
mkdir -p "$1"
site=$(cd "$1" && pwd)
IFS=, read -ra keys <<<"$3"

# The keys that users trust are those of the file as committed, which the source archives carry.
checkout=$(dirname "$keys_file")
if git -C "$checkout" rev-parse --git-dir >/dev/null 2>&1; then
  if ! git -C "$checkout" ls-files --error-unmatch -- "$keys_file" >/dev/null 2>&1 ||
    ! git -C "$checkout" diff --quiet HEAD -- "$keys_file"; then
    fail "$keys_file differs from the last commit: commit it before it signs"
  fi
fi
signers=$(bash "$here/signing-keys.sh" "$keys_file" "${keys[@]}")
read -ra signers <<<"$signers"

# The release as made: every file that SHA256SUMS names, with its bytes.
[[ -f $dist/SHA256SUMS ]] || fail "$dist has no SHA256SUMS: make the release first"
# What does not match is told on standard error, since standard output is the version's.
(cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS >&2) ||
  fail "$dist does not match its SHA256SUMS: make the release again"
mapfile -t names < <(awk '{ print $2 }' "$dist/SHA256SUMS")
sources=()
for name in "${names[@]}"; do
  [[ $name == *-source.tar.gz ]] && sources+=("$name")
done
((${#sources[@]} == 1)) || fail "$dist/SHA256SUMS names ${#sources[@]} source archives, not one"
version=${sources[0]%-source.tar.gz}
version=${version##*-}

folder=$site/$version
mkdir -p "$folder"
published=(SHA256SUMS)
for name in "${names[@]}"; do
  published+=("$name")
  [[ ! -f $dist/$name.sha256 ]] || published+=("$name.sha256")
done
for name in "${published[@]}"; do
  if [[ -e $folder/$name ]]; then
    cmp -s "$dist/$name" "$folder/$name" || fail "$folder/$name is published already, with" \
      "other bytes: a published file is never replaced; give the release a new version"
  else
    cp "$dist/$name" "$folder/$name"
    chmod 0644 "$folder/$name"
  fi
done
gpg --batch --yes "${signers[@]}" --armor --detach-sign --output "$folder/SHA256SUMS.asc" \
  "$folder/SHA256SUMS"
cp "$keys_file" "$site/KEYS"
chmod 0644 "$site/KEYS" "$folder/SHA256SUMS.asc"
printf 'publish.sh: %s holds %d files, SHA256SUMS signed by %s\n' "$folder" "${#published[@]}" \
  "${keys[*]}" >&2
echo "$version"

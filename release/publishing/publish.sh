#!/usr/bin/env bash
# The publishing step's own parts (README.md beside this file), around those of the release
# channels. SITE is the published tree as fetched from the server (empty or missing the first
# time); the step prepares the new tree in STAGED, beside it, and puts it in place only when every
# part has passed, so that a failure leaves SITE as it was.
#  - prepare SITE ADDRESS KEYS KEYS_FILE STAGED: checks the arguments and the signing keys KEYS
#    (fingerprints, separated by commas, of secret keys in the caller's GnuPG keyring), which must
#    be in KEYS_FILE, the project's file of public keys, as the last commit has it; then makes
#    STAGED a copy of SITE, with KEYS_FILE as its KEYS;
#  - files STAGED KEYS KEYS_FILE DIST VERSION: lays the release in DIST out in STAGED/VERSION/:
#    every file that DIST/SHA256SUMS names, with those bytes, and the .sha256 file beside each
#    that has one, which must match it; SHA256SUMS; and SHA256SUMS.asc, a detached armored
#    signature by each key, made anew each time and verified as users verify it. DIST must hold
#    nothing else, and a published file of the same name must have the same bytes;
#  - place SITE STAGED: puts STAGED in SITE's place.
#
#   bash release/publishing/publish.sh prepare|files|place ...
set -euo pipefail
fail() {
  printf 'publish.sh: %s\n' "$*" >&2
  exit 1
}
here=$(cd "$(dirname "$0")" && pwd)
action=${1:-}
(($#)) && shift

case $action in
prepare)
  (($# == 5)) || fail "usage: publish.sh prepare SITE ADDRESS KEYS KEYS_FILE STAGED"
  [[ -n $1 ]] || fail "no SITE: name the folder that holds the published tree, empty the first time"
  [[ -n $2 ]] || fail "no ADDRESS: name the address where SITE is served"
  [[ -n $3 ]] || fail "no KEYS: name the fingerprint of each key that signs"
  # SITE as it is named, without a trailing slash or dots: its link, where it is one.
  site=$(realpath --canonicalize-missing --no-symlinks -- "$1")
  [[ ! -L $site ]] || fail "$1 is a link: name the folder it leads to"
  [[ ! -e $site || -d $site ]] || fail "$1 is not a folder"
  keys_file=$(realpath "$4")
  staged=$5
  # The keys that users trust are those of the file as committed, which the source archives
  # carry.
  checkout=$(dirname "$keys_file")
  if ! git -C "$checkout" ls-files --error-unmatch -- "$keys_file" >/dev/null 2>&1 ||
    ! git -C "$checkout" diff --quiet HEAD -- "$keys_file"; then
    fail "$keys_file differs from the last commit: commit it before it signs"
  fi
  IFS=, read -ra keys <<<"$3"
  bash "$here/keys.sh" "$keys_file" signers "${keys[@]}" >/dev/null
  rm -rf "$staged"
  mkdir -p "$staged"
  [[ ! -d $site ]] || cp -a "$site/." "$staged/"
  rm -f "$staged/KEYS"
  cp "$keys_file" "$staged/KEYS"
  chmod 0644 "$staged/KEYS"
  ;;
files)
  (($# == 5)) || fail "usage: publish.sh files STAGED KEYS KEYS_FILE DIST VERSION"
  staged=$1
  IFS=, read -ra keys <<<"$2"
  keys_file=$3
  dist=$4
  version=$5
  [[ -f $dist/SHA256SUMS ]] || fail "$dist has no SHA256SUMS: make the release first"
  (cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) ||
    fail "$dist does not match its SHA256SUMS: make the release again"
  mapfile -t names < <(awk '{ print $2 }' "$dist/SHA256SUMS")
  declare -A listed=([SHA256SUMS]=1)
  published=(SHA256SUMS)
  for name in "${names[@]}"; do
    listed[$name]=1
    published+=("$name")
    if [[ -e $dist/$name.sha256 ]]; then
      (cd "$dist" && sha256sum --check --strict --quiet "$name.sha256" >/dev/null &&
        [[ $(awk '{ print $2 }' "$name.sha256") == "$name" ]]) ||
        fail "$dist/$name.sha256 is not the checksum of $name: make the release again"
      listed[$name.sha256]=1
      published+=("$name.sha256")
    fi
  done
  # Only what the release made and checked is published.
  for path in "$dist"/*; do
    name=$(basename "$path")
    [[ -n ${listed[$name]:-} ]] || fail "$dist holds $name, which its SHA256SUMS does not list," \
      "so the release did not make it: remove it, or make the release again"
  done
  folder=$staged/$version
  mkdir -p "$folder"
  for name in "${published[@]}"; do
    if [[ -e $folder/$name ]]; then
      cmp -s "$dist/$name" "$folder/$name" || fail "$name is published already in $version/," \
        "with other bytes: a published file is never replaced; give the release a new version"
    else
      cp "$dist/$name" "$folder/$name"
      chmod 0644 "$folder/$name"
    fi
  done
  signers=$(bash "$here/keys.sh" "$keys_file" signers "${keys[@]}")
  read -ra signers <<<"$signers"
  rm -f "$folder/SHA256SUMS.asc"
  gpg --batch "${signers[@]}" --armor --detach-sign --output "$folder/SHA256SUMS.asc" \
    "$folder/SHA256SUMS"
  chmod 0644 "$folder/SHA256SUMS.asc"
  bash "$here/keys.sh" "$keys_file" verify "${keys[@]}" -- "$folder/SHA256SUMS.asc" \
    "$folder/SHA256SUMS"
  printf 'publish.sh: %s/ holds %d files, SHA256SUMS signed by %s\n' "$version" \
    "${#published[@]}" "${keys[*]}"
  ;;
place)
  (($# == 2)) || fail "usage: publish.sh place SITE STAGED"
  site=$(realpath --canonicalize-missing --no-symlinks -- "$1")
  staged=$2
  [[ -d $staged ]] || fail "nothing prepared in $staged"
  # Two renames, so that SITE is the old tree or the new one, never a mix.
  previous=$site.previous
  rm -rf "$previous"
  [[ ! -e $site ]] || mv "$site" "$previous"
  if ! mv "$staged" "$site"; then
    [[ ! -e $previous ]] || mv "$previous" "$site"
    fail "$staged could not be put in place of $site, which is as it was"
  fi
  rm -rf "$previous"
  printf 'publish.sh: %s published\n' "$site"
  ;;
*)
  fail "usage: publish.sh prepare|files|place ..."
  ;;
esac

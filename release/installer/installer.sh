#!/usr/bin/env bash
# The installer for Linux at the top of the published tree SITE (README.md beside this file):
#  - write SITE ADDRESS KEYS: writes SITE/install.sh from install.sh.in beside this script, for
#    the newest version in SITE, served at ADDRESS, with the keys of SITE/KEYS, and signs it with
#    KEYS (fingerprints, separated by commas, of secret keys in the caller's GnuPG keyring), as
#    install.sh.asc, verified as users verify it. The map from machine to archive is made from the
#    release's Linux targets (release/targets.py): uname -m's names for each target's processor;
#  - check SITE: the installer's part of the check of a published tree: changes nothing, and
#    fails unless SITE holds install.sh and its signature by keys that KEYS has held (keys.sh
#    --history), or neither, as a tree published before the installer did and one with no
#    version do; the next publish writes them.
#
#   bash release/installer/installer.sh write SITE ADDRESS KEYS
#   bash release/installer/installer.sh check SITE
set -euo pipefail
fail() {
  printf 'installer.sh: %s\n' "$*" >&2
  exit 1
}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
keys_reader=$source_dir/release/publishing/keys.sh

if [[ ${1:-} == check ]]; then
  (($# == 2)) || fail "usage: installer.sh check SITE"
  site=$2
  version=$(bash "$source_dir/release/publishing/publish.sh" newest "$site")
  if [[ ! -e $site/install.sh && ! -e $site/install.sh.asc ]]; then
    printf 'installer.sh: %s holds no installer yet: the next publish writes it\n' "$site"
    exit 0
  fi
  [[ -n $version ]] || fail "$site holds an installer, and no version: $site is not as it was" \
    "published"
  [[ -f $site/install.sh && -f $site/install.sh.asc ]] || fail "$site holds install.sh or its" \
    "signature without the other: $site is not as it was published"
  status=0
  bash "$keys_reader" --history verify --expired-counts -- "$site/install.sh.asc" \
    "$site/install.sh" || status=$?
  # Signed by a revoked key, it is written anew only where the releaser says so.
  if ((status == 3)); then
    [[ " ${SIGN_ANEW:-} " == *" install.sh "* ]] || fail "$site/install.sh is signed by a" \
      "revoked key: check it, then publish-keys with SIGN_ANEW naming install.sh"
  elif ((status)); then
    fail "$site/install.sh.asc does not verify against the keys that KEYS has held: $site is" \
      "not as it was published"
  fi
  printf 'installer.sh: %s/install.sh is signed as published\n' "$site"
  exit 0
fi
[[ ${1:-} == write ]] || fail "usage: installer.sh write|check ..."
shift
(($# == 3)) || fail "usage: installer.sh write SITE ADDRESS KEYS"
site=$1
address=${2%/}/
IFS=, read -ra keys <<<"$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(bash "$source_dir/release/publishing/publish.sh" newest "$site")
[[ -n $version ]] || fail "$site holds no version to install"
bash "$keys_reader" "$site/KEYS" keyring --armor "$work/keys.asc"

# uname -m's names of each GNU processor, as Linux reports them; a processor not named here
# stops the step rather than be left out of the installer.
declare -A machines=([x86_64]="x86_64 | amd64" [aarch64]="aarch64 | arm64"
  [arm]="armv7* | armv8l")
map=""
published=()
processors=$(python3 "$source_dir/release/targets.py" linux-processors)
while read -r target processor; do
  [[ -n ${machines[$processor]:-} ]] || fail "no uname -m names are known for $processor, the" \
    "processor of $target: add them to this script"
  map+="  ${machines[$processor]}) target=$target ;;"$'\n'
  published+=("${machines[$processor]%% *}")
done <<<"$processors"
machine_list=${published[*]}
machine_list=${machine_list// /, }
[[ $machine_list != *,* ]] || machine_list="${machine_list%, *} and ${machine_list##*, }"

# What Windows users take in its place: winget's package, where the site has its manifests.
winget=$(find "$site/winget/manifests" -name '*.installer.yaml' -printf '%f\n' 2>/dev/null |
  head -1) || true
windows="its .msi from $address$version/"
[[ -z $winget ]] || windows="winget (winget install ${winget%.installer.yaml}) or $windows"

ADDRESS=$address VERSION=$version KEYS=$(<"$work/keys.asc") MACHINE_MAP=${map%$'\n'} \
  MACHINES=$machine_list WINDOWS=$windows \
  cmake -D TEMPLATE="$here/install.sh.in" -D FILE="$work/install.sh" \
  -D VARIABLES="ADDRESS;VERSION;KEYS;MACHINE_MAP;MACHINES;WINDOWS" \
  -P "$source_dir/cmake/fill_template.cmake"
sh -n "$work/install.sh" || fail "the installer written is no shell script"
signers=$(bash "$keys_reader" "$site/KEYS" signers "${keys[@]}")
read -ra signers <<<"$signers"
gpg --batch "${signers[@]}" --armor --detach-sign --output "$work/install.sh.asc" \
  "$work/install.sh"
bash "$keys_reader" "$site/KEYS" verify "${keys[@]}" -- "$work/install.sh.asc" \
  "$work/install.sh"
install -m 0644 "$work/install.sh" "$work/install.sh.asc" "$site/"
printf 'installer.sh: %s/install.sh written, for version %s, and signed by %s\n' "$site" \
  "$version" "${keys[*]}"

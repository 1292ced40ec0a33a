#!/usr/bin/env bash
# Checks the keys that are to sign a release, KEY... (fingerprints), against KEYS_FILE, the
# project's file of public keys (KEYS), and prints the options that have gpg sign with each of
# them. Each key must be in that file, whose keys users trust, and its secret key in the caller's
# GnuPG keyring (GNUPGHOME); otherwise nothing is printed, and the key named.
#
#   bash release/signing-keys.sh KEYS_FILE KEY...
set -euo pipefail
fail() {
  printf 'signing-keys.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 1)) || fail "usage: signing-keys.sh KEYS_FILE KEY..."
keys_file=$1
shift
(($#)) || fail "no key to sign with: give the fingerprint of one, or of the old and the new one"
[[ -f $keys_file ]] || fail "no file of public keys at $keys_file"
# The fingerprints of the primary keys in the file, which may hold none yet.
listed=$(gpg --batch --with-colons --show-keys "$keys_file" 2>/dev/null |
  awk -F: '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }') ||
  listed=""
options=()
for key in "$@"; do
  key=${key^^}
  [[ $key =~ ^[0-9A-F]{40}$ ]] || fail "$key is no full fingerprint of an OpenPGP key"
  grep -qx "$key" <<<"$listed" || fail "$key is not in $keys_file: add its public key there," \
    "and commit it, before it signs"
  gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
    fail "GnuPG (${GNUPGHOME:-~/.gnupg}) has no secret key $key"
  options+=(--local-user "$key")
done
echo "${options[@]}"

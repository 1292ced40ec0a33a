#!/usr/bin/env bash
# The one reader of KEYS_FILE, the project's file of public keys (KEYS), whose keys users trust:
#  - fingerprints: prints the fingerprint of each primary key in it, in its order (none while it
#    holds no key yet);
#  - keyring OUTPUT: writes its keys, as apt and gpgv read them, to OUTPUT;
#  - signers KEY...: checks the keys that are to sign (fingerprints) and prints the options that
#    have gpg sign with each of them: each must be in KEYS_FILE, and its secret key in the
#    caller's GnuPG keyring (GNUPGHOME); KEY! signs with that primary key itself, not with the
#    newest signing subkey that gpg takes otherwise;
#  - verify KEY... -- SIGNATURE [DATA]: checks SIGNATURE (of DATA, when it is detached) as apt
#    does, with gpgv and a keyring of KEYS_FILE's keys alone: a good signature by each KEY, with a
#    digest that apt accepts, and none that is bad, expired, revoked or by a key that KEYS_FILE
#    lacks.
# Each fails with its reason.
#
#   bash release/publishing/keys.sh KEYS_FILE fingerprints
#   bash release/publishing/keys.sh KEYS_FILE keyring OUTPUT
#   bash release/publishing/keys.sh KEYS_FILE signers KEY...
#   bash release/publishing/keys.sh KEYS_FILE verify KEY... -- SIGNATURE [DATA]
set -euo pipefail
fail() {
  printf 'keys.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 2)) || fail "usage: keys.sh KEYS_FILE fingerprints|keyring|signers|verify ..."
keys_file=$1
query=$2
shift 2
[[ -f $keys_file ]] || fail "no file of public keys at $keys_file"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The file's keys, imported into a keyring of their own: nothing else is trusted. The file is
# armored, where text around the keys may stand alone while it holds none yet, or a keyring.
mkdir -m 700 "$work/gnupg"
if [[ -s $keys_file ]] && { grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$keys_file" ||
  ! grep -qI '' "$keys_file"; }; then
  GNUPGHOME=$work/gnupg gpg --batch --quiet --import "$keys_file" 2>"$work/import.log" || {
    cat "$work/import.log" >&2
    fail "gpg cannot read the keys of $keys_file"
  }
fi
fingerprints() {
  GNUPGHOME=$work/gnupg gpg --batch --quiet --with-colons --fingerprint --list-keys |
    awk -F: '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }'
}
# In the file's order: gpg lists a keyring in the order the keys were imported.
mapfile -t listed < <(fingerprints)

# key_of KEY: KEY, in upper case and without a trailing '!', which must be one of the file's.
key_of() {
  local key=${1^^}
  key=${key%!}
  [[ $key =~ ^[0-9A-F]{40}$ ]] || fail "$1 is no full fingerprint of an OpenPGP key"
  # No pipe into grep -q: under pipefail, grep leaving early would fail the line-buffered printf.
  [[ " ${listed[*]} " == *" $key "* ]] || fail "$key is not in $keys_file, which holds" \
    "${listed[*]:-no key}: add its public key there, and commit it, before it signs"
  echo "$key"
}

case $query in
fingerprints)
  (($# == 0)) || fail "usage: keys.sh KEYS_FILE fingerprints"
  ((${#listed[@]} == 0)) || printf '%s\n' "${listed[@]}"
  ;;
keyring)
  (($# == 1)) || fail "usage: keys.sh KEYS_FILE keyring OUTPUT"
  ((${#listed[@]})) || fail "$keys_file holds no key"
  GNUPGHOME=$work/gnupg gpg --batch --export --export-options export-minimal >"$work/keyring"
  mv "$work/keyring" "$1"
  ;;
signers)
  (($#)) || fail "no key to sign with: give the fingerprint of one, or of the old and the new one"
  options=()
  for key in "$@"; do
    fingerprint=$(key_of "$key")
    gpg --batch --list-secret-keys "$fingerprint" >/dev/null 2>&1 ||
      fail "GnuPG (${GNUPGHOME:-~/.gnupg}) has no secret key $fingerprint"
    options+=(--local-user "$fingerprint${key:40}")
  done
  echo "${options[@]}"
  ;;
verify)
  keys=()
  while (($#)) && [[ $1 != -- ]]; do
    keys+=("$(key_of "$1")")
    shift
  done
  (($# >= 2 && $# <= 3 && ${#keys[@]})) ||
    fail "usage: keys.sh KEYS_FILE verify KEY... -- SIGNATURE [DATA]"
  shift
  signature=$1
  GNUPGHOME=$work/gnupg gpg --batch --quiet --export >"$work/keyring.gpg"
  # gpgv's exit status says only that some signature failed; its status lines say which, and
  # are what apt reads.
  gpgv --status-fd 3 --keyring "$work/keyring.gpg" "$@" 3>"$work/status" >/dev/null \
    2>"$work/gpgv.log" || true
  # The digests apt refuses: MD5 (1) and SHA-1 (2).
  problems=$(awk '$1 == "[GNUPG:]" && ($2 ~ /^(BADSIG|ERRSIG|NO_PUBKEY|EXPSIG|EXPKEYSIG|REVKEYSIG)$/ ||
      ($2 == "VALIDSIG" && ($10 == 1 || $10 == 2))) { $1 = ""; print substr($0, 2) }' "$work/status")
  if [[ -n $problems ]]; then
    # A signature by a key that KEYS_FILE lacks is most often by a new subkey of a key it holds,
    # which gpg signs with by default: name it, and the key it belongs to, from the signer's
    # keyring.
    while read -r status id _; do
      [[ $status == NO_PUBKEY ]] || continue
      owner=$(gpg --batch --with-colons --list-keys "$id" 2>/dev/null |
        awk -F: '$1 == "fpr" && !found { print $10; found = 1 }') || owner=""
      if [[ -n $owner ]]; then
        fail "$signature is signed by the subkey $id of the key $owner, which $keys_file lacks, so" \
          "neither apt nor gpgv would trust it: export the key into $keys_file again (gpg --armor" \
          "--export $owner), commit it and make the release from that commit, or sign with the" \
          "primary key alone (KEYS=$owner!)"
      fi
      fail "$signature is signed by the key $id, which $keys_file lacks"
    done <<<"$problems"
    cat "$work/gpgv.log" >&2
    fail "$signature does not verify as apt verifies it: ${problems//$'\n'/; }"
  fi
  for key in "${keys[@]}"; do
    awk -v key="$key" '$1 == "[GNUPG:]" && $2 == "VALIDSIG" && $NF == key { found = 1 }
      END { exit !found }' "$work/status" || {
      cat "$work/gpgv.log" >&2
      fail "$signature holds no good signature by $key"
    }
  done
  ;;
*)
  fail "usage: keys.sh KEYS_FILE fingerprints|keyring|signers|verify ..."
  ;;
esac

#!/usr/bin/env bash
# The one reader of KEYS_FILE, the project's file of public keys (KEYS), whose keys users trust;
# with --history, in KEYS_FILE's place, of every key that KEYS held at any commit of the
# checkout that holds this script, merged, so that a later expiry or a revocation committed since
# counts: the keys that a published file may be signed by, whatever the server says.
#  - fingerprints: prints the fingerprint of each primary key in it, in its order (none while it
#    holds no key yet);
#  - keyring [--armor] OUTPUT: writes its keys, as apt and gpgv read them, to OUTPUT, or armored,
#    as gpg --import reads them, without the text around them;
#  - commits FILE: prints each commit, newest first, whose KEYS has the bytes of FILE (none when
#    no commit's has);
#  - signers KEY...: checks the keys that are to sign (fingerprints) and prints the options that
#    have gpg sign with each of them: each must be in KEYS_FILE, and its secret key in the
#    caller's GnuPG keyring (GNUPGHOME); KEY! signs with that primary key itself, not with the
#    newest signing subkey that gpg takes otherwise. It warns of a key that expires within 60
#    days;
#  - verify [--expired-counts] [KEY...] -- SIGNATURE [DATA]: checks SIGNATURE (of DATA, when it is
#    detached) as apt does, with gpgv and a keyring of KEYS_FILE's keys alone, and a detached one
#    with sqv too, as apt 3 does: a good signature by each KEY, or by some key of KEYS_FILE when
#    none is named, with a digest that apt accepts, and none that is bad, expired, revoked or by
#    a key that KEYS_FILE lacks. With --expired-counts, a signature by a key that has expired
#    since it signed counts, as gpg --verify counts it, with a warning. A signature by a revoked
#    key fails with status 3, any other fault with 1.
# Each fails with its reason.
#
#   bash release/publishing/keys.sh KEYS_FILE|--history fingerprints
#   bash release/publishing/keys.sh KEYS_FILE|--history keyring [--armor] OUTPUT
#   bash release/publishing/keys.sh --history commits FILE
#   bash release/publishing/keys.sh KEYS_FILE signers KEY...
#   bash release/publishing/keys.sh KEYS_FILE|--history verify [--expired-counts] [KEY...] -- \
#     SIGNATURE [DATA]
set -euo pipefail
fail() {
  printf 'keys.sh: %s\n' "$*" >&2
  exit 1
}
(($# >= 2)) ||
  fail "usage: keys.sh KEYS_FILE|--history fingerprints|keyring|commits|signers|verify ..."
keys_file=$1
query=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/gnupg"
checkout=$(cd "$(dirname "$0")/../.." && pwd)

# import_keys FILE WHAT: FILE's keys into the keyring of their own that every query reads:
# nothing else is trusted. The file is armored, where text around the keys may stand alone while
# it holds none yet, or a keyring.
import_keys() {
  if [[ -s $1 ]] && { grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$1" ||
    ! grep -qI '' "$1"; }; then
    GNUPGHOME=$work/gnupg gpg --batch --quiet --import "$1" 2>"$work/import.log" || {
      cat "$work/import.log" >&2
      fail "gpg cannot read the keys of $2"
    }
  fi
}
# The commits that changed KEYS, newest first, on any branch or tag.
history() {
  git -C "$checkout" rev-list --all -- KEYS
}
if [[ $keys_file == --history ]]; then
  keys_file="KEYS as committed in $checkout"
  while read -r commit; do
    git -C "$checkout" show "$commit:KEYS" >"$work/committed" 2>/dev/null || continue
    import_keys "$work/committed" "KEYS at commit $commit"
  done < <(history)
else
  [[ -f $keys_file ]] || fail "no file of public keys at $keys_file"
  import_keys "$keys_file" "$keys_file"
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
  armor=()
  if [[ ${1:-} == --armor ]]; then
    armor=(--armor)
    shift
  fi
  (($# == 1)) || fail "usage: keys.sh KEYS_FILE keyring [--armor] OUTPUT"
  ((${#listed[@]})) || fail "$keys_file holds no key"
  GNUPGHOME=$work/gnupg gpg --batch "${armor[@]}" --export --export-options export-minimal \
    >"$work/keyring"
  mv "$work/keyring" "$1"
  ;;
commits)
  (($# == 1)) || fail "usage: keys.sh --history commits FILE"
  blob=$(git -C "$checkout" hash-object --no-filters -- "$(realpath "$1")")
  # Each commit's KEYS, as "COMMIT:KEYS COMMIT", which cat-file answers with the file's object
  # and the commit.
  git -C "$checkout" rev-list --all | sed 's/.*/&:KEYS &/' |
    git -C "$checkout" cat-file --batch-check='%(objectname) %(rest)' |
    awk -v blob="$blob" '$1 == blob { print $2 }'
  ;;
signers)
  (($#)) || fail "no key to sign with: give the fingerprint of one, or of the old and the new one"
  options=()
  soon=$(($(date +%s) + 60 * 86400))
  for key in "$@"; do
    fingerprint=$(key_of "$key")
    gpg --batch --list-secret-keys "$fingerprint" >/dev/null 2>&1 ||
      fail "GnuPG (${GNUPGHOME:-~/.gnupg}) has no secret key $fingerprint"
    options+=(--local-user "$fingerprint${key:40}")
    # The expiry that apt users hold is KEYS_FILE's, not the signer's keyring's.
    expires=$(GNUPGHOME=$work/gnupg gpg --batch --with-colons --list-keys "$fingerprint" |
      awk -F: '$1 == "pub" { print $7; exit }')
    if [[ -n $expires ]] && ((expires < soon)); then
      printf 'keys.sh: warning: the key %s expires on %s, within 60 days: extend its expiry,' \
        "$fingerprint" "$(date -u -d "@$expires" +%F)" >&2
      printf ' export it into KEYS, commit and run make -f release.mk publish-keys\n' >&2
    fi
  done
  echo "${options[@]}"
  ;;
verify)
  expired_counts=""
  if [[ ${1:-} == --expired-counts ]]; then
    expired_counts=1
    shift
  fi
  keys=()
  while (($#)) && [[ $1 != -- ]]; do
    keys+=("$(key_of "$1")")
    shift
  done
  (($# >= 2 && $# <= 3)) ||
    fail "usage: keys.sh KEYS_FILE verify [--expired-counts] [KEY...] -- SIGNATURE [DATA]"
  shift
  signature=$1
  ((${#listed[@]})) || fail "$signature cannot be verified: $keys_file holds no key"
  GNUPGHOME=$work/gnupg gpg --batch --quiet --export >"$work/keyring.gpg"
  # gpgv's exit status says only that some signature failed; its status lines say which, and
  # are what apt reads.
  gpgv --status-fd 3 --keyring "$work/keyring.gpg" "$@" 3>"$work/status" >/dev/null \
    2>"$work/gpgv.log" || true
  # The digests apt refuses: MD5 (1) and SHA-1 (2).
  faults="BADSIG|ERRSIG|NO_PUBKEY|EXPSIG|REVKEYSIG"
  [[ -n $expired_counts ]] || faults+="|EXPKEYSIG"
  problems=$(awk -v faults="^($faults)\$" '$1 == "[GNUPG:]" && ($2 ~ faults ||
      ($2 == "VALIDSIG" && ($10 == 1 || $10 == 2))) { $1 = ""; print substr($0, 2) }' \
    "$work/status")
  if [[ -n $problems ]]; then
    revoked=$(awk '$1 == "REVKEYSIG" { print $2 }' <<<"$problems")
    if [[ -n $revoked ]]; then
      printf 'keys.sh: %s is signed by the key %s, which is revoked: its signature counts for' \
        "$signature" "${revoked//$'\n'/, }" >&2
      printf ' nothing, and what it signs must be checked and signed anew\n' >&2
      exit 3
    fi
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
  awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { found = 1 } END { exit !found }' \
    "$work/status" || {
    cat "$work/gpgv.log" >&2
    fail "$signature holds no good signature by a key of $keys_file"
  }
  while read -r _ _ id _; do
    printf 'keys.sh: warning: %s is signed by the key %s, which has expired since; it counts,' \
      "$signature" "$id" >&2
    printf ' as gpg --verify counts it\n' >&2
  done < <(grep '^\[GNUPG:\] EXPKEYSIG ' "$work/status" || true)
  for key in "${keys[@]}"; do
    awk -v key="$key" '$1 == "[GNUPG:]" && $2 == "VALIDSIG" && $NF == key { found = 1 }
      END { exit !found }' "$work/status" || {
      cat "$work/gpgv.log" >&2
      fail "$signature holds no good signature by $key"
    }
  done
  # apt 3 verifies detached signatures with Sequoia's sqv, whose policy is stricter than gpgv's:
  # it refuses weak keys and algorithms that gpgv still accepts.
  # Each key named must sign, as above.
  required=$((${#keys[@]} ? ${#keys[@]} : 1))
  if (($# == 2)) && ! sqv --keyring "$work/keyring.gpg" --signatures "$required" -- "$@" \
    >/dev/null 2>"$work/sqv.log"; then
    fail "$signature does not verify as sqv, apt 3's verifier, verifies it: $(tr '\n' ' ' \
      <"$work/sqv.log" | tr -s ' ')"
  fi
  ;;
*)
  fail "usage: keys.sh KEYS_FILE fingerprints|keyring|commits|signers|verify ..."
  ;;
esac

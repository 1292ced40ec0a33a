#!/usr/bin/env bash
# The publishing step's own parts (README.md beside this file), around those of the release
# channels. SITE is the published tree as fetched from the server (an empty folder the first
# time); the step checks it, prepares the new tree in STAGED, beside it, and puts it in place only
# when every part has passed, so that a failure leaves SITE as it was. The keys that a published
# signature may be made by are those that KEYS held at some commit (keys.sh --history), never the
# server's.
#  - check SITE MODE ENTRY...: changes nothing; fails, naming the file and what differs, unless
#    SITE is as it was published: a folder of files and folders only, holding KEYS, which must be
#    the KEYS of some commit, the version folders, and the channels' ENTRY names, nothing else;
#    and each version folder VERSION/ holding SHA256SUMS, signed by keys that KEYS held, the files
#    it lists with those bytes and the .sha256 file of each, and nothing else. MODE is published
#    (the goal check-site: a copy fetched after an upload, which must hold a release), fetched
#    (at the start of a publish: SITE may be empty, and a version whose signature no longer
#    verifies against SITE/KEYS is signed anew), or prepared (the new tree, each of whose
#    versions must verify against its KEYS). A signature by a revoked key counts for nothing:
#    the versions so signed are named, and are signed anew only where the releaser names them in
#    SIGN_ANEW (from the environment), once checked;
#  - prepare SITE ADDRESS KEYS KEYS_FILE STAGED GOAL: checks the signing keys KEYS (fingerprints,
#    separated by commas, of secret keys in the caller's GnuPG keyring) and KEYS_FILE, the
#    project's file of public keys, which must be committed; makes STAGED a copy of SITE whose
#    KEYS is KEYS_FILE, or SITE's own where that is of a later commit (never for GOAL
#    publish-keys), since KEYS never goes back; and signs anew each version's SHA256SUMS that
#    does not verify against that KEYS, such as one signed by a key that has left it;
#  - files STAGED KEYS KEYS_FILE DIST VERSION: lays the release in DIST out in STAGED/VERSION/:
#    every file that DIST/SHA256SUMS names, with those bytes, and the .sha256 file beside each,
#    which must match it; SHA256SUMS; and SHA256SUMS.asc, a detached armored signature by each
#    key, made anew each time and verified as users verify it. DIST must hold nothing else, and a
#    published file of the same name must have the same bytes;
#  - place SITE STAGED PATTERN...: gives every file of STAGED mode 0644 and every folder 0755,
#    whatever the umask; checks that STAGED holds every file of SITE with the same bytes, but
#    those that a publish changes by design, which match a PATTERN (as bash matches, where *
#    also matches /); and puts STAGED in SITE's place;
#  - versions SITE: prints the versions published in SITE, oldest first, one a line;
#  - newest SITE: prints the newest of them, nothing when there is none.
#
#   bash release/publishing/publish.sh check|prepare|files|place|versions|newest ...
set -euo pipefail
fail() {
  printf 'publish.sh: %s\n' "$*" >&2
  exit 1
}
here=$(cd "$(dirname "$0")" && pwd)
keys_reader=$here/keys.sh
action=${1:-}
(($#)) && shift

# folder_of NAME: the folder NAME, as it is named, without a trailing slash or dots: its link,
# where it is one, which is refused.
folder_of() {
  local folder
  folder=$(realpath --canonicalize-missing --no-symlinks -- "$1")
  [[ ! -L $folder ]] || fail "$1 is a link: name the folder it leads to"
  echo "$folder"
}
# versions FOLDER: the version folders of a published tree, oldest first.
versions() {
  find "$1" -mindepth 1 -maxdepth 1 -type d -regex '.*/[0-9][0-9A-Za-z.+~]*' -printf '%f\n' |
    sort -V
}
# sign FOLDER KEYS_FILE KEY...: FOLDER/SHA256SUMS.asc made anew, and verified as users verify it.
sign() {
  local folder=$1 keys_file=$2
  shift 2
  local options
  options=$(bash "$keys_reader" "$keys_file" signers "$@")
  read -ra options <<<"$options"
  rm -f "$folder/SHA256SUMS.asc"
  gpg --batch "${options[@]}" --armor --detach-sign --output "$folder/SHA256SUMS.asc" \
    "$folder/SHA256SUMS"
  bash "$keys_reader" "$keys_file" verify "$@" -- "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS"
}

case $action in
check)
  (($# >= 2)) || fail "usage: publish.sh check SITE published|fetched|prepared ENTRY..."
  [[ -n $1 ]] || fail "no SITE: name the folder that holds the published tree, as fetched from" \
    "the server, or an empty one the first time"
  site=$(folder_of "$1")
  mode=$2
  shift 2
  [[ $mode =~ ^(published|fetched|prepared)$ ]] || fail "no such mode of check: $mode"
  if [[ ! -e $site ]]; then
    [[ ! -e $site.previous ]] || fail "$site is missing, and $site.previous stands beside it: a" \
      "publish was stopped while it put its new tree in place. $site.previous is the site as" \
      "it was: put it back (mv '$site.previous' '$site'), remove '$site.publishing', and" \
      "publish again"
    fail "$site does not exist: to publish for the first time, make it an empty folder" \
      "(mkdir '$site'); else fetch the published site into it"
  fi
  [[ -d $site ]] || fail "$1 is not a folder"
  # tampered WHAT: the site is not as the publishing step left it.
  tampered() {
    fail "$*: $site is not as it was published; fetch it again, or find out who changed it"
  }
  if [[ -z $(find "$site" -mindepth 1 -maxdepth 1 -printf x -quit) ]]; then
    [[ $mode == fetched ]] || fail "$site is empty: there is nothing to check"
    printf 'publish.sh: %s is empty: the first publish\n' "$site"
    exit 0
  fi
  odd=$(find "$site" ! -type f ! -type d -printf '%P\n' | head -1)
  [[ -z $odd ]] || tampered "$site/$odd is neither a file nor a folder"
  mapfile -t published < <(versions "$site")
  declare -A expected=([KEYS]=1)
  for entry in "${published[@]}" "$@"; do
    expected[$entry]=1
  done
  while read -r entry; do
    [[ -n ${expected[$entry]:-} ]] || tampered "$site holds $entry, which no publish makes"
  done < <(find "$site" -mindepth 1 -maxdepth 1 -printf '%f\n')
  [[ -f $site/KEYS ]] || tampered "$site holds no KEYS"
  # The trust of every check below: the keys that the project has committed.
  [[ -n $(bash "$keys_reader" --history commits "$site/KEYS") ]] ||
    tampered "$site/KEYS is the KEYS of no commit of this checkout's repository"
  revoked=()
  for version in "${published[@]}"; do
    folder=$site/$version
    for name in SHA256SUMS SHA256SUMS.asc; do
      [[ -f $folder/$name ]] || tampered "$folder holds no $name"
    done
    status=0
    bash "$keys_reader" --history verify --expired-counts -- "$folder/SHA256SUMS.asc" \
      "$folder/SHA256SUMS" || status=$?
    if ((status == 3)); then
      [[ " ${SIGN_ANEW:-} " == *" $version "* ]] || revoked+=("$version")
    elif ((status)); then
      tampered "$folder/SHA256SUMS.asc does not verify against the keys that KEYS has held"
    elif [[ $mode == prepared ]]; then
      bash "$keys_reader" "$site/KEYS" verify --expired-counts -- "$folder/SHA256SUMS.asc" \
        "$folder/SHA256SUMS" || fail "$folder/SHA256SUMS.asc does not verify against" \
        "$site/KEYS, as users verify it"
    fi
    differs=$(cd "$folder" && sha256sum --check --strict --quiet SHA256SUMS 2>&1) ||
      tampered "$folder does not match its SHA256SUMS: ${differs//$'\n'/; }"
    declare -A listed=([SHA256SUMS]=1 [SHA256SUMS.asc]=1)
    while read -r _ name; do
      [[ -f $folder/$name.sha256 ]] || tampered "$folder holds no $name.sha256"
      (cd "$folder" && [[ $(awk '{ print $2 }' "$name.sha256") == "$name" ]] &&
        sha256sum --check --strict --quiet "$name.sha256" >/dev/null) ||
        tampered "$folder/$name.sha256 is not the checksum of $name"
      listed[$name]=1
      listed[$name.sha256]=1
    done <"$folder/SHA256SUMS"
    while read -r name; do
      [[ -n ${listed[$name]:-} ]] || tampered "$folder holds $name, which its SHA256SUMS" \
        "does not list"
    done < <(find "$folder" -mindepth 1 -printf '%P\n')
    unset listed
  done
  if ((${#revoked[@]})); then
    fail "the SHA256SUMS of ${revoked[*]} in $site are signed by a revoked key, whose signature" \
      "counts for nothing. Check each version's files against its release (made again from its" \
      "tag, it gives the same bytes), then sign them anew: make -f release.mk publish-keys ..." \
      "SIGN_ANEW='${revoked[*]}' (docs/RELEASING.md, \"A compromised key\")"
  fi
  printf 'publish.sh: %s holds %d versions, each as published\n' "$site" "${#published[@]}"
  ;;
prepare)
  (($# == 6)) || fail "usage: publish.sh prepare SITE ADDRESS KEYS KEYS_FILE STAGED GOAL"
  site=$(folder_of "$1")
  [[ -n $2 ]] || fail "no ADDRESS: name the address where SITE is served"
  [[ -n $3 ]] || fail "no KEYS: name the fingerprint of each key that signs"
  IFS=, read -ra keys <<<"$3"
  keys_file=$(realpath "$4")
  staged=$5
  goal=$6
  # The keys that users trust are those of the file as committed, which the source archives
  # carry.
  checkout=$(dirname "$keys_file")
  if ! git -C "$checkout" ls-files --error-unmatch -- "$keys_file" >/dev/null 2>&1 ||
    ! git -C "$checkout" diff --quiet HEAD -- "$keys_file"; then
    fail "$keys_file differs from the last commit: commit it before it signs"
  fi
  # KEYS never goes back: SITE's, where it is of a later commit than the checkout's, stays.
  published_keys=$keys_file
  if [[ -f $site/KEYS ]] && ! cmp -s "$site/KEYS" "$keys_file"; then
    mapfile -t commits < <(bash "$keys_reader" --history commits "$site/KEYS")
    ((${#commits[@]})) || fail "$site/KEYS is the KEYS of no commit of this checkout's" \
      "repository: $site is not as it was published"
    # Of a commit after the checkout's, it is later; else of one before it, earlier.
    later=""
    earlier=""
    for commit in "${commits[@]}"; do
      if git -C "$checkout" merge-base --is-ancestor HEAD "$commit"; then
        later=${later:-$commit}
      elif git -C "$checkout" merge-base --is-ancestor "$commit" HEAD; then
        earlier=${earlier:-$commit}
      fi
    done
    if [[ -n $later ]]; then
      [[ $goal != publish-keys ]] || fail "$site/KEYS is the KEYS of commit $later, later than" \
        "the checkout's: publish-keys never takes KEYS back; check out $later or a later commit"
      published_keys=$site/KEYS
      printf 'publish.sh: %s/KEYS, of the later commit %s, stays\n' "$site" "$later"
    elif [[ -z $earlier ]]; then
      fail "$site/KEYS is the KEYS of commit ${commits[0]}, which is neither before nor after" \
        "the checkout's: merge the two, commit, and make the release from there"
    fi
  fi
  bash "$keys_reader" "$published_keys" signers "${keys[@]}" >/dev/null
  rm -rf "$staged"
  mkdir -p "$staged"
  cp -a "$site/." "$staged/"
  rm -f "$staged/KEYS"
  cp "$published_keys" "$staged/KEYS"
  # Each version verifies against the KEYS that users fetch; one that no longer does, since its
  # key left KEYS or was revoked (and named in SIGN_ANEW), is signed anew by the keys that sign,
  # once checked (the part check).
  while read -r version; do
    folder=$staged/$version
    bash "$keys_reader" "$staged/KEYS" verify --expired-counts -- "$folder/SHA256SUMS.asc" \
      "$folder/SHA256SUMS" 2>/dev/null && continue
    sign "$folder" "$staged/KEYS" "${keys[@]}"
    printf 'publish.sh: %s/SHA256SUMS signed anew by %s\n' "$version" "${keys[*]}"
  done < <(versions "$staged")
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
    [[ -e $dist/$name.sha256 ]] || fail "$dist has no $name.sha256: make the release again"
    (cd "$dist" && sha256sum --check --strict --quiet "$name.sha256" >/dev/null &&
      [[ $(awk '{ print $2 }' "$name.sha256") == "$name" ]]) ||
      fail "$dist/$name.sha256 is not the checksum of $name: make the release again"
    listed[$name]=1
    listed[$name.sha256]=1
    published+=("$name" "$name.sha256")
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
    fi
  done
  sign "$folder" "$keys_file" "${keys[@]}"
  printf 'publish.sh: %s/ holds %d files, SHA256SUMS signed by %s\n' "$version" \
    "${#published[@]}" "${keys[*]}"
  ;;
place)
  (($# >= 2)) || fail "usage: publish.sh place SITE STAGED PATTERN..."
  site=$(folder_of "$1")
  staged=$2
  shift 2
  [[ -d $staged ]] || fail "nothing prepared in $staged"
  [[ -d $site ]] || fail "$site is not a folder"
  # Served as they are: readable by the web server whatever the releaser's umask.
  find "$staged" -type d -exec chmod 0755 {} +
  find "$staged" -type f -exec chmod 0644 {} +
  # Nothing published is lost or changed, but what a publish changes by design.
  while read -r name; do
    for pattern in "$@"; do
      # shellcheck disable=SC2053 # the pattern is a pattern
      [[ $name != $pattern ]] || continue 2
    done
    [[ -f $staged/$name ]] || fail "the new tree lacks $name, which $site holds: a publish" \
      "never removes a published file, and $site is as it was"
    cmp -s "$site/$name" "$staged/$name" || fail "the new tree changes $name, which $site holds:" \
      "a publish never changes a published file but those it makes anew, and $site is as it was"
  done < <(find "$site" -type f -printf '%P\n')
  # Two renames, so that SITE is the old tree or the new one, never a mix; stopped between them,
  # the next run's check says how to go back.
  previous=$site.previous
  rm -rf "$previous"
  mv "$site" "$previous"
  if ! mv "$staged" "$site"; then
    mv "$previous" "$site"
    fail "$staged could not be put in place of $site, which is as it was"
  fi
  rm -rf "$previous"
  printf 'publish.sh: %s published\n' "$site"
  ;;
versions)
  (($# == 1)) || fail "usage: publish.sh versions SITE"
  versions "$(folder_of "$1")"
  ;;
newest)
  (($# == 1)) || fail "usage: publish.sh newest SITE"
  versions "$(folder_of "$1")" | tail -1
  ;;
*)
  fail "usage: publish.sh check|prepare|files|place|versions|newest ..."
  ;;
esac

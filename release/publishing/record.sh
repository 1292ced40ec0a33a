#!/usr/bin/env bash
# The record that a release passed, STAMPS/release (build-release/release), which the release
# writes once every stage has passed and the publishing step requires, so that only a release
# that passed is published, from the commit it was made of:
#  - write: records the checkout's commit, the version of the source archive in DIST, and the
#    checksum of DIST/SHA256SUMS, which names every file of the release; a checkout whose tracked
#    files differ from its commit is of no commit, and is refused;
#  - check: fails, saying what to do, unless the record is there, the checkout is at its commit
#    with its tracked files unchanged, DIST/SHA256SUMS is the one recorded, and the annotated tag
#    vVERSION names that commit;
#  - version: prints the recorded version;
#  - follows VERSION: for a publish with no release, publish-keys: fails, saying what to do,
#    unless the checkout's tracked files are unchanged and the annotated tag vVERSION, of the
#    newest published version, names its commit or one before it, so that what it publishes
#    (the keys, and the templates of the keyring package) is of no older or other line.
#
#   bash release/publishing/record.sh write|check|version STAMPS DIST
#   bash release/publishing/record.sh follows VERSION
set -euo pipefail
fail() {
  printf 'record.sh: %s\n' "$*" >&2
  exit 1
}
checkout=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ${1:-} == follows ]]; then
  (($# == 2)) || fail "usage: record.sh follows VERSION"
  [[ -n $2 ]] || fail "SITE holds no version: publish a release first"
  changed=$(git -C "$checkout" status --porcelain --untracked-files=no)
  [[ -z $changed ]] || fail "the checkout is of no commit: tracked files differ from it:" \
    $'\n'"$changed"
  tag=v$2
  [[ $(git -C "$checkout" cat-file -t "refs/tags/$tag" 2>/dev/null) == tag ]] ||
    fail "no annotated tag $tag, of the newest published version: fetch the project's tags"
  git -C "$checkout" merge-base --is-ancestor "refs/tags/$tag^{commit}" HEAD ||
    fail "the checkout's commit does not follow $tag, the newest published version: check out" \
      "the commit of $tag or a later one"
  exit 0
fi
(($# == 3)) || fail "usage: record.sh write|check|version STAMPS DIST"
action=$1
record=$2/release
dist=$3

# unchanged WHAT: fails, saying WHAT and naming the files, when tracked files differ from the
# checkout's commit.
unchanged() {
  local changed
  changed=$(git -C "$checkout" status --porcelain --untracked-files=no)
  [[ -z $changed ]] || fail "$1: tracked files differ from the commit:"$'\n'"$changed"
}
field() {
  sed -n "s/^$1 //p" "$record"
}

case $action in
write)
  unchanged "the release passed, but is of no commit; commit the changes, then make -f" \
    "release.mk clean and make the release again"
  [[ -f $dist/SHA256SUMS ]] || fail "$dist has no SHA256SUMS"
  mapfile -t sources < <(awk '$2 ~ /-source\.tar\.gz$/ { print $2 }' "$dist/SHA256SUMS")
  ((${#sources[@]} == 1)) || fail "$dist/SHA256SUMS names ${#sources[@]} source archives, not one"
  version=${sources[0]%-source.tar.gz}
  version=${version##*-}
  mkdir -p "$2"
  {
    echo "commit $(git -C "$checkout" rev-parse HEAD)"
    echo "version $version"
    echo "SHA256SUMS $(sha256sum <"$dist/SHA256SUMS" | cut -d ' ' -f 1)"
  } >"$record.new"
  mv "$record.new" "$record"
  printf 'record.sh: the release of version %s passed, at commit %s\n' "$version" \
    "$(field commit)"
  ;;
check)
  [[ -f $record ]] || fail "no release has passed here ($record is missing): make the release," \
    "as root, as docs/RELEASING.md says"
  commit=$(field commit)
  version=$(field version)
  [[ -n $commit && -n $version ]] || fail "$record is not a release's record: make the release again"
  head=$(git -C "$checkout" rev-parse HEAD)
  [[ $head == "$commit" ]] || fail "the release in $dist was made at commit $commit, and the" \
    "checkout is at $head: check out $commit to publish it, or make -f release.mk clean and make" \
    "the release at $head"
  unchanged "the checkout is not the commit the release was made of"
  [[ -f $dist/SHA256SUMS &&
    $(sha256sum <"$dist/SHA256SUMS" | cut -d ' ' -f 1) == "$(field SHA256SUMS)" ]] ||
    fail "$dist/SHA256SUMS is not the one the release wrote: make -f release.mk clean and make" \
      "the release again"
  tag=v$version
  [[ $(git -C "$checkout" cat-file -t "refs/tags/$tag" 2>/dev/null) == tag ]] ||
    fail "no annotated tag $tag: once the release has passed, tag its commit:" \
      "git tag -a $tag -m 'tovar $version' $commit"
  tagged=$(git -C "$checkout" rev-parse "refs/tags/$tag^{commit}")
  [[ $tagged == "$commit" ]] || fail "the tag $tag names commit $tagged, not $commit, of which" \
    "the release was made: a published tag never moves; give the release a new version"
  ;;
version)
  [[ -f $record ]] || fail "no release has passed here ($record is missing)"
  field version
  ;;
*)
  fail "usage: record.sh write|check|version STAMPS DIST"
  ;;
esac

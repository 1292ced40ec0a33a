#!/usr/bin/env bash
# Writes FILE.sha256 beside each FILE, as `sha256sum -c` reads it in FILE's folder. Every file a
# release publishes, but the archives that CPack checksums itself, gets its checksum here.
# With --sums, writes FOLDER/SHA256SUMS instead: the checksum of every file in FOLDER, sorted by
# name, but the .sha256 files and SHA256SUMS's own, which the release signs.
#
#   bash release/publishing/write-sha256.sh FILE...
#   bash release/publishing/write-sha256.sh --sums FOLDER
set -euo pipefail
fail() {
  printf 'write-sha256.sh: %s\n' "$*" >&2
  exit 1
}
(($#)) || fail "usage: write-sha256.sh FILE... | --sums FOLDER"
if [[ $1 == --sums ]]; then
  (($# == 2)) || fail "usage: write-sha256.sh --sums FOLDER"
  cd "$2"
  mapfile -t names < <(find . -maxdepth 1 -type f ! -name '*.sha256' ! -name 'SHA256SUMS*' \
    -printf '%f\n' | LC_ALL=C sort)
  ((${#names[@]})) || fail "$2 holds no file to sum"
  sha256sum -- "${names[@]}" >SHA256SUMS.new
  mv SHA256SUMS.new SHA256SUMS
  printf 'write-sha256.sh: %s/SHA256SUMS written, of %d files\n' "$2" "${#names[@]}"
  exit
fi
for file in "$@"; do
  name=$(basename "$file")
  (cd "$(dirname "$file")" && sha256sum -- "$name" >"$name.sha256")
  printf 'write-sha256.sh: %s and its .sha256 written\n' "$file"
done

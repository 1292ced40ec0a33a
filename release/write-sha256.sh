#!/usr/bin/env bash
# Writes FILE.sha256 beside each FILE, as `sha256sum -c` reads it in FILE's folder. Every file a
# release publishes, but the archives that CPack checksums itself, gets its checksum here.
#
#   bash release/write-sha256.sh FILE...
set -euo pipefail
(($#)) || {
  echo "usage: write-sha256.sh FILE..." >&2
  exit 1
}
for file in "$@"; do
  name=$(basename "$file")
  (cd "$(dirname "$file")" && sha256sum -- "$name" >"$name.sha256")
  printf 'write-sha256.sh: %s and its .sha256 written\n' "$file"
done

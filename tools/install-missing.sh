#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet, with apt-get (as root),
# after updating its package lists; does nothing when all of them are there.
#
#   bash tools/install-missing.sh [APT-GET OPTION...] PACKAGE...
set -euo pipefail
options=()
while [[ ${1:-} == -* ]]; do
  options+=("$1")
  shift
done
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
((${#missing[@]})) || exit 0
if ((EUID != 0)); then
  printf 'install-missing.sh: installing %s needs root: run it as root (sudo)\n' "${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${options[@]}" "${missing[@]}"

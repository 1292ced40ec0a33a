#!/usr/bin/env bash
# Writes the winget manifests (format 1.10.0) of the Windows Installer packages in FOLDER (those
# that FOLDER/SHA256SUMS lists, where it has one), for a release whose files are published at
# ADDRESS (each InstallerUrl is ADDRESS followed by the file's name): the version, defaultLocale
# and installer manifests, under
# OUTPUT/manifests/LETTER/PUBLISHER/PACKAGE/VERSION/, LETTER being the identifier's first letter
# in lower case, as winget's community repository lays them out (README.md beside this file).
# Everything in them but the package's identifier, licence, moniker and command is read from the
# packages themselves: the version, publisher, name and description from their tables and
# summary, their architectures, ProductCodes and UpgradeCodes, and their SHA-256 checksums; and
# the release notes are the version's section of the program's CHANGELOG.md.
#
#   bash release/windows-installers/winget-manifests.sh ADDRESS FOLDER OUTPUT
set -euo pipefail
fail() {
  printf 'winget-manifests.sh: %s\n' "$*" >&2
  exit 1
}
(($# == 3)) || fail "usage: winget-manifests.sh ADDRESS FOLDER OUTPUT"
address=$1
folder=$(cd "$2" && pwd -P)
mkdir -p "$3"
output=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
identifier=TovarAuthors.Tovar
manifest_version=1.10.0

# A published folder's are those that its SHA256SUMS lists.
if [[ -f $folder/SHA256SUMS ]]; then
  mapfile -t packages < <(awk -v folder="$folder" '$2 ~ /\.msi$/ { print folder "/" $2 }' \
    "$folder/SHA256SUMS" | LC_ALL=C sort)
else
  mapfile -t packages < <(find "$folder" -maxdepth 1 -name '*.msi' | LC_ALL=C sort)
fi
((${#packages[@]})) || fail "$folder holds no .msi file: build the Windows installers first"

# property MSI NAME, summary MSI FIELD, architecture MSI: what msi_tables.py reads of a package.
msi_tables() {
  python3 "$here/msi_tables.py" "$@"
}
property() {
  msi_tables property "$@"
}
summary() {
  msi_tables summary "$@"
}
# quoted TEXT: TEXT as a YAML string in single quotes.
quoted() {
  printf "'%s'" "${1//\'/\'\'}"
}

first=${packages[0]}
version=$(property "$first" ProductVersion)
publisher=$(property "$first" Manufacturer)
name=$(property "$first" ProductName)
description=$(summary "$first" Subject)
installers=""
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for package in "${packages[@]}"; do
  [[ $(property "$package" ProductVersion) == "$version" ]] ||
    fail "$package is not of version $version, as $first is"
  architecture=$(msi_tables architecture "$package")
  checksum=$(sha256sum "$package" | cut -d ' ' -f 1)
  ARCHITECTURE=$architecture URL=$(quoted "$address$(basename "$package")") \
    SHA256=${checksum^^} PRODUCT_CODE=$(quoted "$(property "$package" ProductCode)") \
    UPGRADE_CODE=$(quoted "$(property "$package" UpgradeCode)") \
    cmake -D TEMPLATE="$here/installer-entry.yaml.in" -D FILE="$work/entry" \
    -D VARIABLES="ARCHITECTURE;URL;SHA256;PRODUCT_CODE;UPGRADE_CODE" \
    -P "$here/../../cmake/fill_template.cmake"
  installers+=$(<"$work/entry")$'\n'
done

# The version's section of the changelog, without its heading, each line indented for YAML's
# literal block; the newest section must be the packages' version.
changelog=$here/../../CHANGELOG.md
newest=$(grep -m 1 '^## ' "$changelog") || fail "$changelog has no section"
[[ $newest == "## [$version] - "* ]] || fail "the newest section of $changelog is not" \
  "version $version: $newest"
notes=$(awk '/^## / { n++; next } n == 1 { print (length($0) ? "  " $0 : "") }' "$changelog" |
  sed -e '/./,$!d')

lowered=${identifier,,}
manifests=$output/manifests/${lowered:0:1}/${identifier//.//}/$version
mkdir -p "$manifests"
# fill TEMPLATE FILE: the template beside this script filled into FILE.
fill() {
  local names="IDENTIFIER;VERSION;MANIFEST_VERSION;PUBLISHER;NAME;DESCRIPTION;MONIKER;INSTALLERS"
  IDENTIFIER=$identifier VERSION=$(quoted "$version") MANIFEST_VERSION=$manifest_version \
    PUBLISHER=$(quoted "$publisher") NAME=$(quoted "$name") \
    DESCRIPTION=$(quoted "$description") MONIKER=${lowered#*.} \
    INSTALLERS=${installers%$'\n'} RELEASE_NOTES=$notes \
    cmake -D TEMPLATE="$here/$1" -D FILE="$manifests/$2" -D VARIABLES="$names;RELEASE_NOTES" \
    -P "$here/../../cmake/fill_template.cmake"
}
fill version.yaml.in "$identifier.yaml"
fill locale.yaml.in "$identifier.locale.en-US.yaml"
fill installer.yaml.in "$identifier.installer.yaml"
printf 'winget-manifests.sh: %s written\n' "$manifests"/*.yaml

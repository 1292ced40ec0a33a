#!/usr/bin/env bash
# Builds tovar's Windows Installer package MSI, with its SHA-256 beside it, from the files of the
# release zip ZIP, with wixl and tovar.wxs beside this script (README.md beside it):
# for ARCHITECTURE (x86 or x64), of VERSION, by PUBLISHER, described as DESCRIPTION. Its codes are
# derived from what it holds, not drawn at random, and its dates are the zip's, so that the same
# zip gives the same bytes:
#  - the ProductCode from the version and the architecture, as Windows Installer wants a new one
#    for each version and architecture;
#  - the package code from the zip's bytes, the version and the architecture.
# What wixl 0.101 cannot express is added to its tables with msibuild: tovar's folder on the
# system PATH, the program's file version (read from its version resource), and the inclusive
# upper bound of the Upgrade row that replaces the same version for the other architecture.
#
#   bash release/windows-installers/build-msi.sh ZIP MSI ARCHITECTURE VERSION PUBLISHER DESCRIPTION
set -euo pipefail
fail() {
  printf 'build-msi.sh: %s\n' "$*" >&2
  exit 1
}
(($# == 6)) || fail "usage: build-msi.sh ZIP MSI ARCHITECTURE VERSION PUBLISHER DESCRIPTION"
zip=$(realpath "$1")
msi=$(realpath "$2")
architecture=$3 version=$4 publisher=$5 description=$6
[[ -f $zip ]] || fail "no zip at $zip: package the program first"
here=$(cd "$(dirname "$0")" && pwd)
win64=$(python3 "$here/msi_tables.py" win64 "$architecture")
wxs=$here/tovar.wxs
# tovar's UpgradeCode, kept from release to release, is also the namespace of the codes derived
# here.
upgrade_code=$(sed -n 's/.*define UpgradeCode = \([0-9A-Fa-f-]*\) .*/\1/p' "$wxs")
[[ -n $upgrade_code ]] || fail "$wxs names no UpgradeCode"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work/files"
folders=("$work"/files/*)
if ((${#folders[@]} != 1)) || [[ ! -f ${folders[0]}/tovar.exe ]]; then
  fail "$zip does not hold one folder with tovar.exe"
fi
top=$(basename "${folders[0]}")

# The codes, the time of the zip's newest file, which is the commit's, and the program's file
# version, from the fixed part of its version resource (VS_FIXEDFILEINFO).
read -r product_code package_code epoch file_version < <(python3 - "$zip" "$version" \
  "$architecture" "$upgrade_code" "${folders[0]}/tovar.exe" <<'PYTHON'
import calendar, hashlib, struct, sys, uuid, zipfile
path, version, architecture, namespace, program = sys.argv[1:]
namespace = uuid.UUID(namespace)
with open(path, "rb") as file:
    content = hashlib.sha256(file.read()).hexdigest()
product = uuid.uuid5(namespace, f"tovar {version} {architecture}")
package = uuid.uuid5(namespace, f"tovar {version} {architecture} {content}")
with zipfile.ZipFile(path) as archive:
    # A zip's times are local times: tovar's are written in UTC.
    newest = max(calendar.timegm(info.date_time + (0, 0, -1)) for info in archive.infolist())
with open(program, "rb") as file:
    executable = file.read()
at = executable.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(f"{program} has no version resource")
high, low = struct.unpack_from("<II", executable, at + 8)
file_version = f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
print(str(product).upper(), str(package).upper(), newest, file_version)
PYTHON
)
[[ -n $file_version ]] || fail "could not read the codes and the program's version"

# Every file but the program, which the WiX source names for its shortcut, with the component
# codes that wixl derives from their paths. wixl-heat puts them in a folder "." of INSTALLDIR,
# whose name it draws from the path of the temporary folder: they are moved up into INSTALLDIR.
heat_options=(-p "$top/" --directory-ref INSTALLDIR --component-group Documents --var var.Files)
[[ $win64 == no ]] || heat_options+=(--win64)
(
  cd "$work/files"
  find "$top" -type f ! -name tovar.exe | LC_ALL=C sort | wixl-heat "${heat_options[@]}"
) | python3 -c '
import sys, xml.etree.ElementTree as ET
wix = "http://schemas.microsoft.com/wix/2006/wi"
ET.register_namespace("", wix)
tree = ET.parse(sys.stdin)
for reference in tree.iter(f"{{{wix}}}DirectoryRef"):
    for here in [folder for folder in reference if folder.get("Name") == "."]:
        reference.remove(here)
        reference.extend(list(here))
tree.write(sys.stdout, encoding="unicode")
' >"$work/documents.wxs"
# wixl stamps the time it runs, and msibuild the time it saves: both run with the clock stopped at
# the zip's time. faketime -f hands libfaketime that absolute time as it is, which stands still;
# without -f faketime would start a clock there, and a slow start would stamp a later second.
frozen=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
(
  cd "$work"
  TZ=UTC faketime -f "$frozen" wixl --arch "$architecture" -D Version="$version" \
    -D Publisher="$publisher" -D Description="$description" -D ProductCode="$product_code" \
    -D Win64="$win64" -D Files="files/$top" -o "$work/tovar.msi" "$wxs" documents.wxs \
    >"$work/wixl.log" 2>&1 || {
    cat "$work/wixl.log"
    fail "wixl could not build the package"
  }
  # The tables wixl leaves short, one query per msibuild, which cannot create a table and fill
  # it in one run:
  #  - tovar's folder last on the system PATH while it is installed (WiX's Environment with
  #    Part="last" System="yes"), written after the files and taken out before they go;
  #  - tovar.exe versioned as its version resource says, and so without the hash that Windows
  #    Installer keeps only for unversioned files;
  #  - the same-version Upgrade row bounded on both sides (256 + 512), without which it matches
  #    no version at all; the attributes are part of the row's key, so it is written anew.
  queries=(
    "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL,
      \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE,
      \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
    "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
      VALUES ('Path', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`)
      VALUES ('RemoveEnvironmentStrings', 3300)"
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`)
      VALUES ('WriteEnvironmentStrings', 5200)"
    "UPDATE \`File\` SET \`Version\` = '$file_version' WHERE \`File\` = 'Program'"
    "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = 'Program'"
    "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'SAMEVERSIONFOUND'"
    "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`,
      \`ActionProperty\`) VALUES ('{$upgrade_code}', '$version', '$version', 768,
      'SAMEVERSIONFOUND')"
  )
  for query in "${queries[@]}"; do
    TZ=UTC faketime -f "$frozen" msibuild "$work/tovar.msi" -q "$query" ||
      fail "msibuild could not run: $query"
  done
  # wixl draws the package code at random: it is set to the derived one, with the platform
  # ("Intel" for x86) and language that wixl wrote.
  template=$(python3 "$here/msi_tables.py" summary "$work/tovar.msi" Template)
  TZ=UTC faketime -f "$frozen" msibuild "$work/tovar.msi" -s "$description" \
    "$publisher" "$template" "{$package_code}"
)
mv "$work/tovar.msi" "$msi"
bash "$here/../publishing/write-sha256.sh" "$msi"

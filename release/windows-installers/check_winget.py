"""The winget manifests' part of the publishing step's check of a published tree, SITE (the goal
check-site): changes nothing, and fails, naming the file and what differs, unless SITE/winget holds
only the manifests of published versions, each in its version's folder and of that version, and
each installer manifest's every installer is a file of that version's folder, listed in its signed
SHA256SUMS with the checksum that the manifest gives.

    python3 check_winget.py SITE"""

import os
import subprocess
import sys

import yaml


def place(identifier, version):
    """Where winget's community repository lays out the manifests of the package IDENTIFIER at
    VERSION, and their names."""
    folder = os.path.join("manifests", identifier[0].lower(), *identifier.split("."), version)
    return folder, {f"{identifier}{kind}.yaml" for kind in ("", ".locale.en-US", ".installer")}


class NotAsPublished(Exception):
    pass


def check(site):
    winget = os.path.join(site, "winget")
    if not os.path.isdir(winget):
        # What tells the version folders of a published tree.
        publish = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "publishing",
                               "publish.sh")
        if subprocess.run(["bash", publish, "versions", site], capture_output=True, text=True,
                          check=True).stdout.strip():
            raise NotAsPublished(f"{site} holds releases, and no winget manifests")
        print(f"check_winget.py: {site} holds no winget manifests yet")
        return
    checked = 0
    identifiers = set()
    for top, _, names in os.walk(winget):
        for name in names:
            path = os.path.join(top, name)
            try:
                with open(path, encoding="utf-8") as file:
                    manifest = yaml.safe_load(file)
                identifier, version = manifest["PackageIdentifier"], str(manifest["PackageVersion"])
            except (yaml.YAMLError, TypeError, KeyError) as fault:
                raise NotAsPublished(f"{path} is no winget manifest: {fault}") from None
            identifiers.add(identifier)
            folder, manifests = place(identifier, version)
            if os.path.relpath(top, winget) != folder or name not in manifests:
                raise NotAsPublished(f"{path} is no winget manifest that a publish makes")
            sums = os.path.join(site, version, "SHA256SUMS")
            if not os.path.isfile(sums):
                raise NotAsPublished(f"{path} is of version {version}, which {site} lacks")
            with open(sums, encoding="utf-8") as file:
                listed = {line.split()[1]: line.split()[0] for line in file}
            for installer in manifest.get("Installers", []):
                url = installer["InstallerUrl"]
                *_, folder, installed = url.split("/")
                if (folder, listed.get(installed)) != (version,
                                                       installer["InstallerSha256"].lower()):
                    raise NotAsPublished(f"{path} names the installer {url}, which is no file "
                                         f"of {site}/{version}/ with the checksum it gives")
                checked += 1
    if not checked or len(identifiers) != 1:
        raise NotAsPublished(f"{winget} holds no installer, or manifests of more than one "
                             f"package: {', '.join(sorted(identifiers))}")
    print(f"check_winget.py: {winget} is as published, with {checked} installers")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    site = os.path.abspath(sys.argv[1])
    try:
        check(site)
    except NotAsPublished as fault:
        sys.exit(f"check_winget.py: {fault}: {site} is not as it was published; fetch it again, "
                 "or find out who changed it")


if __name__ == "__main__":
    main()

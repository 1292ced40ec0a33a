"""Checks the winget manifests that winget-manifests.sh wrote under OUTPUT for the Windows
Installer packages in FOLDER, those of the packages' version (OUTPUT may hold other versions'
beside them): that each manifest validates against winget's JSON schema for its type and
format (winget-schemas/ beside it, Microsoft's, under the MIT licence beside them), and that their
values are the packages' own: one installer per package, at ADDRESS followed by its name, with
its checksum, architecture, ProductCode and UpgradeCode, the command the packages put on PATH,
and the version, publisher, name and description that the packages give; and that they lie where
winget's community repository keeps them.

    python3 winget_test.py ADDRESS FOLDER OUTPUT"""

import glob
import hashlib
import json
import os
import sys
import unittest

import jsonschema
import yaml

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing
from msi_tables import architecture, properties, summary, table

OPTIONS = None  # the command line, as PARSER reads it
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "winget-schemas")
CHANGELOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CHANGELOG.md")


class Manifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sums = os.path.join(OPTIONS.folder, "SHA256SUMS")
        if os.path.isfile(sums):  # a published folder: the packages that it lists
            with open(sums, encoding="utf-8") as file:
                cls.packages = sorted(os.path.join(OPTIONS.folder, line.split()[1])
                                      for line in file if line.split()[1].endswith(".msi"))
        else:
            cls.packages = sorted(glob.glob(os.path.join(OPTIONS.folder, "*.msi")))
        if not cls.packages:
            raise AssertionError(f"no .msi file in {OPTIONS.folder}: nothing to check")
        versions = {properties(msi)["ProductVersion"] for msi in cls.packages}
        if len(versions) != 1:
            raise AssertionError(f"the packages in {OPTIONS.folder} are of versions {versions}")
        [cls.version] = versions
        found = glob.glob(os.path.join(OPTIONS.output, "manifests", "*", "*", "*", cls.version,
                                       "*.yaml"))
        if not found:
            raise AssertionError(f"no manifest of version {cls.version} under "
                                 f"{OPTIONS.output}/manifests: nothing to check")
        cls.manifests = {}
        for path in found:
            with open(path, encoding="utf-8") as file:
                manifest = yaml.safe_load(file)
            if manifest["ManifestType"] in cls.manifests:
                raise AssertionError(f"two {manifest['ManifestType']} manifests of version "
                                     f"{cls.version}: {path}")
            cls.manifests[manifest["ManifestType"]] = (path, manifest)

    def test_each_manifest_validates_against_winget_schema(self):
        self.assertEqual(sorted(self.manifests), ["defaultLocale", "installer", "version"])
        for kind, (path, manifest) in self.manifests.items():
            with self.subTest(kind):
                version = manifest["ManifestVersion"]
                with open(os.path.join(SCHEMAS, f"manifest.{kind}.{version}.json"),
                          encoding="utf-8") as file:
                    jsonschema.validate(manifest, json.load(file))
                identifier = manifest["PackageIdentifier"]
                self.assertRegex(identifier, r"^[^.\s]+\.[^.\s]+$")
                expected = {"version": f"{identifier}.yaml",
                            "defaultLocale": f"{identifier}.locale.en-US.yaml",
                            "installer": f"{identifier}.installer.yaml"}[kind]
                # manifests/<first letter, lower case>/<publisher>/<package>/<version>/
                folders = os.path.relpath(path, OPTIONS.output).split(os.sep)[:-1]
                self.assertEqual(folders, ["manifests", identifier[0].lower(),
                                           *identifier.split("."), manifest["PackageVersion"]])
                self.assertEqual(os.path.basename(path), expected)

    def test_one_installer_per_package_with_its_own_values(self):
        _, manifest = self.manifests["installer"]
        # Made by msitools, not the WiX toolset, as the packages' summaries say.
        self.assertEqual((manifest["InstallerType"], manifest["Scope"]), ("msi", "machine"))
        for msi in self.packages:
            self.assertRegex(summary(msi)["Application"], r"^msitools ")
        # The one command on PATH, the program in the folder the packages add to it.
        self.assertEqual(manifest["Commands"], ["tovar"])
        for msi in self.packages:
            with self.subTest(msi=msi):
                self.assertEqual([row["Value"] for row in table(msi, "Environment")],
                                 ["[~];[INSTALLDIR]"])
                self.assertIn("tovar.exe", [row["FileName"] for row in table(msi, "File")])
        expected = []
        for msi in self.packages:
            with open(msi, "rb") as file:
                checksum = hashlib.sha256(file.read()).hexdigest().upper()
            found = properties(msi)
            expected.append({"Architecture": architecture(msi),
                             "InstallerUrl": OPTIONS.address + os.path.basename(msi),
                             "InstallerSha256": checksum, "ProductCode": found["ProductCode"],
                             "AppsAndFeaturesEntries": [{"UpgradeCode": found["UpgradeCode"]}]})
        key = lambda installer: installer["Architecture"]
        self.assertEqual(sorted(manifest["Installers"], key=key), sorted(expected, key=key))

    def test_the_package_is_described_as_its_installers_describe_it(self):
        found = properties(self.packages[0])
        _, locale = self.manifests["defaultLocale"]
        for kind, (_, manifest) in self.manifests.items():
            with self.subTest(kind):
                self.assertEqual(manifest["PackageVersion"], found["ProductVersion"])
        self.assertEqual({name: locale.get(name) for name in
                          ("Publisher", "PackageName", "License", "ShortDescription", "Moniker")},
                         {"Publisher": found["Manufacturer"], "PackageName": found["ProductName"],
                          "License": "MIT",
                          "ShortDescription": summary(self.packages[0])["Subject"],
                          "Moniker": "tovar"})


    def test_the_release_notes_are_the_versions_section_of_the_changelog(self):
        version = properties(self.packages[0])["ProductVersion"]
        with open(CHANGELOG, encoding="utf-8") as file:
            sections = file.read().split("\n## ")[1:]
        self.assertTrue(sections, "the changelog has no section")
        heading, _, text = sections[0].partition("\n")
        self.assertTrue(heading.startswith(f"[{version}] - "), heading)
        _, locale = self.manifests["defaultLocale"]
        self.assertEqual(locale.get("ReleaseNotes"), text.strip())


PARSER = testing.parser(__doc__)
PARSER.add_argument("address")
PARSER.add_argument("folder")
PARSER.add_argument("output")

if __name__ == "__main__":
    testing.main(PARSER)

"""Checks a Windows Installer package of tovar as Windows reads it and, under Wine, as a user
installs, upgrades and removes it: its tables (msiinfo), that it holds exactly the zip's files
(msiextract), then in a new Wine prefix of its own, with Wine's menu builder off: that msiexec
installs it into Program Files, with a Start-menu shortcut to the installed program and an entry
in Installed apps with tovar's name, version and publisher, that the installed program answers a
few dialogues, that a package of a higher version built from the same WiX source replaces it,
that the older one is then refused, and that removing it leaves nothing of tovar behind.

    python3 msi_test.py --zip ZIP --version VERSION --publisher PUBLISHER
                        --architecture x86|x64 --build-msi BUILD_MSI --prefix PREFIX
                        MSI EMULATOR...

ZIP is the release zip the package was built from, BUILD_MSI tools/build-msi.sh, PREFIX the Wine
prefix to make anew, and EMULATOR what starts the Windows program (32-bit Wine for x86). The
packages themselves are installed by 64-bit Wine's msiexec, whatever their architecture."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing
from dialogue import expected

OPTIONS = None  # the command line, as PARSER reads it
TESTS = os.path.dirname(os.path.abspath(__file__))
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
UPGRADE_CODE = "{7C5E4B1A-3F0D-4E8B-9A26-61D4C0B7E915}"
# Installed apps' entries, of 64-bit programs and, apart, of 32-bit ones.
UNINSTALL = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
             r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"]
# The platforms of a package's summary, as Windows Installer names them: a package for another
# is refused.
PLATFORMS = {"x86": "Intel", "x64": "x64"}
# Two dialogues, one with each exit status: the zip's tests run them all.
DIALOGUES = [b"1\n100\n200\n", b"2\n"]


def table(msi, name):
    """The rows of a table of MSI, each a dict of its columns, as msiinfo exports it."""
    lines = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def zip_files():
    """{name: bytes} of the files in the zip, without its top folder."""
    with zipfile.ZipFile(OPTIONS.zip) as archive:
        return {name.split("/", 1)[1]: archive.read(name) for name in archive.namelist()
                if not name.endswith("/")}


def build_folder():
    """The build folder, which holds the test's Wine prefix: the test writes nowhere else."""
    folder = os.path.dirname(os.path.abspath(OPTIONS.prefix))
    os.makedirs(folder, exist_ok=True)
    return folder


def folder_files(folder):
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(top, name), "rb") as file:
                found[os.path.relpath(os.path.join(top, name), folder)] = file.read()
    return found


class Tables(unittest.TestCase):
    def test_the_product_its_publisher_and_a_per_machine_install(self):
        found = properties(OPTIONS.msi)
        self.assertEqual({name: found.get(name) for name in
                          ("ProductName", "ProductVersion", "Manufacturer", "UpgradeCode",
                           "ALLUSERS", "ARPNOMODIFY")},
                         {"ProductName": "tovar", "ProductVersion": OPTIONS.version,
                          "Manufacturer": OPTIONS.publisher, "UpgradeCode": UPGRADE_CODE,
                          "ALLUSERS": "1", "ARPNOMODIFY": "1"})
        self.assertRegex(found.get("ProductCode", ""), r"^\{[0-9A-F-]{36}\}$")

    def test_into_program_files_for_its_architecture(self):
        program_files = {"x86": "ProgramFilesFolder", "x64": "ProgramFiles64Folder"}
        folders = {row["Directory"]: row for row in table(OPTIONS.msi, "Directory")}
        self.assertEqual((folders["INSTALLDIR"]["Directory_Parent"],
                          folders["INSTALLDIR"]["DefaultDir"]),
                         (program_files[OPTIONS.architecture], "tovar"))
        summary = subprocess.run(["msiinfo", "suminfo", OPTIONS.msi], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn(f"Template: {PLATFORMS[OPTIONS.architecture]};1033\n", summary)

    def test_a_start_menu_shortcut_to_the_program(self):
        shortcuts = table(OPTIONS.msi, "Shortcut")
        programs = [row["File"] for row in table(OPTIONS.msi, "File")
                    if row["FileName"] == "tovar.exe"]
        self.assertEqual(len(programs), 1)
        self.assertEqual([(row["Directory_"], row["Name"], row["Target"]) for row in shortcuts],
                         [("ProgramMenuFolder", "tovar", f"[#{programs[0]}]")])

    def test_newer_versions_replace_it_and_older_ones_are_refused(self):
        rows = table(OPTIONS.msi, "Upgrade")
        self.assertTrue(rows and all(row["UpgradeCode"] == UPGRADE_CODE for row in rows), rows)
        actions = {row["ActionProperty"] for row in rows}
        self.assertLessEqual({"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"}, actions)
        conditions = [row["Description"] for row in table(OPTIONS.msi, "LaunchCondition")]
        self.assertIn("A newer version of tovar is already installed.", conditions)

    def test_it_holds_exactly_the_zips_files(self):
        with tempfile.TemporaryDirectory(dir=build_folder()) as folder:
            subprocess.run(["msiextract", "-C", folder, OPTIONS.msi], capture_output=True,
                           check=True)
            extracted = folder_files(folder)
        # msiextract writes each file under the folders the package installs it into.
        self.assertEqual({os.path.basename(name): data for name, data in extracted.items()},
                         zip_files())


class UnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.environment = dict(os.environ, WINEPREFIX=OPTIONS.prefix, WINEDEBUG="-all",
                               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        shutil.rmtree(OPTIONS.prefix, ignore_errors=True)
        subprocess.run(["sh", os.path.join(TESTS, "wine_prefix.sh")], env=cls.environment,
                       check=True)
        cls.drive = os.path.join(OPTIONS.prefix, "drive_c")
        program_files = {"x86": "Program Files (x86)", "x64": "Program Files"}
        cls.installed = os.path.join(cls.drive, program_files[OPTIONS.architecture], "tovar")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.environment, check=False)

    def wine(self, *command):
        done = subprocess.run([WINE64, *command], env=self.environment, capture_output=True,
                              check=False)
        return done.returncode, done.stdout.decode(errors="replace").replace("\r", "")

    def entries(self):
        """{product code: {value: data}} of the programs Installed apps lists as tovar."""
        found = {}
        shown = "\n\n".join(self.wine("reg", "query", key, "/s")[1] for key in UNINSTALL)
        for block in shown.split("\n\n"):
            key = re.search(r"\\Uninstall\\(\{[0-9A-F-]+\})$", block.strip().split("\n", 1)[0])
            values = dict(re.findall(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*)$", block,
                                     re.MULTILINE))
            if key and values.get("DisplayName") == "tovar":
                found[key.group(1)] = values
        return found

    def shortcuts(self):
        """The tovar.lnk files in the Start menu's programs, for all users or this one."""
        return [os.path.join(top, name) for top, _, names in os.walk(self.drive)
                for name in names if name == "tovar.lnk" and "Start Menu" in top]

    def test_installed_upgraded_refused_when_older_and_removed(self):
        status, said = self.wine("msiexec", "/i", OPTIONS.msi, "/qn")
        self.assertEqual(status, 0, said)
        self.assertEqual(folder_files(self.installed), zip_files())
        [shortcut] = self.shortcuts()
        with open(shortcut, "rb") as file:
            program = "\\tovar\\tovar.exe"
            self.assertIn(program.encode(), file.read(), "the shortcut does not name the program")
        [entry] = self.entries().values()
        self.assertEqual((entry.get("DisplayVersion"), entry.get("Publisher"),
                          entry.get("NoModify")),
                         (OPTIONS.version, OPTIONS.publisher, "0x1"))

        for data in DIALOGUES:
            with self.subTest(data=data):
                output, status = expected(data)
                done = subprocess.run([*OPTIONS.emulator, os.path.join(self.installed,
                                                                       "tovar.exe")],
                                      input=data, capture_output=True, env=self.environment,
                                      timeout=120, check=False)
                # The command processor's pause follows the program's own output.
                self.assertTrue(done.stdout.startswith(output.replace("\n", "\r\n").encode()),
                                done.stdout)
                self.assertEqual(done.returncode, status)

        # The same WiX source, one version up.
        newer_version = re.sub(r"\d+$", lambda last: str(int(last.group()) + 1), OPTIONS.version)
        with tempfile.TemporaryDirectory(dir=build_folder()) as folder:
            newer = os.path.join(folder, "newer.msi")
            subprocess.run(["bash", OPTIONS.build_msi, OPTIONS.zip, newer, OPTIONS.architecture,
                            newer_version, OPTIONS.publisher, "a newer tovar"],
                           capture_output=True, check=True)
            status, said = self.wine("msiexec", "/i", newer, "/qn")
            self.assertEqual(status, 0, said)
            self.assertEqual([entry.get("DisplayVersion") for entry in self.entries().values()],
                             [newer_version])
            self.assertEqual(folder_files(self.installed), zip_files())
            status, _ = self.wine("msiexec", "/i", OPTIONS.msi, "/qn")
            self.assertNotEqual(status, 0, "the older package was installed over the newer one")
            self.assertEqual([entry.get("DisplayVersion") for entry in self.entries().values()],
                             [newer_version])

            status, said = self.wine("msiexec", "/x", newer, "/qn")
            self.assertEqual(status, 0, said)
        self.assertEqual(self.entries(), {})
        self.assertFalse(os.path.exists(self.installed), "the program's folder is left")
        self.assertEqual(self.shortcuts(), [])
        # The registry, as Wine's server writes it into the prefix when it ends.
        subprocess.run(["wineserver", "-k"], env=self.environment, check=False)
        subprocess.run(["wineserver", "-w"], env=self.environment, check=False)
        product_code = properties(OPTIONS.msi)["ProductCode"]
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(OPTIONS.prefix, name), encoding="utf-8",
                      errors="replace") as file:
                registry = file.read().lower()
            for left in ("tovar", product_code.lower().strip("{}")):
                self.assertNotIn(left, registry, f"{name} still names {left}")


PARSER = argparse.ArgumentParser(description=__doc__.splitlines()[0])
PARSER.add_argument("--zip", required=True)
PARSER.add_argument("--version", required=True)
PARSER.add_argument("--publisher", required=True)
PARSER.add_argument("--architecture", choices=("x86", "x64"), required=True)
PARSER.add_argument("--build-msi", required=True)
PARSER.add_argument("--prefix", required=True)
PARSER.add_argument("msi", type=os.path.abspath)
PARSER.add_argument("emulator", nargs="+")

if __name__ == "__main__":
    OPTIONS = PARSER.parse_args()
    testing.run()

"""Checks a Windows Installer package of tovar as Windows reads it and, under Wine, as a user
installs, upgrades and removes it: its tables (msiinfo), that it holds exactly the zip's files
(msiextract), then, each case in a new Wine prefix of its own with Wine's menu builder off: that
msiexec installs it into Program Files, with a Start-menu shortcut to the installed program, its
folder on the system PATH and an entry in Installed apps with tovar's name, version, publisher
and folder, that the installed program answers a few dialogues, also typed as `tovar` in a new
command prompt, that a package of a higher version built from the same WiX source replaces it,
that the older one is then refused, and that removing it leaves nothing of tovar behind; that
the package for the other architecture, built from the same zip, and this one replace each other
in either order, so that one tovar is installed at a time; and that Windows XP is refused.

    python3 msi_test.py --zip ZIP --version VERSION --publisher PUBLISHER
                        --architecture x86|x64 --build-msi BUILD_MSI --prefix PREFIX
                        MSI EMULATOR...

ZIP is the release zip the package was built from, BUILD_MSI build-msi.sh, PREFIX the Wine
prefix to make anew, and EMULATOR what starts the Windows program (32-bit Wine for x86). The
packages themselves are installed by 64-bit Wine's msiexec, whatever their architecture."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import pefile

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing
import wine
from msi_tables import ARCHITECTURES, properties, summary, table
from dialogue import expected
from testing import folder_files

OPTIONS = None  # the command line, as PARSER reads it
UPGRADE_CODE = "{7C5E4B1A-3F0D-4E8B-9A26-61D4C0B7E915}"
# Installed apps' entries, of 64-bit programs and, apart, of 32-bit ones.
UNINSTALL = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
             r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"]
# Two dialogues, one with each exit status: the zip's tests run them all.
DIALOGUES = [b"1\n100\n200\n", b"2\n"]
# Where Windows keeps the system's environment, PATH among it.
SYSTEM_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
# Program Files for each architecture's programs, on 64-bit Windows.
PROGRAM_FILES = {name: names["program_files"] for name, names in ARCHITECTURES.items()}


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

    def test_named_as_its_zip_beside_it(self):
        self.assertEqual(OPTIONS.msi, os.path.splitext(os.path.abspath(OPTIONS.zip))[0] + ".msi")

    def test_into_program_files_for_its_architecture(self):
        names = ARCHITECTURES[OPTIONS.architecture]
        folders = {row["Directory"]: row for row in table(OPTIONS.msi, "Directory")}
        self.assertEqual((folders["INSTALLDIR"]["Directory_Parent"],
                          folders["INSTALLDIR"]["DefaultDir"]),
                         (names["folder_property"], "tovar"))
        self.assertEqual(summary(OPTIONS.msi)["Template"], f"{names['platform']};1033")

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

    def test_the_same_version_for_the_other_architecture_is_replaced(self):
        # Both bounds inclusive (256 + 512), and not only detected (2): it is removed.
        same = [(row["VersionMin"], row["VersionMax"], int(row["Attributes"]))
                for row in table(OPTIONS.msi, "Upgrade")
                if row["VersionMin"] == row["VersionMax"] == OPTIONS.version]
        self.assertEqual(same, [(OPTIONS.version, OPTIONS.version, 768)])

    def test_refused_before_windows_vista(self):
        conditions = {row["Condition"]: row["Description"]
                      for row in table(OPTIONS.msi, "LaunchCondition")}
        self.assertEqual(conditions.get("Installed OR VersionNT >= 600"),
                         "tovar needs Windows Vista or later.")

    def test_its_folder_last_on_the_system_path_while_installed(self):
        # WiX's Environment with Action="set" Part="last" System="yes" Permanent="no".
        self.assertEqual([(row["Name"], row["Value"], row["Component_"])
                          for row in table(OPTIONS.msi, "Environment")],
                         [("=-*PATH", "[~];[INSTALLDIR]", "Program")])
        sequence = {row["Action"] for row in table(OPTIONS.msi, "InstallExecuteSequence")}
        self.assertLessEqual({"WriteEnvironmentStrings", "RemoveEnvironmentStrings"}, sequence)

    def test_the_program_versioned_as_its_version_resource_says(self):
        with zipfile.ZipFile(OPTIONS.zip) as archive:
            [name] = [name for name in archive.namelist() if name.endswith("/tovar.exe")]
            program = pefile.PE(data=archive.read(name), fast_load=True)
        program.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        fixed = program.VS_FIXEDFILEINFO[0]
        resource = ".".join(str(part) for part in (fixed.FileVersionMS >> 16,
                                                   fixed.FileVersionMS & 0xFFFF,
                                                   fixed.FileVersionLS >> 16,
                                                   fixed.FileVersionLS & 0xFFFF))
        [row] = [row for row in table(OPTIONS.msi, "File") if row["FileName"] == "tovar.exe"]
        self.assertEqual(row["Version"], resource)
        # Windows Installer keeps a hash only of unversioned files.
        hashed = {hash_row["File_"] for hash_row in table(OPTIONS.msi, "MsiFileHash")}
        self.assertNotIn(row["File"], hashed)

    def test_installed_apps_shows_its_folder(self):
        actions = {row["Action"]: row for row in table(OPTIONS.msi, "CustomAction")}
        sequence = {row["Action"]: int(row["Sequence"])
                    for row in table(OPTIONS.msi, "InstallExecuteSequence")}
        [setter] = [row["Action"] for row in actions.values()
                    if row["Source"] == "ARPINSTALLLOCATION"]
        self.assertEqual(actions[setter]["Target"], "[INSTALLDIR]")
        # Once the folder is known, and before the product is registered.
        self.assertLess(sequence["CostFinalize"], sequence[setter])
        self.assertLess(sequence[setter], sequence["RegisterProduct"])

    def test_it_holds_exactly_the_zips_files(self):
        with tempfile.TemporaryDirectory(dir=build_folder()) as folder:
            subprocess.run(["msiextract", "-C", folder, OPTIONS.msi], capture_output=True,
                           check=True)
            extracted = folder_files(folder)
        # msiextract writes each file under the folders the package installs it into.
        self.assertEqual({os.path.basename(name): data for name, data in extracted.items()},
                         zip_files())


def build_package(folder, architecture, version, description):
    """A package of the zip's files built by the release's own script into FOLDER."""
    msi = os.path.join(folder, f"tovar-{version}-{architecture}.msi")
    subprocess.run(["bash", OPTIONS.build_msi, OPTIONS.zip, msi, architecture, version,
                    OPTIONS.publisher, description], capture_output=True, check=True)
    return msi


class UnderWine(unittest.TestCase):
    """Each test installs into a copy of one new prefix, made once, so that none sees what
    another left behind."""

    @classmethod
    def setUpClass(cls):
        cls.pristine = OPTIONS.prefix
        shutil.rmtree(cls.pristine, ignore_errors=True)
        wine.start(cls.pristine)
        wine.stop(cls.pristine)
        cls.work = tempfile.mkdtemp(dir=build_folder())
        [cls.other] = set(ARCHITECTURES) - {OPTIONS.architecture}
        cls.packages = {OPTIONS.architecture: OPTIONS.msi,
                        cls.other: build_package(cls.work, cls.other, OPTIONS.version,
                                                 "tovar for the other architecture")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.prefix = f"{self.pristine}-{self._testMethodName}"
        self.environment = dict(os.environ, **wine.environment(self.prefix))
        self.addCleanup(shutil.rmtree, self.prefix, ignore_errors=True)
        self.addCleanup(wine.stop, self.prefix)
        self.drive = os.path.join(self.prefix, "drive_c")
        self.new_prefix()

    def new_prefix(self):
        """The test's prefix, a new copy of the one made first, with a server of its own and
        Wine's services kept running until the test ends, as the other Wine tests have them:
        without, each command would start them anew."""
        wine.stop(self.prefix)
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.copytree(self.pristine, self.prefix, symlinks=True)
        wine.start(self.prefix)

    def installed(self, architecture):
        """The folder that ARCHITECTURE's package installs into."""
        return os.path.join(self.drive, PROGRAM_FILES[architecture], "tovar")

    def wine(self, *command, data=b""):
        done = subprocess.run([wine.WINE64, *command], env=self.environment, input=data,
                              capture_output=True, timeout=300, check=False)
        return done.returncode, done.stdout.decode(errors="replace").replace("\r", "")

    def msiexec(self, action, msi):
        """msiexec /i (install) or /x (remove), without its interface; its exit status."""
        return self.wine("msiexec", action, msi, "/qn")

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
        """{path: bytes} of the tovar.lnk files in the Start menu, for all users or this one."""
        found = {}
        for top, _, names in os.walk(self.drive):
            if "tovar.lnk" in names and "Start Menu" in top:
                with open(os.path.join(top, "tovar.lnk"), "rb") as file:
                    found[os.path.join(top, "tovar.lnk")] = file.read()
        return found

    def tovar_folders(self):
        """The folders named tovar in either Program Files."""
        return [folder for folder in map(self.installed, PROGRAM_FILES) if os.path.exists(folder)]

    def system_path(self):
        """The folders of the system's PATH, as Windows keeps it."""
        _, shown = self.wine("reg", "query", SYSTEM_ENVIRONMENT, "/v", "PATH")
        found = re.search(r"^[ \t]+PATH[ \t]+REG_\w+[ \t]*(.*)$", shown,
                          re.MULTILINE | re.IGNORECASE)
        self.assertTrue(found, f"no system PATH:\n{shown}")
        return [folder.rstrip("\\").lower() for folder in found.group(1).split(";") if folder]

    def assert_one_tovar(self, architecture, product_code):
        """That exactly ARCHITECTURE's tovar is installed: one entry, one folder, one shortcut
        that names its program, and its folder once on the system PATH."""
        folder = self.installed(architecture)
        windows_folder = "c:\\" + PROGRAM_FILES[architecture].lower() + "\\tovar"
        [entry] = self.entries().items()
        self.assertEqual(entry[0], product_code)
        self.assertEqual(entry[1].get("InstallLocation", "").rstrip("\\").lower(),
                         windows_folder)
        self.assertEqual(self.tovar_folders(), [folder])
        self.assertEqual(folder_files(folder), zip_files())
        [shortcut] = self.shortcuts().values()
        self.assertIn((windows_folder + "\\tovar.exe").encode(), shortcut.lower(),
                      "the shortcut does not name the installed program")
        self.assertEqual([path for path in self.system_path() if path.endswith("\\tovar")],
                         [windows_folder])

    def assert_no_tovar(self):
        self.assertEqual(self.entries(), {})
        self.assertEqual(self.tovar_folders(), [], "the program's folder is left")
        self.assertEqual(self.shortcuts(), {})
        self.assertEqual([path for path in self.system_path() if "tovar" in path], [])

    def test_installed_upgraded_refused_when_older_and_removed(self):
        status, said = self.msiexec("/i", OPTIONS.msi)
        self.assertEqual(status, 0, said)
        product_code = properties(OPTIONS.msi)["ProductCode"]
        self.assert_one_tovar(OPTIONS.architecture, product_code)
        [entry] = self.entries().values()
        self.assertEqual((entry.get("DisplayVersion"), entry.get("Publisher"),
                          entry.get("NoModify")),
                         (OPTIONS.version, OPTIONS.publisher, "0x1"))

        # The installed program by its path, and by its name alone in a new command prompt,
        # which finds it on PATH.
        program = os.path.join(self.installed(OPTIONS.architecture), "tovar.exe")
        runs = [([*OPTIONS.emulator, program], DIALOGUES[0]),
                ([wine.WINE64, "cmd", "/c", "tovar"], DIALOGUES[1])]
        for command, data in runs:
            with self.subTest(command=command[-1], data=data):
                output, status = expected(data)
                done = subprocess.run(command, input=data, capture_output=True,
                                      env=self.environment, timeout=120, check=False)
                # The command processor's pause follows the program's own output.
                self.assertTrue(done.stdout.startswith(output.replace("\n", "\r\n").encode()),
                                done.stdout)
                self.assertEqual(done.returncode, status)

        # The same WiX source, one version up.
        newer_version = re.sub(r"\d+$", lambda last: str(int(last.group()) + 1), OPTIONS.version)
        newer = build_package(self.work, OPTIONS.architecture, newer_version, "a newer tovar")
        status, said = self.msiexec("/i", newer)
        self.assertEqual(status, 0, said)
        self.assertEqual([entry.get("DisplayVersion") for entry in self.entries().values()],
                         [newer_version])
        self.assert_one_tovar(OPTIONS.architecture, properties(newer)["ProductCode"])
        status, _ = self.msiexec("/i", OPTIONS.msi)
        self.assertNotEqual(status, 0, "the older package was installed over the newer one")
        self.assertEqual([entry.get("DisplayVersion") for entry in self.entries().values()],
                         [newer_version])

        status, said = self.msiexec("/x", newer)
        self.assertEqual(status, 0, said)
        self.assert_no_tovar()
        # The registry, as Wine's server writes it into the prefix when it ends.
        wine.stop(self.prefix)
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(self.prefix, name), encoding="utf-8",
                      errors="replace") as file:
                registry = file.read().lower()
            for left in ("tovar", product_code.lower().strip("{}")):
                self.assertNotIn(left, registry, f"{name} still names {left}")

    def test_either_architecture_replaces_the_other_of_the_same_version(self):
        orders = [(OPTIONS.architecture, self.other), (self.other, OPTIONS.architecture)]
        for first, second in orders:
            with self.subTest(first=first, then=second):
                if first != orders[0][0]:
                    self.new_prefix()
                for architecture in (first, second):
                    status, said = self.msiexec("/i", self.packages[architecture])
                    self.assertEqual(status, 0, said)
                self.assert_one_tovar(second, properties(self.packages[second])["ProductCode"])
                status, said = self.msiexec("/x", self.packages[second])
                self.assertEqual(status, 0, said)
                self.assert_no_tovar()

    def test_refused_before_windows_vista(self):
        status, said = self.wine("winecfg", "-v", "winxp64")
        self.assertEqual(status, 0, said)
        status, _ = self.msiexec("/i", OPTIONS.msi)
        self.assertNotEqual(status, 0, "installed on Windows XP")
        self.assert_no_tovar()


PARSER = testing.parser(__doc__)
PARSER.add_argument("--zip", required=True)
PARSER.add_argument("--version", required=True)
PARSER.add_argument("--publisher", required=True)
PARSER.add_argument("--architecture", choices=ARCHITECTURES, required=True)
PARSER.add_argument("--build-msi", required=True)
PARSER.add_argument("--prefix", required=True)
PARSER.add_argument("msi", type=os.path.abspath)
PARSER.add_argument("emulator", nargs="+")

if __name__ == "__main__":
    testing.main(PARSER)

"""Checks the built Windows program without running it: a console executable of the expected
format that needs no DLL beyond those every Windows installation has, with the project's version
information and a manifest.

    python3 windows_executable_test.py OBJDUMP PROGRAM FORMAT VERSION LICENCE

FORMAT is PE32 (32-bit) or PE32+ (64-bit); VERSION is the project's, LICENCE its licence file."""

import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing

# DLLs that are part of Windows itself; the C++ runtime, libgcc and winpthread are not.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}

OPTIONS = None  # the command line, as PARSER reads it

# What the manifest declares, as Windows reads it: no elevation, and each system from Vista on.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


def headers():
    return subprocess.run(
        [OPTIONS.objdump, "-p", OPTIONS.program], capture_output=True, text=True, check=True
    ).stdout


class WindowsExecutable(unittest.TestCase):
    def test_format(self):
        self.assertRegex(headers(), rf"\nMagic\s+\w+\s+\({re.escape(OPTIONS.format)}\)\n")

    def test_is_a_console_program(self):
        self.assertRegex(headers(), r"\nSubsystem\s+\w+\s+\(Windows CUI\)\n")

    def test_imports_only_windows_own_dlls(self):
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers())}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, WINDOWS_DLLS)


class VersionInformation(unittest.TestCase):
    """What Explorer's Properties and Task Manager show, read back from the program."""

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(OPTIONS.program)

    def resources(self, kind):
        """The data of each resource of the kind, in every language."""
        found = []
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id == pefile.RESOURCE_TYPE[kind]:
                for name in entry.directory.entries:
                    for language in name.directory.entries:
                        data = language.data.struct
                        found.append(self.pe.get_data(data.OffsetToData, data.Size))
        return found

    def test_numbers_are_the_projects_version(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = [int(n) for n in OPTIONS.version.split(".")] + [0, 0, 0]
        expected = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), expected)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), expected)

    def test_strings(self):
        with open(OPTIONS.licence, encoding="utf-8") as file:
            copyright_line = next(line.strip() for line in file if line.startswith("Copyright "))
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(
            {k: v for k, v in strings.items() if k != "FileDescription"},
            {
                "FileVersion": OPTIONS.version,
                "ProductVersion": OPTIONS.version,
                "ProductName": "tovar",
                "InternalName": "tovar",
                "OriginalFilename": "tovar.exe",
                "LegalCopyright": copyright_line,
            },
        )
        self.assertRegex(strings.get("FileDescription", ""), r"^tovar: \w")

    def test_manifest_runs_as_invoker_on_vista_to_windows_11(self):
        manifests = self.resources("RT_MANIFEST")
        self.assertEqual(len(manifests), 1)
        root = ElementTree.fromstring(manifests[0])
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        systems = {e.get("Id") for e in root.iter() if e.tag.endswith("supportedOS")}
        self.assertEqual(systems, SUPPORTED_OS)


PARSER = testing.parser(__doc__)
for argument in ("objdump", "program", "format", "version", "licence"):
    PARSER.add_argument(argument)

if __name__ == "__main__":
    testing.main(PARSER)

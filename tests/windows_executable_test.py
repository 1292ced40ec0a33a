"""Checks the built Windows program without running it: a console executable of the expected
format that needs no DLL beyond those every Windows installation has.

    python3 windows_executable_test.py OBJDUMP PROGRAM FORMAT

FORMAT is PE32 (32-bit) or PE32+ (64-bit)."""

import re
import subprocess
import sys
import unittest

# DLLs that are part of Windows itself; the C++ runtime, libgcc and winpthread are not.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}

OBJDUMP = PROGRAM = FORMAT = None


def headers():
    return subprocess.run(
        [OBJDUMP, "-p", PROGRAM], capture_output=True, text=True, check=True
    ).stdout


class WindowsExecutable(unittest.TestCase):
    def test_format(self):
        self.assertRegex(headers(), rf"\nMagic\s+\w+\s+\({re.escape(FORMAT)}\)\n")

    def test_is_a_console_program(self):
        self.assertRegex(headers(), r"\nSubsystem\s+\w+\s+\(Windows CUI\)\n")

    def test_imports_only_windows_own_dlls(self):
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers())}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, WINDOWS_DLLS)


if __name__ == "__main__":
    OBJDUMP, PROGRAM, FORMAT = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)

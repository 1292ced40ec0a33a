"""Reads the built program back and fails when one of its exploit mitigations is missing.

    python3 hardening_test.py --nm NM --objects OBJECT...
                              (--readelf READELF [--static [--fixed-address]]
                               [--packed-relocations] |
                               --objdump OBJDUMP --pe-format FORMAT) PROGRAM

An ELF program (Linux) must be a position-independent executable, a static PIE with no program
interpreter when --static is given, with full RELRO and a stack that is not executable, and with
its relocations packed (RELR) when --packed-relocations is given. With --fixed-address too, it
is a static program at the fixed address it was linked for, since its C library has no start
file for a static PIE: everything else holds, and with nothing left to bind at run time, RELRO
is full. A PE
program (Windows) must be marked for ASLR, with the relocations that it needs, and for DEP, and
a 64-bit one (FORMAT PE32+) for high-entropy ASLR. Either must have the stack protector: the
program is stripped, so its own OBJECTs are read, and each must call the canary's check."""

import re
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing
from testing import output

OPTIONS = None  # the command line, as PARSER reads it


class ElfProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = output(OPTIONS.readelf, "--wide", "--file-header", "--program-headers",
                             "--dynamic", OPTIONS.program)

    def program_header(self, kind):
        """The flags of the program header of that kind, or None where there is none."""
        found = re.search(rf"^\s+{kind}\s+(?:0x[0-9a-f]+\s+){{5}}(.*?)\s+0x[0-9a-f]+$",
                          self.headers, re.MULTILINE)
        return found and found.group(1).replace(" ", "")

    def assert_says(self, pattern, failure):
        """readelf's whole answer is long: a failure names what is missing."""
        self.assertTrue(re.search(pattern, self.headers), failure)

    def test_position_independent(self):
        if OPTIONS.fixed_address:
            self.assert_says(r"\n\s+Type:\s+EXEC ", "not of the ELF type EXEC")
            return
        self.assert_says(r"\n\s+Type:\s+DYN ", "not of the ELF type DYN")
        self.assert_says(r"\(FLAGS_1\)\s+Flags:.* PIE\b", "not flagged PIE")

    def test_program_interpreter(self):
        # A static PIE relocates itself; a dynamic one is started by the system's loader.
        if OPTIONS.static:
            self.assertIsNone(self.program_header("INTERP"), "a static PIE needs no loader")
        else:
            self.assertIsNotNone(self.program_header("INTERP"), "no loader: not a program")

    def test_full_relro(self):
        self.assertIsNotNone(self.program_header("GNU_RELRO"), "no RELRO segment")
        if OPTIONS.fixed_address:
            # The linker has bound every symbol: there is no dynamic section left to bind.
            self.assertIsNone(self.program_header("DYNAMIC"), "a dynamic section to bind")
            return
        self.assert_says(r"\((?:FLAGS\)\s+.*\bBIND_NOW|FLAGS_1\)\s+Flags:.* NOW)\b",
                         "RELRO, but not bound at start (BIND_NOW), so only partial")

    def test_stack_not_executable(self):
        self.assertEqual(self.program_header("GNU_STACK"), "RW")

    def test_relocations_packed(self):
        # Relocated at every start, at a new address, so the fewer words the start reads the
        # better.
        if not OPTIONS.packed_relocations:
            self.skipTest("packed only in a static program, by a linker that packs them")
        self.assert_says(r"\(RELR\)\s", "relocations not packed: no RELR table")


class PeProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = output(OPTIONS.objdump, "--private-headers", OPTIONS.program)

    def test_aslr_and_dep(self):
        flags = re.search(r"^DllCharacteristics\s+[0-9a-f]+\n((?:\t+\w+\n)*)", self.headers,
                          re.MULTILINE)
        self.assertIsNotNone(flags, "no DllCharacteristics")
        wanted = {"DYNAMIC_BASE", "NX_COMPAT"}
        if OPTIONS.pe_format == "PE32+":
            wanted.add("HIGH_ENTROPY_VA")
        self.assertLessEqual(wanted, set(flags.group(1).split()))

    def test_relocations_kept_for_aslr(self):
        # Without them Windows cannot move the program, whatever DYNAMIC_BASE says.
        self.assertFalse(re.search(r"\n\s+relocations stripped\n", self.headers),
                         "flagged as having its relocations stripped")
        directory = re.search(r"^Entry 5 [0-9a-f]+ ([0-9a-f]+) Base Relocation Directory",
                              self.headers, re.MULTILINE)
        self.assertIsNotNone(directory, "no base relocation directory")
        self.assertNotEqual(int(directory.group(1), 16), 0, "an empty base relocation directory")


class StackProtector(unittest.TestCase):
    def test_each_object_of_the_program_calls_the_canary_check(self):
        self.assertTrue(OPTIONS.objects, "no object of the program to read")
        for path in OPTIONS.objects:
            with self.subTest(path):
                undefined = output(OPTIONS.nm, "--undefined-only", path).split()
                # 32-bit Windows names C functions with a leading underscore.
                self.assertTrue(any(re.fullmatch(r"_?__stack_chk_fail", u) for u in undefined),
                                "no function here checks a stack canary")


def load_tests(loader, tests, pattern):
    """The checks of the program's format, and the stack protector's."""
    del tests, pattern  # the cases are chosen by the program's format alone
    cases = (ElfProgram if OPTIONS.elf else PeProgram, StackProtector)
    return unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)


PARSER = testing.parser(__doc__)
PARSER.add_argument("--nm", required=True)
PARSER.add_argument("--objects", nargs="+", required=True)
KIND = PARSER.add_mutually_exclusive_group(required=True)
KIND.add_argument("--readelf")
KIND.add_argument("--objdump")
PARSER.add_argument("--static", action="store_true")
PARSER.add_argument("--fixed-address", action="store_true")
PARSER.add_argument("--packed-relocations", action="store_true")
PARSER.add_argument("--pe-format", choices=("PE32", "PE32+"))
PARSER.add_argument("program")


def checked(options):
    """What the options say of the program, held against the program itself."""
    with open(options.program, "rb") as program:
        options.elf = program.read(4) == b"\x7fELF"
    if options.elf != bool(options.readelf):
        PARSER.error(f"{options.program} is {'an ELF' if options.elf else 'no ELF'} program")
    if options.fixed_address and not options.static:
        PARSER.error("--fixed-address is for a static program")
    if options.objdump and not options.pe_format:
        PARSER.error("a PE program needs --pe-format")


if __name__ == "__main__":
    testing.main(PARSER, prepare=checked)

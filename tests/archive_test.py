"""Checks a release archive as its user gets it: the checksum beside it, what it unpacks to, and
the program in it, which must be the build's tested program, stripped, and answer a dialogue.

    python3 archive_test.py [--windows] ARCHIVE TESTED PROGRAM README [EMULATOR...]

TESTED is the build's program, PROGRAM and README the paths of the program and the README in the
archive's top folder; whatever follows starts the unpacked program."""

import argparse
import filecmp
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.dont_write_bytecode = True  # no cache files in the source tree
import dialogue_test
from dialogue import expected

ARCHIVE = TESTED = PROGRAM = README = None
EMULATOR = []
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A dialogue of its own, so that the unpacked program is seen to work beyond the tests' tables.
DIALOGUE = b"1\n-250.75 1e3\n"


def top_folder():
    """The folder an archive unpacks to is named like the archive."""
    name = os.path.basename(ARCHIVE)
    for extension in (".tar.gz", ".zip"):
        if name.endswith(extension):
            return name[: -len(extension)]
    raise ValueError(f"not a release archive: {name}")


def unpack(folder):
    if ARCHIVE.endswith(".zip"):
        with zipfile.ZipFile(ARCHIVE) as archive:
            archive.extractall(folder)
    else:
        # As a user would; the dialogue then shows that the program kept its mode.
        subprocess.run(["tar", "-xzf", ARCHIVE, "-C", folder], check=True)


def files_under(folder):
    found = set()
    for directory, _, names in os.walk(folder):
        found.update(os.path.relpath(os.path.join(directory, name), folder) for name in names)
    return found


def symbols_and_link_time(program):
    """(whether the program still has a symbol table, the link time a Windows program carries)"""
    with open(program, "rb") as file:
        data = file.read()
    if data.startswith(b"\x7fELF"):
        # 64-bit ELF: the section headers, each with its type; 2 is a symbol table.
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
        types = [struct.unpack_from("<I", data, shoff + i * shentsize + 4)[0] for i in range(shnum)]
        return 2 in types, None
    # PE: the COFF header after the signature holds the link time and the symbol table's place.
    pe, = struct.unpack_from("<I", data, 0x3C)
    assert data[pe : pe + 4] == b"PE\0\0", "neither ELF nor PE"
    link_time, table, count = struct.unpack_from("<III", data, pe + 8)
    return table != 0 or count != 0, link_time


class Archive(dialogue_test.Dialogue):
    @classmethod
    def setUpClass(cls):
        cls.unpacked = tempfile.TemporaryDirectory()
        cls.folder = cls.unpacked.name
        unpack(cls.folder)
        cls.program = os.path.join(cls.folder, top_folder(), PROGRAM)
        dialogue_test.COMMAND = EMULATOR + [cls.program]
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        cls.unpacked.cleanup()

    def test_checksum_file_passes_sha256sum(self):
        name = os.path.basename(ARCHIVE)
        done = subprocess.run(
            ["sha256sum", "-c", name + ".sha256"],
            cwd=os.path.dirname(ARCHIVE),
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertEqual((done.returncode, done.stdout), (0, f"{name}: OK\n"), done.stderr)

    def test_one_top_folder_with_the_program_and_the_readme(self):
        top = top_folder()
        self.assertEqual(os.listdir(self.folder), [top])
        self.assertEqual(
            files_under(self.folder),
            {os.path.normpath(os.path.join(top, path)) for path in (PROGRAM, README)},
        )

    def test_the_program_is_the_tested_one(self):
        self.assertTrue(filecmp.cmp(self.program, TESTED, shallow=False), f"differs from {TESTED}")

    def test_the_program_is_stripped_and_carries_no_link_time(self):
        has_symbols, link_time = symbols_and_link_time(self.program)
        self.assertFalse(has_symbols, "the program has a symbol table")
        self.assertIn(link_time, (None, 0))

    def test_the_readme_is_the_projects(self):
        shipped = os.path.join(self.folder, top_folder(), README)
        self.assertTrue(filecmp.cmp(shipped, os.path.join(ROOT, "README.md"), shallow=False))

    def test_the_unpacked_program_answers_a_dialogue(self):
        self.assertDialogue(DIALOGUE, *expected(DIALOGUE))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", action="store_true", help="PROGRAM is a Windows program")
    parser.add_argument("archive")
    parser.add_argument("tested")
    parser.add_argument("program")
    parser.add_argument("readme")
    parser.add_argument("emulator", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    ARCHIVE = os.path.abspath(options.archive)
    TESTED, PROGRAM, README = options.tested, options.program, options.readme
    EMULATOR = options.emulator
    dialogue_test.WINDOWS = options.windows
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Checks a release archive as its user gets it: the checksum beside it, what it unpacks to, the
program in it, which must be the build's tested program, stripped, and answer a dialogue, and the
licence and third-party notices that let anyone pass it on.

    python3 archive_test.py [--windows] --licence LICENCE --notices NOTICES --link-map MAP
                            --build-info BUILD_INFO --compiler COMPILER --manual MANUAL
                            --manual-source MANUAL_SOURCE --readme-source README_SOURCE
                            ARCHIVE TESTED PROGRAM README [EMULATOR...]

TESTED is the build's program and MAP the link map its linker wrote, COMPILER the build's
compiler, and MANUAL_SOURCE and README_SOURCE the manual and README the build made or took;
PROGRAM, README, LICENCE, NOTICES, BUILD_INFO and MANUAL are the paths of those files in the
archive's top folder; whatever follows starts the unpacked program. A Windows archive's text
files end their lines with CR LF, and are otherwise the same as their sources."""

import argparse
import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.dont_write_bytecode = True  # no cache files in the source tree
import dialogue_test
from dialogue import expected

ARCHIVE = TESTED = PROGRAM = README = LICENCE = NOTICES = LINK_MAP = MANUAL = None
BUILD_INFO = COMPILER = MANUAL_SOURCE = README_SOURCE = None
WINDOWS = False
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


def assert_checksum_passes(test, archive):
    """The checksum file beside an archive passes `sha256sum -c`, as the README tells users."""
    name = os.path.basename(archive)
    done = subprocess.run(
        ["sha256sum", "-c", name + ".sha256"],
        cwd=os.path.dirname(archive),
        capture_output=True,
        text=True,
        check=False,
    )
    test.assertEqual((done.returncode, done.stdout), (0, f"{name}: OK\n"), done.stderr)


def linked_library_files():
    """Every file outside the build from which the linker took code, read from its map: the
    archives whose members it names, and the objects it loaded whole."""
    build = os.path.dirname(os.path.abspath(LINK_MAP))
    with open(LINK_MAP, encoding="utf-8", errors="replace") as file:
        text = file.read()
    members = text.split("\nDiscarded input sections\n")[0]
    found = set(re.findall(r"^([^ (\n]+)\([^ )\n]+\)", members, re.MULTILINE))
    found.update(re.findall(r"^LOAD (\S+\.(?:o|obj))$", text, re.MULTILINE))
    paths = {os.path.normpath(os.path.join(build, path)) for path in found}
    return {path for path in paths if not path.startswith(build + os.sep)}


# dpkg's "package[:arch][, ...]" before the path it answers with; its diversion lines differ.
PACKAGE = r"[a-z0-9][a-z0-9+.-]*(?::[a-z0-9-]+)?"
OWNERS = re.compile(rf"{PACKAGE}(?:, {PACKAGE})*")


def dpkg_query(*arguments):
    done = subprocess.run(
        ["dpkg-query", *arguments],
        capture_output=True,
        text=True,
        env=dict(os.environ, LC_ALL="C"),
        check=False,
    )
    return done.stdout


def debian_package(path):
    """(package, version) of the Debian package that installed the file, under the path asked or,
    where the link's path is not the one dpkg knows, under the file's real path."""
    for asked in (path, os.path.realpath(path)):
        for line in dpkg_query("--search", asked).splitlines():
            owners, _, owned = line.partition(": ")
            if owned == asked and OWNERS.fullmatch(owners):
                # Asked with its architecture, a package installed for two answers once.
                owner = owners.split(", ")[0]
                return owner.split(":")[0], dpkg_query("--show", "--showformat=${Version}", owner)
    raise AssertionError(f"dpkg knows no package that installed {path}")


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
        assert_checksum_passes(self, ARCHIVE)

    def test_one_top_folder_with_the_program_the_readme_and_the_licences(self):
        top = top_folder()
        self.assertEqual(os.listdir(self.folder), [top])
        shipped = [PROGRAM, README, LICENCE, NOTICES, BUILD_INFO, MANUAL]
        self.assertEqual(
            files_under(self.folder), {os.path.normpath(os.path.join(top, p)) for p in shipped}
        )

    def test_the_program_is_the_tested_one(self):
        self.assertTrue(filecmp.cmp(self.program, TESTED, shallow=False), f"differs from {TESTED}")

    def test_the_program_is_stripped_and_carries_no_link_time(self):
        has_symbols, link_time = symbols_and_link_time(self.program)
        self.assertFalse(has_symbols, "the program has a symbol table")
        self.assertIn(link_time, (None, 0))

    def test_the_readme_the_licence_and_the_manual_are_the_projects(self):
        pairs = [(README, README_SOURCE), (LICENCE, os.path.join(ROOT, "LICENSE")),
                 (MANUAL, MANUAL_SOURCE)]
        for shipped, own in pairs:
            with self.subTest(shipped):
                with open(os.path.join(self.folder, top_folder(), shipped), "rb") as file:
                    text = file.read()
                with open(own, "rb") as file:
                    expected = file.read()
                if WINDOWS:
                    expected = expected.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                self.assertTrue(text == expected, f"differs from {own}")

    def test_text_files_end_their_lines_as_the_system_does(self):
        program = os.path.normpath(os.path.join(top_folder(), PROGRAM))
        texts = [name for name in files_under(self.folder) if name != program]
        self.assertTrue(texts, "no text file")
        for name in sorted(texts):
            with self.subTest(name):
                with open(os.path.join(self.folder, name), "rb") as file:
                    text = file.read()
                crlf = text.count(b"\r\n")
                if WINDOWS:
                    self.assertEqual(text.count(b"\n"), crlf, "a line ends with LF alone")
                    self.assertEqual(text.count(b"\r"), crlf, "a CR stands alone")
                else:
                    self.assertEqual(text.count(b"\r"), 0, "a CR in the text")

    def test_the_readme_points_only_to_what_the_archive_holds(self):
        # Files are named as "name.extension" or "folder/name"; the release's other archives,
        # published beside this one, as tovar-VERSION-something.
        if not WINDOWS:
            self.skipTest("the README of a Linux archive is the source's, beside the manual page")
        with open(os.path.join(self.folder, top_folder(), README), encoding="utf-8") as file:
            readme = file.read()
        names = set(re.findall(r"[\w.-]*\w/[\w./-]*\w|[\w-]+(?:\.[\w-]+)*\.[A-Za-z]\w*", readme))
        version = re.escape(top_folder().split("-")[1])
        pointed = {name for name in names if not re.fullmatch(rf"tovar-{version}-[\w.-]+", name)}
        self.assertTrue(pointed, "the README names no file")
        unpacked = files_under(os.path.join(self.folder, top_folder()))
        held = unpacked | {os.path.basename(name) for name in unpacked}
        self.assertLessEqual(pointed, held)

    def test_the_notices_cover_every_library_file_in_the_link(self):
        with open(os.path.join(self.folder, top_folder(), NOTICES), encoding="utf-8") as file:
            notices = file.read()
        files = linked_library_files()
        self.assertTrue(files, f"{LINK_MAP} names no library file")
        packages = set()
        # The notices run to hundreds of kilobytes: a failure says only what is missing.
        for path in sorted(files):
            self.assertTrue(f"    {path}\n" in notices, f"{path} is not listed")
            packages.add(debian_package(path))
        for package, version in sorted(packages):
            with self.subTest(package):
                self.assertTrue(f"\n{package} {version}\n" in notices, "package or version missing")
                with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as file:
                    self.assertTrue(file.read() in notices, "its copyright file is not in full")

    def test_the_build_information_names_the_installed_toolchain(self):
        with open(os.path.join(self.folder, top_folder(), BUILD_INFO), encoding="utf-8") as file:
            named = re.findall(r"^(\S+) (\S+)$", file.read(), re.MULTILINE)
        self.assertTrue(named, f"{BUILD_INFO} names no package")
        # package[:architecture] version
        listed = {package.split(":")[0]: version for package, version in named}
        # The compiler and its linker, CMake, and the packages of the libraries in the program.
        needed = {os.path.realpath(p) for p in (COMPILER, shutil.which("cmake"))}
        linker = subprocess.run([COMPILER, "-print-prog-name=ld"], capture_output=True,
                                text=True, check=True).stdout.strip()
        needed.add(os.path.realpath(shutil.which(linker)))
        needed.update(linked_library_files())
        for path in sorted(needed):
            package, version = debian_package(path)
            with self.subTest(path):
                self.assertEqual(listed.get(package), version, f"{package} is not listed as such")
        for package, version in named:
            with self.subTest(package):
                self.assertEqual(version, dpkg_query("--show", "--showformat=${Version}", package))

    def test_the_unpacked_program_answers_a_dialogue(self):
        self.assertDialogue(DIALOGUE, *expected(DIALOGUE))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", action="store_true", help="PROGRAM is a Windows program")
    parser.add_argument("--licence", required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--link-map", required=True)
    parser.add_argument("--build-info", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--manual", required=True)
    parser.add_argument("--manual-source", required=True)
    parser.add_argument("--readme-source", required=True)
    parser.add_argument("archive")
    parser.add_argument("tested")
    parser.add_argument("program")
    parser.add_argument("readme")
    parser.add_argument("emulator", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    ARCHIVE = os.path.abspath(options.archive)
    TESTED, PROGRAM, README = options.tested, options.program, options.readme
    LICENCE, NOTICES, LINK_MAP = options.licence, options.notices, options.link_map
    BUILD_INFO, COMPILER = options.build_info, options.compiler
    MANUAL = options.manual
    MANUAL_SOURCE, README_SOURCE = options.manual_source, options.readme_source
    WINDOWS = options.windows
    EMULATOR = options.emulator
    dialogue_test.WINDOWS = options.windows
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Checks a release archive as its user gets it: the checksum beside it, what it unpacks to, the
program in it, which must be the build's tested program, stripped, and answer a dialogue, and the
licence and third-party notices that let anyone pass it on.

    python3 archive_test.py [--windows] --library-sources "SOURCE_PACKAGE..."
                            --licence LICENCE --changelog CHANGELOG --notices NOTICES
                            --build-info BUILD_INFO --compiler COMPILER --own-objects OBJECTS
                            --manual MANUAL --manual-source MANUAL_SOURCE
                            --readme-source README_SOURCE ARCHIVE TESTED PROGRAM README
                            [EMULATOR...]

TESTED is the build's program, OBJECTS a file that lists the program's own objects, COMPILER the
build's compiler, and MANUAL_SOURCE and README_SOURCE the manual and README the build made or
took; PROGRAM, README, LICENCE, CHANGELOG, NOTICES, BUILD_INFO and MANUAL are the paths of those
files in the archive's top folder; whatever follows starts the unpacked program. The library
sources are the Debian source packages whose libraries the program must hold, and no others. A
Windows archive's text files end their lines with CR LF, and are otherwise the same as their
sources."""

import argparse
import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing
from dialogue import expected
from testing import assert_checksum_passes

OPTIONS = None  # the command line, as PARSER reads it
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# A dialogue of its own, so that the unpacked program is seen to work beyond the tests' tables.
DIALOGUE = b"1\n-250.75 1e3\n"


def top_folder():
    """The folder an archive unpacks to is named like the archive."""
    name = os.path.basename(OPTIONS.archive)
    for extension in (".tar.gz", ".zip"):
        if name.endswith(extension):
            return name[: -len(extension)]
    raise ValueError(f"not a release archive: {name}")


def unpack(folder):
    if OPTIONS.archive.endswith(".zip"):
        with zipfile.ZipFile(OPTIONS.archive) as archive:
            archive.extractall(folder)
    else:
        # As a user would; the dialogue then shows that the program kept its mode.
        subprocess.run(["tar", "-xzf", OPTIONS.archive, "-C", folder], check=True)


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
        # The section headers, each with its type; 2 is a symbol table. Where the header gives
        # their place and size depends on the class, 32-bit (1) or 64-bit (2), and the byte order,
        # little-endian (1) or big-endian (2).
        order = {1: "<", 2: ">"}[data[5]]
        if data[4] == 1:
            shoff, = struct.unpack_from(order + "I", data, 0x20)
            shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
        else:
            shoff, = struct.unpack_from(order + "Q", data, 0x28)
            shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
        types = [struct.unpack_from(order + "I", data, shoff + i * shentsize + 4)[0]
                 for i in range(shnum)]
        return 2 in types, None
    # PE: the COFF header after the signature holds the link time and the symbol table's place.
    pe, = struct.unpack_from("<I", data, 0x3C)
    assert data[pe : pe + 4] == b"PE\0\0", "neither ELF nor PE"
    link_time, table, count = struct.unpack_from("<III", data, pe + 8)
    return table != 0 or count != 0, link_time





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


def owner(path):
    """The Debian package, with its architecture where dpkg gives one, that installed the file,
    under the path asked or, where the link's path is not the one dpkg knows, under the file's
    real path."""
    for asked in (path, os.path.realpath(path)):
        for line in dpkg_query("--search", asked).splitlines():
            owners, _, owned = line.partition(": ")
            if owned == asked and OWNERS.fullmatch(owners):
                # Asked with its architecture, a package installed for two answers once.
                return owners.split(", ")[0]
    raise AssertionError(f"dpkg knows no package that installed {path}")


def debian_package(path):
    """(package, version) of the Debian package that installed the file."""
    package = owner(path)
    return package.split(":")[0], dpkg_query("--show", "--showformat=${Version}", package)


class Archive(testing.Dialogue):
    @classmethod
    def setUpClass(cls):
        cls.unpacked = tempfile.TemporaryDirectory()
        cls.folder = cls.unpacked.name
        unpack(cls.folder)
        cls.program = os.path.join(cls.folder, top_folder(), OPTIONS.program)
        cls.command = OPTIONS.emulator + [cls.program]
        cls.windows = OPTIONS.windows
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        cls.unpacked.cleanup()

    def test_checksum_file_passes_sha256sum(self):
        assert_checksum_passes(self, OPTIONS.archive)

    def test_one_top_folder_with_the_program_the_readme_and_the_licences(self):
        top = top_folder()
        self.assertEqual(os.listdir(self.folder), [top])
        shipped = [OPTIONS.program, OPTIONS.readme, OPTIONS.licence, OPTIONS.changelog,
                   OPTIONS.notices, OPTIONS.build_info, OPTIONS.manual]
        self.assertEqual(
            files_under(self.folder), {os.path.normpath(os.path.join(top, p)) for p in shipped}
        )

    def test_the_program_is_the_tested_one(self):
        self.assertTrue(filecmp.cmp(self.program, OPTIONS.tested, shallow=False),
                        f"differs from {OPTIONS.tested}")

    def test_the_program_is_stripped_and_carries_no_link_time(self):
        has_symbols, link_time = symbols_and_link_time(self.program)
        self.assertFalse(has_symbols, "the program has a symbol table")
        self.assertIn(link_time, (None, 0))

    def test_the_readme_the_licence_the_changelog_and_the_manual_are_the_projects(self):
        pairs = [(OPTIONS.readme, OPTIONS.readme_source),
                 (OPTIONS.licence, os.path.join(ROOT, "LICENSE")),
                 (OPTIONS.changelog, os.path.join(ROOT, "CHANGELOG.md")),
                 (OPTIONS.manual, OPTIONS.manual_source)]
        for shipped, own in pairs:
            with self.subTest(shipped):
                with open(os.path.join(self.folder, top_folder(), shipped), "rb") as file:
                    text = file.read()
                with open(own, "rb") as file:
                    expected = file.read()
                if OPTIONS.windows:
                    expected = expected.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                self.assertTrue(text == expected, f"differs from {own}")

    def test_text_files_end_their_lines_as_the_system_does(self):
        program = os.path.normpath(os.path.join(top_folder(), OPTIONS.program))
        texts = [name for name in files_under(self.folder) if name != program]
        self.assertTrue(texts, "no text file")
        for name in sorted(texts):
            with self.subTest(name):
                with open(os.path.join(self.folder, name), "rb") as file:
                    text = file.read()
                crlf = text.count(b"\r\n")
                if OPTIONS.windows:
                    self.assertEqual(text.count(b"\n"), crlf, "a line ends with LF alone")
                    self.assertEqual(text.count(b"\r"), crlf, "a CR stands alone")
                else:
                    self.assertEqual(text.count(b"\r"), 0, "a CR in the text")

    def test_the_readme_and_the_manual_point_only_to_what_the_archive_holds(self):
        # Files are named as "name.extension" or "folder/name"; the release's other files,
        # published beside this one, as tovar-VERSION-something, or as the signature of their
        # checksums, SHA256SUMS.asc, which the README tells how to check.
        if not OPTIONS.windows:
            self.skipTest("a Linux archive's README and manual page are those installed")
        unpacked = files_under(os.path.join(self.folder, top_folder()))
        held = unpacked | {os.path.basename(name) for name in unpacked}
        version = re.escape(top_folder().split("-")[1])
        for document in (OPTIONS.readme, OPTIONS.manual):
            with self.subTest(document):
                with open(os.path.join(self.folder, top_folder(), document),
                          encoding="utf-8") as file:
                    text = file.read()
                names = re.findall(r"[\w.-]*\w/[\w./-]*\w|[\w-]+(?:\.[\w-]+)*\.[A-Za-z]\w*",
                                   text)
                pointed = {name for name in names
                           if not re.fullmatch(rf"tovar-{version}-[\w.-]+|SHA256SUMS\.asc", name)}
                self.assertTrue(pointed, "it names no file")
                self.assertLessEqual(pointed, held)

    def notices_entries(self):
        """{package: (version, source package, [library files])} as the notices list them."""
        with open(os.path.join(self.folder, top_folder(), OPTIONS.notices),
                  encoding="utf-8") as file:
            notices = file.read()
        listed = notices.partition("the list in full.\n")[2].partition("\nTheir source\n")[0]
        entries = {}
        for block in listed.strip("\n").split("\n\n"):
            found = re.match(r"(\S+) (\S+)\n  Debian source package: (\S+) ", block)
            self.assertTrue(found, f"not a package's entry: {block[:200]!r}")
            files = block.partition("  library files taken into the program:\n")[2].split()
            entries[found.group(1)] = (found.group(2), found.group(3), files)
        return notices, entries

    def test_the_notices_name_the_targets_libraries_and_none_of_its_own_objects(self):
        expected_sources = set(OPTIONS.library_sources.split())
        self.assertTrue(expected_sources, "--library-sources names no source package")
        _, entries = self.notices_entries()
        self.assertEqual({source for _, source, _ in entries.values()}, expected_sources)
        with open(OPTIONS.own_objects, encoding="utf-8") as file:
            own = {os.path.realpath(line) for line in file.read().splitlines()}
        self.assertTrue(own, f"{OPTIONS.own_objects} lists no object")
        listed = {os.path.realpath(path) for _, _, files in entries.values() for path in files}
        self.assertFalse(own & listed, "the program's own objects are listed as libraries")

    def test_each_listed_file_is_of_its_package_whose_copyright_is_given_in_full(self):
        notices, entries = self.notices_entries()
        self.assertTrue(entries, "the notices list no package")
        for package, (version, _, files) in sorted(entries.items()):
            with self.subTest(package):
                self.assertTrue(files, "no library file listed")
                for path in files:
                    self.assertEqual(debian_package(path), (package, version), path)
                with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as file:
                    self.assertTrue(file.read() in notices, "its copyright file is not in full")

    def test_the_build_information_names_the_installed_toolchain(self):
        with open(os.path.join(self.folder, top_folder(), OPTIONS.build_info),
                  encoding="utf-8") as file:
            named = re.findall(r"^(\S+) (\S+)$", file.read(), re.MULTILINE)
        self.assertTrue(named, f"{OPTIONS.build_info} names no package")
        # package[:architecture] version
        listed = {package.split(":")[0]: version for package, version in named}
        # The compiler and its linker, CMake, and the packages of the libraries in the program.
        compiler = OPTIONS.compiler
        needed = {os.path.realpath(p) for p in (compiler, shutil.which("cmake"))}
        linker = subprocess.run([compiler, "-print-prog-name=ld"], capture_output=True,
                                text=True, check=True).stdout.strip()
        needed.add(os.path.realpath(shutil.which(linker)))
        _, entries = self.notices_entries()
        needed.update(path for _, _, files in entries.values() for path in files)
        for path in sorted(needed):
            package, version = debian_package(path)
            with self.subTest(path):
                self.assertEqual(listed.get(package), version, f"{package} is not listed as such")
        for package, version in named:
            with self.subTest(package):
                self.assertEqual(version, dpkg_query("--show", "--showformat=${Version}", package))

    def test_the_libraries_linked_in_are_the_newest_apt_offers(self):
        # A release carries every fix that Debian has published for them.
        _, entries = self.notices_entries()
        packages = {owner(files[0]) for _, _, files in entries.values() if files}
        self.assertTrue(packages, "the notices list no library file")
        for package in sorted(packages):
            with self.subTest(package):
                policy = subprocess.run(["apt-cache", "policy", package], capture_output=True,
                                        text=True, env=dict(os.environ, LC_ALL="C"),
                                        check=True).stdout
                versions = dict(re.findall(r"^  (Installed|Candidate): (\S+)$", policy,
                                           re.MULTILINE))
                self.assertEqual(versions.get("Installed"), versions.get("Candidate"), policy)

    def test_the_unpacked_program_answers_a_dialogue(self):
        self.assertDialogue(DIALOGUE, *expected(DIALOGUE))


PARSER = testing.parser(__doc__)
PARSER.add_argument("--windows", action="store_true", help="PROGRAM is a Windows program")
for option in ("--library-sources", "--licence", "--changelog", "--notices", "--build-info",
               "--compiler", "--own-objects", "--manual", "--manual-source", "--readme-source"):
    PARSER.add_argument(option, required=True)
PARSER.add_argument("archive", type=os.path.abspath)
PARSER.add_argument("tested")
PARSER.add_argument("program")
PARSER.add_argument("readme")
PARSER.add_argument("emulator", nargs=argparse.REMAINDER)

if __name__ == "__main__":
    testing.main(PARSER)

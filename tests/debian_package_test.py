"""Checks a Debian package as dpkg and lintian read it: its checksum, its control fields, that it
holds exactly the program the tests ran, the manual page compressed as Debian does, a copyright
file in Debian's machine-readable format and a changelog, owned by root with the usual modes and
dated by the commit, and that lintian finds no error and no warning in it.

    TOVAR_LIBRARY_SOURCES="SOURCE_PACKAGE..." \
    python3 debian_package_test.py --architecture ARCHITECTURE --version VERSION
                                   --description DESCRIPTION --manual-source MANUAL_SOURCE
                                   --archive ARCHIVE --notices NOTICES PACKAGE TESTED SOURCE_DIR

TESTED is the build's program, MANUAL_SOURCE the manual page the build made, ARCHIVE the program
archive that the same packaging made and NOTICES the path of its third-party notices in its top
folder, and SOURCE_DIR the checkout, whose last commit dates the files. TOVAR_LIBRARY_SOURCES
names the Debian source packages whose libraries the program holds, as the target's archive test
preset says."""

import argparse
import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing
from archive_test import assert_checksum_passes

OPTIONS = None  # the command line, as PARSER reads it

PROGRAM = "usr/bin/tovar"
MANUAL = "usr/share/man/man1/tovar.1.gz"
DOC = "usr/share/doc/tovar"
COPYRIGHT = f"{DOC}/copyright"
CHANGELOG = f"{DOC}/changelog.Debian.gz"
OVERRIDES = "usr/share/lintian/overrides/tovar"
FILES = {PROGRAM: 0o755, MANUAL: 0o644, COPYRIGHT: 0o644, CHANGELOG: 0o644, OVERRIDES: 0o644}


def dpkg_deb(*arguments, text=True):
    return subprocess.run(["dpkg-deb", *arguments, OPTIONS.package], capture_output=True,
                          text=text, check=True, env=dict(os.environ, LC_ALL="C")).stdout


def deflated(data):
    """The bytes gzip -9n makes of DATA, as Debian compresses manual pages and changelogs."""
    return subprocess.run(["gzip", "-9n", "-c"], input=data, capture_output=True,
                          check=True).stdout


def commit_time():
    return int(subprocess.run(["git", "-C", OPTIONS.source_dir, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout)


def notices():
    """The third-party notices in the program archive that the same packaging made."""
    top = os.path.basename(OPTIONS.archive).removesuffix(".tar.gz")
    with tarfile.open(OPTIONS.archive) as tar:
        return tar.extractfile(f"{top}/{OPTIONS.notices}").read().decode()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", dpkg_deb("--field"), re.MULTILINE))
        data = dpkg_deb("--fsys-tarfile", text=False)
        cls.tar = tarfile.open(fileobj=io.BytesIO(data))
        cls.members = {os.path.normpath(m.name): m for m in cls.tar.getmembers()}

    @classmethod
    def tearDownClass(cls):
        cls.tar.close()

    def read(self, path):
        return self.tar.extractfile(self.members[path]).read()

    def test_checksum_file_passes_sha256sum(self):
        assert_checksum_passes(self, OPTIONS.package)

    def test_the_control_fields(self):
        # The project's version and a Debian revision; the file named as Debian names it.
        self.assertRegex(self.fields.get("Version", ""), rf"^{re.escape(OPTIONS.version)}-\d+$")
        self.assertEqual(os.path.basename(OPTIONS.package),
                         f"tovar_{self.fields['Version']}_{OPTIONS.architecture}.deb")
        expected = {"Package": "tovar", "Architecture": OPTIONS.architecture,
                    "Section": "utils", "Priority": "optional",
                    "Description": OPTIONS.description}
        self.assertEqual({name: self.fields.get(name) for name in expected}, expected)
        self.assertRegex(self.fields.get("Maintainer", ""), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        # The program is static: it needs no other package.
        for field in ("Depends", "Pre-Depends", "Recommends"):
            self.assertNotIn(field, self.fields)

    def test_built_using_names_the_source_packages_the_notices_name(self):
        built_using = re.findall(r"([^ ,]+) \(= ([^)]+)\)", self.fields.get("Built-Using", ""))
        self.assertTrue(built_using, "no Built-Using field")
        # The notices tell how to get the same source packages.
        sources = re.search(r"^  apt-get source (.+)$", notices(), re.MULTILINE)
        self.assertTrue(sources, "the notices name no source package")
        self.assertEqual([f"{name}={version}" for name, version in built_using],
                         sources.group(1).split())
        expected_sources = set(os.environ.get("TOVAR_LIBRARY_SOURCES", "").split())
        self.assertTrue(expected_sources, "TOVAR_LIBRARY_SOURCES names no source package")
        self.assertEqual({name for name, _ in built_using}, expected_sources)

    def test_installed_size_is_counted_as_dpkg_does(self):
        # A KiB per folder and each file's size in KiB, rounded up.
        size = sum(1 if m.isdir() else -(-m.size // 1024) for m in self.members.values())
        self.assertEqual(self.fields.get("Installed-Size"), str(size))

    def test_exactly_its_files_owned_by_root_with_the_usual_modes_and_the_commits_date(self):
        files = {path: m.mode for path, m in self.members.items() if m.isfile()}
        self.assertEqual(files, FILES)
        folders = {path for path, m in self.members.items() if m.isdir()}
        self.assertTrue(folders, "no folder")
        self.assertEqual(set(self.members), set(FILES) | folders, "neither a file nor a folder")
        when = commit_time()
        for path, member in sorted(self.members.items()):
            with self.subTest(path):
                self.assertEqual((member.uid, member.gid, member.uname, member.gname),
                                 (0, 0, "root", "root"))
                if member.isdir():
                    self.assertEqual(member.mode, 0o755)
                self.assertEqual(member.mtime, when)

    def test_the_checksums_dpkg_keeps_are_the_files(self):
        control = io.BytesIO(dpkg_deb("--ctrl-tarfile", text=False))
        with tarfile.open(fileobj=control) as tar:
            listed = tar.extractfile("./md5sums").read().decode()
        sums = dict(reversed(line.split("  ", 1)) for line in listed.splitlines())
        self.assertEqual(set(sums), set(FILES))
        for path, digest in sorted(sums.items()):
            with self.subTest(path):
                self.assertEqual(hashlib.md5(self.read(path)).hexdigest(), digest)

    def test_the_program_is_the_tested_one(self):
        with open(OPTIONS.tested, "rb") as file:
            self.assertTrue(self.read(PROGRAM) == file.read(), f"differs from {OPTIONS.tested}")

    def test_the_manual_page_and_the_changelog_are_compressed_as_debian_does(self):
        with open(OPTIONS.manual_source, "rb") as file:
            page = file.read()
        compressed = self.read(MANUAL)
        self.assertEqual(gzip.decompress(compressed), page)
        self.assertTrue(compressed == deflated(page), "not as gzip -9n compresses it")
        changelog = gzip.decompress(self.read(CHANGELOG))
        self.assertTrue(self.read(CHANGELOG) == deflated(changelog),
                        "not as gzip -9n compresses it")
        self.assertRegex(changelog.decode(),
                         rf"^tovar \({re.escape(self.fields['Version'])}\) unstable; "
                         r"urgency=medium\n\n  \* .+\n\n -- [^\n]+  \w{3}, \d\d \w{3} \d{4} ")

    def test_the_copyright_file_is_machine_readable_and_names_every_licence(self):
        text = self.read(COPYRIGHT).decode()
        paragraphs = [dict(re.findall(r"^([A-Za-z-]+): ?(.*(?:\n .*)*)", p, re.MULTILINE))
                      for p in text.split("\n\n")]
        self.assertEqual(
            paragraphs[0].get("Format"),
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [p for p in paragraphs if "Files" in p]
        self.assertEqual(files[0]["Files"], "*")
        self.assertEqual(files[0]["License"], "Expat")
        for paragraph in files:
            self.assertTrue(paragraph.get("Copyright"), paragraph)
        # Each licence a Files paragraph names has a paragraph of its own, with its text or, for
        # one that Debian keeps, where it is.
        named = {p["License"] for p in files}
        given = {p["License"].split("\n")[0]: p["License"] for p in paragraphs
                 if "License" in p and "Files" not in p}
        self.assertEqual(named, set(given))
        for licence, body in sorted(given.items()):
            with self.subTest(licence):
                self.assertIn("\n", body, "no text")
                for kept in re.findall(r"/usr/share/common-licenses/[\w.+-]*\w", body):
                    self.assertTrue(os.path.isfile(kept), kept)
        # The libraries' paragraphs list exactly the files the notices list.
        listed = {path for p in files[1:] for path in p["Files"].split()}
        self.assertTrue(listed, "no library's files")
        listed_in_notices = notices().partition("the list in full.\n")[2].partition("\nTheir ")[0]
        in_notices = re.findall(r"^    /(\S+)$", listed_in_notices, re.MULTILINE)
        self.assertEqual(listed, set(in_notices))

    def test_lintian_finds_no_error_and_no_warning(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", OPTIONS.package],
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


PARSER = argparse.ArgumentParser(description=__doc__.splitlines()[0])
for option in ("--architecture", "--version", "--description", "--manual-source", "--notices",
               "--archive"):
    PARSER.add_argument(option, required=True)
PARSER.add_argument("package", type=os.path.abspath)
PARSER.add_argument("tested")
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    OPTIONS = PARSER.parse_args()
    testing.run()

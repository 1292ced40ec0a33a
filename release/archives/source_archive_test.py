"""Checks the source archive: its checksum, that it holds exactly the last commit's files outside
debian/, byte for byte, under one folder, dated by the last commit that changed one of them, so
that a commit that changes only debian/ leaves it the same bytes, that outside a git checkout
none is made, and that its program packaged there without a date is said not to be reproducible.

    python3 source_archive_test.py ARCHIVE FOLDER SOURCE_DIR CMAKE

FOLDER is the one folder the archive holds."""

import gzip
import hashlib
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing
from testing import assert_checksum_passes

OPTIONS = None  # the command line, as PARSER reads it
# The files the source archive holds: all but the Debian packaging.
UPSTREAM = [".", ":(exclude)debian"]
NO_CHECKOUT = "is no git checkout, so no source archive is made"
UNDATED = ("-- tovar: no git checkout and no SOURCE_DATE_EPOCH to date the files, so this archive "
           "cannot be reproduced")


def git(*arguments):
    return testing.git(OPTIONS.source_dir, *arguments)


def read(path):
    with open(path, "rb") as file:
        return file.read()


class SourceArchive(unittest.TestCase):
    def test_checksum_file_passes_sha256sum(self):
        assert_checksum_passes(self, OPTIONS.archive)

    def test_made_from_the_last_commit_that_changed_a_file_outside_debian(self):
        # git archive writes the commit into the tar's header, where git get-tar-commit-id finds it.
        with gzip.open(OPTIONS.archive) as tar:
            made_from = subprocess.run(
                ["git", "get-tar-commit-id"], input=tar.read(), capture_output=True, check=True
            ).stdout.decode().strip()
        self.assertEqual(made_from, git("log", "-1", "--format=%H", "--", *UPSTREAM))

    def test_exactly_the_files_of_the_commit_outside_debian_byte_for_byte_under_one_folder(self):
        # "mode type object\tpath" for each file of the commit; git names a file's bytes by the hash
        # of its blob, which the archive's bytes must give too.
        committed = {}
        for line in git("ls-tree", "-r", "HEAD").splitlines():
            info, path = line.split("\t", 1)
            if path.startswith("debian/"):
                continue
            mode, _, blob = info.split()
            committed[f"{OPTIONS.folder}/{path}"] = (mode, blob)
        self.assertTrue(committed, "the commit has no files")
        archived = {}
        with tarfile.open(OPTIONS.archive) as archive:
            members = archive.getmembers()
            for member in members:
                if member.isfile() and member.name != "pax_global_header":
                    data = archive.extractfile(member).read()
                    blob = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
                    mode = "100755" if member.mode & 0o111 else "100644"
                    archived[member.name] = (mode, blob)
        folders = {member.name.split("/")[0] for member in members}
        self.assertEqual(folders - {"pax_global_header"}, {OPTIONS.folder})
        self.assertEqual(archived.keys(), committed.keys())
        differ = sorted(name for name in committed if archived[name] != committed[name])
        self.assertFalse(differ, "these files differ from the commit's")

    def test_a_commit_that_changes_only_debian_leaves_it_the_same_bytes(self):
        # A later commit in a clone, made again from there: only a change outside debian/ may
        # change the archive, its dates included.
        cases = [("debian/rules", True), ("README.md", False)]
        for changed, same in cases:
            with self.subTest(changed), tempfile.TemporaryDirectory() as folder:
                clone = os.path.join(folder, "clone")
                subprocess.run(["git", "clone", "-q", "--no-hardlinks", OPTIONS.source_dir, clone],
                               check=True)
                with open(os.path.join(clone, changed), "a", encoding="utf-8") as file:
                    file.write("\n")
                testing.git(clone, "commit", "-q", "-a", "-m", f"{changed}: a blank line",
                            date="2038-01-01T00:00:00Z")
                again = os.path.join(folder, os.path.basename(OPTIONS.archive))
                subprocess.run([OPTIONS.cmake, f"-DSOURCE_DIR={clone}", f"-DARCHIVE={again}",
                                f"-DFOLDER={OPTIONS.folder}", "-P",
                                os.path.join(clone, "release", "archives", "source_archive.cmake")],
                               capture_output=True, check=True)
                self.assertEqual(read(again) == read(OPTIONS.archive), same)

    def unpack_and_configure(self, folder, **environment):
        """Unpacks the archive into FOLDER and configures it there outside any git checkout;
        returns the build's folder and the archives' folder."""
        with tarfile.open(OPTIONS.archive) as archive:
            archive.extractall(folder)
        source = os.path.join(folder, OPTIONS.folder)
        build = os.path.join(folder, "build")
        archives = os.path.join(folder, "dist")
        subprocess.run(
            [OPTIONS.cmake, "-S", source, "-B", build, "-DBUILD_TESTING=OFF"]
            + [f"-DTOVAR_ARCHIVE_DIR={archives}"],
            capture_output=True,
            check=True,
            **environment,
        )
        return build, archives

    def test_outside_a_git_checkout_it_says_so_and_makes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            build, archives = self.unpack_and_configure(folder)
            done = subprocess.run(
                [OPTIONS.cmake, "--build", build, "--target", "source_archive"],
                capture_output=True,
                text=True,
                check=False,
            )
            self.assertNotEqual(done.returncode, 0)
            reason = [line for line in done.stderr.splitlines() if NO_CHECKOUT in line]
            self.assertEqual(len(reason), 1, done.stderr)
            self.assertFalse(os.path.exists(archives) and os.listdir(archives))

    def test_its_program_packaged_without_a_date_is_said_not_to_be_reproducible(self):
        # Nothing tells the commit's date outside a checkout but SOURCE_DATE_EPOCH.
        undated = {name: value for name, value in os.environ.items()
                   if name != "SOURCE_DATE_EPOCH"}
        with tempfile.TemporaryDirectory() as folder:
            build, archives = self.unpack_and_configure(folder, env=undated)
            subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, check=True,
                           env=undated)
            cpack = os.path.join(os.path.dirname(OPTIONS.cmake), "cpack")
            done = subprocess.run([cpack], cwd=build, capture_output=True, text=True,
                                  env=undated, check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(f"{UNDATED}\n", done.stdout)
            self.assertTrue(os.listdir(archives), "no archive made")


PARSER = testing.parser(__doc__)
PARSER.add_argument("archive", type=os.path.abspath)
PARSER.add_argument("folder")
PARSER.add_argument("source_dir")
PARSER.add_argument("cmake")

if __name__ == "__main__":
    testing.main(PARSER)

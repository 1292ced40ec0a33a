"""Checks the source archive: its checksum, that it holds exactly the files of the commit it was
made from under one folder, and that outside a git checkout none is made.

    python3 source_archive_test.py ARCHIVE SOURCE_DIR CMAKE"""

import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from archive_test import assert_checksum_passes

ARCHIVE = SOURCE_DIR = CMAKE = None
NO_CHECKOUT = "is no git checkout, so no source archive is made"


def top_folder():
    """tovar-<version>-source.tar.gz unpacks to tovar-<version>."""
    return os.path.basename(ARCHIVE)[: -len("-source.tar.gz")]


class SourceArchive(unittest.TestCase):
    def test_checksum_file_passes_sha256sum(self):
        assert_checksum_passes(self, ARCHIVE)

    def test_exactly_the_files_of_the_commit_under_one_folder(self):
        tracked = subprocess.run(
            ["git", "-C", SOURCE_DIR, "ls-tree", "-r", "--name-only", "HEAD"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.splitlines()
        with tarfile.open(ARCHIVE) as archive:
            files = {member.name for member in archive.getmembers() if not member.isdir()}
            folders = {member.name.split("/")[0] for member in archive.getmembers()}
        self.assertEqual(folders - {"pax_global_header"}, {top_folder()})
        self.assertEqual(files - {"pax_global_header"}, {f"{top_folder()}/{f}" for f in tracked})

    def test_outside_a_git_checkout_it_says_so_and_makes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            with tarfile.open(ARCHIVE) as archive:
                archive.extractall(folder)
            source = os.path.join(folder, top_folder())
            build = os.path.join(folder, "build")
            archives = os.path.join(folder, "dist")
            subprocess.run(
                [CMAKE, "-S", source, "-B", build, "-DBUILD_TESTING=OFF"]
                + [f"-DTOVAR_ARCHIVE_DIR={archives}"],
                capture_output=True,
                check=True,
            )
            done = subprocess.run(
                [CMAKE, "--build", build, "--target", "source_archive"],
                capture_output=True,
                text=True,
                check=False,
            )
            self.assertNotEqual(done.returncode, 0)
            reason = [line for line in done.stderr.splitlines() if NO_CHECKOUT in line]
            self.assertEqual(len(reason), 1, done.stderr)
            self.assertFalse(os.path.exists(archives) and os.listdir(archives))


if __name__ == "__main__":
    ARCHIVE, SOURCE_DIR, CMAKE = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)

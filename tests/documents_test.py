"""Checks that the project's documents name the files of a release by a placeholder, such as
tovar-VERSION-linux-x64.tar.gz, and never by the current version, which a version bump would
leave stale. The changelogs, which name the versions they describe, are exempt; an example of
another version is written as one.

    python3 documents_test.py SOURCE_DIR VERSION"""

import os
import re
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing

OPTIONS = None  # the command line, as PARSER reads it
# The documents: prose, and the templates of the documents that the build fills.
SUFFIXES = (".md", ".txt.in", ".1.in")
EXEMPT = {"CHANGELOG.md", os.path.join("debian", "changelog")}
# Folders that builds and packaging make in the source tree, outside a checkout.
MADE = re.compile(r"^(build|obj-|dist$|\.)")


def documents():
    """The documents of the source tree, as paths below it: those git tracks in a checkout."""
    if os.path.isdir(os.path.join(OPTIONS.source_dir, ".git")):
        listed = subprocess.run(["git", "-C", OPTIONS.source_dir, "ls-files"], check=True,
                                capture_output=True, text=True).stdout.splitlines()
    else:
        listed = []
        for top, folders, names in os.walk(OPTIONS.source_dir):
            folders[:] = [name for name in folders if not MADE.match(name)]
            listed += [os.path.relpath(os.path.join(top, name), OPTIONS.source_dir)
                       for name in names]
    return sorted(path for path in listed if path.endswith(SUFFIXES) and path not in EXEMPT)


class Documents(unittest.TestCase):
    def test_no_document_names_a_file_of_the_current_version(self):
        found = documents()
        self.assertIn("README.md", found, "no document found to check")
        # tovar-VERSION-..., tovar_VERSION-..., tovar-VERSION/, tovar_VERSION.orig..., but not a
        # longer version that begins with VERSION.
        pattern = re.compile(rf"tovar[-_]{re.escape(OPTIONS.version)}(?![\d.]*\d)")
        named = []
        for path in found:
            with open(os.path.join(OPTIONS.source_dir, path), encoding="utf-8") as file:
                for number, line in enumerate(file, 1):
                    if pattern.search(line):
                        named.append(f"{path}:{number}: {line.strip()}")
        self.assertEqual(named, [], "write VERSION in place of the current version")


PARSER = testing.parser(__doc__)
PARSER.add_argument("source_dir")
PARSER.add_argument("version")

if __name__ == "__main__":
    testing.main(PARSER)

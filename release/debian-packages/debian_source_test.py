"""Checks that the Debian packaging in debian/ says what the project says: the upstream version in
debian/changelog is the project's, the package's description its description, and the copyright
file carries the licence of LICENSE.

    python3 debian_source_test.py --version VERSION --description DESCRIPTION SOURCE_DIR"""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing
from testing import paragraphs

OPTIONS = None  # the command line, as PARSER reads it


def read(*path):
    with open(os.path.join(OPTIONS.source_dir, *path), encoding="utf-8") as file:
        return file.read()


class DebianSource(unittest.TestCase):
    def test_the_changelogs_upstream_version_is_the_projects(self):
        first = read("debian", "changelog").splitlines()[0]
        found = re.match(r"^tovar \((?:\d+:)?(.+)-([^-)]+)\) \w+; urgency=\w+$", first)
        self.assertTrue(found, f"not a Debian changelog entry with a revision: {first}")
        self.assertEqual(found.group(1), OPTIONS.version,
                         "debian/changelog's upstream version is not project(VERSION)'s")

    def test_the_description_is_the_projects(self):
        [binary] = [p for p in paragraphs(read("debian", "control")) if "Package" in p]
        self.assertEqual(binary["Description"].splitlines()[0], OPTIONS.description)

    def test_the_copyright_file_carries_the_licence(self):
        licence = read("LICENSE")
        found = re.match(r"^(.+?)\n\nCopyright (?:\([cC]\) )?([^\n]+)\n\n(.+)$", licence,
                         re.DOTALL)
        self.assertTrue(found, "LICENSE: no title, copyright line and text")
        copyright_file = paragraphs(read("debian", "copyright"))
        [files] = [p for p in copyright_file if "Files" in p]
        self.assertEqual((files["Files"], files["License"]), ("*", "Expat"))
        self.assertEqual(files["Copyright"], found.group(2))
        [text] = [p["License"] for p in copyright_file
                  if "Files" not in p and p.get("License", "").startswith("Expat\n")]
        # Each line indented by one blank, and a blank line written as " .".
        lines = [line[1:] if line != " ." else "" for line in text.splitlines()[1:]]
        self.assertEqual("\n".join(lines) + "\n", found.group(3))


PARSER = testing.parser(__doc__)
PARSER.add_argument("--version", required=True)
PARSER.add_argument("--description", required=True)
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    testing.main(PARSER)

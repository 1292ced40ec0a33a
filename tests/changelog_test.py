"""Checks CHANGELOG.md against the project: its newest section is the project's version, so that
no version ships without saying what changed, and every section names a version and a real
date, newest first, and says something.

    python3 changelog_test.py CHANGELOG VERSION"""

import datetime
import re
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing

OPTIONS = None  # the command line, as PARSER reads it
# A section's heading, as Keep a Changelog writes it: "## [1.0] - 2026-12-17".
HEADING = re.compile(r"## \[(\d+(?:\.\d+)*)\] - (\d{4}-\d{2}-\d{2})")


def sections():
    """{second-level heading: the text under it, up to the next one}, in the changelog's order."""
    found = {}
    heading = None
    with open(OPTIONS.changelog, encoding="utf-8") as file:
        for line in file:
            if line.startswith("## "):
                heading = line.rstrip("\n")
                found[heading] = ""
            elif heading is not None:
                found[heading] += line
    return found


def headings():
    return list(sections())


class Changelog(unittest.TestCase):
    def test_the_newest_section_is_this_version(self):
        found = headings()
        self.assertTrue(found, "no section at all")
        newest = HEADING.fullmatch(found[0])
        self.assertTrue(newest, f"not a version and its date: {found[0]}")
        self.assertEqual(newest.group(1), OPTIONS.version,
                         f"version {OPTIONS.version} has no section: add one above {found[0]}")

    def test_each_section_names_a_version_and_its_date_newest_first(self):
        sections = []
        for heading in headings():
            found = HEADING.fullmatch(heading)
            self.assertTrue(found, f"not a version and its date: {heading}")
            try:
                datetime.date.fromisoformat(found.group(2))
            except ValueError:
                self.fail(f"not a real date: {heading}")
            sections.append((tuple(int(part) for part in found.group(1).split(".")),
                             found.group(2)))
        for newer, older in zip(sections, sections[1:]):
            with self.subTest(newer=newer, older=older):
                self.assertGreater(newer[0], older[0])
                self.assertGreaterEqual(newer[1], older[1])

    def test_each_section_says_what_changed(self):
        found = sections()
        self.assertTrue(found, "no section at all")
        for heading, text in found.items():
            with self.subTest(heading):
                # Sub-headings alone say nothing.
                said = [line for line in text.splitlines()
                        if line.strip() and not line.startswith("#")]
                self.assertTrue(said, f"nothing under {heading}")


PARSER = testing.parser(__doc__)
PARSER.add_argument("changelog")
PARSER.add_argument("version")

if __name__ == "__main__":
    testing.main(PARSER)

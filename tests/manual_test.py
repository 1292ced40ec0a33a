"""Checks the manual page as `man` shows it: its sections and version, the program's own texts
exactly as the program writes them, the README's session, and each example that pipes input into
the program, run as it stands against the built program.

    python3 manual_test.py PAGE VERSION README PROGRAM"""

import os
import re
import subprocess
import sys
import textwrap
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from dialogue import OTAZKA, ZADAJ_ZMENU, ZADAJ_ZMENY, ZLE

PAGE = VERSION = README = PROGRAM = None
PROMPT = "Pokracujte stlacenim lubovolneho klavesu . . . "
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"]


def shown():
    """The page as `man -l` writes it to a pipe, in plain ASCII at a width of 80."""
    return subprocess.run(
        ["man", "-l", PAGE],
        capture_output=True,
        text=True,
        env=dict(os.environ, LC_ALL="C", MANWIDTH="80", MANPAGER="cat", PAGER="cat"),
        check=True,
    ).stdout


def examples(page):
    """Each example block: its lines, without the page's indentation."""
    blocks = re.findall(r"\n\n((?: {7}\$ .*\n)(?: {7}.*\n)*)", page)
    return [textwrap.dedent(block).splitlines() for block in blocks]


class Manual(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = shown()
        cls.lines = [line.strip() for line in cls.page.splitlines()]

    def test_sections_and_version(self):
        headings = [line for line in self.page.splitlines() if re.fullmatch(r"[A-Z][A-Z ]*", line)]
        self.assertEqual(headings[: len(SECTIONS)], SECTIONS)
        self.assertRegex(self.page.splitlines()[-1], rf"^tovar {re.escape(VERSION)} ")

    def test_the_programs_own_texts(self):
        # Each on a line of its own in an example, as the program writes it; a trailing blank
        # cannot show.
        for text in (OTAZKA, ZADAJ_ZMENU, ZADAJ_ZMENY, ZLE, PROMPT):
            with self.subTest(text):
                self.assertIn(text.strip(), self.lines)

    def test_the_readmes_session_is_the_pages(self):
        with open(README, encoding="utf-8") as file:
            session = re.search(r"```text\n(.*?)```", file.read(), re.DOTALL).group(1)
        terminal = [block for block in examples(self.page) if block[0] == "$ tovar"]
        self.assertEqual(len(terminal), 1)
        self.assertEqual(terminal[0][1:-1], session.splitlines())

    def test_each_piped_example_is_what_the_program_writes(self):
        piped = [block for block in examples(self.page) if block[0].startswith("$ printf ")]
        self.assertTrue(piped, "no example pipes input into the program")
        path = os.path.dirname(os.path.abspath(PROGRAM)) + os.pathsep + os.environ["PATH"]
        for block in piped:
            with self.subTest(block[0]):
                # Run as the example stands; the shell's next prompt, "$", follows the output.
                done = subprocess.run(
                    ["sh", "-c", block[0][2:]],
                    capture_output=True,
                    text=True,
                    env=dict(os.environ, PATH=path),
                    check=False,
                )
                # A page cannot show a blank at the end of a line.
                output = [line.rstrip(" ") for line in (done.stdout + "$").split("\n")]
                self.assertEqual(output, block[1:])


if __name__ == "__main__":
    PAGE, VERSION, README, PROGRAM = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Checks the manual as its reader sees it: its sections and version, the program's own texts
exactly as the program writes them, the README's session, and each example that pipes input into
the program, run as it stands against the built program. On Linux that is the page as `man` shows
it, its examples run by the shell; on Windows (--windows) the text the archives carry, its
examples run by the command processor in one batch file, through the emulator that starts the
program.

    python3 manual_test.py [--windows] MANUAL VERSION README [EMULATOR...] PROGRAM"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing
from dialogue import OTAZKA, POKRACUJTE, ZADAJ_ZMENU, ZADAJ_ZMENY, ZLE

OPTIONS = None  # the command line, as PARSER reads it
# What the command processor's pause writes on Windows in English; Wine writes its own version.
WINDOWS_PAUSE = "Press any key to continue . . . "
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"]
# The shell's prompt, and the command prompt's, before a command in an example.
COMMAND_PROMPT = re.compile(r"\$ |[A-Z]:\\[^>]*>")


def shown():
    """The page as `man -l` writes it to a pipe, in plain ASCII at a width of 80, or the text the
    Windows archives carry."""
    if OPTIONS.windows:
        with open(OPTIONS.manual, encoding="ascii") as file:
            return file.read()
    return subprocess.run(
        ["man", "-l", OPTIONS.manual],
        capture_output=True,
        text=True,
        env=dict(os.environ, LC_ALL="C", MANWIDTH="80", MANPAGER="cat", PAGER="cat"),
        check=True,
    ).stdout


def examples(page):
    """Each example block that starts with a command: its lines, without the page's indentation,
    as (prompt, command, lines of what follows)."""
    # A block follows a blank line, which may end the block before it.
    blocks = re.findall(rf"(?<=\n\n)((?: {{7}}(?:{COMMAND_PROMPT.pattern}).*\n)(?: {{7}}.*\n)*)",
                        page)
    found = []
    for block in blocks:
        first, *rest = textwrap.dedent(block).splitlines()
        prompt = COMMAND_PROMPT.match(first).group()
        found.append((prompt, first[len(prompt):], rest))
    return found


def run_in_shell(commands):
    """What each command writes, run as it stands in the shell, which finds the program on the
    PATH; a program that runs through an emulator is found as a script that starts it so."""
    emulator, program = OPTIONS.command[:-1], os.path.abspath(OPTIONS.command[-1])
    with tempfile.TemporaryDirectory() as folder:
        found = os.path.dirname(program)
        if emulator:
            found = folder
            with open(os.path.join(folder, "tovar"), "w", encoding="utf-8") as script:
                script.write(f'#!/bin/sh\nexec {shlex.join(emulator + [program])} "$@"\n')
            os.chmod(os.path.join(folder, "tovar"), 0o755)
        path = found + os.pathsep + os.environ["PATH"]
        return [
            subprocess.run(["sh", "-c", command], capture_output=True, text=True,
                           env=dict(os.environ, PATH=path), check=False).stdout
            for command in commands
        ]


def run_by_the_command_processor(commands):
    """What the commands write, run one after the other from one batch file by the command
    processor, in the program's folder; Wine's pause text is given as Windows writes it."""
    emulator, program = OPTIONS.command[:-1], OPTIONS.command[-1]
    pause = testing.windows_pause(emulator)
    with tempfile.TemporaryDirectory() as folder:
        batch = os.path.join(folder, "examples.bat")
        with open(batch, "w", encoding="ascii", newline="\r\n") as file:
            file.write("@echo off\n" + "".join(command + "\n" for command in commands))
        done = subprocess.run(
            emulator + ["cmd", "/c", "Z:" + batch.replace("/", "\\")],
            cwd=os.path.dirname(os.path.abspath(program)),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            check=False,
        )
    # The pause ends the line once it has its key; at the end of input Wine's does not.
    return done.stdout.replace("\r\n", "\n").replace(pause, WINDOWS_PAUSE + "\n")


class Manual(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = shown()
        cls.lines = [line.strip() for line in cls.page.splitlines()]

    def test_sections_and_version(self):
        headings = [line for line in self.page.splitlines() if re.fullmatch(r"[A-Z][A-Z ]*", line)]
        self.assertEqual(headings[: len(SECTIONS)], SECTIONS)
        self.assertRegex(self.page.rstrip("\n").splitlines()[-1],
                         rf"^tovar {re.escape(OPTIONS.version)} ")

    def test_the_programs_own_texts(self):
        # Each on a line of its own in an example, as the program writes it; a trailing blank
        # cannot show.
        prompt = WINDOWS_PAUSE if OPTIONS.windows else POKRACUJTE
        for text in (OTAZKA, ZADAJ_ZMENU, ZADAJ_ZMENY, ZLE, prompt):
            with self.subTest(text):
                self.assertIn(text.strip(), self.lines)

    def test_the_readmes_session_is_the_pages(self):
        # The Linux README's is its first text block, the Windows one's its first indented block;
        # on Linux the page shows the shell's next prompt after it.
        with open(OPTIONS.readme, encoding="utf-8") as file:
            readme = file.read()
        if OPTIONS.windows:
            session = textwrap.dedent(re.search(r"\n\n((?: {4}.*\n)+)", readme).group(1))
            command, shown_after = "tovar.exe", 0
        else:
            session = re.search(r"```text\n(.*?)```", readme, re.DOTALL).group(1)
            command, shown_after = "tovar", 1
        terminal = [lines for _, given, lines in examples(self.page) if given == command]
        self.assertEqual(len(terminal), 1)
        self.assertEqual(terminal[0][: len(terminal[0]) - shown_after], session.splitlines())

    def test_each_piped_example_is_what_the_program_writes(self):
        # Those that give the program its input, and those that show the exit status after one.
        piped = [(prompt, command, lines) for prompt, command, lines in examples(self.page)
                 if "| tovar" in command or command.startswith("echo %ERRORLEVEL%")]
        self.assertTrue(any("| tovar" in command for _, command, _ in piped),
                        "no example pipes input into the program")
        commands = [command for _, command, _ in piped]
        if OPTIONS.windows:
            # The next prompt, on a line of its own, follows each command's output.
            expected = "".join("\n".join(lines) + "\n" for _, _, lines in piped)
            got = run_by_the_command_processor(commands)
            # A page cannot show a blank at the end of a line.
            got = "".join(line.rstrip(" ") + "\n" for line in got.splitlines())
            self.assertEqual(got, expected)
            return
        for (prompt, command, lines), output in zip(piped, run_in_shell(commands)):
            with self.subTest(command):
                # The shell's next prompt, "$", follows the output; a page cannot show a blank
                # at the end of a line.
                got = [line.rstrip(" ") for line in (output + prompt.strip()).split("\n")]
                self.assertEqual(got, lines)


PARSER = testing.parser(__doc__)
PARSER.add_argument("--windows", action="store_true", help="the manual of the Windows programs")
PARSER.add_argument("manual")
PARSER.add_argument("version")
PARSER.add_argument("readme")
PARSER.add_argument("command", nargs=argparse.REMAINDER, help="[EMULATOR...] PROGRAM")

if __name__ == "__main__":
    testing.main(PARSER)

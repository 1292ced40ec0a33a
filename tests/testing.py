"""How every test script starts: it parses its command line into its module's OPTIONS with
argparse, then calls run(), which runs its tests and fails when none ran, since a check that found
nothing to check has checked nothing. Also the helpers that several test scripts use, the program's
and the release channels' alike."""

import os
import re
import subprocess
import sys
import unittest


def output(*command, **options):
    """What COMMAND writes on standard output, as text; it must succeed. Tools speak untranslated
    unless OPTIONS give another environment."""
    options.setdefault("env", dict(os.environ, LC_ALL="C"))
    return subprocess.run(command, capture_output=True, text=True, check=True, **options).stdout


def paragraphs(text):
    """The paragraphs of a Debian control file (deb822), each a dict of its fields; a field's
    continuation lines follow its first line, each with its leading blank."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        lines = [line for line in block.splitlines() if not line.startswith("#")]
        found.append(dict(re.findall(r"^([\w-]+):[ \t]*(.*(?:\n[ \t].*)*)", "\n".join(lines),
                                     re.MULTILINE)))
    return found


def assert_checksum_passes(test, path):
    """The checksum file beside a published file passes `sha256sum -c`, as the README tells
    users."""
    name = os.path.basename(path)
    done = subprocess.run(["sha256sum", "-c", name + ".sha256"], cwd=os.path.dirname(path),
                          capture_output=True, text=True, check=False)
    test.assertEqual((done.returncode, done.stdout), (0, f"{name}: OK\n"), done.stderr)


def folder_files(folder):
    """{path below FOLDER: bytes} of every file below FOLDER."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(top, name), "rb") as file:
                found[os.path.relpath(os.path.join(top, name), folder)] = file.read()
    return found


def run(patterns=()):
    """Runs the started script's tests, only those matching one of PATTERNS when any are given, and
    exits with status 0 when they all passed and there was at least one."""
    selection = [argument for pattern in patterns for argument in ("-k", pattern)]
    program = unittest.main(module="__main__", argv=sys.argv[:1] + selection, exit=False,
                            verbosity=2)
    result = program.result
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)

"""How every test script starts: it parses its command line into its module's OPTIONS with
argparse, then calls run(), which runs its tests and fails when none ran, since a check that found
nothing to check has checked nothing. Also what several scripts read files with."""

import os
import sys
import unittest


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

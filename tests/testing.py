"""How every test script starts: it parses its command line into its module's OPTIONS with
argparse, then calls run(), which runs its tests and fails when none ran, since a check that found
nothing to check has checked nothing."""

import sys
import unittest


def run(patterns=()):
    """Runs the started script's tests, only those matching one of PATTERNS when any are given, and
    exits with status 0 when they all passed and there was at least one."""
    selection = [argument for pattern in patterns for argument in ("-k", pattern)]
    program = unittest.main(module="__main__", argv=sys.argv[:1] + selection, exit=False,
                            verbosity=2)
    result = program.result
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)

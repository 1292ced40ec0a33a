"""Runs the built program with real standard input and output and compares every byte it writes
and its exit status.

    python3 dialogue_test.py [-k PATTERN] [--runs N] [--windows] [EMULATOR...] PROGRAM

Whatever stands before PROGRAM starts it, so a cross-built program runs through its emulator
and the program can run under valgrind. A Windows program writes its line ends as CR LF, and the
command processor's pause writes its own text after the program's output."""

import argparse
import errno
import os
import random
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing
from dialogue import OTAZKA, ZADAJ_ZMENU, ZADAJ_ZMENY, ZLE, expected, nezapisane, price_line

OPTIONS = None  # the command line, as PARSER reads it


class Dialogue(testing.Dialogue):
    """The dialogue of the program that the command line names."""


def started(options):
    Dialogue.command = options.command
    Dialogue.windows = options.windows


def changed(zmena, nakup, predaj):
    return OTAZKA + zmena + price_line(nakup, predaj)


UNCHANGED_0 = changed(ZADAJ_ZMENU, "14500.3", "16000.2")
WRONG = OTAZKA + ZLE
WRONG_0 = OTAZKA + ZADAJ_ZMENU + ZLE
WRONG_1 = OTAZKA + ZADAJ_ZMENY + ZLE

# (standard input, exact standard output, exit status)
TRANSCRIPTS = [
    # one change for both prices
    (b"0\n100\n", changed(ZADAJ_ZMENU, "14600.3", "16100.2"), 0),
    (b"0 100", changed(ZADAJ_ZMENU, "14600.3", "16100.2"), 0),
    (b"-0\n100\n", changed(ZADAJ_ZMENU, "14600.3", "16100.2"), 0),
    (b"0\n-20000\n", changed(ZADAJ_ZMENU, "-5499.7", "-3999.8"), 0),
    (b"0\n-14500.3\n", changed(ZADAJ_ZMENU, "0", "1499.9"), 0),
    (b"0\n0.00001\n", UNCHANGED_0, 0),
    (b"0\n1e-50\n", UNCHANGED_0, 0),  # too small for a float: rounds to zero
    (b"0\n1e6\n", changed(ZADAJ_ZMENU, "1.0145e+06", "1.016e+06"), 0),
    (b"0\n983999.5\n", changed(ZADAJ_ZMENU, "998500", "1e+06"), 0),
    (b"0\n3.4028234e38\n", changed(ZADAJ_ZMENU, "3.40282e+38", "3.40282e+38"), 0),
    (b"0\n.5\n", changed(ZADAJ_ZMENU, "14500.8", "16000.7"), 0),
    (b"0\n-5.\n", changed(ZADAJ_ZMENU, "14495.3", "15995.2"), 0),
    (b"0\n+1E+2\n", changed(ZADAJ_ZMENU, "14600.3", "16100.2"), 0),
    # a decimal comma ends the amount; the rest stays unread
    (b"0\n2,5\n", changed(ZADAJ_ZMENU, "14502.3", "16002.2"), 0),
    (b"0\n100abc\n", changed(ZADAJ_ZMENU, "14600.3", "16100.2"), 0),
    (b"0\n0x10\n", UNCHANGED_0, 0),
    # two changes
    (b"1\n100\n200\n", changed(ZADAJ_ZMENY, "14600.3", "16200.2"), 0),
    (b"1 100 200", changed(ZADAJ_ZMENY, "14600.3", "16200.2"), 0),
    (b" \t1\r\n\n100\t\v\f200 ", changed(ZADAJ_ZMENY, "14600.3", "16200.2"), 0),
    (b"01\n100\n200\n", changed(ZADAJ_ZMENY, "14600.3", "16200.2"), 0),
    (b"+1\n100\n200\n", changed(ZADAJ_ZMENY, "14600.3", "16200.2"), 0),
    (b"1\n2.5 -1.25\n", changed(ZADAJ_ZMENY, "14502.8", "15999"), 0),
    # a zero second change, of either sign, counts as the first
    (b"1\n100\n0\n", changed(ZADAJ_ZMENY, "14600.3", "16100.2"), 0),
    (b"1\n100\n-0.0\n", changed(ZADAJ_ZMENY, "14600.3", "16100.2"), 0),
    (b"1\n0\n50\n", changed(ZADAJ_ZMENY, "14500.3", "16050.2"), 0),
    # the answer stops at the decimal point, which starts the first amount
    (b"1.5\n200\n", changed(ZADAJ_ZMENY, "14500.8", "16200.2"), 0),
    # any other answer
    (b"2\n", WRONG, 1),
    (b"-1\n100\n", WRONG, 1),
    (b"10\n", WRONG, 1),
    (b"2147483647\n", WRONG, 1),
    (b"-2147483648\n", WRONG, 1),
    # answers that cannot be read
    (b"", WRONG, 1),
    (b" \n\n", WRONG, 1),
    (b"abc\n", WRONG, 1),
    (b"+\n1\n", WRONG, 1),
    (b".5\n", WRONG, 1),
    (b"2147483648\n0\n", WRONG, 1),
    (b"4294967296\n100\n", WRONG, 1),  # would be 0 if cut to 32 bits
    (b"4294967297\n100\n200\n", WRONG, 1),  # would be 1
    (b"-2147483649\n", WRONG, 1),
    # amounts that cannot be read
    (b"0\n", WRONG_0, 1),
    (b"0\nabc\n", WRONG_0, 1),
    (b"0\n,5\n", WRONG_0, 1),
    (b"0\n-\n", WRONG_0, 1),
    (b"0\n1e\n", WRONG_0, 1),
    (b"0\ninf\n", WRONG_0, 1),
    (b"0\nnan\n", WRONG_0, 1),
    (b"0\n1e39\n", WRONG_0, 1),
    (b"0\n-3.5e38\n", WRONG_0, 1),
    (b"0\n" + b"9" * 60 + b"\n", WRONG_0, 1),
    (b"0x1\n", WRONG_0, 1),  # the answer 0, then "x1"
    (b"1\n", WRONG_1, 1),
    (b"1\n100\n", WRONG_1, 1),
    (b"1\n100 x\n", WRONG_1, 1),
    (b"1\nx 100\n", WRONG_1, 1),
    (b"1\n100\n1e39\n", WRONG_1, 1),
]


class Transcripts(Dialogue):
    def test_each_transcript(self):
        for data, output, status in TRANSCRIPTS:
            with self.subTest(input=data):
                self.assertDialogue(data, output, status)

    def test_arguments_are_ignored(self):
        output = changed(ZADAJ_ZMENU, "14600.3", "16100.2")
        self.assertDialogue(b"0\n100\n", output, 0, arguments=["1", "--help"])


class LostOutput(Dialogue):
    """Output that could not be written is a failure, told on standard error with the reason;
    output that was written leaves standard error empty."""

    def run_with_output(self, data, stdout, preexec_fn=None):
        done = subprocess.run(
            OPTIONS.command,
            input=data,
            stdout=stdout,
            stderr=subprocess.PIPE,
            preexec_fn=preexec_fn,
            timeout=60,
            check=False,
        )
        return done.returncode, done.stderr.decode("ascii", errors="backslashreplace")

    def test_output_that_could_not_be_written(self):
        with open("/dev/full", "wb") as full:
            ways = [  # (standard output, how it is given, the system's reason)
                ("a full device", dict(stdout=full), errno.ENOSPC),
                ("closed", dict(stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1)),
                 errno.EBADF),
            ]
            for name, output, reason in ways:
                # Reading an amount too small for a float sets errno after the first failed write.
                for data in (b"1 100 200", b"0\n1e-50\n", b"7\n"):
                    with self.subTest(name, input=data):
                        message = nezapisane(os.strerror(reason))
                        if OPTIONS.windows:
                            message = message.replace("\n", "\r\n")
                        self.assertEqual(self.run_with_output(data, **output), (1, message))

    def test_written_output_leaves_standard_error_empty(self):
        for data, status in ((b"1 100 200", 0), (b"7\n", 1)):
            with self.subTest(input=data), tempfile.TemporaryFile() as output:
                self.assertEqual(self.run_with_output(data, output), (status, ""))

    def test_a_reader_that_left(self):
        reader, writer = os.pipe()
        os.close(reader)
        with os.fdopen(writer, "wb") as pipe:
            status, error = self.run_with_output(b"1 100 200", pipe)
        if OPTIONS.windows:
            # Windows has no SIGPIPE: the write fails like any other.
            self.assertEqual(status, 1)
            self.assertTrue(error.startswith(nezapisane("")[:-1]), error)
        else:
            # As with every Unix tool, the signal ends the program, and silently.
            self.assertEqual((status, error), (-signal.SIGPIPE, ""))


def random_number(rng):
    sign = rng.choice(["", "", "-", "+"])
    whole = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 8)))
    fraction = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 8)))
    text = sign + whole + (("." + fraction) if fraction or rng.random() < 0.2 else "")
    if rng.random() < 0.4:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 45))
    if rng.random() < 0.1:
        text += rng.choice([",5", "x", "e", ".", "abc", "-1"])
    return text or "0"


def random_input(rng):
    answer = rng.choice(["0", "0", "1", "1", "1", "01", "+1", "-0", "2", "-1", "1.5", "0.25", "x"])
    tokens = [answer] + [random_number(rng) for _ in range(rng.randint(1, 3))]
    separators = [rng.choice([" ", "\n", "\t", "  ", "\r\n"]) for _ in tokens]
    return "".join(t + s for t, s in zip(tokens, separators)).encode()


# Bytes that start, continue or break a number, and some that no console should send.
GARBAGE = [
    b"0", b"1", b"9", b"+", b"-", b".", b",", b"e", b"E", b"x", b" ", b"\n", b"\t", b"\0", b"\xff"
]


def garbage(rng):
    pieces = rng.choices(GARBAGE, k=rng.randint(0, 40))
    if rng.random() < 0.1:
        pieces.insert(rng.randint(0, len(pieces)), b"7" * rng.randint(20, 5000))
    # Two runs in three start with a valid answer, so the amounts are garbage too.
    return rng.choice([b"", b"0 ", b"1 "]) + b"".join(pieces)


class RandomInput(Dialogue):
    def check(self, make_input):
        rng = random.Random(20261215)
        for _ in range(OPTIONS.runs):
            data = make_input(rng)
            with self.subTest(input=data):
                self.assertDialogue(data, *expected(data))

    def test_dialogues_match_the_worked_out_ones(self):
        self.check(random_input)

    def test_garbage_takes_a_path_of_the_dialogue(self):
        self.check(garbage)


PARSER = testing.parser(__doc__)
PARSER.add_argument(
    "-k", dest="patterns", action="append", default=[], help="run only tests matching PATTERN"
)
PARSER.add_argument(
    "--runs",
    type=int,
    default=300,
    help="runs of each random table: the first N of the same fixed sequence",
)
PARSER.add_argument("--windows", action="store_true", help="PROGRAM is a Windows program")
PARSER.add_argument("command", nargs=argparse.REMAINDER, help="[EMULATOR...] PROGRAM")

if __name__ == "__main__":
    testing.main(PARSER, prepare=started)

"""The wait at the end of a run, seen from a terminal: the program is started on a
pseudo-terminal, as its controlling terminal, and typed at through the terminal's master side.

    python3 pause_test.py PROGRAM"""

import fcntl
import os
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from dialogue import OTAZKA, ZADAJ_ZMENY, ZLE, price_line

PROGRAM = None
PROMPT = "\nPokracujte stlacenim lubovolneho klavesu . . . "
RESULT = price_line("14600.3", "16200.2")
TIMEOUT = 10


def on_screen(text):
    """Text as a terminal shows it: its output processing writes each line end as CR LF."""
    return text.replace("\n", "\r\n")


class Terminal:
    """A pseudo-terminal with the program running on it."""

    def __init__(self, found_settings=lambda attrs: attrs):
        self.master, self.slave = os.openpty()
        termios.tcsetattr(self.slave, termios.TCSANOW, found_settings(termios.tcgetattr(self.slave)))
        self.settings_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.process = subprocess.Popen(
            [PROGRAM],
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=self._make_controlling_terminal,
        )

    @staticmethod
    def _make_controlling_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT leaves no core file

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)

    def type(self, keys):
        os.write(self.master, keys)

    def read_until(self, text):
        want = on_screen(text).encode()
        deadline = time.monotonic() + TIMEOUT
        while want not in self.output:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError(f"{want!r} never came; the terminal showed {self.output!r}")
            self.output += os.read(self.master, 4096)

    def still_waiting(self):
        time.sleep(0.5)
        return self.process.poll() is None

    def exit_status(self):
        return self.process.wait(timeout=TIMEOUT)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def unread_input(self):
        """How many typed bytes are left for the shell: counted with line editing off, which
        would otherwise hide an unfinished line."""
        settings = self.settings()
        raw = termios.tcgetattr(self.slave)
        raw[3] &= ~termios.ICANON
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        count = struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        return count


class Wait(unittest.TestCase):
    def start(self, **kwargs):
        terminal = Terminal(**kwargs)
        self.addCleanup(terminal.close)
        return terminal

    def run_to_the_wait(self, terminal):
        terminal.read_until(OTAZKA)
        terminal.type(b"1\n")
        terminal.read_until(ZADAJ_ZMENY)
        # The line end after the last amount and one more typed ahead must not end the wait.
        terminal.type(b"100\n200\n\n")
        terminal.read_until(RESULT + PROMPT)

    def test_a_key_ends_the_wait_after_the_result(self):
        terminal = self.start()
        self.run_to_the_wait(terminal)
        self.assertTrue(terminal.still_waiting())
        terminal.type(b"x")
        # the key is not echoed and the line is ended
        terminal.read_until(RESULT + PROMPT + "\n")
        self.assertEqual(terminal.exit_status(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_the_wrong_answer_keeps_its_status(self):
        terminal = self.start()
        terminal.read_until(OTAZKA)
        terminal.type(b"7\n")
        terminal.read_until(ZLE + PROMPT)
        self.assertTrue(terminal.still_waiting())
        terminal.type(b"\n")
        self.assertEqual(terminal.exit_status(), 1)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_a_key_needs_no_enter_and_may_send_several_bytes(self):
        terminal = self.start()
        self.run_to_the_wait(terminal)
        terminal.type(b"\x1b[A")  # an arrow key
        self.assertEqual(terminal.exit_status(), 0)
        self.assertEqual(terminal.unread_input(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_ctrl_c_is_a_key_where_the_terminal_sends_no_signal(self):
        terminal = self.start(found_settings=without_signal_keys)
        self.run_to_the_wait(terminal)
        terminal.type(b"\x03")
        self.assertEqual(terminal.exit_status(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_a_signal_ends_the_program_and_restores_the_terminal(self):
        ways = [
            ("Ctrl-C", signal.SIGINT, lambda t: t.type(b"\x03")),
            ("Ctrl-\\", signal.SIGQUIT, lambda t: t.type(b"\x1c")),
            ("kill", signal.SIGTERM, lambda t: t.process.send_signal(signal.SIGTERM)),
            ("hang-up", signal.SIGHUP, lambda t: t.process.send_signal(signal.SIGHUP)),
        ]
        for name, signal_number, send in ways:
            with self.subTest(name):
                terminal = self.start()
                self.run_to_the_wait(terminal)
                send(terminal)
                self.assertEqual(terminal.exit_status(), -signal_number)
                self.assertEqual(terminal.settings(), terminal.settings_before)


def without_signal_keys(attrs):
    attrs[3] &= ~termios.ISIG
    return attrs


class NoTerminal(unittest.TestCase):
    """Without a terminal there is nobody to press a key: no wait and nothing more written."""

    def run_with_input(self, stdin):
        done = subprocess.run(
            [PROGRAM], stdin=stdin, capture_output=True, timeout=TIMEOUT, check=False
        )
        return done.stdout.decode(), done.returncode

    def test_input_from_dev_null(self):
        self.assertEqual(self.run_with_input(subprocess.DEVNULL), (OTAZKA + ZLE, 1))

    def test_input_from_a_file(self):
        with tempfile.TemporaryFile() as vstup:
            vstup.write(b"1\n100\n200\n")
            vstup.seek(0)
            self.assertEqual(self.run_with_input(vstup), (OTAZKA + ZADAJ_ZMENY + RESULT, 0))


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)

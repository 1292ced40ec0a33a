"""The wait at the end of a run, seen from a terminal: the program is started on a
pseudo-terminal, as its controlling terminal, and typed at through the terminal's master side.

    python3 pause_test.py [EMULATOR...] PROGRAM

Whatever stands before PROGRAM starts it, so that a cross-built program runs through its
emulator."""

import argparse
import errno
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
import traceback
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import testing
from dialogue import OTAZKA, POKRACUJTE, ZADAJ_ZMENY, ZLE, nezapisane, price_line

OPTIONS = None  # the command line, as PARSER reads it
RESULT = price_line("14600.3", "16200.2")
# The price line has no line end, so the prompt starts a line of its own.
RESULT_AND_PROMPT = RESULT + "\n" + POKRACUJTE
TIMEOUT = 10


def on_screen(text):
    """Text as a terminal shows it: its output processing writes each line end as CR LF."""
    return text.replace("\n", "\r\n")


JOB_CONTROL_SIGNALS = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)


class Terminal:
    """A pseudo-terminal with the program running on it: as the only process of its session, or,
    with_shell, as the foreground job of this process, which stands for an interactive shell and
    must lead a session of its own."""

    def __init__(self, found_settings=lambda attrs: attrs, with_shell=False, stdin=None,
                 stdout=None):
        try:
            self.master, self.slave = os.openpty()
        except OSError as error:
            # As in a chroot or build root that has no /dev/pts of its own.
            raise AssertionError(f"no pseudo-terminal can be opened here ({error}): the wait "
                                 "is tested on one, which needs /dev/pts mounted") from error
        termios.tcsetattr(self.slave, termios.TCSANOW, found_settings(termios.tcgetattr(self.slave)))
        self.settings_before = termios.tcgetattr(self.slave)
        self.output = b""
        if with_shell:
            # As a shell does: the terminal is its own, and it is not stopped by job control.
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
            for number in JOB_CONTROL_SIGNALS:
                signal.signal(number, signal.SIG_IGN)
        self.process = subprocess.Popen(
            OPTIONS.command,
            stdin=self.slave if stdin is None else stdin,
            stdout=self.slave if stdout is None else stdout,
            stderr=self.slave,
            start_new_session=not with_shell,
            preexec_fn=self._start_job if with_shell else self._make_controlling_terminal,
        )

    def _make_controlling_terminal(self):
        fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT leaves no core file

    @staticmethod
    def _start_job():
        """In the program's process before it starts: a process group of its own in the
        terminal's foreground, and job control's signals back to their defaults."""
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpgrp())
        for number in JOB_CONTROL_SIGNALS:
            signal.signal(number, signal.SIG_DFL)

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

    def rest_of_output(self):
        """Whatever the program writes until it has said nothing for a while."""
        while select.select([self.master], [], [], 0.5)[0]:
            try:
                self.output += os.read(self.master, 4096)
            except OSError:  # every slave side closed
                break
        return self.output

    def still_waiting(self):
        time.sleep(0.5)
        return self.process.poll() is None

    def exit_status(self):
        return self.process.wait(timeout=TIMEOUT)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def stop_signal(self):
        """Waits for the program to stop, as a shell does, and tells which signal stopped it."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.process.pid, os.WUNTRACED | os.WNOHANG)
            if pid:
                if not os.WIFSTOPPED(status):
                    raise AssertionError(f"the program ended instead of stopping: {status}")
                return os.WSTOPSIG(status)
            time.sleep(0.05)
        raise AssertionError("the program never stopped")

    def take_back(self):
        """The shell takes the terminal back from the stopped job."""
        os.tcsetpgrp(self.slave, os.getpgrp())

    def continue_in_foreground(self):
        os.tcsetpgrp(self.slave, self.process.pid)
        os.killpg(self.process.pid, signal.SIGCONT)

    def continue_in_background(self):
        os.killpg(self.process.pid, signal.SIGCONT)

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


class OnATerminal(unittest.TestCase):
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
        terminal.read_until(RESULT_AND_PROMPT)


class Wait(OnATerminal):
    def test_a_key_ends_the_wait_after_the_result(self):
        terminal = self.start()
        self.run_to_the_wait(terminal)
        self.assertTrue(terminal.still_waiting())
        terminal.type(b"x")
        # the key is not echoed and the line is ended
        terminal.read_until(RESULT_AND_PROMPT + "\n")
        self.assertEqual(terminal.exit_status(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_the_wrong_answer_keeps_its_status(self):
        terminal = self.start()
        terminal.read_until(OTAZKA)
        terminal.type(b"7\n")
        # the message ends its line: no blank line before the prompt
        terminal.read_until(ZLE + POKRACUJTE)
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

    def test_stopped_and_continued_where_no_shell_takes_the_terminal(self):
        # kill -STOP, then kill -CONT, with nothing between to take the terminal: the wait goes on
        # in single-key mode and leaves the settings it found.
        terminal = self.start()
        self.run_to_the_wait(terminal)
        terminal.process.send_signal(signal.SIGSTOP)
        self.assertEqual(terminal.stop_signal(), signal.SIGSTOP)
        terminal.process.send_signal(signal.SIGCONT)
        terminal.read_until(RESULT_AND_PROMPT + POKRACUJTE)
        self.assertTrue(terminal.still_waiting())
        terminal.type(b"x")
        self.assertEqual(terminal.exit_status(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_the_stop_key_changes_nothing_where_nothing_can_stop_the_program(self):
        # As the leader of its own session, as a terminal emulator or tmux starts it, the program
        # is in an orphaned process group: the kernel discards the stop.
        terminal = self.start()
        self.run_to_the_wait(terminal)
        for _ in range(2):
            terminal.type(b"\x1a")  # Ctrl-Z
            self.assertTrue(terminal.still_waiting())
        terminal.type(b"x")
        self.assertEqual(terminal.exit_status(), 0)
        output = terminal.rest_of_output()
        self.assertEqual(output.count(POKRACUJTE.encode()), 1, output)
        self.assertTrue(output.endswith(on_screen(RESULT_AND_PROMPT + "\n").encode()), output)
        self.assertEqual(terminal.settings(), terminal.settings_before)


def as_a_shell(scenario):
    """Runs scenario() in a child process that leads a session of its own, as an interactive shell
    does, and fails here with whatever failed there."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        report = b""
        try:
            os.setsid()
            scenario()
        except BaseException:  # pylint: disable=broad-except
            report = traceback.format_exc().encode()
        os.write(writer, report)
        os._exit(0)
    os.close(writer)
    with os.fdopen(reader, "rb") as pipe:
        report = pipe.read().decode()
    os.waitpid(pid, 0)
    if report:
        raise AssertionError("in the shell's process:\n" + report)


class JobControl(OnATerminal):
    """The stop key at the wait, and the shell's fg and bg after it."""

    def start_as_job(self):
        terminal = Terminal(with_shell=True)
        self.addCleanup(terminal.close)
        self.run_to_the_wait(terminal)
        terminal.type(b"\x1a")  # Ctrl-Z
        self.assertEqual(terminal.stop_signal(), signal.SIGTSTP)
        terminal.take_back()
        self.assertEqual(terminal.settings(), terminal.settings_before)
        return terminal

    def assert_waits_again_and_ends(self, terminal, settings, meanwhile=""):
        # Back in the foreground: the prompt again, right where the output while the program was
        # stopped left off, and one new key ends the wait. Keys typed while it was stopped don't.
        screen = RESULT_AND_PROMPT + meanwhile + POKRACUJTE
        terminal.read_until(screen)
        self.assertTrue(terminal.still_waiting())
        terminal.type(b"x")
        terminal.read_until(screen + "\n")
        self.assertEqual(terminal.exit_status(), 0)
        self.assertEqual(terminal.settings(), settings)

    def test_stopped_and_brought_back_with_the_settings_left_by_the_user(self):
        def scenario():
            terminal = self.start_as_job()
            # The user changes a setting while the program is stopped and types at the shell.
            changed = terminal.settings()
            changed[6][termios.VERASE] = b"\x08"
            termios.tcsetattr(terminal.slave, termios.TCSANOW, changed)
            terminal.type(b"ls")
            terminal.read_until(RESULT_AND_PROMPT + "ls")  # the terminal's echo, in the shell's mode
            terminal.continue_in_foreground()
            self.assert_waits_again_and_ends(terminal, changed, meanwhile="ls")
            self.assertEqual(terminal.unread_input(), 0)

        as_a_shell(scenario)

    def test_ended_while_stopped_it_leaves_the_terminal_to_the_shell(self):
        # bash's kill of a stopped job, and its exit with one stopped: the signal, then SIGCONT.
        # Neither may undo what the user changed meanwhile or drop what was typed at the shell.
        def scenario(signal_number):
            terminal = self.start_as_job()
            terminal.type(b"ls")
            terminal.read_until(RESULT_AND_PROMPT + "ls")
            changed = terminal.settings()
            changed[3] &= ~termios.ECHO  # stty -echo
            termios.tcsetattr(terminal.slave, termios.TCSANOW, changed)
            os.killpg(terminal.process.pid, signal_number)
            os.killpg(terminal.process.pid, signal.SIGCONT)
            self.assertEqual(terminal.exit_status(), -signal_number)
            self.assertEqual(terminal.settings(), changed)
            self.assertEqual(terminal.unread_input(), len(b"ls"))

        for signal_number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signal_number).name):
                as_a_shell(lambda: scenario(signal_number))

    def test_stopped_from_outside_and_brought_back(self):
        # kill -STOP from elsewhere: the program sees nothing, and the shell takes the terminal and
        # puts its own settings back, as bash does for any stopped job.
        def scenario():
            terminal = Terminal(with_shell=True)
            self.addCleanup(terminal.close)
            self.run_to_the_wait(terminal)
            os.kill(terminal.process.pid, signal.SIGSTOP)
            self.assertEqual(terminal.stop_signal(), signal.SIGSTOP)
            terminal.take_back()
            termios.tcsetattr(terminal.slave, termios.TCSANOW, terminal.settings_before)
            terminal.type(b"ls")
            terminal.read_until(RESULT_AND_PROMPT + "ls")
            terminal.continue_in_foreground()
            self.assert_waits_again_and_ends(terminal, terminal.settings_before, meanwhile="ls")
            self.assertEqual(terminal.unread_input(), 0)

        as_a_shell(scenario)

    def test_continued_in_the_background_it_stops_until_brought_back(self):
        def scenario():
            terminal = self.start_as_job()
            terminal.continue_in_background()
            self.assertEqual(terminal.stop_signal(), signal.SIGTTOU)
            self.assertEqual(terminal.settings(), terminal.settings_before)
            terminal.continue_in_foreground()
            self.assert_waits_again_and_ends(terminal, terminal.settings_before)

        as_a_shell(scenario)


class OutputElsewhere(OnATerminal):
    """Typed at the terminal with standard output elsewhere, the prompt would show to nobody: the
    program ends right after its output, without a key."""

    def test_output_to_a_file(self):
        with tempfile.TemporaryFile() as vystup:
            terminal = self.start(stdout=vystup)
            terminal.type(b"1\n100\n200\n")
            self.assertEqual(terminal.exit_status(), 0)
            vystup.seek(0)
            self.assertEqual(vystup.read().decode(), OTAZKA + ZADAJ_ZMENY + RESULT)
            self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_output_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            terminal = self.start(stdout=full)
            terminal.type(b"1\n100\n200\n")
            self.assertEqual(terminal.exit_status(), 1)
        # After the echo of what was typed, only the reason, on standard error, reaches it.
        reason = nezapisane(os.strerror(errno.ENOSPC))
        self.assertEqual(terminal.rest_of_output(), on_screen("1\n100\n200\n" + reason).encode())
        self.assertEqual(terminal.settings(), terminal.settings_before)


class InputElsewhere(OnATerminal):
    """Output on the terminal with input from elsewhere: no key typed at the terminal would reach
    the program, so it ends right after its output, without a prompt."""

    def assert_ends_without_a_wait(self, stdin):
        terminal = self.start(stdin=stdin)
        self.assertEqual(terminal.exit_status(), 0)
        shown = on_screen(OTAZKA + ZADAJ_ZMENY + RESULT).encode()
        self.assertEqual(terminal.rest_of_output(), shown)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_input_from_a_pipe_that_stays_open(self):
        # As from a program that is still running: a wait on it would never end.
        reader, writer = os.pipe()
        self.addCleanup(os.close, writer)
        os.write(writer, b"1\n100\n200\n")
        try:
            self.assert_ends_without_a_wait(reader)
        finally:
            os.close(reader)

    def test_input_from_a_file(self):
        with tempfile.TemporaryFile() as vstup:
            vstup.write(b"1\n100\n200\n")
            vstup.seek(0)
            self.assert_ends_without_a_wait(vstup)


def without_signal_keys(attrs):
    attrs[3] &= ~termios.ISIG
    return attrs


class NoTerminal(unittest.TestCase):
    """Without a terminal there is nobody to press a key: no wait and nothing more written."""

    def run_with_input(self, stdin):
        done = subprocess.run(
            OPTIONS.command, stdin=stdin, capture_output=True, timeout=TIMEOUT, check=False
        )
        return done.stdout.decode(), done.returncode

    def test_input_from_dev_null(self):
        self.assertEqual(self.run_with_input(subprocess.DEVNULL), (OTAZKA + ZLE, 1))

    def test_input_from_a_file(self):
        with tempfile.TemporaryFile() as vstup:
            vstup.write(b"1\n100\n200\n")
            vstup.seek(0)
            self.assertEqual(self.run_with_input(vstup), (OTAZKA + ZADAJ_ZMENY + RESULT, 0))


PARSER = testing.parser(__doc__)
PARSER.add_argument("command", nargs=argparse.REMAINDER, help="[EMULATOR...] PROGRAM")

if __name__ == "__main__":
    testing.main(PARSER)

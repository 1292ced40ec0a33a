"""How every test script starts: its PARSER, from parser(), reads its command line, and main()
puts what it read in the script's OPTIONS and runs its tests, failing when none ran or every one
was skipped, since a check that found nothing to check has checked nothing. Also the helpers that
test scripts of more than one folder use, the program's and the release channels' alike: a test
script imports no other."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


def output(*command, **options):
    """What COMMAND writes on standard output, as text; it must succeed. Tools speak untranslated
    unless OPTIONS give another environment."""
    options.setdefault("env", dict(os.environ, LC_ALL="C"))
    return subprocess.run(command, capture_output=True, text=True, check=True, **options).stdout


def git(checkout, *arguments, date=None):
    """What git prints, stripped, run in CHECKOUT as a user of the tests' own, at DATE when given;
    it must succeed."""
    who = {}
    for role in ("AUTHOR", "COMMITTER"):
        who.update({f"GIT_{role}_NAME": "tovar test", f"GIT_{role}_EMAIL": "test@tovar.invalid"})
        if date:
            who[f"GIT_{role}_DATE"] = date
    return subprocess.run(["git", "-C", checkout, *arguments], env=dict(os.environ, **who),
                          capture_output=True, text=True, check=True).stdout.strip()


def paragraphs(text):
    """The paragraphs of a Debian control file (deb822), each a dict of its fields; a field's
    continuation lines follow its first line, each with its leading blank."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        lines = [line for line in block.splitlines() if not line.startswith("#")]
        found.append(dict(re.findall(r"^([\w-]+):[ \t]*(.*(?:\n[ \t].*)*)", "\n".join(lines),
                                     re.MULTILINE)))
    return found


def fields(path):
    """The fields of the one paragraph of the deb822 file PATH (a .changes, a .buildinfo, a
    Release file)."""
    with open(path, encoding="utf-8") as file:
        [found] = paragraphs(file.read())
    return found


def assert_checksum_passes(test, path):
    """The checksum file beside a published file passes `sha256sum -c`, as the README tells
    users."""
    name = os.path.basename(path)
    done = subprocess.run(["sha256sum", "-c", name + ".sha256"], cwd=os.path.dirname(path),
                          capture_output=True, text=True, check=False)
    test.assertEqual((done.returncode, done.stdout), (0, f"{name}: OK\n"), done.stderr)


def make_key(gnupg, name, algorithm="ed25519"):
    """A new throwaway signing key of ALGORITHM (Ed25519 unless named) for NAME in the GnuPG home
    GNUPG, made when missing: its fingerprint."""
    os.makedirs(gnupg, mode=0o700, exist_ok=True)
    environment = dict(os.environ, GNUPGHOME=gnupg)
    output("gpg", "--batch", "--passphrase", "", "--quick-generate-key", name, algorithm, "sign",
           "1y", env=environment)
    listed = output("gpg", "--batch", "--with-colons", "--list-secret-keys", name, env=environment)
    return re.search(r"^fpr:+([0-9A-F]+):", listed, re.MULTILINE).group(1)


# The one reader of a file of public keys, the publishing step's.
KEYS_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release",
                           "publishing", "keys.sh")


def key_fingerprints(path):
    """The fingerprints of the primary keys in the OpenPGP key file PATH, armored or not, in its
    order."""
    return output("bash", KEYS_READER, path, "fingerprints").split()


def released(clone, dist, tag=True):
    """CLONE, a clone of the project, as a releaser leaves it once its release, in DIST, has
    passed: DIST as its dist/, the release's record, written by the release's own helper, and,
    where TAG, the annotated tag of its version on its commit. The version, as the record gives
    it."""
    link = os.path.join(clone, "dist")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(dist, link)
    record = os.path.join(clone, "release", "publishing", "record.sh")
    subprocess.run(["bash", record, "write", "build-release", "dist"], cwd=clone, check=True,
                   capture_output=True)
    version = output("bash", record, "version", "build-release", "dist", cwd=clone).strip()
    if tag:
        git(clone, "tag", "-f", "-a", "-m", f"tovar {version}", f"v{version}")
    return version


def deb_of_version(deb, version, folder):
    """The Debian package DEB built again with VERSION in its control file, into FOLDER, named as
    Debian names it: its path. Its contents are DEB's: for tests where only a version matters."""
    unpacked = tempfile.mkdtemp()
    try:
        output("dpkg-deb", "--raw-extract", deb, os.path.join(unpacked, "tree"))
        control = os.path.join(unpacked, "tree", "DEBIAN", "control")
        with open(control, encoding="utf-8") as file:
            text = file.read()
        with open(control, "w", encoding="utf-8") as file:
            file.write(re.sub(r"^Version: \S+$", f"Version: {version}", text, flags=re.MULTILINE))
        fields_of = lambda name: output("dpkg-deb", "--field", deb, name).strip()
        path = os.path.join(folder, f"{fields_of('Package')}_{version}_"
                                    f"{fields_of('Architecture')}.deb")
        output("dpkg-deb", "--root-owner-group", "--build", os.path.join(unpacked, "tree"), path)
        return path
    finally:
        shutil.rmtree(unpacked)


def folder_files(folder):
    """{path below FOLDER: bytes} of every file below FOLDER."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(top, name), "rb") as file:
                found[os.path.relpath(os.path.join(top, name), folder)] = file.read()
    return found


def start(command, data, windows=False):
    """(standard output, exit status, standard error or None) of one run of COMMAND with DATA on
    its standard input. Standard error is left to the test's own, where it shows a sanitizer's or
    valgrind's report; a Windows program's goes to a file, which is read back and shown there too:
    Wine's server, which outlives the program for a moment, would hold a pipe open until it
    ends."""
    if not windows:
        done = subprocess.run(command, input=data, stdout=subprocess.PIPE, timeout=60, check=False)
        return done.stdout.decode("ascii", errors="backslashreplace"), done.returncode, None
    with tempfile.TemporaryFile() as error:
        done = subprocess.run(
            command, input=data, stdout=subprocess.PIPE, stderr=error, timeout=60, check=False
        )
        error.seek(0)
        said = error.read().decode("ascii", errors="backslashreplace")
    sys.stderr.write(said)
    return done.stdout.decode("ascii", errors="backslashreplace"), done.returncode, said


def run_program(command, data, windows=False, pause=""):
    """(standard output, exit status) of a run. Every run of a Windows program ends with the
    command processor's pause, whose text (pause) ends its output. Rarely, on a machine where
    Wine is new, a start of Wine goes wrong and that text is missing, or all output is: such a run
    is started once more, and the log says so and what Wine and the program said on standard
    error. A fault of the program's own shows again and fails."""
    output, status, said = start(command, data, windows)
    if windows and not (output.endswith(pause) if pause else output):
        print(
            f"  Wine: the run of {data[:40]!r} ended without the pause's text (status {status}, "
            f"standard error {said!r}); started once more",
            file=sys.stderr,
            flush=True,
        )
        output, status, said = start(command, data, windows)
    return output, status


def windows_pause(emulator):
    """What the command processor's pause writes, run through EMULATOR (Wine) the way a Windows
    program runs it, with no key to read."""
    text, status = run_program(emulator + ["cmd", "/c", "pause"], b"", windows=True)
    assert text and status == 0, f"the command processor's pause: {text!r}, status {status}"
    return text


class Dialogue(unittest.TestCase):
    """Compares a whole run of COMMAND ([EMULATOR...] PROGRAM), byte for byte, with the output the
    dialogue itself writes; a Windows program's (WINDOWS) ends its lines with CR LF and its
    output with the command processor's pause. The script that runs the tests sets both."""

    command = None
    windows = False
    pause = ""

    @classmethod
    def setUpClass(cls):
        if cls.windows:
            cls.pause = windows_pause(cls.command[:-1])

    def assertDialogue(self, data, output, status, arguments=()):
        if self.windows:
            output = output.replace("\n", "\r\n") + self.pause
        got = run_program(self.command + list(arguments), data, self.windows, self.pause)
        # One line a run, for a log that shows what ran: a long input is cut short.
        shown = data if len(data) <= 40 else data[:40] + b"..."
        print(f"  {shown!r}: {len(got[0])} bytes, status {got[1]}", file=sys.stderr, flush=True)
        self.assertEqual(got, (output, status))


def parser(doc):
    """A test script's command line parser, described by the first line of its docstring DOC."""
    return argparse.ArgumentParser(description=doc.splitlines()[0])


def main(script_parser, prepare=None):
    """Reads the command line with SCRIPT_PARSER into the started script's OPTIONS, hands them to
    PREPARE when given, then runs the script's tests, only those matching one of OPTIONS.patterns
    (-k) when the script takes any, and exits with status 0 when they all passed and at least one
    ran rather than being skipped."""
    script = sys.modules["__main__"]
    script.OPTIONS = script_parser.parse_args()
    if prepare:
        prepare(script.OPTIONS)
    patterns = getattr(script.OPTIONS, "patterns", [])
    selection = [argument for pattern in patterns for argument in ("-k", pattern)]
    program = unittest.main(module="__main__", argv=sys.argv[:1] + selection, exit=False,
                            verbosity=2)
    result = program.result
    ran = result.testsRun - len(result.skipped)
    if result.wasSuccessful() and not ran:
        print(f"{script.__file__}: no test ran, of {result.testsRun} found: nothing was checked",
              file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() and ran else 1)

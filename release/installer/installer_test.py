"""Checks the installer for Linux, install.sh, as users run it, on the release in DIST published
with throwaway keys from a clone of the checkout SOURCE_DIR into a SITE served over HTTP on the
loopback: that it is POSIX sh that shellcheck passes and that runs nothing when cut short; that
`curl | sh`, `wget -qO- | dash` and bash install the program, its manual and its notices into a
prefix, checked against the signed SHA256SUMS by gpgv, gpg or sqv, beside dpkg's tovar only with
--force, leaving no temporary folder; that the program answers a dialogue, that running it
again upgrades in place and that --uninstall leaves the prefix as it was; that it installs in a
root whose only tools are busybox's, with the checksum alone; that on a machine that uname calls
aarch64 or armv7l it installs that target's program, which answers under QEMU; and that it
refuses, installing nothing, each case of REFUSALS: a changed archive, a SHA256SUMS changed to
match it and signed by a key that it does not carry, a missing archive, an unknown machine, an
ARMv6 one, Windows, a system without curl or wget, --require-signature without a verifier, a
tovar that dpkg has installed, and an unknown option.

    python3 installer_test.py DIST SOURCE_DIR"""

import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
# The emulator of each architecture.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import targets
import testing
from dialogue import expected
from testing import folder_files, make_key, output

OPTIONS = None  # the command line, as PARSER reads it
DIALOGUE = b"1\n100\n200\n"
# The tools that install.sh runs, for a PATH of chosen tools; the verifiers of signatures and the
# fetchers come apart.
TOOLS = ["sh", "dash", "bash", "tar", "gzip", "mktemp", "sha256sum", "awk", "sed", "grep", "sort",
         "find", "cut", "dirname", "cat", "cp", "mv", "rm", "mkdir", "chmod", "rmdir", "id", "uname", "pwd",
         "base64", "env"]
FETCHERS = ["curl", "wget"]
VERIFIERS = ["gpgv", "sqv", "gpg", "gpgconf"]
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"
# {GNU processor: Linux target}, as the release's targets give them, and the target built for
# this machine, with no toolchain file, whose archive the installer picks here.
PROCESSORS = {processor: target for target, processor in
              (line.split() for line in targets.linux_processors())}
HOST_TARGET = next(target for target in PROCESSORS.values() if target not in targets.triplets())


class Served(http.server.SimpleHTTPRequestHandler):
    """The site that the test serves at the moment, quietly."""

    folder = None

    def __init__(self, *arguments, **options):
        super().__init__(*arguments, directory=Served.folder, **options)

    def log_message(self, *_):
        pass


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="installer-")
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Served)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.address = f"http://127.0.0.1:{cls.server.server_address[1]}/"

        # A clone whose KEYS holds a throwaway key, committed, its release published with it.
        cls.gnupg = os.path.join(cls.work, "gnupg")
        cls.key = make_key(cls.gnupg, "tovar releases (throwaway) <releases@example.org>")
        clone = os.path.join(cls.work, "clone")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", OPTIONS.source_dir, clone],
                       check=True)
        armored = output("gpg", "--batch", "--armor", "--export", cls.key,
                         env=dict(os.environ, GNUPGHOME=cls.gnupg))
        with open(os.path.join(clone, "KEYS"), "a", encoding="utf-8") as file:
            file.write(f"\n{armored}")
        testing.git(clone, "commit", "-q", "-m", "KEYS: a throwaway key", "KEYS")
        cls.version = testing.released(clone, OPTIONS.dist)
        cls.site = os.path.join(cls.work, "site")
        os.makedirs(cls.site)
        done = subprocess.run(["make", "-s", "-f", "release.mk", "publish", f"SITE={cls.site}",
                               f"ADDRESS={cls.address}", f"KEYS={cls.key}"], cwd=clone,
                              capture_output=True, text=True, check=False,
                              env=dict(os.environ, GNUPGHOME=cls.gnupg))
        if done.returncode:
            raise AssertionError(f"the publishing step failed:\n{done.stdout}{done.stderr}")
        Served.folder = cls.site
        cls.script = os.path.join(cls.site, "install.sh")

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        Served.folder = self.site

    def prefix(self):
        """A prefix of its own, which holds a file of someone else's already."""
        prefix = tempfile.mkdtemp(dir=self.work, prefix="prefix-")
        os.makedirs(os.path.join(prefix, "bin"))
        with open(os.path.join(prefix, "bin", "other"), "w", encoding="utf-8") as file:
            file.write("someone else's\n")
        return prefix

    def tools(self, left_out=(), machine=None, system="Linux", dpkg=None):
        """A folder of the tools that install.sh runs, for its PATH, but those LEFT_OUT; with a
        uname that reports MACHINE and SYSTEM, where MACHINE is given, and a dpkg-query that
        answers DPKG, where given."""
        folder = tempfile.mkdtemp(dir=self.work, prefix="tools-")
        for tool in TOOLS + FETCHERS + VERIFIERS:
            found = shutil.which(tool)
            if tool not in left_out and found:
                os.symlink(found, os.path.join(folder, tool))
        fakes = {}
        if machine:
            fakes["uname"] = (f'case $1 in -m) echo {machine} ;; -s) echo {system} ;; '
                              f'*) exec {shutil.which("uname")} "$@" ;; esac')
        if dpkg:
            fakes["dpkg-query"] = f"printf '%s' '{dpkg}'"
        for name, body in fakes.items():
            path = os.path.join(folder, name)
            if os.path.lexists(path):
                os.remove(path)
            with open(path, "w", encoding="utf-8") as file:
                file.write(f"#!/bin/sh\n{body}\n")
            os.chmod(path, 0o755)
        return folder

    def install(self, command, prefix, *options, path=None, shell="sh"):
        """COMMAND ("curl", "wget" or "file") piped into SHELL with OPTIONS and --prefix PREFIX,
        with PATH: (exit status, what it said)."""
        fetch = {"curl": f"curl -fsSL {self.address}install.sh",
                 "wget": f"wget -qO- {self.address}install.sh",
                 "file": f"cat {self.script}"}[command]
        arguments = " ".join(["--prefix", prefix, *options])
        # Its temporary folder, in a TMPDIR of its own, is gone when it ends, whichever way.
        temporary = tempfile.mkdtemp(dir=self.work, prefix="tmp-")
        environment = dict(os.environ, HOME=self.work, LC_ALL="C", TMPDIR=temporary)
        if path:
            environment["PATH"] = path
        done = subprocess.run(["/bin/sh", "-c", f"{fetch} | {shell} -s -- {arguments}"],
                              capture_output=True, text=True, env=environment, check=False,
                              timeout=300)
        self.assertEqual(os.listdir(temporary), [], done.stdout + done.stderr)
        return done.returncode, done.stdout + done.stderr

    def assert_installed(self, prefix, target, said, emulator=()):
        """The files of TARGET's archive in PREFIX, with their modes, and a program that answers
        a dialogue (through EMULATOR)."""
        name = f"tovar-{self.version}-{target}"
        unpacked = os.path.join(self.work, name)
        if not os.path.isdir(unpacked):
            output("tar", "-xzf", os.path.join(self.site, self.version, f"{name}.tar.gz"), "-C",
                   self.work)
        shipped = folder_files(unpacked)
        installed = folder_files(prefix)
        for path, data in shipped.items():
            with self.subTest(path):
                self.assertTrue(installed.get(path) == data, path)
                mode = os.stat(os.path.join(prefix, path)).st_mode & 0o777
                self.assertEqual(mode, 0o755 if path.startswith("bin/") else 0o644)
        self.assertIn("matches its checksum in SHA256SUMS", said)
        done = subprocess.run([*emulator, os.path.join(prefix, "bin", "tovar")], input=DIALOGUE,
                              capture_output=True, check=False)
        self.assertEqual((done.stdout.decode(), done.returncode), expected(DIALOGUE))

    def test_the_script_is_posix_sh_that_shellcheck_passes(self):
        with open(self.script, encoding="utf-8") as file:
            text = file.read()
        self.assertTrue(text.startswith("#!/bin/sh\n"))
        # Its body is a function called on its last line: cut short, it runs nothing.
        self.assertTrue(text.endswith('\ntovar_install "$@"\n'), text[-200:])
        done = subprocess.run(["shellcheck", "--shell=sh", "--severity=style", self.script],
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn(f"version='{self.version}'", text)
        # --help lists the options, and installs nothing.
        home = tempfile.mkdtemp(dir=self.work, prefix="home-")
        done = subprocess.run(["sh", self.script, "--help"], capture_output=True, text=True,
                              env=dict(os.environ, HOME=home), check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        for option in ("--prefix", "--version", "--require-signature", "--uninstall", "--force"):
            self.assertIn(option, done.stdout)
        self.assertEqual(os.listdir(home), [])

    def test_cut_short_it_runs_nothing(self):
        prefix = self.prefix()
        before = folder_files(prefix)
        with open(self.script, encoding="utf-8") as file:
            text = file.read()
        for cut in (len(text) // 3, len(text) - 2):
            with self.subTest(cut):
                done = subprocess.run(["sh", "-s", "--", "--prefix", prefix],
                                      input=text[:cut], capture_output=True, text=True,
                                      check=False)
                self.assertEqual(folder_files(prefix), before, done.stdout + done.stderr)
                self.assertNotIn("install.sh:", done.stdout + done.stderr)

    def test_curl_into_sh_installs_upgrades_and_uninstalls(self):
        prefix = self.prefix()
        before = folder_files(prefix)
        status, said = self.install("curl", prefix)
        self.assertEqual(status, 0, said)
        self.assert_installed(prefix, HOST_TARGET, said)
        self.assertIn("SHA256SUMS is signed by tovar's keys (gpgv)", said)
        self.assertIn(f'export PATH="{prefix}/bin:$PATH"', said)
        # Run again, it upgrades in place: an old program is replaced.
        with open(os.path.join(prefix, "bin", "tovar"), "wb") as file:
            file.write(b"an older tovar")
        status, said = self.install("curl", prefix)
        self.assertEqual(status, 0, said)
        self.assert_installed(prefix, HOST_TARGET, said)
        status, said = self.install("curl", prefix, "--uninstall")
        self.assertEqual(status, 0, said)
        self.assertEqual(folder_files(prefix), before)
        self.assertEqual(sorted(os.listdir(prefix)), ["bin"])

    def test_wget_into_dash_with_gpg_alone(self):
        prefix = self.prefix()
        status, said = self.install("wget", prefix, shell="dash",
                                    path=self.tools(left_out=["gpgv", "sqv", "curl"]))
        self.assertEqual(status, 0, said)
        self.assert_installed(prefix, HOST_TARGET, said)
        self.assertIn("SHA256SUMS is signed by tovar's keys (gpg)", said)

    def test_bash_with_sqv_alone_and_force_beside_dpkgs_tovar(self):
        prefix = self.prefix()
        status, said = self.install("curl", prefix, "--force", shell="bash",
                                    path=self.tools(left_out=["gpgv", "gpg"], dpkg="installed"))
        self.assertEqual(status, 0, said)
        self.assert_installed(prefix, HOST_TARGET, said)
        self.assertIn("SHA256SUMS is signed by tovar's keys (sqv)", said)

    def busybox_root(self):
        """A root whose only tools are busybox's, the static one, as on a minimal system."""
        root = tempfile.mkdtemp(dir=self.work, prefix="busybox-")
        os.chmod(root, 0o755)
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "tmp"))
        os.chmod(os.path.join(root, "tmp"), 0o1777)
        # The host's /dev/null is bound there when a command runs.
        os.makedirs(os.path.join(root, "dev"))
        open(os.path.join(root, "dev", "null"), "w", encoding="utf-8").close()
        shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
        output(CHROOT, root, "/bin/busybox", "--install", "-s", "/bin")
        return root

    def in_root(self, root, command, user="0", home="/root"):
        """The shell COMMAND run in ROOT as the user of the number USER, whose home is HOME, in a
        mount namespace of its own where the host's /dev/null is bound into it: (exit status,
        what it said)."""
        done = subprocess.run(
            ["unshare", "--mount", "--fork", "sh", "-c",
             'mount --bind /dev/null "$1/dev/null" && exec "$2" --userspec="$3:$3" "$1" /bin/sh '
             '-c "$4"', "sh", root, CHROOT, user, command],
            capture_output=True, env={"PATH": "/bin:/usr/bin:/sbin:/usr/sbin", "HOME": home},
            check=False, timeout=300)
        return done.returncode, (done.stdout + done.stderr).decode(errors="replace")

    def test_busybox_alone_installs_with_the_checksum(self):
        root = self.busybox_root()
        # Into /usr/local as root, and into ~/.local as anyone else, by default.
        status, said = self.in_root(root, f"wget -qO- {self.address}install.sh | sh")
        self.assertEqual(status, 0, said)
        self.assertIn("only the checksum was checked", said)
        self.assert_installed(os.path.join(root, "usr", "local"), HOST_TARGET, said)
        home = os.path.join(root, "home", "user")
        os.makedirs(home)
        os.chown(home, 1000, 1000)
        status, said = self.in_root(root, f"wget -qO- {self.address}install.sh | sh",
                                    user="1000", home="/home/user")
        self.assertEqual(status, 0, said)
        self.assert_installed(os.path.join(home, ".local"), HOST_TARGET, said)
        self.assertEqual(os.stat(os.path.join(home, ".local", "bin", "tovar")).st_uid, 1000)
        status, said = self.in_root(root, f"wget -qO- {self.address}install.sh | sh -s -- "
                                          "--prefix /opt/other --require-signature")
        self.assertNotEqual(status, 0, said)
        self.assertIn("--require-signature asks for one", said)
        self.assertFalse(os.path.exists(os.path.join(root, "opt", "other")))

    def test_each_arm_machine_gets_its_program(self):
        # What uname says on each ARM machine, and the GNU processor of its target.
        for machine, processor in (("aarch64", "aarch64"), ("armv7l", "arm")):
            with self.subTest(machine):
                target = PROCESSORS[processor]
                architecture = targets.debian_architecture(targets.triplets()[target])
                prefix = self.prefix()
                status, said = self.install("curl", prefix, path=self.tools(machine=machine))
                self.assertEqual(status, 0, said)
                self.assert_installed(prefix, target, said, targets.emulator(architecture))

    # What it refuses, installing nothing.

    def served_copy(self, change):
        """A copy of SITE, changed by CHANGE(folder of its version), served in its place."""
        copy = tempfile.mkdtemp(dir=self.work, prefix="site-")
        shutil.rmtree(copy)
        shutil.copytree(self.site, copy)
        change(self, os.path.join(copy, self.version))
        Served.folder = copy

    def test_refusals_leave_the_prefix_as_it_was(self):
        for name, change, tools, options, reason in REFUSALS:
            with self.subTest(name):
                Served.folder = self.site
                if change:
                    self.served_copy(change)
                prefix = self.prefix()
                before = folder_files(prefix)
                status, said = self.install("file", prefix, *options,
                                            path=self.tools(**tools) if tools else None)
                self.assertNotEqual(status, 0, said)
                self.assertIn(reason, said)
                self.assertEqual(folder_files(prefix), before)


def archive_of(test, folder):
    return os.path.join(folder, f"tovar-{test.version}-{HOST_TARGET}.tar.gz")


def changed_archive(test, folder):
    with open(archive_of(test, folder), "ab") as file:
        file.write(b"\0")


def changed_and_signed_by_another_key(test, folder):
    changed_archive(test, folder)
    with open(archive_of(test, folder), "rb") as file:
        checksum = hashlib.sha256(file.read()).hexdigest()
    sums = os.path.join(folder, "SHA256SUMS")
    with open(sums, encoding="utf-8") as file:
        lines = [f"{checksum}  {line.split()[1]}\n" if line.split()[1].endswith(
            f"{HOST_TARGET}.tar.gz") else line for line in file]
    with open(sums, "w", encoding="utf-8") as file:
        file.writelines(lines)
    gnupg = os.path.join(test.work, "other-gnupg")
    other = make_key(gnupg, "someone else <else@example.org>")
    output("gpg", "--batch", "--yes", "--armor", "--local-user", other, "--detach-sign",
           "--output", sums + ".asc", sums, env=dict(os.environ, GNUPGHOME=gnupg))


def missing_archive(test, folder):
    os.remove(archive_of(test, folder))


REFUSALS = [
    ("a changed archive", changed_archive, None, [], "does not match its line in SHA256SUMS"),
    ("SHA256SUMS to match, signed by another key", changed_and_signed_by_another_key, None, [],
     "SHA256SUMS.asc is no good signature"),
    ("a missing archive", missing_archive, None, [], ".tar.gz could not be fetched"),
    ("an unknown machine", None, {"machine": "riscv64"}, [], "no program for Linux on riscv64"),
    ("ARMv6", None, {"machine": "armv6l"}, [], "Raspberry Pi 1 or Zero"),
    ("Windows", None, {"machine": "x86_64", "system": "MINGW64_NT-10.0"}, [], "winget install"),
    ("no curl or wget", None, {"left_out": FETCHERS}, [], "curl-or-wget"),
    ("--require-signature with no verifier", None, {"left_out": VERIFIERS},
     ["--require-signature"], "--require-signature asks for one"),
    ("tovar installed by dpkg", None, {"dpkg": "installed"}, [], "dpkg has tovar installed"),
    ("an unknown option", None, None, ["--frobnicate"], "unknown option --frobnicate"),
]


PARSER = testing.parser(__doc__)
PARSER.add_argument("dist", type=os.path.abspath)
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    testing.main(PARSER)

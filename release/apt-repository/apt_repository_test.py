"""Checks apt-repository.sh end to end, with throwaway Ed25519 keys made here: that it
publishes the Debian packages in DIST into an empty folder, and a newer tovar, made here from
them, into the same folder; that the same inputs give the same bytes but for the signatures; the
Release's fields, its signatures and their digest, that a key missing from the file of public keys
signs nothing, and the keyring package, which holds exactly that file's keys; and, in new copies of
the minimal root ROOT (a tarball), with the repository served over HTTP on the loopback: that
the keyring package, installed from its file, sets apt up, that apt installs tovar, which then
answers a dialogue, that apt upgrade brings the newer tovar and that the older one can still be
installed by its version; and that apt refuses a changed InRelease, a repository signed by
another key, an unsigned one and a changed package, leaving tovar as it was.

    python3 apt_repository_test.py [--apt-option NAME=VALUE]... ROOT DIST

Run it as root, which unpacks the root and enters it with chroot. Each --apt-option goes to
every apt-get run in the root, for example one that tells apt to accept what it should refuse."""

import functools
import glob
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
# Which architectures the repository must hold packages of.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import targets
import testing
from testing import output
from dialogue import expected
from testing import fields, folder_files, key_fingerprints, make_key

OPTIONS = None  # the command line, as PARSER reads it
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apt-repository.sh")
SUITE = os.path.join("dists", "stable")
KEYRING = "/usr/share/keyrings/tovar-archive-keyring.gpg"
SOURCES = "/etc/apt/sources.list.d/tovar.sources"
WRITE_SHA256 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "publishing",
                            "write-sha256.sh")


def run_script(gnupg, key, repository, dist, keys_file):
    """The script's run: the Debian packages in DIST added to REPOSITORY, signed by KEY (one
    fingerprint or several, separated by commas), which KEYS_FILE must hold."""
    return subprocess.run(["bash", SCRIPT, repository, ADDRESS, key, keys_file, dist],
                          capture_output=True, text=True, env=dict(os.environ, GNUPGHOME=gnupg),
                          check=False)


def publish(gnupg, key, repository, dist):
    """The script's run, with a file of public keys that holds the signing keys and no other, as
    the project's KEYS does."""
    keys_file = repository.rstrip(os.sep) + ".KEYS"
    output("gpg", "--batch", "--yes", "--armor", "--output", keys_file, "--export",
           *key.split(","), env=dict(os.environ, GNUPGHOME=gnupg))
    done = run_script(gnupg, key, repository, dist, keys_file)
    if done.returncode != 0:
        raise AssertionError(f"apt-repository.sh failed:\n{done.stdout}{done.stderr}")


def listed(folder):
    """FOLDER's SHA256SUMS written, as the release writes it, which names the packages that the
    script publishes."""
    output("bash", WRITE_SHA256, "--sums", folder)


def packages_of(dist, folder):
    """FOLDER, holding DIST's Debian packages and their SHA256SUMS, as a release folder holds
    them."""
    os.makedirs(folder)
    for deb in glob.glob(os.path.join(dist, "*.deb")):
        shutil.copy(deb, folder)
    listed(folder)
    return folder


def newer(dist, folder):
    """FOLDER, holding DIST's tovar packages again with a higher version, and their SHA256SUMS:
    their version."""
    os.makedirs(folder)
    version = None
    for deb in glob.glob(os.path.join(dist, "tovar_*.deb")):
        version = output("dpkg-deb", "--field", deb, "Version").strip() + "+1"
        testing.deb_of_version(deb, version, folder)
    if version is None:
        raise AssertionError(f"no tovar package in {dist}: build the Debian packages first")
    listed(folder)
    return version


# Where the test serves the repository: set when the server starts.
ADDRESS = None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves files without a line for each request."""

    def log_message(self, *_):
        pass


class Repository(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global ADDRESS
        cls.work = tempfile.mkdtemp(prefix="apt-repository-")
        cls.served = os.path.join(cls.work, "served")
        os.makedirs(cls.served)
        handler = functools.partial(QuietHandler, directory=cls.served)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        ADDRESS = f"http://127.0.0.1:{cls.server.server_address[1]}/"

        cls.gnupg = os.path.join(cls.work, "gnupg")
        cls.key = make_key(cls.gnupg, "tovar releases (throwaway) <releases@example.org>")
        cls.other_gnupg = os.path.join(cls.work, "other-gnupg")
        cls.other_key = make_key(cls.other_gnupg, "someone else <else@example.org>")

        # The first release into an empty folder, the same again elsewhere, and a newer one.
        cls.dist = packages_of(OPTIONS.dist, os.path.join(cls.work, "dist"))
        cls.first = os.path.join(cls.work, "first")
        publish(cls.gnupg, cls.key, cls.first, cls.dist)
        cls.again = os.path.join(cls.work, "again")
        publish(cls.gnupg, cls.key, cls.again, cls.dist)
        [older] = {output("dpkg-deb", "--field", deb, "Version").strip()
                   for deb in glob.glob(os.path.join(cls.dist, "tovar_*.deb"))}
        cls.older = older
        # The architectures that the targets build for, not those of the packages built: DIST
        # holds a package of each, and of no other.
        cls.architectures = sorted(targets.debian_architectures())
        built = {output("dpkg-deb", "--field", deb, "Architecture").strip()
                 for deb in glob.glob(os.path.join(OPTIONS.dist, "tovar_*.deb"))}
        targets.check_architectures(f"the tovar packages in {OPTIONS.dist}", *built)
        cls.native = output("dpkg", "--print-architecture").strip()
        cls.newer = newer(OPTIONS.dist, os.path.join(cls.work, "newer-dist"))
        cls.second = os.path.join(cls.work, "second")
        shutil.copytree(cls.first, cls.second)
        publish(cls.gnupg, cls.key, cls.second, os.path.join(cls.work, "newer-dist"))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

    # The repository as published, read here.

    def test_the_same_inputs_give_the_same_bytes_but_the_signatures(self):
        first, again = folder_files(self.first), folder_files(self.again)
        signatures = {os.path.join(SUITE, "InRelease"), os.path.join(SUITE, "Release.gpg")}
        self.assertEqual(sorted(first), sorted(again))
        self.assertEqual([name for name in first if first[name] != again[name]
                          and name not in signatures], [])

    def test_every_version_stays_in_the_pool(self):
        pool = [os.path.basename(name) for name in folder_files(self.second)
                if name.startswith("pool")]
        self.assertIn(self.native, self.architectures)
        for version in (self.older, self.newer):
            for architecture in self.architectures:
                self.assertIn(f"tovar_{version}_{architecture}.deb", pool)

    def test_the_release_file(self):
        release = fields(os.path.join(self.second, SUITE, "Release"))
        self.assertEqual({name: release.get(name, "").strip() for name in
                          ("Suite", "Components", "Architectures", "Acquire-By-Hash")},
                         {"Suite": "stable", "Components": "main",
                          "Architectures": " ".join(self.architectures),
                          "Acquire-By-Hash": "yes"})
        for absent in ("MD5Sum", "SHA1", "Valid-Until", "Codename"):
            self.assertNotIn(absent, release)
        # Each index it lists, with its SHA-256, also under by-hash/.
        listed = re.findall(r"^ ([0-9a-f]{64}) +\d+ (\S+)$", release["SHA256"], re.MULTILINE)
        self.assertTrue(listed)
        for checksum, name in listed:
            with self.subTest(name):
                self.assertTrue(os.path.isfile(os.path.join(
                    self.second, SUITE, os.path.dirname(name), "by-hash", "SHA256", checksum)))

    def test_signed_by_the_key_with_a_sha512_digest(self):
        suite = os.path.join(self.second, SUITE)
        exported = os.path.join(self.work, "exported.gpg")
        output("gpg", "--batch", "--yes", "--output", exported, "--export", self.key,
               env=dict(os.environ, GNUPGHOME=self.gnupg))
        for signed in (["InRelease"], ["Release.gpg", "Release"]):
            with self.subTest(signed[0]):
                paths = [os.path.join(suite, name) for name in signed]
                output("gpgv", "--keyring", exported, *paths)
                # The signature alone: of InRelease, its armored part after the text.
                with open(paths[0], encoding="utf-8") as file:
                    signature = file.read().partition("-----BEGIN PGP SIGNATURE-----")[1:]
                packets = output("gpg", "--batch", "--list-packets", input="".join(signature),
                                 env=dict(os.environ, GNUPGHOME=self.gnupg))
                # OpenPGP's digest algorithm 10 is SHA-512.
                self.assertEqual(re.findall(r"digest algo (\d+)", packets), ["10"])

    def test_a_key_that_the_file_of_keys_lacks_signs_nothing(self):
        keys_file = os.path.join(self.work, "other.KEYS")
        output("gpg", "--batch", "--yes", "--armor", "--output", keys_file, "--export",
               self.other_key, env=dict(os.environ, GNUPGHOME=self.other_gnupg))
        repository = os.path.join(self.work, "unlisted-key")
        done = run_script(self.gnupg, self.key, repository, self.dist, keys_file)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(f"{self.key} is not in {keys_file}", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(repository, SUITE, "InRelease")))

    def test_refused_with_the_repository_left_as_it_was(self):
        def unlisted_package(dist, _):
            # A package of the release's, copied in after SHA256SUMS was written.
            [deb] = glob.glob(os.path.join(self.dist, f"tovar_*_{self.native}.deb"))
            shutil.copy(deb, os.path.join(dist, "tovar-extra_1.0_all.deb"))

        def package_of_one_architecture_missing(dist, _):
            for deb in glob.glob(os.path.join(dist, f"tovar_*_{self.native}.deb")):
                os.remove(deb)
            listed(dist)

        def pool_fetched_in_part(_, repository):
            [deb] = glob.glob(os.path.join(repository, "pool", "*", "*", "tovar",
                                           f"tovar_{self.older}_{self.native}.deb"))
            os.remove(deb)

        cases = [(unlisted_package, "not listed in"), (package_of_one_architecture_missing,
                                                       f"missing {self.native}"),
                 (pool_fetched_in_part, "lacks packages that its indexes list")]
        for change, reason in cases:
            with self.subTest(change.__name__):
                dist = os.path.join(self.work, f"dist-{change.__name__}")
                shutil.copytree(os.path.join(self.work, "newer-dist"), dist)
                repository = os.path.join(self.work, f"repository-{change.__name__}")
                shutil.copytree(self.first, repository)
                change(dist, repository)
                before = folder_files(repository)
                done = run_script(self.gnupg, self.key, repository, dist,
                                  self.first.rstrip(os.sep) + ".KEYS")
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn(reason, done.stderr)
                self.assertEqual(folder_files(repository), before)

    def test_the_keyring_package(self):
        package = os.path.join(self.second, "tovar-archive-keyring.deb")
        pool = glob.glob(os.path.join(self.second, "pool", "main", "t", "tovar-archive-keyring",
                                      "*.deb"))
        self.assertEqual(len(pool), 1)
        with open(package, "rb") as top, open(pool[0], "rb") as pooled:
            self.assertTrue(top.read() == pooled.read())
        self.assertEqual(output("dpkg-deb", "--field", package, "Architecture").strip(), "all")
        unpacked = os.path.join(self.work, "keyring")
        output("dpkg-deb", "--extract", package, unpacked)
        with open(unpacked + SOURCES, encoding="utf-8") as file:
            sources = dict(re.findall(r"^([\w-]+): (.*)$", file.read(), re.MULTILINE))
        self.assertEqual(sources, {"Types": "deb", "URIs": ADDRESS, "Suites": "stable",
                                   "Components": "main", "Signed-By": KEYRING})
        # Exactly the keys of the file of keys.
        self.assertEqual(key_fingerprints(unpacked + KEYRING), [self.key])
        self.assertEqual(key_fingerprints(self.second.rstrip(os.sep) + ".KEYS"), [self.key])
        self.assertIn(SOURCES, output("dpkg-deb", "--info", package, "conffiles"))
        done = subprocess.run(["lintian", "--fail-on", "error,warning", package],
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    # The repository as apt reads it, in a new root.

    def serve(self, repository):
        shutil.rmtree(self.served)
        shutil.copytree(repository, self.served)

    def new_root(self):
        root = tempfile.mkdtemp(dir=self.work)
        output("tar", "--directory", root, "--extract", "--file", OPTIONS.root)
        return root

    def in_root(self, root, *command, data=None):
        """COMMAND run in ROOT, with /proc in a mount namespace of its own: (status, output)."""
        done = subprocess.run(["unshare", "--mount", "--fork", "chroot", root, "sh", "-c",
                               'mount -t proc proc /proc && exec "$@"', "sh", *command],
                              input=data, capture_output=True, check=False)
        return done.returncode, (done.stdout + done.stderr).decode(errors="replace")

    def apt_get(self, root, *arguments):
        """apt-get, reading only tovar's sources entry."""
        options = [f"--option={option}" for option in OPTIONS.apt_option]
        return self.in_root(root, "apt-get", "--quiet", "--yes",
                            "--option=Dir::Etc::SourceList=/dev/null", *options, *arguments)

    def installed_version(self, root):
        return self.in_root(root, "dpkg-query", "--show", "--showformat=${Version}", "tovar")[1]

    def set_up(self, root):
        """The keyring package installed from its file, and tovar from the first release."""
        self.serve(self.first)
        shutil.copy(os.path.join(self.first, "tovar-archive-keyring.deb"), root)
        status, said = self.in_root(root, "dpkg", "--install", "/tovar-archive-keyring.deb")
        self.assertEqual(status, 0, said)
        status, said = self.apt_get(root, "--error-on=any", "update")
        self.assertEqual(status, 0, said)
        status, said = self.apt_get(root, "install", "tovar")
        self.assertEqual(status, 0, said)
        self.assertEqual(self.installed_version(root), self.older)

    def test_installed_then_upgraded_and_the_older_version_still_installable(self):
        root = self.new_root()
        self.set_up(root)
        data = b"1\n100\n200\n"
        output, status = expected(data)
        self.assertEqual(self.in_root(root, "tovar", data=data), (status, output))

        self.serve(self.second)
        status, said = self.apt_get(root, "--error-on=any", "update")
        self.assertEqual(status, 0, said)
        status, said = self.apt_get(root, "upgrade")
        self.assertEqual(status, 0, said)
        self.assertEqual(self.installed_version(root), self.newer)
        status, said = self.apt_get(root, "--allow-downgrades", "install", f"tovar={self.older}")
        self.assertEqual(status, 0, said)
        self.assertEqual(self.installed_version(root), self.older)

    def test_a_new_key_reaches_those_who_trust_the_old_one(self):
        # A release signed by the old key and the new one, whose keyring package holds both, then
        # one signed by the new key alone, whose keyring package leaves the old key out: a newer
        # version, with no new signature on the keys. GnuPG dates signatures to the second.
        time.sleep(1)
        new_key = make_key(self.gnupg, "tovar releases, the next key <releases@example.org>")
        both = os.path.join(self.work, "both")
        shutil.copytree(self.first, both)
        publish(self.gnupg, f"{self.key},{new_key}", both, os.path.join(self.work, "newer-dist"))
        new_alone = os.path.join(self.work, "new-alone")
        shutil.copytree(both, new_alone)
        publish(self.gnupg, new_key, new_alone, os.path.join(self.work, "newer-dist"))

        root = self.new_root()
        self.set_up(root)
        for repository in (both, new_alone):
            with self.subTest(os.path.basename(repository)):
                self.serve(repository)
                status, said = self.apt_get(root, "--error-on=any", "update")
                self.assertEqual(status, 0, said)
                status, said = self.apt_get(root, "upgrade")
                self.assertEqual(status, 0, said)
                self.assertEqual(self.installed_version(root), self.newer)
                # The keyring package that came with it.
                keyring = output("gpg", "--batch", "--with-colons", "--show-keys", root + KEYRING)
                self.assertIn(new_key, keyring)
                self.assertEqual(self.key in keyring, repository == both)

    def test_refused_with_tovar_left_as_it_was(self):
        suite = os.path.join(SUITE)

        def changed_in_release(folder):
            path = os.path.join(folder, suite, "InRelease")
            with open(path, "rb") as file:
                signed = file.read()
            with open(path, "wb") as file:
                file.write(signed.replace(b"Suite: stable", b"Suite: stablE", 1))

        def signed_by_another_key(folder):
            for name, how in (("InRelease", "--clearsign"), ("Release.gpg", "--detach-sign")):
                output("gpg", "--batch", "--yes", "--armor", "--local-user", self.other_key,
                       "--digest-algo", "SHA512", how, "--output",
                       os.path.join(folder, suite, name),
                       os.path.join(folder, suite, "Release"),
                       env=dict(os.environ, GNUPGHOME=self.other_gnupg))

        def unsigned(folder):
            for name in ("InRelease", "Release.gpg"):
                os.remove(os.path.join(folder, suite, name))

        def package_changed(folder):
            [deb] = glob.glob(os.path.join(folder, "pool", "*", "*", "tovar",
                                           f"tovar_{self.newer}_{self.native}.deb"))
            with open(deb, "ab") as file:
                file.write(b"\0")

        # What is changed in the newer release, and which step apt must refuse.
        cases = [(changed_in_release, "update"), (signed_by_another_key, "update"),
                 (unsigned, "update"), (package_changed, "upgrade")]
        root = self.new_root()
        self.set_up(root)
        for change, refused in cases:
            with self.subTest(change.__name__):
                # apt's lists as the first release gives them, before each case.
                self.serve(self.first)
                status, said = self.apt_get(root, "--error-on=any", "update")
                self.assertEqual(status, 0, said)
                tampered = os.path.join(self.work, change.__name__)
                shutil.copytree(self.second, tampered)
                change(tampered)
                self.serve(tampered)
                status, said = self.apt_get(root, "--error-on=any", "update")
                if refused == "update":
                    self.assertNotEqual(status, 0, f"apt took it:\n{said}")
                else:
                    self.assertEqual(status, 0, said)
                    status, said = self.apt_get(root, "upgrade")
                    self.assertNotEqual(status, 0, f"apt installed it:\n{said}")
                self.assertEqual(self.installed_version(root), self.older)


PARSER = testing.parser(__doc__)
PARSER.add_argument("--apt-option", action="append", default=[])
PARSER.add_argument("root")
PARSER.add_argument("dist")

if __name__ == "__main__":
    testing.main(PARSER)

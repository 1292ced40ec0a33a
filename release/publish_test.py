"""Checks the publishing step, `make -f release.mk publish`, end to end on the release in DIST,
with throwaway keys made here, in a clone of the checkout SOURCE_DIR whose KEYS holds them,
committed: that it fills a new SITE that a user can check as the README says (SHA256SUMS signed
by each key, which gpgv verifies against the keys of KEYS and against the keyring package's, and
which every file in the version's folder matches, and a downloaded file alone too; the apt
repository's InRelease, signed by the same keys; a keyring package that holds exactly the keys of
KEYS; winget manifests whose every installer is a file of SITE, under
ADDRESS, with its checksum; KEYS at the top); that run again on the same inputs it passes and
changes no file but the signatures; and that it refuses a changed SHA256SUMS, a changed or
missing file, a key that KEYS lacks, a KEYS that is not committed, a missing ADDRESS, and a
published file with other bytes, and that gpgv refuses a SHA256SUMS signed by another key.

    python3 publish_test.py DIST SOURCE_DIR"""

import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import testing
from testing import folder_files, key_fingerprints, make_key, output

import yaml

OPTIONS = None  # the command line, as PARSER reads it
ADDRESS = "https://downloads.example.org/tovar/"
# The files made anew at each run: the signatures.
SIGNATURES = {"SHA256SUMS.asc", "InRelease", "Release.gpg"}


class Publishing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="publish-")
        cls.gnupg = os.path.join(cls.work, "gnupg")
        cls.key = make_key(cls.gnupg, "tovar releases (throwaway) <releases@example.org>")
        cls.next_key = make_key(cls.gnupg, "tovar releases, the next key <releases@example.org>")
        cls.other_gnupg = os.path.join(cls.work, "other-gnupg")
        cls.other_key = make_key(cls.other_gnupg, "someone else <else@example.org>")

        # A clone whose KEYS holds both throwaway keys, committed, as a releaser commits a key.
        cls.clone = os.path.join(cls.work, "clone")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", OPTIONS.source_dir, cls.clone],
                       check=True)
        cls.keys_file = os.path.join(cls.clone, "KEYS")
        armored = output("gpg", "--batch", "--armor", "--export", cls.key, cls.next_key,
                         env=dict(os.environ, GNUPGHOME=cls.gnupg))
        with open(cls.keys_file, "a", encoding="utf-8") as file:
            file.write(f"\n{armored}")
        testing.git(cls.clone, "commit", "-q", "-m", "KEYS: throwaway keys", "KEYS")
        # The release under test as the clone's own dist/, as a releaser would lay it there.
        os.symlink(OPTIONS.dist, os.path.join(cls.clone, "dist"))
        # The keys of KEYS as a keyring that gpgv reads, as a user makes it.
        cls.keyring = os.path.join(cls.work, "keys.gpg")
        users = os.path.join(cls.work, "user-gnupg")
        os.makedirs(users, mode=0o700)
        output("gpg", "--batch", "--quiet", "--import", cls.keys_file,
               env=dict(os.environ, GNUPGHOME=users))
        output("gpg", "--batch", "--output", cls.keyring, "--export",
               env=dict(os.environ, GNUPGHOME=users))

        cls.site = os.path.join(cls.work, "site")
        cls.publish(cls.site)
        [cls.folder] = [path for path in glob.glob(os.path.join(cls.site, "*"))
                        if os.path.isfile(os.path.join(path, "SHA256SUMS"))]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def publish(cls, site, keys=None, address=ADDRESS, dist=None, check=True):
        """The publishing step's run in the clone into SITE, signed by KEYS (by default the
        first throwaway key), of the release in DIST (by default the clone's dist/, the one under
        test)."""
        command = ["make", "-s", "-f", "release.mk", "publish", f"SITE={site}",
                   f"KEYS={keys or cls.key}"]
        if dist:
            command.append(f"dist={dist}")
        if address is not None:
            command.append(f"ADDRESS={address}")
        done = subprocess.run(command, cwd=cls.clone, capture_output=True, text=True,
                              env=dict(os.environ, GNUPGHOME=cls.gnupg), check=False)
        if check and done.returncode != 0:
            raise AssertionError(f"the publishing step failed:\n{done.stdout}{done.stderr}")
        return done

    def gpgv(self, *files, keyring=None):
        return subprocess.run(["gpgv", "--keyring", keyring or self.keyring, *files],
                              capture_output=True, text=True, check=False)

    def assert_refused(self, done, reason):
        self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(reason, done.stderr)

    # The published tree, as a user reads it.

    def test_sha256sums_is_signed_by_the_keys_of_keys(self):
        done = self.gpgv(os.path.join(self.folder, "SHA256SUMS.asc"),
                         os.path.join(self.folder, "SHA256SUMS"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(self.key, done.stderr.replace(" ", ""))

    def test_every_file_of_the_release_matches_sha256sums(self):
        done = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                              cwd=self.folder, capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(OPTIONS.dist, "SHA256SUMS"), encoding="utf-8") as file:
            listed = [line.split()[1] for line in file]
        self.assertEqual(done.stdout, "".join(f"{name}: OK\n" for name in listed))
        # The version's folder holds them, their checksum files, SHA256SUMS and its signature.
        self.assertIn(os.path.basename(self.folder), {name.split("-")[1] for name in listed
                                                      if name.endswith("-source.tar.gz")})
        for name in os.listdir(self.folder):
            with self.subTest(name):
                self.assertTrue(name in listed or name[:-len(".sha256")] in listed
                                or name in ("SHA256SUMS", "SHA256SUMS.asc"))

    def test_the_apt_repository_is_signed_by_the_same_keys(self):
        suite = os.path.join(self.site, "apt", "dists", "stable")
        for signed in (["InRelease"], ["Release.gpg", "Release"]):
            with self.subTest(signed[0]):
                done = self.gpgv(*[os.path.join(suite, name) for name in signed])
                self.assertEqual(done.returncode, 0, done.stderr)

    def keyring_package(self):
        """The keyring of the keyring package that SITE's apt repository holds, unpacked."""
        package = os.path.join(self.site, "apt", "tovar-archive-keyring.deb")
        unpacked = os.path.join(self.work, "keyring-package")
        if not os.path.isdir(unpacked):
            output("dpkg-deb", "--extract", package, unpacked)
        return os.path.join(unpacked, "usr/share/keyrings/tovar-archive-keyring.gpg")

    def test_the_keyring_package_holds_exactly_the_keys_of_keys(self):
        found = key_fingerprints(self.keyring_package())
        self.assertEqual(sorted(found), sorted([self.key, self.next_key]))
        self.assertEqual(sorted(key_fingerprints(self.keys_file)), sorted(found))

    def test_the_readmes_checks_of_a_download(self):
        # The keyring package's keyring verifies the signature, and sha256sum checks the files
        # a user has downloaded, ignoring the others.
        sums = os.path.join(self.folder, "SHA256SUMS")
        done = self.gpgv(sums + ".asc", sums, keyring=self.keyring_package())
        self.assertEqual(done.returncode, 0, done.stderr)
        downloaded = os.path.join(self.work, "downloaded")
        os.makedirs(downloaded)
        [archive] = glob.glob(os.path.join(self.folder, "*-linux-x64.tar.gz"))
        for path in (archive, sums, sums + ".asc"):
            shutil.copy(path, downloaded)
        done = subprocess.run(["sha256sum", "-c", "--ignore-missing", "SHA256SUMS"],
                              cwd=downloaded, capture_output=True, text=True, check=False)
        self.assertEqual((done.returncode, done.stdout),
                         (0, f"{os.path.basename(archive)}: OK\n"), done.stderr)

    def test_keys_stands_at_the_top(self):
        with open(os.path.join(self.site, "KEYS"), "rb") as published, \
                open(self.keys_file, "rb") as committed:
            self.assertTrue(published.read() == committed.read())

    def test_each_winget_installer_is_a_published_file_with_its_checksum(self):
        [manifest] = glob.glob(os.path.join(self.site, "winget", "manifests", "*", "*", "*", "*",
                                            "*.installer.yaml"))
        with open(manifest, encoding="utf-8") as file:
            installers = yaml.safe_load(file)["Installers"]
        self.assertTrue(installers)
        for installer in installers:
            with self.subTest(installer["Architecture"]):
                url = installer["InstallerUrl"]
                self.assertTrue(url.startswith(ADDRESS), url)
                path = os.path.join(self.site, *url[len(ADDRESS):].split("/"))
                self.assertTrue(os.path.isfile(path), url)
                with open(path, "rb") as file:
                    checksum = hashlib.sha256(file.read()).hexdigest().upper()
                self.assertEqual(installer["InstallerSha256"], checksum)

    def test_run_again_it_changes_nothing_but_the_signatures(self):
        again = os.path.join(self.work, "again")
        shutil.copytree(self.site, again)
        self.publish(again, address=ADDRESS.rstrip("/"))
        first, second = folder_files(self.site), folder_files(again)
        self.assertEqual(sorted(first), sorted(second))
        changed = [name for name in first if first[name] != second[name]]
        self.assertEqual({os.path.basename(name) for name in changed}, SIGNATURES)

    def test_both_keys_sign_while_moving_to_a_new_one(self):
        both = os.path.join(self.work, "both")
        self.publish(both, keys=f"{self.key},{self.next_key}")
        [folder] = glob.glob(os.path.join(both, "*", "SHA256SUMS.asc"))
        packets = output("gpg", "--batch", "--list-packets", folder,
                         env=dict(os.environ, GNUPGHOME=self.gnupg))
        signers = re.findall(r"issuer fpr v4 ([0-9A-F]+)", packets)
        self.assertEqual(sorted(signers), sorted([self.key, self.next_key]))
        done = self.gpgv(folder, folder[:-len(".asc")])
        self.assertEqual(done.returncode, 0, done.stderr)

    # What it refuses.

    def dist_copy(self, name):
        """A copy of DIST in a folder of its own, NAME."""
        copy = os.path.join(self.work, name)
        shutil.copytree(OPTIONS.dist, copy, symlinks=True)
        return copy

    def test_a_release_that_does_not_match_its_sha256sums_is_refused(self):
        def changed_sha256sums(dist):
            path = os.path.join(dist, "SHA256SUMS")
            with open(path, encoding="utf-8") as file:
                lines = file.readlines()
            lines[0] = ("0" * 64) + lines[0][64:]
            with open(path, "w", encoding="utf-8") as file:
                file.writelines(lines)

        def changed_file(dist):
            [archive] = glob.glob(os.path.join(dist, "*-linux-armhf.tar.gz"))
            with open(archive, "ab") as file:
                file.write(b"\0")

        def missing_file(dist):
            [package] = glob.glob(os.path.join(dist, "tovar_*_armhf.deb"))
            os.remove(package)

        for change in (changed_sha256sums, changed_file, missing_file):
            with self.subTest(change.__name__):
                dist = self.dist_copy(change.__name__)
                change(dist)
                site = os.path.join(self.work, f"site-{change.__name__}")
                self.assert_refused(self.publish(site, dist=dist, check=False),
                                    "does not match its SHA256SUMS")
                self.assertEqual(folder_files(site), {})

    def test_a_key_that_keys_lacks_is_refused_and_named(self):
        site = os.path.join(self.work, "site-other-key")
        done = self.publish(site, keys=self.other_key, check=False)
        self.assert_refused(done, f"{self.other_key} is not in {self.keys_file}")

    def test_keys_changed_since_the_last_commit_is_refused(self):
        with open(self.keys_file, "a", encoding="utf-8") as file:
            file.write("\n")
        try:
            done = self.publish(os.path.join(self.work, "site-uncommitted"), check=False)
        finally:
            testing.git(self.clone, "checkout", "--", "KEYS")
        self.assert_refused(done, "differs from the last commit")

    def test_a_missing_address_is_refused(self):
        done = self.publish(os.path.join(self.work, "site-no-address"), address=None,
                            check=False)
        self.assert_refused(done, "no ADDRESS")

    def test_a_published_file_with_other_bytes_is_refused(self):
        site = os.path.join(self.work, "site-other-bytes")
        shutil.copytree(self.site, site)
        [archive] = glob.glob(os.path.join(site, "*", "*-linux-x64.tar.gz"))
        with open(archive, "ab") as file:
            file.write(b"\0")
        self.assert_refused(self.publish(site, check=False), "published already, with other bytes")

    def test_gpgv_refuses_sha256sums_signed_by_another_key(self):
        tampered = os.path.join(self.work, "signed-by-another")
        os.makedirs(tampered)
        sums = os.path.join(tampered, "SHA256SUMS")
        shutil.copy(os.path.join(self.folder, "SHA256SUMS"), sums)
        output("gpg", "--batch", "--yes", "--armor", "--local-user", self.other_key,
               "--detach-sign", "--output", sums + ".asc", sums,
               env=dict(os.environ, GNUPGHOME=self.other_gnupg))
        done = self.gpgv(sums + ".asc", sums)
        self.assertNotEqual(done.returncode, 0, done.stderr)


PARSER = testing.parser(__doc__)
PARSER.add_argument("dist", type=os.path.abspath)
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    testing.main(PARSER)

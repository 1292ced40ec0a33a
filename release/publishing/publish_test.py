"""Checks the publishing step, `make -f release.mk publish`, end to end on the release in DIST,
with throwaway keys made here, in clones of the checkout SOURCE_DIR whose KEYS holds them,
committed, with the release's record written by the helper that the release uses and the tag
that the releaser sets: that it fills a new SITE, an empty folder, that a user can check as the
README says (SHA256SUMS signed by each key, which gpgv verifies against the keys of KEYS and
against the keyring package's, and which every file in the version's folder matches, and a
downloaded file alone too; the apt repository's InRelease, signed by the same keys; a keyring
package that holds exactly the keys of the clone's KEYS; winget manifests whose every installer
is a file of SITE, under ADDRESS, with its checksum; KEYS at the top), each file 0644 and each
folder 0755 though the releaser's umask is 077; that check-site passes it, finds nothing to
check in an empty folder and names a changed file; that run again on the same inputs it passes
and changes no file but the signatures; that a second version, made cheaply from the first,
joins the first in the same SITE, which keeps the first's files, and an older one after it,
which replaces nothing; that publish-keys brings a key's new expiry to SITE between releases;
that a key moves, step by step, and a revoked one is replaced by an explicit act, every version
verifying against SITE/KEYS after each step and an apt user who has the keyring package of the
step before updating; and that it refuses, leaving SITE as it was, each case of REFUSALS: a
release or a checkout that is not the one that passed, a SITE that is not as it was published,
and a change to the keys that would strand apt users, go back or pass only gpgv; and that gpgv
refuses a SHA256SUMS signed by another key.

    python3 publish_test.py DIST SOURCE_DIR"""

import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing
from testing import folder_files, key_fingerprints, make_key, output

import yaml

OPTIONS = None  # the command line, as PARSER reads it
ADDRESS = "https://downloads.example.org/tovar/"
# The files made anew at each run: the signatures.
SIGNATURES = {"SHA256SUMS.asc", "InRelease", "Release.gpg", "install.sh.asc"}
HERE = os.path.dirname(os.path.abspath(__file__))
WRITE_SHA256 = os.path.join(HERE, "write-sha256.sh")


class Publishing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="publish-")
        cls.gnupg = os.path.join(cls.work, "gnupg")
        cls.key = make_key(cls.gnupg, "tovar releases (throwaway) <releases@example.org>")
        cls.next_key = make_key(cls.gnupg, "tovar releases, the next key <releases@example.org>")
        cls.other_gnupg = os.path.join(cls.work, "other-gnupg")
        cls.other_key = make_key(cls.other_gnupg, "someone else <else@example.org>")

        # A clone whose KEYS holds both throwaway keys, committed, as a releaser commits a key,
        # with the release under test as its dist/, its record, and its tag.
        cls.clone = os.path.join(cls.work, "clone")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", OPTIONS.source_dir, cls.clone],
                       check=True)
        cls.keys_file = os.path.join(cls.clone, "KEYS")
        with open(cls.keys_file, encoding="utf-8") as file:
            cls.project_keys = file.read()
        armored = output("gpg", "--batch", "--armor", "--export", cls.key, cls.next_key,
                         env=dict(os.environ, GNUPGHOME=cls.gnupg))
        with open(cls.keys_file, "a", encoding="utf-8") as file:
            file.write(f"\n{armored}")
        testing.git(cls.clone, "commit", "-q", "-m", "KEYS: throwaway keys", "KEYS")
        cls.version = cls.released(cls.clone, OPTIONS.dist)
        # The keys of KEYS as a keyring that gpgv reads, as a user makes it.
        cls.keyring = os.path.join(cls.work, "keys.gpg")
        users = os.path.join(cls.work, "user-gnupg")
        os.makedirs(users, mode=0o700)
        output("gpg", "--batch", "--quiet", "--import", cls.keys_file,
               env=dict(os.environ, GNUPGHOME=users))
        output("gpg", "--batch", "--output", cls.keyring, "--export",
               env=dict(os.environ, GNUPGHOME=users))

        # The first publish goes into an empty folder, by a releaser whose umask keeps files
        # private.
        cls.site = os.path.join(cls.work, "site")
        os.makedirs(cls.site)
        cls.publish(cls.site, umask=0o077)
        cls.folder = os.path.join(cls.site, cls.version)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def released(clone, dist, tag=True):
        """CLONE as a releaser leaves it once its release, in DIST, has passed (testing's
        released), with the tag where TAG: its version."""
        return testing.released(clone, dist, tag)

    @classmethod
    def clone_of(cls, name):
        """A clone of the released clone, in a folder of its own, NAME, for a test that changes
        it, released alike."""
        clone = os.path.join(cls.work, name)
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", cls.clone, clone], check=True)
        # On a branch, as a releaser commits: a commit left behind by a checkout stays in the
        # history, where a clone of a detached checkout, as CI's, would leave it unreferenced.
        testing.git(clone, "checkout", "-q", "-B", "releasing")
        cls.released(clone, OPTIONS.dist, tag=False)
        return clone

    @classmethod
    def publish(cls, site, keys=None, address=ADDRESS, dist=None, check=True, clone=None,
                goal="publish", gnupg=None, umask=None, path=None, variables=()):
        """The publishing step's GOAL run in CLONE (by default the released clone) into SITE,
        signed by KEYS (by default the first throwaway key), of the release in DIST (by default
        the clone's dist/, the one under test), with the keys of the GnuPG home GNUPG, under
        UMASK, with PATH's folder before the others on PATH, and with make's VARIABLES."""
        command = ["make", "-s", "-f", "release.mk", goal, f"SITE={site}",
                   f"KEYS={keys or cls.key}", *variables]
        if dist:
            command.append(f"dist={dist}")
        if address is not None:
            command.append(f"ADDRESS={address}")
        environment = dict(os.environ, GNUPGHOME=gnupg or cls.gnupg)
        if path:
            environment["PATH"] = f"{path}{os.pathsep}{environment['PATH']}"
        done = subprocess.run(command, cwd=clone or cls.clone, capture_output=True, text=True,
                              env=environment, check=False,
                              preexec_fn=None if umask is None else lambda: os.umask(umask))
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
        # The clone's KEYS: the project's keys, whichever they are, and the throwaway ones.
        found = key_fingerprints(self.keyring_package())
        self.assertEqual(sorted(found), sorted(key_fingerprints(self.keys_file)))
        self.assertTrue({self.key, self.next_key} <= set(found))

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

    def test_every_file_is_served_whatever_the_umask(self):
        modes = {}
        for top, folders, names in os.walk(self.site):
            for name in folders + names:
                path = os.path.join(top, name)
                modes.setdefault(oct(os.stat(path).st_mode & 0o7777), []).append(path)
        self.assertEqual(sorted(modes), ["0o644", "0o755"], {mode: paths[:3] for mode, paths
                                                             in modes.items()})

    def test_check_site_passes_a_published_site_and_finds_nothing_in_an_empty_one(self):
        # With no secret key: a GnuPG home of its own, empty.
        done = self.publish(self.site, goal="check-site",
                            gnupg=tempfile.mkdtemp(dir=self.work, prefix="no-keys-"))
        self.assertIn("each as published", done.stdout)
        empty = os.path.join(self.work, "empty-site")
        os.makedirs(empty)
        self.assert_refused(self.publish(empty, goal="check-site", check=False),
                            "there is nothing to check")

    def test_check_site_names_a_changed_file_and_changes_nothing(self):
        site = os.path.join(self.work, "site-checked")
        shutil.copytree(self.site, site)
        [archive] = glob.glob(os.path.join(site, "*", "*-linux-arm64.tar.gz"))
        with open(archive, "ab") as file:
            file.write(b"\0")
        before = folder_files(site)
        done = subprocess.run(["make", "-s", "-f", "release.mk", "check-site", f"SITE={site}"],
                              cwd=self.clone, capture_output=True, text=True, check=False)
        self.assert_refused(done, "is not as it was published")
        self.assertIn(os.path.basename(archive), done.stderr)
        self.assertEqual(folder_files(site), before)

    def test_a_site_published_before_the_installer_gets_one(self):
        site = os.path.join(self.work, "site-without-installer")
        shutil.copytree(self.site, site)
        for name in ("install.sh", "install.sh.asc"):
            os.remove(os.path.join(site, name))
        self.assertIn("holds no installer yet", self.publish(site, goal="check-site").stdout)
        self.publish(site)
        self.assertTrue(folder_files(site)["install.sh"] == folder_files(self.site)["install.sh"])

    def test_both_keys_sign_while_moving_to_a_new_one(self):
        both = os.path.join(self.work, "both")
        os.makedirs(both)
        self.publish(both, keys=f"{self.key},{self.next_key}")
        [folder] = glob.glob(os.path.join(both, "*", "SHA256SUMS.asc"))
        packets = output("gpg", "--batch", "--list-packets", folder,
                         env=dict(os.environ, GNUPGHOME=self.gnupg))
        signers = re.findall(r"issuer fpr v4 ([0-9A-F]+)", packets)
        self.assertEqual(sorted(signers), sorted([self.key, self.next_key]))
        done = self.gpgv(folder, folder[:-len(".asc")])
        self.assertEqual(done.returncode, 0, done.stderr)

    # A second version, and a key renewed between releases.

    def next_release(self, version):
        """A release of VERSION made cheaply from the one under test, in a folder of its own:
        each of its files under its name with VERSION, the Debian packages and the Windows
        installers carrying VERSION too, their contents otherwise the same, which do not matter
        to publishing, with their checksum files and SHA256SUMS, as the release writes them."""
        dist = os.path.join(self.work, f"dist-{version}")
        os.makedirs(dist)
        with open(os.path.join(OPTIONS.dist, "SHA256SUMS"), encoding="utf-8") as file:
            names = [line.split()[1] for line in file]
        for name in names:
            path = os.path.join(OPTIONS.dist, name)
            copy = os.path.join(dist, name.replace(self.version, version))
            if name.endswith(".deb"):
                testing.deb_of_version(path, f"{version}-1", dist)
                continue
            shutil.copy(path, copy)
            if name.endswith(".msi"):
                table = output("msiinfo", "export", copy, "Property")
                table = re.sub(r"^ProductVersion\t.*$", f"ProductVersion\t{version}", table,
                               flags=re.MULTILINE)
                idt = os.path.join(self.work, "Property.idt")
                with open(idt, "w", encoding="utf-8") as file:
                    file.write(table)
                output("msibuild", copy, "-i", idt)
        output("bash", WRITE_SHA256, *glob.glob(os.path.join(dist, "*")))
        output("bash", WRITE_SHA256, "--sums", dist)
        return dist

    def released_as(self, version, name):
        """A clone of its own, NAME, whose newest changelog section is VERSION's, with VERSION's
        release, made cheaply, recorded and tagged."""
        clone = self.clone_of(name)
        changelog = os.path.join(clone, "CHANGELOG.md")
        with open(changelog, encoding="utf-8") as file:
            text = file.read()
        text = text.replace("\n## [", f"\n## [{version}] - 2027-01-04\n\n### Fixed\n\n"
                            "- A fault found after the first release.\n\n## [", 1)
        with open(changelog, "w", encoding="utf-8") as file:
            file.write(text)
        testing.git(clone, "commit", "-q", "-m", f"tovar {version}", "CHANGELOG.md")
        self.assertEqual(self.released(clone, self.next_release(version)), version)
        return clone

    def test_a_second_version_joins_the_first(self):
        major, minor = self.version.split(".")[:2]
        version = f"{major}.{int(minor) + 1}"
        clone = self.released_as(version, "clone-next")
        site = os.path.join(self.work, "site-next")
        shutil.copytree(self.site, site)
        before = folder_files(site)
        self.publish(site, clone=clone)
        after = folder_files(site)

        # The first version's files as they were, its winget manifests among them.
        kept = [name for name in before if not name.startswith(("apt/dists/", "KEYS", "install."))
                and not name.endswith(("/InRelease", "/Release.gpg"))]
        self.assertIn(os.path.join(self.version, "SHA256SUMS.asc"), kept)
        self.assertEqual([name for name in kept if after.get(name) != before[name]], [])
        # The second version's, as users check them.
        folder = os.path.join(site, version)
        done = self.gpgv(os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS"))
        self.assertEqual(done.returncode, 0, done.stderr)
        done = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=folder,
                              capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # The apt repository indexes both for each architecture; winget has both side by side.
        indexes = glob.glob(os.path.join(site, "apt", "dists", "stable", "main", "binary-*",
                                         "Packages"))
        self.assertTrue(indexes)
        for index in indexes:
            with self.subTest(index), open(index, encoding="utf-8") as file:
                versions = [paragraph["Version"] for paragraph in testing.paragraphs(file.read())
                            if paragraph["Package"] == "tovar"]
                self.assertEqual(sorted(versions), [f"{self.version}-1", f"{version}-1"])
        manifests = glob.glob(os.path.join(site, "winget", "manifests", "*", "*", "*", "*"))
        self.assertEqual(sorted(os.path.basename(path) for path in manifests),
                         sorted([self.version, version]))
        self.assertIn(f"version='{version}'", after["install.sh"].decode())

        # A version older than the newest, published after it, joins them and replaces
        # nothing: the installer still installs the newest.
        older = f"{self.version}.1"
        clone = self.released_as(older, "clone-older")
        self.publish(site, clone=clone)
        last = folder_files(site)
        self.assertEqual([name for name in after if name.startswith(version + os.sep)
                          and last.get(name) != after[name]], [])
        self.assertTrue(last["install.sh"] == after["install.sh"])
        self.assertIn(os.path.join(older, "SHA256SUMS.asc"), last)

    def test_publish_keys_brings_a_new_expiry_between_releases(self):
        clone = self.clone_of("clone-keys")
        gnupg = self.gnupg_copy("gnupg-keys")
        site = os.path.join(self.work, "site-keys")
        shutil.copytree(self.site, site)
        before = folder_files(site)
        environment = dict(os.environ, GNUPGHOME=gnupg)

        def expiry(keyring):
            shown = output("gpg", "--batch", "--with-colons", "--show-keys", keyring)
            return re.search(rf"^pub:(?:[^:]*:){{5}}([^:]*):.*\n(?:(?!pub:).*\n)*?fpr:+{self.key}:", shown,
                             re.MULTILINE).group(1)

        # GnuPG dates signatures to the second: the new one must be newer.
        time.sleep(1)
        output("gpg", "--batch", "--quick-set-expire", self.key, "3y", env=environment)
        armored = output("gpg", "--batch", "--armor", "--export", self.key, self.next_key,
                         env=environment)
        keys_file = os.path.join(clone, "KEYS")
        with open(keys_file, "w", encoding="utf-8") as file:
            file.write(f"{self.project_keys}\n{armored}")
        done = self.publish(site, clone=clone, goal="publish-keys", gnupg=gnupg, check=False)
        self.assert_refused(done, "tracked files differ from it")
        self.assertEqual(folder_files(site), before)

        testing.git(clone, "commit", "-q", "-m", "KEYS: a new expiry", "KEYS")
        self.publish(site, clone=clone, goal="publish-keys", gnupg=gnupg)
        with open(keys_file, "rb") as file:
            self.assertTrue(file.read() == folder_files(site)["KEYS"])
        package = os.path.join(site, "apt", "tovar-archive-keyring.deb")
        unpacked = os.path.join(self.work, "keyring-renewed")
        output("dpkg-deb", "--extract", package, unpacked)
        renewed = os.path.join(unpacked, "usr/share/keyrings/tovar-archive-keyring.gpg")
        self.assertGreater(int(expiry(renewed)), int(expiry(self.keyring_package())))
        self.assertGreater(output("dpkg-deb", "--field", package, "Version"),
                           output("dpkg-deb", "--field", os.path.join(self.site, "apt",
                                  "tovar-archive-keyring.deb"), "Version"))
        suite = os.path.join(site, "apt", "dists", "stable")
        for signed in (["InRelease"], ["Release.gpg", "Release"]):
            with self.subTest(signed[0]):
                done = self.gpgv(*[os.path.join(suite, name) for name in signed],
                                 keyring=renewed)
                self.assertEqual(done.returncode, 0, done.stderr)
        # The first version's files as they were, but its signature: sqv, as apt 3 verifies,
        # takes a key's signatures made before its newest self-signature for unbound, so the
        # step signs it anew, and it verifies against the new KEYS.
        after = folder_files(site)
        self.assertEqual([name for name in before if name.startswith(self.version)
                          and after.get(name) != before[name]],
                         [os.path.join(self.version, "SHA256SUMS.asc")])
        sums = os.path.join(site, self.version, "SHA256SUMS")
        done = self.gpgv(sums + ".asc", sums, keyring=renewed)
        self.assertEqual(done.returncode, 0, done.stderr)

    # Keys moved and revoked, as docs/RELEASING.md lists the steps, each checked as users check.

    def commit_keys(self, clone, *keys, gnupg=None, message="KEYS"):
        """CLONE's KEYS made the project's keys and the throwaway KEYS, exported from GNUPG, and
        committed."""
        armored = output("gpg", "--batch", "--armor", "--export", *keys,
                         env=dict(os.environ, GNUPGHOME=gnupg or self.gnupg))
        with open(os.path.join(clone, "KEYS"), "w", encoding="utf-8") as file:
            file.write(f"{self.project_keys}\n{armored}")
        testing.git(clone, "commit", "-q", "-m", message, "KEYS")

    def clone_with_keys(self, name, *keys):
        """A clone of its own, NAME, whose release is of a commit whose KEYS holds KEYS alone."""
        clone = self.clone_of(name)
        self.commit_keys(clone, *keys)
        self.released(clone, OPTIONS.dist)
        return clone

    def keyring_of(self, site, name):
        """The keyring of SITE's keyring package, kept as NAME."""
        unpacked = os.path.join(self.work, name)
        output("dpkg-deb", "--extract", os.path.join(site, "apt", "tovar-archive-keyring.deb"),
               unpacked)
        return os.path.join(unpacked, "usr/share/keyrings/tovar-archive-keyring.gpg")

    def assert_a_user_can_check(self, site):
        """Every version of SITE verifies against SITE/KEYS as the README says, with gpg."""
        user = tempfile.mkdtemp(dir=self.work, prefix="user-")
        environment = dict(os.environ, GNUPGHOME=user)
        output("gpg", "--batch", "--quiet", "--import", os.path.join(site, "KEYS"),
               env=environment)
        folders = [path for path in glob.glob(os.path.join(site, "*", "SHA256SUMS"))]
        self.assertTrue(folders)
        for sums in folders:
            done = subprocess.run(["gpg", "--batch", "--verify", sums + ".asc", sums],
                                  env=environment, capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
        subprocess.run(["gpgconf", "--kill", "all"], env=environment, check=False)

    def apt_update(self, site, keyring):
        """apt-get update from SITE's apt repository, read from its folder, by a user whose
        sources entry trusts KEYRING for it: (its exit status, what it said), once it has read
        the repository's signed index and its packages' index."""
        user = tempfile.mkdtemp(dir=self.work, prefix="apt-user-")
        for folder in ("sources", "lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(user, folder))
        with open(os.path.join(user, "sources", "tovar.sources"), "w", encoding="utf-8") as file:
            file.write(f"Types: deb\nURIs: file://{site}/apt/\nSuites: stable\n"
                       f"Components: main\nSigned-By: {keyring}\n")
        done = subprocess.run(
            ["apt-get", "--quiet", "--error-on=any", "--option=Dir::Etc::SourceList=/dev/null",
             f"--option=Dir::Etc::SourceParts={user}/sources",
             f"--option=Dir::State::Lists={user}/lists", f"--option=Dir::Cache={user}/cache",
             "--option=APT::Architectures=amd64", "--option=APT::Sandbox::User=root",
             "--option=Debug::NoLocking=true", "update"],
            capture_output=True, text=True, check=False, env=dict(os.environ, LC_ALL="C"))
        said = done.stdout + done.stderr
        self.assertRegex(said, r"stable InRelease")
        return done.returncode, said

    def other_keyring(self):
        """A keyring of someone else's key alone, as apt reads it."""
        keyring = os.path.join(self.work, "other-keyring.gpg")
        output("gpg", "--batch", "--yes", "--output", keyring, "--export", self.other_key,
               env=dict(os.environ, GNUPGHOME=self.other_gnupg))
        return keyring

    def test_a_key_moves_without_stranding_a_release_or_an_apt_user(self):
        first, second = self.key, self.next_key
        clone = self.clone_with_keys("clone-move", first)
        site = os.path.join(self.work, "site-move")
        os.makedirs(site)
        package = os.path.join(site, "apt", "tovar-archive-keyring.deb")
        keyrings = []

        def step(name, goal, keys, *kept):
            """A step of the move: GOAL signed by KEYS, then the checks; KEPT names the files
            that the step must leave as they were."""
            with self.subTest(name):
                before = folder_files(site)
                self.publish(site, keys=keys, clone=clone, goal=goal)
                after = folder_files(site)
                for path in kept:
                    self.assertTrue(before[path] == after[path], path)
                self.assert_a_user_can_check(site)
                # An apt user who has the keyring package of the step before updates.
                kept_as = "keyring-" + name.replace(" ", "-")
                status, said = self.apt_update(site, keyrings[-1] if keyrings
                                               else self.keyring_of(site, kept_as))
                self.assertEqual(status, 0, said)
                self.assertIn("main amd64 Packages", said)
                keyrings.append(self.keyring_of(site, kept_as))
                self.publish(site, clone=clone, goal="check-site")
                return output("dpkg-deb", "--field", package, "Version").strip()

        versions = [step("published with A", "publish", first)]
        # apt, as run here, refuses a repository that a key its user trusts did not sign.
        status, said = self.apt_update(site, self.other_keyring())
        self.assertNotEqual(status, 0, said)
        self.commit_keys(clone, first, second, message="KEYS: B joins A")
        versions.append(step("B added", "publish-keys", first))
        self.assertGreater(versions[1], versions[0])
        with self.subTest("the release, made before, published again"):
            tag = f"v{self.version}"
            testing.git(clone, "checkout", "-q", tag)
            self.publish(site, keys=first, clone=clone)
            self.assertEqual(output("dpkg-deb", "--field", package, "Version").strip(),
                             versions[1])
            self.assertEqual(key_fingerprints(os.path.join(site, "KEYS"))[-2:], [first, second])
            testing.git(clone, "checkout", "-q", "-")
        versions.append(step("signed by B", "publish-keys", second, "KEYS",
                             "apt/tovar-archive-keyring.deb"))
        self.assertEqual(versions[2], versions[1])
        # No new signature on B: leaving A out is enough for a newer keyring package.
        self.commit_keys(clone, second, message="KEYS: A leaves")
        versions.append(step("A removed", "publish-keys", second))
        self.assertGreater(versions[3], versions[2])
        self.assertEqual(key_fingerprints(keyrings[-1])[-1:], [second])
        self.assertNotIn(first, key_fingerprints(keyrings[-1]))

    def test_a_revoked_key_is_replaced_only_by_an_explicit_act(self):
        first, second = self.key, self.next_key
        gnupg = self.gnupg_copy("gnupg-revoked")
        clone = self.clone_with_keys("clone-revoked", first)
        site = os.path.join(self.work, "site-revoked")
        os.makedirs(site)
        self.publish(site, keys=first, clone=clone, gnupg=gnupg)
        # A is compromised: its revocation, and B, committed.
        with open(os.path.join(gnupg, "openpgp-revocs.d", f"{first}.rev"),
                  encoding="utf-8") as file:
            revocation = file.read().replace(":-----BEGIN", "-----BEGIN")
        output("gpg", "--batch", "--import", input=revocation,
               env=dict(os.environ, GNUPGHOME=gnupg))
        self.commit_keys(clone, first, second, gnupg=gnupg, message="KEYS: A revoked, B")
        before = folder_files(site)
        done = self.publish(site, clone=clone, goal="check-site", check=False)
        self.assert_refused(done, f"SIGN_ANEW='{self.version}'")
        done = self.publish(site, keys=second, clone=clone, goal="publish-keys", gnupg=gnupg,
                            check=False)
        self.assert_refused(done, "revoked")
        self.assertEqual(folder_files(site), before)

        self.publish(site, keys=second, clone=clone, goal="publish-keys", gnupg=gnupg,
                     variables=[f"SIGN_ANEW={self.version} apt install.sh"])
        self.assert_a_user_can_check(site)
        status, said = self.apt_update(site, self.keyring_of(site, "keyring-revoked"))
        self.assertEqual(status, 0, said)
        self.publish(site, clone=clone, goal="check-site")

    # What it refuses, leaving SITE as it was.

    def gnupg_copy(self, name):
        """A copy of the releaser's GnuPG home in a folder of its own, NAME, without the sockets
        of its agent, which starts anew there."""
        copy = os.path.join(self.work, name)
        shutil.copytree(self.gnupg, copy, ignore=shutil.ignore_patterns("S.*"))
        return copy

    def dist_copy(self, name):
        """A copy of DIST in a folder of its own, NAME."""
        copy = os.path.join(self.work, name)
        shutil.copytree(OPTIONS.dist, copy, symlinks=True)
        return copy

    def assert_refused_leaving_site(self, change, own, reason):
        """The step run after CHANGE(self, case), with a clone, a release folder or a GnuPG
        home of its own where OWN names one (several joined by +), into a copy of SITE of its
        own: it must say REASON, and leave that SITE as it was."""
        name = change.__name__
        case = {"clone": self.clone, "dist": None, "gnupg": self.gnupg, "keys": None,
                "address": ADDRESS, "site": os.path.join(self.work, f"site-{name}"),
                "goal": "publish", "path": None, "variables": []}
        shutil.copytree(self.site, case["site"])
        own = own.split("+") if own else []
        if "clone" in own:
            case["clone"] = self.clone_of(f"clone-{name}")
        if "dist" in own:
            case["dist"] = self.dist_copy(f"dist-{name}")
        if "gnupg" in own:
            case["gnupg"] = self.gnupg_copy(f"gnupg-{name}")
        change(self, case)
        before = folder_files(case["site"])
        done = self.publish(case["site"], keys=case["keys"], address=case["address"],
                            dist=case["dist"], check=False, clone=case["clone"],
                            gnupg=case["gnupg"], goal=case["goal"], path=case["path"],
                            variables=case["variables"])
        self.assert_refused(done, reason)
        self.assertEqual(folder_files(case["site"]), before)
        # A SITE that is not as published: check-site, on its own, says so too.
        if any(change is site_change for site_change, _ in SITE_CHANGES):
            done = self.publish(case["site"], check=False, goal="check-site")
            self.assert_refused(done, reason)
            self.assertEqual(folder_files(case["site"]), before)

    def test_a_key_that_expires_within_60_days_is_warned_of(self):
        gnupg = self.gnupg_copy("gnupg-soon")
        environment = dict(os.environ, GNUPGHOME=gnupg)
        keys = os.path.join(self.work, "KEYS-soon")
        for expiry, warned in (("1y", False), ("30d", True)):
            with self.subTest(expiry):
                output("gpg", "--batch", "--quick-set-expire", self.key, expiry,
                       env=environment)
                with open(keys, "w", encoding="utf-8") as file:
                    file.write(output("gpg", "--batch", "--armor", "--export", self.key,
                                      env=environment))
                done = subprocess.run(["bash", testing.KEYS_READER, keys, "signers", self.key],
                                      env=environment, capture_output=True, text=True,
                                      check=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual("within 60 days" in done.stderr, warned, done.stderr)
                if warned:
                    self.assertIn("publish-keys", done.stderr)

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


# What the step refuses, each a test method of its own: a change to make before it runs, what of
# its own the case needs (a clone, a release folder, a GnuPG home), and what the step must say.


def no_record(_, case):
    shutil.move(os.path.join(case["clone"], "build-release"),
                os.path.join(os.path.dirname(case["clone"]), "build-release-moved"))


def one_commit_on(_, case):
    testing.git(case["clone"], "commit", "-q", "--allow-empty", "-m", "One more")


def tracked_file_changed(_, case):
    with open(os.path.join(case["clone"], "README.md"), "a", encoding="utf-8") as file:
        file.write("\n")


def no_tag(test, case):
    testing.git(case["clone"], "tag", "-d", f"v{test.version}")


def tag_on_another_commit(test, case):
    testing.git(case["clone"], "tag", "-f", "-a", "-m", "moved", f"v{test.version}", "HEAD~1")


def changed_sha256sums(_, case):
    path = os.path.join(case["dist"], "SHA256SUMS")
    with open(path, encoding="utf-8") as file:
        lines = file.readlines()
    lines[0] = ("0" * 64) + lines[0][64:]
    with open(path, "w", encoding="utf-8") as file:
        file.writelines(lines)


def changed_file(_, case):
    [archive] = glob.glob(os.path.join(case["dist"], "*-linux-armhf.tar.gz"))
    with open(archive, "ab") as file:
        file.write(b"\0")


def missing_file(_, case):
    [package] = glob.glob(os.path.join(case["dist"], "tovar_*_armhf.deb"))
    os.remove(package)


def unlisted_package(_, case):
    [package] = glob.glob(os.path.join(case["dist"], "tovar_*_amd64.deb"))
    shutil.copy(package, os.path.join(case["dist"], "unlisted-" + os.path.basename(package)))


def signing_subkey_that_keys_lacks(test, case):
    output("gpg", "--batch", "--passphrase", "", "--quick-add-key", test.key, "ed25519", "sign",
           "1y", env=dict(os.environ, GNUPGHOME=case["gnupg"]))


def key_that_keys_lacks(test, case):
    case["keys"] = test.other_key


def no_address(_, case):
    case["address"] = None


def only(pattern, case):
    """The one file of the case's SITE that PATTERN, below it, matches."""
    [path] = glob.glob(os.path.join(case["site"], pattern))
    return path


def append(path, data=b"\0"):
    with open(path, "ab") as file:
        file.write(data)


def published_with_other_bytes(_, case):
    append(only("*/*-linux-x64.tar.gz", case))


def checksum_file_missing_from_the_site(_, case):
    os.remove(only("*/*-linux-x64.tar.gz.sha256", case))


def file_beside_a_release(_, case):
    append(os.path.join(glob.glob(os.path.join(case["site"], "[0-9]*"))[0], "notes.txt"))


def file_beside_the_releases(_, case):
    append(os.path.join(case["site"], "notes.txt"))


def site_keys_of_no_commit(_, case):
    append(os.path.join(case["site"], "KEYS"), b"\n")


def package_dropped_in_the_pool(_, case):
    package = only("apt/pool/main/t/tovar/tovar_*_amd64.deb", case)
    shutil.copy(package, os.path.join(os.path.dirname(package), "tovar_9.9-1_amd64.deb"))


def pool_package_changed_and_indexes_removed(_, case):
    append(only("apt/pool/main/t/tovar/tovar_*_amd64.deb", case))
    shutil.rmtree(os.path.join(case["site"], "apt", "dists"))


def index_changed(_, case):
    append(only("apt/dists/stable/main/binary-amd64/Packages.xz", case))


def in_release_signed_by_another_key(test, case):
    suite = os.path.join(case["site"], "apt", "dists", "stable")
    output("gpg", "--batch", "--yes", "--local-user", test.other_key, "--clearsign", "--output",
           os.path.join(suite, "InRelease"), os.path.join(suite, "Release"),
           env=dict(os.environ, GNUPGHOME=test.other_gnupg))


def winget_installer_of_other_bytes(_, case):
    path = only("winget/manifests/*/*/*/*/*.installer.yaml", case)
    with open(path, encoding="utf-8") as file:
        text = file.read()
    with open(path, "w", encoding="utf-8") as file:
        file.write(re.sub(r"InstallerSha256: \S+", "InstallerSha256: " + "AB" * 32, text, 1))


def installer_without_its_signature(_, case):
    os.remove(os.path.join(case["site"], "install.sh.asc"))


def no_site(_, case):
    shutil.rmtree(case["site"])


def place_interrupted(_, case):
    os.rename(case["site"], case["site"] + ".previous")


def site_path_with_a_space(_, case):
    spaced = case["site"] + " spaced"
    os.rename(case["site"], spaced)
    case["site"] = spaced


def checksum_file_missing_from_dist(_, case):
    os.remove(glob.glob(os.path.join(case["dist"], "*.deb.sha256"))[0])


def last_part_fails(test, case):
    # The winget part, the step's last, reads the installers with msiinfo.
    case["path"] = os.path.join(test.work, "failing-msiinfo")
    os.makedirs(case["path"], exist_ok=True)
    fake = os.path.join(case["path"], "msiinfo")
    with open(fake, "w", encoding="utf-8") as file:
        file.write("#!/bin/sh\nexit 1\n")
    os.chmod(fake, 0o755)


def keys_with_changed_templates(_, case):
    case["goal"] = "publish-keys"
    tracked_file_changed(_, case)


def keys_before_the_newest_release(test, case):
    case["goal"] = "publish-keys"
    testing.git(case["clone"], "checkout", "-q", f"v{test.version}~1")


def keys_at_another_address(_, case):
    case["goal"] = "publish-keys"
    case["address"] = "https://elsewhere.example.org/tovar/"


def keys_taken_back(test, case):
    # SITE has the KEYS of a later commit than the checkout's.
    later = test.clone_of(f"{os.path.basename(case['clone'])}-later")
    test.commit_keys(later, test.key, message="KEYS: the next key leaves")
    test.publish(case["site"], clone=later, goal="publish-keys")
    testing.git(case["clone"], "fetch", "-q", later, "HEAD:later")
    case["goal"] = "publish-keys"


def signed_by_a_key_that_apt_users_lack(test, case):
    # A third key, committed, but in no keyring package yet.
    key = make_key(case["gnupg"], "tovar releases, a third key <releases@example.org>")
    test.commit_keys(case["clone"], test.key, test.next_key, key, gnupg=case["gnupg"],
                     message="KEYS: a third key")
    case["keys"], case["goal"] = key, "publish-keys"


def key_that_sqv_refuses(test, case):
    # RSA-1024, which gpgv accepts and Sequoia's policy does not.
    key = make_key(case["gnupg"], "weak <weak@example.org>", algorithm="rsa1024")
    test.commit_keys(case["clone"], test.key, test.next_key, key, gnupg=case["gnupg"],
                     message="KEYS: a weak key")
    case["keys"], case["goal"] = f"{test.key},{key}", "publish-keys"


# The site as fetched, changed by someone who can write to the server, or fetched in part: each
# a change and what the step, and check-site, must say.
SITE_CHANGES = [
    (published_with_other_bytes, "does not match its SHA256SUMS"),
    (checksum_file_missing_from_the_site, "-linux-x64.tar.gz.sha256"),
    (file_beside_a_release, "notes.txt, which its SHA256SUMS does not list"),
    (file_beside_the_releases, "notes.txt, which no publish makes"),
    (site_keys_of_no_commit, "is the KEYS of no commit"),
    (package_dropped_in_the_pool, "tovar_9.9-1_amd64.deb is in no index"),
    (pool_package_changed_and_indexes_removed, "holds no dists/stable"),
    (index_changed, "Packages.xz does not have the size and SHA-256"),
    (in_release_signed_by_another_key, "InRelease does not verify"),
    (winget_installer_of_other_bytes, "with the checksum it gives"),
    (installer_without_its_signature, "install.sh or its signature without the other"),
    (no_site, "mkdir"),
    (place_interrupted, ".previous' "),
]
REFUSALS = [
    (no_record, "clone", "no release has passed here"),
    (one_commit_on, "clone", "and the checkout is at"),
    (tracked_file_changed, "clone", "tracked files differ from the commit"),
    (no_tag, "clone", "no annotated tag v"),
    (tag_on_another_commit, "clone", "of which the release was made"),
    (changed_sha256sums, "dist", "is not the one the release wrote"),
    (changed_file, "dist", "does not match its SHA256SUMS"),
    (missing_file, "dist", "does not match its SHA256SUMS"),
    (unlisted_package, "dist", "holds unlisted-tovar_"),
    (checksum_file_missing_from_dist, "dist", ".deb.sha256: make the release again"),
    (signing_subkey_that_keys_lacks, "gnupg", "is signed by the subkey"),
    (key_that_keys_lacks, None, "is not in"),
    (no_address, None, "no ADDRESS"),
    (site_path_with_a_space, None, "whose path has white space"),
    (last_part_fails, None, "publish-winget"),
    # publish-keys, from a checkout that does not follow what SITE holds.
    (keys_with_changed_templates, "clone", "tracked files differ from it"),
    (keys_before_the_newest_release, "clone", "does not follow v"),
    (keys_at_another_address, None, "NEW_ADDRESS=yes"),
    (keys_taken_back, "clone", "publish-keys never takes KEYS back"),
    (signed_by_a_key_that_apt_users_lack, "clone+gnupg", "none of the keys that sign"),
    (key_that_sqv_refuses, "clone+gnupg", "as sqv, apt 3's verifier, verifies it"),
]
REFUSALS += [(change, None, reason) for change, reason in SITE_CHANGES]
for _change, _own, _reason in REFUSALS:
    setattr(Publishing, f"test_refused_{_change.__name__}",
            lambda test, change=_change, own=_own, reason=_reason:
            test.assert_refused_leaving_site(change, own, reason))


PARSER = testing.parser(__doc__)
PARSER.add_argument("dist", type=os.path.abspath)
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    testing.main(PARSER)

"""Checks the publishing step, `make -f release.mk publish`, end to end on the release in DIST,
with throwaway keys made here, in clones of the checkout SOURCE_DIR whose KEYS holds them,
committed, with the release's record written by the helper that the release uses and the tag
that the releaser sets: that it fills a new SITE that a user can check as the README says
(SHA256SUMS signed by each key, which gpgv verifies against the keys of KEYS and against the
keyring package's, and which every file in the version's folder matches, and a downloaded file
alone too; the apt repository's InRelease, signed by the same keys; a keyring package that holds
exactly the keys of the clone's KEYS; winget manifests whose every installer is a file of SITE,
under ADDRESS, with its checksum; KEYS at the top); that run again on the same inputs it passes
and changes no file but the signatures; that a second version, made cheaply from the first,
joins the first in the same SITE, which keeps the first's files; that publish-keys brings a key's
new expiry to SITE between releases; and that it refuses, leaving SITE as it was: a release
without its record, one of another commit, changed tracked files, a missing tag, a changed
SHA256SUMS, a changed, missing or unlisted file, a signing subkey or a key that KEYS lacks, a KEYS
that is not committed, a missing ADDRESS, a published file with other bytes, and a failure in
its last part; and that gpgv refuses a SHA256SUMS signed by another key.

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
SIGNATURES = {"SHA256SUMS.asc", "InRelease", "Release.gpg"}
HERE = os.path.dirname(os.path.abspath(__file__))
# The release's record, which the release writes once it has passed, as the clones' own.
RECORD = os.path.join("release", "publishing", "record.sh")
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

        cls.site = os.path.join(cls.work, "site")
        cls.publish(cls.site)
        cls.folder = os.path.join(cls.site, cls.version)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def released(clone, dist, tag=True):
        """CLONE as a releaser leaves it once its release, in DIST, has passed: DIST as its
        dist/, the release's record, and the annotated tag of its version on its commit (TAG),
        which a clone of a tagged clone has already. The version, as the record gives it."""
        link = os.path.join(clone, "dist")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(dist, link)
        subprocess.run(["bash", RECORD, "write", "build-release", "dist"], cwd=clone, check=True,
                       capture_output=True)
        version = subprocess.run(["bash", RECORD, "version", "build-release", "dist"], cwd=clone,
                                 check=True, capture_output=True, text=True).stdout.strip()
        if tag:
            testing.git(clone, "tag", "-a", "-m", f"tovar {version}", f"v{version}")
        return version

    @classmethod
    def clone_of(cls, name):
        """A clone of the released clone, in a folder of its own, NAME, for a test that changes
        it, released alike."""
        clone = os.path.join(cls.work, name)
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", cls.clone, clone], check=True)
        cls.released(clone, OPTIONS.dist, tag=False)
        return clone

    @classmethod
    def publish(cls, site, keys=None, address=ADDRESS, dist=None, check=True, clone=None,
                goal="publish", gnupg=None):
        """The publishing step's GOAL run in CLONE (by default the released clone) into SITE,
        signed by KEYS (by default the first throwaway key), of the release in DIST (by default
        the clone's dist/, the one under test), with the keys of the GnuPG home GNUPG."""
        command = ["make", "-s", "-f", "release.mk", goal, f"SITE={site}",
                   f"KEYS={keys or cls.key}"]
        if dist:
            command.append(f"dist={dist}")
        if address is not None:
            command.append(f"ADDRESS={address}")
        done = subprocess.run(command, cwd=clone or cls.clone, capture_output=True, text=True,
                              env=dict(os.environ, GNUPGHOME=gnupg or cls.gnupg), check=False)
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

    def test_a_second_version_joins_the_first(self):
        major, minor = self.version.split(".")[:2]
        version = f"{major}.{int(minor) + 1}"
        clone = self.clone_of("clone-next")
        changelog = os.path.join(clone, "CHANGELOG.md")
        with open(changelog, encoding="utf-8") as file:
            text = file.read()
        text = text.replace("\n## [", f"\n## [{version}] - 2027-01-04\n\n### Fixed\n\n"
                            "- A fault found after the first release.\n\n## [", 1)
        with open(changelog, "w", encoding="utf-8") as file:
            file.write(text)
        testing.git(clone, "commit", "-q", "-m", f"tovar {version}", "CHANGELOG.md")
        self.assertEqual(self.released(clone, self.next_release(version)), version)
        site = os.path.join(self.work, "site-next")
        shutil.copytree(self.site, site)
        before = folder_files(site)
        self.publish(site, clone=clone)
        after = folder_files(site)

        # The first version's files as they were, its winget manifests among them.
        kept = [name for name in before if not name.startswith(("apt/dists/", "KEYS"))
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
        self.assert_refused(done, "differs from the last commit")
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
        after = folder_files(site)
        self.assertEqual([name for name in before if name.startswith(self.version)
                          and after.get(name) != before[name]], [])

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
        home of its own where OWN names one, into a copy of SITE of its own: it must say REASON,
        and leave that SITE as it was."""
        name = change.__name__
        case = {"clone": self.clone, "dist": None, "gnupg": self.gnupg, "keys": None,
                "address": ADDRESS, "site": os.path.join(self.work, f"site-{name}")}
        shutil.copytree(self.site, case["site"])
        if own == "clone":
            case["clone"] = self.clone_of(f"clone-{name}")
        elif own == "dist":
            case["dist"] = self.dist_copy(f"dist-{name}")
        elif own == "gnupg":
            case["gnupg"] = self.gnupg_copy(f"gnupg-{name}")
        change(self, case)
        before = folder_files(case["site"])
        done = self.publish(case["site"], keys=case["keys"], address=case["address"],
                            dist=case["dist"], check=False, clone=case["clone"],
                            gnupg=case["gnupg"])
        self.assert_refused(done, reason)
        self.assertEqual(folder_files(case["site"]), before)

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


def published_with_other_bytes(_, case):
    [archive] = glob.glob(os.path.join(case["site"], "*", "*-linux-x64.tar.gz"))
    with open(archive, "ab") as file:
        file.write(b"\0")


def winget_a_file(_, case):
    # The step's last part fails.
    shutil.rmtree(os.path.join(case["site"], "winget"))
    with open(os.path.join(case["site"], "winget"), "w", encoding="utf-8") as file:
        file.write("not a folder\n")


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
    (signing_subkey_that_keys_lacks, "gnupg", "is signed by the subkey"),
    (key_that_keys_lacks, None, "is not in"),
    (no_address, None, "no ADDRESS"),
    (published_with_other_bytes, None, "with other bytes: a published file is never replaced"),
    (winget_a_file, None, "publish-winget"),
]
for _change, _own, _reason in REFUSALS:
    setattr(Publishing, f"test_refused_{_change.__name__}",
            lambda test, change=_change, own=_own, reason=_reason:
            test.assert_refused_leaving_site(change, own, reason))


PARSER = testing.parser(__doc__)
PARSER.add_argument("dist", type=os.path.abspath)
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    testing.main(PARSER)

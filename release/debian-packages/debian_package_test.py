"""Checks the Debian packages that build-debian-packages.sh made, as the .changes files in
FOLDER name them, and as dpkg, lintian and Debian's hardening-check read them: that each .changes
names the files beside it with their checksums; the source package, whose upstream tarball is the
release's source archive; and for each architecture the binary package, its debug symbols and the
.buildinfo of the clean root that built them: their control fields, with the system's C and C++
libraries in Depends, at versions that give every symbol version the program needs and that the
oldest releases the README names have, exactly their files, owned by root with the usual modes,
the program's own changelog as the upstream changelog, a program that loads those libraries, has
its exploit mitigations and answers the dialogue's transcripts (through QEMU where the
architecture is not this machine's), and no error and no warning from lintian.

    python3 debian_package_test.py SOURCE_ARCHIVE FOLDER SOURCE_DIR

SOURCE_ARCHIVE is the release's source archive the packages were built from, and SOURCE_DIR the
checkout, whose last commit's debian/ folder they were built with."""

import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
# Which architectures the packages are built for, and what runs a foreign one's program here.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import targets
import testing
from testing import assert_checksum_passes, fields, output, paragraphs

OPTIONS = None  # the command line, as PARSER reads it
# The program's tests, whose transcripts the packaged program must answer.
TESTS = os.path.dirname(os.path.abspath(testing.__file__))

PROGRAM = "usr/bin/tovar"
DOC = "usr/share/doc/tovar"
FILES = {PROGRAM: 0o755, "usr/share/man/man1/tovar.1.gz": 0o644, f"{DOC}/copyright": 0o644,
         f"{DOC}/changelog.Debian.gz": 0o644, f"{DOC}/changelog.gz": 0o644,
         "usr/share/lintian/overrides/tovar": 0o644}
# What the program must load: the C and C++ libraries that Debian's libc6 and libstdc++6 install.
LIBRARIES = {"libc.so.6": "libc6", "libstdc++.so.6": "libstdc++6"}
# The oldest releases the README says the packages install and run on, with the versions of the
# packages of the libraries that the program loads there, as each release first shipped them.
OLDEST_RELEASES = {
    "Debian 12": {"libc6": "2.36-9", "libgcc-s1": "12.2.0-14", "libstdc++6": "12.2.0-14"},
    "Ubuntu 22.04": {"libc6": "2.35-0ubuntu3", "libgcc-s1": "12-20220319-1ubuntu1",
                     "libstdc++6": "12-20220319-1ubuntu1"},
}
# What hardening-check must find in each program. Its fortify test looks for calls of the
# checking variants, and the program's few fortifiable calls need none, since the compiler proves
# their sizes; the build's compile lines show fortify instead (blhc, when the packages are built).
MITIGATIONS = ["Position Independent Executable: yes", "Stack protected: yes",
               "Read-only relocations: yes", "Immediate binding: yes"]


def control(package):
    """The fields of PACKAGE's control file."""
    [found] = paragraphs(output("dpkg-deb", "--field", package))
    return found


def depends(package):
    """The packages that PACKAGE's Depends names, each with the version it asks for at least (None
    where it asks for none)."""
    found = {}
    for alternatives in control(package).get("Depends", "").split(","):
        name, _, version = re.match(r"^\s*([^ (|]+)\s*(\(>= ([^)]+)\))?",
                                     alternatives).groups()
        found[name] = version
    return found


def version_at_least(version, least):
    return subprocess.run(["dpkg", "--compare-versions", version, "ge", least],
                          check=False).returncode == 0


def needed_versions(program):
    """The symbol versions PROGRAM needs, as readelf -V shows them: {library: [version, ...]}."""
    needed = {}
    library = None
    shown = output("readelf", "--wide", "--version-info", program)
    for line in shown.partition("Version needs section")[2].splitlines():
        if found := re.search(r"\bFile: (\S+)\s+Cnt:", line):
            library = needed.setdefault(found.group(1), [])
        elif found := re.search(r"\bName: (\S+)\s+Flags:", line):
            library.append(found.group(1))
    return needed


def provided_versions(package, architecture):
    """The symbol versions that the installed PACKAGE's symbols file says its libraries provide,
    each with the package version that first did: {library: {version: package version}}."""
    done = subprocess.run(["dpkg-query", "--control-path", f"{package}:{architecture}", "symbols"],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0 or not done.stdout.strip():
        return {}
    provided = {}
    library = None
    with open(done.stdout.strip(), encoding="utf-8") as file:
        for line in file:
            # "library template" starts a library's part, " symbol version" names its symbols,
            # and a version node is the symbol "VERSION@VERSION".
            if re.match(r"^[^\s|*#]", line):
                library = provided.setdefault(line.split()[0], {})
            elif found := re.match(r"^ (\S+)@(\S+) (\S+)", line):
                if found.group(1) == found.group(2):
                    library[found.group(1)] = found.group(3)
    return provided


def lintian(test, *packages):
    done = subprocess.run(["lintian", "--fail-on", "error,warning", *packages],
                          capture_output=True, text=True, check=False)
    test.assertEqual(done.returncode, 0, done.stdout + done.stderr)


def published(name):
    """The path of the file NAME in FOLDER, which must be there."""
    path = os.path.join(OPTIONS.folder, name)
    if not os.path.isfile(path):
        raise AssertionError(f"no {name} in {OPTIONS.folder}: build the Debian packages first")
    return path


def changes():
    """{architecture ("source" for the source package's): (path, fields, {name: SHA-256})} of
    the .changes files in FOLDER, each with the files it names."""
    found = {}
    for name in sorted(os.listdir(OPTIONS.folder)):
        if name.endswith(".changes"):
            path = os.path.join(OPTIONS.folder, name)
            fields_found = fields(path)
            files = {line.split()[2]: line.split()[0]
                     for line in fields_found["Checksums-Sha256"].split("\n") if line.strip()}
            architecture = fields_found["Architecture"]
            if architecture in found:
                raise AssertionError(f"two .changes for {architecture} in {OPTIONS.folder}")
            found[architecture] = (path, fields_found, files)
    if "source" not in found or len(found) < 2:
        raise AssertionError(f"{OPTIONS.folder} lacks the .changes of the source package or of a "
                             "binary build: build the Debian packages first")
    return found


def named(files, ending):
    """The path of the one file among FILES whose name ends in ENDING."""
    [name] = [name for name in files if name.endswith(ending)]
    return published(name)


class Changes(unittest.TestCase):
    def test_each_names_the_files_beside_it_with_their_checksums(self):
        for architecture, (path, found, files) in changes().items():
            with self.subTest(architecture):
                assert_checksum_passes(self, path)
                self.assertEqual((found["Source"], found["Architecture"]), ("tovar", architecture))
                self.assertTrue(files)
                for name, checksum in files.items():
                    with open(published(name), "rb") as file:
                        self.assertEqual(hashlib.sha256(file.read()).hexdigest(), checksum, name)

    def test_lintian_finds_no_error_and_no_warning(self):
        # lintian reads every file a .changes names, the .buildinfo too.
        lintian(self, *[path for path, _, _ in changes().values()])


class SourcePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, _, files = changes()["source"]
        cls.dsc = named(files, ".dsc")
        cls.orig = named(files, ".orig.tar.gz")
        cls.debian = named(files, ".debian.tar.xz")

    def test_checksum_files_pass_sha256sum(self):
        for path in (self.dsc, self.orig, self.debian):
            with self.subTest(os.path.basename(path)):
                assert_checksum_passes(self, path)

    def test_the_upstream_tarball_is_the_source_archive(self):
        with open(self.orig, "rb") as orig, open(OPTIONS.source_archive, "rb") as archive:
            self.assertTrue(orig.read() == archive.read(), "differs from the source archive")

    def test_unpacked_it_is_the_source_archive_and_the_commits_debian_folder(self):
        # dpkg-source checks each file against the .dsc, and adds the debian/ folder of the
        # Debian tarball to the upstream tarball's files.
        with tempfile.TemporaryDirectory() as folder:
            tree = os.path.join(folder, "unpacked")
            output("dpkg-source", "--extract", self.dsc, tree)
            unpacked = {}
            for top, folders, names in os.walk(tree):
                # quilt's record of the patches applied, which dpkg-source writes on unpacking.
                if top == tree and ".pc" in folders:
                    folders.remove(".pc")
                for name in names:
                    path = os.path.join(top, name)
                    with open(path, "rb") as file:
                        unpacked[os.path.relpath(path, tree)] = file.read()
        with tarfile.open(OPTIONS.source_archive) as archive:
            expected = {m.name.split("/", 1)[1]: archive.extractfile(m).read()
                        for m in archive.getmembers() if m.isfile()}
        packaging = output("git", "-C", OPTIONS.source_dir, "ls-tree", "-r", "--name-only",
                           "HEAD", "debian").split()
        self.assertIn("debian/changelog", packaging)
        for name in packaging:
            expected[name] = subprocess.run(["git", "-C", OPTIONS.source_dir, "show",
                                             f"HEAD:{name}"], capture_output=True,
                                            check=True).stdout
        self.assertEqual(sorted(unpacked), sorted(expected))
        differing = [name for name in expected if unpacked[name] != expected[name]]
        self.assertEqual(differing, [])

class BinaryPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.packages = {}
        cls.debug_packages = {}
        cls.buildinfo = {}
        cls.native = output("dpkg-architecture", "--query", "DEB_BUILD_ARCH").strip()
        binaries = {architecture: found for architecture, found in changes().items()
                    if architecture != "source"}
        # The targets say which architectures there must be, not the packages that were built:
        # each .changes, and each package beside them, is of one of them, and each of them has
        # both.
        targets.check_architectures(f"the .changes in {OPTIONS.folder}", *binaries)
        targets.check_architectures(
            f"the tovar packages in {OPTIONS.folder}",
            *[found.group(1) for name in os.listdir(OPTIONS.folder)
              if (found := re.fullmatch(r"tovar_[^_]+_([^_]+)\.deb", name))])
        for architecture, (_, found, files) in binaries.items():
            cls.version = found["Version"]
            cls.distribution = found["Distribution"]
            path = named(files, f"tovar_{cls.version}_{architecture}.deb")
            cls.debug_packages[architecture] = named(files, "-dbgsym_"
                                                     f"{cls.version}_{architecture}.deb")
            cls.buildinfo[architecture] = named(files, ".buildinfo")
            unpacked = os.path.join(cls.folder.name, architecture)
            output("dpkg-deb", "--extract", path, unpacked)
            cls.packages[architecture] = (path, unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def each(self):
        """Each package's architecture, its file and the folder it is unpacked in."""
        return [(architecture, path, unpacked)
                for architecture, (path, unpacked) in sorted(self.packages.items())]

    def debug_package(self, architecture):
        return self.debug_packages[architecture]

    def test_checksum_files_pass_sha256sum(self):
        for architecture, path, _ in self.each():
            with self.subTest(architecture):
                assert_checksum_passes(self, path)
                assert_checksum_passes(self, self.debug_package(architecture))

    def test_each_build_is_recorded_in_a_clean_root(self):
        # The .buildinfo that dpkg-buildpackage wrote: the packages it names with their
        # checksums, what the root held, and what dpkg found in it of the build machine's own.
        for architecture, path, _ in self.each():
            with self.subTest(architecture):
                buildinfo = self.buildinfo[architecture]
                assert_checksum_passes(self, buildinfo)
                found = fields(buildinfo)
                self.assertEqual((found["Source"], found["Version"], found["Architecture"],
                                  found["Build-Architecture"]),
                                 ("tovar", self.version, architecture, self.native))
                built = {line.split()[2]: line.split()[0]
                         for line in found["Checksums-Sha256"].split("\n") if line.strip()}
                packages = [path, self.debug_package(architecture)]
                with_checksums = {}
                for package in packages:
                    with open(package, "rb") as file:
                        with_checksums[os.path.basename(package)] = hashlib.sha256(
                            file.read()).hexdigest()
                self.assertEqual(built, with_checksums)
                # What the build machine's build-essential and Build-Depends installed: of a cross
                # build too, whose cross compiler dpkg leaves out.
                installed = re.findall(r"^\s*([^ (]+) \(", found["Installed-Build-Depends"],
                                       re.MULTILINE)
                self.assertIn("build-essential", installed)
                # Programs, libraries or settings in /usr/local, which no package installs, are
                # the build machine's own: a root that holds packages alone has none.
                taints = found.get("Build-Tainted-By", "").split()
                self.assertEqual([t for t in taints if t != "merged-usr-via-aliased-dirs"], [])

    def test_the_control_fields(self):
        for architecture, path, _ in self.each():
            with self.subTest(architecture):
                found = control(path)
                expected = {"Package": "tovar", "Version": self.version,
                            "Architecture": architecture, "Section": "utils",
                            "Priority": "optional"}
                self.assertEqual({name: found.get(name) for name in expected}, expected)
                self.assertRegex(found.get("Maintainer", ""), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
                # The libraries the program loads, from the versions of their symbols it uses.
                depends = dict(re.findall(r"([^ ,|]+) \(>= ([^)]+)\)", found.get("Depends", "")))
                self.assertLessEqual(set(LIBRARIES.values()), set(depends), found.get("Depends"))
                for field in ("Built-Using", "Pre-Depends", "Static-Built-Using"):
                    self.assertNotIn(field, found)

    def test_exactly_its_files_owned_by_root_with_the_usual_modes(self):
        for architecture, path, _ in self.each():
            with self.subTest(architecture):
                data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True,
                                      check=True).stdout
                with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                    members = {os.path.normpath(m.name): m for m in tar.getmembers()}
                self.assertEqual({p: m.mode for p, m in members.items() if m.isfile()}, FILES)
                for name, member in sorted(members.items()):
                    self.assertEqual((member.uname, member.gname, member.uid, member.gid),
                                     ("root", "root", 0, 0), name)
                    if member.isdir():
                        self.assertEqual(member.mode, 0o755, name)

    def test_depends_asks_for_every_symbol_version_the_program_needs(self):
        # A loader refuses a program that needs a symbol version its libraries lack; apt installs
        # whatever Depends allows. The symbols files of the packages that Depends names say in
        # which version each symbol version came.
        for architecture, path, unpacked in self.each():
            with self.subTest(architecture):
                asked = depends(path)
                provided = {package: provided_versions(package, architecture)
                            for package in asked}
                needed = needed_versions(os.path.join(unpacked, PROGRAM))
                self.assertTrue(needed, "readelf shows no symbol version that the program needs")
                faults = []
                for library, versions in needed.items():
                    providers = [p for p in sorted(asked) if library in provided[p]]
                    if not providers:
                        faults.append(f"{library}: no package in Depends has a symbols file for "
                                      f"it here ({', '.join(sorted(asked))})")
                        continue
                    package = providers[0]
                    for version in versions:
                        least = provided[package][library].get(version)
                        if least is None:
                            faults.append(f"{library} {version}: not in {package}'s symbols")
                        elif not asked[package] or not version_at_least(asked[package], least):
                            faults.append(f"{library} {version}: {package} {least} has it, and "
                                          f"Depends asks for {package} {asked[package]}")
                self.assertEqual(faults, [])

    def test_the_oldest_releases_the_readme_names_have_what_depends_asks_for(self):
        with open(os.path.join(OPTIONS.source_dir, "README.md"), encoding="utf-8") as file:
            readme = file.read()
        for release, versions in OLDEST_RELEASES.items():
            self.assertIn(f"{release} or later", readme)
            for architecture, path, _ in self.each():
                for package, least in depends(path).items():
                    with self.subTest(release=release, architecture=architecture,
                                      package=package):
                        self.assertIn(package, versions)
                        self.assertTrue(least is None or version_at_least(versions[package], least),
                                        f"{release} has {package} {versions[package]}, and "
                                        f"Depends asks for {least}")

    def test_the_program_loads_the_systems_c_and_cpp_libraries(self):
        for architecture, _, unpacked in self.each():
            with self.subTest(architecture):
                dynamic = output("readelf", "--wide", "--program-headers", "--dynamic",
                                 os.path.join(unpacked, PROGRAM))
                self.assertRegex(dynamic, r"\[Requesting program interpreter: /lib\S*/ld-linux")
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic))
                self.assertLessEqual(set(LIBRARIES), needed)

    def test_hardening_check_finds_its_mitigations(self):
        for architecture, _, unpacked in self.each():
            with self.subTest(architecture):
                done = subprocess.run(["hardening-check", "--nofortify", "--nocfprotection",
                                       os.path.join(unpacked, PROGRAM)],
                                      capture_output=True, text=True, check=False)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                for mitigation in MITIGATIONS:
                    self.assertIn(f" {mitigation}\n", done.stdout)

    def test_the_debug_symbols_are_the_programs(self):
        for architecture, _, unpacked in self.each():
            with self.subTest(architecture):
                notes = output("readelf", "--notes", os.path.join(unpacked, PROGRAM))
                build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
                listed = output("dpkg-deb", "--contents", self.debug_package(architecture))
                self.assertIn(f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug\n",
                              listed)

    def test_the_program_answers_the_transcripts(self):
        for architecture, _, unpacked in self.each():
            with self.subTest(architecture):
                emulator = targets.emulator(architecture)
                done = subprocess.run([sys.executable, os.path.join(TESTS, "dialogue_test.py"),
                                       "-k", "Transcripts", *emulator,
                                       os.path.join(unpacked, PROGRAM)],
                                      capture_output=True, text=True, check=False)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_changelog_names_the_release_it_was_built_for(self):
        # The program is built on that release's libraries, for it.
        release = self.distribution
        for architecture, _, unpacked in self.each():
            with self.subTest(architecture):
                with gzip.open(os.path.join(unpacked, DOC, "changelog.Debian.gz"), "rt") as file:
                    first = file.readline()
                self.assertEqual(first.split(")", 1)[1].split(";")[0].strip(), release, first)

    def test_the_programs_own_changelog_is_the_upstream_one(self):
        # Where Debian's users look for what changed: changelog.gz beside changelog.Debian.gz.
        with tarfile.open(OPTIONS.source_archive) as source:
            [member] = [m for m in source.getmembers() if m.name.endswith("/CHANGELOG.md")]
            expected = source.extractfile(member).read()
        for architecture, _, unpacked in self.each():
            with self.subTest(architecture):
                with gzip.open(os.path.join(unpacked, DOC, "changelog.gz")) as file:
                    self.assertEqual(file.read(), expected)


PARSER = testing.parser(__doc__)
PARSER.add_argument("source_archive")
PARSER.add_argument("folder")
PARSER.add_argument("source_dir")

if __name__ == "__main__":
    testing.main(PARSER)

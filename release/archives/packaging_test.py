"""Packaging refuses, naming what is at fault, rather than ship an archive that no commit gives or
that lacks the notices of the libraries in its program; a build links its program again once dpkg
has changed the libraries, whose versions the notices name.

    python3 packaging_test.py SOURCE_DIR BUILD_DIR CMAKE COMPILER TESTED

BUILD_DIR is the build's folder, TESTED its program and COMPILER its compiler."""

import os
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
# The helpers that the tests share, and the program's texts, stand with the program's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import testing

OPTIONS = None  # the command line, as PARSER reads it
# What a static PIE takes from the C library, as the notices tell a user who relinks it.
C_LIBRARY = ["libc.a", "rcrt1.o", "crti.o", "crtn.o"]


class Packaging(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_a_library_no_debian_package_installed_fails_the_packaging(self):
        # The C library relinked from a folder of its own, as the notices tell a user to: a
        # copy of the system's, so the program must come out the same.
        library = os.path.join(self.folder.name, "libc")
        os.mkdir(library)
        for name in C_LIBRARY:
            found = subprocess.run([OPTIONS.compiler, f"-print-file-name={name}"],
                                   capture_output=True, text=True, check=True).stdout.strip()
            with open(found, "rb") as source, open(os.path.join(library, name), "wb") as copy:
                copy.write(source.read())
        relink = f"-DCMAKE_EXE_LINKER_FLAGS=-B {library} -L {library}"
        build, archives = self.build(OPTIONS.source_dir, relink)
        with open(os.path.join(build, "tovar.map"), encoding="utf-8", errors="replace") as file:
            self.assertIn(f"LOAD {library}/libc.a\n", file.read())
        with open(os.path.join(build, "tovar"), "rb") as relinked, \
                open(OPTIONS.tested, "rb") as tested:
            self.assertTrue(relinked.read() == tested.read(), "the relinked program differs")
        # The first of them in the notices' order: crti.o.
        self.assert_refused(
            build, archives, f"linked with {library}/crti.o, which no Debian package installed"
        )

    def write_notices(self, path):
        """Runs the notices' script alone on the build's link with PATH, with the settings CPack
        gives it; returns (its status, its standard error, the notices or None)."""
        staged = tempfile.mkdtemp(dir=self.folder.name)
        script = os.path.join(self.folder.name, "write_notices.cmake")
        with open(script, "w", encoding="utf-8") as file:
            file.write(
                f'include("{OPTIONS.build_dir}/CPackConfig.cmake")\n'
                f'set(CPACK_TEMPORARY_DIRECTORY "{staged}")\n'
                f'include("{OPTIONS.source_dir}/release/archives/write_notices.cmake")\n'
            )
        done = subprocess.run(
            [OPTIONS.cmake, "-P", script],
            env=dict(os.environ, PATH=path, LANG="de_DE.UTF-8", LC_ALL=""),
            capture_output=True,
            text=True,
            check=False,
        )
        written = [os.path.join(folder, name) for folder, _, names in os.walk(staged)
                   for name in names]
        self.assertLessEqual(len(written), 1, written)
        notices = None
        if written:
            self.assertEqual(os.path.basename(written[0]), "THIRD-PARTY-NOTICES")
            with open(written[0], encoding="utf-8") as file:
                notices = file.read()
        return done.returncode, done.stderr, notices

    def fake_dpkg_query(self, extra_line=""):
        """A dpkg-query that reports diversions of every file before the real answer, as the
        packager's language has them, and adds extra_line to each search."""
        folder = os.path.join(self.folder.name, "fake-bin")
        os.makedirs(folder, exist_ok=True)
        fake = os.path.join(folder, "dpkg-query")
        real = subprocess.run(
            ["sh", "-c", "command -v dpkg-query"], capture_output=True, text=True, check=True
        ).stdout.strip()
        with open(fake, "w", encoding="utf-8") as file:
            file.write(
                textwrap.dedent(
                    f"""\
                    #!/bin/sh
                    if [ "$1" = --search ]; then
                      if [ "${{LC_ALL:-}}" = C ]; then
                        echo "local diversion from: $2"
                        echo "local diversion to: $2.distrib"
                        echo "diversion by other-package from: $2"
                      else
                        echo "lokale Umleitung von: $2"
                      fi
                      [ -z '{extra_line}' ] || echo '{extra_line}'
                    fi
                    exec {real} "$@"
                    """
                )
            )
        os.chmod(fake, 0o755)
        return folder + os.pathsep + os.environ["PATH"]

    def test_dpkg_is_read_untranslated_and_its_diversions_name_no_owner(self):
        status, error, notices = self.write_notices(os.environ["PATH"])
        self.assertEqual(status, 0, error)
        self.assertEqual(self.write_notices(self.fake_dpkg_query()), (0, "", notices))

    def test_an_answer_that_is_no_owner_fails_naming_it(self):
        line = "dpkg-query: neither a package nor a path"
        status, error, notices = self.write_notices(self.fake_dpkg_query(extra_line=line))
        self.assertNotEqual(status, 0)
        reason = [text for text in error.splitlines() if f'answered "{line}"' in text]
        self.assertEqual(len(reason), 1, error)
        self.assertIsNone(notices)

    def test_without_dpkg_it_says_why_in_one_line_and_writes_nothing(self):
        empty = os.path.join(self.folder.name, "bin")
        os.mkdir(empty)
        status, error, notices = self.write_notices(empty)  # no dpkg-query, as off Debian
        self.assertNotEqual(status, 0)
        reason = [line for line in error.splitlines() if "dpkg-query" in line]
        self.assertEqual(len(reason), 1, error)
        self.assertIn("this system has none", reason[0])
        self.assertIsNone(notices)

    def clone(self):
        clone = os.path.join(self.folder.name, "clone")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", OPTIONS.source_dir, clone],
                       check=True)
        return clone

    def build(self, source, *options, env=None):
        """Configures SOURCE with OPTIONS and builds it, with the environment env if given;
        returns the build's folder and its archives' folder."""
        build = os.path.join(self.folder.name, "build")
        archives = os.path.join(self.folder.name, "dist")
        subprocess.run(
            [OPTIONS.cmake, "-S", source, "-B", build, "-DBUILD_TESTING=OFF"]
            + [f"-DTOVAR_ARCHIVE_DIR={archives}", *options],
            capture_output=True,
            check=True,
            env=env,
        )
        subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, check=True)
        return build, archives

    def test_the_program_is_linked_again_after_dpkg_changed_a_package(self):
        # A dpkg database of its own, whose status file dpkg would write again at an upgrade.
        database = os.path.join(self.folder.name, "dpkg")
        os.mkdir(database)
        status = os.path.join(database, "status")
        with open(status, "w", encoding="utf-8"):
            pass
        os.utime(status, (0, 0))
        build, _ = self.build(OPTIONS.source_dir, env=dict(os.environ, DPKG_ADMINDIR=database))
        program = os.path.join(build, "tovar")

        def linked_after_building_again():
            before = os.stat(program).st_mtime_ns
            subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, check=True)
            return os.stat(program).st_mtime_ns != before

        self.assertFalse(linked_after_building_again(), "linked again with nothing changed")
        later = os.stat(program).st_mtime + 10
        os.utime(status, (later, later))
        self.assertTrue(linked_after_building_again(), "not linked again after an upgrade")

    @staticmethod
    def package(build):
        cpack = os.path.join(os.path.dirname(OPTIONS.cmake), "cpack")
        return subprocess.run([cpack], cwd=build, capture_output=True, text=True, check=False)

    def assert_refused(self, build, archives, reason):
        done = self.package(build)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(len([line for line in done.stderr.splitlines() if reason in line]), 1,
                         done.stderr)
        self.assertFalse(os.path.exists(archives) and os.listdir(archives))

    def test_a_build_of_an_older_commit_is_not_packaged_until_built_again(self):
        clone = self.clone()
        build, archives = self.build(clone)
        old = testing.git(clone, "rev-parse", "HEAD")

        # A new text in the program, committed on a day of its own, after the build.
        main = os.path.join(clone, "src", "main.cpp")
        with open(main, encoding="utf-8") as file:
            source = file.read()
        with open(main, "w", encoding="utf-8") as file:
            file.write(source.replace('"zle si zadal "', '"zle si zadal, znova "'))
        testing.git(clone, "commit", "-q", "-a", "-m", "A new text", date="2030-01-02T12:00:00Z")
        new = testing.git(clone, "rev-parse", "HEAD")
        self.assert_refused(
            build, archives, f"the build in {build} is of {old}, not of the last commit {new}"
        )

        subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, check=True)
        done = self.package(build)
        self.assertEqual(done.returncode, 0, done.stderr)
        [archive] = [name for name in os.listdir(archives) if name.endswith(".tar.gz")]
        with tarfile.open(os.path.join(archives, archive)) as files:
            shipped = {m.name.split("/", 1)[1]: m for m in files.getmembers() if m.isfile()}
            program = files.extractfile(shipped["bin/tovar"]).read()
            manual = files.extractfile(shipped["share/man/man1/tovar.1"]).read().decode()
        self.assertIn(b"zle si zadal, znova ", program)
        self.assertIn('.TH TOVAR 1 2030-01-02 "tovar ', manual)

    def test_a_work_tree_that_differs_from_its_commit_is_not_packaged(self):
        clone = self.clone()
        with open(os.path.join(clone, "README.md"), "a", encoding="utf-8") as readme:
            readme.write("A change that no commit holds.\n")
        build, archives = self.build(clone)
        self.assert_refused(
            build,
            archives,
            f"tracked files in {clone} differ from the last commit (README.md among them)",
        )


PARSER = testing.parser(__doc__)
for argument in ("source_dir", "build_dir", "cmake", "compiler", "tested"):
    PARSER.add_argument(argument)

if __name__ == "__main__":
    testing.main(PARSER)

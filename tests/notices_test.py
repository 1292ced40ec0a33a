"""Packaging fails, naming what is at fault, rather than ship an archive without the notices of
the libraries in its program.

    python3 notices_test.py SOURCE_DIR CMAKE COMPILER TESTED LINK_MAP

TESTED is the build's program and LINK_MAP the map its linker wrote; COMPILER is the build's."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = CMAKE = COMPILER = TESTED = LINK_MAP = None
C_LIBRARY = ["libc.a", "crt1.o", "crti.o", "crtn.o"]


class Notices(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_a_library_no_debian_package_installed_fails_the_packaging(self):
        # The C library relinked from a folder of its own, as the notices tell a user to: a
        # copy of the system's, so the program must come out the same.
        library = os.path.join(self.folder.name, "libc")
        os.mkdir(library)
        for name in C_LIBRARY:
            found = subprocess.run(
                [COMPILER, f"-print-file-name={name}"], capture_output=True, text=True, check=True
            ).stdout.strip()
            with open(found, "rb") as source, open(os.path.join(library, name), "wb") as copy:
                copy.write(source.read())
        build = os.path.join(self.folder.name, "build")
        archives = os.path.join(self.folder.name, "dist")
        subprocess.run(
            [CMAKE, "-S", SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF"]
            + [f"-DTOVAR_ARCHIVE_DIR={archives}"]
            + [f"-DCMAKE_EXE_LINKER_FLAGS=-B {library} -L {library}"],
            capture_output=True,
            check=True,
        )
        subprocess.run([CMAKE, "--build", build], capture_output=True, check=True)
        with open(os.path.join(build, "tovar.map"), encoding="utf-8", errors="replace") as file:
            self.assertIn(f"LOAD {library}/libc.a\n", file.read())
        with open(os.path.join(build, "tovar"), "rb") as relinked, open(TESTED, "rb") as tested:
            self.assertTrue(relinked.read() == tested.read(), "the relinked program differs")

        cpack = os.path.join(os.path.dirname(CMAKE), "cpack")
        done = subprocess.run([cpack], cwd=build, capture_output=True, text=True, check=False)
        self.assertNotEqual(done.returncode, 0)
        reason = f"linked with {library}/crt1.o, which no Debian package installed"
        reasons = [line for line in done.stderr.splitlines() if reason in line]
        self.assertEqual(len(reasons), 1, done.stderr)
        self.assertFalse(os.path.exists(archives) and os.listdir(archives))

    def test_without_dpkg_it_says_why_in_one_line_and_writes_nothing(self):
        staged = os.path.join(self.folder.name, "staged")
        empty = os.path.join(self.folder.name, "bin")
        os.mkdir(staged)
        os.mkdir(empty)
        done = subprocess.run(
            [
                CMAKE,
                f"-DCPACK_TEMPORARY_DIRECTORY={staged}",
                f"-DCPACK_TOVAR_LINK_MAP={LINK_MAP}",
                f"-DCPACK_TOVAR_LINK_DIR={os.path.dirname(LINK_MAP)}",
                f"-DCPACK_TOVAR_OBJECT_DIR={os.path.dirname(LINK_MAP)}/CMakeFiles/tovar.dir",
                "-DCPACK_TOVAR_NOTICES=THIRD-PARTY-NOTICES",
                "-P",
                os.path.join(SOURCE_DIR, "cmake", "third_party_notices.cmake"),
            ],
            env=dict(os.environ, PATH=empty),  # no dpkg-query, as off Debian
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertNotEqual(done.returncode, 0)
        reason = [line for line in done.stderr.splitlines() if "dpkg-query" in line]
        self.assertEqual(len(reason), 1, done.stderr)
        self.assertIn("this system has none", reason[0])
        self.assertEqual(os.listdir(staged), [])


if __name__ == "__main__":
    SOURCE_DIR, CMAKE, COMPILER, TESTED, LINK_MAP = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=2)

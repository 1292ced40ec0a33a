"""The apt repository's part of the publishing step's check of a published tree, SITE (the goal
check-site): changes nothing, and fails, naming the file and what differs, unless SITE/apt is as
the step left it. Its InRelease and Release.gpg verify against the keys that KEYS has held at some
commit (keys.sh --history), InRelease signing Release's very text; every index, compressed or
under by-hash/, matches the size and SHA-256 that Release gives it; every file under pool/ is one
that an index names, with the same size and SHA-256, and every file an index names is there;
dists/ holds nothing else, and apt/ nothing but dists/, pool/ and the keyring package at the top.
Each keyring package in the pool holds only keys that KEYS has held, and the one at the top is the
newest, with the keys of SITE/KEYS; every other package is a file of a published version, listed
with its checksum in that version's signed SHA256SUMS. A signature by a revoked key counts for
nothing, unless SIGN_ANEW, in the environment, names apt, since the repository is signed anew.

    python3 check_repository.py SITE"""

import hashlib
import lzma
import gzip
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS_READER = os.path.join(HERE, "..", "publishing", "keys.sh")
# What tells the version folders of a published tree.
PUBLISH = os.path.join(HERE, "..", "publishing", "publish.sh")
SUITE = os.path.join("dists", "stable")
KEYRING_PACKAGE = "tovar-archive-keyring"
KEYRING = "./usr/share/keyrings/tovar-archive-keyring.gpg"
SIGNATURES = ("InRelease", "Release.gpg")


class NotAsPublished(Exception):
    pass


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def files_below(folder):
    """Every file below FOLDER, as a path relative to it."""
    return {os.path.relpath(os.path.join(top, name), folder)
            for top, _, names in os.walk(folder) for name in names}


def paragraphs(text):
    """The paragraphs of a deb822 text, each a dict of its single-line fields."""
    return [dict(re.findall(r"^([\w-]+):[ \t]*(.*)$", block, re.MULTILINE))
            for block in re.split(r"\n\s*\n", text.strip()) if block.strip()]


def keys_of(keyring):
    """The fingerprints of the keys in the file KEYRING, as the one reader of keys reads them."""
    return set(run("bash", KEYS_READER, keyring, "fingerprints").split())


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, check=False,
                          env=dict(os.environ, LC_ALL="C"))
    if done.returncode:
        raise NotAsPublished(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


def verify(signature, *data):
    """SIGNATURE checked against every key that KEYS has held, as keys.sh checks it; a revoked
    key's signature passes only where SIGN_ANEW names apt."""
    done = subprocess.run(["bash", KEYS_READER, "--history", "verify", "--expired-counts", "--",
                           signature, *data], capture_output=True, text=True, check=False)
    sys.stderr.write(done.stderr if done.returncode in (0, 3) else "")
    if done.returncode == 3:
        if "apt" in os.environ.get("SIGN_ANEW", "").split():
            return
        raise NotAsPublished(f"{signature} is signed by a revoked key: once the repository's "
                             "packages are checked, sign it anew with make -f release.mk "
                             "publish-keys ... SIGN_ANEW=apt (docs/RELEASING.md, \"A compromised "
                             "key\")")
    if done.returncode:
        raise NotAsPublished(f"{signature} does not verify against the keys that KEYS has held: "
                             f"{done.stderr.strip()}")


def clearsigned_text(path):
    """The text that the clearsigned file PATH signs, as gpg reads it."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    found = re.match(r"-----BEGIN PGP SIGNED MESSAGE-----\n(?:[^\n]+\n)*\n(.*?\n)"
                     r"-----BEGIN PGP SIGNATURE-----\n", text, re.DOTALL)
    if not found:
        raise NotAsPublished(f"{path} is not a clearsigned file")
    return re.sub(r"^- ", "", found.group(1), flags=re.MULTILINE)


def check_suite(suite):
    """The suite's signatures and indexes: {pool path: (size, SHA-256)} of what its indexes
    name."""
    for name in ("Release", *SIGNATURES):
        if not os.path.isfile(os.path.join(suite, name)):
            raise NotAsPublished(f"{suite} holds no {name}")
    release = os.path.join(suite, "Release")
    verify(os.path.join(suite, "InRelease"))
    verify(os.path.join(suite, "Release.gpg"), release)
    with open(release, encoding="utf-8") as file:
        text = file.read()
    if clearsigned_text(os.path.join(suite, "InRelease")) != text:
        raise NotAsPublished(f"{suite}/InRelease does not sign the text of its Release")
    sums = re.search(r"^SHA256:\n((?:[ \t].*\n?)*)", text, re.MULTILINE)
    if not sums:
        raise NotAsPublished(f"{release} lists no SHA256 sums")
    indexed = {}
    for line in sums.group(1).splitlines():
        checksum, size, name = line.split()
        path = os.path.join(suite, name)
        if not os.path.isfile(path):
            raise NotAsPublished(f"{path}, which {release} lists, is missing")
        if (os.path.getsize(path), sha256(path)) != (int(size), checksum):
            raise NotAsPublished(f"{path} does not have the size and SHA-256 that {release} "
                                 "gives it")
        indexed[name] = checksum
    present = files_below(suite)
    for name in sorted(present - set(indexed) - {"Release", *SIGNATURES}):
        path = os.path.join(suite, name)
        if re.search(r"(^|/)by-hash/SHA256/[0-9a-f]{64}$", name):
            if sha256(path) != os.path.basename(name):
                raise NotAsPublished(f"{path} does not have the SHA-256 that names it")
            continue
        raise NotAsPublished(f"{path} is in no index that {release} lists")

    # What the indexes name, read from each of them, compressed or not.
    named = {}
    for name in sorted(indexed):
        if not re.fullmatch(r"[^/]+/binary-[^/]+/Packages(\.gz|\.xz)?", name):
            continue
        opener = {".gz": gzip.open, ".xz": lzma.open}.get(os.path.splitext(name)[1], open)
        with opener(os.path.join(suite, name), "rt", encoding="utf-8") as file:
            for paragraph in paragraphs(file.read()):
                entry = (int(paragraph["Size"]), paragraph["SHA256"], paragraph["Package"],
                         paragraph["Version"])
                if named.setdefault(paragraph["Filename"], entry) != entry:
                    raise NotAsPublished(f"the indexes of {suite} name "
                                         f"{paragraph['Filename']} twice, differently")
    if not named:
        raise NotAsPublished(f"{release} lists no Packages index")
    return named


def check(site):
    repository = os.path.join(site, "apt")
    versions = run("bash", PUBLISH, "versions", site).split()
    if not os.path.isdir(repository):
        if versions:
            raise NotAsPublished(f"{site} holds releases, and no apt repository")
        print(f"check_repository.py: {site} holds no apt repository yet")
        return
    top = os.path.join(repository, f"{KEYRING_PACKAGE}.deb")
    for name in sorted(set(os.listdir(repository)) - {"dists", "pool", os.path.basename(top)}):
        raise NotAsPublished(f"{repository} holds {name}, which no publish makes")
    dists = os.path.join(repository, "dists")
    if not os.path.isdir(os.path.join(repository, SUITE)):
        raise NotAsPublished(f"{repository} holds no {SUITE}")
    for name in sorted(set(os.listdir(dists)) - {"stable"}):
        raise NotAsPublished(f"{dists} holds {name}, which no publish makes")
    named = check_suite(os.path.join(repository, SUITE))

    pool = files_below(os.path.join(repository, "pool"))
    for name in sorted({os.path.relpath(path, "pool") for path in named} - pool):
        raise NotAsPublished(f"{repository}/pool lacks {name}, which its indexes name")
    # Each published version's files, by name, with their checksums as signed.
    released = {}
    for version in versions:
        with open(os.path.join(site, version, "SHA256SUMS"), encoding="utf-8") as file:
            released.update({line.split()[1]: line.split()[0] for line in file})
    history = keys_of_history()
    keyrings = []
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(pool):
            path = os.path.join(repository, "pool", name)
            entry = named.get(os.path.join("pool", name))
            if not entry:
                raise NotAsPublished(f"{path} is in no index")
            size, checksum, package, version = entry
            if (os.path.getsize(path), sha256(path)) != (size, checksum):
                raise NotAsPublished(f"{path} does not have the size and SHA-256 that its index "
                                     "gives it")
            if package == KEYRING_PACKAGE:
                keys = keys_in(path, work)
                if not keys <= history:
                    raise NotAsPublished(f"{path} holds keys that KEYS never held: "
                                         f"{' '.join(sorted(keys - history))}")
                keyrings.append((version, path))
            elif released.get(os.path.basename(name)) != checksum:
                raise NotAsPublished(f"{path} is no file of a published version, with the "
                                     "checksum that its SHA256SUMS gives it")
        if not os.path.isfile(top):
            raise NotAsPublished(f"{repository} holds no {os.path.basename(top)}")
        if not keyrings:
            raise NotAsPublished(f"{repository}/pool holds no keyring package")
        newest = max(keyrings, key=lambda keyring: DebianVersion(keyring[0]))
        with open(top, "rb") as file, open(newest[1], "rb") as pooled:
            if file.read() != pooled.read():
                raise NotAsPublished(f"{top} is not the newest keyring package of the pool, "
                                     f"{newest[0]}")
        if keys_in(top, work) != keys_of(os.path.join(site, "KEYS")):
            raise NotAsPublished(f"{top} does not hold the keys of {site}/KEYS")
    print(f"check_repository.py: {repository} is as published, with {len(pool)} packages")


def keys_in(package, work):
    """The fingerprints of the keys in the keyring package PACKAGE, unpacked in WORK."""
    keyring = os.path.join(work, "keyring.gpg")
    with open(keyring, "wb") as file:
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True,
                             check=True).stdout
        file.write(subprocess.run(["tar", "-xO", KEYRING], input=tar, capture_output=True,
                                  check=True).stdout)
    return keys_of(keyring)


def keys_of_history():
    return set(run("bash", KEYS_READER, "--history", "fingerprints").split())


class DebianVersion:
    """A Debian version, ordered as dpkg orders them."""

    def __init__(self, version):
        self.version = version

    def __lt__(self, other):
        return subprocess.run(["dpkg", "--compare-versions", self.version, "lt", other.version],
                              check=False).returncode == 0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    site = os.path.abspath(sys.argv[1])
    try:
        check(site)
    except NotAsPublished as fault:
        sys.exit(f"check_repository.py: {fault}: {site} is not as it was published; fetch it "
                 "again, or find out who changed it")


if __name__ == "__main__":
    main()

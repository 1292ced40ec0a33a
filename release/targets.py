"""The release's targets, as CMakePresets.json and the preset files it includes give them: the one
place that says which targets there are and what each is. release.mk, the stages' scripts and the
release's tests all ask it. Each query prints its answer one item a line, and fails, with the
reason, rather than print a short or empty list.

    python3 release/targets.py targets                the targets: one per release-* workflow
    python3 release/targets.py source-target          the target whose workflow makes the source
                                                      archive
    python3 release/targets.py triplets               each cross-built Linux target's GNU triplet
    python3 release/targets.py debian-architectures   the Debian architectures that the Debian
                                                      packages are built for: the build machine's,
                                                      and each cross-built Linux target's
    python3 release/targets.py foreign-architectures  those of them that are not the build
                                                      machine's
    python3 release/targets.py emulator ARCHITECTURE  what runs a program of the Debian
                                                      ARCHITECTURE here (nothing for the build
                                                      machine's own)
    python3 release/targets.py linux-processors       each Linux target, with the GNU name of the
                                                      processor it runs on: the build machine's
                                                      for the target built without a toolchain
                                                      file, and its triplet's for a cross-built one
    python3 release/targets.py check-architectures WHAT ARCHITECTURE...
                                                      fails unless the Debian ARCHITECTUREs of
                                                      WHAT are exactly the targets' own"""

import functools
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRESETS = os.path.join(ROOT, "CMakePresets.json")
WORKFLOW_PREFIX = "release-"
# The build preset that makes the source archive, which one target's workflow builds.
SOURCE_ARCHIVE = "source_archive"
# The toolchain file of the cross-built Linux targets, which takes their GNU triplet.
MULTIARCH_TOOLCHAIN = "cmake/linux-multiarch.cmake"


class TargetsError(Exception):
    """What the presets or the machine do not say, that the release needs."""


def read_presets(path):
    """Every preset of the file at PATH and of the files it includes, by kind."""
    with open(path, encoding="utf-8") as file:
        found = json.load(file)
    for included in found.get("include", []):
        for kind, listed in read_presets(os.path.join(os.path.dirname(path), included)).items():
            if kind.endswith("Presets"):
                found.setdefault(kind, []).extend(listed)
    return found


@functools.lru_cache(maxsize=None)
def presets():
    return read_presets(PRESETS)


def by_name(kind):
    return {preset["name"]: preset for preset in presets().get(kind, [])}


def cache_variable(name, variable):
    """The value of the cache VARIABLE in the configure preset NAME, as it inherits it."""
    configure = by_name("configurePresets")
    if name not in configure:
        raise TargetsError(f"{PRESETS} has no configure preset {name}")
    preset = configure[name]
    if variable in preset.get("cacheVariables", {}):
        return preset["cacheVariables"][variable]
    inherited = preset.get("inherits", [])
    for parent in [inherited] if isinstance(inherited, str) else inherited:
        value = cache_variable(parent, variable)
        if value is not None:
            return value
    return None


def workflows():
    """{target: its release workflow}, in the file's order."""
    found = {workflow["name"][len(WORKFLOW_PREFIX):]: workflow
             for workflow in presets().get("workflowPresets", [])
             if workflow["name"].startswith(WORKFLOW_PREFIX)}
    if not found:
        raise TargetsError(f"{PRESETS} has no {WORKFLOW_PREFIX}* workflow, so no target")
    return found


def targets():
    return list(workflows())


def configure_preset(target):
    """The configure preset of TARGET's release workflow: its first step."""
    return workflows()[target]["steps"][0]["name"]


def source_target():
    """The one target whose release workflow builds the source archive."""
    build = by_name("buildPresets")
    found = [target for target, workflow in workflows().items()
             if any(step["type"] == "build"
                    and SOURCE_ARCHIVE in build.get(step["name"], {}).get("targets", [])
                    for step in workflow["steps"])]
    if len(found) != 1:
        raise TargetsError(f"{len(found)} release workflows build {SOURCE_ARCHIVE}, not one: "
                           f"{', '.join(found) or 'none'}")
    return found[0]


def toolchain_file(name):
    """The toolchain file of the configure preset NAME, as it inherits it."""
    preset = by_name("configurePresets")[name]
    if "toolchainFile" in preset:
        return preset["toolchainFile"]
    inherited = preset.get("inherits", [])
    for parent in [inherited] if isinstance(inherited, str) else inherited:
        if found := toolchain_file(parent):
            return found
    return None


def placed_toolchain_file(target):
    """The toolchain file of TARGET's configure preset, as a path in the source tree, or None
    where it has none: the file that CMake takes, however the preset spells it. ${sourceDir}
    names the source tree, and a relative path stands below it, as CMake finds it where the build
    folder lacks it; a file that is not there, or any other macro, cannot be placed here."""
    spelled = toolchain_file(configure_preset(target))
    if spelled is None:
        return None
    path = spelled.replace("${sourceDir}", ROOT)
    if "$" in path or not os.path.isfile(os.path.join(ROOT, path)):
        raise TargetsError(f"{target}'s toolchain file {spelled} cannot be placed: name a file "
                           "of the source tree, as ${sourceDir}/PATH or PATH")
    return os.path.realpath(os.path.join(ROOT, path))


def triplets():
    """{target: GNU triplet} of the cross-built Linux targets: those whose presets take the
    multiarch toolchain file, which must name their triplet, as no other's may."""
    found = {}
    multiarch = os.path.realpath(os.path.join(ROOT, MULTIARCH_TOOLCHAIN))
    for target in targets():
        triplet = cache_variable(configure_preset(target), "TOVAR_GNU_TRIPLET")
        if placed_toolchain_file(target) == multiarch:
            if not triplet:
                raise TargetsError(f"{target} is cross-built with {MULTIARCH_TOOLCHAIN}, and its "
                                   "preset names no TOVAR_GNU_TRIPLET")
            found[target] = triplet
        elif triplet:
            raise TargetsError(f"{target}'s preset names TOVAR_GNU_TRIPLET {triplet}, which only "
                               f"{MULTIARCH_TOOLCHAIN} takes, and it is not built with that file")
    return found


def command_output(*command):
    """What COMMAND prints, stripped; its warnings are shown only when it fails."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as error:
        raise TargetsError(f"{command[0]} cannot be started: {error}") from error
    if done.returncode != 0 or not done.stdout.strip():
        raise TargetsError(f"{' '.join(command)} failed ({done.returncode}): "
                           f"{done.stderr.strip() or 'it printed nothing'}")
    return done.stdout.strip()


def native_architecture():
    return command_output("dpkg", "--print-architecture")


@functools.lru_cache(maxsize=None)
def debian_architecture(triplet):
    # dpkg-architecture warns that the triplet is not that of the compiler it finds: it is not
    # meant to be.
    return command_output("dpkg-architecture", f"--host-type={triplet}", "--query",
                          "DEB_HOST_ARCH")


def foreign_architectures():
    """{Debian architecture: target} of the cross-built Linux targets."""
    found = {}
    for target, triplet in triplets().items():
        architecture = debian_architecture(triplet)
        if architecture in found or architecture == native_architecture():
            raise TargetsError(f"{target} builds for {architecture}, as another target does")
        found[architecture] = target
    return found


def debian_architectures():
    return [native_architecture(), *foreign_architectures()]


def linux_processors():
    """"TARGET PROCESSOR" of each Linux target: the one built on this Debian machine with no
    toolchain file, for its processor, and each cross-built one, for its triplet's."""
    cross_built = triplets()
    found = []
    for target in targets():
        if target in cross_built:
            found.append(f"{target} {cross_built[target].split('-')[0]}")
        elif placed_toolchain_file(target) is None:
            found.append(f"{target} "
                         f"{command_output('dpkg-architecture', '--query', 'DEB_HOST_GNU_CPU')}")
    if not found:
        raise TargetsError("no target builds for Linux")
    return found


def check_architectures(what, *found):
    """Fails, naming what is missing and what is not expected, unless the Debian architectures
    FOUND of WHAT are exactly those that the targets build for."""
    expected, found = set(debian_architectures()), set(found)
    if found != expected:
        raise TargetsError(f"{what} are for {', '.join(sorted(found)) or 'no architecture'}; the "
                           f"targets build for {', '.join(sorted(expected))}: missing "
                           f"{', '.join(sorted(expected - found)) or 'none'}, unexpected "
                           f"{', '.join(sorted(found - expected)) or 'none'}")
    return []


def emulator(architecture):
    """The command that runs a program of ARCHITECTURE here, as its target's preset names it."""
    if architecture == native_architecture():
        return []
    foreign = foreign_architectures()
    if architecture not in foreign:
        raise TargetsError(f"no target builds for {architecture}: the targets build for "
                           f"{', '.join(debian_architectures())}")
    found = cache_variable(configure_preset(foreign[architecture]),
                           "CMAKE_CROSSCOMPILING_EMULATOR")
    if not found:
        raise TargetsError(f"the preset of {foreign[architecture]} names no emulator")
    return found.split(";")


QUERIES = {"targets": targets, "source-target": lambda: [source_target()],
           "triplets": lambda: list(triplets().values()),
           "debian-architectures": debian_architectures,
           "foreign-architectures": lambda: list(foreign_architectures()), "emulator": emulator,
           "linux-processors": linux_processors,
           "check-architectures": check_architectures}


def main(arguments):
    if not arguments or arguments[0] not in QUERIES:
        sys.exit(__doc__.split("\n\n", 1)[1])
    try:
        answer = QUERIES[arguments[0]](*arguments[1:])
        if answer:
            print(*answer, sep="\n")
    except (TargetsError, KeyError, OSError, ValueError, TypeError) as error:
        sys.exit(f"targets.py {' '.join(arguments)}: {error}")


if __name__ == "__main__":
    main(sys.argv[1:])

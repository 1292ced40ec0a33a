"""Prints the GNU triplet of each cross-built Linux target, one a line, as the configure preset of
its release workflow gives it (TOVAR_GNU_TRIPLET, inherited or its own), read from the project's
presets and the preset files they include. release.mk names the targets' Debian architectures,
their cross compilers and their libraries from these.

    python3 release/multiarch-triplets.py"""

import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def presets(path):
    """Every preset of the file at PATH and of the files it includes, by kind."""
    with open(path, encoding="utf-8") as file:
        found = json.load(file)
    for included in found.get("include", []):
        for kind, listed in presets(os.path.join(os.path.dirname(path), included)).items():
            if kind.endswith("Presets"):
                found.setdefault(kind, []).extend(listed)
    return found


def cache_variable(configure, name, variable):
    """The value of the cache VARIABLE in the configure preset NAME, as it inherits it."""
    preset = configure[name]
    if variable in preset.get("cacheVariables", {}):
        return preset["cacheVariables"][variable]
    inherited = preset.get("inherits", [])
    for parent in [inherited] if isinstance(inherited, str) else inherited:
        value = cache_variable(configure, parent, variable)
        if value is not None:
            return value
    return None


every = presets(os.path.join(ROOT, "CMakePresets.json"))
configure = {preset["name"]: preset for preset in every.get("configurePresets", [])}
for workflow in every.get("workflowPresets", []):
    if workflow["name"].startswith("release-"):
        triplet = cache_variable(configure, workflow["steps"][0]["name"], "TOVAR_GNU_TRIPLET")
        if triplet:
            print(triplet)

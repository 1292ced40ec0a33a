"""The Windows architectures, with Windows Installer's names for them, and the one reader of a
Windows Installer package (with msitools' msiinfo), for the installers' scripts and tests. As a
command, it prints what the installers' shell scripts ask:

    python3 msi_tables.py property MSI NAME        a property, from the Property table
    python3 msi_tables.py summary MSI FIELD        a field of the summary information
    python3 msi_tables.py architecture MSI         the Windows architecture the package is for
    python3 msi_tables.py win64 ARCHITECTURE       yes for a 64-bit architecture, else no"""

import subprocess
import sys

# Each Windows architecture as the targets and winget name it, with Windows Installer's names: the
# platform of a package's summary, which Windows refuses a package for another platform by, the
# folder property and the folder of Program Files it installs into on 64-bit Windows.
ARCHITECTURES = {
    "x86": {"platform": "Intel", "win64": "no", "folder_property": "ProgramFilesFolder",
            "program_files": "Program Files (x86)"},
    "x64": {"platform": "x64", "win64": "yes", "folder_property": "ProgramFiles64Folder",
            "program_files": "Program Files"},
}


def table(msi, name):
    """The rows of a table of MSI, each a dict of its columns, as msiinfo exports it."""
    lines = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def summary(msi):
    """The package's summary information: {field: value}."""
    shown = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True,
                           check=True).stdout
    return dict(line.split(": ", 1) for line in shown.splitlines() if ": " in line)


def architecture(msi):
    """The Windows architecture of the package MSI, from its summary's platform."""
    platform = summary(msi).get("Template", "").split(";")[0]
    found = [name for name, names in ARCHITECTURES.items() if names["platform"] == platform]
    if not found:
        raise LookupError(f"{msi} is for no Windows architecture known here: {platform!r}")
    return found[0]


def looked_up(values, name, what):
    if name not in values:
        raise LookupError(f"no {what} {name!r}")
    return values[name]


QUERIES = {
    "property": lambda msi, name: looked_up(properties(msi), name, f"property of {msi} named"),
    "summary": lambda msi, field: looked_up(summary(msi), field, f"summary field of {msi} named"),
    "architecture": architecture,
    "win64": lambda name: looked_up(ARCHITECTURES, name, "Windows architecture")["win64"],
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in QUERIES:
        sys.exit(__doc__.split("\n\n", 1)[1])
    try:
        print(QUERIES[sys.argv[1]](*sys.argv[2:]))
    except (LookupError, TypeError, OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"msi_tables.py {' '.join(sys.argv[1:])}: {error}")

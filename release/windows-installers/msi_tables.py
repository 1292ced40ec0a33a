"""What the installers' tests read of a Windows Installer package, with msitools' msiinfo."""

import subprocess

# The platforms of a package's summary, as Windows Installer names them: a package for another
# is refused.
PLATFORMS = {"x86": "Intel", "x64": "x64"}


def table(msi, name):
    """The rows of a table of MSI, each a dict of its columns, as msiinfo exports it."""
    lines = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}

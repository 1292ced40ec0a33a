"""Wine as the Windows programs' tests run it: in a prefix of their own, named by the environment
that environment() gives, with one server kept running in it from the first test to the last.

    python3 wine.py environment PREFIX   prints that environment, one NAME=VALUE a line
    python3 wine.py start PREFIX         prepares PREFIX and starts its server; safe to run again
    python3 wine.py stop PREFIX          ends PREFIX's server, which then writes its registry"""

import os
import shutil
import subprocess
import sys
import tempfile

# Debian keeps Wine's 64-bit loader out of PATH. It runs natively, while the default `wine` is the
# 32-bit one wherever 32-bit Wine is installed, and that may run under an emulator.
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
# A program that crashes must end at once with a failure status. Wine's debugger would start
# instead, write into the program's output and end with status 0, or hang.
NO_CRASH_DIALOGUE = r"""Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="false"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="false"
"""
# What Wine's services, which outlive the command that starts them, write goes nowhere: they
# would hold that command's output open.
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def environment(prefix):
    """The variables that have Wine run in PREFIX: quietly, without the menu entries, Mono and
    Gecko that setting up a prefix would otherwise add or look for."""
    return {"WINEPREFIX": prefix, "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree,mshtml="}


def stop(prefix):
    """Ends PREFIX's server, if one runs, and waits for it."""
    variables = dict(os.environ, **environment(prefix))
    subprocess.run(["wineserver", "-k"], env=variables, stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wineserver", "-w"], env=variables, check=False)


def start(prefix):
    """Prepares PREFIX, creating it on the first start, and leaves its server and Wine's services
    running; a server left by an earlier run is replaced."""
    os.makedirs(prefix, exist_ok=True)
    stop(prefix)
    variables = dict(os.environ, **environment(prefix))
    subprocess.run(["wineserver", "-p"], env=variables, check=True, **QUIET)
    with tempfile.NamedTemporaryFile("w", suffix=".reg", dir=prefix) as registry:
        registry.write(NO_CRASH_DIALOGUE)
        registry.flush()
        imported = subprocess.run([WINE64, "regedit", "/S", registry.name], env=variables,
                                  **QUIET, check=False)
    shown = subprocess.run([WINE64, "reg", "query",
                            r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                            "/v", "Debugger"], env=variables, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, check=False)
    if imported.returncode or "false" not in shown.stdout:
        sys.exit(f"wine.py: could not turn Wine's crash dialogue off in {prefix}: {shown.stderr}")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("environment", "start", "stop"):
        sys.exit("usage: wine.py environment|start|stop PREFIX")
    action, where = sys.argv[1:]
    if action == "environment":
        print("\n".join(f"{name}={value}" for name, value in environment(where).items()))
    else:
        globals()[action](where)

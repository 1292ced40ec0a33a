#!/bin/sh
# Prepares the Wine prefix that a Windows build's tests run in ($WINEPREFIX) and keeps its server
# running for the tests that follow, until `wineserver -k` ends it. Safe to run again.
set -eu
: "${WINEPREFIX:?names the prefix to prepare}"
mkdir -p "$WINEPREFIX"

# Debian keeps Wine's 64-bit loader out of PATH. It runs natively, while the default `wine` is
# the 32-bit one wherever 32-bit Wine is installed, and that may run under an emulator.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)

# One server for the whole run, with Wine's own services started once; one left by an earlier
# run is replaced. Its output goes nowhere: a server holding a test's pipe open would hold up the
# test until the server ends.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1

# A program that crashes must end at once with a failure status. Wine's debugger would start
# instead, write into the program's output and end with status 0, or hang.
registry=$(mktemp)
trap 'rm -f "$registry"' EXIT
cat >"$registry" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="false"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"="false"
REG
# The first start in a new prefix also creates it, which takes a while. Wine's services started
# here outlive the script, so they must not hold its output open either: what they write goes to
# a log, which is shown when this fails.
log=$WINEPREFIX/prepare.log
if ! "$wine64" regedit /S "$registry" </dev/null >"$log" 2>&1 ||
  ! "$wine64" reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger </dev/null 2>>"$log" | grep -q false; then
  cat "$log" >&2
  echo "wine_prefix.sh: could not turn Wine's crash dialogue off in $WINEPREFIX" >&2
  exit 1
fi

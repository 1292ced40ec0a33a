#!/usr/bin/env bash
# Prepares a Debian amd64 machine to run 32-bit Windows programs under Wine, as the 32-bit Windows
# program's tests do; the tests prepare the Wine prefix they run in themselves. Safe to run again:
# each step is skipped when it is already done.
#
#   bash tools/setup-wine32.sh [APT-GET OPTION...]
#
# What it changes on the machine, as root:
#  - adds the backports suite of the machine's Debian release to apt's sources, from the mirror
#    that the release comes from, and has apt take QEMU's user-mode emulators, the package
#    qemu-user, from there: QEMU 8 and later keep track of the emulated address space as ranges
#    rather than page by page, and so start 32-bit Wine several times faster than Debian 12's
#    QEMU 7.2;
#  - adds the i386 architecture to dpkg and installs wine, wine64, wine32:i386 and qemu-user,
#    with the apt-get options given: with what they recommend unless --no-install-recommends is
#    among them;
#  - where the kernel refuses 32-bit programs: mounts binfmt_misc and registers the handler
#    "qemu-i386", which has QEMU run every 32-bit x86 program (Linux ELF) from then on, and
#    registers it again where it still runs another QEMU than the one installed. It stays in
#    force until the machine restarts or it is removed:
#      echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386
#    Its interpreter is the link /usr/local/libexec/qemu-binfmt/i386-binfmt-P.
set -euo pipefail

fail() {
  printf 'setup-wine32.sh: %s\n' "$*" >&2
  exit 1
}
as_root() {
  ((EUID == 0)) || fail "$1 needs root: run this script as root (sudo bash $0)"
}

# shellcheck source=tools/debian-sources.sh
. "$(dirname "$0")/debian-sources.sh"
# The machine's own Debian release, its mirror and its backports, as apt's package lists name
# them, which a new machine may not have yet.
found=$(debian_sources) || {
  as_root "reading apt's package lists"
  apt-get update
  found=$(debian_sources) || fail "apt's sources name no Debian release"
}
read -r release mirror _ backports <<<"$found"
if [[ $backports == - ]]; then
  backports=$release-backports
  as_root "adding $backports to apt's sources"
  cat >"/etc/apt/sources.list.d/$backports.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: $backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update
fi
pin=/etc/apt/preferences.d/qemu-user
if [[ ! -f $pin ]]; then
  as_root "having apt take qemu-user from $backports"
  printf 'Package: qemu-user\nPin: release n=%s\nPin-Priority: 500\n' "$backports" >"$pin"
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root "adding the i386 architecture"
  dpkg --add-architecture i386
fi
bash "$(dirname "$0")/install-missing.sh" "$@" wine wine64 wine32:i386 qemu-user
# A qemu-user installed before the pin is brought to the version the pin gives.
if [[ $(dpkg-query -W -f='${Version}' qemu-user) != \
  "$(apt-cache policy qemu-user | sed -n 's/^  Candidate: //p')" ]]; then
  as_root "bringing qemu-user to the version from $backports"
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" qemu-user
fi

qemu=/usr/bin/qemu-i386
wine32=/usr/lib/wine/wine
binfmt=/proc/sys/fs/binfmt_misc
handler=$binfmt/qemu-i386
# Debian's qemu-i386 keeps the program's own argv[0] when it is started under a name that ends in
# -binfmt-P; Wine's 32-bit loader starts itself again by that name.
interpreter=/usr/local/libexec/qemu-binfmt/i386-binfmt-P
# The handler runs the QEMU that was installed when it was registered, which an upgrade leaves
# running; QEMU says which it is when QEMU_VERSION is set.
if [[ -e $handler ]] && grep -qx "interpreter $interpreter" "$handler" &&
  [[ $(QEMU_VERSION=1 "$wine32" | head -1) != "$("$qemu" --version | head -1)" ]]; then
  as_root "registering the installed QEMU for 32-bit programs in place of the one the kernel holds"
  echo -1 >"$handler"
fi
if [[ ! -e $handler ]] && ! "$wine32" --version >/dev/null 2>&1; then
  as_root "registering QEMU to run 32-bit programs, which this kernel refuses,"
  if [[ ! -e $binfmt/register ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" ||
      fail "binfmt_misc cannot be mounted here, so 32-bit programs cannot run"
  fi
  mkdir -p "$(dirname "$interpreter")"
  ln -sfn "$qemu" "$interpreter"
  # QEMU's usual pattern for 32-bit x86 executables and shared objects. The flags: O hands QEMU
  # the open program, P keeps its argv[0], F opens the interpreter now, so that it works in any
  # mount namespace.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::$magic:$mask:$interpreter:OPF" >"$binfmt/register" ||
    fail "the kernel refused the qemu-i386 handler"
fi
if [[ -e $handler ]] && ! grep -qx enabled "$handler"; then
  fail "the binfmt_misc handler qemu-i386 is disabled; as root: echo 1 > $handler"
fi
"$wine32" --version >/dev/null || fail "32-bit Wine still cannot start"
echo "setup-wine32.sh: 32-bit Wine runs here"

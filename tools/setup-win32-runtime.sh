#!/usr/bin/env bash
# Sets up the 32-bit Windows runtime the tests run the shipped module in:
# 32-bit Wine (wine32:i386), executed by qemu-user 10 from bookworm-backports
# through binfmt_misc. Bookworm's own qemu 7.2 cannot run it (it ignores
# MAP_FIXED_NOREPLACE, and Wine fails to map its shared user data).
#
# Every step is skipped quietly when already done. A step that cannot be done
# stops with its name and the command to run by hand: the 32-bit tests are
# never skipped in silence. Called by install-deps.sh (make deps).
set -euo pipefail

step=""
stop() {
  echo "setup-win32-runtime: cannot $step." >&2
  echo "  $1" >&2
  exit 1
}
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo "$@"
  else stop "needs root; run as root: $*"
  fi
}

qemu=/usr/bin/qemu-i386
qemu_is_10() {
  [ -x "$qemu" ] && "$qemu" --version 2>/dev/null | head -n1 | grep -Eq 'version ([1-9][0-9])\.'
}
# apt-get that waits while another install holds the package lock.
apt=$(dirname "$0")/apt-get.sh
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

need_update=
step="add the i386 architecture (dpkg --add-architecture i386)"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386 || stop "run as root: dpkg --add-architecture i386"
  need_update=1
fi

# bookworm-backports through the mirror the apt sources already name.
step="add bookworm-backports to the apt sources"
if ! qemu_is_10 && ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  mirror=$(grep -hs -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
    | grep -o 'https\?://[^ ]*/debian/\?' | grep -v security | head -n1 || true)
  [ -n "$mirror" ] || stop "no Debian mirror in /etc/apt/sources.list*; add a bookworm-backports source by hand"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
    "$mirror" /usr/share/keyrings/debian-archive-keyring.gpg \
    | as_root tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null \
    || stop "write /etc/apt/sources.list.d/bookworm-backports.sources as root"
  need_update=1
fi

missing=()
installed wine32:i386 || missing+=(wine32:i386)
# Not the runtime, but i386 as well: GoogleTest for the pixel loops' 32-bit tests.
installed libgtest-dev:i386 || missing+=(libgtest-dev:i386)
qemu_is_10 || missing+=(qemu-user/bookworm-backports)
if [ ${#missing[@]} -gt 0 ]; then
  step="install ${missing[*]}"
  echo "installing: ${missing[*]} (a few minutes)" >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root "$apt" update -qq >/dev/null || stop "run as root: apt-get update"
  as_root "$apt" install -y -qq "${missing[@]}" >/dev/null \
    || stop "run as root: apt-get install ${missing[*]}"
  qemu_is_10 || stop "$qemu is still not qemu 10: $("$qemu" --version | head -n1)"
elif [ -n "$need_update" ]; then
  as_root "$apt" update -qq >/dev/null || true
fi

binfmt=/proc/sys/fs/binfmt_misc
step="mount binfmt_misc"
if [ ! -e "$binfmt/register" ]; then
  as_root mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null \
    || stop "run as root: mount -t binfmt_misc binfmt_misc $binfmt (a container needs it allowed)"
fi

# i386 ELF to qemu 10, with F: the kernel opens the interpreter once, now.
step="register qemu-i386 with binfmt_misc"
entry=$binfmt/qemu-i386
if [ -e "$entry" ] && ! { grep -qx enabled "$entry" && grep -qx "interpreter $qemu" "$entry" \
                          && grep -q '^flags:.*F' "$entry"; }; then
  echo -1 | as_root tee "$entry" >/dev/null || stop "run as root: echo -1 > $entry"
fi
if [ ! -e "$entry" ]; then
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:$qemu:F" | as_root tee "$binfmt/register" >/dev/null \
    || stop "run as root: echo ':qemu-i386:M::$magic:$mask:$qemu:F' > $binfmt/register"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Idempotent and silent when everything is already there. With arguments, it
# installs those packages instead (make bench's own, for instance).
set -euo pipefail

default_packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  googletest libgtest-dev libbenchmark-dev libstb-dev libfast-float-dev clang libclang-rt-dev
  wine wine64 xvfb xauth
  python3 python3-pefile python3-capstone
  g++-multilib qemu-user
  # the AVX-512 loops' tests: a PC emulator whose processors have AVX-512
  bochs bochsbios vgabios bochs-term
  # the huegrade tool: its option parser, and the gradients GIMP, GMT and
  # Krita ship, which its tests convert (about 65 MB to fetch, 250 MB installed)
  libcli11-dev gimp-data gmt-common krita-data
  # make package: the release archive
  zip unzip
  # the sources of the decimal-comma locales a test makes for itself
  locales
)
if [ $# -gt 0 ]; then packages=("$@"); else packages=("${default_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Through apt-get.sh: it waits while another install holds the package lock.
  apt=$(dirname "$0")/apt-get.sh
  "${sudo_cmd[@]}" "$apt" update -qq >/dev/null
  "${sudo_cmd[@]}" "$apt" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The 32-bit Windows runtime the shipped module is tested in.
[ $# -gt 0 ] || "$(dirname "$0")/setup-win32-runtime.sh"

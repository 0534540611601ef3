#!/usr/bin/env bash
# The Debian packages only `make bench` needs, installed when missing: OpenCV's
# core and imgproc for the comparison in pixel_bench (never linked into the
# module), and gnuplot for the plot. Kept out of install-deps.sh so that a
# build or a test run does not fetch them.
set -euo pipefail

packages=(libopencv-imgproc-dev gnuplot-nox)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Builds the release package for Windows users:
#   tools/package.sh DIST_DIR
# writes DIST_DIR/huegrade-VERSION.zip with the 32-bit module and tool of
# DIST_DIR, the library's maps in a folder of their own and README.txt
# (CRLF line ends). VERSION comes from ui/resource.h, the version
# resource's own source. The archive's dates are fixed, so that the same
# inputs give the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "$1" && pwd)
version=$(sed -nE 's/^#define HG_VERSION ([0-9]+), *([0-9]+), *([0-9]+), *[0-9]+ *$/\1.\2.\3/p' "$root/ui/resource.h")
[ -n "$version" ] || { echo "package: no HG_VERSION in ui/resource.h" >&2; exit 1; }
for f in huegrade.ape huegrade.exe; do
  [ -f "$dist/$f" ] || { echo "package: $dist/$f is missing: make win32 first" >&2; exit 1; }
done
maps=("$root"/library/*.hgd)
[ "${#maps[@]}" -eq 50 ] || { echo "package: library/ holds ${#maps[@]} maps, not 50" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top="$stage/huegrade-$version"
mkdir -p "$top/Huegrade Maps"
cp "$dist/huegrade.ape" "$dist/huegrade.exe" "$top/"
cp "${maps[@]}" "$top/Huegrade Maps/"
{
  sed "s/@VERSION@/$version/g" "$root/tools/package-readme.txt"
  while IFS=$'\t' read -r name source licence what; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    printf '  %-10s %s\n             from %s; %s\n' "$name.hgd" "$what" "$source" "$licence"
  done <"$root/library/sources.tsv"
} | sed 's/$/\r/' >"$top/README.txt"

find "$stage" -exec touch -h -d '2026-01-01 00:00:00' {} +
out="$dist/huegrade-$version.zip"
rm -f "$out"
(cd "$stage" && find "huegrade-$version" -type f -print | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$out.tmp")
mv "$out.tmp" "$out"
echo "package: $out"

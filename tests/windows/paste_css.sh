#!/bin/sh
# Converts CSS gradients of the corpus (tests/tools/css) with the native
# tool, lists each text beside its map for the Windows test, then runs it:
#   paste_css.sh native-huegrade work-folder command...
# The test pastes each text into the editor of the module under test and
# compares the map it gets with the native tool's, record for record.
tool=$1 work=$2
shift 2
[ -x "$tool" ] || { echo "no native tool at $tool: build it first (make native)"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
manifest="$work/manifest.txt"
: >"$manifest"
n=0
for f in "$(cd "$(dirname "$0")/../tools/css" && pwd)"/*.css; do
  n=$((n + 1))
  "$tool" convert "$f" -o "$work/$n.hgd" >/dev/null 2>&1 || { echo "paste_css: the tool refuses $f"; exit 1; }
  printf 'Z:%s\tZ:%s\r\n' "$(printf %s "$f" | tr / '\\')" "$(printf %s "$work/$n.hgd" | tr / '\\')" >>"$manifest"
done
echo "paste_css: $(wc -l <"$manifest") CSS texts listed"
HUEGRADE_PASTE_MANIFEST="Z:$(printf %s "$manifest" | tr / '\\')"
export HUEGRADE_PASTE_MANIFEST
exec "$@"

#!/bin/sh
# Converts every CSS gradient of the corpus (tests/tools/css) with the native
# tool, lists each text beside its map for the Windows test, then runs it:
#   paste_css.sh native-huegrade work-folder command...
# The test pastes each text into the editor of the module under test and
# compares the map it gets with the native tool's, record for record.
tests=$(cd "$(dirname "$0")/.." && pwd)
. "$tests/windows/corpus_manifest.sh"
manifest_start "$1" "$2"
shift 2
for f in "$tests"/tools/css/*.css; do
  manifest_add "$f" || { echo "paste_css: the tool refuses $f"; exit 1; }
done
echo "paste_css: $(wc -l <"$manifest") CSS texts listed"
manifest_run HUEGRADE_PASTE_MANIFEST "$@"

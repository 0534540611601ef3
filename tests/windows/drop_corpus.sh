#!/bin/sh
# Converts every gradient file that GIMP, GMT and Krita install with the
# native tool (one map file each; files of several gradients are left out),
# and makes the map of each test picture (tests/tools/pictures) and of some
# CSS gradients (tests/tools/css),
# lists each source beside its map for the Windows test, then runs that test:
#   drop_corpus.sh native-huegrade work-folder command...
# The test drops each source onto the editor of the module under test and
# compares the map it gets with the native tool's, record for record.
# HUEGRADE_DROP_STRIDE=N keeps every Nth file, from the HUEGRADE_DROP_FIRST-th
# (default 0): qemu runs the sampling's floating point 10-45 times slower than the
# processor, and the two builds share the files out. HUEGRADE_DROP_ALSO names
# files (without their folders) kept besides.
tests=$(cd "$(dirname "$0")/.." && pwd)
. "$tests/windows/corpus_manifest.sh"
manifest_start "$1" "$2"
shift 2
n=0
stride=${HUEGRADE_DROP_STRIDE:-1}
first=${HUEGRADE_DROP_FIRST:-0}
for folder in /usr/share/gimp/2.0/gradients /usr/share/gmt/cpt /usr/share/krita/gradients; do
  [ -d "$folder" ] || continue
  find "$folder" -type f \( -name '*.ggr' -o -name '*.cpt' -o -name '*.svg' \) | sort >"$work/files"
  while IFS= read -r f; do
    n=$((n + 1))
    case " ${HUEGRADE_DROP_ALSO:-} " in
    *" ${f##*/} "*) ;;
    *) [ $((n % stride)) -eq "$first" ] || continue ;;
    esac
    manifest_add "$f"
  done <"$work/files"
done
# Pictures, in both builds: a photo gives the tool's palette map, a PNG of a
# gradient (each column one colour) its conversion.
for f in "$tests"/tools/pictures/*.*; do
  case $f in *.md) continue ;; *gradient*.png) manifest_add "$f" convert ;; *) manifest_add "$f" palette ;; esac
done
# CSS gradients as users copy them, every fourth of the corpus, in both builds.
n=0
for f in "$tests"/tools/css/*.css; do
  n=$((n + 1))
  [ $((n % 4)) -eq 0 ] && manifest_add "$f"
done
echo "drop_corpus: $(wc -l <"$manifest") gradient files, pictures and CSS gradients listed"
manifest_run HUEGRADE_DROP_MANIFEST "$@"

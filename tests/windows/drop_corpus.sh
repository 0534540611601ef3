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
tool=$1 work=$2
shift 2
[ -x "$tool" ] || { echo "no native tool at $tool: build it first (make native)"; exit 1; }
rm -rf "$work"
mkdir -p "$work/maps"
manifest="$work/manifest.txt"
: >"$manifest"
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
    if "$tool" convert "$f" -o "$work/maps/$n.hgd" >/dev/null 2>&1; then
      printf 'Z:%s\tZ:%s\r\n' "$(printf %s "$f" | tr / '\\')" "$(printf %s "$work/maps/$n.hgd" | tr / '\\')" >>"$manifest"
    fi
  done <"$work/files"
done
# Pictures, in both builds: a photo gives the tool's palette map, a PNG of a
# gradient (each column one colour) its conversion.
for f in "$(cd "$(dirname "$0")/../tools/pictures" && pwd)"/*.*; do
  case $f in *.md) continue ;; *gradient*.png) command=convert ;; *) command=palette ;; esac
  n=$((n + 1))
  if "$tool" $command "$f" -o "$work/maps/$n.hgd" >/dev/null 2>&1; then
    printf 'Z:%s\tZ:%s\r\n' "$(printf %s "$f" | tr / '\\')" "$(printf %s "$work/maps/$n.hgd" | tr / '\\')" >>"$manifest"
  fi
done
# CSS gradients as users copy them, every fourth of the corpus, in both builds.
for f in "$(cd "$(dirname "$0")/../tools/css" && pwd)"/*.css; do
  n=$((n + 1))
  [ $((n % 4)) -eq 0 ] || continue
  if "$tool" convert "$f" -o "$work/maps/$n.hgd" >/dev/null 2>&1; then
    printf 'Z:%s\tZ:%s\r\n' "$(printf %s "$f" | tr / '\\')" "$(printf %s "$work/maps/$n.hgd" | tr / '\\')" >>"$manifest"
  fi
done
echo "drop_corpus: $(wc -l <"$manifest") gradient files, pictures and CSS gradients listed"
HUEGRADE_DROP_MANIFEST="Z:$(printf %s "$manifest" | tr / '\\')"
export HUEGRADE_DROP_MANIFEST
exec "$@"

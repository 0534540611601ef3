#!/usr/bin/env bash
# Runs the Windows huegrade.exe under Wine on a few conversions and checks
# that every output equals, byte for byte, what the native tool writes. With
# --installed, also every gradient GIMP, GMT and Krita install, one run per
# package, sampled without the fit (--no-fit keeps all 256 samples: the float
# sampling is where x87 and SSE arithmetic part; the fit's float work takes
# seconds natively and minutes under qemu, and the seeds run it).
#   wine_convert.sh huegrade.exe native-huegrade seed-folder [--installed]
# Needs $WINE (tools/wine-run.sh sets it).
set -u
exe=$1 native=$2 seeds=$3 installed=${4:-}
[ -n "${WINE:-}" ] || { echo "WINE is not set: run under tools/wine-run.sh"; exit 1; }
[ -x "$native" ] || { echo "no native tool at $native: build it first (make native)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$seeds/ggr_reader/two.ggr" "$seeds/cpt_reader/hsv.cpt" "$seeds/svg_reader/stops.svg" "$seeds/png_reader/strip.png" \
  "$seeds/picture_reader/navy-orange-progressive.jpg" "$seeds/picture_reader/small.tga" "$work/"
cd "$work"
passed=0 failed=0
installed_jobs=()
if [ -n "$installed" ]; then
  for pkg in gimp:/usr/share/gimp/2.0/gradients gmt:/usr/share/gmt/cpt krita:/usr/share/krita/gradients; do
    dir=${pkg#*:} name=${pkg%%:*}
    [ -d "$dir" ] || { echo "FAIL: $dir is missing (make deps installs it)"; failed=$((failed + 1)); continue; }
    # Copies under relative names, which both tools read alike.
    mkdir -p "src-$name"
    find "$dir" -type f \( -name '*.ggr' -o -name '*.cpt' -o -name '*.svg' \) -exec cp --backup=numbered -t "src-$name" {} +
    installed_jobs+=("convert -q --no-fit $(cd "$work" && ls -d src-$name/* | grep -v '~' | tr '\n' ' ')--out-dir OUT")
  done
fi
for job in "${installed_jobs[@]}" "convert two.ggr -o OUT.hgd" "convert hsv.cpt -t 0 -o OUT.ggr" "convert stops.svg --out-dir OUT --format svg" \
           "convert strip.png -o OUT.cpt" "preview two.ggr hsv.cpt -o OUT.png" \
           "palette navy-orange-progressive.jpg small.tga --out-dir OUT"; do
  set -- $job
  "$WINE" "$exe" ${job//OUT/win} >win.log 2>&1
  wrc=$?
  "$native" ${job//OUT/lin} >lin.log 2>&1
  lrc=$?
  if [ $wrc -ne 0 ] || [ $lrc -ne 0 ]; then
    failed=$((failed + 1)); echo "FAIL $job: exit $wrc under wine, $lrc native"; cat win.log; continue
  fi
  # The reports differ only in the output names and line ends.
  if ! diff <(tr -d '\r' <win.log | tr '\\' / | sed 's/win/OUT/g') <(sed 's/lin/OUT/g' lin.log) >/dev/null; then
    failed=$((failed + 1)); echo "FAIL $job: reports differ"; cat win.log lin.log; continue
  fi
  for w in win*; do
    [ "$w" = win.log ] && continue
    l=lin${w#win}
    if diff -r "$w" "$l" >/dev/null; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $job: $w differs from $l"; fi
  done
  rm -rf win* lin*
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]

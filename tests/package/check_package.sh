#!/usr/bin/env bash
# Checks the release package: the module and the tool in it are, byte for
# byte, the ones the tests ran; its 50 maps all read as map files (through
# the module's own codec, in the native tool); README.txt has CRLF line ends.
#   check_package.sh package.zip tested.ape tested.exe native-huegrade
set -u
zip=$1 ape=$2 exe=$3 tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL $*"; }

unzip -q "$zip" -d "$work" || { echo "FAIL cannot unpack $zip"; exit 1; }
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[ "$(basename "$top")" = "$(basename "$zip" .zip)" ] && ok || bad "top folder $(basename "$top")"
cmp -s "$top/huegrade.ape" "$ape" && ok || bad "huegrade.ape differs from $ape"
cmp -s "$top/huegrade.exe" "$exe" && ok || bad "huegrade.exe differs from $exe"

maps=("$top/Huegrade Maps"/*.hgd)
[ "${#maps[@]}" -eq 50 ] && ok || bad "${#maps[@]} maps, not 50"
if "$tool" fit "${maps[@]}" >"$work/fit.log" 2>&1 && [ "$(grep -c ' points' "$work/fit.log")" -eq 50 ]; then ok; else
  bad "maps that do not load:"; grep -v ' points' "$work/fit.log"; fi
for m in "${maps[@]}"; do
  [ "$(head -c 4 "$m")" = HGD1 ] || bad "$m: no map file"
done

readme=$top/README.txt
[ -s "$readme" ] && ok || bad "README.txt missing"
lines=$(wc -l <"$readme")
crlf=$(grep -c $'\r$' "$readme")
[ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] && ok || bad "README.txt: $crlf of $lines lines end in CRLF"
for word in "plug-in folder" "Huegrade Maps" "Load" "drop" "huegrade convert" "licence"; do
  grep -qi -- "$word" "$readme" && ok || bad "README.txt never mentions \"$word\""
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

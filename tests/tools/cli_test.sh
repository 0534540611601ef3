#!/usr/bin/env bash
# The program as a script meets it: help for itself and each subcommand,
# exit codes, messages that name the file and the line, outputs by extension.
#   cli_test.sh path/to/huegrade
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

check() {  # check NAME EXPECTED_CODE CMD... ; output in $work/out
  local name=$1 want=$2; shift 2
  "$@" >"$work/out" 2>&1
  local got=$?
  if [ "$got" -eq "$want" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $name: exit $got, wanted $want"; sed 's/^/  | /' "$work/out"; fi
}
contains() {  # contains NAME TEXT: the last output holds TEXT
  if grep -qF -- "$2" "$work/out"; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $1: output lacks \"$2\""; sed 's/^/  | /' "$work/out"; fi
}

cat >"$work/fire.ggr" <<'G'
GIMP Gradient
Name: Fire & Ice
2
0 0.25 0.5 0 0 0 1 1 0 0 1 0 0
0.5 0.75 1 1 0 0 1 1 1 0 1 0 0
G
printf 'JASC-PAL\n0100\n2\n0 0 0\n255 255 255\n' >"$work/two.pal"
printf '0 0/0/0 1 white\n1 1/2/3\n' >"$work/bad.cpt"
cat >"$work/two.svg" <<'S'
<svg><linearGradient id="a"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#fff"/></linearGradient>
<linearGradient id="b"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient></svg>
S

for sub in "" convert fit preview apply palette; do
  check "help $sub" 0 "$tool" $sub --help
  contains "help $sub" "Exit codes"
done
check "no subcommand" 2 "$tool"
check "unknown option" 2 "$tool" convert --bogus "$work/fire.ggr" -o "$work/x.hgd"
check "tolerance range" 2 "$tool" fit -t 99 "$work/fire.ggr"

check "convert" 0 "$tool" convert "$work/fire.ggr" -o "$work/fire.hgd"
contains "convert report" "points (tolerance 2), largest error r"
[ "$(head -c 4 "$work/fire.hgd")" = HGD1 ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL hgd magic"; }
check "convert to ggr" 0 "$tool" convert "$work/fire.hgd" -o "$work/back.ggr"
head -n 2 "$work/back.ggr" | grep -qx 'Name: fire' && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL ggr name"; }
check "fit exact" 0 "$tool" fit -t 0 "$work/two.pal"
contains "fit exact" "2 source colours -> "
contains "fit exact" "largest error r 0 g 0 b 0"

# Several gradients: one file each, named after the gradient; -o alone is refused.
check "several to -o" 2 "$tool" convert "$work/two.svg" -o "$work/x.hgd"
contains "several to -o" "--out-dir"
check "out-dir" 0 "$tool" convert "$work/two.svg" "$work/fire.ggr" --out-dir "$work/lib" --format cpt
for f in a.cpt b.cpt Fire___Ice.cpt; do
  [ -f "$work/lib/$f" ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL missing $f"; ls "$work/lib"; }
done

# Names that differ only in case are one file on Windows: kept apart everywhere.
printf '%s\n' '<svg><linearGradient id="Fire"><stop offset="0" stop-color="red"/></linearGradient>' \
  '<linearGradient id="fire"><stop offset="0" stop-color="blue"/></linearGradient></svg>' >"$work/cases.svg"
check "case" 0 "$tool" convert "$work/cases.svg" --out-dir "$work/cases"
[ "$(ls "$work/cases" | LC_ALL=C sort | tr '\n' ' ')" = "Fire.hgd fire-2.hgd " ] && passed=$((passed + 1)) || {
  failed=$((failed + 1)); echo "FAIL case: $(ls "$work/cases")"; }

# A bad input names the file and the line; the good ones are still written.
check "bad input" 1 "$tool" convert "$work/bad.cpt" "$work/fire.ggr" --out-dir "$work/mixed"
contains "bad input" "bad.cpt: line 2: a slice is"
[ -f "$work/mixed/Fire___Ice.hgd" ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL good input skipped"; }
check "missing file" 1 "$tool" fit "$work/none.ggr"
contains "missing file" "none.ggr: cannot read"
check "unknown extension" 1 "$tool" fit "$work/out"
# A text of colours, as the editor pastes it: with --no-fit, the paste's own points.
printf '#e63946, #f1faee, #a8dadc\n' >"$work/palette.txt"
check "text of colours" 0 "$tool" convert --no-fit "$work/palette.txt" -o "$work/palette.hgd"
contains "text of colours" "3 source colours -> 3 points"
want=4847443103000000000000004639e6000000000080000000eefaf10001000000ff000000dcdaa80002000000
[ "$(od -An -tx1 -v "$work/palette.hgd" | tr -d ' \n')" = "$want" ] && passed=$((passed + 1)) || {
  failed=$((failed + 1)); echo "FAIL text of colours: $(od -An -tx1 -v "$work/palette.hgd" | tr -d ' \n')"; }
printf 'nothing to see\n' >"$work/notes.TXT"
check "text refused" 1 "$tool" fit "$work/notes.TXT"
contains "text refused" 'notes.TXT: line 1: "nothing" is no hex colour'
# A CSS gradient, in a .css file and in a .txt as pasted: the same map; the
# preview draws it; a refusal names the line, the column and the stop.
printf 'background: #020024;\nbackground: linear-gradient(90deg, rgba(2,0,36,1) 0%%, rgba(9,9,121,1) 35%%, rgba(0,212,255,1) 100%%);\n' >"$work/site.css"
cp "$work/site.css" "$work/site.txt"
check "css" 0 "$tool" convert "$work/site.css" -o "$work/site-css.hgd"
contains "css" "site: 3 source colours -> "
check "css as text" 0 "$tool" convert "$work/site.txt" -o "$work/site-txt.hgd"
cmp -s "$work/site-css.hgd" "$work/site-txt.hgd" && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL css != txt"; }
check "css preview" 0 "$tool" preview "$work/site.css" "$work/site-txt.hgd" -o "$work/css.png"
printf 'background: linear-gradient(\n  to right,\n  #ff512f 0,\n  #dd2476 12px\n);\n' >"$work/px.css"
check "css refused" 1 "$tool" convert "$work/px.css" -o "$work/px.hgd"
contains "css refused" 'px.css: line 4, column 11: stop 2: "12px" is a length'
check "unwritable" 3 "$tool" convert "$work/fire.ggr" -o "$work/no/such/dir/x.hgd"
contains "unwritable" "x.hgd: cannot write"
check "bad output format" 2 "$tool" convert "$work/fire.ggr" -o "$work/x.map"

check "preview" 0 "$tool" preview "$work/fire.ggr" "$work/two.svg" "$work/two.pal" -o "$work/sheet.png"
[ "$(head -c 4 "$work/sheet.png" | tail -c 3)" = PNG ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL sheet"; }

# apply: a strip of the map recoloured by its red key with Replace gives the map itself.
check "strip" 0 "$tool" convert "$work/two.pal" --no-fit -o "$work/gray.png"
check "apply" 0 "$tool" apply --map "$work/fire.hgd" --key "red channel" --output Replace "$work/gray.png" -o "$work/applied.png"
check "apply strip" 0 "$tool" convert "$work/fire.hgd" --no-fit -o "$work/fire-strip.png"
cmp -s "$work/applied.png" "$work/fire-strip.png" && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL apply != strip"; }
check "apply many" 0 "$tool" apply --map "$work/fire.ggr" --key "(R+G+B)/3" --output Adjustable --level 100 \
  "$work/gray.png" "$work/sheet.png" --out-dir "$work/applied"
[ -f "$work/applied/gray.png" ] && [ -f "$work/applied/sheet.png" ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL apply many"; }
check "apply bad key" 2 "$tool" apply --map "$work/fire.hgd" --key "Luma" --output Replace "$work/gray.png" -o "$work/x.png"
contains "apply bad key" "\"Red Channel\""

# Maps from pictures: named after each, the picture's size and the points printed.
pictures=$(cd "$(dirname "$0")/pictures" && pwd)
check "palette" 0 "$tool" palette "$pictures/navy-orange-progressive.jpg" -o "$work/navy.hgd"
contains "palette" "navy-orange-progressive.jpg: 96 x 96 pixels -> "
[ "$(head -c 4 "$work/navy.hgd")" = HGD1 ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL palette output"; }
check "palette many" 0 "$tool" palette "$pictures/navy-orange-progressive.jpg" "$pictures/navy-orange-then-green.gif" \
  --out-dir "$work/maps" --points 4
[ -f "$work/maps/navy-orange-progressive.hgd" ] && [ -f "$work/maps/navy-orange-then-green.hgd" ] &&
  passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL palette many"; }
tool_path=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
(cd "$work" && "$tool_path" palette -q "$pictures/navy-orange-then-green.gif") && [ -f "$work/navy-orange-then-green.hgd" ] &&
  passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL palette here"; }
check "palette same bytes" 0 cmp "$work/navy-orange-then-green.hgd" "$work/maps/navy-orange-then-green.hgd"
check "palette preview" 0 "$tool" preview "$work/maps/navy-orange-then-green.hgd" -o "$work/maps.png"
check "palette of no picture" 1 "$tool" palette "$work/two.pal" -o "$work/x.hgd"
contains "palette of no picture" "two.pal: offset 0: not a picture: reads PNG, JPEG, BMP, GIF and TGA"
check "palette points" 2 "$tool" palette "$pictures/navy-orange-then-green.gif" --points 1
check "palette one -o" 2 "$tool" palette "$pictures/navy-orange-progressive.jpg" "$pictures/navy-orange-then-green.gif" -o "$work/x.hgd"
check "convert a picture" 1 "$tool" convert "$pictures/navy-orange-progressive.jpg" -o "$work/x.hgd"
contains "convert a picture" "a picture, not a gradient: huegrade palette makes its map"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

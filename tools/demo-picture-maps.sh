#!/usr/bin/env bash
# Maps from pictures for the docs: three photos side by side, under each the
# map `huegrade palette` makes of it and the demo's test card recoloured
# through that map ("(R+G+B)/3", "Replace") by `huegrade apply`.
#   tools/demo-picture-maps.sh path/to/huegrade OUT-DIR
# The photos are scikit-image's sample pictures as Debian's python3-skimage
# ships them: rocket.jpg (SpaceX, public domain), coffee.png (Rachel
# Michetti, CC0), astronaut.png (NASA, public domain). The package is fetched
# and unpacked into build/ for its pictures alone, not installed: installed,
# it would bring fifty packages along. Composed with ImageMagick.
set -euo pipefail
tool=$1 out=$2
convert=/usr/bin/convert  # ImageMagick's own, not whatever else is first on PATH
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" imagemagick
photos=$root/build/demo-photos
data=$photos/usr/lib/python3/dist-packages/skimage/data
if [ ! -f "$data/rocket.jpg" ]; then
  mkdir -p "$photos"
  apt=$root/tools/apt-get.sh  # waits while another install holds the package lock
  (cd "$photos" && "$apt" download -q python3-skimage >/dev/null 2>&1 ||
    { "$apt" update -qq >/dev/null && "$apt" download -q python3-skimage >/dev/null; })
  dpkg-deb -x "$photos"/python3-skimage_*.deb "$photos"
fi
[ -f "$out/original.png" ] || { echo "no $out/original.png: run the demo host first (make demo)"; exit 1; }

work=$out/picture-maps
rm -rf "$work"
mkdir -p "$work"
columns=()
for photo in rocket.jpg coffee.png astronaut.png; do
  stem=${photo%.*}
  "$tool" palette "$data/$photo" -o "$work/$stem.hgd"
  "$tool" preview "$work/$stem.hgd" --columns 1 -o "$work/$stem-map.png" >/dev/null
  "$tool" apply --map "$work/$stem.hgd" --key "(R+G+B)/3" --output Replace "$out/original.png" -o "$work/$stem-frame.png"
  width=$("$convert" "$work/$stem-map.png" -format %w info:)
  # The photos cut to one shape, 3:2, from their top down.
  "$convert" "$data/$photo" -resize "${width}x$((width * 2 / 3))^" -gravity north -extent "${width}x$((width * 2 / 3))" \
    "$work/$stem-photo.png"
  "$convert" "$work/$stem-frame.png" -resize "${width}x" "$work/$stem-frame-small.png"
  "$convert" "$work/$stem-photo.png" "$work/$stem-map.png" "$work/$stem-frame-small.png" -background '#ececec' \
    -gravity center -append "$work/$stem-column.png"
  columns+=("$work/$stem-column.png")
done
"$convert" "${columns[@]}" -background '#ececec' -gravity west -splice 10x0 +append -gravity east -splice 10x0 \
  -strip -define png:compression-level=9 "$out/picture-maps.png"
echo "demo: $out/picture-maps.png"

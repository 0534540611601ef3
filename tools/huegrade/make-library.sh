#!/usr/bin/env bash
# Regenerates library/ from its sources: every map listed in
# library/sources.tsv fitted (tolerance 2) from its colour table in Debian's
# gmt-common, the contact sheet of them all, and library/README.md.
#   tools/huegrade/make-library.sh [path/to/huegrade]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$root/dist/linux/huegrade}
src=/usr/share/gmt/cpt
lib=$root/library
[ -d "$src" ] || { echo "make-library: $src is missing: install gmt-common" >&2; exit 1; }

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
names=()
start=$(date +%s.%N)
while IFS=$'\t' read -r name source licence what; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  report=$("$tool" convert "$src/$source" -o "$lib/$name.hgd")
  # "...: N source colours -> M points (tolerance 2), largest error r R g G b B -> ..."
  before=$(sed -E 's/.*: ([0-9]+) source colours.*/\1/' <<<"$report")
  after=$(sed -E 's/.* -> ([0-9]+) points.*/\1/' <<<"$report")
  errors=$(sed -E 's/.*largest error r ([0-9]+) g ([0-9]+) b ([0-9]+).*/\1\/\2\/\3/' <<<"$report")
  printf '| %s | %s | %s | %s | %s | `%s` | %s |\n' "$name" "$what" "$before" "$after" "$errors" "$source" "$licence" >>"$rows"
  names+=("$lib/$name.hgd")
done <"$lib/sources.tsv"
end=$(date +%s.%N)
"$tool" preview "${names[@]}" --columns 3 -o "$lib/sheet.png" >/dev/null

cat >"$lib/README.md" <<MD
# Ready maps

${#names[@]} map files (\`.hgd\`) to load into the effect's Map group: the perceptually uniform maps
people expect, and the fire, ice, sepia, thermal, rainbow and duotone classics. Each was fitted by
\`huegrade convert\` (tolerance 2: every entry of the effect's baked table lies within 2 of the source's
own colour in each channel) from a colour table that Debian's \`gmt-common\` package ships under
\`/usr/share/gmt/cpt\`. Licences as recorded in that package's copyright file and the tables' own headers.

![All maps of the library](sheet.png)

Regenerate everything here (maps, sheet and this file) with \`make library\`; the list is
\`sources.tsv\`. cividis has no openly licensed table in the Debian packages: batlow, the nearest
colour-vision-friendly uniform map that is there, stands in for it.

| map | what it is | source colours | points | largest error r/g/b | source (gmt-common) | licence |
|---|---|---|---|---|---|---|
$(cat "$rows")
MD
printf 'library: %d maps fitted in %.2f s\n' "${#names[@]}" "$(awk "BEGIN { print $end - $start }")"

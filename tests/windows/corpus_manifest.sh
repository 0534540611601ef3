# Sourced by drop_corpus.sh and paste_css.sh: a manifest of source files,
# each beside the map the native tool makes of it, for a Windows test that
# compares the module's maps with the tool's (read_manifest in
# settings_test_machinery.h).

# manifest_start TOOL WORK: checks the tool, empties WORK, starts the list.
manifest_start() {
  tool=$1 work=$2
  [ -x "$tool" ] || { echo "no native tool at $tool: build it first (make native)"; exit 1; }
  rm -rf "$work"
  mkdir -p "$work/maps"
  manifest="$work/manifest.txt"
  : >"$manifest"
  listed=0
}

# manifest_add SOURCE [SUBCOMMAND]: the tool's map of SOURCE (convert by
# default), listed beside it as Windows paths; false when the tool refuses.
manifest_add() {
  listed=$((listed + 1))
  "$tool" "${2:-convert}" "$1" -o "$work/maps/$listed.hgd" >/dev/null 2>&1 || return 1
  printf 'Z:%s\tZ:%s\r\n' "$(printf %s "$1" | tr / '\\')" "$(printf %s "$work/maps/$listed.hgd" | tr / '\\')" >>"$manifest"
}

# manifest_run VARIABLE COMMAND...: runs the test, the manifest named in VARIABLE.
manifest_run() {
  variable=$1
  shift
  export "$variable=Z:$(printf %s "$manifest" | tr / '\\')"
  exec "$@"
}

#!/usr/bin/env bash
# Runs a command with a ready Wine environment: the build's own prefix
# (created once), a private Xvfb display, one wineserver kept for the whole
# run. Everything started here is stopped on exit.
#
#   tools/wine-run.sh [--win32] <command> [args...]
#
# Inside, run Windows programs with "$WINE": wine64, or with --win32 the
# 32-bit loader, whose 32-bit code qemu-user runs (tools/setup-win32-runtime.sh
# sets that up). WINEPREFIX, DISPLAY and WINEDEBUG are exported.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --win32 ]; then
  shift
  # With wine32 installed /usr/bin/wine picks the 32-bit loader; the 64-bit
  # runs below keep calling wine64 by its path.
  export WINE=/usr/lib/wine/wine
  export WINEPREFIX=${WINEPREFIX32:-$root/build/wineprefix32}
  export WINEARCH=win32
  [ -x "$WINE" ] || { echo "wine-run: no 32-bit Wine at $WINE: run tools/setup-win32-runtime.sh" >&2; exit 1; }
else
  export WINE=/usr/lib/wine/wine64
  export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
  export WINEARCH=win64
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# One run at a time per prefix: a second wineserver on it would fail, and
# the first run's clean-up would stop the other's server.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9

xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
}
trap cleanup EXIT

if [ -z "${HUEGRADE_KEEP_DISPLAY:-}" ]; then
  # -displayfd picks a free display number and writes it to fd 3.
  dfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dfile" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$dfile" ] && break; sleep 0.1; done
  display=$(head -n1 "$dfile"); rm -f "$dfile"
  [ -n "$display" ] || { echo "wine-run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
fi

if [ ! -f "$WINEPREFIX/.huegrade-ready" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1
  wineserver -w
  reg=$(mktemp --suffix=.reg)
  cat > "$reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  "$WINE" regedit /S "$(winepath -w "$reg" 2>/dev/null || echo "Z:${reg//\//\\}")" >/dev/null 2>&1
  wineserver -w
  rm -f "$reg"
  touch "$WINEPREFIX/.huegrade-ready"
fi

wineserver -p >/dev/null 2>&1
# The first program of a session starts wine's background services, which
# inherit its output handles and outlive it: a caller reading that program's
# output through a pipe would wait for them forever. Start them here, detached.
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1
"$@"

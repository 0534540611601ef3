#!/usr/bin/env bash
# apt-get, waiting for the package locks while another install holds them
# (a fresh cloud machine runs its automatic updates for minutes after it
# boots) instead of stopping with "Could not get lock":
#   tools/apt-get.sh update|install|... (apt-get's own arguments)
# One line on stderr says what it waits for. APT_LOCK_WAIT: the longest wait
# in seconds (default 1800).
#
# apt-get waits for dpkg's locks when DPkg::Lock::Timeout asks it to, but
# `apt-get update` tries the lock of the package lists once and gives up
# (apt 2.6): that one is waited for here, and the update run again if it
# lost the race.
set -uo pipefail

wait_s=${APT_LOCK_WAIT:-1800}
deadline=$((SECONDS + wait_s))
told=

# Who holds one of the locks whose paths match the pattern now: "command
# (process N) holds path", or nothing. lslocks comes with util-linux, which
# every Debian system has.
holder() {
  lslocks --noheadings --raw -o COMMAND,PID,PATH 2>/dev/null \
    | awk -v pattern="$1" '$3 ~ pattern { print $1 " (process " $2 ") holds " $3; exit }'
}
dpkg_locks='^/var/lib/dpkg/lock(-frontend)?$|^/var/cache/apt/archives/lock$'
lists_lock='^/var/lib/apt/lists/lock$'

tell() {
  [ -n "$told" ] && return
  told=1
  echo "apt-get $1: waiting up to $((wait_s / 60)) min for the package lock: $2" >&2
}

case ${1:-} in
update) ;;
# Into the current folder: no lock taken.
download) exec apt-get "$@" ;;
*)
  h=$(holder "$dpkg_locks")
  [ -n "$h" ] && tell "$1" "$h"
  exec apt-get -o DPkg::Lock::Timeout="$wait_s" "$@"
  ;;
esac

err=$(mktemp)
trap 'rm -f "$err"' EXIT
while :; do
  while h=$(holder "$lists_lock") && [ -n "$h" ] && [ "$SECONDS" -lt "$deadline" ]; do
    tell update "$h"
    sleep 3
  done
  apt-get -o DPkg::Lock::Timeout="$wait_s" "$@" 2>"$err"
  status=$?
  if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$err" && [ "$SECONDS" -lt "$deadline" ]; then
    tell update "$(grep -m1 'Could not get lock' "$err")"
    sleep 3
    continue
  fi
  cat "$err" >&2
  exit "$status"
done

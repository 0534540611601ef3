#!/bin/sh
# Runs a command with HUEGRADE_FULL_DISK naming (as a Windows path) a tiny
# file system that is already full, for the write-failure tests:
#   with-full-disk.sh <folder> <command> [args...]
# Mounting needs root; without it the command runs without the variable and
# the tests that need the full disk skip themselves.
dir=$1
shift
if [ "$(id -u)" = 0 ] && mkdir -p "$dir" && dir=$(cd "$dir" && pwd) && mount -t tmpfs -o size=8k tmpfs "$dir" 2>/dev/null; then
  trap 'umount "$dir" 2>/dev/null || umount -l "$dir"' EXIT
  head -c 65536 /dev/zero >"$dir/fill" 2>/dev/null
  HUEGRADE_FULL_DISK="Z:$(printf '%s' "$dir" | tr / '\\')\\"
  export HUEGRADE_FULL_DISK
  "$@"
  exit $?
fi
echo "with-full-disk: cannot mount a tmpfs at $dir; the full-disk case is skipped" >&2
exec "$@"

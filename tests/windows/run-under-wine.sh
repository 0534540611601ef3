#!/bin/sh
# Runs a Windows test program under wine with a time-out:
#   run-under-wine.sh <seconds> <wine> <program.exe> [args...]
#
# The output goes through a file, not straight to ctest's pipe: the first
# program of a wine session starts wine's system processes, which inherit its
# standard handles and outlive it, and a pipe end they hold would keep ctest
# waiting for the end of the output until the whole session is stopped.
seconds=$1
wine=$2
shift 2
log=$(mktemp)
timeout --kill-after=10 "$seconds" "$wine" "$@" <"/dev/null" >"$log" 2>&1
status=$?
cat "$log"
rm -f "$log"
[ "$status" -eq 124 ] && echo "run-under-wine: killed after $seconds s" >&2
exit "$status"

#!/usr/bin/env bash
# A part of make test that runs beside the rest:
#   tools/background.sh start <name> <command> [args...]
#       runs the command in the background, its output in build/<name>.log
#   tools/background.sh wait <name>
#       waits for it, prints its log and exits with its status
set -euo pipefail
action=$1 name=$2
shift 2
log=build/$name.log status=build/$name.status
mkdir -p build
case $action in
  start)
    rm -f "$status"
    echo "$name: in the background, log in $log"
    { "$@" >"$log" 2>&1 && echo 0 >"$status" || echo $? >"$status"; } </dev/null &
    ;;
  wait)
    [ -e "$log" ] || { echo "$name was not started" >&2; exit 1; }
    while [ ! -s "$status" ]; do sleep 1; done
    echo "---- $name ($log)"
    cat "$log"
    exit "$(cat "$status")"
    ;;
  *)
    echo "usage: $0 start <name> <command> [args...] | wait <name>" >&2
    exit 2
    ;;
esac

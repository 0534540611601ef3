#!/usr/bin/env bash
# Runs one libFuzzer target of build/asan for a number of seconds:
#   tools/fuzz.sh <name> <seconds>
# Its seeds are tests/fuzz/corpus/<name>, its extra flags (one line) in
# tests/fuzz/corpus/<name>.flags; what it finds new is kept in
# build/asan/corpus/<name>, a crashing input in build/asan/<name>-crash-*.
set -euo pipefail
name=$1
seconds=$2
bin=build/asan/tests/fuzz/${name}_fuzz
seeds=tests/fuzz/corpus/$name
corpus=build/asan/corpus/$name
log=build/asan/$name.log
flags=()
[ -f "$seeds.flags" ] && read -r -a flags < "$seeds.flags"
mkdir -p "$corpus"
echo "fuzzing $name for $seconds s (log: $log)"
if ! timeout $((seconds + 120)) "$bin" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build/asan/$name-" "${flags[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
  tail -n 60 "$log"
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log" | sed "s/^/  $name: /"

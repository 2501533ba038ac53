#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build on a copy of its committed seeds, each for a
# few seconds; fails when one finds a fault (its reproducer is kept in the work dir).
# Usage: scripts/run-fuzzers.sh [build dir, default build/fuzz] [seconds each, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/fuzz}"
seconds="${2:-20}"
work="$(mktemp -d /tmp/bh-fuzz-run.XXXXXX)"
status=0
for target in "$build"/bin/fuzz_*; do
  name="$(basename "$target")"
  seeds="fuzz/seeds/${name#fuzz_}"
  mkdir -p "$work/$name/corpus"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name/corpus/"
  echo "=== $name ($seconds s) ==="
  if ! (cd "$work/$name" && "$OLDPWD/$target" -max_total_time="$seconds" -print_final_stats=1 corpus \
        > log 2>&1); then
    echo "$name found a fault; log and reproducer in $work/$name"
    tail -30 "$work/$name/log"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$work/$name/log" || true
  fi
done
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"

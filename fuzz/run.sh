#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a while, side by side:
#   bash fuzz/run.sh [SECONDS]      (default 60, as CI runs it)
# Each target works on a scratch copy of its seeds (libFuzzer adds what it
# finds to the first directory it is given; the seeds in the tree stay as
# they are), its output in build/logs/fuzz-NAME.log. An input that crashes a
# target (or leaks, or hangs it) is copied into that target's corpus in the
# tree, where ctest replays it from then on, and the run fails: fix the
# fault and commit the new corpus file with the fix.
set -euo pipefail
source "$(dirname "$0")/../tools/lib/bootstrap.sh"
seconds=${1:-60}

ensure_build_packages
build_preset fuzz

mapfile -t targets < <(find "$dalvo_root/build/fuzz/fuzz" -type f -name 'fuzz_*' -perm -u+x | sort)
if [ "${#targets[@]}" -eq 0 ]; then
  dalvo_step "fuzz: the fuzz preset built no fuzz target"
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dalvo-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

dalvo_step "== fuzz: ${#targets[@]} targets for $seconds s each, side by side"
pids=()
for target in "${targets[@]}"; do
  name=${target##*/fuzz_}
  area=$(basename "$(dirname "$target")")
  seeds="$dalvo_root/fuzz/$area/corpus/$name"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/found"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/$name/found/" "$scratch/$name/corpus" "$seeds" \
    >"$dalvo_logs/fuzz-$name.log" 2>&1 </dev/null &
  pids+=("$!")
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  name=${target##*/fuzz_}
  area=$(basename "$(dirname "$target")")
  log="$dalvo_logs/fuzz-$name.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    dalvo_step "   $name: no fault in ${runs:-?} runs"
    continue
  fi
  status=1
  found=("$scratch/$name/found"/*)
  if [ ! -e "${found[0]}" ]; then
    dalvo_step "   $name: the fuzzer failed without an input to show (log: $log)"
    continue
  fi
  for input in "${found[@]}"; do
    kept="$dalvo_root/fuzz/$area/corpus/$name/$(basename "$input")"
    cp "$input" "$kept"
    dalvo_step "   $name: FAULT; the input is now $kept (log: $log)"
  done
done
exit "$status"

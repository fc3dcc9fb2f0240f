#!/usr/bin/env bash
# Three shards of one batch job as three separate processes under GNU
# parallel, the way an array job of any scheduler runs them, then
# merge-manifests: the merged manifest and the records must equal those of
# the same job run whole on one machine.
#   shards_under_gnu_parallel.sh DALVO_SYNTH PARALLEL
set -euo pipefail
synth=$1
parallel=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/dalvo-parallel-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

job=(--vary hr=40:120:20 --vary seed=1,2 --hrstd 2 --progress never --jobs 2)

"$synth" batch --out "$work/whole" "${job[@]}" 2>"$work/whole.log"

# --will-cite: parallel's citation notice otherwise wants a terminal answer.
"$parallel" --will-cite --halt now,fail=1 \
  "$synth" batch --out "$work/sharded" "${job[@]}" --shard {}/3 ::: 0 1 2 2>"$work/shards.log" || {
  cat "$work/shards.log" >&2
  exit 1
}
for k in 0 1 2; do
  test -f "$work/sharded/manifest.$k-of-3.csv" || { echo "no part $k" >&2; exit 1; }
done
"$synth" merge-manifests "$work/sharded" 2>"$work/merge.log" || { cat "$work/merge.log" >&2; exit 1; }

if ! cmp "$work/whole/manifest.csv" "$work/sharded/manifest.csv"; then
  diff "$work/whole/manifest.csv" "$work/sharded/manifest.csv" >&2 || true
  exit 1
fi
rows=$(($(wc -l <"$work/whole/manifest.csv") - 1))
[ "$rows" -eq 10 ] || { echo "expected 10 records, the manifest lists $rows" >&2; exit 1; }
for f in "$work"/whole/rec*.csv; do
  cmp "$f" "$work/sharded/$(basename "$f")"
done
echo "3 shards under GNU parallel: merged manifest equals the whole job's ($rows records)"

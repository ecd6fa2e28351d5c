#!/bin/bash
# Merges the atlas's shards OUT/seeds_*.csv into OUT/atlas.csv: one header,
# then every shard's lines in seed order (the names sort that way). Run by
# atlas_merge.sbatch, or by hand.
set -euo pipefail
OUT=${1:-${OUT:?}}
shopt -s nullglob
shards=("$OUT"/seeds_*.csv)
[ ${#shards[@]} -gt 0 ] || { echo "atlas_merge.sh: no seeds_*.csv in $OUT" >&2; exit 1; }
tmp="$OUT/.atlas.csv.$$"
trap 'rm -f "$tmp"' EXIT
{ head -n 1 "${shards[0]}"; tail -q -n +2 "${shards[@]}"; } > "$tmp"
mv "$tmp" "$OUT/atlas.csv"

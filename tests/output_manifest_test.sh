#!/usr/bin/env bash
# Every build makes the same bytes: the outputs of scripts/output_manifest.sh
# (seeds' pictures and bred ones, trees, movie frames, parts, sheets) against
# the manifest they are pinned to, at this processor's instruction set level
# and at every level it runs. A level the processor lacks is refused by the
# program by name, and passed over here.
set -euo pipefail
render="$1"
repo="$2"
pinned="$repo/tests/data/output_manifest.txt"
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
status=0
for isa in "" baseline avx2 avx512; do
  if [ -n "$isa" ] && ! refused=$(QUORVANE_ISA="$isa" "$render" --seed 62.9 --size 4 -o "$probe_dir/probe.png" 2>&1 >/dev/null); then
    if [[ "$refused" == *"this processor runs at most"* ]]; then
      echo "QUORVANE_ISA=$isa passed over: $refused"
      continue
    fi
    echo "QUORVANE_ISA=$isa: $refused"
    status=1
    continue
  fi
  if ! QUORVANE_ISA="$isa" bash "$repo/scripts/output_manifest.sh" "$render" | diff -u "$pinned" -; then
    echo "outputs differ from $pinned (QUORVANE_ISA=${isa:-native})"
    status=1
  fi
done
exit $status

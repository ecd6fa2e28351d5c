#!/usr/bin/env bash
# Every build makes the same bytes: the outputs of scripts/output_manifest.sh
# against the manifest they are pinned to, at this processor's instruction
# set level and at the baseline level.
set -euo pipefail
render="$1"
repo="$2"
pinned="$repo/tests/data/output_manifest.txt"
status=0
for isa in "" baseline; do
  if ! QUORVANE_ISA="$isa" bash "$repo/scripts/output_manifest.sh" "$render" | diff -u "$pinned" -; then
    echo "outputs differ from $pinned (QUORVANE_ISA=${isa:-native})"
    status=1
  fi
done
exit $status

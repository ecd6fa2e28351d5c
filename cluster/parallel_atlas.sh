#!/bin/bash
# An atlas of seeds with GNU parallel, here or over ssh (extra arguments go
# to parallel: -S host1,host2 with OUT shared between them): shards of
# PER_TASK seeds from FIRST to END, then the merge into OUT/atlas.csv.
# Settings as in atlas.sbatch; JOBS shards at a time (default 1: the
# renderer uses every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
R=${QUORVANE_RENDER:-quorvane-render}
FIRST=${FIRST:-10000} END=${END:-1000000} PER_TASK=${PER_TASK:-10000}
: "${OUT:?}"
seq "$FIRST" "$PER_TASK" $(( END - 1 )) | parallel --halt now,fail=1 -j "${JOBS:-1}" "$@" \
    "$R" --seeds '{}:$(( {} + '"$PER_TASK"' < '"$END"' ? {} + '"$PER_TASK"' : '"$END"' ))' \
    ${THUMBS:+--thumbs "$THUMBS"} -o "$OUT/"
bash "$here/atlas_merge.sh" "$OUT"

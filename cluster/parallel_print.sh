#!/bin/bash
# A giant print with GNU parallel, here or over ssh (extra arguments go to
# parallel: -S host1,host2 with WORK shared between them): its PARTS parts,
# then the join into OUT. Settings as in print_parts.sbatch; JOBS parts at
# a time (default 1: the renderer uses every core).
set -euo pipefail
R=${QUORVANE_RENDER:-quorvane-render}
: "${VIEW:?}" "${SIZE:?}" "${PARTS:?}" "${WORK:?}" "${OUT:?}"
mkdir -p "$WORK"
seq 0 $(( PARTS - 1 )) | parallel --halt now,fail=1 -j "${JOBS:-1}" "$@" \
    "$R" --view "$VIEW" --size "$SIZE" --supersample "${SUPERSAMPLE:-1}" ${THRESHOLD:+--threshold} \
    --part "{}/$PARTS" -o "$WORK/part-{}"
"$R" --join-parts "$WORK" -o "$OUT"

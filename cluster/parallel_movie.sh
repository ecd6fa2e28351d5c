#!/bin/bash
# A zoom movie with GNU parallel, here or over ssh (extra arguments go to
# parallel: -S host1,host2 with WORK shared between them): frame ranges of
# PER_TASK frames, then the join. Settings as in movie_frames.sbatch, plus
# OUT and FPS; JOBS ranges at a time (default 1: the renderer uses every core).
set -euo pipefail
R=${QUORVANE_RENDER:-quorvane-render}; PER_TASK=${PER_TASK:-100}
: "${VIEW:?}" "${SIZE:?}" "${FRAMES:?}" "${WORK:?}" "${OUT:?}"
seq 0 "$PER_TASK" $(( FRAMES - 1 )) | parallel --halt now,fail=1 -j "${JOBS:-1}" "$@" \
    "$R" --view "$VIEW" ${START_VIEW:+--start-view "$START_VIEW"} --size "$SIZE" --movie "$WORK/" \
    --frames '{}:$(( {} + '"$PER_TASK"' < '"$FRAMES"' ? {} + '"$PER_TASK"' : '"$FRAMES"' ))/'"$FRAMES"
"$R" --movie "$OUT" --frames-from "$WORK" --fps "${FPS:-30}"

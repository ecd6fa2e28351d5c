#!/bin/bash
# An atlas of seeds as a Slurm job array: array task T judges the seeds
# k/10000 for k from FIRST + T*PER_TASK up to the next task's first (at most
# END) into OUT/seeds_A-B.csv, with thumbnails in OUT/thumbs when THUMBS is
# set. Submit it with submit_atlas.sh, which queues the merge as well.
#
# Settings (environment, passed on by sbatch):
#   FIRST, END  the range of k (default 10000 and 1000000: every seed New
#               Image draws, 990,000 of them)
#   PER_TASK    seeds per array task (default 10000)
#   THUMBS      the thumbnails' side in pixels (default: no thumbnails)
#   OUT         the shared folder for the atlas
#   QUORVANE_RENDER  the renderer (default: quorvane-render on the PATH)
#SBATCH --job-name=quorvane-atlas
#SBATCH --cpus-per-task=2
set -euo pipefail
: "${OUT:?}"
FIRST=${FIRST:-10000} END=${END:-1000000} PER_TASK=${PER_TASK:-10000}
A=$(( FIRST + SLURM_ARRAY_TASK_ID * PER_TASK ))
B=$(( A + PER_TASK < END ? A + PER_TASK : END ))
exec "${QUORVANE_RENDER:-quorvane-render}" --seeds "$A:$B" ${THUMBS:+--thumbs "$THUMBS"} -o "$OUT/"

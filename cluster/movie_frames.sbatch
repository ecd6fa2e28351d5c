#!/bin/bash
# A zoom movie's frames as a Slurm job array: array task T renders frames
# T*PER_TASK up to (T+1)*PER_TASK - 1 of FRAMES into the shared folder WORK.
# Submit it with submit_movie.sh, which sizes the array and queues the join.
#
# Settings (environment, passed on by sbatch):
#   VIEW        the movie's end view, SEED@R1,C1,R2,C2
#   START_VIEW  where it starts (default: the full window)
#   SIZE        pixels along each side
#   FRAMES      frames in the movie
#   PER_TASK    frames per array task (default 100)
#   WORK        the shared folder for the frames
#   QUORVANE_RENDER  the renderer (default: quorvane-render on the PATH)
#SBATCH --job-name=quorvane-frames
#SBATCH --cpus-per-task=2
set -euo pipefail
: "${VIEW:?}" "${SIZE:?}" "${FRAMES:?}" "${WORK:?}"
PER_TASK=${PER_TASK:-100}
A=$(( SLURM_ARRAY_TASK_ID * PER_TASK ))
B=$(( A + PER_TASK < FRAMES ? A + PER_TASK : FRAMES ))
exec "${QUORVANE_RENDER:-quorvane-render}" --view "$VIEW" ${START_VIEW:+--start-view "$START_VIEW"} \
    --size "$SIZE" --movie "$WORK/" --frames "$A:$B/$FRAMES"

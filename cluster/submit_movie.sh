#!/bin/bash
# Queues a zoom movie on a Slurm cluster: the frames as a job array
# (movie_frames.sbatch), then the join (movie_join.sbatch) once all of them
# have succeeded. Prints the join's job id.
#
#   VIEW=62.9@4.0,4.0,5.0,5.0 SIZE=1080 FRAMES=3000 PER_TASK=100 \
#   WORK=/shared/zoom OUT=/shared/zoom.mp4 cluster/submit_movie.sh [sbatch options]
#
# The settings are those of the two scripts; extra arguments go to both
# sbatch calls (a partition, an account, ...).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${VIEW:?}" "${SIZE:?}" "${FRAMES:?}" "${WORK:?}" "${OUT:?}"
export PER_TASK=${PER_TASK:-100}
mkdir -p "$WORK"
tasks=$(( (FRAMES + PER_TASK - 1) / PER_TASK ))
frames=$(sbatch --parsable --export=ALL --array=0-$(( tasks - 1 )) "$@" "$here/movie_frames.sbatch")
sbatch --parsable --export=ALL --dependency=afterok:"${frames%%;*}" --kill-on-invalid-dep=yes "$@" \
    "$here/movie_join.sbatch"

#!/bin/bash
# Joins a movie's frames in WORK into the MP4 file OUT once every frame task
# has finished (queued by submit_movie.sh with --dependency=afterok).
#   WORK, OUT, FPS (default 30), QUORVANE_RENDER as in movie_frames.sbatch
#SBATCH --job-name=quorvane-movie-join
#SBATCH --cpus-per-task=1
set -euo pipefail
: "${WORK:?}" "${OUT:?}"
exec "${QUORVANE_RENDER:-quorvane-render}" --movie "$OUT" --frames-from "$WORK" --fps "${FPS:-30}"

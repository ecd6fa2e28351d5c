#!/bin/bash
# A giant print's parts as a Slurm job array: array task T renders part T of
# PARTS into the shared folder WORK as WORK/part-T. Submit it with
# submit_print.sh, which queues the join as well.
#
# Settings (environment, passed on by sbatch):
#   VIEW         the picture's view, SEED@R1,C1,R2,C2
#   SIZE         pixels along each side (up to 65535)
#   SUPERSAMPLE  1 to 8 (default 1)
#   PARTS        how many parts; a picture has one strip of rows for every
#                2 MiB of rows, and at most one part per strip
#   WORK         the shared folder for the parts; nothing else belongs there
#   QUORVANE_RENDER  the renderer (default: quorvane-render on the PATH)
#SBATCH --job-name=quorvane-parts
#SBATCH --cpus-per-task=2
set -euo pipefail
: "${VIEW:?}" "${SIZE:?}" "${PARTS:?}" "${WORK:?}"
exec "${QUORVANE_RENDER:-quorvane-render}" --view "$VIEW" --size "$SIZE" --supersample "${SUPERSAMPLE:-1}" \
    ${THRESHOLD:+--threshold} --part "$SLURM_ARRAY_TASK_ID/$PARTS" -o "$WORK/part-$SLURM_ARRAY_TASK_ID"

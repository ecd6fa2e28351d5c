#!/bin/bash
# Joins a giant print's parts in WORK into the PNG file OUT once every part
# task has finished (queued by submit_print.sh with --dependency=afterok).
# The join copies the compressed parts; it does not compress again.
#   WORK, OUT, QUORVANE_RENDER as in print_parts.sbatch
#SBATCH --job-name=quorvane-print-join
#SBATCH --cpus-per-task=1
set -euo pipefail
: "${WORK:?}" "${OUT:?}"
exec "${QUORVANE_RENDER:-quorvane-render}" --join-parts "$WORK" -o "$OUT"

#!/bin/bash
# The web site of an atlas (quorvane-render --site ATLAS) as a Slurm job
# array: array task T renders block T of BLOCKS of the site's pictures (the
# mosaic's tiles, then each seed's) into the shared folder OUT. Submit it
# with submit_site.sh, which queues the merge as well.
#
# Settings (environment, passed on by sbatch):
#   ATLAS       the atlas folder (made by --seeds, or by submit_atlas.sh)
#   BLOCKS      how many blocks
#   LEVELS      each seed's pyramid levels (default: the renderer's, 2)
#   OUT         the shared folder for the site
#   QUORVANE_RENDER  the renderer (default: quorvane-render on the PATH)
#SBATCH --job-name=quorvane-site
#SBATCH --cpus-per-task=2
set -euo pipefail
: "${ATLAS:?}" "${BLOCKS:?}" "${OUT:?}"
exec "${QUORVANE_RENDER:-quorvane-render}" --site "$ATLAS" ${LEVELS:+--levels "$LEVELS"} \
    --block "$SLURM_ARRAY_TASK_ID/$BLOCKS" -o "$OUT/"

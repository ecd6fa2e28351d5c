#!/bin/bash
# Finishes the atlas's web site in OUT once every block of site_blocks.sbatch
# has: the same command without --block keeps every picture the blocks made
# (renders any that is missing) and writes the pages, the map and its data.
# Queued by submit_site.sh.
#SBATCH --job-name=quorvane-site-merge
#SBATCH --cpus-per-task=2
set -euo pipefail
: "${ATLAS:?}" "${OUT:?}"
exec "${QUORVANE_RENDER:-quorvane-render}" --site "$ATLAS" ${LEVELS:+--levels "$LEVELS"} -o "$OUT/"

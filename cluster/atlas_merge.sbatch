#!/bin/bash
# Merges the atlas's shards in OUT into OUT/atlas.csv once every task of
# atlas.sbatch has finished (queued by submit_atlas.sh).
#SBATCH --job-name=quorvane-atlas-merge
#SBATCH --cpus-per-task=1
set -euo pipefail
exec bash "${CLUSTER_SCRIPTS:?}/atlas_merge.sh" "${OUT:?}"

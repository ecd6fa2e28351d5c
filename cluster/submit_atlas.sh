#!/bin/bash
# Queues an atlas of seeds on a Slurm cluster: the shards as a job array
# (atlas.sbatch), then the merge into OUT/atlas.csv (atlas_merge.sbatch) once
# all of them have succeeded. Prints the merge's job id.
#
#   OUT=/shared/atlas cluster/submit_atlas.sh            every seed, 99 tasks
#   FIRST=10000 END=20000 PER_TASK=1000 THUMBS=128 OUT=/shared/atlas cluster/submit_atlas.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${OUT:?}"
export FIRST=${FIRST:-10000} END=${END:-1000000} PER_TASK=${PER_TASK:-10000} CLUSTER_SCRIPTS="$here"
mkdir -p "$OUT"
tasks=$(( (END - FIRST + PER_TASK - 1) / PER_TASK ))
shards=$(sbatch --parsable --export=ALL --array=0-$(( tasks - 1 )) "$@" "$here/atlas.sbatch")
sbatch --parsable --export=ALL --dependency=afterok:"${shards%%;*}" --kill-on-invalid-dep=yes "$@" \
    "$here/atlas_merge.sbatch"

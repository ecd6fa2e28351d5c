#!/bin/bash
# Queues the web site of an atlas on a Slurm cluster: its pictures as a job
# array of BLOCKS blocks (site_blocks.sbatch), then the merge that writes
# the pages (site_merge.sbatch) once all of them have succeeded. Prints the
# merge's job id.
#
#   ATLAS=/shared/atlas BLOCKS=99 OUT=/shared/site cluster/submit_site.sh
#   ATLAS=/shared/atlas BLOCKS=4 LEVELS=0 OUT=/shared/site cluster/submit_site.sh --partition=batch
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${ATLAS:?}" "${BLOCKS:?}" "${OUT:?}"
export ATLAS BLOCKS OUT
mkdir -p "$OUT"
blocks=$(sbatch --parsable --export=ALL --array=0-$(( BLOCKS - 1 )) "$@" "$here/site_blocks.sbatch")
sbatch --parsable --export=ALL --dependency=afterok:"${blocks%%;*}" --kill-on-invalid-dep=yes "$@" \
    "$here/site_merge.sbatch"

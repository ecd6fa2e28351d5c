#!/bin/bash
# Queues a giant print on a Slurm cluster: its parts as a job array
# (print_parts.sbatch), then the join (print_join.sbatch) once all of them
# have succeeded. Prints the join's job id.
#
#   VIEW=62.9@3.0,3.0,6.0,6.0 SIZE=65535 SUPERSAMPLE=4 PARTS=64 \
#   WORK=/shared/print-parts OUT=/shared/print.png cluster/submit_print.sh [sbatch options]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${VIEW:?}" "${SIZE:?}" "${PARTS:?}" "${WORK:?}" "${OUT:?}"
mkdir -p "$WORK"
parts=$(sbatch --parsable --export=ALL --array=0-$(( PARTS - 1 )) "$@" "$here/print_parts.sbatch")
sbatch --parsable --export=ALL --dependency=afterok:"${parts%%;*}" --kill-on-invalid-dep=yes "$@" \
    "$here/print_join.sbatch"

#!/usr/bin/env bash
# Peak memory and time of the largest atlas thumbnails and contact sheets,
# which are written a band of rows at a time (ATLAS_MEMORY_BYTES and
# CONTACT_SHEET_MEMORY_BYTES bound them at 200 MB):
#
#     bash bench/memory_bench.sh build/tools/quorvane-render [SEEDS]
#
# SEEDS (default 10000:10002, one seed a core on two cores) are judged with
# thumbnails at 16384; the sheet has 15 columns of 4096-pixel cells. Prints
# the peak resident memory (GNU time's %M) and the wall time of each.
set -euo pipefail
render="$(realpath "$1")"
seeds="${2:-10000:10002}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for k in $(seq 10000 10014); do printf '1.%04d\n' $((k - 10000)); done > list.txt
measure() {
  local what=$1; shift
  /usr/bin/time -f "%M %e" -o time.txt "$render" "$@" >/dev/null 2>&1
  read -r kb seconds < time.txt
  printf '%-52s %6d MB %7.1f s\n' "$what" $((kb / 1024)) "$seconds"
}
echo "$(nproc) cores"
measure "--seeds $seeds --thumbs 16384" --seeds "$seeds" --thumbs 16384 -o atlas/
measure "--contact-sheet (15 views) --size 4096 --columns 15" --contact-sheet list.txt --size 4096 --columns 15 -o sheet.png

#!/usr/bin/env bash
# Time and size of the web sites quorvane-render --site writes:
#
#     bash bench/site_bench.sh build/tools/quorvane-render
#
# A site of 16 views at 5 levels (16 x 1,365 tiles and 16 thumbnails), and
# the map of an atlas of 1,000 seeds (the seeds 1.0 to 1.0999: judging them,
# then the site: the mosaic and each seed's page at the default 2 levels, 21
# tiles and a thumbnail a seed), with the projection of the map to all
# 990,000 seeds New Image draws: per core-hour, and on a cluster of NODES
# machines of this many cores (default 50). Prints wall time and bytes of
# each; a second run of the site into the same folder shows what keeping
# the tiles costs.
set -euo pipefail
render="$(realpath "$1")"
nodes="${NODES:-50}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > views.txt <<'VIEWS'
62.9@3,3,6,6
31.9435
62.9@4,4,5,5
62.9~3@0.5,1,4.5,8
1.2345@0,0,9,9
7.5@1,1,8,8
12.25@2,3,5,6
44.4@0,0,4.5,4.5
50.5@4.5,4.5,9,9
71.0203@3.3,3.3,3.6,3.6
88.8@1,2,7,8
93.1@0,0,9,9
3.5@2,2,7,7
25.75@0.5,0.5,8.5,8.5
66.6@4,4,6,6
99.9@1,1,2,2
VIEWS
seconds() { /usr/bin/time -f "%e" -o time.txt "$@" >/dev/null 2>err.txt || { cat err.txt >&2; exit 1; }; cat time.txt; }
bytes() { du -sb "$1" | cut -f1; }
echo "$(nproc) cores"
t=$(seconds "$render" --site views.txt --levels 5 -o site/)
tiles=$(find site/views -path '*/tiles/*.png' | wc -l)
printf '%-44s %8.1f s %10s bytes (%d tiles)\n' "site: 16 views, levels 0-5" "$t" "$(bytes site)" "$tiles"
t=$(seconds "$render" --site views.txt --levels 5 -o site/)
printf '%-44s %8.1f s   (%s)\n' "the same again: every tile kept" "$t" "$(grep -o 'kept.*' err.txt)"
ta=$(seconds "$render" --seeds 10000:11000 -o atlas/)
printf '%-44s %8.1f s %10s bytes\n' "atlas: 1,000 seeds judged (--seeds)" "$ta" "$(bytes atlas)"
tm=$(seconds "$render" --site atlas -o map/)
mosaic=$(bytes map/mosaic); total=$(bytes map)
printf '%-44s %8.1f s %10s bytes (mosaic %s)\n' "atlas map: 1,000 seeds, seeds' pages 0-2" "$tm" "$total" "$mosaic"
python3 - "$tm" "$total" "$mosaic" "$(nproc)" "$nodes" <<'PY'
import sys
seconds, total, mosaic, cores, nodes = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
scale = 990
core_hours = seconds * cores * scale / 3600
print("projected to 990,000 seeds: %.0f core-hours, %.1f GB (mosaic %.1f GB);" % (
    core_hours, total * scale / 1e9, mosaic * scale / 1e9))
print("  on %d machines of %d cores: %.1f hours (site_blocks.sbatch, %d blocks)" % (
    nodes, cores, core_hours / (nodes * cores), nodes))
PY

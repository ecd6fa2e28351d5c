#!/bin/bash
# The shipped GNU parallel scripts (cluster/parallel_*.sh), with small
# sizes: the print, movie and atlas they make are byte for byte what one
# process makes.
#
#   tests/cluster/parallel_scripts_test.sh QUORVANE_RENDER REPO_DIR
set -euo pipefail
render=${1:?the quorvane-render binary}
repo=${2:?the repository}
command -v parallel >/dev/null || { echo "GNU parallel is missing (scripts/setup.sh installs it)"; exit 1; }
tmp=$(mktemp -d /tmp/quorvane-parallel-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export QUORVANE_RENDER="$render"
fail() { echo "parallel scripts test FAILED: $*"; exit 1; }

VIEW=62.9@1,2,7,8 SIZE=1200 SUPERSAMPLE=2 PARTS=3 JOBS=2 WORK="$tmp/parts" OUT="$tmp/print.png" \
    bash "$repo/cluster/parallel_print.sh"
"$render" --view 62.9@1,2,7,8 --size 1200 --supersample 2 -o "$tmp/one.png"
cmp "$tmp/one.png" "$tmp/print.png" || fail "the print from parts differs from one process's"
[ "$(ls "$tmp/parts" | wc -l)" -eq 3 ] || fail "the print was not made in 3 parts"

VIEW=62.9@4,4,5,5 SIZE=96 FRAMES=7 PER_TASK=3 JOBS=2 WORK="$tmp/frames" OUT="$tmp/movie.mp4" \
    bash "$repo/cluster/parallel_movie.sh"
"$render" --view 62.9@4,4,5,5 --size 96 --movie "$tmp/one.mp4" --frames 7
cmp "$tmp/one.mp4" "$tmp/movie.mp4" || fail "the movie from frame ranges differs from one process's"

FIRST=10000 END=10013 PER_TASK=5 THUMBS=32 JOBS=2 OUT="$tmp/atlas" bash "$repo/cluster/parallel_atlas.sh"
"$render" --seeds 10000:10013 --thumbs 32 -o "$tmp/one-atlas/"
[ "$(ls "$tmp"/atlas/seeds_*.csv | wc -l)" -eq 3 ] || fail "the atlas was not made in 3 shards"
cmp "$tmp/one-atlas/seeds_0010000-0010013.csv" "$tmp/atlas/atlas.csv" || fail "the merged atlas differs"
diff -r "$tmp/one-atlas/thumbs" "$tmp/atlas/thumbs" >/dev/null || fail "the atlas's thumbnails differ"
echo "parallel scripts test passed: print, movie and atlas as one process makes them"

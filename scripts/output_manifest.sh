#!/usr/bin/env bash
# Makes a fixed set of outputs with a quorvane-render binary and prints one
# line per file: its SHA-256 and its name. Two builds make the same bytes
# exactly when their manifests are equal:
#
#     bash scripts/output_manifest.sh build/tools/quorvane-render > now.txt
#     diff tests/data/output_manifest.txt now.txt
#
# tests/data/output_manifest.txt holds the manifest the outputs are pinned
# to; the output_manifest test compares against it. With --mp4 the set also
# holds a zoom movie as an MP4 file (its bytes depend on the system's H.264
# encoder, so the pinned manifest leaves it out).
set -euo pipefail
render="$(realpath "$1")"
mp4=0
[ "${2:-}" = --mp4 ] && mp4=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

run() { "$render" "$@" >/dev/null; }

# Pictures: square, wide, tall, thresholded, supersampled, a print resolution.
run --view 62.9@3,3,6,6 --size 200 -o square.png
run --seed 31.9435 --size 257 -o full.png
run --view 48.5797@1,2,4.5,5 --size 300x120 -o wide.png
run --view 48.5797@1,2,4.5,5 --size 90x211 --threshold -o tall.png
run --view 87.5921@0,0,9,9 --size 160 --supersample 3 -o smooth.png
run --view 62.9@3,3,6,6 --size 400x300 --dpi 300 --supersample 2 -o print.png
run --from print.png --size 120 -o again.png
# A large picture, written strip by strip on every core.
run --view 65.0822@2,2,7,7 --size 2100x1700 -o large.png
# A zoom movie as PNG frames, and one slice of it.
run --view 62.9@4,4,5,5 --movie frames/ --frames 6 --size 96
run --view 62.9@4,4,5,5 --start-view 62.9@1,1,8,8 --movie slice/ --frames 2:5/9 --size 64x48
# Giant prints in parts, joined.
mkdir parts
for i in 0 1 2; do run --view 50.6238@1,1,8,8 --size 1500 --part "$i/3" -o "parts/p$i"; done
run --join-parts parts -o joined.png
rm -r parts
# A contact sheet of a list of views, and an atlas of a few seeds.
printf '62.9@3,3,6,6\n31.9435\n48.5797@1,2,4.5,5\n' > list.txt
run --contact-sheet list.txt -o sheet.png --size 64 --columns 2
run --seeds 10000:10012 --thumbs 32 -o atlas/
# Bred views: a child's child, a crossing, a crossing's grandchild and a
# chain of ten generations; their trees, the texts of children, and a
# contact sheet of bred views.
bred=('62.9~3~11@3,3,6,6' '(62.9*31.9435)~2' '(62.9~3*48.5797)~1~4@1,2,4.5,5' '62.9~1~2~3~4~5~6~7~8~9~10')
i=0
for v in "${bred[@]}"; do
  run --view "$v" --size 160 -o "bred_$i.png"
  "$render" --view "$v" --print-tree >> bred_trees.txt
  i=$((i + 1))
done
"$render" --children 62.9~3 --count 16 > bred_children.txt
printf '%s\n' "${bred[@]}" > bred_list.txt
run --contact-sheet bred_list.txt -o bred_sheet.png --size 64 --columns 2
rm bred_list.txt
if [ "$mp4" = 1 ]; then
  run --view 62.9@4,4,5,5 --movie zoom.mp4 --frames 12 --size 128
fi
find . -type f ! -name list.txt -print0 | sort -z | xargs -0 sha256sum

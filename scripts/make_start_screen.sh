#!/usr/bin/env bash
# Remakes temp_images/start_screen.png: the whole picture of seed 0.0001,
# the seed the window shows at start, at the display size of 800 x 800, so
# that the first zoom magnifies what is on the screen. Run after a build.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake --build "$repo/build" --target quorvane-render
"$repo/build/tools/quorvane-render" --seed 0.0001 --size 800 -o "$repo/temp_images/start_screen.png"

#!/usr/bin/env bash
# Builds Quorvane and opens its window. The program works in its own folder,
# ~/Quorvane by default (QUORVANE_HOME overrides it): the state file, the
# pictures it shows, and output_images/ where Save Image puts pictures.
# Arguments go to the program: a view link, or --view TEXT.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/setup.sh"
cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$repo/build" --target quorvane

home="${QUORVANE_HOME:-$HOME/Quorvane}"
mkdir -p "$home/temp_images" "$home/output_images"
[ -f "$home/state.txt" ] || cp "$repo/state.txt" "$home/state.txt"
cp "$repo/temp_images/start_screen.png" "$home/temp_images/start_screen.png"
cd "$home"
echo "Working in $home; saved pictures go to $home/output_images unless you choose another folder."
exec "$repo/build/quorvane/quorvane" "$@"

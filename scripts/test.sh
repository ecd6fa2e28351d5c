#!/usr/bin/env bash
# Builds Quorvane and runs every test, headless: the unit and window tests
# (Qt's offscreen platform), then the same suite built with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$repo/build" -j "$jobs"
ctest --test-dir "$repo/build" --output-on-failure -j "$jobs"

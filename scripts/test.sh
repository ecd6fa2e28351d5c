#!/usr/bin/env bash
# Builds Quorvane and runs every test, headless: the unit and window tests
# (Qt's offscreen platform), then the same suite built with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan/. Any sanitizer report stops
# the test that made it, so the run fails. QUORVANE_SKIP_SANITIZE=1 skips the
# second build for a quick local run.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# Two cores on the machines this runs on; more jobs only compete for them.
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$repo/build" -j "$jobs"
ctest --test-dir "$repo/build" --output-on-failure -j "$jobs"

if [ "${QUORVANE_SKIP_SANITIZE:-0}" = 1 ]; then
  echo "Sanitizer build skipped (QUORVANE_SKIP_SANITIZE=1)."
  exit 0
fi

# Leaks are checked too (LeakSanitizer, on by default with ASan).
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Leaks inside system libraries (tests/lsan_suppressions.txt) are not ours to fix.
export LSAN_OPTIONS="suppressions=$repo/tests/lsan_suppressions.txt:print_suppressions=0"
cmake -S "$repo" -B "$repo/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_SANITIZE=ON
cmake --build "$repo/build-asan" -j "$jobs"
ctest --test-dir "$repo/build-asan" --output-on-failure -j "$jobs"

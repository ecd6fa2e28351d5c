#!/usr/bin/env bash
# Builds the fuzz target for the state file and the number texts with
# clang's libFuzzer, AddressSanitizer and UBSan, and runs it.
#   scripts/fuzz.sh [SECONDS]      (default 600)
# Not part of scripts/test.sh. The corpus grows in build-fuzz/corpus; a
# failing input is written to build-fuzz/crash-* and stops the run with a
# non-zero status. See fuzz/README.md.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"

packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

out="$repo/build-fuzz"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -Wall -Wextra -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I "$repo/base" -I "$repo/files" -I "$repo/image_util" -I "$repo/core" \
  "$repo/fuzz/state_fuzz.cpp" "$repo/core/state_file.cpp" "$repo/base/number_text.cpp" \
  "$repo/files/replace_file.cpp" \
  -o "$out/state_fuzz"

cd "$out"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
exec ./state_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" "$repo/fuzz/seeds"

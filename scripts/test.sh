#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs the whole test suite:
# the Release build (unit, end-to-end and corpus tests), the sanitizer build (AddressSanitizer
# and UndefinedBehaviorSanitizer, with assertions on) and the build with 16-bit token counts.
# Every build treats warnings as errors (TARNFOLD_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

echo "=== clang-format"
find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run --Werror

build_and_test() {  # dir, ctest label regex, cmake options...
  local dir=$1 labels=$2
  shift 2
  echo "=== $dir ($*)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARNFOLD_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L "$labels"
}

build_and_test build 'unit|cli|corpus'
build_and_test build-asan 'unit|cli' -DTARNFOLD_SANITIZE=ON
build_and_test build-int16 'unit|wide' -DTARNFOLD_TOKEN_TYPE=int16_t

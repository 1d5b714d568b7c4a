#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it on a bundled example net.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tarnfold
build/tarnfold -t -s -c "${1:-examples/basicME.pnml}"

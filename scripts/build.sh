#!/usr/bin/env bash
# Builds Velk into ./build (or the folder given): bash scripts/build.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/npm-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target velk velk-dispatch

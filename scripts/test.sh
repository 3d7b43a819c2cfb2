#!/usr/bin/env bash
# Builds Velk and runs all its tests: bash scripts/test.sh [build-folder]
# GUI tests run under Xvfb (xvfb-run) when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/npm-deps.sh
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELK_WERROR="${VELK_WERROR:-OFF}" -DVELK_SANITIZE="${VELK_SANITIZE:-OFF}" \
  -DVELK_BUILD_SHELL="${VELK_BUILD_SHELL:-ON}" -DVELK_BUILD_BENCH="${VELK_BUILD_BENCH:-ON}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Half the cores for tests: many of them flush to the same disk, and a
# drive-stall test must not mistake a busy disk for a dead one.
run=(ctest --test-dir "$build" --output-on-failure -j "$(( (jobs + 1) / 2 ))" --timeout 300)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1600x1200x24" "${run[@]}"
else
  "${run[@]}"
fi

#!/bin/sh
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang's libFuzzer and
# ASan/UBSan, every library they use instrumented too. Not part of the normal
# build. From the repository root: fuzz/build.sh, then fuzz/run.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DVELK_FUZZ=ON -DVELK_BUILD_SHELL=OFF -DVELK_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "${VELK_FUZZ_JOBS:-4}" --target fuzz_targets
echo "built $(cd "$out" && ls ./*_fuzz | tr '\n' ' ')in $out"

#!/bin/sh
# Builds the camera metadata fuzz target with clang's libFuzzer and ASan/UBSan.
# Not part of the normal build. Usage, from the repository root:
#   fuzz/build.sh && ./build-fuzz/camera_metadata_fuzz -max_total_time=60 build-fuzz/corpus ../shared/fixtures/camera-samples
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/fuzz/camera_metadata_fuzz.cpp" \
  "$root"/engine/exif/*.cpp "$root"/engine/media/*.cpp "$root/engine/camera/clip_xml.cpp" \
  "$root/engine/camera/folder_listing.cpp" "$root/engine/camera/label_text.cpp" \
  "$root/common/text.cpp" "$root/common/white_space.cpp" -licuuc \
  -o "$out/camera_metadata_fuzz"
echo "built $out/camera_metadata_fuzz"

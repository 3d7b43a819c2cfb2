#!/bin/sh
# Runs every fuzz target that fuzz/build.sh built for the given number of
# seconds each (60 unless told), each on its own corpus (build-fuzz/corpus/<target>)
# and its seed files; stops at the first finding, which libFuzzer saves in build-fuzz.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
secs=${1:-60}
for target in "$out"/*_fuzz; do
  name=$(basename "$target")
  case "$name" in
    camera_metadata_fuzz) seeds="$root/../shared/fixtures/camera-samples" ;;
    manifest_fuzz) seeds="$root/tests/engine/mhl/golden" ;;
    settings_fuzz) seeds="$root/tests/app/settings/golden" ;;
    *) seeds="$root/fuzz/seeds/$name" ;;
  esac
  mkdir -p "$out/corpus/$name"
  if ! "$target" -max_total_time="$secs" -max_len=65536 -artifact_prefix="$out/$name-" \
      "$out/corpus/$name" "$seeds" >"$out/$name.log" 2>&1; then
    tail -n 40 "$out/$name.log"
    echo "$name: finding, see $out/$name.log"
    exit 1
  fi
  echo "$name: $(grep -E '^Done [0-9]+ runs' "$out/$name.log")"
done

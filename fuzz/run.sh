#!/bin/sh
# Runs every fuzz target that fuzz/build.sh built for the given number of
# seconds each (60 unless told), each on its own corpus (build-fuzz/corpus/<target>)
# and its seed files. A target that reports a finding (libFuzzer saves it in
# build-fuzz) does not stop the others; the findings are listed at the end,
# and the exit status is 1 if there was any.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
secs=${1:-60}
found=""
ran=0
for target in "$out"/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  case "$name" in
    camera_metadata_fuzz) seeds="$root/tests/data/camera-samples" ;;
    manifest_fuzz) seeds="$root/tests/engine/mhl/golden" ;;
    settings_fuzz) seeds="$root/tests/app/settings/golden" ;;
    *) seeds="$root/fuzz/seeds/$name" ;;
  esac
  mkdir -p "$out/corpus/$name"
  ran=$((ran + 1))
  if "$target" -max_total_time="$secs" -max_len=65536 -artifact_prefix="$out/$name-" \
      "$out/corpus/$name" "$seeds" >"$out/$name.log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$out/$name.log")"
  else
    tail -n 40 "$out/$name.log"
    echo "$name: finding, see $out/$name.log"
    found="$found $name"
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "no fuzz targets in $out: run fuzz/build.sh first"
  exit 1
fi
if [ -n "$found" ]; then
  echo "findings in:$found"
  exit 1
fi
echo "$ran targets ran, no finding"

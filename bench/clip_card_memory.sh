#!/usr/bin/env bash
# Offloads a generated clip card to two destinations through velk-dispatch
# run_offload, the way the window's command does, and prints the whole
# program's peak memory (ru_maxrss, from /usr/bin/time) and wall time per run.
#
#   bash bench/clip_card_memory.sh [--dir D] [--runs 3] [--clips 24]
#        [--clip-mib 64] [--stills 400] [--still-kib 256]
#        [--dispatch build/tests/tools/velk-dispatch]
#
# The card is the clip card of card_offload_bench: clips with an XML sidecar
# each, the card's index file, and stills in DCIM folders of 999. D (default
# ./velk-clip-memory) must lie on the disk to be measured; it is removed at the
# end. Run as root so the page cache can be dropped before each run.
set -euo pipefail

dir=./velk-clip-memory
runs=3
clips=24
clip_mib=64
stills=400
still_kib=256
dispatch=build/tests/tools/velk-dispatch
while [[ $# -gt 0 ]]; do
  case "$1" in
    --dir) dir=$2 ;;
    --runs) runs=$2 ;;
    --clips) clips=$2 ;;
    --clip-mib) clip_mib=$2 ;;
    --stills) stills=$2 ;;
    --still-kib) still_kib=$2 ;;
    --dispatch) dispatch=$2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -x "$dispatch" ]] || { echo "no velk-dispatch at $dispatch (build the target velk-dispatch)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
trap 'rm -rf "$dir"' EXIT
card=$dir/card

echo "making the card: $clips x $clip_mib MiB clips with sidecars, $stills x $still_kib KiB stills"
clip_dir=$card/PRIVATE/M4ROOT/CLIP
mkdir -p "$clip_dir"
for ((i = 1; i <= clips; ++i)); do
  stem=$(printf 'C%04d' "$i")
  head -c "$((clip_mib << 20))" /dev/urandom >"$clip_dir/$stem.MP4"
  printf '<?xml version="1.0"?><NonRealTimeMeta><Duration value="%d"/></NonRealTimeMeta>\n' "$i" \
    >"$clip_dir/${stem}M01.XML"
done
printf '<MediaProfile/>\n' >"$card/PRIVATE/M4ROOT/MEDIAPRO.XML"
for ((i = 1; i <= stills; ++i)); do
  folder=$(printf '%s/DCIM/%03dMSDCF' "$card" "$((100 + (i - 1) / 999))")
  mkdir -p "$folder"
  head -c "$((still_kib << 10))" /dev/urandom >"$(printf '%s/DSC%05d.JPG' "$folder" "$i")"
done

drop_caches() {
  sync
  if [[ -w /proc/sys/vm/drop_caches ]]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

peaks=()
for ((run = 1; run <= runs; ++run)); do
  rm -rf "$dir/d1" "$dir/d2" "$dir/data"
  mkdir -p "$dir/d1" "$dir/d2" "$dir/data"
  args=$(printf '{"req":{"token":"bench-%d","source":"%s","client":"Bench","project":"Memory","date":"2026-12-17","camera":"Cam","card":"A001","destinations":["%s","%s"]}}' \
    "$run" "$card" "$dir/d1" "$dir/d2")
  drop_caches
  LOCALAPPDATA=$dir/data TORVEL_OFFLOAD_REGISTRY=$dir/data/registry.tsv \
    /usr/bin/time -o "$dir/time.txt" -f '%M %e' "$dispatch" run_offload "$args" >"$dir/reply.txt" 2>/dev/null || true
  read -r peak_kib seconds <"$dir/time.txt"
  reply=$(head -c 160 "$dir/reply.txt")
  printf 'run %d: peak %d MiB (%d KiB), %s s, reply %s\n' "$run" "$((peak_kib / 1024))" "$peak_kib" "$seconds" "$reply"
  peaks+=("$peak_kib")
done
median=$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
printf 'clip card peak memory, median of %d: %d MiB\n' "$runs" "$((median / 1024))"

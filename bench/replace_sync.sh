#!/usr/bin/env bash
# Cost of syncing replaced outputs: the command-line host fsyncs an output
# that replaces an existing file before renaming it into place, and the
# directory after the rename (a new output is not synced). This converts
# FILES images into a directory that does not exist yet (new outputs), then
# again into the same directory (every output replaces one), and reports the
# wall time of each and the extra time per replaced file.
#
# Usage: bench/replace_sync.sh [BUILD_DIR]      (default: build/bench)
# Environment:
#   TGA     the program (default: BUILD_DIR/tools/tga)
#   BASE    a second program to measure the same way (for example a build
#           without the sync); its rows are marked "base"
#   FILES   number of input files (default: 64)
#   SIZES   width and height of the images to measure (default: "256 2048")
#   JOBS    job counts to measure (default: "1 nproc")
#   REPEAT  runs per case; the fastest counts (default: 5)
#   FORMAT  output format: tga (written by the module, default) or png
#   WORK    scratch directory (default: a new one under $TMPDIR or /tmp,
#           removed at the end). It must be on the disk to be measured:
#           on tmpfs (/dev/shm) fsync costs nothing.
# The inputs are photo-like 24-bit PPM (noise, so the outputs are not
# run-length compressed away). Exit status 0, or 2 on a setup failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
tga=${TGA:-$build/tools/tga}
base=${BASE:-}
[[ -x $tga ]] || { echo "replace_sync: no program at $tga (cmake --preset bench && cmake --build build/bench)" >&2; exit 2; }
[[ -z $base || -x $base ]] || { echo "replace_sync: no program at BASE=$base" >&2; exit 2; }
files=${FILES:-64}
sizes=${SIZES:-256 2048}
repeat=${REPEAT:-5}
format=${FORMAT:-tga}
jobs=${JOBS:-1 $(nproc)}

own_work=0
if [[ -z ${WORK:-} ]]; then
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/tga-sync.XXXXXX")
  own_work=1
fi
cleanup() { if ((own_work)); then rm -rf -- "$WORK"; fi; }
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

echo "replace_sync: $files files per run, output $format, in $WORK ($(stat -f -c %T "$WORK")), best of $repeat"
printf '%-5s %6s %5s %10s %10s %14s %8s\n' prog size jobs "new s" "replace s" "extra ms/file" ratio
for size in $sizes; do
  rm -rf -- "$WORK/in"
  mkdir -p "$WORK/in"
  bytes=$((size * size * 3))
  for ((i = 0; i < files; i++)); do
    { printf 'P6\n%d %d\n255\n' "$size" "$size"; head -c "$bytes" /dev/urandom; } >"$(printf '%s/in/img%04d.ppm' "$WORK" "$i")"
  done
  inputs=("$WORK"/in/*.ppm)
  for prog in "$tga" ${base:+"$base"}; do
    label=tga
    [[ $prog == "$tga" ]] || label=base
    for n in $jobs; do
      bestNew="" bestRep=""
      for ((r = 0; r < repeat; r++)); do
        rm -rf -- "$WORK/out"
        sync
        t0=$(now)
        "$prog" -q convert -f "$format" --jobs "$n" -o "$WORK/out" "${inputs[@]}"
        t1=$(now)
        sync
        t2=$(now)
        "$prog" -q convert -f "$format" --jobs "$n" -o "$WORK/out" "${inputs[@]}"
        t3=$(now)
        tn=$(elapsed "$t0" "$t1")
        tr=$(elapsed "$t2" "$t3")
        if [[ -z $bestNew ]] || less "$tn" "$bestNew"; then bestNew=$tn; fi
        if [[ -z $bestRep ]] || less "$tr" "$bestRep"; then bestRep=$tr; fi
      done
      awk -v p="$label" -v s="$size" -v n="$n" -v a="$bestNew" -v b="$bestRep" -v f="$files" \
        'BEGIN { printf "%-5s %6s %5s %10.3f %10.3f %14.2f %8.2f\n", p, s, n, a, b, (b - a) * 1000 / f, b / a }'
    done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

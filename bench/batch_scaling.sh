#!/usr/bin/env bash
# Batch scaling of the command-line host: converts the same set of Targa
# files with `tga convert --jobs N` for N = 1, 2, 4, ... up to the number of
# processors and reports, for each N, the throughput and its ratio to N times
# the one-job throughput (target: at least 0.8). All jobs of one run share the
# process, hence the module's default trace instance.
#
# Usage: bench/batch_scaling.sh [BUILD_DIR]      (default: build/bench)
# Environment:
#   TGA     the program (default: BUILD_DIR/tools/tga)
#   FILES   number of input files (default: 8 x processors, at least 32)
#   SIZE    width and height of each image in pixels (default: 1024)
#   JOBS    job counts to measure (default: "1 2 4 8 ... nproc")
#   REPEAT  runs per job count; the fastest counts (default: 3)
#   FORMAT  output format: tga (decode and encode in the module, default) or png
#   WORK    scratch directory (default: a new one under /dev/shm, removed at the end)
#   TARGET  scaling target (default: 0.8)
# The inputs live in memory (/dev/shm) so that the disk does not set the pace.
# Half the inputs are noise (raw packets all through), half flat colour (long
# runs), all 24-bit run-length Targa. Exit status: 0 when every N meets the
# target, 1 otherwise, 2 on a setup failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
tga=${TGA:-$build/tools/tga}
if [[ ! -x $tga ]]; then
  echo "batch_scaling: no program at $tga (build it: cmake --preset bench && cmake --build build/bench)" >&2
  exit 2
fi
ncpu=$(nproc)
files=${FILES:-$((ncpu * 8 > 32 ? ncpu * 8 : 32))}
size=${SIZE:-1024}
repeat=${REPEAT:-3}
format=${FORMAT:-tga}
target=${TARGET:-0.8}
if [[ -z ${JOBS:-} ]]; then
  JOBS=""
  for ((n = 1; n < ncpu; n *= 2)); do JOBS+="$n "; done
  JOBS+="$ncpu"
fi

own_work=0
if [[ -z ${WORK:-} ]]; then
  base=/dev/shm
  [[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
  WORK=$(mktemp -d "$base/tga-batch.XXXXXX")
  own_work=1
fi
cleanup() { if ((own_work)); then rm -rf -- "$WORK"; fi; }
trap cleanup EXIT

mkdir -p "$WORK/ppm" "$WORK/in"
bytes=$((size * size * 3))
echo "batch_scaling: $files images of ${size}x${size}, $(nproc) processors, output $format, in $WORK"
for ((i = 0; i < files; i++)); do
  f=$(printf '%s/ppm/img%04d.ppm' "$WORK" "$i")
  {
    printf 'P6\n%d %d\n255\n' "$size" "$size"
    if ((i % 2 == 0)); then
      head -c "$bytes" /dev/urandom
    else
      # Flat colour: one grey level per file.
      head -c "$bytes" /dev/zero | tr '\0' "\\$(printf '%03o' $((32 + i % 192)))"
    fi
  } >"$f"
done
"$tga" -q convert --rle -f tga -o "$WORK/in" "$WORK"/ppm/*.ppm
rm -rf -- "$WORK/ppm"
inputs=("$WORK"/in/*.tga)
if ((${#inputs[@]} != files)); then
  echo "batch_scaling: expected $files inputs, found ${#inputs[@]}" >&2
  exit 2
fi

now() { date +%s.%N; }

best_time() {  # jobs -> fastest wall time of REPEAT runs, in seconds
  local n=$1 best="" t0 t1 t
  for ((r = 0; r < repeat; r++)); do
    rm -rf -- "$WORK/out"
    t0=$(now)
    "$tga" -q convert -f "$format" --jobs "$n" -o "$WORK/out" "${inputs[@]}"
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

printf '%6s %10s %10s %8s %10s %s\n' jobs seconds files/s speedup "eff(>=$target)" verdict
t1=""
pass=0
fail=0
for n in $JOBS; do
  t=$(best_time "$n")
  [[ -z $t1 ]] && t1=$t
  read -r rate speedup eff ok < <(awk -v f="$files" -v t="$t" -v t1="$t1" -v n="$n" -v g="$target" \
    'BEGIN { s = t1 / t; e = s / n; printf "%.1f %.2f %.2f %d\n", f / t, s, e, (e >= g) }')
  if ((ok)); then verdict=PASS; pass=$((pass + 1)); else verdict=FAIL; fail=$((fail + 1)); fi
  printf '%6s %10s %10s %8s %10s %s\n' "$n" "$t" "$rate" "$speedup" "$eff" "$verdict"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "targets met: $pass, missed: $fail"
((fail == 0))

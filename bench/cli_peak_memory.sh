#!/usr/bin/env bash
# Peak memory of single conversions by the command-line host: converts one
# large image in each direction (PPM/PNG -> TGA, TGA -> PNG/PPM, TGA -> TGA)
# and reports the peak resident set size of the process against the size of
# the image's pixels. Target: the image once plus a few rows (a ratio near
# 1.0, plus the program's and the module's fixed size).
#
# Usage: bench/cli_peak_memory.sh [BUILD_DIR]      (default: build/bench)
# Environment:
#   TGA   the program (default: BUILD_DIR/tools/tga)
#   SIZE  width and height in pixels (default: 8192: 192 MiB of 24-bit pixels)
#   WORK  scratch directory (default: a new one under /dev/shm, removed at the end)
# Needs GNU time (/usr/bin/time) and /usr/bin/python3 with Pillow for the inputs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
tga=${TGA:-$build/tools/tga}
size=${SIZE:-8192}
[[ -x $tga ]] || { echo "cli_peak_memory: no program at $tga" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "cli_peak_memory: needs /usr/bin/time" >&2; exit 2; }

own_work=0
if [[ -z ${WORK:-} ]]; then
  WORK=$(mktemp -d /dev/shm/tga-peak.XXXXXX)
  own_work=1
fi
trap '[[ $own_work == 1 ]] && rm -rf "$WORK"' EXIT

/usr/bin/python3 - "$WORK" "$size" <<'PY'
import sys
from PIL import Image
work, n = sys.argv[1], int(sys.argv[2])
# Smooth gradients with a little noise: photo-like, not all one run.
import random
random.seed(1)
row = bytes((x * 7 + random.randrange(4)) & 255 for x in range(3 * n))
data = b"".join(row[(y % 97) * 3:] + row[:(y % 97) * 3] for y in range(n))
img = Image.frombytes("RGB", (n, n), data)
img.save(f"{work}/in.ppm")
img.save(f"{work}/in.png", compress_level=1)
PY
"$tga" convert -q --raw "$WORK/in.ppm" "$WORK/in.tga"

pixels=$((size * size * 3))
printf '%-28s %12s %10s\n' conversion "peak RSS KiB" "x image"
measure() {
  local name=$1; shift
  local kib
  kib=$( { /usr/bin/time -f '%M' "$tga" convert -q "$@" >/dev/null; } 2>&1 | tail -n 1)
  printf '%-28s %12s %10.2f\n' "$name" "$kib" "$(echo "$kib * 1024 / $pixels" | bc -l)"
}
measure "PPM -> TGA (rle)"   "$WORK/in.ppm" "$WORK/o1.tga"
measure "PNG -> TGA (rle)"   "$WORK/in.png" "$WORK/o2.tga"
measure "TGA -> PNG"         "$WORK/in.tga" "$WORK/o3.png"
measure "TGA -> PPM"         "$WORK/in.tga" "$WORK/o4.ppm"
measure "TGA -> TGA (rle)"   -f tga "$WORK/in.tga" "$WORK/o5.tga"

#!/usr/bin/env bash
# Whole-process comparison of PNG conversions: the program against
# ImageMagick `convert`, Pillow and netpbm on the same files, each run a
# fresh process (start-up, reading, decoding, encoding and writing all
# count). Prints markdown tables: median seconds of REPEAT runs, the
# program's speed-up over each peer, output sizes and peak memory.
#
# Cases:
#   TGA -> PNG, one 4096 x 4096 photo-like image (all cores; one core)
#   TGA -> PNG, one 4096 x 4096 flat image (rectangles of one colour)
#   PNG -> TGA, the photo as PNG (written by ImageMagick, a neutral file),
#               also with --raw (the reader without the compression choice)
#   TGA -> PNG, a batch of BATCH files of 1024 x 1024 (the program's
#               --jobs N against `xargs -P N` of the peers, N = nproc)
#   TGA -> PNG on one core (taskset -c 0, --jobs 1) at levels 0, 1 and the
#               default, photo and flat, beside ImageMagick and Pillow
#               (pinned the same way) and `cat` of the input
#
# Usage: bench/png_compare.sh [BUILD_DIR]      (default: build/bench)
# Environment:
#   TGA      the program (default: BUILD_DIR/tools/tga)
#   MAKER    the image maker (default: BUILD_DIR/bench/tga_png_bench)
#   REPEAT   runs per measurement, the median counts (default: 5)
#   BATCH    files in the batch (default: 100)
#   LEVEL    --png-level for the program (default: the program's default)
#   WORK     scratch directory (default: a new one under /dev/shm, removed)
# Inputs and outputs live in memory (/dev/shm) so that the disk does not set
# the pace.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
tga=${TGA:-$build/tools/tga}
maker=${MAKER:-$build/bench/tga_png_bench}
repeat=${REPEAT:-5}
batch=${BATCH:-100}
ncpu=$(nproc)
py=/usr/bin/python3
for tool in "$tga" "$maker"; do
  [[ -x $tool ]] || { echo "png_compare: $tool missing (cmake --preset bench && cmake --build build/bench)" >&2; exit 2; }
done
have_im=0; command -v convert >/dev/null && have_im=1
have_pil=0; $py -c 'import PIL' 2>/dev/null && have_pil=1
have_pbm=0; command -v pnmtopng >/dev/null && command -v tgatoppm >/dev/null && have_pbm=1
level_opt=()
[[ -n ${LEVEL:-} ]] && level_opt=(--png-level "$LEVEL")

own_work=0
if [[ -z ${WORK:-} ]]; then
  base=/dev/shm
  [[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
  WORK=$(mktemp -d "$base/tga-png.XXXXXX")
  own_work=1
fi
cleanup() { if ((own_work)); then rm -rf -- "$WORK"; fi; }
trap cleanup EXIT
cd "$WORK"

"$maker" make photo 4096 4096 photo.tga
"$maker" make flat 4096 4096 flat.tga
mkdir -p batch out
"$maker" make photo 1024 1024 batch/b000.tga
for ((i = 1; i < batch; i++)); do cp batch/b000.tga "batch/b$(printf %03d "$i").tga"; done
if ((have_im)); then convert photo.tga photo.png; else "$tga" convert -q photo.tga photo.png; fi

now() { date +%s.%N; }
# Median wall time of REPEAT runs of a command.
median() {
  local times=() t0 t1
  for ((r = 0; r < repeat; r++)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || { echo "png_compare: failed: $*" >&2; exit 1; }
    t1=$(now)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'
}
peak_kb() { { /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -1; }
size_of() { stat -c %s "$1"; }

pil=("$py" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])')
pbm_png=(bash -c 'tgatoppm "$0" | pnmtopng > "$1"')
pbm_tga=(bash -c 'pngtopnm "$0" | ppmtotga > "$1"')

declare -A T S M
run_case() {  # key, output, command...
  local key=$1 out=$2
  shift 2
  T[$key]=$(median "$@")
  S[$key]=$(size_of "$out")
  M[$key]=$(peak_kb "$@")
}

for img in photo flat; do
  run_case "tga/$img" "tga_$img.png" "$tga" convert -q "${level_opt[@]}" "$img.tga" "tga_$img.png"
  run_case "tga1/$img" "tga1_$img.png" taskset -c 0 "$tga" convert -q --jobs 1 "${level_opt[@]}" "$img.tga" "tga1_$img.png"
  ((have_im)) && run_case "im/$img" "im_$img.png" convert "$img.tga" "im_$img.png"
  ((have_pil)) && run_case "pil/$img" "pil_$img.png" "${pil[@]}" "$img.tga" "pil_$img.png"
  ((have_pbm)) && run_case "pbm/$img" "pbm_$img.png" "${pbm_png[@]}" "$img.tga" "pbm_$img.png"
done
# One core, by level: the program's levels beside the peers pinned to the
# same core, and cat copying the input (the floor of level 0).
for img in photo flat; do
  for lv in 0 1 default; do
    lopt=(); [[ $lv != default ]] && lopt=(--png-level "$lv")
    run_case "lv$lv/$img" "lv${lv}_$img.png" taskset -c 0 "$tga" convert -q --jobs 1 "${lopt[@]}" "$img.tga" "lv${lv}_$img.png"
  done
  ((have_im)) && run_case "im1/$img" "im1_$img.png" taskset -c 0 convert "$img.tga" "im1_$img.png"
  ((have_pil)) && run_case "pil1/$img" "pil1_$img.png" taskset -c 0 "${pil[@]}" "$img.tga" "pil1_$img.png"
  run_case "cat/$img" "cat_$img.tga" taskset -c 0 bash -c 'cat "$0" > "$1"' "$img.tga" "cat_$img.tga"
done
run_case "tga/read" "back_tga.tga" "$tga" convert -q photo.png back_tga.tga
run_case "tga1/read" "back_tga1.tga" taskset -c 0 "$tga" convert -q --jobs 1 photo.png back_tga1.tga
((have_im)) && run_case "im/read" "back_im.tga" convert photo.png back_im.tga
((have_pil)) && run_case "pil/read" "back_pil.tga" "${pil[@]}" photo.png back_pil.tga
((have_pbm)) && run_case "pbm/read" "back_pbm.tga" "${pbm_tga[@]}" photo.png back_pbm.tga
# PNG -> TGA without the automatic Targa compression choice (--raw): the
# PNG reader and the Targa writer alone.
run_case "tga/readraw" "back_raw.tga" "$tga" convert -q --raw photo.png back_raw.tga
run_case "tga1/readraw" "back_raw1.tga" taskset -c 0 "$tga" convert -q --raw --jobs 1 photo.png back_raw1.tga

batch_tga() { rm -f out/*; "$tga" convert -q --jobs "$ncpu" "${level_opt[@]}" batch/*.tga -o out; }
batch_xargs() {  # a shell command on "$0" (input) and "$1" (output)
  rm -f out/*
  for f in batch/*.tga; do printf '%s\0%s\0' "$f" "out/$(basename "$f" .tga).png"; done |
    xargs -0 -n 2 -P "$ncpu" bash -c "$1"
}
T[tga/batch]=$(median batch_tga)
((have_im)) && T[im/batch]=$(median batch_xargs 'convert "$0" "$1"')
((have_pil)) && T[pil/batch]=$(median batch_xargs "$py -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \"\$0\" \"\$1\"")
((have_pbm)) && T[pbm/batch]=$(median batch_xargs 'tgatoppm "$0" | pnmtopng > "$1"')

ratio() {
  if [[ -n ${T[$1]:-} && -n ${T[$2]:-} ]]; then printf '%.2f' "$(echo "${T[$1]} / ${T[$2]}" | bc -l)"; else echo "—"; fi
}
cell() { echo "${T[$1]:-—}"; }

echo
echo "Machine: $(nproc) processors, $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg); REPEAT=$repeat; program level: ${LEVEL:-default}"
echo
echo "| case | tga (all cores) | tga (one core) | ImageMagick | Pillow | netpbm | IM / tga | Pillow / tga | netpbm / tga | IM / tga one core | Pillow / tga one core |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for c in photo flat read; do
  name=$([[ $c == read ]] && echo "PNG → TGA, photo" || echo "TGA → PNG, $c 4096²")
  echo "| $name | $(cell tga/$c) | $(cell tga1/$c) | $(cell im/$c) | $(cell pil/$c) | $(cell pbm/$c) | $(ratio im/$c tga/$c) | $(ratio pil/$c tga/$c) | $(ratio pbm/$c tga/$c) | $(ratio im/$c tga1/$c) | $(ratio pil/$c tga1/$c) |"
done
echo "| TGA → PNG, $batch × 1024² ($ncpu at a time) | $(cell tga/batch) | — | $(cell im/batch) | $(cell pil/batch) | $(cell pbm/batch) | $(ratio im/batch tga/batch) | $(ratio pil/batch tga/batch) | $(ratio pbm/batch tga/batch) | — | — |"
echo
echo "One core (taskset -c 0), 4096², by level: seconds, megapixels/s, bytes, and against ImageMagick and Pillow (their own default levels, pinned the same way) and cat:"
echo
echo "| image | level | seconds | megapixels/s | bytes | IM / tga | size / IM | Pillow / tga | size / Pillow | tga / cat |"
echo "|---|---|---|---|---|---|---|---|---|---|"
sratio() { if [[ -n ${S[$1]:-} && -n ${S[$2]:-} ]]; then printf '%.3f' "$(echo "${S[$1]} / ${S[$2]}" | bc -l)"; else echo "—"; fi; }
for img in photo flat; do
  for lv in 0 1 default; do
    k=lv$lv/$img
    echo "| $img | $lv | ${T[$k]} | $(printf '%.0f' "$(echo "16.777216 / ${T[$k]}" | bc -l)") | ${S[$k]} | $(ratio im1/$img $k) | $(sratio $k im1/$img) | $(ratio pil1/$img $k) | $(sratio $k pil1/$img) | $(ratio $k cat/$img) |"
  done
  echo "| $img | ImageMagick / Pillow / cat | $(cell im1/$img) / $(cell pil1/$img) / $(cell cat/$img) | — | ${S[im1/$img]:-—} / ${S[pil1/$img]:-—} | — | — | — | — | — |"
done
echo "PNG → TGA of ImageMagick's PNG of the photo, the reader's own speed (--raw: no automatic compression choice; the peers as above; target ≥ 5 × ImageMagick):"
echo
echo "| case | tga (all cores) | tga (one core) | ImageMagick | Pillow | IM / tga | Pillow / tga | IM / tga one core | Pillow / tga one core |"
echo "|---|---|---|---|---|---|---|---|---|"
T[im/readraw]=${T[im/read]:-}
T[pil/readraw]=${T[pil/read]:-}
echo "| PNG → TGA --raw, photo | $(cell tga/readraw) | $(cell tga1/readraw) | $(cell im/read) | $(cell pil/read) | $(ratio im/readraw tga/readraw) | $(ratio pil/readraw tga/readraw) | $(ratio im/readraw tga1/readraw) | $(ratio pil/readraw tga1/readraw) |"
echo
echo "Output bytes and peak resident memory (KiB) of the single conversions:"
echo
echo "| case | tga | tga one core | ImageMagick | Pillow | netpbm |"
echo "|---|---|---|---|---|---|"
for c in photo flat read; do
  echo "| $c bytes | ${S[tga/$c]:-—} | ${S[tga1/$c]:-—} | ${S[im/$c]:-—} | ${S[pil/$c]:-—} | ${S[pbm/$c]:-—} |"
  echo "| $c peak KiB | ${M[tga/$c]:-—} | ${M[tga1/$c]:-—} | ${M[im/$c]:-—} | ${M[pil/$c]:-—} | ${M[pbm/$c]:-—} |"
done

#!/bin/sh
# Regenerates sample.tga: a 96 x 64 true-colour picture (colour gradients
# with a few flat bands, so run-length packets of both kinds occur), written
# as a PPM by awk and converted by the tga program itself.
# Usage: samples/make-sample.sh [path/to/tga]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tga=${1:-"$here/../build/default/tools/tga"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
awk 'BEGIN {
  w = 96; h = 64
  print "P3"; print w, h; print 255
  for (y = 0; y < h; y++) {
    line = ""
    for (x = 0; x < w; x++) {
      if (y % 16 < 4) { r = 32; g = 48; b = 96 }           # flat band
      else { r = int(255 * x / (w - 1)); g = int(255 * y / (h - 1)); b = int(128 + 127 * ((x + y) % 32) / 31) }
      if ((x - 48) * (x - 48) + (y - 36) * (y - 36) < 144) { r = 250; g = 220; b = 40 }  # a sun
      line = line r " " g " " b " "
    }
    print line
  }
}' > "$tmp/sample.ppm"
"$tga" convert --rle "$tmp/sample.ppm" "$here/sample.tga"

// The size a row takes run-length encoded, packet for packet as the writer
// splits it (the writer's own run analysis, ifftga_runs.h), without writing
// a byte. It lets a writer choose run-length data only where it makes a
// file smaller, from one pass of compares over the rows.
#include "iff/ifftga_ext.h"
#include "iff/ifftga_runs.h"

namespace {

template <int kBpp>
uint64_t RowSize(const uint8_t *pbRow, int32_t n) {
  uint64_t ullSize = 0;
  TgForEachPacket<kBpp>(
      pbRow, n, [&](const uint8_t *, int32_t k) { ullSize += 1 + static_cast<uint64_t>(k) * kBpp; },
      [&](const uint8_t *, int32_t) { ullSize += 1 + kBpp; });
  return ullSize;
}

}  // namespace

uint64_t TgRleRowSize(const uint8_t *pbRow, int32_t lPixels, int32_t lBytesPerPixel) noexcept {
  if (lPixels <= 0) return 0;
  switch (lBytesPerPixel) {
    case 1: return RowSize<1>(pbRow, lPixels);
    case 3: return RowSize<3>(pbRow, lPixels);
    case 4: return RowSize<4>(pbRow, lPixels);
    default: return 0;
  }
}

// The size a row takes run-length encoded, packet for packet as the writer
// splits it (runs of 1 to 128 equal pixels found greedily from the left;
// runs of 2 or more become repeat packets, each stretch of single pixels
// between them raw packets of up to 128 pixels), without writing a byte.
// It lets a writer choose run-length data only where it makes a file
// smaller, from one pass of compares over the rows.
#include <cstring>

#include "iff/ifftga_ext.h"

namespace {

template <int kBpp>
inline bool Same(const uint8_t *a, const uint8_t *b) {
  if constexpr (kBpp == 1) {
    return *a == *b;
  } else if constexpr (kBpp == 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x == y;
  } else {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
  }
}

template <int kBpp>
uint64_t RowSize(const uint8_t *pbRow, int32_t n) {
  uint64_t ullSize = 0;
  uint64_t ullSingles = 0;  // single pixels of the stretch being gathered
  auto closeSingles = [&] {
    // ceil(singles / 128) packet headers and the pixels themselves.
    ullSize += (ullSingles + 127) / 128 + ullSingles * kBpp;
    ullSingles = 0;
  };
  for (int32_t s = 0; s < n;) {
    const uint8_t *pbS = pbRow + static_cast<ptrdiff_t>(s) * kBpp;
    int32_t e = s + 1;
    while (e < n && e - s < 128 && Same<kBpp>(pbRow + static_cast<ptrdiff_t>(e) * kBpp, pbS)) ++e;
    if (e - s == 1) {
      ++ullSingles;
    } else {
      closeSingles();
      ullSize += 1 + kBpp;
    }
    s = e;
  }
  closeSingles();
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

// Internal: the run analysis of the Targa writer's run-length rows, shared by
// the writer and by the size that the automatic compression decides on, so
// that the size is the writer's byte for byte.
//
// A row is split greedily from the left into runs of 1 to 128 equal pixels;
// a run of 2 or more becomes a repeat packet, and each stretch of single
// pixels between such runs becomes raw packets of up to 128 pixels. Packets
// never cross the row.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iff/ifftga_pvt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Index (0 to 7) of the lowest zero byte of v, or 8 when none is zero.
inline int32_t TgFirstZeroByte(uint64_t v) {
  const uint64_t z = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  return z == 0 ? 8 : std::countr_zero(z) / 8;
}

// Index (0 to 7) of the lowest non-zero byte of v, or 8 when v is 0.
inline int32_t TgFirstNonZeroByte(uint64_t v) { return v == 0 ? 8 : std::countr_zero(v) / 8; }

// Whether two pixels of kBpp (1, 3 or 4) bytes are equal.
template <int kBpp>
inline bool TgSamePixel(const uint8_t *a, const uint8_t *b) {
  static_assert(kBpp == 1 || kBpp == 3 || kBpp == 4);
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

// The packets of a row of lPixels pixels of kBpp bytes, in order:
// raw(first pixel, count) for each raw packet, repeat(the pixel, count) for
// each repeat packet. Words of eight row bytes decide several pixels at a
// time where the pixel size allows; no read goes beyond the row.
template <int kBpp, typename Raw, typename Repeat>
inline void TgForEachPacket(const uint8_t *pbRow, int32_t lPixels, Raw raw, Repeat repeat) {
  const uint8_t *const pbRowEnd = pbRow + static_cast<ptrdiff_t>(lPixels) * kBpp;
  auto pixel = [pbRow](int32_t i) { return pbRow + static_cast<ptrdiff_t>(i) * kBpp; };
  auto same = [&](int32_t i, int32_t j) { return TgSamePixel<kBpp>(pixel(i), pixel(j)); };

  int32_t x = 0;
  while (x < lPixels) {
    // Every pixel from x that differs from its right neighbour is a run of
    // one; j is the first that starts a run of two or more (or the last
    // pixel of the row).
    int32_t j = x;
    if constexpr (kBpp == 1) {
      while (j + 9 <= lPixels) {
        const int32_t k = TgFirstZeroByte(TgLoadLe64(pbRow + j) ^ TgLoadLe64(pbRow + j + 1));
        j += k;
        if (k < 8) break;
      }
    }
#if defined(__SSE2__)
    else if constexpr (kBpp == 3) {
      // Sixteen bytes from pixel j against sixteen from pixel j + 1: pixel
      // j + k equals its neighbour where bytes 3k to 3k + 2 match, k < 5.
      while (j + 7 <= lPixels) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixel(j)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixel(j + 1)));
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        const uint32_t t = m & (m >> 1) & (m >> 2) & 0x1249u;
        if (t != 0) {
          j += std::countr_zero(t) / 3;
          break;
        }
        j += 5;
      }
    } else {
      // Four pixels from j against the four from j + 1.
      while (j + 5 <= lPixels) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixel(j)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixel(j + 1)));
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))));
        if (m != 0) {
          j += std::countr_zero(m);
          break;
        }
        j += 4;
      }
    }
#endif
    while (j + 1 < lPixels && !same(j, j + 1)) ++j;
    if (j + 1 >= lPixels) j = lPixels;  // the last pixel stands alone
    for (int32_t s = x; s < j;) {
      const int32_t n = std::min(j - s, 128);
      raw(pixel(s), n);
      s += n;
    }
    if (j >= lPixels) break;

    // The run at j: at least two equal pixels, at most 128.
    const int32_t lLimit = std::min(lPixels, j + 128);
    int32_t e = j + 2;
    if constexpr (kBpp == 1) {
      const uint64_t v = 0x0101010101010101ull * pbRow[j];
      while (e + 8 <= lLimit) {
        const int32_t k = TgFirstNonZeroByte(TgLoadLe64(pbRow + e) ^ v);
        e += k;
        if (k < 8) break;
      }
    } else if constexpr (kBpp == 3) {
      // Equal 3-byte pixels repeat every third byte: eight bytes from pixel
      // e against the same from pixel e - 1 decide two pixels at a time.
      while (e + 2 <= lLimit && pbRowEnd - pixel(e) >= 8) {
        const int32_t k = TgFirstNonZeroByte(TgLoadLe64(pixel(e)) ^ TgLoadLe64(pixel(e - 1)));
        if (k < 6) {
          e += k / 3;
          break;
        }
        e += 2;
      }
    }
    while (e < lLimit && same(e, j)) ++e;
    repeat(pixel(j), e - j);
    x = e;
  }
}

// Alpha pixel kernels of the Targa filter: rows of file pixels (15/16, 24
// and 32 bits, 8-bit grey, 16-bit grey with alpha, colour indices through a
// table) to 32-bit blue, green, red, alpha, and the writer's side. Plain
// loops over whole rows without allocation; the compiler keeps the fixed
// per-pixel work in registers and vectorises where the layout allows.
#include <cstring>

#include "iff/ifftga_ext.h"

int32_t TgAlphaMapEntry(const uint8_t *s, int32_t lEntrySize, bool fAlpha, uint8_t *d) noexcept {
  switch (lEntrySize) {
    case 8:
      TgAlphaPixelGrey8(s, d);
      return 1;
    case 15:
      TgAlphaPixel16(s, d, false);
      return 2;
    case 16:
      TgAlphaPixel16(s, d, fAlpha);
      return 2;
    case 24:
      TgAlphaPixel24(s, d);
      return 3;
    case 32:
      TgAlphaPixel32(s, d, fAlpha);
      return 4;
    default:
      d[0] = d[1] = d[2] = 0;
      d[3] = 255;
      return 0;
  }
}

void TgAlphaRow16(const uint8_t *s, uint8_t *d, int32_t n, bool fAlpha) noexcept {
  const uint32_t ulAlphaOr = fAlpha ? 0 : 255;
  for (int32_t i = 0; i < n; ++i, s += 2, d += 4) {
    const uint32_t v = static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8);
    d[0] = kTgScale5.ab[v & 0x1F];
    d[1] = kTgScale5.ab[(v >> 5) & 0x1F];
    d[2] = kTgScale5.ab[(v >> 10) & 0x1F];
    // Bit 15 set gives 255, clear gives 0: its sign spread over a byte.
    d[3] = static_cast<uint8_t>((0u - (v >> 15)) | ulAlphaOr);
  }
}

void TgAlphaRow24(const uint8_t *s, uint8_t *d, int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i, s += 3, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
}

void TgAlphaRow32(const uint8_t *s, uint8_t *d, int32_t n, bool fAlpha) noexcept {
  if (n <= 0) return;
  if (fAlpha) {
    std::memcpy(d, s, static_cast<size_t>(n) * 4);
    return;
  }
  for (int32_t i = 0; i < n; ++i, s += 4, d += 4) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    v |= 0xFF000000u;  // the fourth byte of a little-endian word
    std::memcpy(d, &v, 4);
  }
}

void TgAlphaRowGrey8(const uint8_t *s, uint8_t *d, int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i, d += 4) {
    const uint32_t v = s[i] * 0x00010101u | 0xFF000000u;
    std::memcpy(d, &v, 4);
  }
}

void TgAlphaRowGrey16(const uint8_t *s, uint8_t *d, int32_t n, bool fAlpha) noexcept {
  const uint32_t ulAlphaOr = fAlpha ? 0 : 0xFF000000u;
  for (int32_t i = 0; i < n; ++i, s += 2, d += 4) {
    const uint32_t v = (s[0] * 0x00010101u) | (static_cast<uint32_t>(s[1]) << 24) | ulAlphaOr;
    std::memcpy(d, &v, 4);
  }
}

void TgAlphaRowMapped8(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap, uint32_t ulEntries) noexcept {
  if (ulEntries >= 256) {
    // Every byte index lies inside the table.
    for (int32_t i = 0; i < n; ++i, d += 4) std::memcpy(d, pbMap + static_cast<size_t>(s[i]) * 4, 4);
    return;
  }
  for (int32_t i = 0; i < n; ++i, d += 4) TgAlphaPixelMapped(s[i], pbMap, ulEntries, d);
}

void TgAlphaRowMapped16(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap, uint32_t ulEntries) noexcept {
  for (int32_t i = 0; i < n; ++i, s += 2, d += 4)
    TgAlphaPixelMapped(static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8), pbMap, ulEntries, d);
}

void TgAlphaPackRow32(const uint8_t *s, uint8_t *d, int32_t n) noexcept {
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

bool TgAlphaMapHasAlpha(const uint8_t *pbMap, uint32_t ulEntries) noexcept {
  uint32_t ulAnd = 0xFF;
  for (uint32_t i = 0; i < ulEntries; ++i) ulAnd &= pbMap[static_cast<size_t>(i) * 4 + 3];
  return ulAnd != 0xFF;
}

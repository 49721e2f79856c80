// The tests' reference forms of the filter's row codecs, written straight
// from the format: the single-pixel run-length reader and the run analysis
// of a row. The module's own row decoders and encoders work a packet at a
// time; the tests check that they give what these give.
#pragma once

#include <cstdint>
#include <cstring>

#include "iff/ifftga_pvt.h"

namespace tgaref {

// One value of run-length data, read and stored by pixel depth: 8 bits as
// one byte; 15/16 bits through the colour map (entry hi * 256 + lo, black
// beyond the table) or scaled 5-bit components; 24/32 bits as blue, green,
// red (table entry 0 when colour-mapped); any other depth 3 bytes of 0
// (table entry 0 when colour-mapped).
inline void ReadValue(TGAHANDLE *p, uint8_t *pbDest, int32_t lDepth, const uint8_t *pbColorMap) {
  switch (lDepth) {
    case 8: pbDest[0] = TgaGetByte(p); return;
    case 15:
    case 16: {
      const uint32_t lo = TgaGetByte(p);
      const uint32_t hi = TgaGetByte(p);
      const uint32_t ulIndex = hi * 256 + lo;
      if (pbColorMap == nullptr) {
        pbDest[0] = static_cast<uint8_t>((lo & 0x1F) * 255 / 31);
        pbDest[1] = static_cast<uint8_t>(((lo & 0xE0) / 32 + (hi & 0x03) * 8) * 255 / 31);
        pbDest[2] = static_cast<uint8_t>(((hi & 0x7C) / 4) * 255 / 31);
      } else if (ulIndex < static_cast<uint32_t>(kTgaColorMapEntries)) {
        std::memcpy(pbDest, pbColorMap + static_cast<size_t>(ulIndex) * 4, 3);
      } else {
        pbDest[0] = pbDest[1] = pbDest[2] = 0;
      }
      return;
    }
    case 24:
    case 32:
      TgaGetBlock(p, pbDest, 3);
      if (lDepth == 32) (void)TgaGetByte(p);
      if (pbColorMap != nullptr) std::memcpy(pbDest, pbColorMap, 3);
      return;
    default:
      if (pbColorMap != nullptr)
        std::memcpy(pbDest, pbColorMap, 3);
      else
        pbDest[0] = pbDest[1] = pbDest[2] = 0;
      return;
  }
}

// One pixel of run-length data: a packet header byte when the last packet is
// used up, then a new value (raw packets, and the first pixel of a repeat
// packet) or the repeated one. The run state carries over rows.
inline void TgaReadRlePixel(TGAHANDLE *p, uint8_t *pbPixel, int32_t lDepth, const uint8_t *pbColorMap,
                            TGARUNSTATE *pRun) {
  const size_t cbValue = lDepth == 8 ? 1 : 3;
  if (pRun->lRemaining == 0) {
    const uint8_t h = TgaGetByte(p);
    pRun->fRepeat = h & 0x80;
    pRun->lRemaining = (h & 0x7F) + 1;
  } else if (pRun->fRepeat) {
    --pRun->lRemaining;
    std::memcpy(pbPixel, pRun->abValue, cbValue);
    return;
  }
  --pRun->lRemaining;
  ReadValue(p, pbPixel, lDepth, pbColorMap);
  if (pRun->fRepeat) std::memcpy(pRun->abValue, pbPixel, cbValue);
}

// The run table of a row: at the first pixel of each packet n > 0 for a
// repeat packet of n pixels, -n for a raw packet of n pixels, 0 elsewhere.
// Runs of 1 to 128 equal pixels are found greedily from the left (pixels of
// 3 bytes for true-colour image types, else 1 byte); single pixels gather
// into raw packets of up to 128.
inline void TgaAnalyseRuns(const uint8_t *pbRow, int32_t lPixels, int32_t lImageType, int32_t *plRuns) {
  if (lPixels <= 0) return;
  std::memset(plRuns, 0, static_cast<size_t>(lPixels) * sizeof(int32_t));
  const size_t cb = TgIsTrueColorType(lImageType) ? 3 : 1;
  for (int32_t s = 0; s < lPixels;) {
    const uint8_t *pbS = pbRow + static_cast<ptrdiff_t>(s) * cb;
    int32_t e = s + 1;
    while (e < lPixels && e - s < 128 && std::memcmp(pbRow + static_cast<ptrdiff_t>(e) * cb, pbS, cb) == 0) ++e;
    plRuns[s] = e - s;
    s = e;
  }
  for (int32_t i = 0; i < lPixels;) {
    if (plRuns[i] != 1) {
      i += plRuns[i];
      continue;
    }
    const int32_t start = i;
    while (i < lPixels && i - start < 128 && plRuns[i] == 1) plRuns[i++] = 0;
    plRuns[start] = -(i - start);
  }
}

}  // namespace tgaref

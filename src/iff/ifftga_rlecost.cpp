// The size a row takes run-length encoded, packet for packet as the writer
// splits it (the writer's own run analysis, ifftga_runs.h), without writing
// a byte, and the automatic compression's choice built on it: run-length
// data only where they make a file smaller.
//
// The choice visits the rows in a spread order (every step-th row, then the
// rows between, a pass at a time, so that the rows seen at any moment are
// spread over the whole image) and keeps the run-length bytes less the raw
// bytes of the rows seen. It stops as soon as that sum settles the outcome:
//  - proven run-length: even if every row left lost as much as a row can
//    lose, run-length would still be smaller (flat colour images stop after
//    a few dozen rows);
//  - proven raw: even if every row left gained as much as a row can gain,
//    run-length would not be smaller (a width of 1 stops at once);
//  - sampled raw: after at least one whole pass (some 64 rows down the whole
//    image), the rows seen lose more than the margin, one raw row's bytes
//    by default. Raw is then written without looking at the rest. The sum
//    scaled to the whole image then exceeds the raw bytes of every row
//    between two neighbouring rows seen, so a band of rows that fell
//    between them could not turn the outcome even if it cost nothing.
// Otherwise every row is counted and run-length is chosen when exactly
// smaller. Run-length is therefore never chosen from a sample: only raw,
// which is always a correct file, can be.
#include <numeric>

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

// Rows per pass of the spread order.
constexpr int32_t kPassRows = 64;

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

TGRLECHOICE TgRleChoose(const uint8_t *pbImage, int32_t lWidth, int32_t lHeight, int64_t llStride,
                        int32_t lBytesPerPixel, int32_t lMarginSixteenths) noexcept {
  TGRLECHOICE c{false, false, 0, 0};
  const int64_t w = lWidth, h = lHeight, bpp = lBytesPerPixel;
  if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 3 && bpp != 4)) return c;

  const int64_t llRawRow = w * bpp;
  const int64_t llMaxLoss = TgRleRowMaxLoss(w, bpp);
  const int64_t llMaxGain = TgRleRowMaxGain(w, bpp);

  // Pass p visits the rows r = (p * lTurn) mod lStep + k * lStep. lStep is
  // odd, so that rows of alternating content (interlaced fields) fall into
  // every pass, and lTurn, prime to lStep and near lStep / 2.618, spreads
  // the passes over the gaps between the rows of the passes before.
  const int32_t lStep = std::max<int32_t>(1, lHeight / kPassRows) | 1;
  int32_t lTurn = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(lStep) * 1000 / 2618));
  while (std::gcd(lTurn, lStep) != 1) ++lTurn;
  const int32_t lFirstPass = (lHeight + lStep - 1) / lStep;

  int64_t llExcess = 0;
  int32_t lSeen = 0;
  auto settled = [&]() {
    const int64_t llLeft = h - lSeen;
    if (llExcess + llLeft * llMaxLoss < 0) {
      c.fRle = true;
    } else if (llExcess < llLeft * llMaxGain) {
      if (lSeen < lFirstPass || llExcess * 16 <= llRawRow * lMarginSixteenths) return false;
      c.fSampled = true;
    }
    c.lRowsSeen = lSeen;
    c.llExcess = llExcess;
    return true;
  };
  for (int32_t p = 0; p < lStep; ++p) {
    for (int32_t r = static_cast<int32_t>(static_cast<int64_t>(p) * lTurn % lStep); r < lHeight; r += lStep) {
      if (settled()) return c;
      llExcess += static_cast<int64_t>(TgRleRowSize(pbImage + r * llStride, lWidth, lBytesPerPixel)) - llRawRow;
      ++lSeen;
    }
  }
  (void)settled();  // every row seen: llLeft is 0, the outcome exact
  return c;
}

// Targa reader: decodes the whole image of a read handle into the host's
// buffer (rows bottom-up, padded to 4 bytes, 8-bit indices or grey levels or
// 24-bit blue, green, red), raw or run-length, colour-mapped, grey or true
// colour, either row order and interleave, with progress after every row.
#include <algorithm>

#include "cp/cperr.h"
#include "iff/ifftga_ext.h"
#include "iff/ifftga_pvt.h"
#include "xio.h"

namespace {

// 16-bit colour map index to its entry; indices beyond the table give black.
inline void TgMapEntry(const uint8_t *pbColorMap, uint32_t ulIndex, uint8_t *pbDest) {
  if (ulIndex < static_cast<uint32_t>(kTgaColorMapEntries)) {
    std::memcpy(pbDest, pbColorMap + static_cast<size_t>(ulIndex) * 4, 3);
  } else {
    pbDest[0] = pbDest[1] = pbDest[2] = 0;
  }
}

// n pixels of kIn file bytes each to kOut bytes each by the row converter
// fn(source, destination, count): whole pixels straight from the buffer while
// they are there, and one pixel assembled through the byte operations at a
// buffer boundary.
template <int kIn, int kOut, typename Fn>
inline void TgBufferedPixels(TGAHANDLE *p, uint8_t *pbDest, int32_t n, Fn fn) {
  while (n > 0) {
    const int32_t k = std::min(n, p->lCount / kIn);
    if (k == 0) {
      uint8_t ab[kIn];
      TgaGetBlock(p, ab, kIn);
      fn(ab, pbDest, 1);
      pbDest += kOut;
      --n;
      continue;
    }
    fn(p->pbCursor, pbDest, k);
    p->pbCursor += static_cast<ptrdiff_t>(k) * kIn;
    p->lCount -= k * kIn;
    pbDest += static_cast<ptrdiff_t>(k) * kOut;
    n -= k;
  }
}

// n pixels of 2 or 4 bytes each to 3 bytes each, one pixel at a time by fn.
template <int kBytes, typename Fn>
inline void TgRawPixels(TGAHANDLE *p, uint8_t *pbDest, int32_t n, Fn fn) {
  TgBufferedPixels<kBytes, 3>(p, pbDest, n, [fn](const uint8_t *pbSrc, uint8_t *pbOut, int32_t k) {
    for (int32_t i = 0; i < k; ++i, pbSrc += kBytes, pbOut += 3) fn(pbSrc, pbOut);
  });
}

// Fixed-size moves for the small packets of grey run-length data, which
// average about two pixels: a call to memset or memcpy would cost more than
// the packet. They may write up to 16 bytes, so callers use them only where
// the row has that much room left; the pixels beyond the packet are written
// again by the packets that follow.
inline void TgFill16(uint8_t *pbDest, uint8_t b) {
  const uint64_t v = 0x0101010101010101ull * b;
  std::memcpy(pbDest, &v, 8);
  std::memcpy(pbDest + 8, &v, 8);
}

// The fast path of 8-bit run-length rows: whole packets straight from the
// buffer while the largest packet and the slack of a 16-byte move are there,
// and the row has room for a 16-byte move. Stops at the first packet that
// does not fit, with the cursor, count and destination moved past the
// packets it decoded; the caller decodes the rest of the row.
inline void TgReadWholePackets8(uint8_t *&pbCur, int32_t &lCount, uint8_t *&pbDest, uint8_t *const pbEnd) {
  while (lCount >= 1 + 128 + 16 && pbEnd - pbDest >= 16) {
    const uint32_t h = pbCur[0];
    const int32_t n = static_cast<int32_t>(h & 0x7F) + 1;
    if (n <= 16) {
      // Repeat or raw alike, without a branch on the packet type.
      uint64_t a0, a1;
      std::memcpy(&a0, pbCur + 1, 8);
      std::memcpy(&a1, pbCur + 9, 8);
      const uint64_t m = 0 - static_cast<uint64_t>(h >> 7);
      const uint64_t v = 0x0101010101010101ull * pbCur[1];
      a0 = (a0 & ~m) | (v & m);
      a1 = (a1 & ~m) | (v & m);
      std::memcpy(pbDest, &a0, 8);
      std::memcpy(pbDest + 8, &a1, 8);
      const int32_t lAdvance = (h & 0x80) ? 2 : 1 + n;
      pbCur += lAdvance;
      lCount -= lAdvance;
      pbDest += n;
    } else if (pbEnd - pbDest >= n) {
      if (h & 0x80) {
        TgFillAtLeast16(pbDest, pbCur[1], n);
        pbCur += 2;
        lCount -= 2;
      } else {
        TgCopyAtLeast16(pbDest, pbCur + 1, n);
        pbCur += 1 + n;
        lCount -= 1 + n;
      }
      pbDest += n;
    } else {
      return;
    }
  }
}

// One row of run-length data for one pixel format: kIn bytes of file data
// per pixel, kOut bytes (1, 3 or 4) stored per pixel by fn; kCopy when fn
// stores the file's bytes unchanged, so that raw packets are copied whole.
// The cursor, count and run state stay in locals for the row and go back to
// the handle around every byte operation that may refill, and at the row's
// end. Packets carry on into the next row through the run state.
template <int kIn, int kOut, bool kCopy, typename Fn>
void TgReadRleRowOf(TGAHANDLE *p, uint8_t *pbRow, int32_t lPixels, TGARUNSTATE *pRun, Fn fn) {
  uint8_t *pbCur = p->pbCursor;
  int32_t lCount = p->lCount;
  int32_t lRemaining = pRun->lRemaining;
  bool fRepeat = pRun->fRepeat != 0;
  uint8_t abValue[4] = {pRun->abValue[0], pRun->abValue[1], pRun->abValue[2], pRun->abValue[3]};

  auto sync = [&] {
    p->pbCursor = pbCur;
    p->lCount = lCount;
  };
  auto reload = [&] {
    pbCur = p->pbCursor;
    lCount = p->lCount;
  };
  auto getByte = [&]() -> uint8_t {
    if (lCount > 0) {
      --lCount;
      return *pbCur++;
    }
    sync();
    const uint8_t b = TgaGetByte(p);
    reload();
    return b;
  };
  // One pixel value, from the buffer or, at its end, through the byte path.
  auto getPixel = [&](uint8_t *pbDest) {
    if (lCount >= kIn) {
      fn(pbCur, pbDest);
      pbCur += kIn;
      lCount -= kIn;
      return;
    }
    uint8_t ab[kIn];
    sync();
    TgaGetBlock(p, ab, kIn);
    reload();
    fn(ab, pbDest);
  };

  uint8_t *pbDest = pbRow;
  uint8_t *const pbEnd = pbRow + static_cast<ptrdiff_t>(lPixels) * kOut;
  while (pbDest < pbEnd) {
    if (lRemaining == 0) {
      if constexpr (kIn == 1 && kOut == 1 && kCopy) {
        TgReadWholePackets8(pbCur, lCount, pbDest, pbEnd);
        if (pbDest >= pbEnd) break;
      }
      const uint8_t h = getByte();
      fRepeat = (h & 0x80) != 0;
      lRemaining = (h & 0x7F) + 1;
      if (fRepeat) getPixel(abValue);
    }
    const int32_t k = static_cast<int32_t>(std::min<ptrdiff_t>(lRemaining, (pbEnd - pbDest) / kOut));
    if (fRepeat) {
      if constexpr (kOut == 1) {
        if (k >= 16)
          TgFillAtLeast16(pbDest, abValue[0], k);
        else if (pbEnd - pbDest >= 16)
          TgFill16(pbDest, abValue[0]);
        else
          std::memset(pbDest, abValue[0], static_cast<size_t>(k));
      } else if constexpr (kOut == 4) {
        uint32_t v;
        std::memcpy(&v, abValue, 4);
        for (int32_t i = 0; i < k; ++i) std::memcpy(pbDest + static_cast<ptrdiff_t>(i) * 4, &v, 4);
      } else {
        int32_t i = 0;
        if (k >= 16) {
          // Eight pixels are 24 bytes: three words of the repeating pattern.
          uint8_t abPattern[24];
          for (int32_t j = 0; j < 8; ++j) std::memcpy(abPattern + j * 3, abValue, 3);
          for (; i + 8 <= k; i += 8) std::memcpy(pbDest + static_cast<ptrdiff_t>(i) * 3, abPattern, 24);
        }
        for (; i < k; ++i) std::memcpy(pbDest + static_cast<ptrdiff_t>(i) * 3, abValue, 3);
      }
    } else if constexpr (kCopy) {
      // Pixels stored as they stand in the file: one copy.
      const int64_t cb = static_cast<int64_t>(k) * kIn;
      if (lCount >= cb && cb >= 16) {
        TgCopyAtLeast16(pbDest, pbCur, cb);
        pbCur += cb;
        lCount -= static_cast<int32_t>(cb);
      } else if (lCount >= cb) {
        std::memcpy(pbDest, pbCur, static_cast<size_t>(cb));
        pbCur += cb;
        lCount -= static_cast<int32_t>(cb);
      } else {
        sync();
        TgaGetBlock(p, pbDest, cb);
        reload();
      }
    } else {
      uint8_t *pb = pbDest;
      for (int32_t left = k; left > 0;) {
        const int32_t m = std::min(left, lCount / kIn);
        if (m == 0) {
          getPixel(pb);
          pb += kOut;
          --left;
          continue;
        }
        const uint8_t *pbSrc = pbCur;
        for (int32_t i = 0; i < m; ++i, pbSrc += kIn, pb += kOut) fn(pbSrc, pb);
        pbCur += static_cast<ptrdiff_t>(m) * kIn;
        lCount -= m * kIn;
        left -= m;
      }
    }
    lRemaining -= k;
    pbDest += static_cast<ptrdiff_t>(k) * kOut;
  }

  sync();
  pRun->lRemaining = lRemaining;
  pRun->fRepeat = fRepeat ? 0x80 : 0;
  std::memcpy(pRun->abValue, abValue, 4);
}

// One row of run-length data: the row decoder for the pixel depth and the
// colour map, chosen once per row.
void TgReadRleRow(TGAHANDLE *p, uint8_t *pbRow, int32_t lPixels, int32_t lDepth, const uint8_t *pbColorMap,
                  int32_t lBytesPerPixel, TGARUNSTATE *pRun) {
  auto copy3 = [](const uint8_t *s, uint8_t *d) { std::memcpy(d, s, 3); };
  switch (lDepth) {
    case 8:
      if (lBytesPerPixel != 1) break;
      TgReadRleRowOf<1, 1, true>(p, pbRow, lPixels, pRun, [](const uint8_t *s, uint8_t *d) { d[0] = s[0]; });
      return;
    case 15:
    case 16:
      if (lBytesPerPixel != 3) break;
      if (pbColorMap != nullptr) {
        TgReadRleRowOf<2, 3, false>(p, pbRow, lPixels, pRun, [pbColorMap](const uint8_t *s, uint8_t *d) {
          TgMapEntry(pbColorMap, static_cast<uint32_t>(s[1]) * 256 + s[0], d);
        });
      } else {
        TgReadRleRowOf<2, 3, false>(p, pbRow, lPixels, pRun, [](const uint8_t *s, uint8_t *d) { Tg16Bit(s[0], s[1], d); });
      }
      return;
    case 24:
    case 32:
      if (lBytesPerPixel != 3) break;
      if (pbColorMap != nullptr) {
        // Colour-mapped true-colour pixels all stand for table entry 0.
        auto entry0 = [pbColorMap](const uint8_t *, uint8_t *d) { std::memcpy(d, pbColorMap, 3); };
        if (lDepth == 24)
          TgReadRleRowOf<3, 3, false>(p, pbRow, lPixels, pRun, entry0);
        else
          TgReadRleRowOf<4, 3, false>(p, pbRow, lPixels, pRun, entry0);
      } else if (lDepth == 24) {
        TgReadRleRowOf<3, 3, true>(p, pbRow, lPixels, pRun, copy3);
      } else {
        TgReadRleRowOf<4, 3, false>(p, pbRow, lPixels, pRun, copy3);
      }
      return;
    default:
      break;
  }
  // TgaRead decodes only depths whose output size it checked against the
  // host's buffer; anything else stores nothing.
}

// ---- Under the alpha attribute: 32-bit blue, green, red, alpha ------------

// What one row of the file turns into under the alpha attribute, chosen once
// per read from the header: the row converter for raw data and the pixel
// converter for run-length data.
struct TgAlphaDecoder {
  int32_t lDepth;      // file bytes per pixel come from it
  bool fMapped;        // colour indices through the alpha table
  bool fGrey16;        // 16-bit grey: grey level, then alpha
  bool fAlpha;         // the file's alpha is used (else 255)
  const uint8_t *pbMap;
};

TgAlphaDecoder TgAlphaDecoderFor(const TGAHANDLE *p) {
  const TGAHEADER &hdr = p->Header;
  TgAlphaDecoder d{};
  d.lDepth = hdr.bPixelDepth;
  d.fMapped = p->fColorMapped != 0;
  d.fGrey16 = (hdr.bImageType == kTgaTypeGray || hdr.bImageType == kTgaTypeRleGray) && hdr.bPixelDepth == 16;
  d.fAlpha = TgExtAlphaUsed(p->lAlphaKind);
  d.pbMap = p->pbAlphaMap;
  return d;
}

void TgAlphaRawRow(TGAHANDLE *p, uint8_t *pbRow, int32_t n, const TgAlphaDecoder &dec) {
  if (n <= 0) return;
  const uint8_t *pbMap = dec.pbMap;
  const bool fAlpha = dec.fAlpha;
  constexpr uint32_t kEntries = kTgaColorMapEntries;
  switch (dec.lDepth) {
    case 8:
      if (dec.fMapped)
        TgBufferedPixels<1, 4>(p, pbRow, n, [pbMap](const uint8_t *s, uint8_t *d, int32_t k) {
          TgAlphaRowMapped8(s, d, k, pbMap, kEntries);
        });
      else
        TgBufferedPixels<1, 4>(p, pbRow, n, [](const uint8_t *s, uint8_t *d, int32_t k) { TgAlphaRowGrey8(s, d, k); });
      break;
    case 15:
    case 16:
      if (dec.fMapped)
        TgBufferedPixels<2, 4>(p, pbRow, n, [pbMap](const uint8_t *s, uint8_t *d, int32_t k) {
          TgAlphaRowMapped16(s, d, k, pbMap, kEntries);
        });
      else if (dec.fGrey16)
        TgBufferedPixels<2, 4>(p, pbRow, n,
                            [fAlpha](const uint8_t *s, uint8_t *d, int32_t k) { TgAlphaRowGrey16(s, d, k, fAlpha); });
      else
        TgBufferedPixels<2, 4>(p, pbRow, n, [fAlpha](const uint8_t *s, uint8_t *d, int32_t k) {
          TgAlphaRow16(s, d, k, fAlpha);
        });
      break;
    case 24:
      TgBufferedPixels<3, 4>(p, pbRow, n, [](const uint8_t *s, uint8_t *d, int32_t k) { TgAlphaRow24(s, d, k); });
      break;
    case 32:
      TgBufferedPixels<4, 4>(p, pbRow, n,
                          [fAlpha](const uint8_t *s, uint8_t *d, int32_t k) { TgAlphaRow32(s, d, k, fAlpha); });
      break;
    default:
      break;
  }
}

void TgAlphaRleRow(TGAHANDLE *p, uint8_t *pbRow, int32_t n, const TgAlphaDecoder &dec, TGARUNSTATE *pRun) {
  const uint8_t *pbMap = dec.pbMap;
  const bool fAlpha = dec.fAlpha;
  constexpr uint32_t kEntries = kTgaColorMapEntries;
  switch (dec.lDepth) {
    case 8:
      if (dec.fMapped)
        TgReadRleRowOf<1, 4, false>(p, pbRow, n, pRun, [pbMap](const uint8_t *s, uint8_t *d) {
          TgAlphaPixelMapped(s[0], pbMap, kEntries, d);
        });
      else
        TgReadRleRowOf<1, 4, false>(p, pbRow, n, pRun, [](const uint8_t *s, uint8_t *d) { TgAlphaPixelGrey8(s, d); });
      return;
    case 15:
    case 16:
      if (dec.fMapped)
        TgReadRleRowOf<2, 4, false>(p, pbRow, n, pRun, [pbMap](const uint8_t *s, uint8_t *d) {
          TgAlphaPixelMapped(static_cast<uint32_t>(s[1]) * 256 + s[0], pbMap, kEntries, d);
        });
      else if (dec.fGrey16)
        TgReadRleRowOf<2, 4, false>(p, pbRow, n, pRun,
                                    [fAlpha](const uint8_t *s, uint8_t *d) { TgAlphaPixelGrey16(s, d, fAlpha); });
      else
        TgReadRleRowOf<2, 4, false>(p, pbRow, n, pRun,
                                    [fAlpha](const uint8_t *s, uint8_t *d) { TgAlphaPixel16(s, d, fAlpha); });
      return;
    case 24:
    case 32:
      if (dec.fMapped) {
        // Colour-mapped true-colour pixels all stand for table entry 0.
        auto entry0 = [pbMap](const uint8_t *, uint8_t *d) { std::memcpy(d, pbMap, 4); };
        if (dec.lDepth == 24)
          TgReadRleRowOf<3, 4, false>(p, pbRow, n, pRun, entry0);
        else
          TgReadRleRowOf<4, 4, false>(p, pbRow, n, pRun, entry0);
      } else if (dec.lDepth == 24) {
        TgReadRleRowOf<3, 4, false>(p, pbRow, n, pRun, [](const uint8_t *s, uint8_t *d) { TgAlphaPixel24(s, d); });
      } else if (fAlpha) {
        TgReadRleRowOf<4, 4, true>(p, pbRow, n, pRun, [](const uint8_t *s, uint8_t *d) { std::memcpy(d, s, 4); });
      } else {
        TgReadRleRowOf<4, 4, false>(p, pbRow, n, pRun,
                                    [](const uint8_t *s, uint8_t *d) { TgAlphaPixel32(s, d, false); });
      }
      return;
    default:
      return;
  }
}

}  // namespace

extern "C" void TgaReadRawRow(TGAHANDLE *p, uint8_t *pbRow, int32_t lPixels, int32_t lDepth,
                              const uint8_t *pbColorMap) noexcept {
  if (lPixels <= 0) return;
  switch (lDepth) {
    case 8:
      TgaGetBlock(p, pbRow, lPixels);
      break;
    case 15:
    case 16:
      if (pbColorMap != nullptr) {
        TgRawPixels<2>(p, pbRow, lPixels, [pbColorMap](const uint8_t *s, uint8_t *d) {
          TgMapEntry(pbColorMap, static_cast<uint32_t>(s[1]) * 256 + s[0], d);
        });
      } else {
        TgRawPixels<2>(p, pbRow, lPixels, [](const uint8_t *s, uint8_t *d) { Tg16Bit(s[0], s[1], d); });
      }
      break;
    case 24:
      TgaGetBlock(p, pbRow, static_cast<int64_t>(lPixels) * 3);
      break;
    case 32:
      TgRawPixels<4>(p, pbRow, lPixels, [](const uint8_t *s, uint8_t *d) { std::memcpy(d, s, 3); });
      break;
    default:
      break;
  }
}

namespace {

// The data ended early when the decoding went past the bytes of the last,
// short refill (a further refill after it has already said so).
void TgNoteTruncation(TGAHANDLE *p) {
  if (p->fShortFill != 0 && p->pbBuffer != nullptr && p->pbCursor - p->pbBuffer > p->lValid) p->fTruncated = 1;
}

}  // namespace

extern "C" CPAPI CPRC TgaRead(IFFHANDLE *pHandle, void *pImage) noexcept {
  if (!TgHandleValid(pHandle)) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_HANDLE);
  if ((pHandle->flMode & IFFMODE_READ) == 0) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_MODE);
  TGAHANDLE *p = TgFromIff(pHandle);
  IFFHANDLE &h = p->Iff;

  // Nothing may land outside height x stride bytes of the host's buffer as
  // the attributes describe it, so the image must fit before a byte is read.
  const int32_t lBytesPerPixel = TgAlphaOutBits(p) / 8;
  const bool fAlphaOut = lBytesPerPixel == 4;
  if (lBytesPerPixel == 0) return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const int32_t lWidth = p->lImageWidth;
  const int32_t lHeight = p->lImageHeight;
  const int64_t llRowBytes = static_cast<int64_t>(lWidth) * lBytesPerPixel;
  // The host sizes its buffer from the queries, which report an override in
  // place of the width or height when one is set.
  const int32_t lHostWidth = h.lWidthOverride != 0 ? h.lWidthOverride : h.lWidth;
  const int32_t lHostHeight = h.lHeightOverride != 0 ? h.lHeightOverride : h.lHeight;
  const int64_t llStride = (lHostWidth < 0 || h.lBitsPerPixel < 0) ? -1 : TgStride(lHostWidth, h.lBitsPerPixel);
  if (lHeight > 0 && (llStride < llRowBytes || lHostHeight < lHeight || pImage == nullptr))
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_BUFFER_TOO_SMALL);

  // The alpha kind decides what alpha the pixels get; it is known before the
  // stream is positioned for the read.
  if (fAlphaOut) TgEnsureExt(p);
  if (p->hXio != nullptr) (void)XioSeek(p->hXio, 0, 0);
  p->lCount = 0;
  p->rcIo = CP_OK;
  p->fShortFill = 0;
  p->fTruncated = 0;
  TgaReadHeader(p);
  const CPRC rcMap = TgaReadColorMap(p);
  // A header that could not be read again reads as zeros: report the stream's
  // failure, not the depth those zeros would give.
  if (p->rcIo != CP_OK) return CpErrRecord(kTgaModule, __LINE__, p->rcIo);
  const int32_t lDepth = p->Header.bPixelDepth;
  // The file may have changed since the open; decode only what was sized for.
  if (TgOutBitsForDepth(lDepth) != p->lOutBitsPerPixel) return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);

  h.Progress.lLinesDone = 0;
  TgStoreAbort(&h, 0);
  h.Progress.lTotalLines = h.lHeight;

  if (p->hXio != nullptr) (void)XioSeek(p->hXio, p->lDataPos, 0);

  TGARUNSTATE run{};
  const TgAlphaDecoder dec = TgAlphaDecoderFor(p);
  const bool fRaw = h.lCompression == static_cast<int32_t>(IFFCOMP_NONE);
  const uint8_t *pbColorMap = p->fColorMapped ? p->abColorMap : nullptr;
  const bool fTopDown = p->Header.bTopToBottom != 0;
  const int32_t lStep = p->Header.bInterleave == 2 ? 4 : p->Header.bInterleave == 1 ? 2 : 1;
  auto *pbImage = static_cast<uint8_t *>(pImage);
  int32_t pos = 0;
  int32_t pass = 0;
  for (int32_t i = 0; i < lHeight; ++i) {
    const int32_t lRow = fTopDown ? lHeight - 1 - pos : pos;
    uint8_t *pbRow = pbImage + lRow * llStride;
    if (fAlphaOut && fRaw)
      TgAlphaRawRow(p, pbRow, lWidth, dec);
    else if (fAlphaOut)
      TgAlphaRleRow(p, pbRow, lWidth, dec, &run);
    else if (fRaw)
      TgaReadRawRow(p, pbRow, lWidth, lDepth, pbColorMap);
    else
      TgReadRleRow(p, pbRow, lWidth, lDepth, pbColorMap, lBytesPerPixel, &run);
    pos += lStep;
    if (pos >= lHeight) pos = ++pass;
    ++h.Progress.lLinesDone;
    if (h.pfnProgress != nullptr) TgStoreAbort(&h, h.pfnProgress(&h.Progress));
    if (p->rcIo != CP_OK) return CpErrRecord(kTgaModule, __LINE__, p->rcIo);
    if (TgLoadAbort(&h) != 0) {
      TgNoteTruncation(p);
      return IFFERR_ABORTED;
    }
  }
  TgNoteTruncation(p);
  if (p->rcIo != CP_OK) return CpErrRecord(kTgaModule, __LINE__, p->rcIo);
  return rcMap;
}

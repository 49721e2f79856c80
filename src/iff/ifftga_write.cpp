// Targa writer: emits the header, a 256-entry colour map for colour-mapped
// and grey images, and the rows of the host's buffer (bottom-up, padded to 4
// bytes), uncompressed or as run-length packets that never cross a row, all
// through the handle's 64 KiB write buffer.
#include <algorithm>

#include "cperr.h"
#include "cpmem.h"
#include "ifftga_pvt.h"

namespace {

// n bytes into the write buffer; full buffers go to the stream as they fill.
inline void TgPutBlock(TGAHANDLE *p, const uint8_t *pbSrc, int64_t n) {
  while (n > 0) {
    if (p->lCount >= kTgaBufferSize) TgWriteOut(p);
    const int64_t k = std::min<int64_t>(n, kTgaBufferSize - p->lCount);
    std::memcpy(p->pbCursor, pbSrc, static_cast<size_t>(k));
    p->pbCursor += k;
    p->lCount += static_cast<int32_t>(k);
    pbSrc += k;
    n -= k;
  }
}

inline int32_t TgPixelBytes(int32_t lImageType) {
  switch (lImageType) {
    case 1: case 3: case 9: case 11: return 1;
    case 2: case 10: return 3;
    default: return 0;
  }
}

int32_t TgImageType(int32_t lColorType, bool fRle) {
  switch (lColorType) {
    case IFFCOLOR_PALETTE: return fRle ? 9 : 1;
    case IFFCOLOR_GRAY: return fRle ? 11 : 3;
    case IFFCOLOR_RGB: return fRle ? 10 : 2;
    default: return 0;
  }
}

}  // namespace

extern "C" void TgaWriteHeader(TGAHANDLE *p, uint8_t bColorMapType, uint8_t bImageType, uint16_t usColorMapLength,
                               uint8_t bColorMapEntrySize, uint16_t usWidth, uint16_t usHeight,
                               uint8_t bPixelDepth) noexcept {
  const uint8_t ab[18] = {0,
                          bColorMapType,
                          bImageType,
                          0,
                          0,
                          static_cast<uint8_t>(usColorMapLength & 0xFF),
                          static_cast<uint8_t>(usColorMapLength >> 8),
                          bColorMapEntrySize,
                          0,
                          0,
                          0,
                          0,
                          static_cast<uint8_t>(usWidth & 0xFF),
                          static_cast<uint8_t>(usWidth >> 8),
                          static_cast<uint8_t>(usHeight & 0xFF),
                          static_cast<uint8_t>(usHeight >> 8),
                          bPixelDepth,
                          0};
  TgPutBlock(p, ab, sizeof ab);
}

extern "C" void TgaPutPixel(TGAHANDLE *p, const uint8_t *pbRow, int32_t x, int32_t lImageType) noexcept {
  const int32_t cb = TgPixelBytes(lImageType);
  if (cb == 1) {
    TgaPutByte(p, pbRow[x]);
  } else if (cb == 3) {
    const uint8_t *pb = pbRow + static_cast<ptrdiff_t>(x) * 3;
    TgaPutByte(p, pb[0]);
    TgaPutByte(p, pb[1]);
    TgaPutByte(p, pb[2]);
  }
}

extern "C" void TgaAnalyseRuns(const uint8_t *pbRow, int32_t lPixels, int32_t lImageType, int32_t *plRuns) noexcept {
  if (lPixels <= 0) return;
  std::memset(plRuns, 0, static_cast<size_t>(lPixels) * sizeof(int32_t));
  const bool fRgb = lImageType == 2 || lImageType == 10;
  if (fRgb) {
    for (int32_t s = 0; s < lPixels;) {
      const uint8_t *pbS = pbRow + static_cast<ptrdiff_t>(s) * 3;
      int32_t e = s + 1;
      while (e < lPixels && e - s < 128 && std::memcmp(pbRow + static_cast<ptrdiff_t>(e) * 3, pbS, 3) == 0) ++e;
      plRuns[s] = e - s;
      s = e;
    }
  } else {
    for (int32_t s = 0; s < lPixels;) {
      int32_t e = s + 1;
      while (e < lPixels && e - s < 128 && pbRow[e] == pbRow[s]) ++e;
      plRuns[s] = e - s;
      s = e;
    }
  }
  // Single pixels gather into raw packets of up to 128.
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

extern "C" CPAPI CPRC TgaWrite(IFFHANDLE *pHandle, const void *pImage) noexcept {
  if (!TgHandleValid(pHandle)) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_HANDLE);
  if (!TgIsWriteHandle(pHandle)) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_MODE);
  TGAHANDLE *p = TgFromIff(pHandle);
  IFFHANDLE &h = p->Iff;

  // Refuse what the header cannot describe or the buffer does not hold,
  // before a byte is emitted.
  if (h.lWidth < 0 || h.lWidth > 65535 || h.lHeight < 0 || h.lHeight > 65535)
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const int32_t lImageType = TgImageType(h.lColorType, h.lCompression != static_cast<int32_t>(IFFCOMP_NONE));
  if (lImageType == 0) return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const int32_t lPixelBytes = TgPixelBytes(lImageType);
  if (h.lBitsPerPixel != lPixelBytes * 8) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_COMBINATION);
  if (pImage == nullptr && h.lWidth > 0 && h.lHeight > 0)
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_BUFFER_TOO_SMALL);

  p->lImageWidth = h.lWidth;
  p->lImageHeight = h.lHeight;
  p->lOutBitsPerPixel = h.lBitsPerPixel;
  h.Progress.lLinesDone = 0;
  TgStoreAbort(&h, 0);
  h.Progress.lTotalLines = h.lHeight;

  const bool fRle = lImageType >= 9;
  const int32_t lWidth = h.lWidth;
  int32_t *plRuns = nullptr;
  const CPMEMHOOKS *pHooks = MemGetHooks();
  if (fRle) {
    const uint64_t cbRuns = static_cast<uint64_t>(std::max(lWidth, 1)) * sizeof(int32_t);
    plRuns = static_cast<int32_t *>(pHooks->AllocZero(static_cast<uint32_t>(cbRuns)));
    if (plRuns == nullptr) return CpErrRecord(kTgaModule, __LINE__, IFFERR_OUT_OF_MEMORY);
  }
  p->rcIo = CP_OK;

  const bool fColorMap = lImageType != 2 && lImageType != 10;
  TgaWriteHeader(p, fColorMap ? 1 : 0, static_cast<uint8_t>(lImageType), fColorMap ? 256 : 0, fColorMap ? 24 : 0,
                 static_cast<uint16_t>(lWidth), static_cast<uint16_t>(h.lHeight), fColorMap ? 8 : 24);
  if (fColorMap)
    for (int32_t i = 0; i < 256; ++i) TgPutBlock(p, &p->abColorMap[static_cast<size_t>(i) * 4], 3);

  CPRC rc = CP_OK;
  const int64_t llStride = TgStride(lWidth, h.lBitsPerPixel);
  const auto *pbImage = static_cast<const uint8_t *>(pImage);
  const int32_t lHeight = h.lHeight;
  int32_t r = 0;
  for (; r < lHeight; ++r) {
    const uint8_t *pbRow = pbImage + r * llStride;
    if (!fRle) {
      TgPutBlock(p, pbRow, static_cast<int64_t>(lWidth) * lPixelBytes);
    } else {
      TgaAnalyseRuns(pbRow, lWidth, lImageType, plRuns);
      for (int32_t x = 0; x < lWidth;) {
        const int32_t n = plRuns[x];
        const uint8_t *pbPixel = pbRow + static_cast<ptrdiff_t>(x) * lPixelBytes;
        if (n > 0) {
          TgaPutByte(p, static_cast<uint8_t>(n + 127));
          TgPutBlock(p, pbPixel, lPixelBytes);
          x += n;
        } else {
          TgaPutByte(p, static_cast<uint8_t>(-n - 1));
          TgPutBlock(p, pbPixel, static_cast<int64_t>(-n) * lPixelBytes);
          x -= n;
        }
      }
    }
    ++h.Progress.lLinesDone;
    if (h.pfnProgress != nullptr) TgStoreAbort(&h, h.pfnProgress(&h.Progress));
    if (p->rcIo != CP_OK) break;
    if (TgLoadAbort(&h) != 0) {
      rc = IFFERR_ABORTED;
      break;
    }
  }
  if (plRuns != nullptr) pHooks->Free(plRuns);
  if (p->rcIo != CP_OK) return CpErrRecord(kTgaModule, __LINE__, p->rcIo);
  // A write that delivered every row counts as the handle's image.
  if (rc == CP_OK) h.lImageCount = 1;
  return rc;
}

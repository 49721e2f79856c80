// Targa writer: emits the header, a 256-entry colour map for colour-mapped
// and grey images, and the rows of the host's buffer (bottom-up, padded to 4
// bytes), uncompressed or as run-length packets that never cross a row, all
// through the handle's 64 KiB write buffer.
#include <algorithm>

#include "cp/cperr.h"
#include "iff/ifftga_ext.h"
#include "iff/ifftga_pvt.h"
#include "iff/ifftga_runs.h"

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
    case kTgaTypeMapped:
    case kTgaTypeGray:
    case kTgaTypeRleMapped:
    case kTgaTypeRleGray: return 1;
    case kTgaTypeTrueColor:
    case kTgaTypeRleTrueColor: return 3;
    default: return 0;
  }
}

int32_t TgImageType(int32_t lColorType, bool fRle) {
  switch (lColorType) {
    case IFFCOLOR_PALETTE: return fRle ? kTgaTypeRleMapped : kTgaTypeMapped;
    case IFFCOLOR_GRAY: return fRle ? kTgaTypeRleGray : kTgaTypeGray;
    case IFFCOLOR_RGB: return fRle ? kTgaTypeRleTrueColor : kTgaTypeTrueColor;
    default: return kTgaTypeNone;
  }
}

// One row as run-length packets (the run analysis of ifftga_runs.h), emitted
// as they are found. The bytes go straight into the write buffer while the
// largest packet fits, and through the byte operations when it may fill the
// buffer.
template <int kBpp>
void TgWriteRleRow(TGAHANDLE *p, const uint8_t *pbRow, int32_t lPixels) {
  uint8_t *pbOut = p->pbCursor;
  int32_t lCount = p->lCount;
  const uint8_t *const pbRowEnd = pbRow + static_cast<ptrdiff_t>(lPixels) * kBpp;
  // Room for the largest packet and the slack of a 16-byte move.
  constexpr int32_t kRoom = 1 + 128 * kBpp + 16;

  auto emit = [&](uint8_t bHeader, const uint8_t *pbSrc, int32_t cb) {
    if (kTgaBufferSize - lCount >= kRoom) {
      pbOut[0] = bHeader;
      if (cb <= 16 && pbRowEnd - pbSrc >= 16)
        std::memcpy(pbOut + 1, pbSrc, 16);
      else if (cb >= 16)
        TgCopyAtLeast16(pbOut + 1, pbSrc, cb);
      else
        std::memcpy(pbOut + 1, pbSrc, static_cast<size_t>(cb));
      pbOut += 1 + cb;
      lCount += 1 + cb;
      return;
    }
    p->pbCursor = pbOut;
    p->lCount = lCount;
    TgaPutByte(p, bHeader);
    TgPutBlock(p, pbSrc, cb);
    pbOut = p->pbCursor;
    lCount = p->lCount;
  };
  TgForEachPacket<kBpp>(
      pbRow, lPixels, [&](const uint8_t *pbFirst, int32_t n) { emit(static_cast<uint8_t>(n - 1), pbFirst, n * kBpp); },
      [&](const uint8_t *pbPixel, int32_t n) { emit(static_cast<uint8_t>(n + 127), pbPixel, kBpp); });

  p->pbCursor = pbOut;
  p->lCount = lCount;
}

}  // namespace

void TgWriteHeaderEx(TGAHANDLE *p, uint8_t bIdLength, uint8_t bColorMapType, uint8_t bImageType,
                     uint16_t usColorMapLength, uint8_t bColorMapEntrySize, uint16_t usWidth, uint16_t usHeight,
                     uint8_t bPixelDepth, uint8_t bDescriptor) noexcept {
  const uint8_t ab[18] = {bIdLength,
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
                          bDescriptor};
  TgPutBlock(p, ab, sizeof ab);
}

extern "C" void TgaWriteHeader(TGAHANDLE *p, uint8_t bColorMapType, uint8_t bImageType, uint16_t usColorMapLength,
                               uint8_t bColorMapEntrySize, uint16_t usWidth, uint16_t usHeight,
                               uint8_t bPixelDepth) noexcept {
  TgWriteHeaderEx(p, 0, bColorMapType, bImageType, usColorMapLength, bColorMapEntrySize, usWidth, usHeight,
                  bPixelDepth, 0);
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
  // The filter's own write attributes; without them the writer writes the
  // classic form: no ID, grey and indices with a 24-bit colour map, 8 or 24
  // bits per pixel, bottom-left, no footer.
  const bool fAlphaOn = p->lAlpha == IFFTGA_ALPHA_ON;
  const bool fTrueColor = h.lColorType == static_cast<int32_t>(IFFCOLOR_RGB);
  const bool fAlpha32 = fAlphaOn && fTrueColor && h.lBitsPerPixel == 32;
  bool fRleWanted = h.lCompression != static_cast<int32_t>(IFFCOMP_NONE);
  int32_t lImageType = TgImageType(h.lColorType, fRleWanted);
  if (lImageType == kTgaTypeNone) return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const int32_t lPixelBytes = fAlpha32 ? 4 : TgPixelBytes(lImageType);
  if (h.lBitsPerPixel != lPixelBytes * 8) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_COMBINATION);
  if (pImage == nullptr && h.lWidth > 0 && h.lHeight > 0)
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_BUFFER_TOO_SMALL);

  const int32_t lWidth = h.lWidth;
  const int32_t lHeight = h.lHeight;
  const int64_t llStride = TgStride(lWidth, h.lBitsPerPixel);
  const auto *pbImage = static_cast<const uint8_t *>(pImage);
  const int64_t llRawRow = static_cast<int64_t>(lWidth) * lPixelBytes;

  // Automatic compression: run-length only when its packets, counted exactly
  // as they would be written, take less than the raw pixels (raw without
  // counting every row where a spread sample shows run-length clearly losing).
  if (p->fCompressionAuto != 0) {
    fRleWanted = TgRleChoose(pbImage, lWidth, lHeight, llStride, lPixelBytes).fRle;
    lImageType = TgImageType(h.lColorType, fRleWanted);
    h.lCompression = static_cast<int32_t>(fRleWanted ? IFFCOMP_RLE : IFFCOMP_NONE);
  }

  const bool fGrey = h.lColorType == static_cast<int32_t>(IFFCOLOR_GRAY);
  const bool fColorMap = !TgIsTrueColorType(lImageType) && !(fGrey && p->fGreyNoMap != 0);
  const bool fMapAlpha = fAlphaOn && fColorMap && !fGrey && TgAlphaMapHasAlpha(p->abColorMap, 256);
  const int32_t lMapEntryBytes = fMapAlpha ? 4 : 3;
  const bool fTopDown = p->lOrigin == IFFTGA_ORIGIN_TOP_LEFT;
  const bool fTail = p->fWriteFooter != 0 || p->fExtFieldSet != 0;

  // The footer's extension offset is 32 bits: refuse, before a byte is
  // emitted, an image whose pixel data might end beyond it (run-length rows
  // take at most one packet header per pixel more than raw ones).
  if (fTail) {
    const uint64_t ullRowMax = static_cast<uint64_t>(llRawRow) + (fRleWanted ? static_cast<uint64_t>(lWidth) : 0);
    const uint64_t ullEnd = p->ullEmitted + static_cast<uint64_t>(p->lCount) + kTgaHeaderSize + p->bImageIdLength +
                            (fColorMap ? 256u * lMapEntryBytes : 0u) + ullRowMax * static_cast<uint64_t>(lHeight);
    if (ullEnd > UINT32_MAX) return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  }

  p->lImageWidth = h.lWidth;
  p->lImageHeight = h.lHeight;
  p->lOutBitsPerPixel = h.lBitsPerPixel;
  h.Progress.lLinesDone = 0;
  TgStoreAbort(&h, 0);
  h.Progress.lTotalLines = h.lHeight;

  const bool fRle = TgIsRleType(lImageType);
  p->rcIo = CP_OK;

  const uint8_t bDescriptor = static_cast<uint8_t>((fAlpha32 ? 8 : 0) | (fTopDown ? 0x20 : 0));
  TgWriteHeaderEx(p, p->bImageIdLength, fColorMap ? 1 : 0, static_cast<uint8_t>(lImageType), fColorMap ? 256 : 0,
                  fColorMap ? static_cast<uint8_t>(lMapEntryBytes * 8) : 0, static_cast<uint16_t>(lWidth),
                  static_cast<uint16_t>(h.lHeight), static_cast<uint8_t>(fAlpha32 ? 32 : lPixelBytes * 8),
                  bDescriptor);
  if (p->bImageIdLength != 0) TgPutBlock(p, p->abImageId, p->bImageIdLength);
  if (fColorMap)
    for (int32_t i = 0; i < 256; ++i) TgPutBlock(p, &p->abColorMap[static_cast<size_t>(i) * 4], lMapEntryBytes);

  CPRC rc = CP_OK;
  int32_t r = 0;
  for (; r < lHeight; ++r) {
    // Top-left: the top row (the host's last) first.
    const uint8_t *pbRow = pbImage + (fTopDown ? lHeight - 1 - r : r) * llStride;
    if (!fRle) {
      TgPutBlock(p, pbRow, llRawRow);
    } else if (lPixelBytes == 1) {
      TgWriteRleRow<1>(p, pbRow, lWidth);
    } else if (lPixelBytes == 4) {
      TgWriteRleRow<4>(p, pbRow, lWidth);
    } else {
      TgWriteRleRow<3>(p, pbRow, lWidth);
    }
    ++h.Progress.lLinesDone;
    if (h.pfnProgress != nullptr) TgStoreAbort(&h, h.pfnProgress(&h.Progress));
    if (p->rcIo != CP_OK) break;
    if (TgLoadAbort(&h) != 0) {
      rc = IFFERR_ABORTED;
      break;
    }
  }
  // The extension area and the footer follow a complete image only.
  if (fTail && rc == CP_OK && p->rcIo == CP_OK) {
    TGAEXTAREA ext = p->Ext.Ext;
    if (p->fAttrTypeSet == 0) ext.bAttributesType = (fAlpha32 || fMapAlpha) ? 3 : 0;
    uint8_t abTail[kTgaTailSize];
    if (TgExtBuildTail(ext, p->ullEmitted + static_cast<uint64_t>(p->lCount), abTail))
      TgPutBlock(p, abTail, sizeof abTail);
  }
  if (p->rcIo != CP_OK) return CpErrRecord(kTgaModule, __LINE__, p->rcIo);
  // A write that delivered every row counts as the handle's image.
  if (rc == CP_OK) h.lImageCount = 1;
  return rc;
}

// Targa reader: decodes the whole image of a read handle into the host's
// buffer (rows bottom-up, padded to 4 bytes, 8-bit indices or grey levels or
// 24-bit blue, green, red), raw or run-length, colour-mapped, grey or true
// colour, either row order and interleave, with progress after every row.
#include "cp/cperr.h"
#include "iff/ifftga_ext.h"
#include "iff/ifftga_formats.h"
#include "iff/ifftga_pvt.h"
#include "xio.h"

extern "C" void TgaReadRawRow(TGAHANDLE *p, uint8_t *pbRow, int32_t lPixels, int32_t lDepth,
                              const uint8_t *pbColorMap) noexcept {
  const TGAPIXELFORMAT *pf =
      TgPixelFormatFor(pbColorMap != nullptr ? kTgClassMapped : kTgClassTrue, lDepth, kTgOutClassic);
  if (pf != nullptr) pf->pfnReadRaw(p, pbRow, lPixels, pbColorMap, nullptr);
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

  // The pixel format decodes every row, raw or run-length, as the header
  // and the alpha attribute describe it.
  const uint8_t bOut = !fAlphaOut ? kTgOutClassic : TgExtAlphaUsed(p->lAlphaKind) ? kTgOutAlpha : kTgOutOpaque;
  const TGAPIXELFORMAT *pFormat =
      TgPixelFormatFor(TgPixelClass(p->fColorMapped != 0, p->Header.bImageType), lDepth, bOut);
  if (pFormat == nullptr || pFormat->cbOut != lBytesPerPixel)
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const PFNTGREADROW pfnReadRow =
      h.lCompression == static_cast<int32_t>(IFFCOMP_NONE) ? pFormat->pfnReadRaw : pFormat->pfnReadRle;
  const uint8_t *pbMap = !p->fColorMapped ? nullptr : fAlphaOut ? p->pbAlphaMap : p->abColorMap;

  h.Progress.lLinesDone = 0;
  TgStoreAbort(&h, 0);
  h.Progress.lTotalLines = h.lHeight;

  if (p->hXio != nullptr) (void)XioSeek(p->hXio, p->lDataPos, 0);

  TGARUNSTATE run{};
  const bool fTopDown = p->Header.bTopToBottom != 0;
  const int32_t lStep = p->Header.bInterleave == 2 ? 4 : p->Header.bInterleave == 1 ? 2 : 1;
  auto *pbImage = static_cast<uint8_t *>(pImage);
  int32_t pos = 0;
  int32_t pass = 0;
  for (int32_t i = 0; i < lHeight; ++i) {
    const int32_t lRow = fTopDown ? lHeight - 1 - pos : pos;
    uint8_t *pbRow = pbImage + lRow * llStride;
    pfnReadRow(p, pbRow, lWidth, pbMap, &run);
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

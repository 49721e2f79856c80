// Targa header: the quick format check on a file's first bytes, reading the
// 18-byte header and the colour map through the handle's buffer, and what a
// read open derives from them.
#include "iff/ifftga_ext.h"
#include "iff/ifftga_pvt.h"

namespace {

bool TgKnownImageType(uint8_t t) {
  switch (t) {
    case kTgaTypeNone:
    case kTgaTypeMapped:
    case kTgaTypeTrueColor:
    case kTgaTypeGray:
    case kTgaTypeRleMapped:
    case kTgaTypeRleTrueColor:
    case kTgaTypeRleGray:
    case kTgaTypeMappedHuffman:
    case kTgaTypeMappedQuadtree: return true;
    default: return false;
  }
}

// Other formats whose third byte happens to be a valid Targa image type.
bool TgForeignMagic(uint8_t b0, uint8_t b1) {
  static constexpr char kPairs[][2] = {{'M', 'M'}, {'I', 'I'}, {'B', 'M'}, {'B', 'A'}, {' ', ' '}};
  for (const auto &pair : kPairs)
    if (b0 == static_cast<uint8_t>(pair[0]) && b1 == static_cast<uint8_t>(pair[1])) return true;
  return false;
}

}  // namespace

extern "C" CPAPI int TgaCheck(const void *pData, uint32_t cbData) noexcept {
  // The pixel depth is byte 16, so anything shorter cannot be judged.
  if (pData == nullptr || cbData < 17) return 0;
  const auto *pb = static_cast<const uint8_t *>(pData);
  int candidate = TgKnownImageType(pb[2]) && !TgForeignMagic(pb[0], pb[1]) ? 1 : 0;
  if (pb[1] > 1) candidate = 0;
  switch (pb[16]) {
    case 8: case 15: case 16: case 24: case 32: return candidate;
    default: return 0;
  }
}

extern "C" CPAPI int IffCheck(const void *pData, uint32_t cbData) noexcept { return TgaCheck(pData, cbData); }
extern "C" CPAPI int _IffCheck(const void *pData, uint32_t cbData) noexcept { return TgaCheck(pData, cbData); }

extern "C" void TgaReadHeader(TGAHANDLE *p) noexcept {
  uint8_t ab[17];
  for (uint8_t &b : ab) b = TgaGetByte(p);
  std::memcpy(&p->Header, ab, sizeof ab);
  const uint8_t d = TgaGetByte(p);
  p->Header.bAttributeBits = d & 0x0F;
  p->Header.bRightToLeft = (d >> 4) & 1;
  p->Header.bTopToBottom = (d >> 5) & 1;
  p->Header.bInterleave = (d >> 6) & 3;
  // The image ID is kept for its query; it costs no extra stream traffic.
  p->bImageIdLength = p->Header.bIdLength;
  if (p->Header.bIdLength != 0) TgaGetBlock(p, p->abImageId, p->Header.bIdLength);
}

extern "C" void TgaReadColorMapEntry(TGAHANDLE *p, int32_t lEntrySize, uint8_t *pbEntry) noexcept {
  const TGAMAPENTRYFORMAT *pf = TgMapEntryFormatFor(lEntrySize);
  if (pf == nullptr) {
    pbEntry[0] = pbEntry[1] = pbEntry[2] = 0;
    return;
  }
  uint8_t ab[4];
  TgaGetBlock(p, ab, pf->cbIn);
  pf->pfnClassic(ab, pbEntry);
}

CPRC TgAlphaMapEnsure(TGAHANDLE *p) noexcept {
  if (p->pbAlphaMap != nullptr) return CP_OK;
  constexpr size_t cbMap = static_cast<size_t>(kTgaColorMapEntries) * 4;
  p->pbAlphaMap = static_cast<uint8_t *>(MemGetHooks()->Alloc(static_cast<uint32_t>(cbMap)));
  if (p->pbAlphaMap == nullptr) return IFFERR_OUT_OF_MEMORY;
  std::memcpy(p->pbAlphaMap, p->abColorMap, cbMap);
  for (size_t i = 3; i < cbMap; i += 4) p->pbAlphaMap[i] = 255;
  return CP_OK;
}

extern "C" CPRC TgaReadColorMap(TGAHANDLE *p) noexcept {
  if (p->Header.bColorMapType == 0) return CP_OK;
  const int32_t f = TgLe16(p->Header.abColorMapFirst);
  const int32_t n = TgLe16(p->Header.abColorMapLength);
  // The table's last entry stays out of reach, as the format's readers expect.
  if (f + n + 1 >= kTgaColorMapEntries) return IFFERR_BUFFER_TOO_SMALL;
  const int32_t lSize = p->Header.bColorMapEntrySize;
  // Each entry lands in the classic table as blue, green, red (the fourth
  // byte untouched). Entries that carry alpha (16 and 32 bits) land a second time,
  // with their alpha, in the table the alpha attribute answers from: the file's
  // bytes go by only now. Other entries are opaque, so that table can be made
  // from the first one when a host asks for alpha. Until the end of the file
  // has been looked at, the file's alpha is taken; the look makes it opaque
  // where the file has none.
  const bool fAlpha = p->fExtLooked == 0 || TgExtAlphaUsed(p->lAlphaKind);
  if ((lSize == 16 || lSize == 32) && TgAlphaMapEnsure(p) != CP_OK) return IFFERR_OUT_OF_MEMORY;
  const TGAMAPENTRYFORMAT *pf = TgMapEntryFormatFor(lSize);
  for (int32_t i = f; i < f + n; ++i) {
    uint8_t *pbEntry = &p->abColorMap[static_cast<size_t>(i) * 4];
    uint8_t *pbAlpha = p->pbAlphaMap != nullptr ? &p->pbAlphaMap[static_cast<size_t>(i) * 4] : nullptr;
    if (pf == nullptr) {
      // Entries of a size the reader does not know read nothing: opaque black.
      pbEntry[0] = pbEntry[1] = pbEntry[2] = 0;
      if (pbAlpha != nullptr) {
        pbAlpha[0] = pbAlpha[1] = pbAlpha[2] = 0;
        pbAlpha[3] = 255;
      }
      continue;
    }
    uint8_t ab[4];
    TgaGetBlock(p, ab, pf->cbIn);
    pf->pfnClassic(ab, pbEntry);
    if (pbAlpha != nullptr) pf->pfnAlpha(ab, pbAlpha, fAlpha);
  }
  return CP_OK;
}

CPRC TgInterpretHeader(TGAHANDLE *p) noexcept {
  IFFHANDLE &h = p->Iff;
  const TGAHEADER &hdr = p->Header;
  p->lImageWidth = TgLe16(hdr.abWidth);
  p->lImageHeight = TgLe16(hdr.abHeight);

  CPRC rc = CP_OK;
  switch (hdr.bImageType) {
    case kTgaTypeMapped:
    case kTgaTypeRleMapped:
    case kTgaTypeMappedHuffman:
    case kTgaTypeMappedQuadtree:
      h.lColorType = IFFCOLOR_PALETTE;
      p->fColorMapped = 1;
      if (hdr.bColorMapType != 1) rc = IFFERR_NO_COLOR_MAP;
      break;
    case kTgaTypeTrueColor:
    case kTgaTypeRleTrueColor:
      h.lColorType = IFFCOLOR_RGB;
      p->fColorMapped = 0;
      break;
    case kTgaTypeGray:
    case kTgaTypeRleGray:
      h.lColorType = IFFCOLOR_GRAY;
      p->fColorMapped = 0;
      break;
    default:
      h.lColorType = 0;
      p->fColorMapped = 0;
      break;
  }
  p->lOutBitsPerPixel = TgOutBitsForDepth(hdr.bPixelDepth);

  // A colour map that does not fit the table outranks a missing one.
  const CPRC rcMap = TgaReadColorMap(p);
  if (rcMap == IFFERR_BUFFER_TOO_SMALL || rcMap == IFFERR_OUT_OF_MEMORY) rc = rcMap;
  if (rc != CP_OK) return rc;

  h.lCompression = static_cast<int32_t>(TgIsRleType(hdr.bImageType) ? IFFCOMP_RLE : IFFCOMP_NONE);
  h.lBitsPerPixel = p->lOutBitsPerPixel;
  h.lWidth = p->lImageWidth;
  h.lHeight = p->lImageHeight;
  return CP_OK;
}

void TgEnsureExt(TGAHANDLE *p) noexcept {
  if (p->fExtLooked != 0) return;
  p->fExtLooked = 1;
  const TGAHEADER &hdr = p->Header;
  if (p->hXio != nullptr && (p->Iff.flMode & IFFMODE_READ) != 0) {
    // The area cannot lie before the pixel data.
    const uint64_t ullMap =
        hdr.bColorMapType != 0
            ? static_cast<uint64_t>(TgLe16(hdr.abColorMapLength)) * ((hdr.bColorMapEntrySize + 7u) / 8u)
            : 0;
    (void)TgExtLocateXio(p->hXio, kTgaHeaderSize + hdr.bIdLength + ullMap, &p->Ext);
  }
  p->lAlphaKind = TgExtAlphaKind(hdr.bImageType, hdr.bPixelDepth, hdr.bColorMapType, hdr.bColorMapEntrySize,
                                 hdr.bAttributeBits, p->Ext.fExtArea ? &p->Ext.Ext : nullptr);
  if (!TgExtAlphaUsed(p->lAlphaKind) && p->pbAlphaMap != nullptr)
    for (int32_t i = 0; i < kTgaColorMapEntries; ++i) p->pbAlphaMap[static_cast<size_t>(i) * 4 + 3] = 255;
}

// TGA 2.0 metadata of the Targa filter: the 26-byte footer and the 495-byte
// extension area, parsed and built over byte spans, found at the end of a
// file through a read-at-offset callback or an XIO stream, and the decision
// what a file's alpha bits mean. Nothing here trusts the file: every offset
// and size is checked against the bytes that are there, and an area that
// does not hold together reads as no area at all.
#include "iff/ifftga_ext.h"

#include <cstring>

namespace {

constexpr char kSignature[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N',
                                 '-', 'X', 'F', 'I', 'L', 'E', '.', '\0'};
static_assert(sizeof kSignature + 8 == kTgaFooterSize);

// Field offsets of a version 2.0 extension area.
constexpr size_t kOffSize = 0;
constexpr size_t kOffAuthor = 2;
constexpr size_t kOffComments = 43;
constexpr size_t kOffDateTime = 367;
constexpr size_t kOffJob = 379;
constexpr size_t kOffJobTime = 420;
constexpr size_t kOffSoftware = 426;
constexpr size_t kOffSoftwareVersion = 467;
constexpr size_t kOffKeyColor = 470;
constexpr size_t kOffPixelAspect = 474;
constexpr size_t kOffGamma = 478;
constexpr size_t kOffColorCorrection = 482;
constexpr size_t kOffPostageStamp = 486;
constexpr size_t kOffScanLine = 490;
constexpr size_t kOffAttributesType = 494;
static_assert(kOffAttributesType + 1 == kTgaExtAreaSize);
static_assert(kOffComments + kTgaExtCommentLines * kTgaExtCommentLineSize == kOffDateTime);

inline uint32_t Le32(const uint8_t *pb) {
  return static_cast<uint32_t>(pb[0]) | (static_cast<uint32_t>(pb[1]) << 8) | (static_cast<uint32_t>(pb[2]) << 16) |
         (static_cast<uint32_t>(pb[3]) << 24);
}
inline void PutLe16(uint8_t *pb, uint16_t v) {
  pb[0] = static_cast<uint8_t>(v);
  pb[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t *pb, uint32_t v) {
  for (int i = 0; i < 4; ++i) pb[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text field of cbField bytes into a NUL-terminated copy of at most
// cbField - 1 chars: the file's NUL ends it, a missing one is supplied.
void GetText(const uint8_t *pb, size_t cbField, char *pszDest) {
  size_t n = 0;
  while (n + 1 < cbField && pb[n] != 0) ++n;
  std::memcpy(pszDest, pb, n);
  pszDest[n] = '\0';
}

// A NUL-terminated text into a field of cbField bytes, NUL-filled; at most
// cbField - 1 chars go in, so the field always ends in a NUL.
void PutText(uint8_t *pb, size_t cbField, const char *psz) {
  size_t n = 0;
  while (n + 1 < cbField && psz[n] != '\0') ++n;
  std::memset(pb, 0, cbField);
  std::memcpy(pb, psz, n);
}

bool IsColorMapped(uint8_t bImageType) {
  return bImageType == kTgaTypeMapped || bImageType == kTgaTypeRleMapped || bImageType == kTgaTypeMappedHuffman ||
         bImageType == kTgaTypeMappedQuadtree;
}

struct XioReadCtx {
  HXIO hXio;
};

bool XioReadAt(void *pv, uint64_t ullOffset, uint8_t *pb, uint32_t cb) noexcept {
  auto *pCtx = static_cast<XioReadCtx *>(pv);
  if (ullOffset > INT32_MAX || cb > INT32_MAX) return false;
  if (XioSeek(pCtx->hXio, static_cast<int32_t>(ullOffset), XIO_SEEK_SET) != CP_OK) return false;
  int32_t cbRead = 0;
  const CPRC rc = XioRead(pCtx->hXio, pb, static_cast<int32_t>(cb), &cbRead);
  return rc == CP_OK && cbRead == static_cast<int32_t>(cb);
}

}  // namespace

bool TgExtParseFooter(std::span<const uint8_t> ab, TGAFOOTER *pFooter) noexcept {
  if (ab.size() != kTgaFooterSize || std::memcmp(ab.data() + 8, kSignature, sizeof kSignature) != 0) return false;
  pFooter->ulExtOffset = Le32(ab.data());
  pFooter->ulDevOffset = Le32(ab.data() + 4);
  return true;
}

void TgExtBuildFooter(const TGAFOOTER &footer, std::span<uint8_t, kTgaFooterSize> ab) noexcept {
  PutLe32(ab.data(), footer.ulExtOffset);
  PutLe32(ab.data() + 4, footer.ulDevOffset);
  std::memcpy(ab.data() + 8, kSignature, sizeof kSignature);
}

bool TgExtParseArea(std::span<const uint8_t> ab, TGAEXTAREA *pExt) noexcept {
  if (ab.size() < kTgaExtAreaSize) return false;
  const uint8_t *pb = ab.data();
  const size_t cbSize = TgLe16(pb + kOffSize);
  if (cbSize < kTgaExtAreaSize || cbSize > ab.size()) return false;

  TGAEXTAREA ext{};
  GetText(pb + kOffAuthor, kTgaExtTextSize, ext.szAuthor);
  for (size_t i = 0; i < kTgaExtCommentLines; ++i)
    GetText(pb + kOffComments + i * kTgaExtCommentLineSize, kTgaExtCommentLineSize, ext.aszComments[i]);
  const uint8_t *pd = pb + kOffDateTime;
  ext.DateTime = {TgLe16(pd), TgLe16(pd + 2), TgLe16(pd + 4), TgLe16(pd + 6), TgLe16(pd + 8), TgLe16(pd + 10)};
  GetText(pb + kOffJob, kTgaExtTextSize, ext.szJob);
  const uint8_t *pj = pb + kOffJobTime;
  ext.JobTime = {TgLe16(pj), TgLe16(pj + 2), TgLe16(pj + 4)};
  GetText(pb + kOffSoftware, kTgaExtTextSize, ext.szSoftware);
  ext.SoftwareVersion.usNumber = TgLe16(pb + kOffSoftwareVersion);
  ext.SoftwareVersion.chLetter = static_cast<char>(pb[kOffSoftwareVersion + 2]);
  // The key colour is a 32-bit A:R:G:B value, little-endian: blue first.
  std::memcpy(ext.abKeyColor, pb + kOffKeyColor, 4);
  ext.PixelAspect = {TgLe16(pb + kOffPixelAspect), TgLe16(pb + kOffPixelAspect + 2)};
  ext.Gamma = {TgLe16(pb + kOffGamma), TgLe16(pb + kOffGamma + 2)};
  ext.ulColorCorrectionOffset = Le32(pb + kOffColorCorrection);
  ext.ulPostageStampOffset = Le32(pb + kOffPostageStamp);
  ext.ulScanLineOffset = Le32(pb + kOffScanLine);
  ext.bAttributesType = pb[kOffAttributesType];
  *pExt = ext;
  return true;
}

void TgExtBuildArea(const TGAEXTAREA &ext, std::span<uint8_t, kTgaExtAreaSize> ab) noexcept {
  uint8_t *pb = ab.data();
  std::memset(pb, 0, kTgaExtAreaSize);
  PutLe16(pb + kOffSize, static_cast<uint16_t>(kTgaExtAreaSize));
  PutText(pb + kOffAuthor, kTgaExtTextSize, ext.szAuthor);
  for (size_t i = 0; i < kTgaExtCommentLines; ++i)
    PutText(pb + kOffComments + i * kTgaExtCommentLineSize, kTgaExtCommentLineSize, ext.aszComments[i]);
  const TGADATETIME &dt = ext.DateTime;
  const uint16_t ausDate[6] = {dt.usMonth, dt.usDay, dt.usYear, dt.usHour, dt.usMinute, dt.usSecond};
  for (size_t i = 0; i < 6; ++i) PutLe16(pb + kOffDateTime + 2 * i, ausDate[i]);
  PutText(pb + kOffJob, kTgaExtTextSize, ext.szJob);
  PutLe16(pb + kOffJobTime, ext.JobTime.usHours);
  PutLe16(pb + kOffJobTime + 2, ext.JobTime.usMinutes);
  PutLe16(pb + kOffJobTime + 4, ext.JobTime.usSeconds);
  PutText(pb + kOffSoftware, kTgaExtTextSize, ext.szSoftware);
  PutLe16(pb + kOffSoftwareVersion, ext.SoftwareVersion.usNumber);
  // The letter field holds a blank when there is no letter.
  pb[kOffSoftwareVersion + 2] =
      ext.SoftwareVersion.chLetter == '\0' ? static_cast<uint8_t>(' ') : static_cast<uint8_t>(ext.SoftwareVersion.chLetter);
  std::memcpy(pb + kOffKeyColor, ext.abKeyColor, 4);
  PutLe16(pb + kOffPixelAspect, ext.PixelAspect.usNumerator);
  PutLe16(pb + kOffPixelAspect + 2, ext.PixelAspect.usDenominator);
  PutLe16(pb + kOffGamma, ext.Gamma.usNumerator);
  PutLe16(pb + kOffGamma + 2, ext.Gamma.usDenominator);
  // No colour correction table, postage stamp or scan line table is written.
  pb[kOffAttributesType] = ext.bAttributesType;
}

bool TgExtBuildTail(const TGAEXTAREA &ext, uint64_t ullExtOffset, std::span<uint8_t, kTgaTailSize> ab) noexcept {
  if (ullExtOffset > UINT32_MAX) return false;
  TgExtBuildArea(ext, ab.first<kTgaExtAreaSize>());
  TgExtBuildFooter({static_cast<uint32_t>(ullExtOffset), 0}, ab.last<kTgaFooterSize>());
  return true;
}

void TgExtLocate(PFNTGAREADAT pfnReadAt, void *pvContext, uint64_t ullFileSize, uint64_t ullDataStart,
                 TGAEXTINFO *pInfo) noexcept {
  *pInfo = TGAEXTINFO{};
  if (ullDataStart < kTgaHeaderSize) ullDataStart = kTgaHeaderSize;
  if (ullFileSize < ullDataStart + kTgaFooterSize) return;
  const uint64_t ullFooterPos = ullFileSize - kTgaFooterSize;
  uint8_t abFooter[kTgaFooterSize];
  if (!pfnReadAt(pvContext, ullFooterPos, abFooter, kTgaFooterSize)) return;
  TGAFOOTER footer{};
  if (!TgExtParseFooter(abFooter, &footer)) return;
  pInfo->fFooter = true;
  pInfo->Footer = footer;

  // The area lies after the header, the ID and the colour map, and ends
  // before the footer; its size field may claim more than 495 bytes (a
  // later version), but not more than there is room for.
  const uint64_t ullExt = footer.ulExtOffset;
  if (ullExt == 0 || ullExt < ullDataStart || ullExt > ullFooterPos || ullFooterPos - ullExt < kTgaExtAreaSize) return;
  uint8_t abArea[kTgaExtAreaSize];
  if (!pfnReadAt(pvContext, ullExt, abArea, kTgaExtAreaSize)) return;
  const uint64_t ullSize = TgLe16(abArea + kOffSize);
  if (ullSize > ullFooterPos - ullExt) return;
  // The parser sees only the 495 bytes this version defines; the size check
  // against the room before the footer is done above.
  uint8_t abCheck[kTgaExtAreaSize];
  std::memcpy(abCheck, abArea, sizeof abCheck);
  if (ullSize > kTgaExtAreaSize) PutLe16(abCheck + kOffSize, static_cast<uint16_t>(kTgaExtAreaSize));
  if (!TgExtParseArea(abCheck, &pInfo->Ext)) return;
  pInfo->fExtArea = true;
}

bool TgExtLocateXio(HXIO hXio, uint64_t ullDataStart, TGAEXTINFO *pInfo) noexcept {
  *pInfo = TGAEXTINFO{};
  const int32_t lPos = XioTell(hXio);
  if (lPos < 0) return false;
  if (XioSeek(hXio, 0, XIO_SEEK_END) != CP_OK) {
    (void)XioSeek(hXio, lPos, XIO_SEEK_SET);
    return false;
  }
  const int32_t lSize = XioTell(hXio);
  bool fLooked = false;
  if (lSize >= 0) {
    XioReadCtx ctx{hXio};
    TgExtLocate(XioReadAt, &ctx, static_cast<uint64_t>(lSize), ullDataStart, pInfo);
    fLooked = true;
  }
  if (XioSeek(hXio, lPos, XIO_SEEK_SET) != CP_OK || XioTell(hXio) != lPos) {
    // Whatever was found, the caller's reading cannot go on from where it
    // stood; report that nothing could be looked at.
    *pInfo = TGAEXTINFO{};
    return false;
  }
  return fLooked;
}

size_t TgExtCommentsText(const TGAEXTAREA &ext, char *pszDest, size_t cbDest) noexcept {
  size_t nLines = kTgaExtCommentLines;
  while (nLines > 0 && ext.aszComments[nLines - 1][0] == '\0') --nLines;
  size_t cbText = 0;
  auto put = [&](char c) {
    if (cbDest > 0 && cbText + 1 < cbDest) pszDest[cbText] = c;
    ++cbText;
  };
  for (size_t i = 0; i < nLines; ++i) {
    if (i > 0) put('\n');
    for (const char *pc = ext.aszComments[i]; *pc != '\0'; ++pc) put(*pc);
  }
  if (cbDest > 0) pszDest[cbText < cbDest ? cbText : cbDest - 1] = '\0';
  return cbText;
}

bool TgExtSetCommentsText(std::string_view text, TGAEXTAREA *pExt) noexcept {
  char aszLines[kTgaExtCommentLines][kTgaExtCommentLineSize] = {};
  size_t nLine = 0;
  size_t nCol = 0;
  for (const char c : text) {
    if (c == '\0') return false;
    if (c == '\n') {
      // Line ends after the fourth line are kept only while nothing follows.
      if (nLine + 1 < kTgaExtCommentLines) ++nLine;
      else nLine = kTgaExtCommentLines;
      nCol = 0;
      continue;
    }
    if (nLine == kTgaExtCommentLines || nCol + 1 >= kTgaExtCommentLineSize) return false;
    aszLines[nLine][nCol++] = c;
  }
  std::memcpy(pExt->aszComments, aszLines, sizeof aszLines);
  return true;
}

bool TgExtSetText(std::string_view text, char (&szField)[kTgaExtTextSize]) noexcept {
  if (text.size() >= kTgaExtTextSize || text.find('\0') != std::string_view::npos) return false;
  std::memset(szField, 0, sizeof szField);
  std::memcpy(szField, text.data(), text.size());
  return true;
}

bool TgExtDateTimeValid(const TGADATETIME &dt) noexcept {
  return dt.usMonth >= 1 && dt.usMonth <= 12 && dt.usDay >= 1 && dt.usDay <= 31 && dt.usYear <= 9999 &&
         dt.usHour <= 23 && dt.usMinute <= 59 && dt.usSecond <= 59;
}

bool TgExtJobTimeValid(const TGAJOBTIME &jt) noexcept {
  if (jt.usHours == 0 && jt.usMinutes == 0 && jt.usSeconds == 0) return false;
  return jt.usMinutes <= 59 && jt.usSeconds <= 59;
}

bool TgExtRatioSet(const TGARATIO &r) noexcept { return r.usDenominator != 0; }

bool TgExtGammaValid(const TGARATIO &r) noexcept {
  return r.usDenominator != 0 && static_cast<uint32_t>(r.usNumerator) <= 10u * r.usDenominator;
}

int32_t TgExtAlphaBits(uint8_t bImageType, uint8_t bPixelDepth, uint8_t bColorMapType,
                       uint8_t bColorMapEntrySize) noexcept {
  if (IsColorMapped(bImageType)) {
    if (bColorMapType != 1) return 0;
    return bColorMapEntrySize == 32 ? 8 : bColorMapEntrySize == 16 ? 1 : 0;
  }
  if (TgIsTrueColorType(bImageType)) return bPixelDepth == 32 ? 8 : bPixelDepth == 16 ? 1 : 0;
  if (bImageType == kTgaTypeGray || bImageType == kTgaTypeRleGray) return bPixelDepth == 16 ? 8 : 0;
  return 0;
}

int32_t TgExtAlphaKind(uint8_t bImageType, uint8_t bPixelDepth, uint8_t bColorMapType,
                       uint8_t bColorMapEntrySize, uint8_t bAttributeBits, const TGAEXTAREA *pExt) noexcept {
  if (TgExtAlphaBits(bImageType, bPixelDepth, bColorMapType, bColorMapEntrySize) == 0) return IFFTGA_ALPHAKIND_NONE;
  if (pExt != nullptr) {
    switch (pExt->bAttributesType) {
      case 0: return IFFTGA_ALPHAKIND_NONE;
      case 1:
      case 2: return IFFTGA_ALPHAKIND_UNDEFINED;
      case 3: return IFFTGA_ALPHAKIND_STRAIGHT;
      case 4: return IFFTGA_ALPHAKIND_PREMULTIPLIED;
      default: break;  // a value of no known meaning: the descriptor decides
    }
  }
  if ((bAttributeBits & 0x0F) != 0) return IFFTGA_ALPHAKIND_STRAIGHT;
  if (IsColorMapped(bImageType) && bColorMapEntrySize == 32) return IFFTGA_ALPHAKIND_STRAIGHT;
  return IFFTGA_ALPHAKIND_NONE;
}

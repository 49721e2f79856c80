// Fuzz target: the writer with random attributes and image buffers. The host
// sets width, height, bits per pixel, colour type, compression and colour map
// (any values, also refused ones), sizes its buffer from the queried bytes per
// line exactly, writes and closes. Whenever the write succeeds, the file is
// opened and read back and must give the same pixels, size and colour map.
//
// An options byte turns on the filter's own write attributes: alpha (32-bit
// true colour, colour maps with alpha), grey without a colour map, top-left
// origin, automatic compression, an image ID, extension area fields and the
// footer. The file is then read back with alpha on and must give the same
// pixels, the alpha the file carries (or opaque where it carries none or the
// attributes type says it means nothing), and the same fields.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cprc.h"
#include "fuzz_util.h"
#include "ifftga.h"

namespace {

int32_t g_lAbortAt = 0;
int32_t OnRow(IFFPROGRESS *pProgress) { return g_lAbortAt != 0 && pProgress->lLinesDone >= g_lAbortAt ? 1 : 0; }

int32_t QueryInt(IFFHANDLE *h, uint32_t ulAttr) {
  int32_t v = -12345;
  (void)TgaQueryAttr(h, ulAttr, sizeof v, &v);
  return v;
}

CPRC SetInt(IFFHANDLE *h, uint32_t ulAttr, int32_t v) { return TgaSetAttr(h, ulAttr, sizeof v, &v); }

// The options byte.
constexpr uint8_t kOptAlpha = 0x01, kOptGreyNoMap = 0x02, kOptTopLeft = 0x04, kOptAuto = 0x08, kOptImageId = 0x10,
                  kOptExtFields = 0x20, kOptFooter = 0x40, kOpt32 = 0x80;

constexpr size_t kTgaHeaderBytes = 18;
constexpr size_t kTgaTailBytes = 495 + 26;  // extension area and footer

bool DateTimeValid(const TGADATETIME &d) {
  return d.usMonth >= 1 && d.usMonth <= 12 && d.usDay >= 1 && d.usDay <= 31 && d.usYear <= 9999 && d.usHour <= 23 &&
         d.usMinute <= 59 && d.usSecond <= 59;
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const uint8_t bSel = in.Byte();
  const int32_t lWidth = static_cast<int32_t>(in.Below(300));
  // Up to about 90 KB of pixels, so that the 64 KiB write buffer fills and
  // goes out while rows are still being written.
  const int32_t lHeight = static_cast<int32_t>(in.Below(100));
  static const int32_t kColorTypes[] = {IFFCOLOR_GRAY, IFFCOLOR_PALETTE, IFFCOLOR_RGB, 0, IFFCOLOR_BILEVEL,
                                        IFFCOLOR_RGB2};
  const int32_t lColorType = (bSel & 0x08) ? in.I32() : kColorTypes[(bSel & 0x07) % 6];
  const int32_t lBppWanted = (bSel & 0x10) ? in.I32() : ((bSel & 0x20) ? 24 : 8);
  const int32_t lComp = (bSel & 0x40) ? in.I32() : ((bSel & 0x80) ? 4 : 1);
  const uint32_t cbMap = in.Below(260) * 4;
  std::vector<uint8_t> map = in.Bytes(cbMap);
  map.resize(cbMap);
  g_lAbortAt = static_cast<int32_t>(in.Below(64));
  const uint8_t bOpt = in.Byte();
  const bool fAlpha = (bOpt & kOptAlpha) != 0;
  std::vector<uint8_t> imageId;
  if (bOpt & kOptImageId) imageId = in.Bytes(in.Below(256));
  std::string author;
  int32_t lAttrType = -1;  // not set
  TGADATETIME dt = {};
  uint8_t abKey[4] = {};
  if (bOpt & kOptExtFields) {
    author = in.String(40);
    if (author.empty()) author.push_back('x');
    const uint8_t b = in.Byte();
    if (b < 5) lAttrType = b;
    dt.usMonth = in.Byte();
    dt.usDay = in.Byte();
    dt.usYear = in.U16();
    dt.usHour = in.Byte();
    dt.usMinute = in.Byte();
    dt.usSecond = in.Byte();
    for (auto &k : abKey) k = in.Byte();
  }
  std::vector<uint8_t> pixels = in.Rest();

  const int fd = memfd_create("fuzz-out", MFD_CLOEXEC);
  FZ_CHECK(fd >= 0);
  IFFHANDLE *h = nullptr;
  FZ_CHECK(TgaOpen(fd, &h, IFFMODE_WRITE, 0) == CP_OK);
  FZ_CHECK(h != nullptr);
  FZ_CHECK(SetInt(h, IFFATTR_WIDTH, lWidth) == CP_OK);
  FZ_CHECK(SetInt(h, IFFATTR_HEIGHT, lHeight) == CP_OK);
  FZ_CHECK(SetInt(h, IFFATTR_COLOR_TYPE, lColorType) == CP_OK);
  if (fAlpha) {
    // Expanding is for reading only.
    FZ_CHECK_RC(SetInt(h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND), IFFERR_INVALID_ATTRIBUTE);
    FZ_CHECK(SetInt(h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON) == CP_OK);
  }
  const int32_t lBppSet = (bOpt & kOpt32) && !(bSel & 0x10) ? 32 : lBppWanted;
  const CPRC rcBpp = SetInt(h, IFFATTR_BITS_PER_PIXEL, lBppSet);
  FZ_CHECK_RC(rcBpp, (lBppSet == 8 || lBppSet == 24 || (lBppSet == 32 && fAlpha)) ? CP_OK : IFFERR_NOT_SUPPORTED);
  if (bOpt & kOptGreyNoMap) FZ_CHECK(SetInt(h, IFFATTR_TGA_GREY_NO_MAP, 1) == CP_OK);
  if (bOpt & kOptTopLeft) {
    FZ_CHECK_RC(SetInt(h, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_TOP_RIGHT), IFFERR_INVALID_ATTRIBUTE);
    FZ_CHECK(SetInt(h, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_TOP_LEFT) == CP_OK);
  }
  if (bOpt & kOptAuto) FZ_CHECK(SetInt(h, IFFATTR_TGA_COMPRESSION_AUTO, 1) == CP_OK);
  if (bOpt & kOptFooter) FZ_CHECK(SetInt(h, IFFATTR_TGA_WRITE_FOOTER, 1) == CP_OK);
  if (bOpt & kOptImageId) {
    // Exactly sized, binary-safe.
    auto *pbId = new uint8_t[imageId.empty() ? 1 : imageId.size()];
    if (!imageId.empty()) std::memcpy(pbId, imageId.data(), imageId.size());
    FZ_CHECK(TgaSetAttr(h, IFFATTR_TGA_IMAGE_ID, static_cast<uint32_t>(imageId.size()), pbId) == CP_OK);
    delete[] pbId;
    FZ_CHECK(QueryInt(h, IFFATTR_TGA_IMAGE_ID_LENGTH) == static_cast<int32_t>(imageId.size()));
  }
  bool fDateSet = false;
  if (bOpt & kOptExtFields) {
    FZ_CHECK(TgaSetAttr(h, IFFATTR_TGA_AUTHOR, static_cast<uint32_t>(author.size()), author.data()) == CP_OK);
    if (lAttrType >= 0) FZ_CHECK(SetInt(h, IFFATTR_TGA_ATTRIBUTES_TYPE, lAttrType) == CP_OK);
    fDateSet = DateTimeValid(dt);
    FZ_CHECK_RC(TgaSetAttr(h, IFFATTR_TGA_DATE_TIME, sizeof dt, &dt), fDateSet ? CP_OK : IFFERR_INVALID_ATTRIBUTE);
    FZ_CHECK(TgaSetAttr(h, IFFATTR_TGA_KEY_COLOR, sizeof abKey, abKey) == CP_OK);
  }
  const bool fTail = (bOpt & (kOptFooter | kOptExtFields)) != 0;
  const CPRC rcComp = SetInt(h, IFFATTR_COMPRESSION, lComp);
  FZ_CHECK_RC(rcComp, (lComp == 1 || lComp == 4) ? CP_OK : IFFERR_INVALID_ATTRIBUTE);
  if (cbMap > 0) {
    // Exactly sized, so that a read behind the given bytes is seen.
    auto *pbMap = new uint8_t[cbMap];
    std::memcpy(pbMap, map.data(), cbMap);
    FZ_CHECK(TgaSetAttr(h, IFFATTR_COLOR_MAP, cbMap, pbMap) == CP_OK);
    delete[] pbMap;
  }
  PFNIFFPROGRESS pfn = OnRow;
  FZ_CHECK(TgaSetAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn) == CP_OK);

  // The host sizes its buffer from the attributes as the filter reports them
  // (a width or height of 0 reads back as 1 and stays so).
  const int32_t lStride = QueryInt(h, IFFATTR_BYTES_PER_LINE);
  const int32_t lW = QueryInt(h, IFFATTR_WIDTH);
  const int32_t lH = QueryInt(h, IFFATTR_HEIGHT);
  const int32_t lBpp = QueryInt(h, IFFATTR_BITS_PER_PIXEL);
  FZ_CHECK(lW == (lWidth == 0 ? 1 : lWidth) && lH == (lHeight == 0 ? 1 : lHeight));
  FZ_CHECK(lStride >= 0);
  const size_t cbImage = static_cast<size_t>(lStride) * static_cast<size_t>(lH);
  auto *pbImage = static_cast<uint8_t *>(std::malloc(cbImage == 0 ? 1 : cbImage));
  FZ_CHECK(pbImage != nullptr);
  for (size_t i = 0; i < cbImage; ++i) pbImage[i] = pixels.empty() ? 0 : pixels[i % pixels.size()];

  const CPRC rcWrite = TgaWrite(h, pbImage);
  const bool fUsable = (lColorType == IFFCOLOR_GRAY || lColorType == IFFCOLOR_PALETTE || lColorType == IFFCOLOR_RGB) &&
                       (lBpp == (lColorType == IFFCOLOR_RGB ? 24 : 8) || (lColorType == IFFCOLOR_RGB && lBpp == 32));
  if (lBpp == 32) FZ_CHECK(fAlpha);
  if (!fUsable) FZ_CHECK(rcWrite != CP_OK);
  if (fUsable && rcWrite != IFFERR_ABORTED) FZ_CHECK_RC(rcWrite, CP_OK);
  if (rcWrite == IFFERR_ABORTED) FZ_CHECK(g_lAbortAt != 0 && g_lAbortAt <= lH);
  // Automatic compression reports its choice; otherwise a refused value
  // leaves the handle's default, which writes run-length data.
  const int32_t lCompWritten = (bOpt & kOptAuto) ? QueryInt(h, IFFATTR_COMPRESSION) : (lComp == 1 ? 1 : 4);
  if (rcWrite == CP_OK) FZ_CHECK(lCompWritten == 1 || lCompWritten == 4);
  const CPRC rcClose = TgaClose(h);
  FZ_CHECK_RC(rcClose, rcWrite == CP_OK ? CP_OK : IFFERR_NO_IMAGE);

  if (rcWrite == CP_OK) {
    const std::vector<uint8_t> file = FzFileContent(fd);
    FZ_CHECK(file.size() >= 18);
    FZ_CHECK(TgaCheck(file.data(), static_cast<uint32_t>(file.size())) == 1);
    // The host's map as the filter holds it: 256 entries, unset ones zero.
    auto hostMap = [&](uint32_t i) -> uint8_t { return i < cbMap ? map[i] : 0; };
    bool fMapAlpha = false;  // the file's colour map has 32-bit entries
    if (fAlpha && lColorType == IFFCOLOR_PALETTE)
      for (uint32_t i = 0; i < 256; ++i) fMapAlpha = fMapAlpha || hostMap(i * 4 + 3) != 255;
    const bool fFileAlpha = lBpp == 32 || fMapAlpha;
    // The alpha a reader takes from the file: what the attributes type says
    // (the writer stores 3, straight alpha, when the host leaves it unset).
    const bool fAlphaUsed = fFileAlpha && (lAttrType < 0 || lAttrType >= 3);
    const int32_t lPixelBytes = lBpp / 8;

    // Raw pixel data would take exactly this; run-length data less.
    const bool fMap = lColorType == IFFCOLOR_PALETTE || (lColorType == IFFCOLOR_GRAY && !(bOpt & kOptGreyNoMap));
    const size_t cbRawFile = kTgaHeaderBytes + imageId.size() + (fMap ? 256u * (fMapAlpha ? 4 : 3) : 0) +
                             static_cast<size_t>(lW) * static_cast<size_t>(lH) * static_cast<size_t>(lPixelBytes) +
                             (fTail ? kTgaTailBytes : 0);
    if (lCompWritten == 1) FZ_CHECK(file.size() == cbRawFile);
    if ((bOpt & kOptAuto) && lCompWritten == 4) FZ_CHECK(file.size() < cbRawFile);

    // Pixel data that happens to end in the footer's signature makes a file
    // without footer read as one with: the format cannot tell them apart.
    static const char kSignature[] = "TRUEVISION-XFILE.";
    if (!fTail && file.size() >= kTgaHeaderBytes + sizeof kSignature &&
        std::memcmp(file.data() + file.size() - sizeof kSignature, kSignature, sizeof kSignature) == 0) {
      std::free(pbImage);
      close(fd);
      return 0;
    }

    lseek(fd, 0, SEEK_SET);
    IFFHANDLE *r = nullptr;
    FZ_CHECK(TgaOpen(fd, &r, IFFMODE_READ, 0) == CP_OK);
    FZ_CHECK(QueryInt(r, IFFATTR_WIDTH) == lW && QueryInt(r, IFFATTR_HEIGHT) == lH);
    // Without the alpha attribute a 32-bit file reads as 24 bits.
    FZ_CHECK(QueryInt(r, IFFATTR_BITS_PER_PIXEL) == (lBpp == 32 ? 24 : lBpp));
    FZ_CHECK(QueryInt(r, IFFATTR_COLOR_TYPE) == lColorType);
    FZ_CHECK(QueryInt(r, IFFATTR_COMPRESSION) == lCompWritten);
    FZ_CHECK(QueryInt(r, IFFATTR_BYTES_PER_LINE) == (lBpp == 32 ? (lW * 24 + 31) / 32 * 4 : lStride));
    FZ_CHECK(QueryInt(r, IFFATTR_TGA_ORIGIN) == ((bOpt & kOptTopLeft) ? IFFTGA_ORIGIN_TOP_LEFT : IFFTGA_ORIGIN_BOTTOM_LEFT));
    FZ_CHECK(QueryInt(r, IFFATTR_TGA_FOOTER) == (fTail ? 1 : 0));
    FZ_CHECK(QueryInt(r, IFFATTR_TGA_EXTENSION) == (fTail ? 1 : 0));
    FZ_CHECK(QueryInt(r, IFFATTR_TGA_IMAGE_ID_LENGTH) == static_cast<int32_t>(imageId.size()));
    {
      char szId[257];
      FZ_CHECK(TgaQueryAttr(r, IFFATTR_TGA_IMAGE_ID, sizeof szId, szId) == CP_OK);
      const size_t cbUpToNul = std::find(imageId.begin(), imageId.end(), 0) - imageId.begin();
      FZ_CHECK(std::strlen(szId) == cbUpToNul);
      if (cbUpToNul > 0) FZ_CHECK(std::memcmp(szId, imageId.data(), cbUpToNul) == 0);
    }
    if (fTail) {
      char szAuthor[41];
      FZ_CHECK(TgaQueryAttr(r, IFFATTR_TGA_AUTHOR, sizeof szAuthor, szAuthor) == CP_OK);
      FZ_CHECK(author == szAuthor);
      const int32_t lAttrWritten = lAttrType >= 0 ? lAttrType : (fFileAlpha ? 3 : 0);
      FZ_CHECK(QueryInt(r, IFFATTR_TGA_ATTRIBUTES_TYPE) == lAttrWritten);
      TGADATETIME dtBack = {};
      const CPRC rcDate = TgaQueryAttr(r, IFFATTR_TGA_DATE_TIME, sizeof dtBack, &dtBack);
      FZ_CHECK_RC(rcDate, fDateSet ? CP_OK : IFFERR_INVALID_ATTRIBUTE);
      if (fDateSet) FZ_CHECK(std::memcmp(&dtBack, &dt, sizeof dt) == 0);
      uint8_t abKeyBack[4] = {};
      FZ_CHECK(TgaQueryAttr(r, IFFATTR_TGA_KEY_COLOR, sizeof abKeyBack, abKeyBack) == CP_OK);
      FZ_CHECK(std::memcmp(abKeyBack, abKey, 4) == 0);
    }

    // Read back with alpha on: true colour arrives as 32 bits (alpha as the
    // file means it), 8-bit images stay as they are.
    if (fAlpha) {
      FZ_CHECK(SetInt(r, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON) == CP_OK);
      FZ_CHECK(QueryInt(r, IFFATTR_TGA_ALPHA_KIND) ==
               (!fFileAlpha ? IFFTGA_ALPHAKIND_NONE
                : lAttrType == 1 || lAttrType == 2 ? IFFTGA_ALPHAKIND_UNDEFINED
                : lAttrType == 0 ? IFFTGA_ALPHAKIND_NONE
                : lAttrType == 4 ? IFFTGA_ALPHAKIND_PREMULTIPLIED
                                 : IFFTGA_ALPHAKIND_STRAIGHT));
    }
    const int32_t lBppBack = fAlpha && lColorType == IFFCOLOR_RGB ? 32 : lBpp;
    FZ_CHECK(QueryInt(r, IFFATTR_BITS_PER_PIXEL) == lBppBack);
    const int32_t lStrideBack = QueryInt(r, IFFATTR_BYTES_PER_LINE);
    FZ_CHECK(lStrideBack == (lW * lBppBack + 31) / 32 * 4);
    const size_t cbBack = static_cast<size_t>(lStrideBack) * static_cast<size_t>(lH);
    auto *pbBack = static_cast<uint8_t *>(std::malloc(cbBack == 0 ? 1 : cbBack));
    FZ_CHECK(pbBack != nullptr);
    std::memset(pbBack, 0, cbBack);
    FZ_CHECK(TgaRead(r, pbBack) == CP_OK);
    FZ_CHECK(QueryInt(r, IFFATTR_TGA_TRUNCATED) == 0);
    for (int32_t y = 0; y < lH; ++y) {
      const uint8_t *pbWant = pbImage + static_cast<size_t>(y) * static_cast<size_t>(lStride);
      const uint8_t *pbGot = pbBack + static_cast<size_t>(y) * static_cast<size_t>(lStrideBack);
      if (lBppBack != 32) {
        FZ_CHECK(std::memcmp(pbWant, pbGot, static_cast<size_t>(lW) * static_cast<size_t>(lPixelBytes)) == 0);
        continue;
      }
      for (int32_t x = 0; x < lW; ++x) {
        const uint8_t *pw = pbWant + static_cast<size_t>(x) * static_cast<size_t>(lPixelBytes);
        const uint8_t *pg = pbGot + static_cast<size_t>(x) * 4;
        FZ_CHECK(std::memcmp(pw, pg, 3) == 0);
        FZ_CHECK(pg[3] == (lPixelBytes == 4 && fAlphaUsed ? pw[3] : 255));
      }
    }
    if (lColorType != IFFCOLOR_RGB) {
      // The colour map travels as 256 entries of blue, green and red; under
      // alpha the fourth byte is the entry's alpha.
      uint8_t abMap[1024];
      FZ_CHECK(TgaQueryAttr(r, IFFATTR_COLOR_MAP, sizeof abMap, abMap) == CP_OK);
      if (lColorType == IFFCOLOR_PALETTE) {
        for (uint32_t i = 0; i < 256; ++i) {
          for (uint32_t c = 0; c < 3; ++c) FZ_CHECK(abMap[i * 4 + c] == hostMap(i * 4 + c));
          if (fAlpha) FZ_CHECK(abMap[i * 4 + 3] == (fMapAlpha && fAlphaUsed ? hostMap(i * 4 + 3) : 255));
        }
      }
    }
    std::free(pbBack);
    FZ_CHECK(TgaClose(r) == CP_OK);
  }
  std::free(pbImage);
  close(fd);
  return 0;
}

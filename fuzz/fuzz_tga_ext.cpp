// Fuzz target: the end of a Targa file (TGA 2.0 footer and extension area),
// the alpha decision and the pixel formats' converters. The input is the whole
// file in a heap block of exactly its size, read through a callback that
// refuses anything outside it, so a read behind it is a sanitizer report.
// An area that is found must survive a build and a parse unchanged.
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "iff/ifftga_ext.h"

namespace {

struct Block {
  const uint8_t *pb;
  size_t cb;
};

bool ReadAt(void *pv, uint64_t ullOffset, uint8_t *pb, uint32_t cb) noexcept {
  const auto *p = static_cast<const Block *>(pv);
  if (ullOffset > p->cb || p->cb - ullOffset < cb) return false;
  std::memcpy(pb, p->pb + ullOffset, cb);
  return true;
}

bool Terminated(const char *psz, size_t cb) { return std::memchr(psz, 0, cb) != nullptr; }

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  file.shrink_to_fit();
  const Block block{file.data(), file.size()};
  const uint64_t ullDataStart = size >= 18 ? 18u + file[0] : 18u;

  TGAEXTINFO info;
  std::memset(&info, 0xA5, sizeof info);
  TgExtLocate(ReadAt, const_cast<Block *>(&block), size, ullDataStart, &info);
  FZ_CHECK(info.fFooter || !info.fExtArea);
  if (info.fExtArea) {
    const TGAEXTAREA &e = info.Ext;
    FZ_CHECK(info.Footer.ulExtOffset >= ullDataStart);
    FZ_CHECK(info.Footer.ulExtOffset + kTgaExtAreaSize + kTgaFooterSize <= size);
    FZ_CHECK(Terminated(e.szAuthor, sizeof e.szAuthor));
    FZ_CHECK(Terminated(e.szJob, sizeof e.szJob));
    FZ_CHECK(Terminated(e.szSoftware, sizeof e.szSoftware));
    for (const auto &line : e.aszComments) FZ_CHECK(Terminated(line, sizeof line));
    char szComments[kTgaExtCommentsTextMax + 1];
    FZ_CHECK(TgExtCommentsText(e, szComments, sizeof szComments) <= kTgaExtCommentsTextMax);

    // Build and parse again: every field comes back, apart from a missing
    // version letter, which is written as a blank, and the table offsets,
    // which are written as 0.
    uint8_t ab[kTgaExtAreaSize];
    TgExtBuildArea(e, ab);
    TGAEXTAREA g{};
    FZ_CHECK(TgExtParseArea(ab, &g));
    FZ_CHECK(std::strcmp(g.szAuthor, e.szAuthor) == 0);
    FZ_CHECK(std::memcmp(g.aszComments, e.aszComments, sizeof g.aszComments) == 0);
    FZ_CHECK(std::memcmp(&g.DateTime, &e.DateTime, sizeof g.DateTime) == 0);
    FZ_CHECK(std::strcmp(g.szJob, e.szJob) == 0);
    FZ_CHECK(std::memcmp(&g.JobTime, &e.JobTime, sizeof g.JobTime) == 0);
    FZ_CHECK(std::strcmp(g.szSoftware, e.szSoftware) == 0);
    FZ_CHECK(g.SoftwareVersion.usNumber == e.SoftwareVersion.usNumber);
    FZ_CHECK(g.SoftwareVersion.chLetter == (e.SoftwareVersion.chLetter == '\0' ? ' ' : e.SoftwareVersion.chLetter));
    FZ_CHECK(std::memcmp(g.abKeyColor, e.abKeyColor, 4) == 0);
    FZ_CHECK(std::memcmp(&g.PixelAspect, &e.PixelAspect, sizeof g.PixelAspect) == 0);
    FZ_CHECK(std::memcmp(&g.Gamma, &e.Gamma, sizeof g.Gamma) == 0);
    FZ_CHECK(g.ulColorCorrectionOffset == 0 && g.ulPostageStampOffset == 0 && g.ulScanLineOffset == 0);
    FZ_CHECK(g.bAttributesType == e.bAttributesType);
  }

  if (size >= 18) {
    const int32_t lKind =
        TgExtAlphaKind(file[2], file[16], file[1], file[7], file[17] & 0x0F, info.fExtArea ? &info.Ext : nullptr);
    FZ_CHECK(lKind == IFFTGA_ALPHAKIND_NONE || lKind == IFFTGA_ALPHAKIND_UNDEFINED ||
             lKind == IFFTGA_ALPHAKIND_STRAIGHT || lKind == IFFTGA_ALPHAKIND_PREMULTIPLIED);
    if (TgExtAlphaBits(file[2], file[16], file[1], file[7]) == 0) FZ_CHECK(lKind == IFFTGA_ALPHAKIND_NONE);
  }

  // Every pixel format's converters over the input as pixels, each reading
  // exactly the bytes its pixel count covers and writing exactly the block
  // its output takes; a colour table of three entries, the rest opaque black.
  static const std::vector<uint8_t> map = [] {
    std::vector<uint8_t> m(static_cast<size_t>(kTgaColorMapEntries) * 4, 0);
    for (size_t i = 3; i < m.size(); i += 4) m[i] = 255;
    for (uint8_t i = 0; i < 12; ++i) m[i] = static_cast<uint8_t>(i + 1);
    return m;
  }();
  for (const TGAPIXELFORMAT &f : TgPixelFormats()) {
    const int32_t n = static_cast<int32_t>(size / f.cbIn > 4096 ? 4096 : size / f.cbIn);
    std::vector<uint8_t> out(static_cast<size_t>(n) * f.cbOut);
    out.shrink_to_fit();
    f.pfnRow(file.data(), out.data(), n, map.data());
    for (int32_t i = 0; i < n; ++i)
      f.pfnPixel(&file[static_cast<size_t>(i) * f.cbIn], &out[static_cast<size_t>(i) * f.cbOut], map.data());
    if ((f.fbClasses & kTgClassMapped) != 0 && f.cbOut == 4 && f.cbIn <= 2)
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t a = out[static_cast<size_t>(i) * 4 + 3];
        FZ_CHECK(a == 4 || a == 8 || a == 12 || a == 255);  // the table's or opaque black beyond it
      }
  }
  const int32_t n4 = static_cast<int32_t>(size / 4 > 4096 ? 4096 : size / 4);
  const int32_t n3 = static_cast<int32_t>(size / 3 > 4096 ? 4096 : size / 3);
  const int32_t n1 = static_cast<int32_t>(size > 4096 ? 4096 : size);
  (void)TgAlphaMapHasAlpha(file.data(), static_cast<uint32_t>(n4));
  // Run-length sizes: never more than a header per pixel above the raw row,
  // never less than one packet per 128 pixels.
  for (const auto &[bpp, n] : {std::pair<int32_t, int32_t>{1, n1}, {3, n3}, {4, n4}}) {
    const uint64_t ull = TgRleRowSize(file.data(), n, bpp);
    FZ_CHECK(ull <= static_cast<uint64_t>(n) * (bpp + 1));
    FZ_CHECK(ull >= static_cast<uint64_t>(n + 127) / 128 * (1 + bpp) || n == 0);
  }
  return 0;
}

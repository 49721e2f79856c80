// Fuzz target: arbitrary bytes opened and read as a Targa image through the
// public calls, the way a host does it: open over a file handle, query the
// size, bits per pixel and bytes per line, allocate exactly height x stride
// bytes and read. Images above a size cap are only opened and queried, so a
// run stays fast. Each image is read twice into buffers prefilled with
// different patterns: both reads must agree on every pixel byte, which also
// proves that every pixel byte is written.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cprc.h"
#include "fuzz_util.h"
#include "ifftga.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint64_t kMaxImageBytes = 512u << 10;

struct Progress {
  IFFHANDLE *pHandle = nullptr;
  int32_t lLast = 0;
  int32_t lAbortAt = 0;  // 0: never
};
Progress g_progress;

int32_t OnRow(IFFPROGRESS *pProgress) {
  FZ_CHECK(pProgress->pHandle == g_progress.pHandle);
  FZ_CHECK(pProgress->lLinesDone == g_progress.lLast + 1);
  g_progress.lLast = pProgress->lLinesDone;
  return g_progress.lAbortAt != 0 && pProgress->lLinesDone >= g_progress.lAbortAt ? 1 : 0;
}

CPRC SetInt(IFFHANDLE *h, uint32_t ulAttr, int32_t v) { return TgaSetAttr(h, ulAttr, sizeof v, &v); }

int32_t QueryInt(IFFHANDLE *h, uint32_t ulAttr, CPRC *prc = nullptr) {
  int32_t v = -12345;
  const CPRC rc = TgaQueryAttr(h, ulAttr, sizeof v, &v);
  if (prc != nullptr) *prc = rc;
  return v;
}

// The attribute ids a host may ask for (and two it may not), each with
// buffers of 0, 1, 3 and 4 bytes in blocks of exactly that size.
void QueryAll(IFFHANDLE *h) {
  static const uint32_t kIds[] = {0,      1,      2,      3,      4,      5,      20,     21,     22,     23,
                                  24,     26,     27,     30,     31,     32,     33,     34,     35,     36,
                                  37,     38,     39,     40,     41,     50,     51,     52,     53,     54,
                                  55,     56,     90,     93,     99,     0x1000, 0x1001, 0x1002, 0x1003, 0x1004,
                                  0x1005, 0x1006, 0x1010, 0x1011, 0x1012, 0x1013, 0x1014, 0x1016, 0x1018, 0x1019,
                                  0x101A, 0x101B, 0x101C, 0x10FF};
  for (uint32_t id : kIds) {
    for (uint32_t cb : {0u, 1u, 3u, 4u, 12u}) {
      auto *pb = new uint8_t[cb == 0 ? 1 : cb];
      (void)TgaQueryAttr(h, id, cb, cb == 0 ? nullptr : pb);
      delete[] pb;
    }
  }
  static const uint32_t kMapSizes[] = {0, 4, 8, 1020, 1024, 65536};
  for (uint32_t cb : kMapSizes) {
    auto *pb = new uint8_t[cb == 0 ? 1 : cb];
    (void)TgaQueryAttr(h, IFFATTR_COLOR_MAP, cb, pb);
    delete[] pb;
  }
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  const int fd = FzMemFile(data, size);
  FZ_CHECK(fd >= 0);

  IFFHANDLE *h = reinterpret_cast<IFFHANDLE *>(&g_progress);  // must be overwritten
  const CPRC rcOpen = TgaOpen(fd, &h, IFFMODE_READ, 0);
  if (rcOpen != CP_OK) {
    FZ_CHECK(h == nullptr);
    close(fd);
    return 0;
  }
  FZ_CHECK(h != nullptr);
  FZ_CHECK(std::strcmp(h->achSignature, "IFF TGA") == 0);
  FZ_CHECK(h->lImageCount == 1);

  // Bytes behind the end of a short file read as 0.
  auto hdr = [&](size_t i) -> int32_t { return i < size ? data[i] : 0; };
  // A host may change attributes of a read handle before it sizes its
  // buffer; a y origin (which the filter keeps but never uses) of 0xA5nn
  // asks for that here. The reader must then decode within the buffer the
  // changed attributes describe, or refuse.
  if (hdr(11) == 0xA5) {
    const int32_t v = hdr(10) >> 3;
    switch (hdr(10) & 7) {
      case 1: (void)SetInt(h, IFFATTR_WIDTH, v); break;
      case 2: (void)SetInt(h, IFFATTR_HEIGHT, v); break;
      case 3: (void)SetInt(h, IFFATTR_BITS_PER_PIXEL, 8); break;
      case 4: (void)SetInt(h, IFFATTR_BITS_PER_PIXEL, 24); break;
      case 5: (void)SetInt(h, IFFATTR_WIDTH, 65535); break;
      case 6: (void)SetInt(h, IFFATTR_COMPRESSION, (v & 1) ? IFFCOMP_RLE : IFFCOMP_NONE); break;
      case 7: FZ_CHECK(SetInt(h, IFFATTR_TGA_ALPHA, (v & 1) ? IFFTGA_ALPHA_EXPAND : IFFTGA_ALPHA_ON) == CP_OK); break;
      default: break;
    }
  }
  const bool fChanged = hdr(11) == 0xA5;
  const bool fAlpha = fChanged && (hdr(10) & 7) == 7;

  const int32_t lWidth = QueryInt(h, IFFATTR_WIDTH);
  const int32_t lHeight = QueryInt(h, IFFATTR_HEIGHT);
  const int32_t lBpp = QueryInt(h, IFFATTR_BITS_PER_PIXEL);
  const int32_t lStride = QueryInt(h, IFFATTR_BYTES_PER_LINE);
  FZ_CHECK(lBpp == 0 || lBpp == 8 || lBpp == 24 || (fAlpha && lBpp == 32));
  FZ_CHECK(lWidth >= 1 && lWidth <= 65535 && lHeight >= 1 && lHeight <= 65535);
  // The bytes each decoded pixel takes, from the file's pixel depth.
  const int32_t lDepth = hdr(16);
  // Under the alpha attribute: as the bits per pixel say.
  const size_t cbPerPixel = fAlpha            ? static_cast<size_t>(lBpp / 8)
                            : lDepth == 8     ? 1
                            : (lDepth == 15 || lDepth == 16 || lDepth == 24 || lDepth == 32) ? 3
                                                                                             : 0;
  FZ_CHECK(lStride == static_cast<int32_t>(((static_cast<uint32_t>(lWidth) * lBpp + 31) / 32) * 4));

  // A host keeps its attributes as it found them; the x origin of the header
  // (which the filter keeps but never uses) picks a row to abort after.
  const int32_t lFileWidth = hdr(12) | (hdr(13) << 8);
  const int32_t lFileHeight = hdr(14) | (hdr(15) << 8);
  g_progress = Progress{};
  g_progress.pHandle = h;
  g_progress.lAbortAt = hdr(8) | (hdr(9) << 8);
  PFNIFFPROGRESS pfn = OnRow;
  FZ_CHECK(TgaSetAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn) == CP_OK);

  const uint64_t cbImage = static_cast<uint64_t>(lStride) * static_cast<uint64_t>(lHeight);
  if (cbImage <= kMaxImageBytes && lBpp != 0) {
    const size_t cb = static_cast<size_t>(cbImage);
    auto *pbFirst = static_cast<uint8_t *>(std::malloc(cb == 0 ? 1 : cb));
    auto *pbSecond = static_cast<uint8_t *>(std::malloc(cb == 0 ? 1 : cb));
    FZ_CHECK(pbFirst != nullptr && pbSecond != nullptr);
    std::memset(pbFirst, 0xA5, cb);
    std::memset(pbSecond, 0x5A, cb);

    const CPRC rc1 = TgaRead(h, pbFirst);
    const int32_t lRows1 = g_progress.lLast;
    g_progress.lLast = 0;
    const CPRC rc2 = TgaRead(h, pbSecond);
    FZ_CHECK(rc1 == rc2);
    FZ_CHECK(g_progress.lLast == lRows1);
    FZ_CHECK(QueryInt(h, IFFATTR_LINES_DONE) == lRows1);
    if (rc1 == CP_OK) {
      // Decoded as the file says, into rows as the attributes say.
      if (!fChanged) FZ_CHECK(cbPerPixel * 8 == static_cast<size_t>(lBpp));
      FZ_CHECK(lRows1 == lFileHeight && lFileHeight <= lHeight);
      FZ_CHECK(g_progress.lAbortAt == 0 || g_progress.lAbortAt > lFileHeight);
      // A width of 0 in the file is reported as 1, but no pixel is decoded.
      const size_t cbPixels = static_cast<size_t>(lFileWidth) * cbPerPixel;
      FZ_CHECK(lFileHeight == 0 || cbPixels <= static_cast<size_t>(lStride));
      for (int32_t r = 0; r < lFileHeight; ++r) {
        const size_t off = static_cast<size_t>(r) * static_cast<size_t>(lStride);
        FZ_CHECK(std::memcmp(pbFirst + off, pbSecond + off, cbPixels) == 0);
        // The padding behind each row's pixels stays as the host left it.
        for (size_t i = cbPixels; i < static_cast<size_t>(lStride); ++i) FZ_CHECK(pbFirst[off + i] == 0xA5);
      }
    } else if (rc1 == IFFERR_ABORTED) {
      FZ_CHECK(g_progress.lAbortAt != 0 && lRows1 == g_progress.lAbortAt);
    }
    std::free(pbFirst);
    std::free(pbSecond);
  }

  QueryAll(h);
  FZ_CHECK(TgaClose(h) == CP_OK);
  close(fd);
  return 0;
}

// Fuzz target: the writer with random attributes and image buffers. The host
// sets width, height, bits per pixel, colour type, compression and colour map
// (any values, also refused ones), sizes its buffer from the queried bytes per
// line exactly, writes and closes. Whenever the write succeeds, the file is
// opened and read back and must give the same pixels, size and colour map.
#include <unistd.h>

#include <cstring>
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
  std::vector<uint8_t> pixels = in.Rest();

  const int fd = memfd_create("fuzz-out", MFD_CLOEXEC);
  FZ_CHECK(fd >= 0);
  IFFHANDLE *h = nullptr;
  FZ_CHECK(TgaOpen(fd, &h, IFFMODE_WRITE, 0) == CP_OK);
  FZ_CHECK(h != nullptr);
  FZ_CHECK(SetInt(h, IFFATTR_WIDTH, lWidth) == CP_OK);
  FZ_CHECK(SetInt(h, IFFATTR_HEIGHT, lHeight) == CP_OK);
  FZ_CHECK(SetInt(h, IFFATTR_COLOR_TYPE, lColorType) == CP_OK);
  const CPRC rcBpp = SetInt(h, IFFATTR_BITS_PER_PIXEL, lBppWanted);
  FZ_CHECK_RC(rcBpp, (lBppWanted == 8 || lBppWanted == 24) ? CP_OK : IFFERR_NOT_SUPPORTED);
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
                       lBpp == (lColorType == IFFCOLOR_RGB ? 24 : 8);
  if (!fUsable) FZ_CHECK(rcWrite != CP_OK);
  if (fUsable && rcWrite != IFFERR_ABORTED) FZ_CHECK_RC(rcWrite, CP_OK);
  if (rcWrite == IFFERR_ABORTED) FZ_CHECK(g_lAbortAt != 0 && g_lAbortAt <= lH);
  const CPRC rcClose = TgaClose(h);
  FZ_CHECK_RC(rcClose, rcWrite == CP_OK ? CP_OK : IFFERR_NO_IMAGE);

  if (rcWrite == CP_OK) {
    const std::vector<uint8_t> file = FzFileContent(fd);
    FZ_CHECK(file.size() >= 18);
    FZ_CHECK(TgaCheck(file.data(), static_cast<uint32_t>(file.size())) == 1);
    lseek(fd, 0, SEEK_SET);
    IFFHANDLE *r = nullptr;
    FZ_CHECK(TgaOpen(fd, &r, IFFMODE_READ, 0) == CP_OK);
    FZ_CHECK(QueryInt(r, IFFATTR_WIDTH) == lW && QueryInt(r, IFFATTR_HEIGHT) == lH);
    FZ_CHECK(QueryInt(r, IFFATTR_BITS_PER_PIXEL) == lBpp);
    FZ_CHECK(QueryInt(r, IFFATTR_COLOR_TYPE) == lColorType);
    FZ_CHECK(QueryInt(r, IFFATTR_COMPRESSION) == (lComp == 1 ? 1 : 4));
    FZ_CHECK(QueryInt(r, IFFATTR_BYTES_PER_LINE) == lStride);
    auto *pbBack = static_cast<uint8_t *>(std::malloc(cbImage == 0 ? 1 : cbImage));
    FZ_CHECK(pbBack != nullptr);
    std::memset(pbBack, 0, cbImage);
    FZ_CHECK(TgaRead(r, pbBack) == CP_OK);
    const size_t cbPixels = static_cast<size_t>(lW) * static_cast<size_t>(lBpp / 8);
    for (int32_t y = 0; y < lH; ++y) {
      const size_t off = static_cast<size_t>(y) * static_cast<size_t>(lStride);
      FZ_CHECK(std::memcmp(pbImage + off, pbBack + off, cbPixels) == 0);
    }
    if (lColorType != IFFCOLOR_RGB) {
      // The colour map travels as 256 entries of blue, green and red.
      uint8_t abMap[1024];
      FZ_CHECK(TgaQueryAttr(r, IFFATTR_COLOR_MAP, sizeof abMap, abMap) == CP_OK);
      if (lColorType == IFFCOLOR_PALETTE) {
        for (uint32_t i = 0; i < 256; ++i)
          for (uint32_t c = 0; c < 3; ++c)
            FZ_CHECK(abMap[i * 4 + c] == (i * 4 + c < cbMap ? map[i * 4 + c] : 0));
      }
    }
    std::free(pbBack);
    FZ_CHECK(TgaClose(r) == CP_OK);
  }
  std::free(pbImage);
  close(fd);
  return 0;
}

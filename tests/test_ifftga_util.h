// Shared helpers of the filter's tests: a filter handle over an in-memory
// stream (support/memstream.h) that records every read and write and can be
// told to fail, a builder for Targa headers, and a PNG loader for the
// reference images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cprc.h"
#include "ifftga.h"
#include "iff/ifftga_pvt.h"
#include "support/memstream.h"
#include "testutil.h"
#include "xio.h"

#ifdef IFFTGA_HAVE_PNG
#include <png.h>
#endif

namespace tgatest {

using Bytes = std::vector<uint8_t>;

using memstream::MemFile;
using memstream::MemStream;

// A filter handle over a memory file; the stream is the test's, as a host's.
struct MemTga {
  MemFile file;
  HXIO hXio = nullptr;
  IFFHANDLE *h = nullptr;
  CPRC rcOpen = CP_OK;
  CPRC rcClose = CP_OK;

  explicit MemTga(Bytes bytes, uint32_t flMode = IFFMODE_READ) {
    file.data = std::move(bytes);
    hXio = MemStream(&file, (flMode & IFFMODE_READ) ? XIOF_READ : XIOF_WRITE);
    EXPECT_NE(hXio, nullptr);
    rcOpen = IffOpenXio(hXio, &h, flMode, 0);
  }
  CPRC Close() {
    if (h != nullptr) rcClose = TgaClose(h);
    h = nullptr;
    return rcClose;
  }
  ~MemTga() {
    Close();
    if (hXio != nullptr) XioClose(hXio);
  }
  TGAHANDLE *pvt() const { return TgFromIff(h); }
  MemTga(const MemTga &) = delete;
  MemTga &operator=(const MemTga &) = delete;
};

struct Header {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 2;
  uint16_t colorMapFirst = 0;
  uint16_t colorMapLength = 0;
  uint8_t colorMapEntrySize = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0;

  // The 18 header bytes and idLength bytes of image ID. The vector is sized
  // once and filled in place (rather than inserted into after building it
  // from a list), which GCC 12 at -O3 misreads as an out-of-bounds copy.
  Bytes bytes() const {
    const uint8_t fields[18] = {idLength,
                                colorMapType,
                                imageType,
                                static_cast<uint8_t>(colorMapFirst),
                                static_cast<uint8_t>(colorMapFirst >> 8),
                                static_cast<uint8_t>(colorMapLength),
                                static_cast<uint8_t>(colorMapLength >> 8),
                                colorMapEntrySize,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(width),
                                static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height),
                                static_cast<uint8_t>(height >> 8),
                                depth,
                                descriptor};
    Bytes b(sizeof fields + idLength, 0xAA);
    std::copy(std::begin(fields), std::end(fields), b.begin());
    return b;
  }
};

inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline int32_t Query(IFFHANDLE *h, uint32_t id, CPRC *prc = nullptr) {
  int32_t v = -999;
  const CPRC rc = TgaQueryAttr(h, id, sizeof v, &v);
  if (prc) *prc = rc;
  return v;
}

inline CPRC Set(IFFHANDLE *h, uint32_t id, int32_t v) { return TgaSetAttr(h, id, sizeof v, &v); }

// Decodes the whole image into a buffer sized from the attributes; filler
// marks the bytes that nothing wrote.
inline Bytes Decode(IFFHANDLE *h, CPRC *prc, uint8_t filler = 0xCD) {
  const int32_t stride = Query(h, IFFATTR_BYTES_PER_LINE);
  const int32_t height = Query(h, IFFATTR_HEIGHT);
  Bytes img(static_cast<size_t>(std::max(stride, 0)) * static_cast<size_t>(std::max(height, 0)) + 1, filler);
  *prc = TgaRead(h, img.data());
  img.pop_back();
  return img;
}

struct Png {
  int width = 0;
  int height = 0;
  Bytes rgba;  // top row first
  bool ok = false;
};

inline Png LoadPng(const std::string &path) {
  Png p;
#ifdef IFFTGA_HAVE_PNG
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return p;
  img.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, p.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return p;
  }
  p.width = static_cast<int>(img.width);
  p.height = static_cast<int>(img.height);
  p.ok = true;
#else
  (void)path;
#endif
  return p;
}

// The trace counts starts and ends process-wide, so a test that reads the
// trace file or the trace's state runs in a fresh process: this test binary
// again, filtered to the current test, with the trace in a temporary
// directory. True in that process; in the calling one it runs the child,
// expects it to pass and gives false.
inline bool InFreshTraceProcess() {
  if (getenv("IFFTGA_TRACE_CHILD") != nullptr) return true;
  testutil::TempDir dir;
  EXPECT_EQ(testutil::RunTestInChild("IFFTGA_TRACE_CHILD", dir.path().string()), 0);
  return false;
}

}  // namespace tgatest

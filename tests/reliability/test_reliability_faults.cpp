// Faults: a full disk and a stream layer that fails after n bytes must be
// reported by the calls that hit them, at the stream layer and through the
// filter, for reading and writing. (A mutex owner killed while holding a
// named mutex is covered by the semaphore tests.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cprc.h"
#include "ifftga.h"
#include "support/memstream.h"
#include "reliability/reliability_util.h"
#include "testutil.h"
#include "xio.h"

namespace {

using reliability::SetInt;

// The file primitives report a failed system write as CPERR_FILE_WRITE, the
// backend a short one as CPERR_DISK_FULL.
bool IsWriteFailure(CPRC rc) { return rc == CPERR_FILE_WRITE || rc == CPERR_DISK_FULL; }

using memstream::MemFile;

// A memory stream whose bytes from position llFailAt on can be neither read
// nor written: a request that reaches there fails with CPERR_FILE_READ or
// CPERR_FILE_WRITE, reporting the bytes before the limit that it still served.
HXIO FaultyStream(MemFile *m, uint32_t ulMode) {
  HXIO hXio = memstream::MemStream(m, ulMode, "faulty");
  EXPECT_NE(hXio, nullptr);
  return hXio;
}

// An RGB image: w x h pixels, stride padded to 4.
struct Rgb {
  int32_t w, h, stride;
  std::vector<uint8_t> pixels;
  Rgb(int32_t width, int32_t height) : w(width), h(height), stride(((width * 24 + 31) / 32) * 4) {
    pixels.resize(static_cast<size_t>(stride) * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 + 7);
  }
};

// Describes the image on a write handle.
void Describe(IFFHANDLE *h, const Rgb &img, int32_t lComp) {
  ASSERT_EQ(SetInt(h, IFFATTR_WIDTH, img.w), CP_OK);
  ASSERT_EQ(SetInt(h, IFFATTR_HEIGHT, img.h), CP_OK);
  ASSERT_EQ(SetInt(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  ASSERT_EQ(SetInt(h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB), CP_OK);
  ASSERT_EQ(SetInt(h, IFFATTR_COMPRESSION, lComp), CP_OK);
}

// The file an error-free write of img produces.
std::vector<uint8_t> Encoded(const Rgb &img) {
  MemFile s;
  HXIO hXio = FaultyStream(&s, XIOF_WRITE);
  IFFHANDLE *h = nullptr;
  EXPECT_EQ(IffOpenXio(hXio, &h, IFFMODE_WRITE, 0), CP_OK);
  Describe(h, img, IFFCOMP_NONE);
  EXPECT_EQ(TgaWrite(h, img.pixels.data()), CP_OK);
  EXPECT_EQ(TgaClose(h), CP_OK);
  EXPECT_EQ(XioClose(hXio), CP_OK);
  return s.data;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
    unsetenv("CPTRACE");
  }
  testutil::TempDir dir_;
};

TEST_F(Faults, FullDiskIsReportedByWriteOrClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  struct Case {
    int32_t w, h;
    bool fDuringWrite;  // more than one buffer of 65536 bytes: the write itself meets the full disk
  };
  for (const Case c : {Case{4, 4, false}, Case{300, 300, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Rgb img(c.w, c.h);
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    IFFHANDLE *h = nullptr;
    ASSERT_EQ(TgaOpen(fd, &h, IFFMODE_WRITE, 0), CP_OK);
    Describe(h, img, IFFCOMP_NONE);
    const CPRC rcWrite = TgaWrite(h, img.pixels.data());
    const CPRC rcClose = TgaClose(h);
    if (c.fDuringWrite) {
      EXPECT_TRUE(IsWriteFailure(rcWrite)) << rcWrite;
      EXPECT_NE(rcClose, CP_OK);
    } else {
      EXPECT_EQ(rcWrite, CP_OK);
      EXPECT_TRUE(IsWriteFailure(rcClose)) << rcClose;
    }
    close(fd);
  }
}

TEST_F(Faults, FullDiskAtTheStreamLayer) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  HXIO hXio = nullptr;
  ASSERT_EQ(XioCreate(&hXio, XIOF_WRITE), CP_OK);
  ASSERT_EQ(XioOpenSysFile(hXio, "/dev/full"), CP_OK);
  const std::vector<uint8_t> bytes(5000, 0x42);
  int32_t cb = -1;
  EXPECT_TRUE(IsWriteFailure(XioWrite(hXio, bytes.data(), static_cast<int32_t>(bytes.size()), &cb)));
  EXPECT_TRUE(IsWriteFailure(XioWriteByte(hXio, 1)));
  EXPECT_EQ(XioWriteLongLE(hXio, 7), 0u);
  EXPECT_EQ(XioClose(hXio), CP_OK);
}

TEST_F(Faults, StreamReadsReportALayerThatFails) {
  MemFile s;
  s.data.resize(1000);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<uint8_t>(i);
  s.llFailAt = 300;
  HXIO hXio = FaultyStream(&s, XIOF_READ);
  std::vector<uint8_t> buf(1000);
  int32_t cb = -1;
  EXPECT_EQ(XioRead(hXio, buf.data(), 200, &cb), CP_OK);
  EXPECT_EQ(cb, 200);
  EXPECT_EQ(XioRead(hXio, buf.data(), 200, &cb), CPERR_FILE_READ);
  EXPECT_EQ(cb, 100) << "the bytes delivered before the failure are counted";
  EXPECT_EQ(0, std::memcmp(buf.data(), s.data.data() + 200, 100));
  uint8_t b = 0;
  EXPECT_EQ(XioReadByte(hXio, &b), CPERR_FILE_READ);
  EXPECT_EQ(XioGetByte(hXio), -1);
  EXPECT_EQ(XioReadLongBE(hXio), 0u);
  // A failure is no end of data: the layer is not popped and stays on top.
  char szName[16] = {};
  EXPECT_EQ(XioQueryName(hXio, szName, sizeof szName), CP_OK);
  EXPECT_STREQ(szName, "faulty");
  EXPECT_EQ(XioClose(hXio), CP_OK);
}

TEST_F(Faults, StreamWritesReportALayerThatFails) {
  MemFile s;
  s.llFailAt = 10;
  HXIO hXio = FaultyStream(&s, XIOF_WRITE);
  const uint8_t ab[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(XioWrite(hXio, ab, 8, nullptr), CP_OK);
  EXPECT_EQ(XioWrite(hXio, ab, 8, nullptr), CPERR_FILE_WRITE);
  EXPECT_EQ(XioWriteByte(hXio, 9), CPERR_FILE_WRITE);
  EXPECT_EQ(XioWriteShortLE(hXio, 9), 0u);
  EXPECT_EQ(s.data.size(), 10u);
  EXPECT_EQ(XioClose(hXio), CP_OK);
}

// The filter over a stream that fails after n bytes: the open fails while
// the header or the colour map cannot be read, TgaRead reports a failure in
// the pixel data, and nothing is reported once n covers the whole file.
TEST_F(Faults, TargaReadReportsAFailingStream) {
  const Rgb img(200, 150);  // 90018 bytes: the pixel data needs two refills
  const std::vector<uint8_t> file = Encoded(img);
  ASSERT_EQ(file.size(), 18u + 200u * 150u * 3u);
  for (const size_t limit : {size_t{0}, size_t{10}, size_t{17}, size_t{18}, size_t{65536}, size_t{70000},
                             file.size() - 1, file.size(), file.size() + 100}) {
    SCOPED_TRACE("fails after " + std::to_string(limit) + " bytes");
    MemFile s;
    s.data = file;
    s.llFailAt = static_cast<int64_t>(limit);
    HXIO hXio = FaultyStream(&s, XIOF_READ);
    IFFHANDLE *h = nullptr;
    const CPRC rcOpen = IffOpenXio(hXio, &h, IFFMODE_READ, 0);
    if (limit < 65536) {
      // The open's first refill asks for 65536 bytes and meets the failure,
      // even where the header itself arrived before it.
      EXPECT_EQ(rcOpen, CPERR_FILE_READ);
      EXPECT_EQ(h, nullptr);
    } else {
      EXPECT_EQ(rcOpen, CP_OK);
    }
    if (h != nullptr) {
      std::vector<uint8_t> got(img.pixels.size());
      const CPRC rcRead = TgaRead(h, got.data());
      if (limit >= file.size()) {
        EXPECT_EQ(rcRead, CP_OK);
        for (int32_t y = 0; y < img.h; ++y)
          EXPECT_EQ(0, std::memcmp(got.data() + y * img.stride, img.pixels.data() + y * img.stride,
                                   static_cast<size_t>(img.w) * 3));
      } else {
        EXPECT_EQ(rcRead, CPERR_FILE_READ);
      }
      EXPECT_EQ(TgaClose(h), CP_OK);
    }
    EXPECT_EQ(XioClose(hXio), CP_OK);
  }
}

TEST_F(Faults, TargaWriteReportsAFailingStream) {
  const Rgb img(200, 150);
  const std::vector<uint8_t> file = Encoded(img);
  for (const size_t limit : {size_t{0}, size_t{18}, size_t{65535}, size_t{65536}, size_t{80000}, file.size() - 1,
                             file.size()}) {
    SCOPED_TRACE("fails after " + std::to_string(limit) + " bytes");
    MemFile s;
    s.llFailAt = static_cast<int64_t>(limit);
    HXIO hXio = FaultyStream(&s, XIOF_WRITE);
    IFFHANDLE *h = nullptr;
    ASSERT_EQ(IffOpenXio(hXio, &h, IFFMODE_WRITE, 0), CP_OK);
    Describe(h, img, IFFCOMP_NONE);
    const CPRC rcWrite = TgaWrite(h, img.pixels.data());
    const CPRC rcClose = TgaClose(h);
    if (limit >= file.size()) {
      EXPECT_EQ(rcWrite, CP_OK);
      EXPECT_EQ(rcClose, CP_OK);
      EXPECT_EQ(s.data, file);
    } else if (limit < 65536) {
      // The first full buffer goes out during the write.
      EXPECT_EQ(rcWrite, CPERR_FILE_WRITE);
      EXPECT_NE(rcClose, CP_OK);
    } else {
      // Only the last, partial buffer is left for the close.
      EXPECT_EQ(rcWrite, CP_OK);
      EXPECT_EQ(rcClose, CPERR_FILE_WRITE);
    }
    EXPECT_EQ(XioClose(hXio), CP_OK);
  }
}

}  // namespace

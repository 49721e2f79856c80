// Filter behaviour that a host relies on at the edges: the stride the
// attribute query reports for any width the host may set, reads that stay
// inside the buffer the attributes describe, stream failures reported by
// the read, and the error records of the attribute methods.
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "test_ifftga_util.h"

using namespace tgatest;

namespace {

Header Rgb(uint16_t w, uint16_t hgt) {
  Header hd;
  hd.imageType = 2;
  hd.width = w;
  hd.height = hgt;
  hd.depth = 24;
  return hd;
}

// ---- Stride query ------------------------------------------------------

// The stride is the host's size for one row of its buffer. A width the host
// sets may make width x bits exceed 32 bits; the answer must then be the
// true stride or a refusal, never a wrapped value that is smaller than the
// row the reader lays down.
TEST(ReviewStride, LargeWidthsDoNotWrap) {
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  struct Case {
    int32_t width;
    CPRC rc;
    int32_t stride;
  } const cases[] = {
      {65535, CP_OK, 196608},
      {715827881, CP_OK, 2147483644},        // the widest whose stride fits
      {715827882, IFFERR_NOT_SUPPORTED, 0},  // stride 2^31
      {0x0AAAAAAB, CP_OK, 536870916},        // 24 x width is 2^32 + 8
      {0x7FFFFFFF, IFFERR_NOT_SUPPORTED, 0},
      {-1, IFFERR_NOT_SUPPORTED, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Set(h, IFFATTR_WIDTH, c.width), CP_OK);
    for (uint32_t id : {IFFATTR_BYTES_PER_LINE, IFFATTR_IMAGE_BYTES_PER_LINE}) {
      CPRC rc;
      const int32_t v = Query(h, id, &rc);
      EXPECT_EQ(rc, c.rc) << c.width << " id " << id;
      EXPECT_EQ(v, c.stride) << c.width << " id " << id;
    }
  }
  // 8 bits per pixel: 32-bit products that wrapped before.
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 8), CP_OK);
  ASSERT_EQ(Set(h, IFFATTR_WIDTH, 0x20000001), CP_OK);  // 8 x width is 2^32 + 8
  EXPECT_EQ(Query(h, IFFATTR_BYTES_PER_LINE), 536870916);
  // The width override decides the first, the width the second.
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  h->lWidthOverride = 0x7FFFFFF0;
  ASSERT_EQ(Set(h, IFFATTR_WIDTH, 3), CP_OK);
  CPRC rc;
  Query(h, IFFATTR_BYTES_PER_LINE, &rc);
  EXPECT_EQ(rc, IFFERR_NOT_SUPPORTED);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_BYTES_PER_LINE, &rc), 12);
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(TgaClose(h), CP_OK);
}

// ---- Reads stay inside the buffer the attributes describe -----------------

// The host may set the width and height overrides in the generic header; the
// width and height attributes, and the stride it is told, then follow them.
// A buffer sized from those answers must not be written beyond: an override
// smaller than the image is refused with the buffer untouched.
TEST(ReviewRead, OverridesSmallerThanTheImageAreRefused) {
  const Bytes pixels(4 * 2 * 3, 0x5A);
  struct Case {
    const char *name;
    int32_t widthOverride;
    int32_t heightOverride;
  } const cases[] = {
      {"width override 1", 1, 0},
      {"height override 1", 0, 1},
  };
  for (const Case &c : cases) {
    MemTga m(Cat(Rgb(4, 2).bytes(), pixels));
    ASSERT_EQ(m.rcOpen, CP_OK);
    m.h->lWidthOverride = c.widthOverride;
    m.h->lHeightOverride = c.heightOverride;
    const int32_t stride = Query(m.h, IFFATTR_BYTES_PER_LINE);
    const int32_t height = Query(m.h, IFFATTR_HEIGHT);
    const size_t described = static_cast<size_t>(stride) * static_cast<size_t>(height);
    Bytes img(described + 64, 0xCD);  // room for the fault to show without harm
    EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_BUFFER_TOO_SMALL) << c.name;
    EXPECT_EQ(img, Bytes(described + 64, 0xCD)) << c.name;
  }
}

// A stream that fails outright while TgaRead reads the header again: the
// read reports the stream's code, not the depth that a header of zeros gives.
TEST(ReviewRead, StreamFailureWhileReadingTheHeaderAgainIsReported) {
  MemTga m(Cat(Rgb(2, 2).bytes(), Bytes(12, 0x11)));
  ASSERT_EQ(m.rcOpen, CP_OK);
  m.file.data.clear();
  m.file.rcRead = CPERR_FILE_READ;
  CPRC rc;
  Decode(m.h, &rc);
  EXPECT_EQ(rc, CPERR_FILE_READ);
}

// ---- Error records of the attribute methods --------------------------------

// The record line of each message names its module and its line.
TEST(ReviewTrace, AttributeMessagesNameModuleAndLine) {
  if (!InFreshTraceProcess()) return;
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  CPRC rc;
  Query(h, IFFATTR_DEFAULT_COMPRESSION, &rc);
  EXPECT_EQ(rc, IFFERR_ATTRIBUTE_MISSING);
  ASSERT_EQ(Set(h, IFFATTR_COLOR_TYPE, IFFCOLOR_GRAY), CP_OK);
  Query(h, IFFATTR_SUPPORTED_COMPRESSIONS, &rc);
  EXPECT_EQ(rc, IFFERR_ATTRIBUTE_MISSING);
  EXPECT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, -7), IFFERR_NOT_SUPPORTED);
  Query(h, 77, &rc);
  EXPECT_EQ(rc, IFFERR_INVALID_ATTRIBUTE);
  const std::string trace = testutil::ReadText(std::string(getenv("CPTRACEPATH")) + "/ifftga.trc");
  EXPECT_EQ(TgaClose(h), CP_OK);

  struct Expect {
    const char *text;
    const char *module;
    const char *line;
  } const expects[] = {
      {"Image type has to be specified to query IFFATTR_SUPPORTED_COMPRESSIONS / IFFATTR_DEFAULT_COMPRESSION / "
       "IFFATTR_COLOR_MAP",
       "iffqattr", "142"},
      {"Bpp have to be specified to query IFFATTR_SUPPORTED_COMPRESSIONS / IFFATTR_DEFAULT_COMPRESSION / "
       "IFFATTR_COLOR_MAP",
       "iffqattr", "149"},
      {"TGA supports currently only 8 bit and 24 bit color depth (not '-7')", "ifftga", "891"},
      {"Invalid attribute index: '77'", "ifftga", "827"},
  };
  for (const Expect &e : expects) {
    std::istringstream in(trace);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      const size_t at = line.find(e.text);
      if (at == std::string::npos) continue;
      found = true;
      // Module in 12 places, then the line in 5, before the message.
      const std::string prefix = line.substr(0, at);
      std::string module = e.module;
      module.resize(12, ' ');
      std::string number(5 - std::strlen(e.line), ' ');
      number += e.line;
      EXPECT_NE(prefix.find(module), std::string::npos) << line;
      EXPECT_NE(prefix.find(module + " " + number), std::string::npos) << line;
      EXPECT_NE(prefix.find("FATAL"), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << e.text << "\n" << trace;
  }
}

}  // namespace

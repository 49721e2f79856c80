// Targa reader: row order, interleave, run-length packets, pixel depths,
// progress and abort, refusals that protect the host's buffer, and the
// conformance set against its PNG renderings.
#include <random>

#include "test_ifftga_reference.h"
#include "test_ifftga_util.h"

using namespace tgatest;

namespace {

Header Grey(uint16_t w, uint16_t h, uint8_t descriptor = 0, uint8_t type = 3) {
  Header hd;
  hd.imageType = type;
  hd.depth = 8;
  hd.width = w;
  hd.height = h;
  hd.descriptor = descriptor;
  return hd;
}

// Buffer rows of a one-pixel-wide grey image whose file rows hold 0, 1, 2, ...
std::vector<int> RowOrder(uint16_t height, uint8_t descriptor) {
  // Filled by appending: GCC 12 at -O3 misreads an indexed fill of a
  // vector sized from the argument as a write past its end.
  Bytes rows;
  rows.reserve(height);
  for (size_t i = 0; i < height; ++i) rows.push_back(static_cast<uint8_t>(i));
  MemTga m(Cat(Grey(1, height, descriptor).bytes(), rows));
  EXPECT_EQ(m.rcOpen, CP_OK);
  CPRC rc;
  const Bytes img = Decode(m.h, &rc);  // stride 4
  EXPECT_EQ(rc, CP_OK);
  std::vector<int> fileRowAt(height);
  for (uint16_t r = 0; r < height; ++r) fileRowAt[r] = img[r * 4u];
  return fileRowAt;
}

// The file row that lands in each buffer row, given the order rows are filled.
std::vector<int> Inverse(const std::vector<int> &fillOrder) {
  std::vector<int> at(fillOrder.size());
  for (size_t i = 0; i < fillOrder.size(); ++i) at[static_cast<size_t>(fillOrder[i])] = static_cast<int>(i);
  return at;
}

TEST(Read, RowOrderAndInterleave) {
  EXPECT_EQ(RowOrder(4, 0), Inverse({0, 1, 2, 3}));
  EXPECT_EQ(RowOrder(4, 0x20), Inverse({3, 2, 1, 0}));
  EXPECT_EQ(RowOrder(5, 0x40), Inverse({0, 2, 4, 1, 3}));
  EXPECT_EQ(RowOrder(10, 0x80), Inverse({0, 4, 8, 1, 5, 9, 2, 6, 3, 7}));
  EXPECT_EQ(RowOrder(3, 0xC0), Inverse({0, 1, 2}));
  EXPECT_EQ(RowOrder(5, 0x60), Inverse({4, 2, 0, 3, 1}));
  EXPECT_EQ(RowOrder(2, 0x80), Inverse({0, 1}));
}

TEST(Read, StridePaddingUntouched) {
  Header hd;
  hd.width = 3;
  hd.height = 2;
  Bytes px(18);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i + 1);
  MemTga m(Cat(hd.bytes(), px));
  ASSERT_EQ(m.rcOpen, CP_OK);
  EXPECT_EQ(Query(m.h, IFFATTR_BYTES_PER_LINE), 12);
  CPRC rc;
  const Bytes img = Decode(m.h, &rc);
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(img, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xCD, 0xCD, 0xCD, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xCD, 0xCD,
                        0xCD}));
}

struct DecodeCase {
  const char *name;
  Header header;
  Bytes colorMap;  // bytes of the file's map, if any
  Bytes data;
  Bytes expected;  // the whole host buffer
};

Header Make(uint8_t type, uint8_t depth, uint16_t w, uint16_t h, uint8_t cmType = 0, uint16_t cmLen = 0,
            uint8_t cmSize = 0) {
  Header hd;
  hd.imageType = type;
  hd.depth = depth;
  hd.width = w;
  hd.height = h;
  hd.colorMapType = cmType;
  hd.colorMapLength = cmLen;
  hd.colorMapEntrySize = cmSize;
  return hd;
}

TEST(Read, DecodeTable) {
  const uint8_t X = 0xCD;  // not written
  const DecodeCase cases[] = {
      {"rle repeat 0x84", Make(10, 24, 5, 1), {}, {0x84, 1, 2, 3},
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, X}},
      {"rle raw 0x02", Make(10, 24, 3, 1), {}, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, X, X, X}},
      {"rle packet across rows", Make(10, 24, 3, 2), {}, {0x84, 1, 2, 3, 0x00, 9, 8, 7},
       {1, 2, 3, 1, 2, 3, 1, 2, 3, X, X, X, 1, 2, 3, 1, 2, 3, 9, 8, 7, X, X, X}},
      {"rle grey", Make(11, 8, 6, 1), {}, {0x82, 5, 0x02, 6, 7, 8}, {5, 5, 5, 6, 7, 8, X, X}},
      {"rle 32", Make(10, 32, 3, 1), {}, {0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8},
       {1, 2, 3, 1, 2, 3, 5, 6, 7, X, X, X}},
      {"raw 32", Make(2, 32, 2, 1), {}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7, X, X}},
      // Uncompressed 5-bit components are scaled by 255 / 31 like run-length
      // ones and colour map entries: the same file decodes to the same colours
      // whatever its compression.
      {"raw 16 scales", Make(2, 16, 3, 1), {}, {0xFF, 0x7F, 0x01, 0x00, 0x00, 0x80},
       {255, 255, 255, 8, 0, 0, 0, 0, 0, X, X, X}},
      {"raw 15 green bits", Make(2, 15, 1, 1), {}, {0xE0, 0x03}, {0, 255, 0, X}},
      {"raw 16 mid values", Make(2, 16, 1, 1), {}, {0x10, 0x42}, {131, 131, 131, X}},
      {"rle 16 scales", Make(10, 16, 2, 1), {}, {0x01, 0xFF, 0x7F, 0x21, 0x04},
       {255, 255, 255, 8, 8, 8, X, X}},
      {"raw 16 colour-mapped", Make(1, 16, 3, 1, 1, 2, 24), {10, 11, 12, 20, 21, 22},
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x40}, {20, 21, 22, 10, 11, 12, 0, 0, 0, X, X, X}},
      {"rle 16 colour-mapped", Make(9, 16, 3, 1, 1, 2, 24), {10, 11, 12, 20, 21, 22},
       {0x81, 0x01, 0x00, 0x00, 0xFF, 0xFF}, {20, 21, 22, 20, 21, 22, 0, 0, 0, X, X, X}},
      {"rle 24 colour-mapped gives entry 0", Make(9, 24, 2, 1, 1, 1, 24), {7, 8, 9}, {0x01, 1, 2, 3, 4, 5, 6},
       {7, 8, 9, 7, 8, 9, X, X}},
      {"raw 8 colour-mapped delivers indices", Make(1, 8, 3, 1, 1, 2, 24), {1, 1, 1, 2, 2, 2}, {1, 0, 1},
       {1, 0, 1, X}},
      {"width 0", Make(2, 24, 0, 3), {}, {}, Bytes(12, X)},  // the query makes the width 1
  };
  for (const auto &c : cases) {
    MemTga m(Cat(Cat(c.header.bytes(), c.colorMap), c.data));
    ASSERT_EQ(m.rcOpen, CP_OK) << c.name;
    CPRC rc;
    EXPECT_EQ(Decode(m.h, &rc), c.expected) << c.name;
    EXPECT_EQ(rc, CP_OK) << c.name;
  }
}

TEST(Read, RlePixelByPixelMatchesRows) {
  const Bytes data = {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9, 0x80, 10, 11, 12};
  MemTga m(Cat(Make(10, 24, 6, 1).bytes(), data));
  ASSERT_EQ(m.rcOpen, CP_OK);
  CPRC rc;
  const Bytes rows = Decode(m.h, &rc);
  ASSERT_EQ(rc, CP_OK);
  // Position again behind the header and decode pixel by pixel.
  TGAHANDLE *p = m.pvt();
  XioSeek(m.hXio, 0, 0);
  p->lCount = 0;
  TgaReadHeader(p);
  TGARUNSTATE run{};
  Bytes px(18);
  for (int x = 0; x < 6; ++x) tgaref::TgaReadRlePixel(p, &px[static_cast<size_t>(x) * 3], 24, nullptr, &run);
  EXPECT_EQ(px, Bytes(rows.begin(), rows.begin() + 18));
  EXPECT_EQ(run.lRemaining, 0);
}

// Large run-length files of every pixel format (packets of 1 to 128 pixels,
// mostly short ones, across rows and across the 64 KiB buffer's refills,
// and a truncated end): the row decoder delivers what the pixel-by-pixel
// decoder delivers.
TEST(Read, RleRowsMatchPixelByPixelAcrossRefills) {
  struct Format {
    const char *name;
    uint8_t type, depth;
    uint16_t mapLength;
  };
  const Format formats[] = {{"grey 8", 11, 8, 0},   {"mapped 8", 9, 8, 256}, {"15", 10, 15, 0},
                            {"16", 10, 16, 0},      {"mapped 16", 9, 16, 300}, {"24", 10, 24, 0},
                            {"32", 10, 32, 0},      {"mapped 24", 9, 24, 2}};
  std::mt19937 rng(5);
  for (const auto &f : formats) {
    for (uint16_t width : {1, 15, 16, 17, 333}) {
      const int32_t bytesIn = (f.depth + 7) / 8;
      const uint16_t height = static_cast<uint16_t>(std::min(4000, 200000 / (width * bytesIn)));
      Header hd = Make(f.type, f.depth, width, height, f.mapLength ? 1 : 0, f.mapLength, f.mapLength ? 24 : 0);
      Bytes file = hd.bytes();
      for (int i = 0; i < f.mapLength * 3; ++i) file.push_back(static_cast<uint8_t>(rng()));
      const size_t dataStart = file.size();
      for (int64_t left = static_cast<int64_t>(width) * height; left > 0;) {
        const uint32_t n = rng() % 4 == 0 ? 1 + rng() % 128 : 1 + rng() % 3;
        const bool repeat = rng() % 2 == 0;
        file.push_back(static_cast<uint8_t>((repeat ? 0x80 : 0) | (n - 1)));
        for (uint32_t i = 0; i < (repeat ? 1 : n) * static_cast<uint32_t>(bytesIn); ++i)
          file.push_back(static_cast<uint8_t>(f.mapLength ? rng() % 2 : rng()));
        left -= n;
      }
      file.resize(file.size() - file.size() / 50);  // the last bytes missing
      MemTga m(file);
      ASSERT_EQ(m.rcOpen, CP_OK) << f.name;
      CPRC rc;
      const Bytes rows = Decode(m.h, &rc);
      ASSERT_EQ(rc, CP_OK) << f.name;

      TGAHANDLE *p = m.pvt();
      XioSeek(m.hXio, 0, 0);
      p->lCount = 0;
      TgaReadHeader(p);
      ASSERT_EQ(TgaReadColorMap(p), CP_OK);
      ASSERT_EQ(p->pbCursor - p->pbBuffer, static_cast<ptrdiff_t>(dataStart)) << f.name;
      const int32_t bpp = f.depth == 8 ? 1 : 3;
      const size_t stride = static_cast<size_t>(TgStride(width, bpp * 8));
      const uint8_t *map = p->fColorMapped ? p->abColorMap : nullptr;
      TGARUNSTATE run{};
      Bytes pixels(rows.size(), 0xCD);
      for (uint16_t y = 0; y < height; ++y)
        for (uint16_t x = 0; x < width; ++x)
          tgaref::TgaReadRlePixel(p, &pixels[y * stride + static_cast<size_t>(x) * bpp], f.depth, map, &run);
      ASSERT_EQ(rows, pixels) << f.name << " width " << width;
    }
  }
}

struct Progress {
  static inline int calls = 0;
  static inline int stopAfter = 0;
  static int32_t Callback(IFFPROGRESS *p) {
    ++calls;
    return p->lLinesDone >= stopAfter ? 1 : 0;
  }
};

TEST(Read, CallbackAborts) {
  MemTga m(Cat(Grey(4, 3).bytes(), Bytes(12, 0x11)));
  ASSERT_EQ(m.rcOpen, CP_OK);
  PFNIFFPROGRESS pfn = Progress::Callback;
  ASSERT_EQ(TgaSetAttr(m.h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn), CP_OK);
  Progress::calls = 0;
  Progress::stopAfter = 1;
  CPRC rc;
  const Bytes img = Decode(m.h, &rc);
  EXPECT_EQ(rc, IFFERR_ABORTED);
  EXPECT_EQ(Progress::calls, 1);
  EXPECT_EQ(Query(m.h, IFFATTR_LINES_DONE), 1);
  EXPECT_EQ(m.h->Progress.lTotalLines, 3);
  EXPECT_EQ(img, Cat(Bytes(4, 0x11), Bytes(8, 0xCD)));

  Progress::calls = 0;
  Progress::stopAfter = 3;  // after the last row: still an abort
  Decode(m.h, &rc);
  EXPECT_EQ(rc, IFFERR_ABORTED);
  EXPECT_EQ(Progress::calls, 3);
}

TEST(Read, AbortFlagWithoutCallback) {
  MemTga m(Cat(Grey(4, 3).bytes(), Bytes(12, 0x11)));
  ASSERT_EQ(m.rcOpen, CP_OK);
  ASSERT_EQ(Set(m.h, IFFATTR_ABORT, 1), CP_OK);  // cleared when the read starts
  CPRC rc;
  Decode(m.h, &rc);
  EXPECT_EQ(rc, CP_OK);
}

TEST(Read, HeightZeroCallsNothing) {
  MemTga m(Grey(4, 0).bytes());
  ASSERT_EQ(m.rcOpen, CP_OK);
  PFNIFFPROGRESS pfn = Progress::Callback;
  ASSERT_EQ(TgaSetAttr(m.h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn), CP_OK);
  Progress::calls = 0;
  uint8_t b = 0xCD;
  EXPECT_EQ(TgaRead(m.h, &b), CP_OK);
  EXPECT_EQ(Progress::calls, 0);
  EXPECT_EQ(b, 0xCD);
}

TEST(Read, TwiceGivesTheSame) {
  Bytes data;
  for (int i = 0; i < 200; ++i) data.insert(data.end(), {static_cast<uint8_t>(0x80 | (i % 7)), static_cast<uint8_t>(i)});
  MemTga m(Cat(Grey(100, 8, 0, 11).bytes(), data));
  ASSERT_EQ(m.rcOpen, CP_OK);
  CPRC rc1, rc2;
  const Bytes a = Decode(m.h, &rc1, 0);
  const Bytes b = Decode(m.h, &rc2, 0xFF);
  EXPECT_EQ(rc1, CP_OK);
  EXPECT_EQ(rc2, CP_OK);
  for (size_t r = 0; r < 8; ++r)
    EXPECT_EQ(Bytes(a.begin() + static_cast<long>(r * 100), a.begin() + static_cast<long>(r * 100 + 100)),
              Bytes(b.begin() + static_cast<long>(r * 100), b.begin() + static_cast<long>(r * 100 + 100)));
}

TEST(Read, RefusalsLeaveBufferUntouched) {
  {  // an unusable pixel depth
    MemTga m(Cat(Make(2, 12, 2, 2).bytes(), Bytes(16, 1)));
    ASSERT_EQ(m.rcOpen, CP_OK);
    EXPECT_EQ(m.h->lBitsPerPixel, 0);
    Bytes img(64, 0xCD);
    EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_NOT_SUPPORTED);
    EXPECT_EQ(img, Bytes(64, 0xCD));
  }
  {  // a stride below the decoded row, a height below the image's
    MemTga m(Cat(Make(2, 24, 4, 4).bytes(), Bytes(48, 1)));
    ASSERT_EQ(m.rcOpen, CP_OK);
    Bytes img(48, 0xCD);
    ASSERT_EQ(Set(m.h, IFFATTR_BITS_PER_PIXEL, 8), CP_OK);
    EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(Set(m.h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
    ASSERT_EQ(Set(m.h, IFFATTR_WIDTH, 3), CP_OK);  // 12 bytes a row: still fits
    EXPECT_EQ(Query(m.h, IFFATTR_BYTES_PER_LINE), 12);
    ASSERT_EQ(Set(m.h, IFFATTR_WIDTH, 2), CP_OK);
    EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(Set(m.h, IFFATTR_WIDTH, -5), CP_OK);
    EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(Set(m.h, IFFATTR_WIDTH, 4), CP_OK);
    ASSERT_EQ(Set(m.h, IFFATTR_HEIGHT, 3), CP_OK);
    EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(TgaRead(m.h, nullptr), IFFERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(img, Bytes(48, 0xCD));
    ASSERT_EQ(Set(m.h, IFFATTR_HEIGHT, 4), CP_OK);
    EXPECT_EQ(TgaRead(m.h, img.data()), CP_OK);
  }
  {  // a write handle
    MemTga m({}, IFFMODE_WRITE);
    uint8_t b;
    EXPECT_EQ(TgaRead(m.h, &b), IFFERR_INVALID_MODE);
  }
}

// The host may set the width and height overrides in the generic header; the
// width and height attributes, and the stride it is told, then follow them.
// A buffer sized from those answers must not be written beyond: an override
// smaller than the image is refused with the buffer untouched.
TEST(Read, OverridesSmallerThanTheImageAreRefused) {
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
    MemTga m(Cat(Make(2, 24, 4, 2).bytes(), pixels));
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

TEST(Read, FileChangedBetweenOpenAndRead) {
  MemTga m(Cat(Make(2, 8, 4, 1).bytes(), Bytes(4, 1)));
  ASSERT_EQ(m.rcOpen, CP_OK);
  m.file.data[16] = 24;  // now claims three bytes a pixel
  Bytes img(4, 0xCD);
  EXPECT_EQ(TgaRead(m.h, img.data()), IFFERR_NOT_SUPPORTED);
  EXPECT_EQ(img, Bytes(4, 0xCD));
}

// ---- Conformance set -----------------------------------------------------

enum class Compare { Exact, Palette, Grey, None };

struct RealCase {
  const char *tga;
  const char *png;
  Compare compare;
  int32_t bpp;
};

TEST(Read, ConformanceSetMatchesPng) {
  REQUIRE_TESTDATA();
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "libpng not available";
#endif
  const RealCase cases[] = {
      {"cbw8", "bw", Compare::Grey, 8},
      {"ubw8", "bw", Compare::Grey, 8},
      {"ccm8", "color", Compare::Palette, 8},
      {"ucm8", "color", Compare::Palette, 8},
      {"ctc16", "color", Compare::Exact, 24},
      {"utc16", "color", Compare::Exact, 24},
      {"ctc24", "color", Compare::Exact, 24},
      {"utc24", "color", Compare::Exact, 24},
      {"ctc32", "color", Compare::Exact, 24},
      {"utc32", "color", Compare::Exact, 24},
      {"monochrome8_bottom_left", "monochrome8", Compare::Grey, 8},
      {"monochrome8_bottom_left_rle", "monochrome8", Compare::Grey, 8},
      {"rgb24_bottom_left_rle", "rgb24.0", Compare::Exact, 24},
      {"rgb24_top_left", "rgb24.0", Compare::Exact, 24},
      {"rgb24_top_left_colormap", "rgb24.1", Compare::Palette, 8},
      {"rgb32_bottom_left", "rgb32.0", Compare::Exact, 24},
      {"rgb32_top_left_rle", "rgb32.0", Compare::Exact, 24},
      {"rgb32_top_left_rle_colormap", "rgb32.1", Compare::Palette, 8},
      // grey plus alpha in 16 bits: decoded as 5-5-5 pixels, not comparable
      {"monochrome16_top_left", "monochrome16", Compare::None, 24},
      {"monochrome16_top_left_rle", "monochrome16", Compare::None, 24},
  };
  size_t files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(testutil::TestData()))
    if (entry.path().extension() == ".tga") ++files;
  EXPECT_EQ(files, std::size(cases)) << "every file of the set has a case";

  for (const auto &c : cases) {
    SCOPED_TRACE(c.tga);
    const Bytes file = testutil::ReadFile((testutil::TestData() / (std::string(c.tga) + ".tga")).string());
    ASSERT_EQ(TgaCheck(file.data(), static_cast<uint32_t>(file.size())), 1);
    MemTga m(file);
    ASSERT_EQ(m.rcOpen, CP_OK);
    EXPECT_EQ(Query(m.h, IFFATTR_BITS_PER_PIXEL), c.bpp);
    CPRC rc;
    const Bytes img = Decode(m.h, &rc);
    ASSERT_EQ(rc, CP_OK);
    if (c.compare == Compare::None) continue;
    const Png png = LoadPng((testutil::TestData() / (std::string(c.png) + ".png")).string());
    ASSERT_TRUE(png.ok);
    const int w = Query(m.h, IFFATTR_WIDTH);
    const int h = Query(m.h, IFFATTR_HEIGHT);
    ASSERT_EQ(w, png.width);
    ASSERT_EQ(h, png.height);
    const int stride = Query(m.h, IFFATTR_BYTES_PER_LINE);
    uint8_t map[1024] = {};
    if (c.compare == Compare::Palette) {
      ASSERT_EQ(TgaQueryAttr(m.h, IFFATTR_COLOR_MAP, sizeof map, map), CP_OK);
    }
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t *q = &png.rgba[static_cast<size_t>((y * w + x) * 4)];
        const uint8_t *b = &img[static_cast<size_t>((h - 1 - y) * stride + x * (c.bpp / 8))];
        uint8_t bgr[3];
        uint8_t want[3] = {q[2], q[1], q[0]};
        switch (c.compare) {
          case Compare::Palette: std::memcpy(bgr, map + b[0] * 4, 3); break;
          case Compare::Grey: bgr[0] = bgr[1] = bgr[2] = b[0]; break;
          default: std::memcpy(bgr, b, 3); break;
        }
        if (std::memcmp(bgr, want, 3) != 0) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace

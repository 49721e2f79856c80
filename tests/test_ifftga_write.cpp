// Targa writer: header and colour map, run analysis, packets, progress and
// abort, refusals before anything is emitted, and round trips through the
// reader.
#include <random>

#include "test_ifftga_reference.h"
#include "test_ifftga_util.h"

using namespace tgatest;

namespace {

// Fixture for a write handle over an empty memory file, with the attributes set in the
// constructor. A bpp or compression of 0 leaves that attribute unset, so a test can see what the
// filter does without it.
struct Writer {
  MemTga m{{}, IFFMODE_WRITE};
  Writer(int32_t w, int32_t h, int32_t bpp, int32_t colorType, int32_t compression) {
    EXPECT_EQ(m.rcOpen, CP_OK);
    EXPECT_EQ(Set(m.h, IFFATTR_WIDTH, w), CP_OK);
    EXPECT_EQ(Set(m.h, IFFATTR_HEIGHT, h), CP_OK);
    if (bpp) {
      EXPECT_EQ(Set(m.h, IFFATTR_BITS_PER_PIXEL, bpp), CP_OK);
    }
    EXPECT_EQ(Set(m.h, IFFATTR_COLOR_TYPE, colorType), CP_OK);
    if (compression) {
      EXPECT_EQ(Set(m.h, IFFATTR_COMPRESSION, compression), CP_OK);
    }
  }
  // Everything emitted, header included, after the close.
  Bytes Close() {
    // Demands a clean close. A test whose write is refused or aborted calls m.Close() instead and
    // checks the code itself; the later close in the destructor then finds a null handle and does
    // nothing.
    EXPECT_EQ(m.Close(), CP_OK);
    return m.file.data;
  }
};

// The bytes after the first skip ones. Callers pass 18 for true colour, the bare header, and 786
// for 8 bits, where 256 map entries of 3 bytes follow the header (18 + 768).
Bytes Pixels(const MemFile &f, size_t skip) { return Bytes(f.data.begin() + static_cast<long>(skip), f.data.end()); }

TEST(Write, TrueColourRawLayout) {
  Writer w(2, 2, 24, IFFCOLOR_RGB, IFFCOMP_NONE);
  // Two pixels of 3 bytes take 6 bytes, padded to a stride of 8. The 0xEE filler stands in the
  // padding and must not reach the file, where rows are packed.
  const Bytes img = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
  EXPECT_EQ(w.m.h->lImageCount, 1);
  const Bytes out = w.Close();
  const Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
  EXPECT_EQ(out, Cat(header, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(TgaCheck(out.data(), static_cast<uint32_t>(out.size())), 1);
}

TEST(Write, GreyWithColourMapFromTable) {
  Writer w(3, 1, 8, IFFCOLOR_GRAY, IFFCOMP_NONE);
  Bytes map(1024, 0);
  // The table has 256 entries of 4 bytes, so offset 4 is entry 1. Its fourth byte, 13, must be
  // dropped, as the file holds 3 bytes for each entry.
  map[4] = 10, map[5] = 11, map[6] = 12, map[7] = 13;
  ASSERT_EQ(TgaSetAttr(w.m.h, IFFATTR_COLOR_MAP, 1024, map.data()), CP_OK);
  const Bytes img = {5, 6, 7, 0};
  ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
  const Bytes out = w.Close();
  ASSERT_EQ(out.size(), 18u + 768u + 3u);
  // Bytes 5 to 7 describe the map: length 0, 1 is 256 low byte first, and 24 is the entry size in
  // bits.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), (Bytes{0, 1, 3, 0, 0, 0, 1, 24, 0, 0, 0, 0, 3, 0, 1, 0, 8, 0}));
  EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 24), (Bytes{0, 0, 0, 10, 11, 12}));
  EXPECT_EQ(Pixels(w.m.file, 786), (Bytes{5, 6, 7}));
}

TEST(Write, FreshHandleIsRunLength) {
  Writer w(3, 1, 8, IFFCOLOR_PALETTE, 0);
  const Bytes img = {5, 5, 5, 0};
  ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
  w.Close();
  // Compression was never set, yet the type byte is 9, run-length with a colour map. The packet
  // 0x82, 5 below means three pixels of 5.
  EXPECT_EQ(w.m.file.data[2], 9);
  EXPECT_EQ(Pixels(w.m.file, 786), (Bytes{0x82, 5}));
}

// One row without padding and the packets it must give. The count in a packet byte is its low 7
// bits plus 1, and the top bit marks a repeat.
struct PacketCase {
  const char *name;
  int32_t bpp;
  Bytes row;
  Bytes packets;
};

Bytes Repeat(const Bytes &v, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// No two neighbours are equal: odd places hold 200, even ones a value below 100. The row thus has
// no run and must go out as raw packets.
Bytes Distinct(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i & 1 ? 200 : i % 100);
  return out;
}

TEST(Write, Packets) {
  const Bytes px = {1, 2, 3}, qx = {4, 5, 6};
  const Bytes d200 = Distinct(200);
  // The limit of 128 decides the long cases. 130 equal pixels split into 0xFF (128) and 0x81 (2).
  // With 129 equal, the last one is left single and joins the different pixel in a raw packet,
  // 0x01. 200 distinct ones give 0x7F (128) and 0x47 (72).
  const PacketCase cases[] = {
      {"p p p q r", 8, {7, 7, 7, 8, 9}, {0x82, 7, 0x01, 8, 9}},
      {"two equal", 8, {7, 7}, {0x81, 7}},
      {"one alone", 8, {7}, {0x00, 7}},
      {"130 equal 24-bit", 24, Repeat(px, 130), Cat(Cat({0xFF}, px), Cat({0x81}, px))},
      {"129 equal then one other", 24, Cat(Repeat(px, 129), qx), Cat(Cat(Cat({0xFF}, px), {0x01}), Cat(px, qx))},
      {"200 distinct", 8, d200,
       Cat(Cat({0x7F}, Bytes(d200.begin(), d200.begin() + 128)), Cat({0x47}, Bytes(d200.begin() + 128, d200.end())))},
  };
  for (const auto &c : cases) {
    const int32_t width = static_cast<int32_t>(c.row.size()) / (c.bpp / 8);
    Writer w(width, 1, c.bpp, c.bpp == 24 ? IFFCOLOR_RGB : IFFCOLOR_GRAY, IFFCOMP_RLE);
    Bytes img = c.row;
    // Pads the row to its stride, since the writer takes rows at that spacing: 130 pixels of 24
    // bits are 390 bytes, padded to 392.
    img.resize(static_cast<size_t>(TgStride(width, c.bpp)), 0xEE);
    ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK) << c.name;
    w.Close();
    EXPECT_EQ(Pixels(w.m.file, c.bpp == 24 ? 18 : 786), c.packets) << c.name;
  }
}

// Checks the reference analysis itself against a table worked out by hand, as PacketsFromRunTable
// builds its expected bytes on it.
TEST(Write, RunTable) {
  const Bytes row = {1, 1, 2, 3, 3, 3, 4};
  int32_t runs[7];
  tgaref::TgaAnalyseRuns(row.data(), 7, 3, runs);
  EXPECT_EQ(std::vector<int32_t>(runs, runs + 7), (std::vector<int32_t>{2, 0, -1, 3, 0, 0, -1}));
}

// The packets the run table describes, emitted as the row's bytes.
Bytes PacketsFromRunTable(const uint8_t *row, int32_t width, int32_t imageType, int32_t bpp) {
  std::vector<int32_t> runs(static_cast<size_t>(width));
  tgaref::TgaAnalyseRuns(row, width, imageType, runs.data());
  Bytes out;
  for (int32_t x = 0; x < width;) {
    const int32_t n = runs[static_cast<size_t>(x)];
    // Here bpp counts bytes per pixel, not bits. Since x moves by whole packets, it stands on a
    // packet's first pixel, where the table entry is not 0.
    const uint8_t *px = row + static_cast<ptrdiff_t>(x) * bpp;
    if (n > 0) {
      // Sets the repeat bit and the count less one in a single sum: 3 gives 130, which is 0x82,
      // and 128 gives 255.
      out.push_back(static_cast<uint8_t>(n + 127));
      out.insert(out.end(), px, px + bpp);
      x += n;
    } else {
      out.push_back(static_cast<uint8_t>(-n - 1));
      out.insert(out.end(), px, px + static_cast<ptrdiff_t>(-n) * bpp);
      // n is negative for a raw packet, so subtracting it moves x forward.
      x -= n;
    }
  }
  return out;
}

// Rows of every kind of run (single pixels, pairs, runs around the limit of
// 128, pixels that differ in one byte only), written as images large enough
// that packets meet the end of the 64 KiB buffer many times: the file holds
// exactly the packets of the run table, and the stream sees whole buffers.
TEST(Write, PacketsAsTheRunTableSays) {
  // The fixed seed gives the same images on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int32_t bpp : {8, 24}) {
    for (int32_t width : {1, 2, 9, 17, 130, 1000, 4099}) {
      const int32_t bytesPerPixel = bpp / 8;
      // Aims at about 300000 pixel bytes for each image. The cap matters for narrow ones: width 1
      // at 8 bits would ask for 300000 rows, more than the header's 16-bit height can hold.
      const int32_t height = std::min(60000, 300000 / (width * bytesPerPixel));
      const auto stride = static_cast<size_t>(TgStride(width, bpp));
      Bytes img(stride * static_cast<size_t>(height), 0xEE);
      for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = img.data() + static_cast<size_t>(y) * stride;
        uint8_t px[3] = {1, 2, 3};
        const uint32_t style = rng() % 4;
        for (int32_t x = 0; x < width;) {
          const uint32_t len = style == 0 ? 1 : style == 1 ? 1 + rng() % 3 : style == 2 ? 120 + rng() % 20 : 1 + rng() % 300;
          for (uint32_t k = 0; k < len && x < width; ++k, ++x) std::memcpy(row + x * bytesPerPixel, px, bytesPerPixel);
          // The XOR value is 1 to 3, never 0, so the next run always differs from the last in
          // exactly one byte. An encoder that compared only part of a pixel would join the two.
          px[rng() % bytesPerPixel] ^= static_cast<uint8_t>(1 + rng() % 3);
        }
      }
      Writer w(width, height, bpp, bpp == 24 ? IFFCOLOR_RGB : IFFCOLOR_GRAY, IFFCOMP_RLE);
      ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
      const Bytes file = w.Close();
      Bytes expected;
      for (int32_t y = 0; y < height; ++y) {
        const Bytes row = PacketsFromRunTable(img.data() + static_cast<size_t>(y) * stride, width,
                                              bpp == 24 ? 10 : 11, bytesPerPixel);
        expected.insert(expected.end(), row.begin(), row.end());
      }
      ASSERT_EQ(Pixels(w.m.file, bpp == 24 ? 18 : 786), expected) << bpp << " " << width;
      // The last write may be short and is left out. Writing the bound as i + 1 keeps it from
      // wrapping when there are no writes.
      for (size_t i = 0; i + 1 < w.m.file.writes.size(); ++i) EXPECT_EQ(w.m.file.writes[i], 65536);
    }
  }
}

TEST(Write, PacketsNeverCrossRows) {
  Writer w(2, 2, 8, IFFCOLOR_GRAY, IFFCOMP_RLE);
  // The stride is 4, with two bytes of padding. Joined over the row end, the four 9s would give
  // 0x83, 9 instead.
  const Bytes img = {9, 9, 0, 0, 9, 9, 0, 0};
  ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
  w.Close();
  EXPECT_EQ(Pixels(w.m.file, 786), (Bytes{0x81, 9, 0x81, 9}));
}

// A nonzero return from the callback asks the writer to stop; Count returns 0 and lets it go on.
int32_t StopAfterFirst(IFFPROGRESS *) { return 1; }
int g_calls;
int32_t Count(IFFPROGRESS *) {
  ++g_calls;
  return 0;
}

TEST(Write, AbortAfterFirstRow) {
  Writer w(2, 3, 24, IFFCOLOR_RGB, IFFCOMP_NONE);
  PFNIFFPROGRESS pfn = StopAfterFirst;
  ASSERT_EQ(TgaSetAttr(w.m.h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn), CP_OK);
  const Bytes img(24, 3);
  EXPECT_EQ(TgaWrite(w.m.h, img.data()), IFFERR_ABORTED);
  EXPECT_EQ(w.m.h->lImageCount, 0);
  EXPECT_EQ(w.m.Close(), IFFERR_NO_IMAGE);
  EXPECT_EQ(w.m.file.data.size(), 18u + 6u);  // flushed all the same
}

TEST(Write, WidthZeroStillReportsRows) {
  Writer w(0, 3, 8, IFFCOLOR_PALETTE, IFFCOMP_RLE);
  PFNIFFPROGRESS pfn = Count;
  ASSERT_EQ(TgaSetAttr(w.m.h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn), CP_OK);
  g_calls = 0;
  // With width 0 there are no pixel bytes to fetch, so a null image is accepted. The file ends
  // after the header and map.
  EXPECT_EQ(TgaWrite(w.m.h, nullptr), CP_OK);
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(w.Close().size(), 786u);
}

TEST(Write, Refusals) {
  struct Case {
    const char *name;
    int32_t w, h, bpp, colorType;
    CPRC rc;
  };
  // Setting these values succeeds, as Writer expects; the refusal comes from TgaWrite. The file
  // must stay empty, so the checks have to run before the header is emitted.
  const Case cases[] = {
      {"width 65536", 65536, 1, 8, IFFCOLOR_GRAY, IFFERR_NOT_SUPPORTED},
      {"width -1", -1, 1, 8, IFFCOLOR_GRAY, IFFERR_NOT_SUPPORTED},
      {"height 70000", 1, 70000, 8, IFFCOLOR_GRAY, IFFERR_NOT_SUPPORTED},
      {"bilevel", 1, 1, 8, IFFCOLOR_BILEVEL, IFFERR_NOT_SUPPORTED},
      {"rgb2", 1, 1, 24, IFFCOLOR_RGB2, IFFERR_NOT_SUPPORTED},
      {"no colour type", 1, 1, 8, 0, IFFERR_NOT_SUPPORTED},
      {"rgb at 8", 1, 1, 8, IFFCOLOR_RGB, IFFERR_INVALID_COMBINATION},
      {"palette at 24", 1, 1, 24, IFFCOLOR_PALETTE, IFFERR_INVALID_COMBINATION},
      {"grey without depth", 1, 1, 0, IFFCOLOR_GRAY, IFFERR_INVALID_COMBINATION},
  };
  for (const auto &c : cases) {
    Writer w(c.w, c.h, c.bpp, c.colorType, IFFCOMP_NONE);
    const Bytes img(64, 1);
    EXPECT_EQ(TgaWrite(w.m.h, img.data()), c.rc) << c.name;
    EXPECT_EQ(w.m.Close(), IFFERR_NO_IMAGE) << c.name;
    EXPECT_TRUE(w.m.file.data.empty()) << c.name;
  }
  MemTga reader(Header{}.bytes());
  uint8_t b = 0;
  EXPECT_EQ(TgaWrite(reader.h, &b), IFFERR_INVALID_MODE);
  IFFHANDLE *q = nullptr;
  ASSERT_EQ(TgaOpen(-1, &q, IFFMODE_QUERY, 0), CP_OK);
  EXPECT_EQ(TgaWrite(q, &b), IFFERR_INVALID_MODE);
  EXPECT_EQ(TgaClose(q), CP_OK);
}

TEST(Write, SecondImageIsAppended) {
  Writer w(1, 1, 24, IFFCOLOR_RGB, IFFCOMP_NONE);
  const Bytes img = {1, 2, 3, 0};
  ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
  ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
  // Each image brings its own header: 18 bytes and one pixel of 3.
  EXPECT_EQ(w.Close().size(), 2u * 21u);
}

// Random images through the writer and back through the reader, each
// combination of colour type and compression, widths around the packet limit.
TEST(Write, RoundTrips) {
  std::mt19937 rng(7);
  struct Kind {
    int32_t colorType, bpp;
  };
  const Kind kinds[] = {{IFFCOLOR_RGB, 24}, {IFFCOLOR_GRAY, 8}, {IFFCOLOR_PALETTE, 8}};
  for (const auto &k : kinds) {
    for (int32_t comp : {1, 4}) {
      for (int32_t width : {1, 3, 127, 128, 129, 300}) {
        const int32_t height = 5;
        const auto stride = static_cast<size_t>(TgStride(width, k.bpp));
        Bytes img(stride * height);
        // About two bytes in three are 42, which gives runs at 8 bits and some equal pixels at 24.
        // Row padding gets random bytes too.
        for (auto &b : img) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 42);  // runs and noise
        Writer w(width, height, k.bpp, k.colorType, comp);
        ASSERT_EQ(TgaWrite(w.m.h, img.data()), CP_OK);
        const Bytes file = w.Close();
        MemTga r(file);
        ASSERT_EQ(r.rcOpen, CP_OK);
        EXPECT_EQ(r.h->lCompression, comp);
        EXPECT_EQ(r.h->lColorType, k.colorType);
        CPRC rc;
        const Bytes back = Decode(r.h, &rc);
        ASSERT_EQ(rc, CP_OK);
        // Only the pixel bytes can be compared, because the padding is not stored in the file. At
        // width 3 and 24 bits that is 9 bytes of a 12-byte stride.
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(k.bpp / 8);
        for (int32_t y = 0; y < height; ++y)
          ASSERT_EQ(Bytes(back.begin() + static_cast<long>(y * stride), back.begin() + static_cast<long>(y * stride + rowBytes)),
                    Bytes(img.begin() + static_cast<long>(y * stride), img.begin() + static_cast<long>(y * stride + rowBytes)))
              << width << " " << comp << " " << k.colorType;
      }
    }
  }
}

}  // namespace

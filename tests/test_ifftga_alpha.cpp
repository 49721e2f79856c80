// Tests of the filter's own attribute range through the filter's methods:
// TgaRead under the alpha attribute (32-bit blue, green, red, alpha), the
// colour map with alpha, the footer and extension area as query attributes,
// truncation as state, and the writer's alpha, grey without colour map,
// top-left origin, image ID, footer and automatic compression. Checked
// against the conformance set's reference PNGs and against Pillow,
// ImageMagick and netpbm (tests skip when a peer is missing).
#include <unistd.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "iff/ifftga_ext.h"
#include "support/peers.h"
#include "test_ifftga_util.h"
#include "support/tracerecord.h"

namespace {

using tgatest::Bytes;
using tgatest::MemTga;
using tgatest::Query;
using tgatest::Set;
using testutil::TempDir;

using peers::FirstDiff;
using peers::HaveImageMagick;
using peers::Flipped;
using peers::HavePillow;
using peers::MagickRgba;
using peers::PillowRgba;
using peers::kConvert;
using peers::kPython;
using peers::RunTool;
using peers::kTgaToPpm;

std::string TestFile(const char *name) { return (testutil::TestData() / name).string(); }

// A whole read of a file through the filter's methods.
struct Read {
  CPRC rcOpen = CP_OK;
  CPRC rc = CP_OK;
  int32_t w = 0, h = 0, bpp = 0;
  int32_t kind = -1, truncated = -1, extension = -1, footer = -1;
  Bytes host;  // the host's buffer as TgaRead left it
  Bytes rgba;  // 32-bit reads: top row first, red, green, blue, alpha
};

Read ReadFile(const Bytes &file, int32_t lAlpha) {
  Read r;
  MemTga t(file);
  r.rcOpen = t.rcOpen;
  if (t.rcOpen != CP_OK) return r;
  if (lAlpha != IFFTGA_ALPHA_OFF) {
    EXPECT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, lAlpha), CP_OK);
  }
  r.w = Query(t.h, IFFATTR_WIDTH);
  r.h = Query(t.h, IFFATTR_HEIGHT);
  r.bpp = Query(t.h, IFFATTR_BITS_PER_PIXEL);
  r.host = tgatest::Decode(t.h, &r.rc);
  r.kind = Query(t.h, IFFATTR_TGA_ALPHA_KIND);
  r.truncated = Query(t.h, IFFATTR_TGA_TRUNCATED);
  r.extension = Query(t.h, IFFATTR_TGA_EXTENSION);
  r.footer = Query(t.h, IFFATTR_TGA_FOOTER);
  if (r.bpp == 32) {
    const size_t stride = static_cast<size_t>(r.w) * 4;
    r.rgba.resize(stride * r.h);
    for (int32_t y = 0; y < r.h; ++y)
      for (int32_t x = 0; x < r.w; ++x) {
        const uint8_t *s = &r.host[(static_cast<size_t>(r.h - 1 - y) * r.w + x) * 4];
        uint8_t *d = &r.rgba[(static_cast<size_t>(y) * r.w + x) * 4];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
      }
  }
  return r;
}

Bytes Tail(const TGAEXTAREA &e, uint64_t ullOffset) {
  std::array<uint8_t, kTgaTailSize> tail{};
  EXPECT_TRUE(TgExtBuildTail(e, ullOffset, tail));
  return Bytes(tail.begin(), tail.end());
}

// ---- Read: the conformance set ----------------------------------------------------

// Every channel of the 32-bit and 16-bit grey+alpha files, through TgaRead,
// matches the reference PNG; files without alpha read opaque.
TEST(TgaAlphaRead, ConformanceFilesMatchReferencePngs) {
  REQUIRE_TESTDATA();
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "built without libpng";
#else
  struct Case {
    const char *tga;
    const char *png;
    int32_t alpha;
    int32_t kind;
  };
  const Case cases[] = {
      {"rgb32_bottom_left.tga", "rgb32.0.png", IFFTGA_ALPHA_ON, IFFTGA_ALPHAKIND_STRAIGHT},
      {"rgb32_top_left_rle.tga", "rgb32.0.png", IFFTGA_ALPHA_ON, IFFTGA_ALPHAKIND_STRAIGHT},
      {"monochrome16_top_left.tga", "monochrome16.png", IFFTGA_ALPHA_ON, IFFTGA_ALPHAKIND_STRAIGHT},
      {"monochrome16_top_left_rle.tga", "monochrome16.png", IFFTGA_ALPHA_ON, IFFTGA_ALPHAKIND_STRAIGHT},
      {"monochrome8_bottom_left.tga", "monochrome8.png", IFFTGA_ALPHA_EXPAND, IFFTGA_ALPHAKIND_NONE},
      {"monochrome8_bottom_left_rle.tga", "monochrome8.png", IFFTGA_ALPHA_EXPAND, IFFTGA_ALPHAKIND_NONE},
      {"rgb24_top_left.tga", "rgb24.0.png", IFFTGA_ALPHA_ON, IFFTGA_ALPHAKIND_NONE},
      {"rgb24_bottom_left_rle.tga", "rgb24.0.png", IFFTGA_ALPHA_ON, IFFTGA_ALPHAKIND_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tga);
    const tgatest::Png png = tgatest::LoadPng(TestFile(c.png));
    ASSERT_TRUE(png.ok);
    const Read r = ReadFile(testutil::ReadFile(TestFile(c.tga)), c.alpha);
    ASSERT_EQ(r.rcOpen, CP_OK);
    EXPECT_EQ(r.rc, CP_OK);
    EXPECT_EQ(r.bpp, 32);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.truncated, 0);
    EXPECT_EQ(r.footer, 1);
    EXPECT_EQ(r.extension, 0);
    ASSERT_EQ(r.w, png.width);
    EXPECT_EQ(FirstDiff(png.rgba, r.rgba, r.w), "");
  }
#endif
}

// The palette file with 32-bit entries: indices stay indices under
// IFFTGA_ALPHA_ON and the colour map query answers the entries' alpha;
// without the attribute the fourth bytes stay as the classic table leaves
// them (never written by the colour map reader).
TEST(TgaAlphaRead, ColourMapWithAlpha) {
  REQUIRE_TESTDATA();
  const Bytes file = testutil::ReadFile(TestFile("rgb32_top_left_rle_colormap.tga"));
  ASSERT_GE(file.size(), 18u);
  ASSERT_EQ(file[7], 32);
  MemTga t(file);
  ASSERT_EQ(t.rcOpen, CP_OK);
  std::vector<uint8_t> plain(1024), alpha(1024);
  ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_COLOR_MAP, 1024, plain.data()), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
  EXPECT_EQ(Query(t.h, IFFATTR_BITS_PER_PIXEL), 8);
  ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_COLOR_MAP, 1024, alpha.data()), CP_OK);
  const uint16_t first = static_cast<uint16_t>(file[3] | file[4] << 8), len = static_cast<uint16_t>(file[5] | file[6] << 8);
  const size_t map = 18 + file[0];
  int transparent = 0;
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(plain[i * 4 + 3], 0) << i;
    EXPECT_EQ(std::memcmp(&plain[i * 4], &alpha[i * 4], 3), 0) << i;
    const bool inFile = i >= first && i < static_cast<size_t>(first) + len;
    const uint8_t want = inFile ? file[map + (i - first) * 4 + 3] : 255;
    EXPECT_EQ(alpha[i * 4 + 3], want) << i;
    transparent += alpha[i * 4 + 3] == 0;
  }
  EXPECT_GT(transparent, 0);
  // Expanded, every pixel is its entry.
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_OFF), CP_OK);
  CPRC rc;
  const Bytes idx = tgatest::Decode(t.h, &rc);
  ASSERT_EQ(rc, CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND), CP_OK);
  EXPECT_EQ(Query(t.h, IFFATTR_BYTES_PER_LINE), 64 * 4);
  const Bytes px = tgatest::Decode(t.h, &rc);
  ASSERT_EQ(rc, CP_OK);
  const int32_t w = Query(t.h, IFFATTR_WIDTH), h = Query(t.h, IFFATTR_HEIGHT);
  const size_t stride8 = (static_cast<size_t>(w) + 3) / 4 * 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      ASSERT_EQ(std::memcmp(&px[(static_cast<size_t>(y) * w + x) * 4], &alpha[idx[y * stride8 + x] * 4u], 4), 0)
          << x << "," << y;
}

// The classic samples: image ID and extension area as query attributes;
// attributes type 2 (undefined) makes their alpha bits opaque, and the
// colours under the attribute are those of the plain read.
TEST(TgaAlphaRead, ClassicSamplesMetadataAndColours) {
  REQUIRE_TESTDATA();
  struct Case {
    const char *file;
    int32_t attributesType;
  };
  const Case cases[] = {{"ubw8.tga", 0},  {"cbw8.tga", 0},  {"ucm8.tga", 0},  {"ccm8.tga", 0},
                        {"utc24.tga", 0}, {"ctc24.tga", 0}, {"utc32.tga", 2}, {"ctc32.tga", 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = testutil::ReadFile(TestFile(c.file));
    MemTga t(file);
    ASSERT_EQ(t.rcOpen, CP_OK);
    char sz[64];
    ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_TGA_IMAGE_ID, sizeof sz, sz), CP_OK);
    EXPECT_STREQ(sz, "Truevision(R) Sample Image");
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_IMAGE_ID_LENGTH), 26);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_EXTENSION), 1);
    ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_TGA_AUTHOR, sizeof sz, sz), CP_OK);
    EXPECT_STREQ(sz, "Ricky True");
    ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_TGA_SOFTWARE, sizeof sz, sz), CP_OK);
    EXPECT_STREQ(sz, "TGAEdit");
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_ATTRIBUTES_TYPE), c.attributesType);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_ORIGIN), file[17] & 0x20 ? IFFTGA_ORIGIN_TOP_LEFT : IFFTGA_ORIGIN_BOTTOM_LEFT);

    const int32_t bpp = Query(t.h, IFFATTR_BITS_PER_PIXEL);
    const int32_t w = Query(t.h, IFFATTR_WIDTH), h = Query(t.h, IFFATTR_HEIGHT);
    std::vector<uint8_t> map(1024);
    const bool mapped = Query(t.h, IFFATTR_COLOR_TYPE) == static_cast<int32_t>(IFFCOLOR_PALETTE);
    if (mapped) {
      ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_COLOR_MAP, 1024, map.data()), CP_OK);
    }
    CPRC rc;
    const Bytes plain = tgatest::Decode(t.h, &rc);
    ASSERT_EQ(rc, CP_OK);
    ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND), CP_OK);
    const Bytes px = tgatest::Decode(t.h, &rc);
    ASSERT_EQ(rc, CP_OK);
    const size_t stride = static_cast<size_t>((w * bpp + 31) / 32 * 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t *a = &px[(static_cast<size_t>(y) * w + x) * 4];
        const uint8_t *s = &plain[y * stride + static_cast<size_t>(x) * (bpp / 8)];
        const uint8_t want[3] = {mapped ? map[s[0] * 4u] : s[0], mapped ? map[s[0] * 4u + 1] : bpp == 8 ? s[0] : s[1],
                                 mapped ? map[s[0] * 4u + 2] : bpp == 8 ? s[0] : s[2]};
        ASSERT_EQ(std::memcmp(a, want, 3), 0) << x << "," << y;
        ASSERT_EQ(a[3], 255) << x << "," << y;
      }
  }
}

// ---- Read: files the peers write ---------------------------------------------------

// Pillow's RGBA and LA files, raw and run-length (footer, no extension
// area), and the same with an extension area of attributes type 0 (alpha
// ignored) and 3 (alpha).
TEST(TgaAlphaRead, PillowFiles) {
  REQUIRE_PILLOW();
  const TempDir dir;
  const std::vector<peers::PeerFile> files = peers::PillowAlphaFiles(dir);
  ASSERT_FALSE(files.empty());
  for (const peers::PeerFile &pf : files) {
    SCOPED_TRACE(pf.name);
    const Bytes &want = pf.want;
    const Bytes &file = pf.file;
    const Read r = ReadFile(file, IFFTGA_ALPHA_ON);
    ASSERT_EQ(r.rc, CP_OK);
    EXPECT_EQ(r.footer, 1);
    EXPECT_EQ(r.extension, 0);
    EXPECT_EQ(r.kind, IFFTGA_ALPHAKIND_STRAIGHT);
    EXPECT_EQ(FirstDiff(want, r.rgba, r.w), "");

    // Pillow's footer replaced by an extension area and a footer.
    Bytes body(file.begin(), file.end() - kTgaFooterSize);
    for (uint8_t type : {0, 3}) {
      SCOPED_TRACE(+type);
      TGAEXTAREA e{};
      e.bAttributesType = type;
      const Bytes withArea = tgatest::Cat(body, Tail(e, body.size()));
      const Read a = ReadFile(withArea, IFFTGA_ALPHA_ON);
      ASSERT_EQ(a.rc, CP_OK);
      EXPECT_EQ(a.extension, 1);
      EXPECT_EQ(a.truncated, 0);
      Bytes expect = want;
      if (type == 0)
        for (size_t i = 3; i < expect.size(); i += 4) expect[i] = 255;
      EXPECT_EQ(a.kind, type == 3 ? IFFTGA_ALPHAKIND_STRAIGHT : IFFTGA_ALPHAKIND_NONE);
      EXPECT_EQ(FirstDiff(expect, a.rgba, a.w), "");
    }
  }
}

// ImageMagick writes 32-bit files from an RGBA PAM, raw and run-length,
// without a footer: the descriptor decides, and the pixels read as the
// source had them and as Pillow reads them.
TEST(TgaAlphaRead, ImageMagickFiles) {
  REQUIRE_IMAGEMAGICK();
  const TempDir dir;
  const int w = peers::kMagickWidth;
  const Bytes rgba = peers::MagickSourcePixels();
  ASSERT_TRUE(peers::MagickWriteRgbaFiles(dir));
  // ImageMagick 6 writes the top row first under a descriptor that says
  // bottom-up, so every reader that honours the descriptor (Pillow among
  // them) shows its files upside down: the rows come out reversed.
  const Bytes flipped = Flipped(rgba, w);
  for (const char *name : {"raw.tga", "rle.tga"}) {
    SCOPED_TRACE(name);
    const Bytes file = testutil::ReadFile(dir.file(name));
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[16], 32);
    const Read r = ReadFile(file, IFFTGA_ALPHA_ON);
    ASSERT_EQ(r.rc, CP_OK);
    EXPECT_EQ(r.footer, 0);
    EXPECT_EQ(r.kind, IFFTGA_ALPHAKIND_STRAIGHT);
    EXPECT_EQ(FirstDiff((file[17] & 0x20) ? rgba : flipped, r.rgba, w), "");
    if (HavePillow()) {
      const Bytes pil = PillowRgba(dir.file(name), dir);
      ASSERT_FALSE(pil.empty());
      EXPECT_EQ(FirstDiff(pil, r.rgba, w), "") << "read unlike Pillow";
    }
  }
}

// ---- Read: bad extension areas, truncation, stream traffic --------------------

// Tails whose offsets or sizes do not hold together read as no area: the
// area's fields are refused, and the descriptor decides the alpha.
TEST(TgaAlphaRead, BadExtensionAreasReadAsAbsent) {
  // 2 x 1, 32 bits, alpha bits 8: the pixels' alpha is 0x40 and 0x80.
  Bytes body = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8, 1, 2, 3, 0x40, 4, 5, 6, 0x80};
  TGAEXTAREA e{};
  ASSERT_TRUE(TgExtSetText("someone", e.szAuthor));
  e.bAttributesType = 0;  // would make the alpha opaque, if it counted
  struct Case {
    const char *name;
    Bytes file;
  };
  const Bytes good = tgatest::Cat(body, Tail(e, body.size()));
  auto withOffset = [&](uint32_t off) {
    Bytes f = good;
    const size_t at = f.size() - kTgaFooterSize;
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(off >> (8 * i));
    return f;
  };
  auto withSize = [&](uint16_t size) {
    Bytes f = good;
    f[body.size()] = static_cast<uint8_t>(size);
    f[body.size() + 1] = static_cast<uint8_t>(size >> 8);
    return f;
  };
  Bytes cut = good;
  cut.erase(cut.begin() + static_cast<ptrdiff_t>(body.size()), cut.begin() + static_cast<ptrdiff_t>(body.size() + 10));
  const Case cases[] = {
      {"offset 0", withOffset(0)},
      {"offset into the header", withOffset(5)},
      {"offset into the pixels", withOffset(20)},
      {"offset past the footer", withOffset(static_cast<uint32_t>(good.size()))},
      {"offset far away", withOffset(0xFFFFFFF0u)},
      {"area overlaps the footer", withOffset(static_cast<uint32_t>(body.size() + 10))},
      {"size field 494", withSize(494)},
      {"size field beyond the footer", withSize(600)},
      {"size field 0", withSize(0)},
      {"area cut short", cut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemTga t(c.file);
    ASSERT_EQ(t.rcOpen, CP_OK);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_FOOTER), 1);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_EXTENSION), 0);
    char sz[64];
    EXPECT_EQ(TgaQueryAttr(t.h, IFFATTR_TGA_AUTHOR, sizeof sz, sz), IFFERR_INVALID_ATTRIBUTE);
    CPRC rc;
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_ATTRIBUTES_TYPE, &rc), -999);
    EXPECT_EQ(rc, IFFERR_INVALID_ATTRIBUTE);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_ALPHA_KIND), IFFTGA_ALPHAKIND_STRAIGHT);
    ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
    const Bytes px = tgatest::Decode(t.h, &rc);
    ASSERT_EQ(rc, CP_OK);
    EXPECT_EQ(px, (Bytes{1, 2, 3, 0x40, 4, 5, 6, 0x80}));
  }
  // The good one for contrast.
  MemTga t(good);
  EXPECT_EQ(Query(t.h, IFFATTR_TGA_EXTENSION), 1);
  EXPECT_EQ(Query(t.h, IFFATTR_TGA_ALPHA_KIND), IFFTGA_ALPHAKIND_NONE);
}

// Truncation: set after a read that ran out of data (raw, run-length, and
// past the first 64 KiB refill), not for a file that ends where its data
// ends, nor before the first read; the missing pixels are zeros.
TEST(TgaAlphaRead, TruncationIsReported) {
  auto raw = [](int w, int h) {
    Bytes f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
               static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 32, 8};
    for (int i = 0; i < w * h * 4; ++i) f.push_back(static_cast<uint8_t>(i % 251 + 1));
    return f;
  };
  const Bytes whole = raw(3, 2);
  // Run-length: one repeat packet of 6 pixels.
  const Bytes rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 8, 0x85, 9, 8, 7, 6};
  const Bytes big = raw(256, 80);  // 81,938 bytes: two refills
  struct Case {
    const char *name;
    Bytes file;
    int32_t truncated;
  };
  const Case cases[] = {
      {"whole raw", whole, 0},
      {"raw short by one byte", Bytes(whole.begin(), whole.end() - 1), 1},
      {"raw without pixels", Bytes(whole.begin(), whole.begin() + 18), 1},
      {"whole run-length", rle, 0},
      {"run-length short of its pixel", Bytes(rle.begin(), rle.end() - 1), 1},
      {"whole, two refills", big, 0},
      {"short in the second refill", Bytes(big.begin(), big.end() - 5), 1},
      {"short in the first refill", Bytes(big.begin(), big.begin() + 60000), 1},
      {"header and 64 KiB of pixels", raw(128, 128), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t alpha : {IFFTGA_ALPHA_OFF, IFFTGA_ALPHA_ON}) {
      MemTga t(c.file);
      ASSERT_EQ(t.rcOpen, CP_OK);
      EXPECT_EQ(Query(t.h, IFFATTR_TGA_TRUNCATED), 0);
      ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, alpha), CP_OK);
      CPRC rc;
      const Bytes px = tgatest::Decode(t.h, &rc);
      EXPECT_EQ(rc, CP_OK);
      EXPECT_EQ(Query(t.h, IFFATTR_TGA_TRUNCATED), c.truncated) << "alpha " << alpha;
      if (alpha == IFFTGA_ALPHA_ON && c.truncated == 1 && c.file.size() < 100) {
        // The pixels the file lacks are zeros.
        const size_t have = c.file.size() - 18;
        for (size_t i = have / 4 * 4 + 4; i < px.size() && c.file[2] == 2; ++i) EXPECT_EQ(px[i], 0) << i;
      }
    }
  }
  // Data that end exactly at the end of the first buffer: the read needs no
  // further refill, so nothing is missing. 18 + 6 bytes of ID + 16378 x 4.
  Bytes exact = raw(1, 1);
  exact.resize(18);
  exact[0] = 6;
  exact[12] = static_cast<uint8_t>(16378 & 0xFF);
  exact[13] = static_cast<uint8_t>(16378 >> 8);
  exact.insert(exact.end(), 6, 'i');
  exact.resize(65536, 0x11);
  MemTga t(exact);
  ASSERT_EQ(t.rcOpen, CP_OK);
  CPRC rc;
  (void)tgatest::Decode(t.h, &rc);
  EXPECT_EQ(Query(t.h, IFFATTR_TGA_TRUNCATED), 0);
}

// Without the filter's own ids the stream sees exactly the classic reads
// (header, colour map, pixel data; nothing at the file's end);
// the first id that needs the file's end looks once and restores the
// position, so the following read delivers the same pixels.
TEST(TgaAlphaRead, FooterLookupIsLazyAndKeepsThePosition) {
  Bytes file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 1, 2, 3, 4, 5, 6};
  TGAEXTAREA e{};
  e.bAttributesType = 3;
  file = tgatest::Cat(file, Tail(e, file.size()));
  MemTga plain(file);
  CPRC rc;
  const Bytes a = tgatest::Decode(plain.h, &rc);
  ASSERT_EQ(rc, CP_OK);
  EXPECT_EQ(plain.file.reads, (std::vector<int32_t>{65536, 65536}));

  MemTga t(file);
  EXPECT_EQ(t.file.reads, (std::vector<int32_t>{65536}));
  EXPECT_EQ(Query(t.h, IFFATTR_TGA_EXTENSION), 1);
  const size_t looks = t.file.reads.size();
  EXPECT_GT(looks, 1u);
  EXPECT_EQ(Query(t.h, IFFATTR_TGA_ATTRIBUTES_TYPE), 3);
  EXPECT_EQ(t.file.reads.size(), looks);  // looked once
  EXPECT_EQ(tgatest::Decode(t.h, &rc), a);
  EXPECT_EQ(rc, CP_OK);
}

// Every pixel format under the alpha attribute, raw and run-length, in an
// image large enough that pixels and packets straddle the 64 KiB refills:
// both decode to what the row converters make of the pixel data.
TEST(TgaAlphaRead, EveryFormatAcrossBufferBoundaries) {
  struct Fmt {
    const char *name;
    uint8_t type;  // raw type; run-length is type + 8
    uint8_t depth, desc;
    bool mapped;
  };
  const Fmt fmts[] = {{"rgb15", 2, 15, 0, false},  {"rgb16", 2, 16, 1, false},   {"rgb24", 2, 24, 0, false},
                      {"rgb32", 2, 32, 8, false},  {"grey8", 3, 8, 0, false},    {"grey16", 3, 16, 8, false},
                      {"map8", 1, 8, 0, true},     {"map16", 1, 16, 0, true}};
  const int32_t w = 3001, h = 41;  // odd sizes: no pixel size divides 65536 - 18 - map evenly
  uint32_t seed = 99;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (const Fmt &f : fmts) {
    SCOPED_TRACE(f.name);
    const int32_t bpp = (f.depth + 7) / 8;
    // Colour map: 300 entries of 32 bits with alpha (so that 16-bit indices
    // reach past 256 and some reach past the map).
    Bytes map;
    if (f.mapped)
      for (int i = 0; i < 300 * 4; ++i) map.push_back(static_cast<uint8_t>(rnd()));
    Bytes px(static_cast<size_t>(w) * h * bpp);
    for (size_t i = 0; i < px.size(); i += bpp) {
      // Runs of 1 to 6 equal pixels.
      const bool repeat = i >= static_cast<size_t>(bpp) && rnd() % 3 != 0;
      for (int32_t c = 0; c < bpp; ++c) px[i + c] = repeat ? px[i - bpp + c] : static_cast<uint8_t>(rnd());
      if (f.mapped && bpp == 2) px[i + 1] = static_cast<uint8_t>(px[i + 1] % 2);  // indices below 512
    }
    // Reference, written from the formats' definitions: blue, green, red,
    // alpha per pixel, bottom row first. 15/16-bit colour is 5 bits each of
    // blue, green, red (low byte first) scaled by 255 / 31, bit 15 the alpha
    // bit (16 bits with attribute bits only); 16-bit grey is the level, then
    // alpha; indices select 32-bit map entries (blue, green, red, alpha),
    // entries the map does not reach are opaque black.
    const bool alpha = f.depth == 32 || (f.depth == 16 && !f.mapped) || f.mapped;
    const int32_t n = w * h;
    Bytes want;
    want.reserve(static_cast<size_t>(n) * 4);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t *s = &px[static_cast<size_t>(i) * bpp];
      uint8_t b, g, r, a = 255;
      if (f.mapped) {
        const uint32_t index = bpp == 1 ? s[0] : s[0] + 256u * s[1];
        b = g = r = 0;
        if (index < map.size() / 4) {
          b = map[index * 4];
          g = map[index * 4 + 1];
          r = map[index * 4 + 2];
          a = map[index * 4 + 3];
        }
      } else if (f.type == 3) {
        b = g = r = s[0];
        if (bpp == 2) a = s[1];
      } else if (bpp == 2) {
        const uint32_t v = s[0] + 256u * s[1];
        b = static_cast<uint8_t>((v & 31) * 255 / 31);
        g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        if (f.depth == 16) a = (v & 0x8000) ? 255 : 0;
      } else {
        b = s[0];
        g = s[1];
        r = s[2];
        if (bpp == 4) a = s[3];
      }
      for (uint8_t c : {b, g, r, a}) want.push_back(c);
    }

    for (bool rle : {false, true}) {
      SCOPED_TRACE(rle ? "run-length" : "raw");
      const uint16_t mapLen = static_cast<uint16_t>(map.size() / 4);
      Bytes file = {0, static_cast<uint8_t>(f.mapped ? 1 : 0), static_cast<uint8_t>(f.type + (rle ? 8 : 0)), 0, 0,
                    static_cast<uint8_t>(mapLen), static_cast<uint8_t>(mapLen >> 8),
                    static_cast<uint8_t>(f.mapped ? 32 : 0), 0, 0, 0, 0, static_cast<uint8_t>(w),
                    static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), f.depth,
                    f.desc};
      file.insert(file.end(), map.begin(), map.end());
      if (!rle) {
        file.insert(file.end(), px.begin(), px.end());
      } else {
        // Packets of up to 128 pixels that run on across rows.
        for (int32_t i = 0; i < n;) {
          int32_t e = i + 1;
          while (e < n && e - i < 128 && std::memcmp(&px[e * bpp], &px[i * bpp], bpp) == 0) ++e;
          if (e - i >= 2) {
            file.push_back(static_cast<uint8_t>(0x80 | (e - i - 1)));
            file.insert(file.end(), px.begin() + i * bpp, px.begin() + (i + 1) * bpp);
          } else {
            e = std::min(n, i + 1 + static_cast<int32_t>(rnd() % 90));
            file.push_back(static_cast<uint8_t>(e - i - 1));
            file.insert(file.end(), px.begin() + i * bpp, px.begin() + e * bpp);
          }
          i = e;
        }
      }
      ASSERT_GT(file.size(), 65536u);
      const Read r = ReadFile(file, IFFTGA_ALPHA_EXPAND);
      ASSERT_EQ(r.rc, CP_OK);
      ASSERT_EQ(r.bpp, 32);
      EXPECT_EQ(r.truncated, 0);
      EXPECT_EQ(r.kind, alpha ? IFFTGA_ALPHAKIND_STRAIGHT : IFFTGA_ALPHAKIND_NONE);
      ASSERT_EQ(r.host.size(), want.size());
      EXPECT_EQ(FirstDiff(want, r.host, w), "");
    }
  }
}

// ---- Attribute rules ------------------------------------------------------------------

// Each id of the range on the handles where it does not apply, with values
// it refuses; and the state after a refusal is unchanged.
TEST(TgaAlphaAttr, RefusedWhereTheyDoNotApply) {
  const Bytes file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3};
  MemTga rd(file);
  MemTga wr(Bytes{}, IFFMODE_WRITE);
  IFFHANDLE *q = nullptr;
  ASSERT_EQ(TgaOpen(-1, &q, IFFMODE_QUERY, 0), CP_OK);
  ASSERT_EQ(rd.rcOpen, CP_OK);
  ASSERT_EQ(wr.rcOpen, CP_OK);

  const uint32_t all[] = {IFFATTR_TGA_ALPHA, IFFATTR_TGA_ALPHA_KIND, IFFATTR_TGA_ORIGIN, IFFATTR_TGA_TRUNCATED,
                          IFFATTR_TGA_EXTENSION, IFFATTR_TGA_FOOTER, IFFATTR_TGA_WRITE_FOOTER,
                          IFFATTR_TGA_GREY_NO_MAP, IFFATTR_TGA_COMPRESSION_AUTO, IFFATTR_TGA_IMAGE_ID,
                          IFFATTR_TGA_IMAGE_ID_LENGTH, IFFATTR_TGA_AUTHOR, IFFATTR_TGA_ATTRIBUTES_TYPE,
                          0x1009, 0x100F, 0x101D, 0x10FF};
  char buf[400];
  for (uint32_t id : all) {
    EXPECT_EQ(TgaQueryAttr(q, id, sizeof buf, buf), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
    int32_t v = 0;
    EXPECT_EQ(TgaSetAttr(q, id, 4, &v), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
  }
  for (uint32_t id : {0x1009u, 0x100Fu, 0x101Du, 0x10FFu}) {
    EXPECT_EQ(TgaQueryAttr(rd.h, id, sizeof buf, buf), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
    EXPECT_EQ(TgaQueryAttr(wr.h, id, sizeof buf, buf), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
  }
  // Read handles: write-only ids, and nothing but the alpha may be set.
  for (uint32_t id : {IFFATTR_TGA_WRITE_FOOTER, IFFATTR_TGA_GREY_NO_MAP, IFFATTR_TGA_COMPRESSION_AUTO})
    EXPECT_EQ(TgaQueryAttr(rd.h, id, sizeof buf, buf), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
  for (uint32_t id : {IFFATTR_TGA_ORIGIN, IFFATTR_TGA_WRITE_FOOTER, IFFATTR_TGA_GREY_NO_MAP,
                      IFFATTR_TGA_COMPRESSION_AUTO, IFFATTR_TGA_AUTHOR, IFFATTR_TGA_ATTRIBUTES_TYPE,
                      IFFATTR_TGA_ALPHA_KIND, IFFATTR_TGA_TRUNCATED, IFFATTR_TGA_EXTENSION}) {
    int32_t v = 0;
    EXPECT_EQ(TgaSetAttr(rd.h, id, 4, &v), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
  }
  EXPECT_EQ(TgaSetAttr(rd.h, IFFATTR_TGA_IMAGE_ID, 3, "abc"), IFFERR_INVALID_ATTRIBUTE);
  // Write handles: read-only ids.
  for (uint32_t id : {IFFATTR_TGA_ALPHA_KIND, IFFATTR_TGA_TRUNCATED, IFFATTR_TGA_EXTENSION, IFFATTR_TGA_FOOTER}) {
    EXPECT_EQ(TgaQueryAttr(wr.h, id, sizeof buf, buf), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
    int32_t v = 0;
    EXPECT_EQ(TgaSetAttr(wr.h, id, 4, &v), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
  }
  // Values out of range or of the wrong size.
  struct Bad {
    IFFHANDLE *h;
    uint32_t id;
    int32_t v;
    uint32_t cb;
  };
  const Bad bad[] = {
      {rd.h, IFFATTR_TGA_ALPHA, 3, 4},          {rd.h, IFFATTR_TGA_ALPHA, -1, 4},
      {rd.h, IFFATTR_TGA_ALPHA, 1, 2},          {rd.h, IFFATTR_TGA_ALPHA, 1, 8},
      {wr.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND, 4},
      {wr.h, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_BOTTOM_RIGHT, 4},
      {wr.h, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_TOP_RIGHT, 4},
      {wr.h, IFFATTR_TGA_WRITE_FOOTER, 2, 4},   {wr.h, IFFATTR_TGA_GREY_NO_MAP, 1, 3},
      {wr.h, IFFATTR_TGA_COMPRESSION_AUTO, -1, 4}, {wr.h, IFFATTR_TGA_ATTRIBUTES_TYPE, 5, 4},
  };
  for (const Bad &b : bad) {
    int32_t v[2] = {b.v, 0};
    EXPECT_EQ(TgaSetAttr(b.h, b.id, b.cb, v), IFFERR_INVALID_ATTRIBUTE) << std::hex << b.id << " " << b.v;
  }
  EXPECT_EQ(Query(rd.h, IFFATTR_TGA_ALPHA), IFFTGA_ALPHA_OFF);
  EXPECT_EQ(Query(rd.h, IFFATTR_BITS_PER_PIXEL), 24);
  EXPECT_EQ(Query(wr.h, IFFATTR_TGA_ORIGIN), IFFTGA_ORIGIN_BOTTOM_LEFT);
  EXPECT_EQ(Query(wr.h, IFFATTR_TGA_ATTRIBUTES_TYPE), 0);
  // 32 bits per pixel only for a write under the alpha attribute.
  EXPECT_EQ(Set(wr.h, IFFATTR_BITS_PER_PIXEL, 32), IFFERR_NOT_SUPPORTED);
  EXPECT_EQ(Set(rd.h, IFFATTR_BITS_PER_PIXEL, 32), IFFERR_NOT_SUPPORTED);
  // Integer answers need 4 bytes.
  int32_t v = 0;
  EXPECT_EQ(TgaQueryAttr(rd.h, IFFATTR_TGA_ALPHA, 3, &v), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgaClose(q), CP_OK);
}

// The alpha attribute of a read handle moves the bits per pixel and the
// stride at once, and back; the colour type stays the file's; the
// compression queries judge the file's depth.
TEST(TgaAlphaAttr, AlphaMovesBitsPerPixel) {
  struct Case {
    uint8_t type, depth;
    int32_t on, expand;
  };
  const Case cases[] = {{2, 24, 32, 32}, {2, 16, 32, 32}, {2, 32, 32, 32}, {3, 8, 8, 32},
                        {3, 16, 32, 32}, {10, 15, 32, 32}, {2, 12, 0, 0}};
  // (16-bit grey opens with 24 output bits and a grey colour type, a pair
  // the compression queries refuse with or without the attribute.)
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.depth));
    const Bytes file = {0, 0, c.type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, c.depth, 0};
    MemTga t(file);
    ASSERT_EQ(t.rcOpen, CP_OK);
    const int32_t bpp = Query(t.h, IFFATTR_BITS_PER_PIXEL);
    const int32_t ct = Query(t.h, IFFATTR_COLOR_TYPE);
    ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
    EXPECT_EQ(Query(t.h, IFFATTR_BITS_PER_PIXEL), c.on);
    EXPECT_EQ(Query(t.h, IFFATTR_BYTES_PER_LINE), (3 * c.on + 31) / 32 * 4);
    EXPECT_EQ(Query(t.h, IFFATTR_COLOR_TYPE), ct);
    if (c.on == 32 && c.type != 3) {
      EXPECT_EQ(Query(t.h, IFFATTR_SUPPORTED_COMPRESSIONS), 5);
    }
    ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND), CP_OK);
    EXPECT_EQ(Query(t.h, IFFATTR_BITS_PER_PIXEL), c.expand);
    ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_OFF), CP_OK);
    EXPECT_EQ(Query(t.h, IFFATTR_BITS_PER_PIXEL), bpp);
  }
}

// ---- Write ---------------------------------------------------------------------------

// The attributes a write case sets on the handle before TgaWrite.
struct WriteAttributes {
  const char *name;
  uint32_t colorType;
  int32_t bpp;
  int32_t compression;  // IFFCOMP_*, or 0 for automatic
  int32_t origin;
  bool footer;
  bool greyNoMap;
  const char *id;
};

// A test image of w x h in the host's layout (bottom-up, stride padded):
// bytes vary by pixel and row, with runs in the left half so that
// run-length data have repeat and raw packets; alpha covers 0 to 255.
Bytes HostImage(int32_t w, int32_t h, int32_t bpp) {
  const size_t stride = static_cast<size_t>((w * bpp + 31) / 32 * 4);
  Bytes img(stride * h, 0xEE);
  const int32_t bytes = bpp / 8;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xr = x < w / 2 ? x / 5 * 5 : x;
      for (int32_t c = 0; c < bytes; ++c)
        img[y * stride + static_cast<size_t>(x) * bytes + c] = static_cast<uint8_t>((xr * 37 + y * 91 + c * 53) & 0xFF);
    }
  return img;
}

// The palette of the palette cases: 256 entries, some transparent.
Bytes Palette(bool alpha) {
  Bytes map(1024);
  for (int i = 0; i < 256; ++i) {
    map[i * 4] = static_cast<uint8_t>(i);
    map[i * 4 + 1] = static_cast<uint8_t>(255 - i);
    map[i * 4 + 2] = static_cast<uint8_t>(i * 7);
    map[i * 4 + 3] = alpha ? static_cast<uint8_t>(i < 16 ? 0 : i < 32 ? i * 8 : 255) : 255;
  }
  return map;
}

Bytes WriteImage(const WriteAttributes &wa, int32_t w, int32_t h, const Bytes &img, const Bytes &map, CPRC *prc,
                 int32_t *pCompression = nullptr) {
  MemTga t(Bytes{}, IFFMODE_WRITE);
  EXPECT_EQ(t.rcOpen, CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_WIDTH, w), CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_HEIGHT, h), CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_BITS_PER_PIXEL, wa.bpp), CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_COLOR_TYPE, static_cast<int32_t>(wa.colorType)), CP_OK);
  if (wa.compression != 0) {
    EXPECT_EQ(Set(t.h, IFFATTR_COMPRESSION, wa.compression), CP_OK);
  } else {
    EXPECT_EQ(Set(t.h, IFFATTR_TGA_COMPRESSION_AUTO, 1), CP_OK);
  }
  EXPECT_EQ(Set(t.h, IFFATTR_TGA_ORIGIN, wa.origin), CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_TGA_WRITE_FOOTER, wa.footer ? 1 : 0), CP_OK);
  EXPECT_EQ(Set(t.h, IFFATTR_TGA_GREY_NO_MAP, wa.greyNoMap ? 1 : 0), CP_OK);
  if (wa.id != nullptr) {
    EXPECT_EQ(TgaSetAttr(t.h, IFFATTR_TGA_IMAGE_ID, std::strlen(wa.id), wa.id), CP_OK);
  }
  if (!map.empty()) {
    EXPECT_EQ(TgaSetAttr(t.h, IFFATTR_COLOR_MAP, map.size(), map.data()), CP_OK);
  }
  *prc = TgaWrite(t.h, img.data());
  if (pCompression != nullptr) *pCompression = Query(t.h, IFFATTR_COMPRESSION);
  EXPECT_EQ(t.Close(), CP_OK);
  return t.file.data;
}

// The host's image as RGBA, top row first: 32-bit pixels as they are, grey
// levels opaque, indices through the palette.
Bytes HostRgba(const Bytes &img, int32_t w, int32_t h, int32_t bpp, const Bytes &map) {
  const size_t stride = static_cast<size_t>((w * bpp + 31) / 32 * 4);
  Bytes out;
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *s = &img[y * stride + static_cast<size_t>(x) * (bpp / 8)];
      if (bpp == 32) out.insert(out.end(), {s[2], s[1], s[0], s[3]});
      else if (bpp == 24) out.insert(out.end(), {s[2], s[1], s[0], 255});
      else if (map.empty()) out.insert(out.end(), {s[0], s[0], s[0], 255});
      else out.insert(out.end(), {map[s[0] * 4u + 2], map[s[0] * 4u + 1], map[s[0] * 4u], map[s[0] * 4u + 3]});
    }
  return out;
}

const WriteAttributes kWriteCases[] = {
    {"rgba_raw", IFFCOLOR_RGB, 32, IFFCOMP_NONE, IFFTGA_ORIGIN_BOTTOM_LEFT, false, false, nullptr},
    {"rgba_rle", IFFCOLOR_RGB, 32, IFFCOMP_RLE, IFFTGA_ORIGIN_BOTTOM_LEFT, false, false, nullptr},
    {"rgba_rle_top", IFFCOLOR_RGB, 32, IFFCOMP_RLE, IFFTGA_ORIGIN_TOP_LEFT, false, false, nullptr},
    {"rgba_raw_top_footer", IFFCOLOR_RGB, 32, IFFCOMP_NONE, IFFTGA_ORIGIN_TOP_LEFT, true, false, "sprite 1"},
    {"rgba_auto_footer", IFFCOLOR_RGB, 32, 0, IFFTGA_ORIGIN_BOTTOM_LEFT, true, false, nullptr},
    {"rgb_top", IFFCOLOR_RGB, 24, IFFCOMP_RLE, IFFTGA_ORIGIN_TOP_LEFT, false, false, nullptr},
    {"palette_alpha", IFFCOLOR_PALETTE, 8, IFFCOMP_NONE, IFFTGA_ORIGIN_BOTTOM_LEFT, false, false, nullptr},
    {"palette_alpha_rle_top_footer", IFFCOLOR_PALETTE, 8, IFFCOMP_RLE, IFFTGA_ORIGIN_TOP_LEFT, true, false, "p"},
    {"grey_no_map", IFFCOLOR_GRAY, 8, IFFCOMP_NONE, IFFTGA_ORIGIN_BOTTOM_LEFT, false, true, nullptr},
    {"grey_no_map_rle_top", IFFCOLOR_GRAY, 8, IFFCOMP_RLE, IFFTGA_ORIGIN_TOP_LEFT, false, true, nullptr},
    {"grey_no_map_footer", IFFCOLOR_GRAY, 8, IFFCOMP_NONE, IFFTGA_ORIGIN_BOTTOM_LEFT, true, true, "grey"},
};

// What the module writes reads back through the module with every channel,
// and its header says what was asked.
TEST(TgaAlphaWrite, RoundTripsThroughTheModule) {
  const int32_t w = 45, h = 7;
  for (const WriteAttributes &wa : kWriteCases) {
    SCOPED_TRACE(wa.name);
    const Bytes img = HostImage(w, h, wa.bpp);
    const bool palette = wa.colorType == IFFCOLOR_PALETTE;
    const Bytes map = palette ? Palette(true) : Bytes{};
    CPRC rc;
    const Bytes file = WriteImage(wa, w, h, img, map, &rc);
    ASSERT_EQ(rc, CP_OK);
    ASSERT_GE(file.size(), 18u);
    const size_t idLen = wa.id ? std::strlen(wa.id) : 0;
    EXPECT_EQ(file[0], idLen);
    EXPECT_EQ(file[1], (palette || (wa.colorType == IFFCOLOR_GRAY && !wa.greyNoMap)) ? 1 : 0);
    EXPECT_EQ(file[7], palette ? 32 : 0);
    EXPECT_EQ(file[16], wa.colorType == IFFCOLOR_RGB ? wa.bpp : 8);
    EXPECT_EQ(file[17], (wa.bpp == 32 ? 8 : 0) | (wa.origin == IFFTGA_ORIGIN_TOP_LEFT ? 0x20 : 0));
    if (wa.id) {
      EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 18 + static_cast<ptrdiff_t>(idLen)), wa.id);
    }

    MemTga t(file);
    ASSERT_EQ(t.rcOpen, CP_OK);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_ORIGIN), wa.origin);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_FOOTER), wa.footer ? 1 : 0);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_EXTENSION), wa.footer ? 1 : 0);
    const bool alpha = wa.bpp == 32 || palette;
    if (wa.footer) {
      EXPECT_EQ(Query(t.h, IFFATTR_TGA_ATTRIBUTES_TYPE), alpha ? 3 : 0);
    }
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_ALPHA_KIND), alpha ? IFFTGA_ALPHAKIND_STRAIGHT : IFFTGA_ALPHAKIND_NONE);
    char sz[64];
    ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_TGA_IMAGE_ID, sizeof sz, sz), CP_OK);
    EXPECT_STREQ(sz, wa.id ? wa.id : "");
    ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND), CP_OK);
    const Bytes px = tgatest::Decode(t.h, &rc);
    ASSERT_EQ(rc, CP_OK);
    EXPECT_EQ(Query(t.h, IFFATTR_TGA_TRUNCATED), 0);
    // The 32-bit buffer as RGBA, top row first.
    Bytes got;
    for (int32_t y = h - 1; y >= 0; --y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t *s = &px[(static_cast<size_t>(y) * w + x) * 4];
        got.insert(got.end(), {s[2], s[1], s[0], s[3]});
      }
    EXPECT_EQ(FirstDiff(HostRgba(img, w, h, wa.bpp, map), got, w), "");
  }
}

// The peers open what the module writes with the same pixels and alpha:
// Pillow, ImageMagick (top-left files upright without -auto-orient; it
// honours the alpha of colour map entries on reading) and netpbm's tgatoppm
// (colours, and alpha with -alphaout).
TEST(TgaAlphaWrite, PeersReadWhatTheModuleWrites) {
  if (!HavePillow() && !HaveImageMagick() && access(kTgaToPpm, X_OK) != 0) GTEST_SKIP() << "no peer found";
  const TempDir dir;
  const int32_t w = 45, h = 7;
  for (const WriteAttributes &wa : kWriteCases) {
    SCOPED_TRACE(wa.name);
    const Bytes img = HostImage(w, h, wa.bpp);
    const Bytes map = wa.colorType == IFFCOLOR_PALETTE ? Palette(true) : Bytes{};
    CPRC rc;
    const Bytes file = WriteImage(wa, w, h, img, map, &rc);
    ASSERT_EQ(rc, CP_OK);
    const std::string path = dir.file(std::string(wa.name) + ".tga");
    testutil::WriteFile(path, file);
    const Bytes want = HostRgba(img, w, h, wa.bpp, map);
    const bool topLeft = wa.origin == IFFTGA_ORIGIN_TOP_LEFT;
    const bool palette = wa.colorType == IFFCOLOR_PALETTE;
    if (HavePillow()) {
      const Bytes pil = PillowRgba(path, dir);
      // Pillow 9.4 opens a palette with 32-bit entries but fails to load it
      // ("unrecognized raw mode"); a Pillow that loads it must match.
      if (!(palette && pil.empty())) {
        EXPECT_EQ(FirstDiff(want, pil, w), "") << "Pillow";
      }
    }
    if (HaveImageMagick()) {
      const Bytes im = MagickRgba(path, dir);
      if (topLeft) {
        EXPECT_EQ(FirstDiff(want, im, w), "") << "ImageMagick";
      } else {
        // A bottom-left file comes out in file row order, upside down.
        EXPECT_EQ(FirstDiff(Flipped(want, w), im, w), "") << "ImageMagick";
      }
    }
    if (access(kTgaToPpm, X_OK) == 0) {
      const std::string ppm = dir.file("n.ppm"), pgm = dir.file("n.pgm");
      ASSERT_EQ(RunTool({kTgaToPpm, "-alphaout=" + pgm, path}, ppm), 0) << "tgatoppm";
      const Bytes p = testutil::ReadFile(ppm), a = testutil::ReadFile(pgm);
      const size_t n = static_cast<size_t>(w) * h;
      ASSERT_GE(p.size(), n * 3);
      ASSERT_GE(a.size(), n);
      const uint8_t *rgb = p.data() + p.size() - n * 3;
      const uint8_t *al = a.data() + a.size() - n;
      Bytes got;
      // Files without alpha data give an alpha of 0 there.
      const bool alpha = wa.bpp == 32 || palette;
      for (size_t i = 0; i < n; ++i)
        got.insert(got.end(), {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], alpha ? al[i] : uint8_t{255}});
      EXPECT_EQ(FirstDiff(want, got, w), "") << "tgatoppm";
    }
  }
}

// Automatic compression picks the smaller form; the compression attribute
// tells which, and the file is exactly as large as that form.
TEST(TgaAlphaWrite, AutomaticCompressionPicksTheSmaller) {
  const int32_t w = 64, h = 4;
  Bytes flat(static_cast<size_t>(w) * h * 4, 0x55);
  Bytes noise(flat.size());
  uint32_t seed = 7;
  for (uint8_t &b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const WriteAttributes wa = {"auto", IFFCOLOR_RGB, 32, 0, IFFTGA_ORIGIN_BOTTOM_LEFT, false, false, nullptr};
  for (const auto &[img, rle] : {std::pair{flat, true}, std::pair{noise, false}}) {
    CPRC rc;
    int32_t comp = 0;
    const Bytes file = WriteImage(wa, w, h, img, {}, &rc, &comp);
    ASSERT_EQ(rc, CP_OK);
    EXPECT_EQ(comp, static_cast<int32_t>(rle ? IFFCOMP_RLE : IFFCOMP_NONE));
    EXPECT_EQ(file[2], rle ? 10 : 2);
    EXPECT_EQ(file.size(), rle ? 18u + h * (1 + 4) : 18u + flat.size());
  }
}

// The extension area carries what the host set; the attributes type the
// host set wins over the writer's choice; the peers still read the file.
TEST(TgaAlphaWrite, ExtensionFieldsRoundTrip) {
  const int32_t w = 5, h = 2;
  const Bytes img = HostImage(w, h, 32);
  MemTga t(Bytes{}, IFFMODE_WRITE);
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_WIDTH, w), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_HEIGHT, h), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_BITS_PER_PIXEL, 32), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_COMPRESSION, IFFCOMP_NONE), CP_OK);
  ASSERT_EQ(TgaSetAttr(t.h, IFFATTR_TGA_AUTHOR, 6, "Author"), CP_OK);
  ASSERT_EQ(TgaSetAttr(t.h, IFFATTR_TGA_COMMENTS, 9, "one\ntwo\n\n"), CP_OK);
  const TGADATETIME dt = {12, 31, 2026, 11, 30, 5};
  ASSERT_EQ(TgaSetAttr(t.h, IFFATTR_TGA_DATE_TIME, sizeof dt, &dt), CP_OK);
  const TGARATIO gamma = {22, 10};
  ASSERT_EQ(TgaSetAttr(t.h, IFFATTR_TGA_GAMMA, sizeof gamma, &gamma), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_ATTRIBUTES_TYPE, 4), CP_OK);
  char sz[64];
  ASSERT_EQ(TgaQueryAttr(t.h, IFFATTR_TGA_AUTHOR, sizeof sz, sz), CP_OK);
  EXPECT_STREQ(sz, "Author");
  ASSERT_EQ(TgaWrite(t.h, img.data()), CP_OK);
  ASSERT_EQ(t.Close(), CP_OK);
  const Bytes file = t.file.data;
  EXPECT_EQ(file.size(), 18u + w * h * 4 + kTgaTailSize);

  MemTga r(file);
  ASSERT_EQ(Query(r.h, IFFATTR_TGA_EXTENSION), 1);
  ASSERT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_AUTHOR, sizeof sz, sz), CP_OK);
  EXPECT_STREQ(sz, "Author");
  ASSERT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_COMMENTS, sizeof sz, sz), CP_OK);
  EXPECT_STREQ(sz, "one\ntwo");
  TGADATETIME got{};
  ASSERT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_DATE_TIME, sizeof got, &got), CP_OK);
  EXPECT_EQ(std::memcmp(&got, &dt, sizeof dt), 0);
  TGARATIO g{};
  ASSERT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_GAMMA, sizeof g, &g), CP_OK);
  EXPECT_EQ(g.usNumerator, 22);
  EXPECT_EQ(g.usDenominator, 10);
  EXPECT_EQ(Query(r.h, IFFATTR_TGA_ATTRIBUTES_TYPE), 4);
  EXPECT_EQ(Query(r.h, IFFATTR_TGA_ALPHA_KIND), IFFTGA_ALPHAKIND_PREMULTIPLIED);
  // Unset fields of the file's area are refused, not answered with zeros,
  // and asking for them is no fault: no error record is written.
  {
    testutil::TraceCapture trace;
    ASSERT_TRUE(trace.ok());
    TGAJOBTIME jt{};
    EXPECT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_JOB_TIME, sizeof jt, &jt), IFFERR_INVALID_ATTRIBUTE);
    TGARATIO aspect{};
    EXPECT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_PIXEL_ASPECT, sizeof aspect, &aspect), IFFERR_INVALID_ATTRIBUTE);
    EXPECT_TRUE(trace.Records().empty()) << trace.Records().front();
    // A call that is wrong in itself still is a fault.
    EXPECT_EQ(TgaQueryAttr(r.h, IFFATTR_TGA_JOB_TIME, sizeof jt, nullptr), IFFERR_INVALID_ATTRIBUTE);
    EXPECT_EQ(trace.Records().size(), 1u);
  }
  if (HavePillow()) {
    const TempDir dir;
    testutil::WriteFile(dir.file("x.tga"), file);
    EXPECT_EQ(FirstDiff(HostRgba(img, w, h, 32, {}), PillowRgba(dir.file("x.tga"), dir), w), "");
  }
}

// Without the filter's own ids, and with them at their defaults, the writer
// writes the classic form: no ID, grey and indices with a 24-bit colour map,
// bottom-left, descriptor 0, no footer.
TEST(TgaAlphaWrite, DefaultsWriteTheClassicForm) {
  const int32_t w = 9, h = 3;
  for (uint32_t ct : {IFFCOLOR_RGB, IFFCOLOR_GRAY, IFFCOLOR_PALETTE}) {
    for (int32_t comp : {static_cast<int32_t>(IFFCOMP_NONE), static_cast<int32_t>(IFFCOMP_RLE)}) {
      const int32_t bpp = ct == IFFCOLOR_RGB ? 24 : 8;
      const Bytes img = HostImage(w, h, bpp);
      auto write = [&](bool fOwn) {
        MemTga t(Bytes{}, IFFMODE_WRITE);
        EXPECT_EQ(Set(t.h, IFFATTR_WIDTH, w), CP_OK);
        EXPECT_EQ(Set(t.h, IFFATTR_HEIGHT, h), CP_OK);
        EXPECT_EQ(Set(t.h, IFFATTR_BITS_PER_PIXEL, bpp), CP_OK);
        EXPECT_EQ(Set(t.h, IFFATTR_COLOR_TYPE, static_cast<int32_t>(ct)), CP_OK);
        EXPECT_EQ(Set(t.h, IFFATTR_COMPRESSION, comp), CP_OK);
        const Bytes map = Palette(false);
        EXPECT_EQ(TgaSetAttr(t.h, IFFATTR_COLOR_MAP, map.size(), map.data()), CP_OK);
        if (fOwn) {
          // Alpha on with nothing to carry it, and every other id at its default.
          EXPECT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
          EXPECT_EQ(Set(t.h, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_BOTTOM_LEFT), CP_OK);
          EXPECT_EQ(Set(t.h, IFFATTR_TGA_WRITE_FOOTER, 0), CP_OK);
          EXPECT_EQ(Set(t.h, IFFATTR_TGA_GREY_NO_MAP, 0), CP_OK);
          EXPECT_EQ(Set(t.h, IFFATTR_TGA_COMPRESSION_AUTO, 0), CP_OK);
          EXPECT_EQ(TgaSetAttr(t.h, IFFATTR_TGA_IMAGE_ID, 0, nullptr), CP_OK);
        }
        EXPECT_EQ(TgaWrite(t.h, img.data()), CP_OK);
        EXPECT_EQ(t.Close(), CP_OK);
        return t.file.data;
      };
      const Bytes plain = write(false);
      EXPECT_EQ(write(true), plain) << ct << " " << comp;
      EXPECT_EQ(plain[17], 0);
      EXPECT_EQ(plain[7], ct == IFFCOLOR_RGB ? 0 : 24);
    }
  }
}

// A footer whose extension offset could not hold is refused before a byte
// is emitted.
TEST(TgaAlphaWrite, FooterBeyondFourGigabytesIsRefused) {
  MemTga t(Bytes{}, IFFMODE_WRITE);
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_WIDTH, 65535), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_HEIGHT, 65535), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_BITS_PER_PIXEL, 32), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_COMPRESSION, IFFCOMP_NONE), CP_OK);
  ASSERT_EQ(Set(t.h, IFFATTR_TGA_WRITE_FOOTER, 1), CP_OK);
  const uint8_t b = 0;
  EXPECT_EQ(TgaWrite(t.h, &b), IFFERR_NOT_SUPPORTED);
  t.Close();
  EXPECT_TRUE(t.file.data.empty());
}

}  // namespace

// The program's PNG reader and writer (tools/png). Every file the writer
// makes is decoded by libpng, Pillow and ImageMagick and must give the same
// pixels; the reader must give what libpng gives with the transforms the
// program used before (16 to 8 bits scaled, alpha stripped, low-bit grey
// expanded, palette indices unpacked, interlacing undone), and must fail
// cleanly on damaged files.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tga_png.h"
#include "tga_png_fastdeflate.h"
#include "tga_png_filter.h"
#include "tga_png_unfilter.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace P = tga::png;

uint32_t g_seed = 1;
uint32_t Rand() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 8;
}

// Content that exercises different deflate paths: noise (literals), flat
// rectangles (long matches), gradients (short matches).
Bytes Pixels(uint32_t w, uint32_t h, int channels, int content, uint32_t seed) {
  g_seed = seed;
  Bytes px(static_cast<size_t>(w) * h * static_cast<size_t>(channels));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        uint8_t v = 0;
        switch (content) {
          case 0: v = static_cast<uint8_t>(Rand()); break;
          case 1: v = static_cast<uint8_t>(((x / 13) * 37 + (y / 7) * 11 + static_cast<uint32_t>(c) * 50) & 0xFF); break;
          default: v = static_cast<uint8_t>(x + 2 * y + static_cast<uint32_t>(c) * 9 + (Rand() & 3)); break;
        }
        px[(static_cast<size_t>(y) * w + x) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
      }
  return px;
}

bool ToBytes(void *ctx, const uint8_t *p, size_t n) {
  auto *b = static_cast<Bytes *>(ctx);
  b->insert(b->end(), p, p + n);
  return true;
}

struct Encoded {
  Bytes file;
  P::Result result;
};

Encoded Encode(const Bytes &px, uint32_t w, uint32_t h, uint8_t colourType, const P::WriteOptions &o,
               const std::vector<std::array<uint8_t, 3>> &palette = {}) {
  P::Image img;
  img.width = w;
  img.height = h;
  img.colourType = colourType;
  img.pixels = px.data();
  img.stride = static_cast<size_t>(w) * (colourType == P::kRgb ? 3 : 1);
  img.palette = palette.data();
  img.paletteEntries = palette.size();
  Encoded e;
  e.result = P::Write(img, o, ToBytes, &e.file);
  return e;
}

int MemFd(const Bytes &b) {
  int fd = memfd_create("png", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!b.empty() && write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) {
    close(fd);
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Our reader on a file in memory; the pixels are OutBytes() long.
// prepare: PrepareData first, so that a regular file's image data is read
// while it is inflated (where the build streams) instead of gathered.
P::Result DecodeOnce(const Bytes &file, Bytes *out, P::Header *hdr, bool keepAlpha, bool prepare) {
  int fd = MemFd(file);
  if (fd < 0) return P::Result::Fail(P::Error::kRead, "memfd");
  P::Reader r;
  r.SetKeepAlpha(keepAlpha);
  P::Result res = r.ReadHeader(fd);
  if (res.ok() && prepare) res = r.PrepareData();
  if (res.ok()) {
    if (hdr != nullptr) *hdr = r.header();
    out->assign(static_cast<size_t>(r.header().DecodeBufferBytes()), 0xA5);
    res = r.Decode(out->data(), out->size());
    if (res.ok()) out->resize(static_cast<size_t>(r.header().OutBytes()));
  }
  close(fd);
  return res;
}

// Decodes both ways, which must agree: the same pixels, or the same kind of
// failure.
P::Result Decode(const Bytes &file, Bytes *out, P::Header *hdr = nullptr, bool keepAlpha = false) {
  Bytes streamed;
  P::Result second = DecodeOnce(file, &streamed, nullptr, keepAlpha, true);
  P::Result res = DecodeOnce(file, out, hdr, keepAlpha, false);
  EXPECT_EQ(second.error, res.error) << res.message << " / " << second.message;
  if (res.ok() && second.ok()) {
    EXPECT_TRUE(streamed == *out);
  }
  return res;
}

// libpng with the transforms the program used before; keepAlpha: alpha
// kept and a tRNS key colour expanded to an alpha channel instead.
bool LibpngDecode(const Bytes &file, Bytes *out, uint32_t *w = nullptr, uint32_t *h = nullptr, bool keepAlpha = false) {
  struct Src {
    const Bytes *b;
    size_t pos;
  } src{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep *rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete[] rows;
    return false;
  }
  png_set_read_fn(png, &src, [](png_structp p, png_bytep d, size_t n) {
    auto *s = static_cast<Src *>(png_get_io_ptr(p));
    if (s->pos + n > s->b->size()) png_error(p, "eof");
    std::memcpy(d, s->b->data() + s->pos, n);
    s->pos += n;
  });
  png_read_info(png, info);
  png_uint_32 pw, ph;
  int depth, ct, il;
  png_get_IHDR(png, info, &pw, &ph, &depth, &ct, &il, nullptr, nullptr);
  if (depth == 16) png_set_scale_16(png);
  if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (ct == PNG_COLOR_TYPE_PALETTE && depth < 8) png_set_packing(png);
  if ((ct & PNG_COLOR_MASK_ALPHA) && !keepAlpha) png_set_strip_alpha(png);
  if (keepAlpha && ct != PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t rb = png_get_rowbytes(png, info);
  out->assign(rb * ph, 0);
  rows = new png_bytep[ph];
  for (png_uint_32 y = 0; y < ph; ++y) rows[y] = out->data() + rb * y;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete[] rows;
  if (w != nullptr) *w = pw;
  if (h != nullptr) *h = ph;
  return true;
}

// Writes a PNG of any format through libpng's full interface; rows are in
// the stored layout (16-bit samples big-endian).
Bytes LibpngEncode(uint32_t w, uint32_t h, int depth, int ct, bool interlace, const Bytes &stored,
                   const std::vector<std::array<uint8_t, 3>> &palette = {}, int trns = 0) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, [](png_structp p, png_bytep d, size_t n) { ToBytes(png_get_io_ptr(p), d, n); },
                   [](png_structp) {});
  png_set_IHDR(png, info, w, h, depth, ct, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (auto &c : palette) plte.push_back({c[0], c[1], c[2]});
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  png_byte alpha[256];
  std::memset(alpha, 128, sizeof alpha);
  png_color_16 key = {};
  key.gray = 1;
  key.red = 2;
  if (trns > 0) png_set_tRNS(png, info, alpha, trns, &key);
  png_write_info(png, info);
  const size_t rb = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(stored.data() + rb * y);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::array<uint8_t, 3>> SomePalette(size_t n) {
  std::vector<std::array<uint8_t, 3>> p(n);
  for (size_t i = 0; i < n; ++i)
    p[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 91 + 3)};
  return p;
}

// The pixels as red, green, blue, the way the peers print them.
Bytes ToRgb(const Bytes &px, uint8_t ct, const std::vector<std::array<uint8_t, 3>> &pal) {
  if (ct == P::kRgb) return px;
  Bytes rgb(px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    std::array<uint8_t, 3> c = ct == P::kGray ? std::array<uint8_t, 3>{px[i], px[i], px[i]} : pal[px[i]];
    std::memcpy(&rgb[3 * i], c.data(), 3);
  }
  return rgb;
}

// ---- writer ---------------------------------------------------------------------

struct WriteCase {
  uint32_t w, h;
  uint8_t ct;
  int content;
  P::Filter filter;
  int level;
  int threads;
  size_t bandBytes;  // small values force many bands and joins
  P::WriteOptions Options() const {
    P::WriteOptions o;
    o.filter = filter;
    o.level = level;
    o.threads = threads;
    o.bandBytes = bandBytes;
    return o;
  }
};

class PngWrite : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

std::vector<WriteCase> WriteCases() {
  std::vector<WriteCase> cases;
  const P::Filter filters[] = {P::Filter::kDefault, P::Filter::kNone, P::Filter::kSub,   P::Filter::kUp,
                               P::Filter::kAverage, P::Filter::kPaeth, P::Filter::kAdaptive};
  int i = 0;
  for (uint8_t ct : {P::kGray, P::kRgb, P::kPalette})
    for (P::Filter f : filters)
      for (int level : {0, 1, 4, 6, 12}) {
        const uint32_t sizes[][2] = {{1, 1}, {5, 3}, {97, 61}, {300, 41}};
        const auto &s = sizes[i % 4];
        cases.push_back({s[0], s[1], ct, i % 3, f, level, 1 + i % 4, static_cast<size_t>(i % 5 == 0 ? 0 : 37 * (i % 7) + 1)});
        ++i;
      }
  return cases;
}

TEST_F(PngWrite, EveryFileDecodesIdenticallyInLibpngAndOurReader) {
  for (const WriteCase &c : WriteCases()) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ct " << int{c.ct} << " filter " << static_cast<int>(c.filter)
                                    << " level " << c.level << " threads " << c.threads << " band " << c.bandBytes);
    Bytes px = Pixels(c.w, c.h, c.ct == P::kRgb ? 3 : 1, c.content, c.w * 31 + c.h);
    auto pal = SomePalette(256);
    Encoded e = Encode(px, c.w, c.h, c.ct, c.Options(), pal);
    ASSERT_TRUE(e.result.ok()) << e.result.message;
    Bytes viaLibpng, viaOurs;
    ASSERT_TRUE(LibpngDecode(e.file, &viaLibpng));
    EXPECT_EQ(viaLibpng, px);
    ASSERT_TRUE(Decode(e.file, &viaOurs).ok());
    EXPECT_EQ(viaOurs, px);
  }
}

// Many bands of every size: each join must leave one valid zlib stream
// (libpng checks the Adler-32 and that the stream ends where the image does).
TEST_F(PngWrite, BandsJoinIntoOneStream) {
  for (int content = 0; content < 3; ++content)
    for (size_t band : {size_t{1}, size_t{2}, size_t{100}, size_t{1000}, size_t{70000}})
      for (int level : {0, 1, 6, 9, 12}) {
        SCOPED_TRACE(testing::Message() << "content " << content << " band " << band << " level " << level);
        const uint32_t w = 211, h = 173;
        Bytes px = Pixels(w, h, 3, content, static_cast<uint32_t>(band + level));
        P::WriteOptions o;
        o.level = level;
        o.threads = 3;
        o.bandBytes = band;
        Encoded e = Encode(px, w, h, P::kRgb, o);
        ASSERT_TRUE(e.result.ok()) << e.result.message;
        Bytes back;
        ASSERT_TRUE(LibpngDecode(e.file, &back));
        EXPECT_EQ(back, px);
      }
}

// The same files through Pillow and ImageMagick, as whole processes.
TEST_F(PngWrite, PillowAndImageMagickDecodeTheSamePixels) {
  const bool havePil = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  const bool haveIm = std::filesystem::exists("/usr/bin/convert");
  if (!havePil && !haveIm) GTEST_SKIP() << "neither Pillow (/usr/bin/python3) nor ImageMagick (/usr/bin/convert)";
  auto pal = SomePalette(200);
  struct Made {
    std::string name;
    Bytes rgb;
  };
  std::vector<Made> made;
  int n = 0;
  for (const WriteCase &c : WriteCases()) {
    // A spread of the cases, one level of each five in turn (each peer run
    // costs a process).
    const int k = n++;
    if (k % 5 != (k / 5) % 5) continue;
    Bytes px = Pixels(c.w, c.h, c.ct == P::kRgb ? 3 : 1, c.content, c.w + 7 * c.h);
    if (c.ct == P::kPalette)
      for (auto &v : px) v = static_cast<uint8_t>(v % pal.size());
    Encoded e = Encode(px, c.w, c.h, c.ct, c.Options(), pal);
    ASSERT_TRUE(e.result.ok());
    std::string base = "w";
    base += std::to_string(n);
    base += ".png";
    std::string name = dir_.file(base);
    testutil::WriteFile(name, e.file);
    made.push_back({name, ToRgb(px, c.ct, pal)});
  }
  if (havePil) {
    std::string script = dir_.file("dump.py");
    std::FILE *f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
               "    Image.open(p).convert('RGB').save(p + '.pil.ppm')\n", f);
    std::fclose(f);
    std::string cmd = "/usr/bin/python3 " + script;
    for (auto &m : made) cmd += " " + m.name;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  for (auto &m : made) {
    SCOPED_TRACE(m.name);
    auto body = [](const std::string &path) {
      Bytes b = testutil::ReadFile(path);
      // Skip the three header lines of a binary PPM.
      size_t pos = 0;
      for (int lines = 0; lines < 3 && pos < b.size(); ++pos)
        if (b[pos] == '\n') ++lines;
      return Bytes(b.begin() + static_cast<long>(pos), b.end());
    };
    if (havePil) {
      EXPECT_EQ(body(m.name + ".pil.ppm"), m.rgb) << "Pillow";
    }
    if (haveIm) {
      std::string cmd = "/usr/bin/convert " + m.name + " -depth 8 rgb:" + m.name + ".im.rgb";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_EQ(testutil::ReadFile(m.name + ".im.rgb"), m.rgb) << "ImageMagick";
    }
  }
}

// The fast level on images large enough for long runs, many bands and
// blocks whose codes differ, in every colour type with alpha, through
// libpng, our reader, Pillow and ImageMagick.
TEST_F(PngWrite, FastLevelDecodesIdenticallyInEveryPeer) {
  const bool havePil = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  const bool haveIm = std::filesystem::exists("/usr/bin/convert");
  struct Case {
    uint8_t ct;
    int ch;
    const char *mode;  // Pillow's mode and ImageMagick's raw format
    const char *imFormat;
  };
  const Case cases[] = {{P::kGray, 1, "L", "gray"}, {P::kGrayAlpha, 2, "LA", ""}, {P::kRgb, 3, "RGB", "rgb"},
                        {P::kRgba, 4, "RGBA", "rgba"}};
  int n = 0;
  for (const Case &c : cases)
    for (int content = 0; content < 4; ++content) {
      const uint32_t w = 517, h = 203;
      SCOPED_TRACE(testing::Message() << "ct " << int{c.ct} << " content " << content);
      Bytes px = Pixels(w, h, c.ch, content % 3, 1000u + static_cast<uint32_t>(content));
      if (content == 3) {  // long runs of one byte value, across rows and bands
        for (size_t i = 0; i < px.size(); ++i) px[i] = (i / 997) % 3 == 0 ? static_cast<uint8_t>(i / 4000) : px[i];
      }
      P::Image img;
      img.width = w;
      img.height = h;
      img.colourType = c.ct;
      img.pixels = px.data();
      img.stride = static_cast<size_t>(w) * static_cast<size_t>(c.ch);
      P::WriteOptions o;
      o.level = 1;
      o.threads = 1 + content % 3;
      o.bandBytes = content == 0 ? 0 : 5000 * static_cast<size_t>(content);
      Bytes file;
      ASSERT_TRUE(P::Write(img, o, ToBytes, &file).ok());
      Bytes back, ours;
      ASSERT_TRUE(LibpngDecode(file, &back, nullptr, nullptr, true));
      EXPECT_EQ(back, px);
      ASSERT_TRUE(Decode(file, &ours, nullptr, true).ok());
      EXPECT_EQ(ours, px);
      const std::string name = dir_.file("fast" + std::to_string(n++) + ".png");
      testutil::WriteFile(name, file);
      if (havePil) {
        const std::string cmd = std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                            "im = Image.open(sys.argv[1]); assert im.mode == '") +
                                c.mode + "'; open(sys.argv[1] + '.raw', 'wb').write(im.tobytes())\" " + name;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(testutil::ReadFile(name + ".raw"), px) << "Pillow";
      }
      if (haveIm && c.imFormat[0] != '\0') {
        const std::string cmd = "/usr/bin/convert " + name + " -depth 8 " + c.imFormat + ":" + name + ".im";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(testutil::ReadFile(name + ".im"), px) << "ImageMagick";
      }
    }
}

// The fast deflate alone: joined pieces of every kind of content inflate
// (zlib) to the input, including counts so skewed that the Huffman codes
// must be cut to 15 bits, runs longer than a match and pieces of one byte.
TEST(PngFastDeflate, PiecesInflateToTheirInput) {
  std::vector<Bytes> inputs;
  inputs.push_back(Bytes{7});
  inputs.push_back(Bytes(100000, 0));
  Bytes noise(300000);
  for (auto &v : noise) v = static_cast<uint8_t>(Rand());
  inputs.push_back(noise);
  Bytes skewed;  // Fibonacci-like counts: an unlimited Huffman code would be over 20 bits deep
  uint32_t a = 1, b = 1;
  for (int sym = 0; sym < 26; ++sym) {
    for (uint32_t k = 0; k < a; ++k) skewed.push_back(static_cast<uint8_t>(sym * 9 + (k & 1)));
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  for (size_t i = 0; i + 1 < skewed.size(); i += 2) std::swap(skewed[i], skewed[skewed.size() - 1 - i]);
  inputs.push_back(skewed);
  Bytes mixed(200000);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = (i / 300) % 2 == 0 ? static_cast<uint8_t>(i / 3000) : static_cast<uint8_t>(Rand() & 7);
  inputs.push_back(mixed);
  for (size_t t = 0; t < inputs.size(); ++t) {
    const Bytes &in = inputs[t];
    for (size_t pieceBytes : {size_t{1}, size_t{3}, size_t{4096}, size_t{65536}, in.size()}) {
      if (pieceBytes == 1 && in.size() > 5000) continue;
      SCOPED_TRACE(testing::Message() << "input " << t << " piece " << pieceBytes);
      Bytes stream;
      for (size_t off = 0; off < in.size(); off += pieceBytes) {
        const size_t take = std::min(pieceBytes, in.size() - off);
        Bytes out(P::FastDeflateBound(take));
        const size_t size = P::FastDeflate(in.data() + off, take, off + take == in.size(), out.data());
        ASSERT_LE(size, out.size());
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<long>(size));
      }
      z_stream z = {};
      ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
      Bytes back(in.size() + 16);
      z.next_in = stream.data();
      z.avail_in = static_cast<uInt>(stream.size());
      z.next_out = back.data();
      z.avail_out = static_cast<uInt>(back.size());
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
      EXPECT_EQ(z.avail_in, 0u);
      back.resize(back.size() - z.avail_out);
      inflateEnd(&z);
      EXPECT_EQ(back, in);
    }
  }
}

// Every SIMD path gives the portable path's bytes, for every filter type,
// pixel size, row length (head, vector body and tail) and first rows.
TEST(PngFilters, SimdPathsGiveThePortableBytes) {
  Bytes cur(300), prev(300);
  for (auto &v : cur) v = static_cast<uint8_t>(Rand());
  for (auto &v : prev) v = static_cast<uint8_t>(Rand());
  for (size_t i = 0; i < 60; ++i) cur[i] = prev[i] = static_cast<uint8_t>(i < 30 ? 0 : 255);  // extremes for Paeth
  int checked = 0;
  for (P::FilterPath path : {P::FilterPath::kSse2, P::FilterPath::kAvx2, P::FilterPath::kBest}) {
    if (!P::FilterPathAvailable(path)) continue;
    for (int type = 0; type <= 4; ++type)
      for (int bpp = 1; bpp <= 4; ++bpp)
        for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{64}, size_t{97},
                         size_t{300}})
          for (size_t off : {size_t{0}, size_t{1}}) {
            if (off + n > cur.size()) continue;
            for (bool first : {false, true}) {
              SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " type " << type << " bpp " << bpp
                                              << " n " << n << " off " << off << (first ? " first row" : ""));
              Bytes want(n + 1, 0xEE), got(n + 1, 0xEE);
              const uint8_t *above = first ? nullptr : prev.data() + off;
              P::FilterRowWith(P::FilterPath::kPortable, type, bpp, cur.data() + off, above, n, want.data());
              P::FilterRowWith(path, type, bpp, cur.data() + off, above, n, got.data());
              ASSERT_EQ(got, want);
              ++checked;
            }
          }
    for (size_t n : {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{33}, size_t{300}})
      EXPECT_EQ(P::SumAbsWith(path, cur.data(), n), P::SumAbsWith(P::FilterPath::kPortable, cur.data(), n));
  }
  EXPECT_GT(checked, 0);
  // The portable filters against the definition, byte by byte, on the noise.
  for (int bpp = 1; bpp <= 4; ++bpp) {
    Bytes out(cur.size());
    P::FilterRowWith(P::FilterPath::kPortable, 4, bpp, cur.data(), prev.data(), cur.size(), out.data());
    for (size_t i = 0; i < cur.size(); ++i) {
      const int A = i >= static_cast<size_t>(bpp) ? cur[i - bpp] : 0, B = prev[i], C = i >= static_cast<size_t>(bpp) ? prev[i - bpp] : 0;
      const int p = A + B - C, pa = std::abs(p - A), pb = std::abs(p - B), pc = std::abs(p - C);
      const int pred = pa <= pb && pa <= pc ? A : pb <= pc ? B : C;
      ASSERT_EQ(out[i], static_cast<uint8_t>(cur[i] - pred)) << "bpp " << bpp << " i " << i;
    }
  }
}

TEST(PngWriteFailures, SinkErrorsInterruptsAndBadArguments) {
  Bytes px = Pixels(64, 64, 3, 0, 5);
  P::Image img;
  img.width = img.height = 64;
  img.colourType = P::kRgb;
  img.pixels = px.data();
  img.stride = 64 * 3;
  P::WriteOptions o;
  EXPECT_EQ(P::Write(img, o, [](void *, const uint8_t *, size_t) { return false; }, nullptr).error, P::Error::kWrite);
  o.interrupted = [] { return true; };
  Bytes out;
  EXPECT_EQ(P::Write(img, o, ToBytes, &out).error, P::Error::kInterrupted);
  o.interrupted = nullptr;
  o.level = 13;
  EXPECT_EQ(P::Write(img, o, ToBytes, &out).error, P::Error::kUsage);
  o.level = 6;
  img.stride = 10;
  EXPECT_EQ(P::Write(img, o, ToBytes, &out).error, P::Error::kUsage);
  img.stride = 64 * 3;
  img.colourType = P::kRgba;
  EXPECT_EQ(P::Write(img, o, ToBytes, &out).error, P::Error::kUsage);
}

// ---- reader -----------------------------------------------------------------------

struct ReadCase {
  int ct, depth;
  bool interlace;
  int trns;  // tRNS entries (palette) or 1 for a grey/rgb key
};

TEST(PngRead, EveryFormatAsLibpngReadsIt) {
  std::vector<ReadCase> cases;
  for (bool il : {false, true}) {
    for (int d : {1, 2, 4, 8, 16}) cases.push_back({PNG_COLOR_TYPE_GRAY, d, il, d == 8 ? 1 : 0});
    for (int d : {1, 2, 4, 8}) cases.push_back({PNG_COLOR_TYPE_PALETTE, d, il, d == 4 ? 3 : 0});
    for (int d : {8, 16}) {
      cases.push_back({PNG_COLOR_TYPE_RGB, d, il, d == 16 ? 1 : 0});
      cases.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, d, il, 0});
      cases.push_back({PNG_COLOR_TYPE_RGB_ALPHA, d, il, 0});
    }
  }
  const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {9, 9}, {37, 21}};
  int i = 0;
  for (const ReadCase &c : cases) {
    for (auto &s : sizes) {
      const uint32_t w = s[0], h = s[1];
      SCOPED_TRACE(testing::Message() << "ct " << c.ct << " depth " << c.depth << " interlace " << c.interlace << " "
                                      << w << "x" << h);
      const int ch = c.ct == PNG_COLOR_TYPE_RGB ? 3 : c.ct == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                     : c.ct == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
      const size_t rb = (static_cast<size_t>(w) * static_cast<size_t>(ch * c.depth) + 7) / 8;
      Bytes stored = Pixels(static_cast<uint32_t>(rb), h, 1, i++ % 3, w * h + static_cast<uint32_t>(c.depth));
      auto pal = SomePalette(static_cast<size_t>(1) << c.depth);
      if (c.ct != PNG_COLOR_TYPE_PALETTE) pal.clear();
      Bytes file = LibpngEncode(w, h, c.depth, c.ct, c.interlace, stored, pal, c.trns);
      Bytes expect, got;
      ASSERT_TRUE(LibpngDecode(file, &expect));
      P::Header hdr;
      P::Result r = Decode(file, &got, &hdr);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_EQ(got, expect);
      EXPECT_EQ(hdr.hasTrns, c.trns > 0);
      EXPECT_EQ(hdr.interlaced, c.interlace);
      EXPECT_EQ(hdr.palette.size(), pal.size());
    }
  }
}

// Images of several bands (the streaming reader inflates 256 KiB of rows at
// a time on a thread of its own while the band before is unfiltered) decode
// as libpng reads them, and by rows into the Targa writer's layout too.
TEST(PngRead, LargeImagesDecodeInBandsAsLibpngReadsThem) {
  const ReadCase cases[] = {{PNG_COLOR_TYPE_RGB, 8, false, 0}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 0},
                            {PNG_COLOR_TYPE_GRAY, 1, false, 0}, {PNG_COLOR_TYPE_PALETTE, 8, false, 0}};
  const uint32_t sizes[][2] = {{640, 480}, {300, 300}, {4001, 700}, {1021, 600}};
  for (size_t i = 0; i < 4; ++i) {
    const ReadCase &c = cases[i];
    const uint32_t w = sizes[i][0], h = sizes[i][1];
    SCOPED_TRACE(testing::Message() << "ct " << c.ct << " depth " << c.depth << " " << w << "x" << h);
    const int ch = c.ct == PNG_COLOR_TYPE_RGB ? 3 : c.ct == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    const size_t rb = (static_cast<size_t>(w) * static_cast<size_t>(ch * c.depth) + 7) / 8;
    Bytes stored = Pixels(static_cast<uint32_t>(rb), h, 1, static_cast<int>(i % 3), 17 + static_cast<uint32_t>(i));
    auto pal = SomePalette(c.ct == PNG_COLOR_TYPE_PALETTE ? 256 : 0);
    Bytes file = LibpngEncode(w, h, c.depth, c.ct, false, stored, pal, 0);
    Bytes expect, got;
    ASSERT_TRUE(LibpngDecode(file, &expect));
    P::Header hdr;
    ASSERT_TRUE(Decode(file, &got, &hdr).ok());
    EXPECT_EQ(got, expect);
    int fd = MemFd(file);
    ASSERT_GE(fd, 0);
    P::Reader r;
    ASSERT_TRUE(r.ReadHeader(fd).ok());
    if (r.CanDecodeRows()) {
      P::Reader::RowLayout layout;
      layout.bottomUp = layout.bgr = true;
      const size_t row = static_cast<size_t>(r.header().OutRowBytes()), n = static_cast<size_t>(r.header().OutChannels());
      layout.stride = (row + 3) / 4 * 4;
      Bytes rows(layout.stride * h, 0xA5);
      ASSERT_TRUE(r.PrepareData().ok());
      ASSERT_TRUE(r.DecodeRows(rows.data(), rows.size(), layout).ok());
      for (uint32_t y = 0; y < h; ++y)
        for (size_t x = 0; x < row; ++x) {
          const size_t c3 = x % n, from = n >= 3 && c3 < 3 ? x - c3 + 2 - c3 : x;
          ASSERT_EQ(rows[(h - 1 - y) * layout.stride + x], expect[y * row + from]) << y << " " << x;
        }
    }
    close(fd);
  }
}

// With alpha kept: grey+alpha and RGBA as stored, a tRNS key colour as an
// alpha channel (libpng's tRNS expansion), a palette's tRNS as the entries'
// alpha beside the indices.
TEST(PngRead, AlphaKeptAsLibpngExpandsIt) {
  std::vector<ReadCase> cases;
  for (bool il : {false, true}) {
    for (int d : {1, 2, 4, 8, 16}) cases.push_back({PNG_COLOR_TYPE_GRAY, d, il, 1});
    for (int d : {1, 4, 8}) cases.push_back({PNG_COLOR_TYPE_PALETTE, d, il, 2});
    for (int d : {8, 16}) {
      cases.push_back({PNG_COLOR_TYPE_RGB, d, il, 1});
      cases.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, d, il, 0});
      cases.push_back({PNG_COLOR_TYPE_RGB_ALPHA, d, il, 0});
    }
  }
  int i = 0;
  for (const ReadCase &c : cases) {
    for (const uint32_t w : {1u, 9u, 37u}) {
      const uint32_t h = 5;
      SCOPED_TRACE(testing::Message() << "ct " << c.ct << " depth " << c.depth << " interlace " << c.interlace << " w " << w);
      const int ch = c.ct == PNG_COLOR_TYPE_RGB ? 3 : c.ct == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                     : c.ct == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
      const size_t rb = (static_cast<size_t>(w) * static_cast<size_t>(ch * c.depth) + 7) / 8;
      // Content 1 and 2 have runs of small values, so the key colour occurs.
      Bytes stored = Pixels(static_cast<uint32_t>(rb), h, 1, 1 + i++ % 2, w * h + static_cast<uint32_t>(c.depth));
      // The first pixel of every row is the key colour (grey 1, or red 2,
      // green 0, blue 0: LibpngEncode's key).
      for (uint32_t y = 0; c.trns == 1 && y < h; ++y) {
        uint8_t *row = stored.data() + static_cast<size_t>(y) * rb;
        if (c.ct == PNG_COLOR_TYPE_GRAY && c.depth < 8) {
          const int shift = 8 - c.depth;
          row[0] = static_cast<uint8_t>((row[0] & ((1 << shift) - 1)) | (1 << shift));
        } else if (c.ct == PNG_COLOR_TYPE_GRAY) {
          row[0] = c.depth == 8 ? 1 : 0;
          if (c.depth == 16) row[1] = 1;
        } else {
          const Bytes key = c.depth == 8 ? Bytes{2, 0, 0} : Bytes{0, 2, 0, 0, 0, 0};
          std::copy(key.begin(), key.end(), row);
        }
      }
      auto pal = SomePalette(static_cast<size_t>(1) << c.depth);
      if (c.ct != PNG_COLOR_TYPE_PALETTE) pal.clear();
      Bytes file = LibpngEncode(w, h, c.depth, c.ct, c.interlace, stored, pal, c.trns);
      Bytes expect, got;
      ASSERT_TRUE(LibpngDecode(file, &expect, nullptr, nullptr, true));
      P::Header hdr;
      P::Result r = Decode(file, &got, &hdr, true);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_EQ(got, expect);
      EXPECT_EQ(hdr.OutAlpha(), c.ct != PNG_COLOR_TYPE_PALETTE);
      if (c.trns == 1) {
        // The key colour's pixels became transparent, the others opaque.
        const size_t n = static_cast<size_t>(hdr.OutChannels());
        size_t clear = 0;
        for (size_t k = n - 1; k < got.size(); k += n) clear += got[k] == 0;
        EXPECT_GE(clear, size_t{h});
      }
      if (c.ct == PNG_COLOR_TYPE_PALETTE) {
        ASSERT_EQ(hdr.paletteAlpha.size(), pal.size());
        for (size_t e = 0; e < pal.size(); ++e) EXPECT_EQ(hdr.paletteAlpha[e], e < 2 ? 128 : 255) << e;
      }
    }
  }
}

// Grey+alpha, RGBA and a palette with alpha, written and read back by
// libpng with their alpha; a palette all opaque gets no tRNS.
TEST(PngWriteAlpha, FormsDecodeIdenticallyInLibpng) {
  const uint32_t w = 29, h = 7;
  for (uint8_t ct : {P::kGrayAlpha, P::kRgba, P::kPalette}) {
    for (bool opaque : {false, true}) {
      if (ct != P::kPalette && opaque) continue;
      SCOPED_TRACE(testing::Message() << "ct " << int{ct} << (opaque ? " opaque" : ""));
      const int ch = ct == P::kRgba ? 4 : ct == P::kGrayAlpha ? 2 : 1;
      Bytes px = Pixels(w, h, ch, 2, 77);
      auto pal = SomePalette(256);
      Bytes alpha(256, 255);
      if (!opaque)
        for (size_t e = 0; e < 200; ++e) alpha[e] = static_cast<uint8_t>(e * 5);
      P::Image img;
      img.width = w;
      img.height = h;
      img.colourType = ct;
      img.pixels = px.data();
      img.stride = static_cast<size_t>(w) * static_cast<size_t>(ch);
      img.palette = pal.data();
      img.paletteEntries = pal.size();
      img.paletteAlpha = alpha.data();
      img.paletteAlphaEntries = alpha.size();
      P::WriteOptions o;
      o.threads = 2;
      o.bandBytes = 64;
      Bytes file;
      ASSERT_TRUE(P::Write(img, o, ToBytes, &file).ok());
      EXPECT_EQ(file[25], ct);
      const bool hasTrns = std::search(file.begin(), file.end(), std::begin("tRNS"), std::begin("tRNS") + 4) != file.end();
      EXPECT_EQ(hasTrns, ct == P::kPalette && !opaque);
      Bytes back;
      ASSERT_TRUE(LibpngDecode(file, &back, nullptr, nullptr, true));
      EXPECT_EQ(back, px);
      Bytes ours;
      P::Header hdr;
      ASSERT_TRUE(Decode(file, &ours, &hdr, true).ok());
      EXPECT_EQ(ours, px);
      if (ct == P::kPalette && !opaque) {
        EXPECT_EQ(hdr.paletteAlpha, alpha);
      }
    }
  }
}

TEST(PngRead, ConformanceSetPngFiles) {
  REQUIRE_TESTDATA();
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(testutil::TestData())) {
    if (e.path().extension() != ".png") continue;
    SCOPED_TRACE(e.path().string());
    Bytes file = testutil::ReadFile(e.path().string()), expect, got;
    ASSERT_TRUE(LibpngDecode(file, &expect));
    P::Result r = Decode(file, &got);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(got, expect);
    ++n;
  }
  if (n == 0) GTEST_SKIP() << "no PNG files in the conformance set";
}

// The header is known before any pixel memory is taken, also for sizes no
// machine could decode; the caller refuses them.
TEST(PngRead, HeaderAloneForHugeImages) {
  Bytes file = LibpngEncode(1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, Bytes(4, 9));
  // Patch IHDR to 2^31-1 square and fix its CRC.
  const uint32_t big = 0x7FFFFFFF;
  for (int k = 0; k < 2; ++k) {
    file[16 + 4 * k] = static_cast<uint8_t>(big >> 24);
    file[17 + 4 * k] = static_cast<uint8_t>(big >> 16);
    file[18 + 4 * k] = static_cast<uint8_t>(big >> 8);
    file[19 + 4 * k] = static_cast<uint8_t>(big);
  }
  uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 17));
  for (int k = 0; k < 4; ++k) file[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  int fd = MemFd(file);
  P::Reader r;
  ASSERT_TRUE(r.ReadHeader(fd).ok());
  EXPECT_EQ(r.header().width, big);
  EXPECT_EQ(r.header().OutBytes(), uint64_t{big} * big * 3);
  EXPECT_GE(r.header().DecodeBufferBytes(), uint64_t{big} * big * 4);
  uint8_t small[16];
  EXPECT_EQ(r.Decode(small, sizeof small).error, P::Error::kUsage);
  close(fd);
  // 16-bit RGBA of that size needs more than 64 bits to count: the sizes
  // saturate instead of wrapping to something small.
  file[24] = 16;
  crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 17));
  for (int k = 0; k < 4; ++k) file[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  fd = MemFd(file);
  P::Reader r16;
  ASSERT_TRUE(r16.ReadHeader(fd).ok());
  EXPECT_EQ(r16.header().DecodeBufferBytes(), UINT64_MAX);
  EXPECT_EQ(r16.Decode(small, sizeof small).error, P::Error::kUsage);
  close(fd);
}

// Damaged files fail with a reason, never read or write out of bounds
// (the sanitizer build checks), and a cut file says truncated.
TEST(PngRead, DamagedFilesFailCleanly) {
  auto pal = SomePalette(16);
  Bytes stored = Pixels(40, 30, 1, 2, 3);
  for (auto &v : stored) v &= 0x0F;
  std::vector<Bytes> files = {LibpngEncode(40, 30, 8, PNG_COLOR_TYPE_PALETTE, false, stored, pal),
                              LibpngEncode(20, 10, 16, PNG_COLOR_TYPE_RGB, true, Pixels(120, 10, 1, 0, 4))};
  P::WriteOptions o;
  o.bandBytes = 100;
  files.push_back(Encode(Pixels(50, 50, 3, 2, 9), 50, 50, P::kRgb, o).file);
  for (const Bytes &good : files) {
    Bytes out;
    ASSERT_TRUE(Decode(good, &out).ok());
    // Every cut: truncated (or, in the signature, not a PNG at all).
    for (size_t n = 0; n + 1 < good.size(); ++n) {
      P::Result r = Decode(Bytes(good.begin(), good.begin() + static_cast<long>(n)), &out);
      ASSERT_FALSE(r.ok()) << n;
      EXPECT_EQ(r.error, P::Error::kTruncated) << n << ": " << r.message;
    }
    // Flipped bits anywhere: an error or (in ancillary data, the unchecked
    // bits of the zlib header) a decoded image, never a crash.
    g_seed = 77;
    for (int k = 0; k < 400; ++k) {
      Bytes bad = good;
      size_t at = 8 + Rand() % (bad.size() - 8);
      bad[at] ^= static_cast<uint8_t>(1u << (Rand() % 8));
      (void)Decode(bad, &out);
    }
  }
  // A CRC error in the image data.
  Bytes bad = files[2];
  bad[bad.size() - 20] ^= 0x40;
  Bytes out;
  EXPECT_EQ(Decode(bad, &out).error, P::Error::kCorrupt);
  Bytes notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  EXPECT_EQ(Decode(notPng, &out).error, P::Error::kNotPng);
}


// Every SIMD path this processor has gives the portable path's bytes, for
// every filter type and pixel size, rows of any length, with and without a
// row above, into a separate buffer, in place and shifted down in place
// (as the reader packs rows); nothing after the row is written.
TEST(PngUnfilter, SimdPathsGiveThePortableBytes) {
  const P::UnfilterPath paths[] = {P::UnfilterPath::kSse2, P::UnfilterPath::kSsse3, P::UnfilterPath::kAvx2};
  const size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 47, 48, 64, 100, 999, 4096, 12289};
  int compared = 0;
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    P::UnfilterFn portable = P::UnfilterWith(P::UnfilterPath::kPortable, bpp);
    ASSERT_NE(portable, nullptr);
    EXPECT_FALSE(portable(5, nullptr, nullptr, nullptr, 0));
    for (P::UnfilterPath path : paths) {
      P::UnfilterFn simd = P::UnfilterWith(path, bpp);
      if (simd == nullptr) continue;  // not on this processor
      EXPECT_FALSE(simd(5, nullptr, nullptr, nullptr, 0));
      for (size_t n : lengths)
        for (uint8_t type = 0; type <= 4; ++type)
          for (bool above : {false, true})
            for (int content = 0; content < 2; ++content) {
              SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " bpp " << bpp << " n " << n
                                              << " type " << int{type} << " above " << above << " content " << content);
              g_seed = static_cast<uint32_t>(n * 131 + bpp * 7 + type + (above ? 1000 : 0) + content * 5000);
              // Noise, and small steps (which keep Paeth's three choices all in play).
              Bytes src(n), prev(n);
              for (size_t i = 0; i < n; ++i) {
                src[i] = static_cast<uint8_t>(content == 0 ? Rand() : Rand() % 5);
                prev[i] = static_cast<uint8_t>(content == 0 ? Rand() : 128 + Rand() % 9);
              }
              const uint8_t *up = above ? prev.data() : nullptr;
              Bytes want(n + 16, 0xA5);
              ASSERT_TRUE(portable(type, src.data(), want.data(), up, n));
              Bytes got(n + 16, 0xA5);
              ASSERT_TRUE(simd(type, src.data(), got.data(), up, n));
              ASSERT_EQ(got, want);
              for (size_t shift : {0, 1, 3, 4}) {
                Bytes buf(shift + n + 16, 0x5A);
                std::memcpy(buf.data() + shift, src.data(), n);
                const Bytes before = buf;
                ASSERT_TRUE(simd(type, buf.data() + shift, buf.data(), up, n));
                ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(n), want.begin())) << "shift " << shift;
                ASSERT_TRUE(std::equal(buf.begin() + static_cast<long>(n), buf.end(), before.begin() + static_cast<long>(n)))
                    << "shift " << shift;
              }
              ++compared;
            }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no SIMD path on this processor";
}


// The SIMD copy that swaps red and blue gives the portable bytes for rows of
// every length and writes nothing past the row.
TEST(PngUnfilter, SwappedCopyGivesThePortableBytes) {
  for (size_t channels : {3, 4})
    for (size_t pixels : {0, 1, 4, 5, 6, 7, 10, 16, 21, 100, 4097}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << pixels << " pixels");
      g_seed = static_cast<uint32_t>(pixels * 3 + channels);
      Bytes src(pixels * channels);
      for (auto &v : src) v = static_cast<uint8_t>(Rand());
      Bytes want(src.size() + 16, 0xA5), got(src.size() + 16, 0xA5);
      P::CopySwapRedBluePortable(src.data(), want.data(), pixels, channels);
      P::CopySwapRedBlue(src.data(), got.data(), pixels, channels);
      ASSERT_EQ(got, want);
      for (size_t x = 0; x < pixels; ++x) ASSERT_EQ(want[x * channels], src[x * channels + 2]);
    }
}
}  // namespace

// ---- the program ---------------------------------------------------------------------

#ifdef IFFTGA_TOOL_PATH
// `tga convert` with --png-level and --jobs: every level and thread count
// gives the same pixels, higher levels smaller files, bad levels exit 2.
TEST(PngProgram, LevelsAndThreadsGiveTheSamePixels) {
  testutil::TempDir dir;
  const uint32_t w = 300, h = 200;
  Bytes rgb = Pixels(w, h, 3, 2, 11);
  Bytes tga(18, 0);
  tga[2] = 2;
  tga[12] = static_cast<uint8_t>(w);
  tga[13] = static_cast<uint8_t>(w >> 8);
  tga[14] = static_cast<uint8_t>(h);
  tga[15] = static_cast<uint8_t>(h >> 8);
  tga[16] = 24;
  tga[17] = 0x20;  // top-left origin
  for (size_t i = 0; i < rgb.size(); i += 3) {
    tga.push_back(rgb[i + 2]);
    tga.push_back(rgb[i + 1]);
    tga.push_back(rgb[i]);
  }
  const std::string in = dir.file("in.tga");
  testutil::WriteFile(in, tga);
  auto run = [&](const std::string &args) {
    std::string cmd = std::string(IFFTGA_TOOL_PATH) + " convert -q " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  size_t size0 = 0, size12 = 0;
  for (int level : {0, 1, 5, 12})
    for (int jobs : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " jobs " << jobs);
      std::string base = "o";
      base += std::to_string(level);
      base += '_';
      base += std::to_string(jobs);
      base += ".png";
      const std::string out = dir.file(base);
      ASSERT_EQ(run("--png-level " + std::to_string(level) + " -j " + std::to_string(jobs) + " " + in + " " + out), 0);
      Bytes file = testutil::ReadFile(out), back;
      ASSERT_TRUE(LibpngDecode(file, &back));
      EXPECT_EQ(back, rgb);
      if (level == 0) size0 = file.size();
      if (level == 12) size12 = file.size();
    }
  EXPECT_LT(size12, size0 / 2);
  for (const char *bad : {"--png-level 13", "--png-level -1", "--png-level x", "--png-level"})
    EXPECT_EQ(run(std::string(bad) + " " + in + " " + dir.file("bad.png")), 2) << bad;
}
#endif

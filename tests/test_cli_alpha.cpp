// End-to-end tests of the command-line host's alpha, metadata and output
// choices: round trips through the program exact in all four channels,
// PBM and PAM input, the run-length choice, grey without a colour map, the
// top-left origin, and the files it writes opened by the peers (ImageMagick,
// Pillow, netpbm). Tests that need the module's alpha and metadata
// attributes skip, saying so, while the module lacks them.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_cli_util.h"
#include "testutil.h"

#ifdef IFFTGA_HAVE_PNG
#include <png.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using clitest::CliTest;
using clitest::Result;

// ---- images ---------------------------------------------------------------

using clitest::Form;
using clitest::FormName;
using clitest::HasAlpha;
using clitest::MakePic;
using clitest::Pic;
#ifdef IFFTGA_HAVE_PNG
using clitest::ReadPngRgba;
using clitest::WritePng;
#endif

// The pixels with the rows in the other order.
Bytes UpsideDown(const Pic &p) { return clitest::Flipped(p, true, false).rgba; }

// PAM of the picture: GRAYSCALE(_ALPHA) for grey, RGB(_ALPHA) otherwise.
void WritePam(const std::string &path, const Pic &p) {
  const bool grey = p.form == Form::kGrey || p.form == Form::kGreyAlpha;
  const bool alpha = HasAlpha(p.form);
  const int depth = (grey ? 1 : 3) + (alpha ? 1 : 0);
  std::string hdr = "P7\nWIDTH " + std::to_string(p.w) + "\nHEIGHT " + std::to_string(p.h) + "\nDEPTH " +
                    std::to_string(depth) + "\nMAXVAL 255\n# a comment\nTUPLTYPE " + (grey ? "GRAYSCALE" : "RGB") +
                    (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
  Bytes b(hdr.begin(), hdr.end());
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    if (grey)
      b.push_back(p.rgba[i]);
    else
      b.insert(b.end(), p.rgba.begin() + static_cast<long>(i), p.rgba.begin() + static_cast<long>(i) + 3);
    if (alpha) b.push_back(p.rgba[i + 3]);
  }
  testutil::WriteFile(path, b);
}

// A PNM or PAM file's pixels as RGBA (P5, P6 and P7 of maxval 255), with
// its header's tuple type (or "P5"/"P6").
Bytes ReadNetpbm(const std::string &path, std::string *kind, uint32_t *pw = nullptr, uint32_t *ph = nullptr) {
  Bytes b = testutil::ReadFile(path);
  if (b.size() < 3 || b[0] != 'P') return {};
  size_t pos = 2;
  uint32_t w = 0, h = 0, depth = 0;
  if (b[1] == '7') {
    std::string text(b.begin(), b.end());
    size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return {};
    auto field = [&](const char *key) -> std::string {
      size_t k = text.find(std::string("\n") + key + " ");
      if (k == std::string::npos || k > end) return "";
      size_t v = k + std::strlen(key) + 2;
      return text.substr(v, text.find('\n', v) - v);
    };
    w = static_cast<uint32_t>(std::stoul(field("WIDTH")));
    h = static_cast<uint32_t>(std::stoul(field("HEIGHT")));
    depth = static_cast<uint32_t>(std::stoul(field("DEPTH")));
    *kind = field("TUPLTYPE");
    pos = end + 7;
  } else {
    *kind = std::string("P") + static_cast<char>(b[1]);
    depth = b[1] == '5' ? 1 : 3;
    unsigned long v[3];
    for (int t = 0; t < 3; ++t) {
      while (pos < b.size() && std::isspace(b[pos])) ++pos;
      size_t s = pos;
      while (pos < b.size() && std::isdigit(b[pos])) ++pos;
      v[t] = std::stoul(std::string(b.begin() + static_cast<long>(s), b.begin() + static_cast<long>(pos)));
    }
    w = static_cast<uint32_t>(v[0]);
    h = static_cast<uint32_t>(v[1]);
    ++pos;
  }
  if (pw) *pw = w;
  if (ph) *ph = h;
  Bytes out;
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const unsigned char *s = b.data() + pos + i * depth;
    if (pos + (i + 1) * depth > b.size()) return {};
    if (depth <= 2)
      out.insert(out.end(), {s[0], s[0], s[0], depth == 2 ? s[1] : static_cast<unsigned char>(255)});
    else
      out.insert(out.end(), {s[0], s[1], s[2], depth == 4 ? s[3] : static_cast<unsigned char>(255)});
  }
  return out;
}

// The PNG's IHDR colour type and whether it has a tRNS chunk.
int PngColourType(const std::string &path) {
  Bytes b = testutil::ReadFile(path);
  return b.size() < 29 ? -1 : b[25];
}
bool PngHasTrns(const std::string &path) {
  Bytes b = testutil::ReadFile(path);
  return std::search(b.begin(), b.end(), std::begin("tRNS"), std::begin("tRNS") + 4) != b.end();
}

// ---- Targa bytes ------------------------------------------------------------

struct TgaFacts {
  int idLength, cmapType, type, cmapLength, cmapEntry, width, height, depth, descriptor;
  bool footer;
  long extOffset;  // 0: none
};

TgaFacts Facts(const Bytes &b) {
  TgaFacts f{};
  if (b.size() < 18) return f;
  f = {b[0], b[1], b[2], b[5] | b[6] << 8, b[7], b[12] | b[13] << 8, b[14] | b[15] << 8, b[16], b[17], false, 0};
  static const char kSig[] = "TRUEVISION-XFILE.";
  if (b.size() >= 18 + 26 && std::memcmp(b.data() + b.size() - 18, kSig, 18) == 0) {
    f.footer = true;
    const unsigned char *p = b.data() + b.size() - 26;
    f.extOffset = static_cast<long>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
  return f;
}

// The extension area's attributes type byte (offset 494 in the area).
int AttributesType(const Bytes &b) {
  TgaFacts f = Facts(b);
  if (f.extOffset == 0 || static_cast<size_t>(f.extOffset) + 495 > b.size()) return -1;
  return b[static_cast<size_t>(f.extOffset) + 494];
}

void Le16(Bytes *b, size_t at, unsigned v) {
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}

// A 2 x 2 32-bit file with an ID field, an extension area holding every
// field, and a footer.
Bytes TgaWithMetadata(const std::string &id) {
  Bytes b(18 + id.size(), 0);
  const unsigned char header[18] = {static_cast<unsigned char>(id.size()), 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8};
  std::memcpy(b.data(), header, 18);
  std::memcpy(b.data() + 18, id.data(), id.size());
  const unsigned char px[16] = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 1, 2, 3, 4};
  b.insert(b.end(), px, px + 16);
  const size_t ext = b.size();
  b.resize(ext + 495, 0);
  Le16(&b, ext, 495);
  auto text = [&](size_t at, const std::string &s) { std::memcpy(&b[ext + at], s.data(), s.size()); };
  text(2, "Ann Example");
  text(43, "first line");
  text(43 + 81, "second line");
  const unsigned dt[6] = {12, 31, 2026, 5, 26, 46};
  for (int i = 0; i < 6; ++i) Le16(&b, ext + 367 + 2 * i, dt[i]);
  text(379, "job-7");
  Le16(&b, ext + 420, 1);
  Le16(&b, ext + 422, 2);
  Le16(&b, ext + 424, 3);
  text(426, "paint");
  Le16(&b, ext + 467, 117);
  b[ext + 469] = 'b';
  b[ext + 470] = 11;  // key colour, stored alpha-red-green-blue as a 32-bit value: blue first
  b[ext + 471] = 22;
  b[ext + 472] = 33;
  b[ext + 473] = 44;
  Le16(&b, ext + 474, 1);
  Le16(&b, ext + 476, 1);
  Le16(&b, ext + 478, 22);
  Le16(&b, ext + 480, 10);
  b[ext + 494] = 3;
  Bytes footer(26, 0);
  footer[0] = static_cast<unsigned char>(ext);
  footer[1] = static_cast<unsigned char>(ext >> 8);
  std::memcpy(&footer[8], "TRUEVISION-XFILE.", 18);
  b.insert(b.end(), footer.begin(), footer.end());
  return b;
}

// ---- peers ------------------------------------------------------------------

// Runs a shell command line; true when it exits 0.
bool Sh(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

bool Have(const char *path) { return access(path, X_OK) == 0; }

// Pillow's reading of a file, as RGBA rows top down.
Bytes PillowRgba(const std::string &in, const std::string &out) {
  if (!Sh("/usr/bin/python3 -c \"import sys; from PIL import Image; "
          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
          in + " " + out))
    return {};
  return testutil::ReadFile(out);
}

// ImageMagick's, in the rows it delivers (with or without -auto-orient).
Bytes MagickRgba(const std::string &in, const std::string &out, bool autoOrient) {
  if (!Sh(std::string("/usr/bin/convert ") + in + (autoOrient ? " -auto-orient" : "") + " -depth 8 rgba:" + out))
    return {};
  return testutil::ReadFile(out);
}

// netpbm's: tgatoppm's colours and its alpha output.
Bytes NetpbmRgba(const std::string &in, const std::string &stem, bool alpha) {
  const std::string ppm = stem + ".ppm", pgm = stem + ".pgm";
  if (!Sh("tgatoppm " + (alpha ? "--alphaout=" + pgm + " " : std::string()) + in + " > " + ppm)) return {};
  std::string kind;
  Bytes rgb = ReadNetpbm(ppm, &kind);
  if (alpha) {
    Bytes a = ReadNetpbm(pgm, &kind);
    if (a.size() != rgb.size()) return {};
    for (size_t i = 3; i < rgb.size(); i += 4) rgb[i] = a[i - 3];
  }
  return rgb;
}

// ---- round trips ----------------------------------------------------------------

struct Trip {
  Form form;
  bool pam;  // PAM in and out, else PNG
};

class AlphaTrip : public CliTest, public ::testing::WithParamInterface<Trip> {};

TEST_P(AlphaTrip, ThroughTargaIsExactInEveryChannel) {
  const Trip t = GetParam();
#ifndef IFFTGA_HAVE_PNG
  if (!t.pam) GTEST_SKIP() << "PNG cases need libpng in the test build";
#else
  REQUIRE_MODULE_ALPHA();
  // 37 pixels: rows of 24-bit data carry padding in the module's buffer.
  const Pic pic = MakePic(t.form, 37, 23, 11 + static_cast<unsigned>(t.form));
  const std::string in = F(t.pam ? "in.pam" : "in.png"), out = F(t.pam ? "out.pam" : "out.png");
  if (t.pam)
    WritePam(in, pic);
  else
    WritePng(in, pic);
  for (const char *compress : {"--rle", "--raw"}) {
    SCOPED_TRACE(compress);
    Result r = Run({"convert", compress, in, F("mid.tga")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing reduced, nothing to note
    const Bytes tga = testutil::ReadFile(F("mid.tga"));
    const TgaFacts f = Facts(tga);
    const bool rle = std::string(compress) == "--rle";
    if (t.form == Form::kPaletteAlpha) {
      EXPECT_EQ(f.type, rle ? 9 : 1);
      EXPECT_EQ(f.depth, 8);
      EXPECT_EQ(f.cmapEntry, 32);
    } else {
      EXPECT_EQ(f.type, rle ? 10 : 2);
      EXPECT_EQ(f.depth, 32);
      EXPECT_EQ(f.descriptor & 0x0F, 8);
      // The extension area says what the fourth byte is.
      EXPECT_TRUE(f.footer);
      EXPECT_EQ(AttributesType(tga), 3);
    }
    r = Run({"convert", F("mid.tga"), out});
    ASSERT_EQ(r.exit, 0) << r.err;
    uint32_t w = 0, h = 0;
    Bytes back;
    if (t.pam) {
      std::string kind;
      back = ReadNetpbm(out, &kind, &w, &h);
      EXPECT_EQ(kind, "RGB_ALPHA");
    } else {
      back = ReadPngRgba(out, &w, &h);
      EXPECT_EQ(PngColourType(out), t.form == Form::kPaletteAlpha ? 3 : 6);
      if (t.form == Form::kPaletteAlpha) {
        EXPECT_TRUE(PngHasTrns(out));
      }
    }
    EXPECT_EQ(w, pic.w);
    EXPECT_EQ(h, pic.h);
    EXPECT_TRUE(back == pic.rgba) << "pixels or alpha differ";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Forms, AlphaTrip,
                         ::testing::Values(Trip{Form::kRgba, false}, Trip{Form::kGreyAlpha, false},
                                           Trip{Form::kPaletteAlpha, false}, Trip{Form::kRgba, true},
                                           Trip{Form::kGreyAlpha, true}),
                         [](const auto &info) {
                           return std::string(FormName(info.param.form)) + (info.param.pam ? "Pam" : "Png");
                         });

TEST_F(CliTest, AlphaStaysBetweenPngAndPam) {
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "needs libpng in the test build";
#else
  for (Form form : {Form::kRgba, Form::kGreyAlpha, Form::kPaletteAlpha}) {
    SCOPED_TRACE(FormName(form));
    const Pic pic = MakePic(form, 19, 7, 5);
    WritePng(F("a.png"), pic);
    Result r = Run({"convert", "--format", "pam", F("a.png"), F("a.out")});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::string kind;
    EXPECT_TRUE(ReadNetpbm(F("a.out"), &kind) == pic.rgba);
    EXPECT_EQ(kind, form == Form::kGreyAlpha ? "GRAYSCALE_ALPHA" : "RGB_ALPHA");
    // PAM back to PNG keeps grey with alpha as such; a palette keeps tRNS.
    r = Run({"convert", "--format", "png", form == Form::kPaletteAlpha ? F("a.png") : F("a.out"), F("b.png")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(ReadPngRgba(F("b.png")) == pic.rgba);
    EXPECT_EQ(PngColourType(F("b.png")), form == Form::kRgba ? 6 : form == Form::kGreyAlpha ? 4 : 3);
    if (form == Form::kPaletteAlpha) {
      EXPECT_TRUE(PngHasTrns(F("b.png")));
    }
  }
#endif
}

// tRNS of grey and true colour names one key colour: it becomes alpha 0,
// every other pixel alpha 255 (what libpng's expansion gives).
TEST_F(CliTest, KeyColourTransparencyBecomesAnAlphaChannel) {
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "needs libpng in the test build";
#else
  if (!Have("/usr/bin/python3")) GTEST_SKIP() << "needs Pillow (/usr/bin/python3) to write tRNS key colours";
  ASSERT_TRUE(Sh("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                 "g = Image.new('L', (11, 3)); g.putdata([(i * 37) % 5 * 50 for i in range(33)]); "
                 "g.save(sys.argv[1], transparency=100)\n"
                 "c = Image.new('RGB', (11, 3)); c.putdata([((i % 3) * 9, 1, 2) for i in range(33)]); "
                 "c.save(sys.argv[2], transparency=(9, 1, 2))\n"
                 "b = Image.new('1', (11, 3)); b.putdata([(i % 2) * 255 for i in range(33)]); "
                 "b.save(sys.argv[3], transparency=0)\" " +
                 F("grey.png") + " " + F("rgb.png") + " " + F("bits.png")));
  for (const char *name : {"grey.png", "rgb.png", "bits.png"}) {
    SCOPED_TRACE(name);
    const Bytes expect = ReadPngRgba(F(name));
    ASSERT_EQ(expect.size(), 11u * 3u * 4u);
    Result r = Run({"convert", F(name), F("out.pam")});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::string kind;
    EXPECT_EQ(ReadNetpbm(F("out.pam"), &kind), expect);
    EXPECT_EQ(kind, std::string(name) == "rgb.png" ? "RGB_ALPHA" : "GRAYSCALE_ALPHA");
  }
#endif
}

TEST_F(CliTest, NoAlphaDropsItWithANote) {
  const Pic pic = MakePic(Form::kRgba, 9, 4, 3);
  WritePam(F("a.pam"), pic);
  Result r = Run({"convert", "--no-alpha", F("a.pam"), F("a.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("note: alpha channel dropped"), std::string::npos) << r.err;
  const TgaFacts f = Facts(testutil::ReadFile(F("a.tga")));
  EXPECT_EQ(f.depth, 24);
  EXPECT_EQ(f.descriptor & 0x0F, 0);
  EXPECT_FALSE(f.footer);  // the classic file, byte for byte: 24 bits, no footer
  r = Run({"convert", F("a.tga"), F("b.pam")});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::string kind;
  Bytes back = ReadNetpbm(F("b.pam"), &kind);
  EXPECT_EQ(kind, "RGB");
  ASSERT_EQ(back.size(), pic.rgba.size());
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], i % 4 == 3 ? 255 : pic.rgba[i]) << i;
  // PGM and PPM hold no alpha: said so, without the option.
  r = Run({"convert", F("a.pam"), F("c.ppm")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("alpha channel dropped"), std::string::npos) << r.err;
  EXPECT_EQ(ReadNetpbm(F("c.ppm"), &kind), back);
#ifdef IFFTGA_HAVE_PNG
  WritePng(F("p.png"), MakePic(Form::kPaletteAlpha, 9, 4, 3));
  r = Run({"convert", "--no-alpha", F("p.png"), F("p.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("transparency (tRNS) dropped"), std::string::npos) << r.err;
  EXPECT_EQ(Facts(testutil::ReadFile(F("p.tga"))).cmapEntry, 24);
#endif
}

// ---- PBM and PAM input ------------------------------------------------------------

TEST_F(CliTest, BilevelAndPamInputsBecomeGrey) {
  // 11 x 3: rows of 2 bytes in P4, the last 5 bits padding. 1 is black.
  const std::string bits[3] = {"10110011101", "00000000001", "11111111110"};
  std::string plain = "P1\n# bits\n11 3\n";
  Bytes packed = {'P', '4', '\n', '1', '1', ' ', '3', '\n'};
  Bytes expect;
  for (const std::string &row : bits) {
    plain += row + "\n";
    unsigned char b[2] = {0, 0};
    for (size_t x = 0; x < row.size(); ++x) {
      if (row[x] == '1') b[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
      expect.insert(expect.end(), 3, row[x] == '1' ? 0 : 255);
      expect.push_back(255);
    }
    packed.insert(packed.end(), b, b + 2);
  }
  testutil::WriteFile(F("plain.pbm"), Bytes(plain.begin(), plain.end()));
  testutil::WriteFile(F("packed.pbm"), packed);
  // The same in PAM: BLACKANDWHITE, where 1 is white.
  std::string pam = "P7\nWIDTH 11\nHEIGHT 3\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
  for (const std::string &row : bits)
    for (char c : row) pam += static_cast<char>(c == '1' ? 0 : 1);
  testutil::WriteFile(F("bw.pam"), Bytes(pam.begin(), pam.end()));
  for (const char *name : {"plain.pbm", "packed.pbm", "bw.pam"}) {
    SCOPED_TRACE(name);
    Result r = Run({"convert", F(name), F("out.tga")});
    ASSERT_EQ(r.exit, 0) << r.err;
    const TgaFacts f = Facts(testutil::ReadFile(F("out.tga")));
    EXPECT_TRUE(f.type == 3 || f.type == 11) << f.type;
    EXPECT_EQ(f.depth, 8);
    r = Run({"convert", F("out.tga"), F("out.pgm")});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::string kind;
    EXPECT_EQ(ReadNetpbm(F("out.pgm"), &kind), expect);
    EXPECT_EQ(kind, "P5");
  }
  // 16-bit PAM samples are scaled to 8 bits.
  std::string deep = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  deep += std::string("\xff\xff\x00\x00\x80\x80\xff\xff", 8);
  testutil::WriteFile(F("deep.pam"), Bytes(deep.begin(), deep.end()));
  Result r = Run({"convert", F("deep.pam"), F("deep2.pam")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("16-bit samples reduced to 8 bits"), std::string::npos) << r.err;
  std::string kind;
  EXPECT_EQ(ReadNetpbm(F("deep2.pam"), &kind), (Bytes{255, 255, 255, 0, 128, 128, 128, 255}));
  EXPECT_EQ(kind, "GRAYSCALE_ALPHA");
  // A tuple type the program does not know is refused.
  std::string odd = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMY\nENDHDR\nabc";
  testutil::WriteFile(F("odd.pam"), Bytes(odd.begin(), odd.end()));
  r = Run({"convert", F("odd.pam"), F("odd.tga")});
  EXPECT_EQ(r.exit, 6) << r.err;
  EXPECT_FALSE(fs::exists(F("odd.tga")));
}

// ---- run-length only where it pays ---------------------------------------------------

TEST_F(CliTest, CompressAutoWritesRunLengthOnlyWhenSmaller) {
  auto sizeOf = [&](const std::vector<std::string> &opts, const std::string &in, int *type) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.insert(args.end(), {in, F("o.tga")});
    Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    Bytes b = testutil::ReadFile(F("o.tga"));
    *type = Facts(b).type;
    return b.size();
  };
  // Photo-like noise: raw is smaller; flat areas: run-length is.
  Pic noise = MakePic(Form::kRgb, 64, 48, 1);
  std::mt19937 rng(4);
  for (auto &v : noise.rgba) v = static_cast<unsigned char>(rng());
  for (size_t i = 3; i < noise.rgba.size(); i += 4) noise.rgba[i] = 255;
  Pic flat = noise;
  for (size_t i = 0; i < flat.rgba.size(); ++i) flat.rgba[i] = static_cast<unsigned char>(i % 4 == 3 ? 255 : (i / 4 / 100) * 9);
  WritePam(F("noise.pam"), noise);
  WritePam(F("flat.pam"), flat);
  int type = 0;
  const size_t noiseAuto = sizeOf({}, F("noise.pam"), &type);
  EXPECT_EQ(type, 2);
  const size_t noiseRle = sizeOf({"--rle"}, F("noise.pam"), &type);
  EXPECT_EQ(type, 10);
  EXPECT_LT(noiseAuto, noiseRle);
  EXPECT_EQ(sizeOf({"--compress", "raw"}, F("noise.pam"), &type), noiseAuto);
  const size_t flatAuto = sizeOf({"--compress=auto"}, F("flat.pam"), &type);
  EXPECT_EQ(type, 10);
  EXPECT_LT(flatAuto, sizeOf({"--raw"}, F("flat.pam"), &type));
  EXPECT_EQ(type, 2);
  EXPECT_EQ(sizeOf({"--compress", "rle"}, F("flat.pam"), &type), flatAuto);
  EXPECT_EQ(Run({"convert", "--compress", "zip", F("flat.pam"), F("x.tga")}).exit, 2);
  EXPECT_EQ(Run({"convert", "--origin", "sideways", F("flat.pam"), F("x.tga")}).exit, 2);
}

// ---- grey, origin, metadata ------------------------------------------------------

TEST_F(CliTest, GreyIsWrittenWithoutAColourMapUnlessAsked) {
  const Pic pic = MakePic(Form::kGrey, 13, 5, 8);
  WritePam(F("g.pam"), pic);
  Result r = Run({"convert", "--grey-map", "--raw", F("g.pam"), F("map.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  Bytes b = testutil::ReadFile(F("map.tga"));
  EXPECT_EQ(Facts(b).cmapType, 1);
  EXPECT_EQ(Facts(b).cmapLength, 256);
  REQUIRE_MODULE_ALPHA();
  r = Run({"convert", "--raw", F("g.pam"), F("g.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  b = testutil::ReadFile(F("g.tga"));
  const TgaFacts f = Facts(b);
  EXPECT_EQ(f.cmapType, 0);
  EXPECT_EQ(f.type, 3);
  EXPECT_EQ(b.size(), 18u + 13u * 5u);
  r = Run({"convert", F("g.tga"), F("back.pam")});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::string kind;
  EXPECT_EQ(ReadNetpbm(F("back.pam"), &kind), pic.rgba);
  EXPECT_EQ(kind, "GRAYSCALE");
}

TEST_F(CliTest, TopLeftOriginWritesRowsTopDown) {
  REQUIRE_MODULE_ALPHA();
  const Pic pic = MakePic(Form::kRgba, 6, 5, 2);
  WritePam(F("a.pam"), pic);
  Result r = Run({"convert", "--origin", "top-left", "--raw", F("a.pam"), F("a.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  Bytes b = testutil::ReadFile(F("a.tga"));
  EXPECT_EQ(Facts(b).descriptor & 0x30, 0x20);
  // The first pixel of the file is the top-left one (blue, green, red, alpha).
  ASSERT_GE(b.size(), 18u + 4u);
  EXPECT_EQ(b[18], pic.rgba[2]);
  EXPECT_EQ(b[21], pic.rgba[3]);
  r = Run({"info", F("a.tga")});
  EXPECT_NE(r.out.find("first pixel top-left"), std::string::npos) << r.out;
  r = Run({"convert", F("a.tga"), F("b.pam")});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::string kind;
  EXPECT_EQ(ReadNetpbm(F("b.pam"), &kind), pic.rgba);
  r = Run({"convert", "--origin=bottom-left", "--raw", F("a.pam"), F("c.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Facts(testutil::ReadFile(F("c.tga"))).descriptor & 0x30, 0);
}

TEST_F(CliTest, InfoShowsImageIdAndExtensionAreaAndTargaToTargaKeepsThem) {
  testutil::WriteFile(F("meta.tga"), TgaWithMetadata("sprite #1"));
  Result r = Run({"info", F("meta.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("image ID:   \"sprite #1\""), std::string::npos) << r.out;
  REQUIRE_MODULE_ALPHA();
  for (const char *s : {"alpha:      alpha", "extension:  TGA 2.0 extension area", "author:          Ann Example",
                        "comments:        first line", "second line", "date and time:   2026-12-31 05:26:46",
                        "job:             job-7", "job time:        1:02:03", "software:        paint 1.17b",
                        "key colour:      blue 11, green 22, red 33, alpha 44", "pixel aspect:    1/1",
                        "gamma:           22/10", "attributes type: 3"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  auto json = [&](const std::string &file) {
    Result j = Run({"info", "--json", file});
    EXPECT_EQ(j.exit, 0) << j.err;
    for (const char *s : {"\"image_id\": \"sprite #1\"", "\"alpha_kind\": 3", "\"origin\": \"bottom-left\"",
                          "\"author\": \"Ann Example\"", "\"comments\": \"first line\\nsecond line\"",
                          "\"date_time\": \"2026-12-31 05:26:46\"", "\"job_time\": \"1:02:03\"",
                          "\"software_version\": \"1.17b\"", "\"gamma\": [22, 10]", "\"attributes_type\": 3"})
      EXPECT_NE(j.out.find(s), std::string::npos) << s << "\n" << j.out;
  };
  json(F("meta.tga"));
  // Targa to Targa: the ID and every field come along.
  r = Run({"convert", F("meta.tga"), F("copy.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  json(F("copy.tga"));
  r = Run({"convert", F("copy.tga"), F("copy.png")});
  ASSERT_EQ(r.exit, 0) << r.err;
#ifdef IFFTGA_HAVE_PNG
  const Bytes rgba = ReadPngRgba(F("copy.png"));
  // Rows bottom up in the file: its first pixel is the bottom-left one.
  EXPECT_EQ(rgba, (Bytes{90, 80, 70, 255, 3, 2, 1, 4, 30, 20, 10, 0, 60, 50, 40, 128}));
#endif
  // An extension area whose offset points outside the file reads as none.
  Bytes bad = TgaWithMetadata("x");
  bad[bad.size() - 26 + 2] = 0x7F;
  testutil::WriteFile(F("bad.tga"), bad);
  r = Run({"info", F("bad.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("extension:  TGA 2.0 footer without extension area"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Ann Example"), std::string::npos) << r.out;
}

// ---- truncated data ------------------------------------------------------------

// Run-length data that ends early is reported as truncated in a batch too,
// where the program leaves finding it to the module after the first file.
TEST_F(CliTest, TruncatedRunLengthDataIsFoundInEveryFileOfABatch) {
  const Pic pic = MakePic(Form::kRgba, 40, 30, 12);
  WritePam(F("a.pam"), pic);
  ASSERT_EQ(Run({"convert", "--rle", F("a.pam"), F("whole.tga")}).exit, 0);
  const Bytes whole = testutil::ReadFile(F("whole.tga"));
  const TgaFacts f = Facts(whole);
  // Cut inside the pixel data (before any footer).
  const size_t cut = 18 + (f.extOffset > 0 ? static_cast<size_t>(f.extOffset) - 18 : whole.size() - 18) / 2;
  testutil::WriteFile(F("cut1.tga"), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
  testutil::WriteFile(F("cut2.tga"), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
  fs::create_directory(F("out"));
  Result r = Run({"convert", "-j", "1", F("whole.tga"), F("cut1.tga"), F("cut2.tga"), "-o", F("out")});
  EXPECT_EQ(r.exit, 5) << r.err;
  EXPECT_EQ(r.ErrLines(), 2) << r.err;
  EXPECT_NE(r.err.find("cut1.tga: truncated"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cut2.tga: truncated"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(F("out")), std::vector<std::string>{"whole.png"});
}

// ---- Targa written by the peers -------------------------------------------------------

TEST_F(CliTest, PeerFilesWithAlphaReadWithTheirAlpha) {
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "needs libpng in the test build";
#else
  REQUIRE_MODULE_ALPHA();
  const Pic pic = MakePic(Form::kRgba, 21, 9, 6);
  WritePng(F("src.png"), pic);
  const std::pair<std::string, std::string> writers[] = {
      {"pillow-raw", "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])\""},
      {"pillow-rle", "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                     "Image.open(sys.argv[1]).save(sys.argv[2], compression='tga_rle')\""},
      {"magick-raw", "/usr/bin/convert"},
      {"magick-rle", "/usr/bin/convert -compress RLE"},
      {"magick-top", "/usr/bin/convert -orient TopLeft"},
  };
  for (const auto &[name, cmd] : writers) {
    SCOPED_TRACE(name);
    const std::string tga = F(name + ".tga");
    if (!Sh(cmd + " " + F("src.png") + " " + tga)) {
      ADD_FAILURE() << "the peer did not write " << tga;
      continue;
    }
    Result r = Run({"convert", tga, F(name + ".png")});
    ASSERT_EQ(r.exit, 0) << r.err;
    // ImageMagick 6 writes its rows top first under a bottom-left
    // descriptor unless told the orientation, so its files are upside down
    // for every reader that follows the descriptor (Pillow does the same).
    const bool flipped = name == "magick-raw" || name == "magick-rle";
    EXPECT_TRUE(ReadPngRgba(F(name + ".png")) == (flipped ? UpsideDown(pic) : pic.rgba));
    if (flipped && Have("/usr/bin/python3")) {
      EXPECT_TRUE(PillowRgba(tga, F(name + ".raw")) == UpsideDown(pic));
    }
  }
  // Attributes type 0 in an extension area: the fourth byte is no alpha.
  ASSERT_EQ(Run({"convert", F("src.png"), F("ours.tga")}).exit, 0);
  Bytes b = testutil::ReadFile(F("ours.tga"));
  ASSERT_EQ(AttributesType(b), 3);
  b[static_cast<size_t>(Facts(b).extOffset) + 494] = 0;
  testutil::WriteFile(F("type0.tga"), b);
  Result r = Run({"convert", F("type0.tga"), F("type0.png")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(PngColourType(F("type0.png")), 2);
  Bytes back = ReadPngRgba(F("type0.png"));
  ASSERT_EQ(back.size(), pic.rgba.size());
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], i % 4 == 3 ? 255 : pic.rgba[i]) << i;
  r = Run({"info", F("type0.tga")});
  EXPECT_NE(r.out.find("alpha:      none"), std::string::npos) << r.out;
#endif
}

TEST_F(CliTest, ConformanceSetAlphaFilesMatchTheirRenderingsInAllChannels) {
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "needs libpng in the test build";
#else
  REQUIRE_TESTDATA();
  REQUIRE_MODULE_ALPHA();
  const std::pair<const char *, const char *> renderings[] = {
      {"rgb32_bottom_left", "rgb32.0"},          {"rgb32_top_left_rle", "rgb32.0"},
      {"rgb32_top_left_rle_colormap", "rgb32.1"}, {"monochrome16_top_left", "monochrome16"},
      {"monochrome16_top_left_rle", "monochrome16"}};
  for (auto [tga, png] : renderings) {
    SCOPED_TRACE(tga);
    Result r = Run({"convert", (testutil::TestData() / (std::string(tga) + ".tga")).string(), F(std::string(tga) + ".png")});
    ASSERT_EQ(r.exit, 0) << r.err;
    const Bytes ours = ReadPngRgba(F(std::string(tga) + ".png"));
    const Bytes ref = ReadPngRgba((testutil::TestData() / (std::string(png) + ".png")).string());
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == ref) << "differs from " << png << ".png";
    // 16-bit grey stays grey, with its alpha.
    if (std::string(png) == "monochrome16") {
      EXPECT_EQ(PngColourType(F(std::string(tga) + ".png")), 4);
    }
  }
#endif
}

// ---- what the program writes, opened by the peers ---------------------------------------

struct PeerCase {
  Form form;
  bool topLeft;
};

class PeersOpen : public CliTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeersOpen, ProgramOutputWithSamePixelsAndAlpha) {
  const PeerCase c = GetParam();
  // The classic form (24-bit true colour, rows bottom-up, no footer) needs
  // nothing of the module's own attributes.
  if (c.form != Form::kRgb || c.topLeft) REQUIRE_MODULE_ALPHA();
  const Pic pic = MakePic(c.form, 23, 11, 9 + static_cast<unsigned>(c.form));
#ifdef IFFTGA_HAVE_PNG
  WritePng(F("in.png"), pic);
  const std::string in = F("in.png");
#else
  if (c.form == Form::kPaletteAlpha) GTEST_SKIP() << "palette input needs libpng in the test build";
  WritePam(F("in.pam"), pic);
  const std::string in = F("in.pam");
#endif
  for (const char *compress : {"--rle", "--raw"}) {
    SCOPED_TRACE(compress);
    std::vector<std::string> args = {"convert", compress, in, F("out.tga")};
    if (c.topLeft) args.insert(args.begin() + 1, {"--origin", "top-left"});
    Result r = Run(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    // Pillow (9.4) cannot open 32-bit colour map entries ("unrecognized raw
    // mode"); every other form it reads exactly.
    if (Have("/usr/bin/python3")) {
      const Bytes pil = PillowRgba(F("out.tga"), F("pil.raw"));
      if (c.form != Form::kPaletteAlpha || !pil.empty()) {
        EXPECT_TRUE(pil == pic.rgba) << "Pillow";
      }
    }
    if (Have("/usr/bin/convert")) {
      // ImageMagick 6 keeps a Targa in file row order: a top-left file comes
      // out upright as it is, a bottom-left one with -auto-orient. It reads
      // every form exactly, the alpha of 32-bit colour map entries included.
      const Bytes im = MagickRgba(F("out.tga"), F("im.raw"), !c.topLeft);
      EXPECT_TRUE(im == pic.rgba) << "ImageMagick";
      // And the reason for the option: without -auto-orient a bottom-left
      // file comes out upside down there.
      if (!c.topLeft) {
        EXPECT_TRUE(MagickRgba(F("out.tga"), F("im2.raw"), false) == UpsideDown(pic));
      }
    }
    // tgatoppm reads every form, the alpha of 32-bit colour map entries included.
    if (Have("/usr/bin/tgatoppm")) {
      EXPECT_TRUE(NetpbmRgba(F("out.tga"), F("np"), HasAlpha(c.form)) == pic.rgba) << "netpbm";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PeersOpen,
                         ::testing::Values(PeerCase{Form::kRgb, false}, PeerCase{Form::kRgb, true},
                                           PeerCase{Form::kGrey, false}, PeerCase{Form::kGrey, true},
                                           PeerCase{Form::kRgba, false}, PeerCase{Form::kRgba, true},
                                           PeerCase{Form::kGreyAlpha, false}, PeerCase{Form::kGreyAlpha, true},
                                           PeerCase{Form::kPaletteAlpha, false}, PeerCase{Form::kPaletteAlpha, true}),
                         [](const auto &info) {
                           return std::string(FormName(info.param.form)) + (info.param.topLeft ? "TopLeft" : "BottomLeft");
                         });

}  // namespace

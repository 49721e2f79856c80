// Peer conformance of the Targa filter. Other Targa codecs run as real
// processes: ImageMagick 6 (/usr/bin/convert), Pillow (the system Python) and
// netpbm. Images this module writes must decode to the same pixels there,
// images those tools write must decode to the same pixels here, and the
// shared conformance set must decode here as ImageMagick decodes it. The
// peers hand their pixels back as binary PNM files in a temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cprc.h"
#include "ifftga.h"
#include "support/peers.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::TempDir;

using peers::kConvert;
using peers::kPamToTga;
using peers::kPython;
using peers::kTgaToPpm;

struct RunResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string err;  // what it wrote to stderr
};

// Runs argv[0] with the arguments; stdout goes to outPath (or /dev/null).
RunResult RunTool(const std::vector<std::string> &argv, const std::string &outPath = "") {
  RunResult r;
  r.status = peers::RunTool(argv, outPath, &r.err);
  return r;
}

// ---- Pixels ----------------------------------------------------------------

// An image in the peers' terms: top row first, red, green, blue per pixel.
struct Rgb {
  int w = 0;
  int h = 0;
  Bytes px;
  const uint8_t *at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Empty string when equal, else where and how the two differ.
std::string Diff(const Rgb &want, const Rgb &got) {
  std::ostringstream s;
  if (want.w != got.w || want.h != got.h || want.px.size() != got.px.size()) {
    s << "size " << got.w << "x" << got.h << ", want " << want.w << "x" << want.h;
    return s.str();
  }
  int n = 0;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      if (std::memcmp(want.at(x, y), got.at(x, y), 3) != 0) {
        if (n++ == 0) {
          const uint8_t *a = want.at(x, y);
          const uint8_t *b = got.at(x, y);
          s << "first difference at x=" << x << " y=" << y << " (from the top): got (" << +b[0] << "," << +b[1]
            << "," << +b[2] << "), want (" << +a[0] << "," << +a[1] << "," << +a[2] << ")";
        }
      }
  if (n != 0) s << "; " << n << " of " << want.w * want.h << " pixels differ";
  return s.str();
}

// Binary PGM or PPM with maxval 255, grey expanded to RGB.
bool ReadPnm(const std::string &path, Rgb *img) {
  const Bytes b = testutil::ReadFile(path);
  size_t i = 0;
  auto token = [&](std::string *t) {
    t->clear();
    while (i < b.size()) {
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') ++i;
      } else if (std::isspace(b[i])) {
        ++i;
      } else {
        break;
      }
    }
    while (i < b.size() && !std::isspace(b[i])) t->push_back(static_cast<char>(b[i++]));
    return !t->empty();
  };
  std::string magic, sw, sh, smax;
  if (!token(&magic) || !token(&sw) || !token(&sh) || !token(&smax)) return false;
  if ((magic != "P5" && magic != "P6") || smax != "255") return false;
  ++i;  // the single white-space byte before the raster
  const int ch = magic == "P6" ? 3 : 1;
  img->w = std::stoi(sw);
  img->h = std::stoi(sh);
  const size_t n = static_cast<size_t>(img->w) * img->h;
  if (b.size() - i < n * ch) return false;
  img->px.resize(n * 3);
  for (size_t p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) img->px[p * 3 + c] = b[i + p * ch + (ch == 3 ? c : 0)];
  return true;
}

void WritePnm(const std::string &path, int w, int h, int ch, const Bytes &px) {
  std::string hdr = std::string(ch == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(hdr.begin(), hdr.end());
  b.insert(b.end(), px.begin(), px.end());
  testutil::WriteFile(path, b);
}

// ---- Content ---------------------------------------------------------------

// Pixel values of one image (1 or 3 bytes each, top row first) in stretches
// of runs (short, and longer than a packet can hold) and noise.
Bytes Content(int w, int h, int cb, uint32_t seed, int levels = 256) {
  std::mt19937 rng(seed);
  auto value = [&] { return static_cast<uint8_t>(rng() % static_cast<uint32_t>(levels)); };
  Bytes px(static_cast<size_t>(w) * h * cb);
  size_t p = 0;
  const size_t n = static_cast<size_t>(w) * h;
  while (p < n) {
    static constexpr int kLengths[] = {1, 2, 3, 5, 17, 128, 129, 150};
    const size_t len = std::min<size_t>(kLengths[rng() % 8], n - p);
    uint8_t v[3] = {value(), value(), value()};
    const bool fRun = rng() % 2 == 0;
    for (size_t k = 0; k < len; ++k, ++p) {
      for (int c = 0; c < cb; ++c) px[p * cb + c] = fRun ? v[c] : value();
      // Neighbours that differ only in one channel must not merge into a run.
      if (fRun && cb == 3 && k + 1 == len && p + 1 < n) v[2] = static_cast<uint8_t>(v[2] + 1);
    }
  }
  return px;
}

// A colour map of 256 entries, blue, green, red, fourth byte.
Bytes RandomMap(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes m(1024);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : rng());
  return m;
}

Bytes RampMap() {
  Bytes m(1024);
  for (int i = 0; i < 256; ++i) m[i * 4] = m[i * 4 + 1] = m[i * 4 + 2] = static_cast<uint8_t>(i);
  return m;
}

// Expands top-first pixel values (indices, grey levels or red, green, blue)
// to RGB.
Rgb Expand(int w, int h, int32_t colorType, const Bytes &px, const Bytes &map) {
  Rgb r{w, h, Bytes(static_cast<size_t>(w) * h * 3)};
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
    uint8_t *d = &r.px[p * 3];
    if (colorType == IFFCOLOR_PALETTE) {
      const uint8_t *e = &map[px[p] * 4u];
      d[0] = e[2], d[1] = e[1], d[2] = e[0];
    } else if (colorType == IFFCOLOR_GRAY) {
      d[0] = d[1] = d[2] = px[p];
    } else {
      std::memcpy(d, &px[p * 3], 3);
    }
  }
  return r;
}

// ---- This filter -----------------------------------------------------------

int32_t Query(IFFHANDLE *h, uint32_t id) {
  int32_t v = -1;
  EXPECT_EQ(TgaQueryAttr(h, id, sizeof v, &v), CP_OK) << "attribute " << id;
  return v;
}

CPRC Set(IFFHANDLE *h, uint32_t id, int32_t v) { return TgaSetAttr(h, id, sizeof v, &v); }

int64_t Stride(int w, int bpp) { return (static_cast<int64_t>(w) * bpp + 31) / 32 * 4; }

// Writes top-first pixel values (indices or grey levels, or red, green, blue)
// through the filter over a file descriptor, as a host does: rows bottom-up,
// blue, green, red, padding bytes that must not reach the file.
::testing::AssertionResult WriteHere(const std::string &path, int w, int h, int32_t colorType, uint32_t comp,
                                     const Bytes &px, const Bytes *map) {
  const int cb = colorType == IFFCOLOR_RGB ? 3 : 1;
  const int64_t stride = Stride(w, cb * 8);
  Bytes buf(static_cast<size_t>(stride * h), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *s = &px[(static_cast<size_t>(y) * w + x) * cb];
      uint8_t *d = &buf[static_cast<size_t>((h - 1 - y) * stride + x * cb)];
      if (cb == 1) {
        d[0] = s[0];
      } else {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
      }
    }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot create " << path;
  IFFHANDLE *hIff = nullptr;
  CPRC rc = TgaOpen(fd, &hIff, IFFMODE_WRITE, 0);
  if (rc != CP_OK) {
    close(fd);
    return ::testing::AssertionFailure() << "TgaOpen: " << rc;
  }
  const struct {
    uint32_t id;
    int32_t v;
  } attrs[] = {{IFFATTR_WIDTH, w},
               {IFFATTR_HEIGHT, h},
               {IFFATTR_BITS_PER_PIXEL, cb * 8},
               {IFFATTR_COLOR_TYPE, colorType},
               {IFFATTR_COMPRESSION, static_cast<int32_t>(comp)}};
  for (const auto &a : attrs)
    if (rc == CP_OK) rc = Set(hIff, a.id, a.v);
  if (rc == CP_OK && map != nullptr) rc = TgaSetAttr(hIff, IFFATTR_COLOR_MAP, static_cast<uint32_t>(map->size()), map->data());
  if (rc == CP_OK) rc = TgaWrite(hIff, buf.data());
  const CPRC rcClose = TgaClose(hIff);
  close(fd);
  if (rc != CP_OK || rcClose != CP_OK)
    return ::testing::AssertionFailure() << "write " << rc << ", close " << rcClose;
  return ::testing::AssertionSuccess();
}

// What a read through the filter over a file descriptor delivers.
struct Decoded {
  CPRC rc = CP_OK;
  int32_t colorType = 0;
  int32_t bpp = 0;
  Rgb rgb;  // indices expanded through the queried colour map
};

Decoded ReadHere(const std::string &path) {
  Decoded d;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    d.rc = CPERR_FILE_OPEN;
    return d;
  }
  IFFHANDLE *h = nullptr;
  d.rc = TgaOpen(fd, &h, IFFMODE_READ, 0);
  if (d.rc != CP_OK) {
    close(fd);
    return d;
  }
  const int32_t w = Query(h, IFFATTR_WIDTH);
  const int32_t ht = Query(h, IFFATTR_HEIGHT);
  d.bpp = Query(h, IFFATTR_BITS_PER_PIXEL);
  d.colorType = Query(h, IFFATTR_COLOR_TYPE);
  const int32_t stride = Query(h, IFFATTR_BYTES_PER_LINE);
  EXPECT_EQ(stride, Stride(w, d.bpp)) << path;
  Bytes buf(static_cast<size_t>(stride) * ht, 0xA5);
  Bytes map(1024);
  d.rc = TgaRead(h, buf.data());
  if (d.rc == CP_OK && d.colorType == IFFCOLOR_PALETTE)
    d.rc = TgaQueryAttr(h, IFFATTR_COLOR_MAP, static_cast<uint32_t>(map.size()), map.data());
  EXPECT_EQ(TgaClose(h), CP_OK) << path;
  close(fd);
  if (d.rc != CP_OK) return d;
  const int cb = d.bpp / 8;
  Bytes px(static_cast<size_t>(w) * ht * cb);
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *s = &buf[static_cast<size_t>((ht - 1 - y)) * stride + static_cast<size_t>(x) * cb];
      uint8_t *t = &px[(static_cast<size_t>(y) * w + x) * cb];
      if (cb == 1) {
        t[0] = s[0];
      } else {
        t[0] = s[2], t[1] = s[1], t[2] = s[0];
      }
    }
  d.rgb = Expand(w, ht, d.bpp == 24 ? IFFCOLOR_RGB : d.colorType, px, map);
  return d;
}

// ---- The peers as decoders -------------------------------------------------

// ImageMagick 6 keeps the origin as metadata and delivers rows in file order
// unless told to orient the image; alpha is dropped, the colour kept.
::testing::AssertionResult DecodeImageMagick(const std::string &tga, Rgb *img) {
  const std::string out = tga + ".im.ppm";
  const RunResult r = RunTool({kConvert, tga, "-auto-orient", "-alpha", "off", "-depth", "8", "ppm:" + out});
  if (r.status != 0 || !r.err.empty())
    return ::testing::AssertionFailure() << "convert " << tga << ": status " << r.status << ": " << r.err;
  if (!ReadPnm(out, img)) return ::testing::AssertionFailure() << "convert wrote no readable PPM for " << tga;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DecodeNetpbm(const std::string &tga, Rgb *img) {
  const std::string out = tga + ".pbm.ppm";
  const RunResult r = RunTool({kTgaToPpm, tga}, out);
  if (r.status != 0) return ::testing::AssertionFailure() << "tgatoppm " << tga << ": status " << r.status << ": " << r.err;
  if (!ReadPnm(out, img)) return ::testing::AssertionFailure() << "tgatoppm wrote no readable PPM for " << tga;
  return ::testing::AssertionSuccess();
}

// One Python process for many files: each becomes <file>.pil.ppm (RGB, alpha
// dropped), and an image with grey and alpha also <file>.pil.a.pgm.
constexpr const char *kPillowDecode = R"(
import sys
from PIL import Image
for f in sys.argv[1:]:
    im = Image.open(f)
    im.load()
    im.convert('RGB').save(f + '.pil.ppm', 'PPM')
    if im.mode == 'LA':
        im.getchannel('A').save(f + '.pil.a.pgm', 'PPM')
)";

::testing::AssertionResult DecodePillow(const std::vector<std::string> &tgas) {
  std::vector<std::string> argv = {kPython, "-c", kPillowDecode};
  argv.insert(argv.end(), tgas.begin(), tgas.end());
  const RunResult r = RunTool(argv);
  if (r.status != 0) return ::testing::AssertionFailure() << "Pillow: status " << r.status << ": " << r.err;
  return ::testing::AssertionSuccess();
}

// ---- Files written here ----------------------------------------------------

struct WriteCase {
  const char *name;
  int32_t colorType;
  uint32_t comp;
  int w;
  int h;
  int map;  // 0 none set (all zero), 1 random, 2 grey ramp
};

// Every written image type at both compressions; widths that need row
// padding (13 at 8 bits, 13 and 7 at 24) or none (64), rows longer than a
// packet (200), one pixel, and images larger than the filter's 64 KiB
// buffer.
const WriteCase kWriteCases[] = {
    {"pal_raw_13x7", IFFCOLOR_PALETTE, IFFCOMP_NONE, 13, 7, 1},
    {"pal_rle_13x7", IFFCOLOR_PALETTE, IFFCOMP_RLE, 13, 7, 1},
    {"pal_raw_64x7", IFFCOLOR_PALETTE, IFFCOMP_NONE, 64, 7, 1},
    {"pal_rle_200x3", IFFCOLOR_PALETTE, IFFCOMP_RLE, 200, 3, 1},
    {"rgb_raw_13x7", IFFCOLOR_RGB, IFFCOMP_NONE, 13, 7, 0},
    {"rgb_rle_13x7", IFFCOLOR_RGB, IFFCOMP_RLE, 13, 7, 0},
    {"rgb_raw_64x7", IFFCOLOR_RGB, IFFCOMP_NONE, 64, 7, 0},
    {"rgb_rle_64x7", IFFCOLOR_RGB, IFFCOMP_RLE, 64, 7, 0},
    {"rgb_rle_200x3", IFFCOLOR_RGB, IFFCOMP_RLE, 200, 3, 0},
    {"rgb_rle_1x1", IFFCOLOR_RGB, IFFCOMP_RLE, 1, 1, 0},
    {"rgb_raw_7x5", IFFCOLOR_RGB, IFFCOMP_NONE, 7, 5, 0},
    {"rgb_raw_301x90", IFFCOLOR_RGB, IFFCOMP_NONE, 301, 90, 0},
    {"rgb_rle_301x200", IFFCOLOR_RGB, IFFCOMP_RLE, 301, 200, 0},
    {"grey_raw_13x7", IFFCOLOR_GRAY, IFFCOMP_NONE, 13, 7, 2},
    {"grey_rle_13x7", IFFCOLOR_GRAY, IFFCOMP_RLE, 13, 7, 2},
    {"grey_raw_64x7", IFFCOLOR_GRAY, IFFCOMP_NONE, 64, 7, 2},
    {"grey_rle_200x3", IFFCOLOR_GRAY, IFFCOMP_RLE, 200, 3, 2},
    {"grey_rle_13x7_zeromap", IFFCOLOR_GRAY, IFFCOMP_RLE, 13, 7, 0},
    {"grey_raw_64x7_zeromap", IFFCOLOR_GRAY, IFFCOMP_NONE, 64, 7, 0},
};

struct Written {
  const WriteCase *c;
  std::string path;
  Rgb want;
};

// Writes every case into dir; the expected picture is the grey level itself
// for grey images, whatever map the file carries.
std::vector<Written> WriteAll(const TempDir &dir) {
  std::vector<Written> out;
  uint32_t seed = 1;
  for (const WriteCase &c : kWriteCases) {
    const int cb = c.colorType == IFFCOLOR_RGB ? 3 : 1;
    const Bytes px = Content(c.w, c.h, cb, seed++);
    const Bytes map = c.map == 1 ? RandomMap(seed++) : c.map == 2 ? RampMap() : Bytes(1024);
    Written wr{&c, dir.file(std::string(c.name) + ".tga"), Expand(c.w, c.h, c.colorType, px, map)};
    if (c.colorType == IFFCOLOR_GRAY) wr.want = Expand(c.w, c.h, c.colorType, px, RampMap());
    EXPECT_TRUE(WriteHere(wr.path, c.w, c.h, c.colorType, c.comp, px, c.map != 0 ? &map : nullptr)) << c.name;
    // The header says what the case means to cover.
    const Bytes file = testutil::ReadFile(wr.path);
    const uint8_t type = c.colorType == IFFCOLOR_PALETTE ? 1 : c.colorType == IFFCOLOR_RGB ? 2 : 3;
    EXPECT_GE(file.size(), 18u) << c.name;
    if (file.size() >= 18) {
      EXPECT_EQ(file[2], type + (c.comp == IFFCOMP_RLE ? 8 : 0)) << c.name;
    }
    out.push_back(std::move(wr));
  }
  return out;
}

TEST(WrittenHere, DecodesInImageMagick) {
  REQUIRE_IMAGEMAGICK6();
  const TempDir dir;
  for (const Written &wr : WriteAll(dir)) {
    // ImageMagick 6 refuses the colour map of a grey file ("invalid colormap
    // index") and decodes it black, whatever the map holds; grey files are
    // checked against Pillow and netpbm.
    if (wr.c->colorType == IFFCOLOR_GRAY) continue;
    Rgb got;
    ASSERT_TRUE(DecodeImageMagick(wr.path, &got)) << wr.c->name;
    EXPECT_EQ(Diff(wr.want, got), "") << wr.c->name;
  }
}

TEST(WrittenHere, DecodesInPillow) {
  REQUIRE_PILLOW();
  const TempDir dir;
  const std::vector<Written> all = WriteAll(dir);
  std::vector<std::string> paths;
  for (const Written &wr : all) paths.push_back(wr.path);
  ASSERT_TRUE(DecodePillow(paths));
  for (const Written &wr : all) {
    Rgb got;
    ASSERT_TRUE(ReadPnm(wr.path + ".pil.ppm", &got)) << wr.c->name;
    // Pillow applies a grey file's colour map to its levels: the all-zero map
    // that a host leaves unset turns the picture black there.
    Rgb want = wr.want;
    if (wr.c->colorType == IFFCOLOR_GRAY && wr.c->map == 0) std::fill(want.px.begin(), want.px.end(), 0);
    EXPECT_EQ(Diff(want, got), "") << wr.c->name;
  }
}

TEST(WrittenHere, DecodesInNetpbm) {
  REQUIRE_NETPBM();
  const TempDir dir;
  for (const Written &wr : WriteAll(dir)) {
    // netpbm takes a grey file's levels as they stand, so the all-zero map
    // does not matter there.
    Rgb got;
    ASSERT_TRUE(DecodeNetpbm(wr.path, &got)) << wr.c->name;
    EXPECT_EQ(Diff(wr.want, got), "") << wr.c->name;
  }
}

// ---- Files the peers write -------------------------------------------------

// A source picture for the peers: RGB, grey, or colour indices over a small
// palette (so that ImageMagick keeps it colour-mapped).
struct Source {
  std::string kind;  // "rgb", "grey", "pal", "rgba"
  int w = 0;
  int h = 0;
  Bytes px;     // PNM raster: RGB or grey, top row first
  Bytes alpha;  // rgba only
  Rgb want;
};

Source MakeSource(const std::string &kind, int w, int h, uint32_t seed) {
  Source s;
  s.kind = kind;
  s.w = w;
  s.h = h;
  if (kind == "grey") {
    s.px = Content(w, h, 1, seed);
    s.want = Expand(w, h, IFFCOLOR_GRAY, s.px, {});
  } else if (kind == "pal") {
    const Bytes idx = Content(w, h, 1, seed, 40);
    const Bytes map = RandomMap(seed + 100);
    s.want = Expand(w, h, IFFCOLOR_PALETTE, idx, map);
    s.px = s.want.px;
  } else {
    s.px = Content(w, h, 3, seed);
    s.want = Expand(w, h, IFFCOLOR_RGB, s.px, {});
    if (kind == "rgba") s.alpha = Content(w, h, 1, seed + 200);
  }
  return s;
}

struct PeerFile {
  std::string name;
  std::string path;
  uint8_t type;  // image type the peer is expected to write
  bool topLeft;
  const Source *src;
};

void ExpectDecodesHere(const PeerFile &f) {
  const Bytes file = testutil::ReadFile(f.path);
  ASSERT_GE(file.size(), 18u) << f.name;
  EXPECT_EQ(file[2], f.type) << f.name << ": the peer wrote another image type";
  EXPECT_EQ((file[17] & 0x20) != 0, f.topLeft) << f.name << ": the peer wrote another origin";
  const Decoded d = ReadHere(f.path);
  ASSERT_EQ(d.rc, CP_OK) << f.name;
  EXPECT_EQ(Diff(f.src->want, d.rgb), "") << f.name;
}

TEST(WrittenByPeer, ImageMagickFilesDecodeHere) {
  REQUIRE_IMAGEMAGICK6();
  const TempDir dir;
  std::map<std::string, Source> srcs;
  for (const char *k : {"rgb", "grey", "pal"}) {
    srcs[k] = MakeSource(k, 13, 7, static_cast<uint32_t>(srcs.size()) + 7);
    const Source &s = srcs[k];
    WritePnm(dir.file(std::string(k) + (k == std::string("grey") ? ".pgm" : ".ppm")), s.w, s.h,
             k == std::string("grey") ? 1 : 3, s.px);
  }
  std::vector<PeerFile> files;
  const struct {
    const char *kind;
    const char *type;
    uint8_t raw;
  } kinds[] = {{"rgb", "TrueColor", 2}, {"grey", "Grayscale", 3}, {"pal", "Palette", 1}};
  for (const auto &k : kinds)
    for (bool rle : {false, true})
      for (bool topLeft : {true, false}) {
        const std::string name = std::string("im_") + k.kind + (rle ? "_rle" : "_raw") + (topLeft ? "_tl" : "_bl");
        const std::string src = dir.file(std::string(k.kind) + (k.kind == std::string("grey") ? ".pgm" : ".ppm"));
        PeerFile f{name, dir.file(name + ".tga"), static_cast<uint8_t>(k.raw + (rle ? 8 : 0)), topLeft,
                   &srcs[k.kind]};
        std::vector<std::string> argv = {kConvert, src};
        // Rows go out in memory order, so a bottom-left file needs them flipped.
        if (topLeft) {
          argv.insert(argv.end(), {"-orient", "TopLeft"});
        } else {
          argv.insert(argv.end(), {"-flip", "-orient", "BottomLeft"});
        }
        argv.insert(argv.end(), {"-type", k.type, "-compress", rle ? "RLE" : "None", "tga:" + f.path});
        const RunResult r = RunTool(argv);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        files.push_back(f);
      }
  for (const PeerFile &f : files) ExpectDecodesHere(f);
}

constexpr const char *kPillowEncode = R"(
import sys
from PIL import Image
a = sys.argv[1:]
for i in range(0, len(a), 6):
    kind, rle, orient, src, extra, out = a[i:i + 6]
    im = Image.open(src)
    if kind == 'pal':
        p = Image.frombytes('P', im.size, im.tobytes())
        p.putpalette(open(extra, 'rb').read())
        im = p
    elif kind == 'rgba':
        im = Image.merge('RGBA', im.split() + (Image.open(extra),))
    im.save(out, 'TGA', rle=(rle == '1'), orientation=int(orient))
)";

TEST(WrittenByPeer, PillowFilesDecodeHere) {
  REQUIRE_PILLOW();
  const TempDir dir;
  std::map<std::string, Source> srcs;
  std::vector<std::string> argv = {kPython, "-c", kPillowEncode};
  std::vector<PeerFile> files;
  const struct {
    const char *kind;
    uint8_t raw;
  } kinds[] = {{"rgb", 2}, {"grey", 3}, {"pal", 1}, {"rgba", 2}};
  for (const auto &k : kinds) {
    // 64 wide: rows that need no padding; 13 for the others.
    Source &s = srcs[k.kind] = MakeSource(k.kind, k.raw == 3 ? 64 : 13, 7, static_cast<uint32_t>(srcs.size()) + 30);
    std::string src = dir.file(std::string(k.kind) + ".src.pnm");
    std::string extra = dir.file(std::string(k.kind) + ".extra");
    if (s.kind == "pal") {
      // The indices as grey, the palette as 768 bytes of red, green, blue.
      Bytes idx(static_cast<size_t>(s.w) * s.h);
      Bytes pal;
      std::map<uint32_t, uint8_t> seen;
      for (size_t p = 0; p < idx.size(); ++p) {
        const uint8_t *c = &s.px[p * 3];
        const uint32_t key = c[0] << 16 | c[1] << 8 | c[2];
        auto it = seen.find(key);
        if (it == seen.end()) {
          it = seen.emplace(key, static_cast<uint8_t>(seen.size())).first;
          pal.insert(pal.end(), c, c + 3);
        }
        idx[p] = it->second;
      }
      pal.resize(768);
      WritePnm(src, s.w, s.h, 1, idx);
      testutil::WriteFile(extra, pal);
    } else {
      WritePnm(src, s.w, s.h, s.kind == "grey" ? 1 : 3, s.px);
      if (s.kind == "rgba") WritePnm(extra, s.w, s.h, 1, s.alpha);
    }
    for (bool rle : {false, true})
      for (bool topLeft : {true, false}) {
        const std::string name = std::string("pil_") + k.kind + (rle ? "_rle" : "_raw") + (topLeft ? "_tl" : "_bl");
        PeerFile f{name, dir.file(name + ".tga"), static_cast<uint8_t>(k.raw + (rle ? 8 : 0)), topLeft, &s};
        argv.insert(argv.end(), {k.kind, rle ? "1" : "0", topLeft ? "1" : "-1", src, extra, f.path});
        files.push_back(f);
      }
  }
  const RunResult r = RunTool(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const PeerFile &f : files) ExpectDecodesHere(f);
}

TEST(WrittenByPeer, NetpbmFilesDecodeHere) {
  REQUIRE_NETPBM();
  const TempDir dir;
  std::map<std::string, Source> srcs;
  std::vector<PeerFile> files;
  const struct {
    const char *kind;
    const char *opt;
    uint8_t raw;
  } kinds[] = {{"rgb", "-rgb", 2}, {"grey", "-mono", 3}, {"pal", "-cmap", 1}};
  for (const auto &k : kinds) {
    Source &s = srcs[k.kind] = MakeSource(k.kind, 13, 7, static_cast<uint32_t>(srcs.size()) + 50);
    const std::string src = dir.file(std::string(k.kind) + ".pnm");
    WritePnm(src, s.w, s.h, s.kind == "grey" ? 1 : 3, s.px);
    for (bool rle : {false, true}) {
      const std::string name = std::string("pbm_") + k.kind + (rle ? "_rle" : "_raw");
      // pamtotga writes bottom-left files.
      PeerFile f{name, dir.file(name + ".tga"), static_cast<uint8_t>(k.raw + (rle ? 8 : 0)), false, &s};
      std::vector<std::string> argv = {kPamToTga, k.opt};
      if (!rle) argv.push_back("-norle");
      argv.push_back(src);
      const RunResult r = RunTool(argv, f.path);
      ASSERT_EQ(r.status, 0) << name << ": " << r.err;
      files.push_back(f);
    }
  }
  for (const PeerFile &f : files) ExpectDecodesHere(f);
}

// ---- The shared conformance set --------------------------------------------

std::vector<std::string> ConformanceFiles() {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(testutil::TestData()))
    if (e.path().extension() == ".tga") v.push_back(e.path().string());
  std::sort(v.begin(), v.end());
  return v;
}

struct TgaInfo {
  uint8_t type = 0;
  uint8_t depth = 0;
};

TgaInfo Info(const std::string &path) {
  const Bytes b = testutil::ReadFile(path);
  return b.size() >= 18 ? TgaInfo{b[2], b[16]} : TgaInfo{};
}

// 15- and 16-bit pixels are compared with Pillow below; the rest (24-bit,
// 32-bit without alpha, colour-mapped through the queried map, grey) must
// match ImageMagick exactly.
TEST(ConformanceSet, DecodesAsInImageMagick) {
  REQUIRE_TESTDATA();
  REQUIRE_IMAGEMAGICK6();
  int n = 0;
  for (const std::string &path : ConformanceFiles()) {
    const std::string name = std::filesystem::path(path).filename().string();
    const TgaInfo info = Info(path);
    if (info.depth == 15 || info.depth == 16) continue;
    const Decoded d = ReadHere(path);
    ASSERT_EQ(d.rc, CP_OK) << name;
    const TempDir dir;
    const std::string copy = dir.file(name);
    std::filesystem::create_symlink(path, copy);
    Rgb want;
    ASSERT_TRUE(DecodeImageMagick(copy, &want)) << name;
    EXPECT_EQ(Diff(want, d.rgb), "") << name;
    ++n;
  }
  EXPECT_GT(n, 0) << "no 8, 24 or 32-bit files in " << testutil::TestData();
}

// 5-bit components become 8 bits scaled by 255 / 31 (31 gives 255) in
// uncompressed and run-length pixels and in colour map entries alike, which
// is also what Pillow does. A 16-bit grey file (grey and alpha, as Pillow and
// ImageMagick read it) is taken as 5-5-5 colour like any other 16-bit file;
// Pillow's reading of the same bits checks it.
TEST(ConformanceSet, SixteenBitPixelsAsInPillow) {
  REQUIRE_TESTDATA();
  REQUIRE_PILLOW();
  const TempDir dir;
  std::vector<std::string> files;
  for (const std::string &path : ConformanceFiles()) {
    const TgaInfo info = Info(path);
    if (info.depth != 15 && info.depth != 16) continue;
    const std::string copy = dir.file(std::filesystem::path(path).filename().string());
    std::filesystem::create_symlink(path, copy);
    files.push_back(copy);
  }
  if (files.empty()) GTEST_SKIP() << "no 16-bit files in " << testutil::TestData();
  ASSERT_TRUE(DecodePillow(files));

  auto scale = [](uint32_t c) { return static_cast<uint8_t>(c * 255 / 31); };
  int raw = 0;
  for (const std::string &path : files) {
    const std::string name = std::filesystem::path(path).filename().string();
    const TgaInfo info = Info(path);
    const bool rle = info.type >= 9;
    if (!rle) ++raw;
    const Decoded d = ReadHere(path);
    ASSERT_EQ(d.rc, CP_OK) << name;
    ASSERT_EQ(d.bpp, 24) << name;
    Rgb pil;
    ASSERT_TRUE(ReadPnm(path + ".pil.ppm", &pil)) << name;
    Rgb want = pil;
    if (info.type == 3 || info.type == 11) {
      // Pillow's grey level is the low byte of the pixel, its alpha the high.
      Rgb alpha;
      ASSERT_TRUE(ReadPnm(path + ".pil.a.pgm", &alpha)) << name;
      ASSERT_EQ(alpha.px.size(), pil.px.size()) << name;
      for (size_t p = 0; p < pil.px.size(); p += 3) {
        const uint32_t v = pil.px[p] | alpha.px[p] << 8;
        const uint32_t c[3] = {(v >> 10) & 31, (v >> 5) & 31, v & 31};
        for (int k = 0; k < 3; ++k) want.px[p + k] = scale(c[k]);
      }
    }
    EXPECT_EQ(Diff(want, d.rgb), "") << name << (rle ? " (run-length)" : " (uncompressed)");
  }
  EXPECT_GT(raw, 0) << "no uncompressed 16-bit file in " << testutil::TestData();
}

}  // namespace

// Test images of 4096 x 4096 pixels, the photo and flat contents of
// bench_pixels.h (the cost of run-length data depends on the content), and
// their Targa files.
// The files are written here by a small encoder of the benchmark's own, so
// that the decode cases do not depend on the filter's writer and can use
// depths the filter cannot write (16 and 32 bits).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "bench_common.h"
#include "bench_pixels.h"

namespace bench {
namespace {

// Supplies the pixels of both contents in several layouts and the Targa files made from them, each
// built on first use and then kept until the process ends. The layouts all derive from Pixels24,
// so a decoded file can be compared byte for byte with the matching one. GetCase finds a recipe in
// kCases, Encode converts the pixels row by row to the file's depth, and PutRow appends each row
// raw or as packets. GetCase's cache has no lock, so calls to it must not overlap.
std::vector<uint8_t> MakePhoto24() { return MakePhotoBgr(kWidth, kHeight); }

std::vector<uint8_t> MakeFlat24() { return MakeFlatBgr(kWidth, kHeight); }

// Grey levels (or palette indices) from the colour pixels.
std::vector<uint8_t> To8(const std::vector<uint8_t> &px24) {
  std::vector<uint8_t> px(px24.size() / 3);
  for (size_t i = 0; i < px.size(); ++i) {
    const uint8_t *s = &px24[i * 3];
    // The weights add up to 256, so the result stays within 0..255 and can also serve as an index
    // into the 256-entry palette.
    px[i] = static_cast<uint8_t>((s[0] * 29 + s[1] * 150 + s[2] * 77) >> 8);
  }
  return px;
}

// ---- A small Targa encoder ---------------------------------------------

void PutHeader(std::vector<uint8_t> &f, int type, bool cmap, int depth) {
  // Two-byte fields are stored low byte first: a colour map length of 0, 1 means 256 entries, and
  // the width 4096 becomes 0x00, 0x10. The last byte gives the number of alpha bits; its origin
  // bits stay 0, which means bottom-left and matches the bottom-up rows.
  const uint8_t h[18] = {0,
                         static_cast<uint8_t>(cmap ? 1 : 0),
                         static_cast<uint8_t>(type),
                         0,
                         0,
                         static_cast<uint8_t>(cmap ? 0 : 0),
                         static_cast<uint8_t>(cmap ? 1 : 0),  // 256 entries
                         static_cast<uint8_t>(cmap ? 24 : 0),
                         0,
                         0,
                         0,
                         0,
                         static_cast<uint8_t>(kWidth & 0xFF),
                         static_cast<uint8_t>(kWidth >> 8),
                         static_cast<uint8_t>(kHeight & 0xFF),
                         static_cast<uint8_t>(kHeight >> 8),
                         static_cast<uint8_t>(depth),
                         static_cast<uint8_t>(depth == 32 ? 8 : 0)};
  f.insert(f.end(), h, h + 18);
  if (cmap) {
    // The palette takes 768 bytes, so the pixel data of a colour-mapped file starts at offset 18 +
    // 768 = 786.
    const auto &pal = Palette();
    f.insert(f.end(), pal.begin(), pal.end());
  }
}

// Pixel data of one row, raw or run-length (greedy runs of 2..128 become
// repeat packets, the rest raw packets of up to 128; packets stay in a row).
void PutRow(std::vector<uint8_t> &f, const uint8_t *row, int w, int bpp, bool rle) {
  if (!rle) {
    f.insert(f.end(), row, row + static_cast<size_t>(w) * bpp);
    return;
  }
  // Compares whole pixels, not bytes, since packets count pixels.
  auto same = [&](int a, int b) { return std::memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
  int x = 0;
  while (x < w) {
    int e = x + 1;
    while (e < w && e - x < 128 && same(e, x)) ++e;
    if (e - x >= 2) {
      // The top bit marks a repeat packet and the low seven bits hold the count less one: 2 pixels
      // give 0x81, 128 give 0xFF. A run of 300 is split into 128, 128 and 44.
      f.push_back(static_cast<uint8_t>(0x80 + (e - x - 1)));
      f.insert(f.end(), row + x * bpp, row + (x + 1) * bpp);
      x = e;
      continue;
    }
    // Raw: gather pixels until a run of two starts or 128 are gathered.
    int s = x;
    // Pixel x differs from its successor or is the last, so it always belongs to the raw packet.
    // The scan stops before a pixel that equals the next one: in A B C C C it gathers A and B, and
    // the next round writes the three C as a repeat packet. The test e + 1 < w keeps the
    // comparison inside the row.
    e = x + 1;
    while (e < w && e - s < 128 && !(e + 1 < w && same(e, e + 1))) ++e;
    // The count less one is 0..127, so the top bit stays clear and marks the packet as raw.
    f.push_back(static_cast<uint8_t>(e - s - 1));
    f.insert(f.end(), row + s * bpp, row + e * bpp);
    x = e;
  }
}

// Converts the colour pixels to the file's depth, row by row.
std::vector<uint8_t> Encode(Content c, int depth, bool rle, bool colorMapped, bool grey, bool alpha) {
  std::vector<uint8_t> f;
  // Enough for header, palette and raw 32-bit pixels. Packet headers can push a run-length file
  // beyond it, and then the vector grows.
  f.reserve(static_cast<size_t>(kWidth) * kHeight * 4 + 1024);
  int type;
  // Run-length types are the raw types plus 8. The colour map is tested first, so it wins over
  // grey.
  if (colorMapped)
    type = rle ? 9 : 1;
  else if (grey)
    type = rle ? 11 : 3;
  else
    type = rle ? 10 : 2;
  PutHeader(f, type, colorMapped, depth);
  const int bpp = depth == 15 ? 2 : depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * bpp);
  const auto &p24 = Pixels24(c);
  const auto &p8 = Pixels8(c);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t *s24 = p24.data() + static_cast<size_t>(y) * kWidth * 3;
    const uint8_t *s8 = p8.data() + static_cast<size_t>(y) * kWidth;
    for (int x = 0; x < kWidth; ++x) {
      uint8_t *d = row.data() + static_cast<size_t>(x) * bpp;
      switch (depth) {
        case 8: d[0] = s8[x]; break;
        case 16: {
          const uint32_t b = s24[x * 3] >> 3, g = s24[x * 3 + 1] >> 3, r = s24[x * 3 + 2] >> 3;
          // Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4, with the top bit set. Blue 8,
          // green 16, red 255 become 1, 2, 31 and v = 0xFC41, stored as 0x41, 0xFC.
          const uint32_t v = 0x8000u | (r << 10) | (g << 5) | b;
          d[0] = static_cast<uint8_t>(v);
          d[1] = static_cast<uint8_t>(v >> 8);
          break;
        }
        case 24: std::memcpy(d, s24 + x * 3, 3); break;
        case 32:
          std::memcpy(d, s24 + x * 3, 3);
          // AlphaOf is also what Pixels32 uses, so the file and the expected pixels agree; change
          // both together.
          d[3] = alpha ? AlphaOf(s24 + x * 3) : 255;
          break;
        default: break;
      }
    }
    // Each row is encoded on its own, so no packet crosses a row boundary.
    PutRow(f, row.data(), kWidth, bpp, rle);
  }
  f.shrink_to_fit();
  return f;
}

// What the file of one decode case is made from: the image content and the
// Targa format it is encoded in.
struct CaseFileRecipe {
  const char *name;
  Content content;
  int depth;
  bool rle;
  bool colorMapped;
  // Separates grey from colour-mapped files, which both have depth 8: run-length gives type 11 for
  // grey and 9 for a colour map.
  bool grey;
  // When false, a 32-bit file gets alpha 255 throughout and its case expects 24-bit output.
  bool alpha;
};

// The names carry meaning: the benchmark program searches them for "/flat", "_rle" and a leading
// "rgba32" to pick the expected pixels and the targets. They must be unique, because GetCase takes
// the first match.
constexpr CaseFileRecipe kCases[] = {
    {"rgb24_raw/photo", Content::kPhoto, 24, false, false, false, false},
    {"rgb24_rle/photo", Content::kPhoto, 24, true, false, false, false},
    {"rgb24_rle/flat", Content::kFlat, 24, true, false, false, false},
    {"rgb32_raw/photo", Content::kPhoto, 32, false, false, false, false},
    {"rgb32_rle/photo", Content::kPhoto, 32, true, false, false, false},
    {"rgb32_rle/flat", Content::kFlat, 32, true, false, false, false},
    {"rgb16_raw/photo", Content::kPhoto, 16, false, false, false, false},
    {"grey8_rle/photo", Content::kPhoto, 8, true, false, true, false},
    {"grey8_rle/flat", Content::kFlat, 8, true, false, true, false},
    {"pal8_raw/photo", Content::kPhoto, 8, false, true, false, false},
    {"pal8_rle/flat", Content::kFlat, 8, true, true, false, false},
    // 32 bits with alpha, read into the 32-bit buffer of the alpha attribute.
    {"rgba32_raw/photo", Content::kPhoto, 32, false, false, false, true},
    {"rgba32_rle/photo", Content::kPhoto, 32, true, false, false, true},
    {"rgba32_rle/flat", Content::kFlat, 32, true, false, false, true},
};

}  // namespace

const std::vector<uint8_t> &Pixels24(Content c) {
  // The first call builds both contents, whichever is asked for; later calls only return a
  // reference.
  static const std::vector<uint8_t> photo = MakePhoto24();
  static const std::vector<uint8_t> flat = MakeFlat24();
  return c == Content::kPhoto ? photo : flat;
}

const std::vector<uint8_t> &Pixels8(Content c) {
  static const std::vector<uint8_t> photo = To8(Pixels24(Content::kPhoto));
  static const std::vector<uint8_t> flat = To8(Pixels24(Content::kFlat));
  return c == Content::kPhoto ? photo : flat;
}

const std::vector<uint8_t> &PixelsRgbTopDown(Content c) {
  auto make = [](Content k) {
    const auto &s = Pixels24(k);
    std::vector<uint8_t> d(s.size());
    const size_t row = static_cast<size_t>(kWidth) * 3;
    for (int y = 0; y < kHeight; ++y) {
      // Output row 0 comes from source row 4095, which turns bottom-up into top-down.
      const uint8_t *ps = s.data() + static_cast<size_t>(kHeight - 1 - y) * row;
      uint8_t *pd = d.data() + static_cast<size_t>(y) * row;
      for (int x = 0; x < kWidth; ++x) {
        pd[x * 3] = ps[x * 3 + 2];
        pd[x * 3 + 1] = ps[x * 3 + 1];
        pd[x * 3 + 2] = ps[x * 3];
      }
    }
    return d;
  };
  static const std::vector<uint8_t> photo = make(Content::kPhoto);
  static const std::vector<uint8_t> flat = make(Content::kFlat);
  return c == Content::kPhoto ? photo : flat;
}

const std::vector<uint8_t> &Pixels32(Content c) {
  auto make = [](Content k) {
    const auto &s = Pixels24(k);
    // Three bytes become four: 50331648 bytes give 67108864.
    std::vector<uint8_t> d(s.size() / 3 * 4);
    for (size_t i = 0; i < s.size() / 3; ++i) {
      std::memcpy(&d[i * 4], &s[i * 3], 3);
      d[i * 4 + 3] = AlphaOf(&s[i * 3]);
    }
    return d;
  };
  static const std::vector<uint8_t> photo = make(Content::kPhoto);
  static const std::vector<uint8_t> flat = make(Content::kFlat);
  return c == Content::kPhoto ? photo : flat;
}

const std::vector<uint8_t> &PixelsRgbaTopDown(Content c) {
  auto make = [](Content k) {
    // Starting from Pixels32 carries the alpha over unchanged; only the row order and the red and
    // blue bytes differ.
    const auto &s = Pixels32(k);
    std::vector<uint8_t> d(s.size());
    const size_t row = static_cast<size_t>(kWidth) * 4;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t *src = s.data() + static_cast<size_t>(kHeight - 1 - y) * row;
      uint8_t *dst = d.data() + static_cast<size_t>(y) * row;
      for (int x = 0; x < kWidth; ++x) {
        dst[x * 4] = src[x * 4 + 2];
        dst[x * 4 + 1] = src[x * 4 + 1];
        dst[x * 4 + 2] = src[x * 4];
        dst[x * 4 + 3] = src[x * 4 + 3];
      }
    }
    return d;
  };
  static const std::vector<uint8_t> photo = make(Content::kPhoto);
  static const std::vector<uint8_t> flat = make(Content::kFlat);
  return c == Content::kPhoto ? photo : flat;
}

const std::vector<uint8_t> &Palette() {
  static const std::vector<uint8_t> pal = [] {
    std::vector<uint8_t> p(256 * 3);
    for (int i = 0; i < 256; ++i) {
      // Blue equals the index, so no two entries are alike and a wrong index shows up as a wrong
      // colour. Entry 100 is 100, 155, 188.
      p[i * 3] = static_cast<uint8_t>(i);
      p[i * 3 + 1] = static_cast<uint8_t>(255 - i);
      p[i * 3 + 2] = static_cast<uint8_t>((i * 7) & 0xFF);
    }
    return p;
  }();
  return pal;
}

std::vector<std::string> DecodeCaseNames() {
  std::vector<std::string> v;
  for (const CaseFileRecipe &r : kCases) v.emplace_back(r.name);
  return v;
}

const Case &GetCase(const std::string &name) {
  // Inserting into a std::map does not move its elements, so references returned earlier stay
  // valid as more cases are added.
  static std::map<std::string, Case> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  for (const CaseFileRecipe &r : kCases) {
    if (name != r.name) continue;
    Case c;
    c.name = r.name;
    c.width = kWidth;
    c.height = kHeight;
    c.depth = r.depth;
    c.rle = r.rle;
    c.colorMapped = r.colorMapped;
    c.alpha = r.alpha;
    c.file = Encode(r.content, r.depth, r.rle, r.colorMapped, r.grey, r.alpha);
    // Grey and palette files decode to 8 bits; 16-bit files, and 32-bit files without alpha,
    // decode to 24.
    c.outBits = r.alpha ? 32 : r.depth == 8 ? 8 : 24;
    // The row is rounded up to a multiple of 4 bytes: 4096 * 24 bits make 3072 units of 32 bits,
    // or 12288 bytes.
    c.decodedBytes = static_cast<size_t>((kWidth * c.outBits + 31) / 32 * 4) * kHeight;
    return cache.emplace(name, std::move(c)).first->second;
  }
  // A name outside kCases throws and leaves the cache unchanged.
  throw std::runtime_error("unknown case " + name);
}

}  // namespace bench

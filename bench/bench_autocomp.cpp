// The automatic compression's choice (TgRleChoose) against the exact count
// of every row, on generated images and on files given on the command line
// (binary PPM, P6), for several margins of the sampled choice: how many rows
// each choice counts, what it chooses, and what a raw choice gives away
// where run-length would have been smaller. Also the time of the choice
// against the full count.
//
// Usage: tga_autocomp_study [file.ppm ...]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pixels.h"
#include "iff/ifftga_ext.h"
#include "iff/ifftga_pvt.h"

namespace {

// Measures how often and how fast a sampled compression choice agrees with the exact one. main
// fills a list with generated images, variants derived from them by Grey, Rgba and Paste, and the
// PPM files named as arguments. Study then sizes every row of an image for the reference answer
// and puts the same question to TgRleChoose once per margin. Row starts are computed as w * bpp,
// so pixel rows must stay packed. The whole list is in memory before the first result is printed.
struct Image {
  std::string name;
  int w = 0, h = 0, bpp = 3;
  std::vector<uint8_t> px;  // rows of w * bpp bytes, no padding
};

Image Grey(const Image &c) {
  Image g{c.name + " (grey)", c.w, c.h, 1, std::vector<uint8_t>(static_cast<size_t>(c.w) * c.h)};
  for (size_t i = 0; i < g.px.size(); ++i) {
    const uint8_t *s = &c.px[i * 3];
    // The weights add up to 256, so white stays 255 and the result fits a byte; pure red gives 255
    // * 77 >> 8 = 76. The source must have 3 bytes per pixel.
    g.px[i] = static_cast<uint8_t>((s[0] * 29 + s[1] * 150 + s[2] * 77) >> 8);
  }
  return g;
}

Image Rgba(const Image &c) {
  Image g{c.name + " (32-bit)", c.w, c.h, 4, std::vector<uint8_t>(static_cast<size_t>(c.w) * c.h * 4)};
  for (size_t i = 0; i < static_cast<size_t>(c.w) * c.h; ++i) {
    std::memcpy(&g.px[i * 4], &c.px[i * 3], 3);
    // A constant alpha keeps equal colours equal as 4-byte pixels, so runs are as long as in the
    // 24-bit image.
    g.px[i * 4 + 3] = 255;
  }
  return g;
}

// Rows [y0, y1) of a replaced by the same rows of b.
Image Paste(std::string name, const Image &a, const Image &b, int y0, int y1) {
  Image m = a;
  m.name = std::move(name);
  const size_t row = static_cast<size_t>(a.w) * a.bpp;
  // The copy relies on a and b having the same width, height and bpp, and on 0 <= y0 <= y1 <= h.
  std::memcpy(m.px.data() + y0 * row, b.px.data() + y0 * row, (y1 - y0) * row);
  return m;
}

Image Black(int w, int h) { return Image{"black", w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)}; }

Image NoisyPhoto(int w, int h, int amp) {
  Image m{"photo, noise +-" + std::to_string(amp), w, h, 3, bench::MakePhotoBgr(w, h)};
  bench::Rng rng(77);
  // With amp 8 the remainder is 0..16 and the noise -8..+8. The sum can leave the range of a byte,
  // hence the Clamp.
  for (uint8_t &b : m.px) b = bench::Clamp(b + static_cast<int>(rng.Next() % (2 * amp + 1)) - amp);
  return m;
}

bool ReadPpm(const char *path, Image *img) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  int w = 0, h = 0, maxv = 0;
  // fgetc takes the single whitespace byte that ends the header; left in place, it would be read
  // as the first sample and shift all the pixels by one byte.
  const bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && std::fgetc(f) != EOF &&
                  w > 0 && h > 0 && w <= 65535 && h <= 65535;
  if (ok) {
    img->name = path;
    img->w = w;
    img->h = h;
    img->bpp = 3;
    img->px.resize(static_cast<size_t>(w) * h * 3);
    // A short file empties px, which makes the final test return false. The swap loop compares i +
    // 2 with the size, so it runs zero times on an empty vector instead of wrapping below zero.
    if (std::fread(img->px.data(), 1, img->px.size(), f) != img->px.size()) img->px.clear();
    for (size_t i = 0; i + 2 < img->px.size(); i += 3) std::swap(img->px[i], img->px[i + 2]);
  }
  std::fclose(f);
  return ok && !img->px.empty();
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Study(const Image &m) {
  const int64_t stride = static_cast<int64_t>(m.w) * m.bpp;
  const auto t0 = std::chrono::steady_clock::now();
  int64_t rle = 0;
  for (int y = 0; y < m.h; ++y)
    rle += static_cast<int64_t>(TgRleRowSize(m.px.data() + y * stride, m.w, m.bpp));
  const auto t1 = std::chrono::steady_clock::now();
  const int64_t raw = stride * m.h;
  // Strictly smaller: when both forms take the same number of bytes, raw is the right choice.
  const bool exact = rle < raw;
  std::printf("%-44s %5dx%-5d %d | rle/raw %7.4f %-3s | full %6.2f ms |", m.name.c_str(), m.w, m.h, m.bpp * 8,
              static_cast<double>(rle) / static_cast<double>(raw), exact ? "rle" : "raw", Ms(t1 - t0));
  for (int32_t margin : {0, 4, 8, 16, 32}) {
    const auto t2 = std::chrono::steady_clock::now();
    const TGRLECHOICE c = TgRleChoose(m.px.data(), m.w, m.h, stride, m.bpp, margin);
    const auto t3 = std::chrono::steady_clock::now();
    std::string verdict = c.fRle ? "rle" : c.fSampled ? "raw~" : "raw";
    // The difference is what a wrong raw choice wastes: raw 1000 and run-length 900 print 100 B.
    // If run-length was chosen wrongly it is zero or negative, and WRONG is printed as well.
    if (c.fRle != exact) verdict += " MISS " + std::to_string(raw - rle) + " B";
    std::printf(" %5.1f%% %6.2f ms %s |", 100.0 * c.lRowsSeen / m.h, Ms(t3 - t2), verdict.c_str());
    if (c.fRle && !exact) std::printf(" WRONG (run-length not smaller)");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  constexpr int W = 4096, H = 4096;
  Image photo{"photo", W, H, 3, bench::MakePhotoBgr(W, H)};
  Image flat{"flat", W, H, 3, bench::MakeFlatBgr(W, H)};
  const Image black = Black(W, H);
  std::vector<Image> v;
  v.push_back(photo);
  v.push_back(Grey(photo));
  v.push_back(Rgba(photo));
  v.push_back(NoisyPhoto(W, H, 4));
  const Image noisy = NoisyPhoto(W, H, 8);
  v.push_back(noisy);
  v.push_back(Grey(noisy));
  v.push_back(Rgba(noisy));
  v.push_back(flat);
  v.push_back(Grey(flat));
  // Row 0 is the bottom of the picture, so replacing rows 0 to 2047 makes the lower half flat.
  v.push_back(Paste("noisy photo top, flat bottom", noisy, flat, 0, H / 2));
  v.push_back(Paste("noisy photo, flat bottom eighth", noisy, flat, 0, H / 8));
  for (int b : {4, 8, 12, 16, 24, 32, 48, 63, 100})
    v.push_back(Paste("noisy photo, flat band of " + std::to_string(b) + " rows", noisy, flat, 1000, 1000 + b));
  {
    Image m = noisy;
    m.name = "noisy photo, black bars 5% top and bottom";
    const size_t row = static_cast<size_t>(W) * 3, bar = H / 20;
    std::memset(m.px.data(), 0, bar * row);
    std::memset(m.px.data() + (H - bar) * row, 0, bar * row);
    v.push_back(m);
  }
  {
    Image m = noisy;
    m.name = "noisy photo, odd rows black (one field)";
    const size_t row = static_cast<size_t>(W) * 3;
    // Half of the rows compress well and half badly, in strict alternation, so rows taken at an
    // even step would all be of one kind.
    for (int y = 1; y < H; y += 2) std::memset(m.px.data() + y * row, 0, row);
    v.push_back(m);
  }
  {
    Image m = noisy;
    m.name = "noisy photo, left 64 columns black";
    const size_t row = static_cast<size_t>(W) * 3;
    for (int y = 0; y < H; ++y) std::memset(m.px.data() + y * row, 0, 64 * 3);
    v.push_back(m);
  }
  // This is no crop: the first 1920 * 1080 * 3 bytes are cut anew into rows of 5760 bytes, while
  // the source rows have 12288.
  v.push_back(Image{"noisy photo 1920x1080", 1920, 1080, 3, std::vector<uint8_t>(noisy.px.begin(), noisy.px.begin() + 1920 * 1080 * 3)});
  v.push_back(Image{"black 4096x4096", W, H, 3, black.px});
  for (int i = 1; i < argc; ++i) {
    Image m;
    // One unreadable file ends the program with status 2 before any image is studied.
    if (!ReadPpm(argv[i], &m)) {
      std::fprintf(stderr, "tga_autocomp_study: cannot read %s as binary PPM\n", argv[i]);
      return 2;
    }
    v.push_back(m);
  }
  std::printf("image | size bits | exact: run-length / raw bytes, choice | full count | then per margin "
              "0, 4, 8, 16, 32 sixteenths of a row: rows counted, time, choice (raw~: sampled)\n");
  for (const Image &m : v) Study(m);
  return 0;
}

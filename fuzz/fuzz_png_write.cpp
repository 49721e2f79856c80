// Fuzz target: the program's PNG writer (tools/png). The input chooses the
// image (size, colour type with or without alpha, row padding, palette and
// its alpha, pixels) and the options (level, filter, threads, band size, a
// sink that fails after n bytes, an interrupt after n checks, and requests
// the writer must refuse). A write that succeeds is read back by the
// program's reader and, when it is there, by libpng, and must give the same
// pixels, palette and palette alpha; a sink that fails gives kWrite. The
// SIMD row filters must give the portable filters' bytes on the rows.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "tga_png.h"
#include "tga_png_filter.h"

#ifdef FUZZ_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

namespace png = tga::png;

struct Sink {
  std::vector<uint8_t> bytes;
  size_t failAt = SIZE_MAX;  // the sink refuses the piece that would pass this
  bool refused = false;
};

// The interrupt callback says stop from its n-th call on (0: never); the
// bands' threads call it.
std::atomic<int> g_interruptAfter{0};
std::atomic<int> g_interruptCalls{0};
bool Interrupted() {
  const int after = g_interruptAfter.load();
  return after != 0 && g_interruptCalls.fetch_add(1) + 1 >= after;
}

bool Collect(void *ctx, const uint8_t *data, size_t cb) {
  auto *s = static_cast<Sink *>(ctx);
  FZ_CHECK(cb > 0 && !s->refused);  // nothing more after a refusal
  if (s->bytes.size() + cb > s->failAt) {
    s->refused = true;
    return false;
  }
  s->bytes.insert(s->bytes.end(), data, data + cb);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const uint8_t sel = in.Byte();
  static const uint8_t kTypes[] = {png::kGray, png::kRgb, png::kPalette, png::kGrayAlpha, png::kRgba};
  png::Image img;
  img.width = 1 + in.Below(256);
  img.height = 1 + in.Below(128);
  img.colourType = kTypes[sel % 5];
  png::WriteOptions opt;
  // Half the inputs take the writer's own coders (0 stored, 1 the fast
  // deflate), the rest any level (2 to 12 code bands with the fast deflate
  // too, and with libdeflate where that can pay).
  opt.level = (sel & 0x80) ? static_cast<int>(in.Below(2)) : static_cast<int>(in.Below(13));
  opt.filter = static_cast<png::Filter>(in.Below(7));
  opt.threads = 1 + static_cast<int>(in.Below(4));
  // Small bands make many bands, each joined to the one before.
  opt.bandBytes = (sel & 0x04) ? in.Below(8192) : 0;
  const size_t pad = in.Below(8);
  const int channels = img.colourType == png::kRgb         ? 3
                       : img.colourType == png::kRgba      ? 4
                       : img.colourType == png::kGrayAlpha ? 2
                                                           : 1;
  std::vector<std::array<uint8_t, 3>> palette;
  if (img.colourType == png::kPalette) {
    palette.resize(in.Below(257));
    for (auto &e : palette)
      for (auto &c : e) c = in.Byte();
  }
  // The entries' alpha (tRNS), as many as the input gives.
  std::vector<uint8_t> paletteAlpha;
  if (img.colourType == png::kPalette && (sel & 0x40)) paletteAlpha = in.Bytes(in.Below(257));
  Sink sink;
  if (sel & 0x08) sink.failAt = in.U16();
  // A request the writer must refuse, with kUsage and not a byte written.
  const uint8_t bad = (sel & 0x10) ? static_cast<uint8_t>(1 + in.Below(4)) : 0;
  g_interruptCalls.store(0);
  g_interruptAfter.store((sel & 0x20) ? 1 + static_cast<int>(in.Below(16)) : 0);
  if (sel & 0x20) opt.interrupted = Interrupted;

  const size_t row = size_t{img.width} * static_cast<size_t>(channels);
  img.stride = row + pad;
  const std::vector<uint8_t> rest = in.Rest();
  // Exactly the rows the writer may read: the last row has no padding.
  const size_t cbImage = img.stride * (img.height - 1) + row;
  std::vector<uint8_t> pixels(cbImage);
  const uint32_t indices = palette.empty() ? 1 : static_cast<uint32_t>(palette.size());
  for (size_t i = 0; i < cbImage; ++i) {
    const uint8_t b = rest.empty() ? static_cast<uint8_t>(i * 7) : rest[i % rest.size()];
    // Palette indices stay inside the palette (an empty one is written as
    // one black entry), so that every reader gives the same colours.
    pixels[i] = img.colourType == png::kPalette ? static_cast<uint8_t>(b % indices) : b;
  }
  img.pixels = pixels.data();
  img.palette = palette.empty() ? nullptr : palette.data();
  img.paletteEntries = palette.size();
  // Exactly sized, so that a read behind the given entries is seen.
  std::unique_ptr<uint8_t[]> alpha(new uint8_t[paletteAlpha.size() + 1]);
  if (!paletteAlpha.empty()) std::memcpy(alpha.get(), paletteAlpha.data(), paletteAlpha.size());
  img.paletteAlpha = paletteAlpha.empty() ? nullptr : alpha.get();
  img.paletteAlphaEntries = paletteAlpha.size();
  // What a reader should find: the alpha of the written entries up to the
  // last one that is not opaque, the others opaque.
  std::vector<uint8_t> wantAlpha;
  {
    const size_t written = palette.empty() ? 1 : palette.size();
    size_t trns = 0;
    for (size_t i = 0; i < written && i < paletteAlpha.size(); ++i)
      if (paletteAlpha[i] != 255) trns = i + 1;
    if (trns > 0) {
      wantAlpha.assign(written, 255);
      std::memcpy(wantAlpha.data(), paletteAlpha.data(), trns);
    }
  }

  switch (bad) {
    case 1: img.width = 0; break;
    case 2: opt.level = 13 + static_cast<int>(sel >> 5); break;
    case 3: img.colourType = 5; break;  // no such colour type
    case 4: img.stride = row - 1; break;
    default: break;
  }
  // The SIMD filters give the portable path's bytes on these rows.
  if (bad == 0) {
    std::vector<uint8_t> want(row), got(row);
    const int bpp = channels;
    for (uint32_t y = 0; y < img.height && y < 3; ++y) {
      const uint8_t *cur = img.pixels + size_t{y} * img.stride;
      const uint8_t *prev = y == 0 ? nullptr : cur - img.stride;
      for (int type = 0; type <= 4; ++type) {
        png::FilterRowWith(png::FilterPath::kPortable, type, bpp, cur, prev, row, want.data());
        for (png::FilterPath path : {png::FilterPath::kSse2, png::FilterPath::kAvx2}) {
          if (!png::FilterPathAvailable(path)) continue;
          png::FilterRowWith(path, type, bpp, cur, prev, row, got.data());
          FZ_CHECK(got == want);
        }
      }
    }
  }
  const png::Result res = png::Write(img, opt, Collect, &sink);
  if (bad != 0) {
    FZ_CHECK(res.error == png::Error::kUsage);
    FZ_CHECK(sink.bytes.empty() && !sink.refused);
    return 0;
  }
  if (res.error == png::Error::kInterrupted) {
    FZ_CHECK(opt.interrupted != nullptr && g_interruptCalls.load() >= g_interruptAfter.load());
    return 0;
  }
  if (sink.refused) {
    FZ_CHECK(res.error == png::Error::kWrite);
    return 0;
  }
  if (!res.ok()) std::fprintf(stderr, "write: %s\n", res.message.c_str());
  FZ_CHECK(res.ok());

  // The program's reader.
  const int fd = FzMemFile(sink.bytes.data(), sink.bytes.size());
  FZ_CHECK(fd >= 0);
  png::Reader r;
  r.SetKeepAlpha(true);
  FZ_CHECK(r.ReadHeader(fd).ok());
  const png::Header &h = r.header();
  FZ_CHECK(h.width == img.width && h.height == img.height && h.bitDepth == 8 && h.colourType == img.colourType);
  FZ_CHECK(!h.interlaced && h.hasTrns == !wantAlpha.empty());
  FZ_CHECK(h.OutChannels() == channels);
  FZ_CHECK(h.paletteAlpha == wantAlpha);
  if (img.colourType == png::kPalette) {
    if (palette.empty())
      FZ_CHECK(h.palette.size() == 1 && h.palette[0] == (std::array<uint8_t, 3>{0, 0, 0}));
    else
      FZ_CHECK(h.palette == palette);
  }
  std::vector<uint8_t> back(static_cast<size_t>(h.DecodeBufferBytes()));
  FZ_CHECK(r.Decode(back.data(), back.size()).ok());
  close(fd);
  for (uint32_t y = 0; y < img.height; ++y)
    FZ_CHECK(std::memcmp(back.data() + y * row, pixels.data() + y * img.stride, row) == 0);

#ifdef FUZZ_HAVE_LIBPNG
  // libpng, through its simplified interface: palette images as RGB. Images
  // with alpha are left to the reader above (the simplified interface may
  // treat their colours as it composes).
  if (img.colourType == png::kGrayAlpha || img.colourType == png::kRgba || !wantAlpha.empty()) return 0;
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  FZ_CHECK(png_image_begin_read_from_memory(&pi, sink.bytes.data(), sink.bytes.size()) != 0);
  FZ_CHECK(pi.width == img.width && pi.height == img.height);
  pi.format = img.colourType == png::kGray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  std::vector<uint8_t> ref(PNG_IMAGE_SIZE(pi));
  const int ok = png_image_finish_read(&pi, nullptr, ref.data(), 0, nullptr);
  if (ok == 0) std::fprintf(stderr, "libpng: %s\n", pi.message);
  FZ_CHECK(ok != 0);
  const size_t refRow = PNG_IMAGE_ROW_STRIDE(pi);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t *want = pixels.data() + y * img.stride;
    const uint8_t *got = ref.data() + y * refRow;
    if (img.colourType != png::kPalette) {
      FZ_CHECK(std::memcmp(got, want, row) == 0);
      continue;
    }
    for (uint32_t x = 0; x < img.width; ++x) {
      static const std::array<uint8_t, 3> kBlack = {0, 0, 0};
      const auto &e = palette.empty() ? kBlack : palette[want[x]];
      FZ_CHECK(std::memcmp(got + 3 * x, e.data(), 3) == 0);
    }
  }
  png_image_free(&pi);
#endif
  return 0;
}

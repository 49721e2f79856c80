// Measurements behind the program's PNG settings, in one process:
//   tga_png_bench codecs [SIZE]   filters × deflate libraries and levels on a
//                                 photo-like and a flat image; the writer on
//                                 1 and N threads; the reader against libpng
//   tga_png_bench levels [SIZE [LEVEL...]]
//                                 the writer on one thread at levels 0, 1 and
//                                 the default: megapixels/s and bytes
//   tga_png_bench unfilter        the unfilter paths (portable, SSE2, SSSE3,
//                                 AVX2) by filter type and bytes per pixel
//   tga_png_bench inflate FILE.png
//                                 the image data of a PNG file inflated by
//                                 libdeflate (one call), zlib and ISA-L
//   tga_png_bench make KIND W H OUT.tga
//                                 writes a 24-bit raw Targa test image (KIND
//                                 photo or flat) for the whole-process script
// Times are the median of several runs (wall clock, steady_clock).
#include <libdeflate.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_pixels.h"
#include "tga_png.h"
#include "tga_png_unfilter.h"

#ifdef TGA_PNG_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The benchmarks' photo in red, green, blue order, and their flat image
// (whose colours are random, so its order does not matter).
Bytes Photo(int w, int h) {
  Bytes px = bench::MakePhotoBgr(w, h);
  for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
  return px;
}

Bytes Flat(int w, int h) { return bench::MakeFlatBgr(w, h); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Time(int runs, const std::function<void()> &fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  return Median(t);
}

bool ToBytes(void *ctx, const uint8_t *p, size_t n) {
  auto *b = static_cast<Bytes *>(ctx);
  b->insert(b->end(), p, p + n);
  return true;
}

Bytes Encode(const Bytes &px, int w, int h, const tga::png::WriteOptions &o) {
  tga::png::Image img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.colourType = tga::png::kRgb;
  img.pixels = px.data();
  img.stride = static_cast<size_t>(w) * 3;
  Bytes out;
  out.reserve(px.size() + 4096);
  if (!tga::png::Write(img, o, ToBytes, &out).ok()) std::abort();
  return out;
}

// The filtered stream of the whole image with one filter (what the writer
// deflates), through the writer itself at level 0 would add stored-block
// framing, so it is done here with the writer's filters via a level-0
// encode and an inflate.
Bytes Filtered(const Bytes &px, int w, int h, tga::png::Filter f) {
  tga::png::WriteOptions o;
  o.level = 0;
  o.filter = f;
  o.bandBytes = SIZE_MAX / 4;
  Bytes png = Encode(px, w, h, o);
  // The single IDAT follows the 8-byte signature and the 25-byte IHDR.
  uint32_t len = static_cast<uint32_t>(png[33]) << 24 | static_cast<uint32_t>(png[34]) << 16 |
                 static_cast<uint32_t>(png[35]) << 8 | png[36];
  Bytes raw(static_cast<size_t>(h) * (static_cast<size_t>(w) * 3 + 1));
  uLongf n = raw.size();
  if (uncompress(raw.data(), &n, png.data() + 41, len) != Z_OK || n != raw.size()) std::abort();
  return raw;
}

size_t ZlibCompress(const Bytes &in, int level, Bytes *out) {
  uLongf n = compressBound(in.size());
  out->resize(n);
  if (compress2(out->data(), &n, in.data(), in.size(), level) != Z_OK) std::abort();
  return n;
}

size_t DeflateCompress(const Bytes &in, int level, Bytes *out) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  out->resize(libdeflate_zlib_compress_bound(c, in.size()));
  size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out->data(), out->size());
  libdeflate_free_compressor(c);
  return n;
}

// libpng at its defaults, as the program wrote PNG before: all filters
// tried per row, zlib level 6.
Bytes LibpngEncode(const Bytes &px, int w, int h) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep d, size_t n) { ToBytes(png_get_io_ptr(p), d, n); }, [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(px.data() + static_cast<size_t>(y) * w * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

int MemFd(const Bytes &b) {
  int fd = memfd_create("png", 0);
  if (fd < 0 || write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
  return fd;
}

void LibpngDecode(const Bytes &file, Bytes *out) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, file.data(), file.size())) std::abort();
  pi.format = PNG_FORMAT_RGB;
  out->resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, out->data(), 0, nullptr)) std::abort();
}

void OurDecode(int fd, Bytes *out) {
  lseek(fd, 0, SEEK_SET);
  tga::png::Reader r;
  if (!r.ReadHeader(fd).ok()) std::abort();
  out->resize(r.header().DecodeBufferBytes());
  if (!r.Decode(out->data(), out->size()).ok()) std::abort();
}

const char *FilterName(tga::png::Filter f) {
  switch (f) {
    case tga::png::Filter::kNone: return "none";
    case tga::png::Filter::kSub: return "sub";
    case tga::png::Filter::kUp: return "up";
    case tga::png::Filter::kAverage: return "average";
    case tga::png::Filter::kPaeth: return "paeth";
    case tga::png::Filter::kAdaptive: return "adaptive (SAD)";
    default: return "default";
  }
}

int Codecs(int size) {
  const int w = size, h = size;
  const int ncpu = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int runs = 5;
  for (const char *kind : {"photo", "flat"}) {
    const Bytes px = std::strcmp(kind, "photo") == 0 ? Photo(w, h) : Flat(w, h);
    const double mb = static_cast<double>(px.size()) / 1e6;
    std::printf("\n## %s %dx%d RGB (%.1f MB of pixels)\n\n", kind, w, h, mb);

    std::printf("Filter and deflate, one thread, one stream (MB/s of pixels; size %% of pixels):\n\n");
    std::printf("| filter | filter MB/s | libdeflate 4 MB/s | size | zlib 6 MB/s | size |\n|---|---|---|---|---|---|\n");
    for (auto f : {tga::png::Filter::kNone, tga::png::Filter::kSub, tga::png::Filter::kUp, tga::png::Filter::kAverage,
                   tga::png::Filter::kPaeth, tga::png::Filter::kAdaptive}) {
      tga::png::WriteOptions o;
      o.level = 0;
      o.filter = f;
      o.bandBytes = SIZE_MAX / 4;
      double tf = Time(3, [&] { Encode(px, w, h, o); });  // filter + a stored copy + adler
      Bytes raw = Filtered(px, w, h, f), out;
      size_t sd = 0, sz = 0;
      double td = Time(3, [&] { sd = DeflateCompress(raw, 4, &out); });
      double tz = Time(1, [&] { sz = ZlibCompress(raw, 6, &out); });
      std::printf("| %s | %.0f | %.0f | %.1f | %.0f | %.1f |\n", FilterName(f), mb / tf, mb / (tf + td),
                  100.0 * sd / px.size(), mb / (tf + tz), 100.0 * sz / px.size());
    }

    std::printf("\nDeflate levels on the Paeth-filtered rows, one thread, deflate only:\n\n");
    std::printf("| library | level | MB/s | size %% |\n|---|---|---|---|\n");
    Bytes raw = Filtered(px, w, h, tga::png::Filter::kPaeth), out;
    for (int level : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
      size_t n = 0;
      double t = Time(level >= 9 ? 1 : 3, [&] { n = DeflateCompress(raw, level, &out); });
      std::printf("| libdeflate | %d | %.0f | %.2f |\n", level, mb / t, 100.0 * n / px.size());
    }
    for (int level : {1, 3, 6, 9}) {
      size_t n = 0;
      double t = Time(1, [&] { n = ZlibCompress(raw, level, &out); });
      std::printf("| zlib | %d | %.0f | %.2f |\n", level, mb / t, 100.0 * n / px.size());
    }

    std::printf("\nThe writer (whole PNG in memory), level %d, default filter:\n\n", tga::png::kDefaultLevel);
    std::printf("| writer | threads | ms | MB/s | size %% |\n|---|---|---|---|---|\n");
    Bytes ref = LibpngEncode(px, w, h);
    double tl = Time(1, [&] { ref = LibpngEncode(px, w, h); });
    std::printf("| libpng defaults (zlib 6, all filters) | 1 | %.0f | %.0f | %.2f |\n", tl * 1e3, mb / tl,
                100.0 * ref.size() / px.size());
    Bytes ours;
    for (int threads : {1, ncpu}) {
      for (bool banded : {false, true}) {
        if (!banded && threads > 1) continue;
        tga::png::WriteOptions o;
        o.threads = threads;
        if (!banded) o.bandBytes = SIZE_MAX / 4;
        double t = Time(runs, [&] { ours = Encode(px, w, h, o); });
        std::printf("| tga_png%s | %d | %.0f | %.0f | %.2f |\n", banded ? " (bands)" : " (one stream)", threads,
                    t * 1e3, mb / t, 100.0 * ours.size() / px.size());
      }
    }

    std::printf("\nReading that PNG (decoded MB/s):\n\n| reader | ms | MB/s |\n|---|---|---|\n");
    int fd = MemFd(ours);
    Bytes dec;
    double tr = Time(runs, [&] { OurDecode(fd, &dec); });
    if (std::memcmp(dec.data(), px.data(), px.size()) != 0) std::abort();
    double tp = Time(runs, [&] { LibpngDecode(ours, &dec); });
    if (std::memcmp(dec.data(), px.data(), px.size()) != 0) std::abort();
    close(fd);
    std::printf("| tga_png (libdeflate) | %.0f | %.0f |\n| libpng (zlib) | %.0f | %.0f |\n", tr * 1e3, mb / tr, tp * 1e3,
                mb / tp);
  }
  return 0;
}

// Sizes of filter × level through the writer (all threads) on both images.
int Explore(int size) {
  const int ncpu = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (const char *kind : {"photo", "flat"}) {
    const Bytes px = std::strcmp(kind, "photo") == 0 ? Photo(size, size) : Flat(size, size);
    std::printf("\n%s %dx%d: filter, level, bytes, ms on %d threads\n", kind, size, size, ncpu);
    for (auto f : {tga::png::Filter::kAverage, tga::png::Filter::kPaeth, tga::png::Filter::kAdaptive}) {
      for (int level : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
        tga::png::WriteOptions o;
        o.threads = ncpu;
        o.filter = f;
        o.level = level;
        Bytes out;
        double t = Time(1, [&] { out = Encode(px, size, size, o); });
        std::printf("%-16s %2d %10zu %6.0f\n", FilterName(f), level, out.size(), t * 1e3);
      }
    }
  }
  return 0;
}

// The writer on one thread at levels 0, 1 and the default, photo and flat:
// megapixels per second of the whole PNG in memory (the sink appends to a
// reserved vector) and its size; each file decoded back once and compared.
int Levels(int size, std::vector<int> levels) {
  if (levels.empty()) levels = {0, 1, tga::png::kDefaultLevel};
  const double mp = static_cast<double>(size) * size / 1e6;
  std::printf("| image | level | ms | megapixels/s | bytes | %% of pixels |\n|---|---|---|---|---|---|\n");
  for (const char *kind : {"photo", "flat"}) {
    const Bytes px = std::strcmp(kind, "photo") == 0 ? Photo(size, size) : Flat(size, size);
    Bytes out;  // one block for every run, touched before timing
    out.assign(px.size() + px.size() / 8 + 65536, 0);
    for (int level : levels) {
      tga::png::WriteOptions o;
      o.level = level;
      tga::png::Image img;
      img.width = img.height = static_cast<uint32_t>(size);
      img.colourType = tga::png::kRgb;
      img.pixels = px.data();
      img.stride = static_cast<size_t>(size) * 3;
      double t = Time(level == tga::png::kDefaultLevel ? 3 : 7, [&] {
        out.clear();
        if (!tga::png::Write(img, o, ToBytes, &out).ok()) std::abort();
      });
      int fd = MemFd(out);
      Bytes dec;
      OurDecode(fd, &dec);
      close(fd);
      if (std::memcmp(dec.data(), px.data(), px.size()) != 0) std::abort();
      std::printf("| %s | %d | %.1f | %.0f | %zu | %.2f |\n", kind, level, t * 1e3, mp / t, out.size(),
                  100.0 * static_cast<double>(out.size()) / static_cast<double>(px.size()));
    }
  }
  return 0;
}

int Make(const char *kind, int w, int h, const char *path) {
  Bytes px = std::strcmp(kind, "flat") == 0 ? Flat(w, h) : Photo(w, h);
  uint8_t hdr[18] = {};
  hdr[2] = 2;
  hdr[12] = static_cast<uint8_t>(w);
  hdr[13] = static_cast<uint8_t>(w >> 8);
  hdr[14] = static_cast<uint8_t>(h);
  hdr[15] = static_cast<uint8_t>(h >> 8);
  hdr[16] = 24;
  hdr[17] = 0x20;  // top-left origin
  for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return 1;
  std::fwrite(hdr, 1, 18, f);
  std::fwrite(px.data(), 1, px.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}


// ---- the reader's unfilters ------------------------------------------------------

// Each unfilter path on 4096 rows of 4096 pixels of the photo filtered
// with one type, in megabytes of unfiltered output per second.
int UnfilterPaths() {
  using tga::png::UnfilterPath;
  const int w = 4096, h = 4096;
  const Bytes photo = Photo(w, h);
  const char *names[] = {"portable", "SSE2", "SSSE3", "AVX2"};
  const UnfilterPath paths[] = {UnfilterPath::kPortable, UnfilterPath::kSse2, UnfilterPath::kSsse3, UnfilterPath::kAvx2};
  std::printf("| bytes/pixel | filter | portable MB/s | SSE2 | SSSE3 | AVX2 | chosen |\n|---|---|---|---|---|---|---|\n");
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    const size_t n = size_t{w} * bpp;
    // The photo's bytes as rows of bpp-byte pixels, filtered with each type
    // in turn: the unfilters then see real image data and branch as they
    // would on a file.
    Bytes image(n * h);
    for (size_t i = 0; i < image.size(); ++i) image[i] = photo[i % photo.size()];
    for (uint8_t type = 1; type <= 4; ++type) {
      Bytes rows(n * h);
      for (size_t y = 0; y < size_t{h}; ++y)
        for (size_t i = 0; i < n; ++i) {
          const int x = image[y * n + i];
          const int a = i >= bpp ? image[y * n + i - bpp] : 0, b = y > 0 ? image[(y - 1) * n + i] : 0,
                    c = i >= bpp && y > 0 ? image[(y - 1) * n + i - bpp] : 0;
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) >> 1
                                                   : (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          rows[y * n + i] = static_cast<uint8_t>(x - pred);
        }
      Bytes out(n * h);
      std::printf("| %zu | %s |", bpp, FilterName(static_cast<tga::png::Filter>(type + 1)));
      double best = 0;
      int bestPath = 0;
      for (int k = 0; k < 4; ++k) {
        tga::png::UnfilterFn f = tga::png::UnfilterWith(paths[k], bpp);
        if (f == nullptr) {
          std::printf(" — |");
          continue;
        }
        double t = Time(5, [&] {
          for (int y = 0; y < h; ++y)
            f(type, rows.data() + size_t(y) * n, out.data() + size_t(y) * n, y == 0 ? nullptr : out.data() + size_t(y - 1) * n, n);
        });
        double mbs = double(n) * h / t / 1e6;
        if (out != image) std::abort();
        if (mbs > best) best = mbs, bestPath = k;
        std::printf(" %.0f |", mbs);
      }
      tga::png::UnfilterFn chosen = tga::png::ChooseUnfilter(bpp);
      int c = 0;
      for (int k = 0; k < 4; ++k)
        if (tga::png::UnfilterWith(paths[k], bpp) == chosen) c = k;
      std::printf(" %s%s |\n", names[c], c == bestPath ? "" : " (not the fastest)");
    }
  }
  return 0;
}

// ---- the reader's inflaters --------------------------------------------------------

// The image data of a PNG file (its IDAT chunks joined) inflated by each
// library: libdeflate in one call, zlib and ISA-L in one call and in pieces
// of 64 rows (as the reader's bands).
int InflateFile(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return 1;
  Bytes file;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.insert(file.end(), buf, buf + n);
  std::fclose(f);
  Bytes z;
  uint32_t w = 0, h = 0, bpp = 3;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    const uint32_t len = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 | uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    if (len > file.size() - pos - 12) break;
    if (std::memcmp(&file[pos + 4], "IHDR", 4) == 0) {
      w = uint32_t{file[pos + 8]} << 24 | uint32_t{file[pos + 9]} << 16 | uint32_t{file[pos + 10]} << 8 | file[pos + 11];
      h = uint32_t{file[pos + 12]} << 24 | uint32_t{file[pos + 13]} << 16 | uint32_t{file[pos + 14]} << 8 | file[pos + 15];
      const int ch = file[pos + 17] == 2 ? 3 : file[pos + 17] == 6 ? 4 : file[pos + 17] == 4 ? 2 : 1;
      bpp = static_cast<uint32_t>(ch * file[pos + 16] / 8);
    }
    if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) z.insert(z.end(), file.begin() + long(pos) + 8, file.begin() + long(pos) + 8 + len);
    pos += size_t{len} + 12;
  }
  const size_t line = size_t{w} * bpp + 1, size = line * h;
  Bytes out(size + 64);
  std::printf("| inflater | ms | MB/s of output |\n|---|---|---|\n");
  auto row = [&](const char *name, double t) { std::printf("| %s | %.1f | %.0f |\n", name, t * 1e3, double(size) / t / 1e6); };
  row("libdeflate, one call", Time(5, [&] {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        size_t got = 0;
        if (libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), size, &got) != LIBDEFLATE_SUCCESS) std::abort();
        libdeflate_free_decompressor(d);
      }));
  row("zlib, one call", Time(3, [&] {
        uLongf got = size;
        if (uncompress(out.data(), &got, z.data(), z.size()) != Z_OK) std::abort();
      }));
#ifdef TGA_PNG_HAVE_ISAL
  for (size_t piece : {size, 64 * line}) {
    row(piece == size ? "ISA-L, one call" : "ISA-L, 64 rows at a time", Time(5, [&] {
          inflate_state s;
          isal_inflate_init(&s);
          s.crc_flag = ISAL_ZLIB;
          s.next_in = z.data();
          s.avail_in = static_cast<uint32_t>(z.size());
          for (size_t done = 0; done < size;) {
            s.next_out = out.data() + done;
            s.avail_out = static_cast<uint32_t>(std::min(piece, size - done));
            const uint32_t before = s.avail_out;
            if (isal_inflate(&s) != ISAL_DECOMP_OK || s.avail_out == before) std::abort();
            done += before - s.avail_out;
          }
        }));
  }
#else
  std::printf("| ISA-L | not in this build (libisal-dev) | |\n");
#endif
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "codecs") == 0) return Codecs(argc >= 3 ? std::atoi(argv[2]) : 4096);
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    // Decodes a PNG file REPEAT times (for a profiler); prints the median.
    FILE *f = std::fopen(argv[2], "rb");
    if (f == nullptr) return 1;
    Bytes file;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
    int fd = MemFd(file);
    Bytes out;
    double t = Time(9, [&] { OurDecode(fd, &out); });
    std::printf("%.1f ms\n", t * 1e3);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "levels") == 0) {
    std::vector<int> levels;
    for (int i = 3; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
    return Levels(argc >= 3 ? std::atoi(argv[2]) : 4096, levels);
  }
  if (argc == 2 && std::strcmp(argv[1], "unfilter") == 0) return UnfilterPaths();
  if (argc == 3 && std::strcmp(argv[1], "inflate") == 0) return InflateFile(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "explore") == 0) return Explore(argc >= 3 ? std::atoi(argv[2]) : 4096);
  if (argc == 6 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  std::fprintf(stderr, "usage: tga_png_bench codecs [SIZE] | levels [SIZE] | explore [SIZE] | make photo|flat W H OUT.tga\n");
  return 2;
}

// Fuzz target: the program's PNG reader (tools/png). An input that starts
// with the PNG signature is a PNG file. It is read twice: as it stands, which
// exercises the checks of the chunk CRCs, and with every chunk's CRC
// recomputed, so that mutations reach the parsing and decoding behind the
// CRCs. Any other input describes a file that the target builds: header
// fields, chunks, and the uncompressed rows, which it deflates itself, so
// that the fuzzer reaches the filters, pass layout and data sizes behind the
// compressed data's checksum. Each read queries the header, and, when the
// decode buffer stays under a cap, decodes the image; above the cap it
// reads the image data, which must be refused when it is too short for
// the header's size.
//
// Checks: a header that is accepted describes a valid image; a decode buffer
// one byte short is refused before anything is read; a decode that succeeds
// gives the same pixels whatever the buffer held before (every byte of the
// image is written; the buffer is exactly as large as the header said, so
// the sanitizer sees any write beyond); the decoded image written by the
// writer and read again gives the same pixels and palette; where libpng is
// there and takes the file too, it gives the same pixels with the
// transformations the reader promises to match (16 bits scaled, alpha
// stripped, small grey levels expanded to 0..255, small indices unpacked).
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "tga_png.h"

#ifdef FUZZ_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

namespace png = tga::png;

// Decode buffers above this are not tried: the reader's own limits are the
// caller's business (the program checks its size limits between the header
// and the decode), and the fuzzer should not spend its time on large blocks.
constexpr uint64_t kMaxDecodeBytes = uint64_t{4} << 20;
// Images re-encoded for the round trip.
constexpr uint64_t kMaxRoundTripBytes = uint64_t{1} << 20;

uint32_t Get32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Recomputes the CRC of every complete chunk after the signature.
std::vector<uint8_t> FixCrcs(const uint8_t *data, size_t size) {
  std::vector<uint8_t> v(data, data + size);
  size_t pos = 8;
  while (pos + 12 <= v.size()) {
    const uint32_t length = Get32(&v[pos]);
    if (length > v.size() - pos - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, &v[pos + 4], size_t{length} + 4));
    uint8_t *c = &v[pos + 8 + length];
    c[0] = static_cast<uint8_t>(crc >> 24);
    c[1] = static_cast<uint8_t>(crc >> 16);
    c[2] = static_cast<uint8_t>(crc >> 8);
    c[3] = static_cast<uint8_t>(crc);
    pos += size_t{length} + 12;
  }
  return v;
}

void CheckHeader(const png::Header &h) {
  FZ_CHECK(h.width >= 1 && h.width <= 0x7FFFFFFFu && h.height >= 1 && h.height <= 0x7FFFFFFFu);
  const uint8_t d = h.bitDepth;
  switch (h.colourType) {
    case png::kGray: FZ_CHECK(d == 1 || d == 2 || d == 4 || d == 8 || d == 16); break;
    case png::kPalette:
      FZ_CHECK(d == 1 || d == 2 || d == 4 || d == 8);
      FZ_CHECK(!h.palette.empty() && h.palette.size() <= (size_t{1} << d));
      break;
    case png::kRgb:
    case png::kGrayAlpha:
    case png::kRgba: FZ_CHECK(d == 8 || d == 16); break;
    default: FZ_CHECK(!"colour type");
  }
  if (h.colourType != png::kPalette) FZ_CHECK(h.palette.empty());
  FZ_CHECK(h.OutBytes() == h.OutRowBytes() * h.height);
  FZ_CHECK(h.DecodeBufferBytes() >= h.OutBytes());
}

bool DecodeError(png::Error e) {
  return e == png::Error::kTruncated || e == png::Error::kCorrupt || e == png::Error::kNoMemory ||
         e == png::Error::kTooLarge;
}

struct Block {
  explicit Block(size_t cb, uint8_t fill) : p(static_cast<uint8_t *>(std::malloc(cb == 0 ? 1 : cb))), size(cb) {
    FZ_CHECK(p != nullptr);
    std::memset(p, fill, cb);
  }
  ~Block() { std::free(p); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  uint8_t *p;
  size_t size;
};

bool Collect(void *ctx, const uint8_t *data, size_t cb) {
  auto *out = static_cast<std::vector<uint8_t> *>(ctx);
  out->insert(out->end(), data, data + cb);
  return true;
}

// Header and pixels of a file, or false when the reader refuses it.
bool DecodeAll(const std::vector<uint8_t> &file, png::Header *h, std::vector<uint8_t> *pixels) {
  const int fd = FzMemFile(file.data(), file.size());
  FZ_CHECK(fd >= 0);
  png::Reader r;
  png::Result res = r.ReadHeader(fd);
  bool ok = false;
  if (res.ok()) {
    *h = r.header();
    Block buf(static_cast<size_t>(h->DecodeBufferBytes()), 0);
    res = r.Decode(buf.p, buf.size);
    if (res.ok()) {
      pixels->assign(buf.p, buf.p + h->OutBytes());
      ok = true;
    }
  }
  close(fd);
  return ok;
}

// Writes the decoded image with the writer and reads it back.
void RoundTrip(const png::Header &h, const uint8_t *pixels, uint32_t seed) {
  png::Image img;
  img.width = h.width;
  img.height = h.height;
  img.colourType = h.OutChannels() == 3 ? png::kRgb : h.colourType == png::kPalette ? png::kPalette : png::kGray;
  img.pixels = pixels;
  img.stride = static_cast<size_t>(h.OutRowBytes());
  img.palette = h.palette.empty() ? nullptr : h.palette.data();
  img.paletteEntries = h.palette.size();
  png::WriteOptions opt;
  opt.level = static_cast<int>(seed % 10);
  opt.filter = static_cast<png::Filter>((seed >> 4) % 7);
  opt.threads = 1 + static_cast<int>((seed >> 8) % 3);
  opt.bandBytes = (seed >> 12) % 2 == 0 ? 0 : 1 + (seed >> 13) % 4096;
  std::vector<uint8_t> file;
  const png::Result res = png::Write(img, opt, Collect, &file);
  if (!res.ok()) std::fprintf(stderr, "write: %s\n", res.message.c_str());
  FZ_CHECK(res.ok());

  png::Header h2;
  std::vector<uint8_t> back;
  FZ_CHECK(DecodeAll(file, &h2, &back));
  FZ_CHECK(h2.width == h.width && h2.height == h.height);
  FZ_CHECK(h2.bitDepth == 8 && h2.colourType == img.colourType && !h2.interlaced);
  FZ_CHECK(h2.palette == h.palette);
  FZ_CHECK(back.size() == h.OutBytes());
  FZ_CHECK(std::memcmp(back.data(), pixels, back.size()) == 0);
}

#ifdef FUZZ_HAVE_LIBPNG
struct MemSource {
  const uint8_t *p;
  size_t size;
  size_t pos;
};

void LibpngRead(png_structp png, png_bytep out, size_t n) {
  auto *s = static_cast<MemSource *>(png_get_io_ptr(png));
  if (n > s->size - s->pos) png_error(png, "end of data");
  std::memcpy(out, s->p + s->pos, n);
  s->pos += n;
}
void LibpngWarning(png_structp, png_const_charp) {}
void LibpngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct LibpngJob {
  MemSource src;
  size_t outRow;
  png_bytep *rows;
};

// The part that libpng may leave by longjmp: it keeps its state in *job.
bool LibpngRun(png_structp png, png_infop info, LibpngJob *job) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &job->src, LibpngRead);
  png_set_user_limits(png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  png_read_info(png, info);
  const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  if (depth == 16) png_set_scale_16(png);
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (type == PNG_COLOR_TYPE_PALETTE && depth < 8) png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != job->outRow) png_error(png, "row size");
  png_read_image(png, job->rows);
  return true;
}

// libpng's decode of the file into out (h.OutBytes()); false when libpng
// refuses the file.
bool LibpngDecode(const std::vector<uint8_t> &file, const png::Header &h, uint8_t *out) {
  LibpngJob job = {{file.data(), file.size(), 0}, static_cast<size_t>(h.OutRowBytes()), nullptr};
  job.rows = static_cast<png_bytep *>(std::calloc(h.height, sizeof(png_bytep)));
  FZ_CHECK(job.rows != nullptr);
  for (uint32_t y = 0; y < h.height; ++y) job.rows[y] = out + size_t{y} * job.outRow;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, LibpngError, LibpngWarning);
  FZ_CHECK(png != nullptr);
  png_infop info = png_create_info_struct(png);
  FZ_CHECK(info != nullptr);
  const bool ok = LibpngRun(png, info, &job);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(job.rows);
  return ok;
}
#endif

void ReadOne(const std::vector<uint8_t> &file, uint32_t seed) {
  const int fd = FzMemFile(file.data(), file.size());
  FZ_CHECK(fd >= 0);
  png::Reader r;
  png::Result res = r.ReadHeader(fd);
  if (!res.ok()) {
    FZ_CHECK(res.error == png::Error::kNotPng || res.error == png::Error::kTruncated ||
             res.error == png::Error::kCorrupt);
    FZ_CHECK(!res.message.empty());
    // A caller that decodes all the same (the program never does) must
    // still not make the reader step outside the buffer.
    const png::Header &partial = r.header();
    if (partial.width != 0 && partial.DecodeBufferBytes() <= kMaxDecodeBytes) {
      Block buf(static_cast<size_t>(partial.DecodeBufferBytes()), 0);
      (void)r.Decode(buf.p, buf.size);
    }
    close(fd);
    return;
  }
  const png::Header h = r.header();
  CheckHeader(h);
  const uint64_t need = h.DecodeBufferBytes();
  if (need > kMaxDecodeBytes) {
    // Too large to decode here, but its data is read as the program reads
    // it before allocating: accepted only where it could inflate to the
    // header's size (at most 1032 bytes from each compressed byte; the
    // decoded image takes at most 16 times the inflated data, for 1-bit
    // grey with a tRNS key).
    res = r.ReadData();
    if (res.ok()) FZ_CHECK(h.DecodeBufferBytes() <= uint64_t{16} * 1032 * (file.size() + 1));
    close(fd);
    return;
  }
  Block first(static_cast<size_t>(need), 0x00);
  // One byte short: refused, and nothing read, so the real decode follows.
  res = r.Decode(first.p, first.size - 1);
  FZ_CHECK(res.error == png::Error::kUsage);
  res = r.Decode(first.p, first.size);
  close(fd);
  // The image data read while it inflates (PrepareData) fails the same way.
  const auto streamedFailure = [&]() {
    const int fds = FzMemFile(file.data(), file.size());
    FZ_CHECK(fds >= 0);
    png::Reader rs;
    FZ_CHECK(rs.ReadHeader(fds).ok());
    png::Result st = rs.PrepareData();
    if (st.ok()) {
      Block buf(static_cast<size_t>(need), 0x00);
      st = rs.Decode(buf.p, buf.size);
    }
    close(fds);
    return st.error;
  };
  if (!res.ok()) {
    FZ_CHECK(DecodeError(res.error));
    FZ_CHECK(!res.message.empty());
    FZ_CHECK(streamedFailure() == res.error);
    return;
  }

  // The same decode into a buffer of other bytes gives the same image.
  png::Header h2;
  std::vector<uint8_t> second;
  {
    const int fd2 = FzMemFile(file.data(), file.size());
    FZ_CHECK(fd2 >= 0);
    png::Reader r2;
    FZ_CHECK(r2.ReadHeader(fd2).ok());
    h2 = r2.header();
    // This time with the image data read while it inflates, where it can.
    FZ_CHECK(r2.PrepareData().ok());
    Block buf(static_cast<size_t>(need), 0xFF);
    FZ_CHECK(r2.Decode(buf.p, buf.size).ok());
    second.assign(buf.p, buf.p + h2.OutBytes());
    close(fd2);
  }
  // Rows decoded into the Targa writer's layout (bottom up, blue-green-red,
  // padded to 4 bytes, the padding zeroed) are the same rows.
  {
    const int fd4 = FzMemFile(file.data(), file.size());
    FZ_CHECK(fd4 >= 0);
    png::Reader r4;
    FZ_CHECK(r4.ReadHeader(fd4).ok());
    if (r4.CanDecodeRows()) {
      png::Reader::RowLayout layout;
      layout.bottomUp = true;
      layout.bgr = true;
      const size_t row = static_cast<size_t>(h.OutRowBytes());
      layout.stride = (row + 3) / 4 * 4;
      Block buf(layout.stride * h.height, 0xA5);
      FZ_CHECK(r4.PrepareData().ok());
      FZ_CHECK(r4.DecodeRows(buf.p, buf.size, layout).ok());
      const size_t n = static_cast<size_t>(h.OutChannels());
      for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *want = first.p + size_t{y} * row;
        const uint8_t *got = buf.p + size_t{h.height - 1 - y} * layout.stride;
        for (size_t x = 0; x < row; x += n)
          for (size_t c = 0; c < n; ++c) FZ_CHECK(got[x + (n >= 3 && c < 3 ? 2 - c : c)] == want[x + c]);
        for (size_t k = row; k < layout.stride; ++k) FZ_CHECK(got[k] == 0);
      }
    }
    close(fd4);
  }
  FZ_CHECK(h2.width == h.width && h2.height == h.height && h2.palette == h.palette);
  FZ_CHECK(second.size() == h.OutBytes());
  FZ_CHECK(std::memcmp(first.p, second.data(), second.size()) == 0);

  // Keeping alpha: the same colours, one more byte per pixel where the file
  // has alpha or a tRNS key, every byte written.
  {
    png::Header ha;
    std::vector<uint8_t> withAlpha[2];
    for (int pass = 0; pass < 2; ++pass) {
      const int fd3 = FzMemFile(file.data(), file.size());
      FZ_CHECK(fd3 >= 0);
      png::Reader r3;
      r3.SetKeepAlpha(true);
      FZ_CHECK(r3.ReadHeader(fd3).ok());
      ha = r3.header();
      FZ_CHECK(ha.width == h.width && ha.height == h.height && ha.palette == h.palette);
      FZ_CHECK(ha.OutChannels() == h.OutChannels() + (ha.OutAlpha() ? 1 : 0));
      if (ha.DecodeBufferBytes() > kMaxDecodeBytes) {
        close(fd3);
        break;
      }
      Block buf(static_cast<size_t>(ha.DecodeBufferBytes()), pass == 0 ? 0x00 : 0xFF);
      FZ_CHECK(r3.Decode(buf.p, buf.size).ok());
      withAlpha[pass].assign(buf.p, buf.p + ha.OutBytes());
      close(fd3);
    }
    if (!withAlpha[1].empty()) {
      FZ_CHECK(withAlpha[0] == withAlpha[1]);
      const size_t n = static_cast<size_t>(h.OutChannels()), na = static_cast<size_t>(ha.OutChannels());
      for (uint64_t i = 0; i < uint64_t{h.width} * h.height; ++i)
        FZ_CHECK(std::memcmp(withAlpha[0].data() + i * na, first.p + i * n, n) == 0);
    }
  }

  if (h.OutBytes() > kMaxRoundTripBytes) return;
#ifdef FUZZ_HAVE_LIBPNG
  Block ref(static_cast<size_t>(h.OutBytes()), 0);
  if (LibpngDecode(file, h, ref.p)) FZ_CHECK(std::memcmp(ref.p, first.p, ref.size) == 0);
#endif
  RoundTrip(h, first.p, seed);
}

void Put32(std::vector<uint8_t> *v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(static_cast<uint8_t>(x >> s));
}

void PutChunk(std::vector<uint8_t> *v, const char *type, const uint8_t *p, size_t n) {
  Put32(v, static_cast<uint32_t>(n));
  const size_t at = v->size();
  v->insert(v->end(), type, type + 4);
  if (n > 0) v->insert(v->end(), p, p + n);
  Put32(v, static_cast<uint32_t>(crc32_z(0, v->data() + at, n + 4)));
}

// A PNG file from a description: flags, width and height (small), bit
// depth and colour type (mostly valid ones), a palette, tRNS, and the rows
// as they are before compression (filter bytes included).
std::vector<uint8_t> BuildFile(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint32_t width = 1 + in.Below(96);
  const uint32_t height = 1 + in.Below(48);
  static const uint8_t kForms[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                      {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const uint8_t form = in.Byte();
  uint8_t type = kForms[form % 15][0], depth = kForms[form % 15][1];
  if (form >= 240) {  // anything, also what IHDR must not say
    type = in.Byte();
    depth = in.Byte();
  }
  const bool interlaced = (flags & 0x01) != 0;
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = depth;
  ihdr[9] = type;
  ihdr[10] = ihdr[11] = 0;
  ihdr[12] = interlaced ? 1 : 0;
  PutChunk(&file, "IHDR", ihdr, sizeof ihdr);
  if (flags & 0x02) {  // PLTE of 1 to 256 entries (or a bad length)
    const size_t entries = 1 + in.Below(256);
    std::vector<uint8_t> plte = in.Bytes(entries * 3);
    plte.resize((flags & 0x40) ? plte.size() + 1 : entries * 3);
    PutChunk(&file, "PLTE", plte.data(), plte.size());
  }
  if (flags & 0x04) {
    const std::vector<uint8_t> trns = in.Bytes(in.Below(8));
    PutChunk(&file, "tRNS", trns.data(), trns.size());
  }
  // The rows: as many bytes as the image needs, more or fewer.
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  auto rowBytes = [&](uint64_t w) { return (w * static_cast<uint64_t>(channels) * depth + 7) / 8 + 1; };
  uint64_t need = rowBytes(width) * height;
  if (interlaced) {
    static const uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    need = 0;
    for (const auto &p : kPasses) {
      const uint32_t pw = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
      const uint32_t ph = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
      if (pw != 0 && ph != 0) need += rowBytes(pw) * ph;
    }
  }
  int64_t adjust = 0;
  if (flags & 0x08) adjust = static_cast<int8_t>(in.Byte());
  const std::vector<uint8_t> rows = in.Rest();
  const size_t n = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(need) + adjust));
  std::vector<uint8_t> raw(n);
  for (size_t i = 0; i < n; ++i) raw[i] = rows.empty() ? 0 : rows[i % rows.size()];
  uLongf cz = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(cz);
  FZ_CHECK(compress2(z.data(), &cz, raw.data(), static_cast<uLong>(raw.size()), (flags & 0x10) ? 0 : 6) == Z_OK);
  z.resize(cz);
  // One IDAT, or the data split in pieces of up to 7 bytes.
  if (flags & 0x20) {
    for (size_t i = 0; i < z.size(); i += 7) PutChunk(&file, "IDAT", z.data() + i, std::min<size_t>(7, z.size() - i));
  } else {
    PutChunk(&file, "IDAT", z.data(), z.size());
  }
  if (!(flags & 0x80)) PutChunk(&file, "IEND", nullptr, 0);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint32_t seed = static_cast<uint32_t>(crc32_z(0, data, size));
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
    ReadOne(BuildFile(data, size), seed);
    return 0;
  }
  const std::vector<uint8_t> asIs(data, data + size);
  ReadOne(asIs, seed);
  const std::vector<uint8_t> fixed = FixCrcs(data, size);
  if (fixed != asIs) ReadOne(fixed, seed);
  return 0;
}

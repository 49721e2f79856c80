// The PNG reader: the chunks are parsed here and the image data gathered
// into one block. With ISA-L's streaming inflate (the faster inflater on
// PNG data) a non-interlaced image is inflated a band of rows at a time on
// one thread while another unfilters the band before it and writes its rows
// where the caller wants them. Otherwise libdeflate inflates the data in
// one call (straight into the caller's buffer when the image is not
// interlaced) and the rows are unfiltered and reduced to 8-bit grey,
// palette index or RGB in place.
//
// What it accepts and refuses follows libpng's defaults, which the program
// used before: CRC errors in critical chunks, unknown critical chunks, a
// palette image without PLTE, missing or short image data are errors;
// damaged ancillary chunks are ignored, extra compressed data after the
// image is ignored.
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#ifdef TGA_PNG_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "tga_png.h"
#include "tga_hugepages.h"
#include "tga_png_unfilter.h"

namespace tga::png {
namespace {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t[], FreeDeleter>;

uint32_t Get32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[2])} << 8 | uint32_t{static_cast<uint8_t>(s[3])};
}

constexpr uint32_t kIHDR = Tag("IHDR"), kPLTE = Tag("PLTE"), kIDAT = Tag("IDAT"), kIEND = Tag("IEND"),
                   kTRNS = Tag("tRNS");
constexpr uint32_t kMaxChunk = 0x7FFFFFFFu;

// Samples per pixel as stored.
int StoredChannels(uint8_t colourType) {
  switch (colourType) {
    case kRgb: return 3;
    case kGrayAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

uint64_t RawRow(uint64_t width, uint8_t colourType, uint8_t depth) {
  return (width * static_cast<uint64_t>(StoredChannels(colourType)) * depth + 7) / 8;
}

// 16-bit sample to 8 bits, rounding as libpng's png_set_scale_16 does.
inline uint8_t Scale16(const uint8_t *s) {
  int32_t tmp = s[0];
  tmp += ((static_cast<int32_t>(s[1]) - tmp + 128) * 65535) >> 24;
  return static_cast<uint8_t>(tmp);
}

// The output of pixel x of a stored row.
inline void ConvertPixel(const Header &h, const uint8_t *row, uint32_t x, uint8_t *out) {
  const uint8_t d = h.bitDepth;
  if (d < 8) {
    const uint64_t bit = uint64_t{x} * d;
    const unsigned v = (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
    out[0] = static_cast<uint8_t>(h.colourType == kPalette ? v : d == 1 ? v * 255 : d == 2 ? v * 0x55 : v * 0x11);
    if (h.OutChannels() == 2) out[1] = v == h.trnsKey[0] ? 0 : 255;  // grey with a tRNS key
    return;
  }
  const int ch = StoredChannels(h.colourType);
  const int outCh = h.OutChannels();
  // Samples the file stores for the output (a tRNS key adds the alpha).
  const int copied = outCh < ch ? outCh : ch;
  if (d == 8) {
    const uint8_t *s = row + static_cast<size_t>(x) * static_cast<size_t>(ch);
    for (int c = 0; c < copied; ++c) out[c] = s[c];
    if (copied < outCh) {
      bool key = true;
      for (int c = 0; c < ch; ++c) key = key && s[c] == h.trnsKey[c];
      out[copied] = key ? 0 : 255;
    }
  } else {
    const uint8_t *s = row + static_cast<size_t>(x) * static_cast<size_t>(ch) * 2;
    for (int c = 0; c < copied; ++c) out[c] = Scale16(s + 2 * c);
    if (copied < outCh) {
      bool key = true;
      for (int c = 0; c < ch; ++c) key = key && (s[2 * c] << 8 | s[2 * c + 1]) == h.trnsKey[c];
      out[copied] = key ? 0 : 255;
    }
  }
}

// Bytes of one stored pixel, at least 1 (the unfilters' distance).
size_t StoredBpp(const Header &h) {
  return std::max<size_t>(1, static_cast<size_t>(StoredChannels(h.colourType) * h.bitDepth / 8));
}

// True when the stored row already is the output row.
bool Identity(const Header &h) {
  return h.bitDepth == 8 && h.OutChannels() == StoredChannels(h.colourType) &&
         (h.colourType == kGray || h.colourType == kRgb || h.colourType == kPalette || h.OutAlpha());
}

struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t PassSize(uint32_t full, uint32_t start, uint32_t step) { return full > start ? (full - start + step - 1) / step : 0; }

}  // namespace

namespace {
// a × b, or UINT64_MAX when it does not fit.
uint64_t MulSat(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t AddSat(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

uint64_t Header::RawRowBytes() const { return RawRow(width, colourType, bitDepth); }
uint64_t Header::OutBytes() const { return MulSat(OutRowBytes(), height); }

uint64_t Header::DecodeBufferBytes() const {
  if (interlaced) return OutBytes();
  return std::max(OutBytes(), MulSat(RawRowBytes() + 1, height));
}

namespace {
// Bytes the image data inflates to: the filtered rows, each behind its
// filter byte (of each pass, for an interlaced image).
uint64_t InflatedBytes(const Header &h) {
  if (!h.interlaced) return MulSat(h.RawRowBytes() + 1, h.height);
  uint64_t size = 0;
  for (const Pass &p : kAdam7) {
    uint32_t pw = PassSize(h.width, p.x0, p.dx), ph = PassSize(h.height, p.y0, p.dy);
    if (pw != 0 && ph != 0) size = AddSat(size, MulSat(RawRow(pw, h.colourType, h.bitDepth) + 1, ph));
  }
  return size;
}

// Deflate's densest code spends two bits (a length of 258 and a distance
// of 1, each with a one-bit code) on 258 bytes: compressed data inflates to
// at most 1032 times its size.
constexpr uint64_t kMaxInflateRatio = 1032;
}  // namespace


#ifdef TGA_PNG_HAVE_ISAL
namespace {

// Where the inflater's input comes from: the gathered block, or the file
// itself a piece at a time. Next gives the next piece, 0 bytes at the end.
struct InflateInput {
  virtual ~InflateInput() = default;
  virtual size_t Next(const uint8_t **p) = 0;
};

class BlockInput : public InflateInput {
 public:
  BlockInput(const uint8_t *p, size_t cb) : p_(p), left_(cb) {}
  size_t Next(const uint8_t **p) override {
    const size_t k = std::min<size_t>(left_, size_t{1} << 30);
    *p = p_;
    p_ += k;
    left_ -= k;
    return k;
  }

 private:
  const uint8_t *p_;
  size_t left_;
};

// ISA-L's inflate of the zlib stream, a piece of output at a time.
class StreamInflater {
 public:
  enum Status { kOk, kShort, kBad };
  explicit StreamInflater(InflateInput *input) : input_(input) {
    isal_inflate_init(&s_);
    s_.crc_flag = ISAL_ZLIB;
  }
  // Fills out[0, n): kShort when the stream ends before.
  Status Fill(uint8_t *out, size_t n) {
    while (n > 0) {
      if (s_.block_state == ISAL_BLOCK_FINISH) return kShort;
      Feed();
      s_.next_out = out;
      s_.avail_out = static_cast<uint32_t>(std::min<size_t>(n, size_t{1} << 30));
      const uint32_t outBefore = s_.avail_out, inBefore = s_.avail_in;
      const int rc = isal_inflate(&s_);
      const size_t made = outBefore - s_.avail_out;
      out += made;
      n -= made;
      if (rc < 0) return kBad;
      if (made == 0 && s_.block_state != ISAL_BLOCK_FINISH) {
        if (s_.avail_in == 0 && ended_) return kShort;
        if (s_.avail_in == inBefore) return kBad;  // no progress: a state this reader does not handle
      }
    }
    return kOk;
  }
  // After the image: the stream must end, with a good checksum, or go on
  // with more data (which is ignored, as libpng does).
  bool Finish() {
    uint8_t extra[64];
    for (;;) {
      if (s_.block_state == ISAL_BLOCK_FINISH) return true;
      Feed();
      s_.next_out = extra;
      s_.avail_out = sizeof extra;
      const uint32_t inBefore = s_.avail_in;
      const int rc = isal_inflate(&s_);
      if (rc < 0) return false;
      if (s_.avail_out != sizeof extra) return true;
      if (s_.block_state == ISAL_BLOCK_FINISH) return true;
      if (s_.avail_in == inBefore && (s_.avail_in != 0 || ended_)) return false;
    }
  }

 private:
  void Feed() {
    if (s_.avail_in != 0 || ended_) return;
    const uint8_t *p = nullptr;
    const size_t k = input_->Next(&p);
    if (k == 0) {
      ended_ = true;
      return;
    }
    s_.next_in = const_cast<uint8_t *>(p);
    s_.avail_in = static_cast<uint32_t>(k);
  }
  inflate_state s_;
  InflateInput *input_;
  bool ended_ = false;
};

}  // namespace
#endif  // TGA_PNG_HAVE_ISAL

struct Reader::Impl {
  int fd = -1;
  uint8_t buf[1 << 16];
  size_t pos = 0, len = 0;
  bool eof = false;
  int err = 0;
  uint64_t fileSize = 0;      // of a regular file, to size the data block
  uint32_t firstIdatLength = 0;
  // The image data of every IDAT chunk, once Gather has read it.
  Block z;
  size_t zUsed = 0;
  bool gathered = false;
  Result gatherResult;

  Result Gather();
  Result Trailer(uint32_t length, uint32_t type);

  // Streaming: the image data read while it is inflated (PrepareData on a
  // regular file), instead of gathered first.
  bool streaming = false;
  uint32_t idatLeft = 0, idatCrc = 0;  // of the chunk being read
  bool idatDone = false;               // the chunk after the image data has been reached
  uint32_t nextLength = 0, nextType = 0;
  Result streamResult;                 // the first read error or damage found
  void StartIdat(uint32_t length);
  size_t ReadIdat(uint8_t *p, size_t n);
  Result FinishStream();

  // Reads up to n bytes; fewer only at the end of the file or on an error.
  size_t Read(uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (pos < len) {
        size_t k = std::min(n - got, len - pos);
        std::memcpy(p + got, buf + pos, k);
        pos += k;
        got += k;
        continue;
      }
      if (eof || err != 0) break;
      // Large reads go straight to the destination.
      uint8_t *to = n - got >= sizeof buf ? p + got : buf;
      size_t want = n - got >= sizeof buf ? n - got : sizeof buf;
      ssize_t r = ::read(fd, to, want);
      if (r < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (r == 0) {
        eof = true;
        break;
      }
      if (to == buf) {
        pos = 0;
        len = static_cast<size_t>(r);
      } else {
        got += static_cast<size_t>(r);
      }
    }
    return got;
  }

  Result Short() const {
    if (err != 0) return Result::Fail(Error::kRead, std::string("cannot read: ") + std::strerror(err), err);
    return Result::Fail(Error::kTruncated, "truncated PNG data");
  }

  // Reads a chunk's length and type; checks the length.
  Result ChunkHead(uint32_t *length, uint32_t *type) {
    uint8_t h[8];
    if (Read(h, 8) != 8) return Short();
    *length = Get32(h);
    *type = Get32(h + 4);
    if (*length > kMaxChunk) return Result::Fail(Error::kCorrupt, "invalid PNG data: chunk length out of range");
    for (int i = 4; i < 8; ++i)
      if (!((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= 'a' && h[i] <= 'z')))
        return Result::Fail(Error::kCorrupt, "invalid PNG data: invalid chunk type");
    return Result::Ok();
  }

  // Reads a chunk's data (small chunks) and checks its CRC; *crcOk tells.
  Result ChunkBody(uint32_t type, uint32_t length, std::vector<uint8_t> *data, bool *crcOk) {
    data->resize(length);
    if (length > 0 && Read(data->data(), length) != length) return Short();
    uint8_t c[4];
    if (Read(c, 4) != 4) return Short();
    uint8_t t[4] = {static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(type >> 16), static_cast<uint8_t>(type >> 8),
                    static_cast<uint8_t>(type)};
    uint32_t crc = libdeflate_crc32(0, t, 4);
    if (length > 0) crc = libdeflate_crc32(crc, data->data(), length);  // a null buffer would reset it
    *crcOk = crc == Get32(c);
    return Result::Ok();
  }

  // Skips a chunk's data and CRC (ancillary chunks the reader does not use).
  Result Skip(uint32_t length) {
    uint64_t left = uint64_t{length} + 4;
    uint8_t tmp[4096];
    while (left > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(left, sizeof tmp));
      if (Read(tmp, k) != k) return Short();
      left -= k;
    }
    return Result::Ok();
  }
};

Reader::Reader() : impl_(new Impl) {}
Reader::~Reader() = default;

namespace {
bool Critical(uint32_t type) { return (type & 0x20000000u) == 0; }
}  // namespace

Result Reader::ReadHeader(int fd) {
  Impl &io = *impl_;
  io.fd = fd;
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0) io.fileSize = static_cast<uint64_t>(sb.st_size);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t sig[8];
  size_t got = io.Read(sig, 8);
  if (got != 8 || std::memcmp(sig, kSignature, 8) != 0) {
    if (io.err != 0) return io.Short();
    return Result::Fail(got == 8 ? Error::kNotPng : Error::kTruncated, got == 8 ? "not a PNG file" : "truncated PNG data");
  }
  Header &h = header_;
  std::vector<uint8_t> data;
  bool seenHeader = false, seenPalette = false;
  for (;;) {
    uint32_t length = 0, type = 0;
    Result r = io.ChunkHead(&length, &type);
    if (!r.ok()) return r;
    if (!seenHeader && type != kIHDR) return Result::Fail(Error::kCorrupt, "invalid PNG data: Missing IHDR before the other chunks");
    if (type == kIDAT) {
      if (h.colourType == kPalette && !seenPalette) return Result::Fail(Error::kCorrupt, "invalid PNG data: palette image without PLTE");
      io.firstIdatLength = length;
      return Result::Ok();
    }
    if (type == kIEND) return Result::Fail(Error::kCorrupt, "invalid PNG data: no image data");
    const bool wanted = type == kIHDR || type == kPLTE || type == kTRNS;
    if (!wanted) {
      if (Critical(type)) return Result::Fail(Error::kCorrupt, "invalid PNG data: unknown critical chunk");
      r = io.Skip(length);
      if (!r.ok()) return r;
      continue;
    }
    if (length > 1024) {
      if (type != kTRNS) return Result::Fail(Error::kCorrupt, "invalid PNG data: invalid chunk length");
      r = io.Skip(length);  // longer than any valid tRNS
      if (!r.ok()) return r;
      continue;
    }
    bool crcOk = false;
    r = io.ChunkBody(type, length, &data, &crcOk);
    if (!r.ok()) return r;
    if (!crcOk) {
      if (Critical(type)) return Result::Fail(Error::kCorrupt, "invalid PNG data: CRC error");
      continue;
    }
    if (type == kIHDR) {
      if (seenHeader || length != 13) return Result::Fail(Error::kCorrupt, "invalid PNG data: invalid IHDR");
      h.width = Get32(data.data());
      h.height = Get32(data.data() + 4);
      h.bitDepth = data[8];
      h.colourType = data[9];
      const uint8_t d = h.bitDepth, c = h.colourType;
      bool okDepth = false;
      switch (c) {
        case kGray: okDepth = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
        case kPalette: okDepth = d == 1 || d == 2 || d == 4 || d == 8; break;
        case kRgb: case kGrayAlpha: case kRgba: okDepth = d == 8 || d == 16; break;
        default: break;
      }
      if (h.width == 0 || h.height == 0 || h.width > kMaxChunk || h.height > kMaxChunk)
        return Result::Fail(Error::kCorrupt, "invalid PNG data: image size out of range");
      if (!okDepth) return Result::Fail(Error::kCorrupt, "invalid PNG data: invalid colour type or bit depth");
      if (data[10] != 0 || data[11] != 0 || data[12] > 1)
        return Result::Fail(Error::kCorrupt, "invalid PNG data: unknown compression, filter or interlace method");
      h.interlaced = data[12] == 1;
      seenHeader = true;
    } else if (type == kPLTE) {
      if (seenPalette) return Result::Fail(Error::kCorrupt, "invalid PNG data: duplicate PLTE");
      seenPalette = true;
      if (h.colourType == kGray || h.colourType == kGrayAlpha) continue;  // not allowed there; libpng ignores it
      if (length == 0 || length % 3 != 0 || length > 768) {
        if (h.colourType == kPalette) return Result::Fail(Error::kCorrupt, "invalid PNG data: invalid PLTE");
        continue;
      }
      if (h.colourType != kPalette) continue;  // a suggested palette for true colour
      size_t n = std::min<size_t>(length / 3, size_t{1} << h.bitDepth);
      h.palette.resize(n);
      for (size_t i = 0; i < n; ++i) h.palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
    } else {  // tRNS
      bool valid = h.colourType == kGray     ? length == 2
                   : h.colourType == kRgb     ? length == 6
                   : h.colourType == kPalette ? seenPalette && length >= 1 && length <= h.palette.size()
                                              : false;
      if (valid) {
        h.hasTrns = true;
        if (h.colourType == kPalette) {
          h.paletteAlpha.assign(h.palette.size(), 255);
          std::memcpy(h.paletteAlpha.data(), data.data(), length);
        } else {
          for (uint32_t c = 0; c < length / 2; ++c) h.trnsKey[c] = static_cast<uint16_t>(data[2 * c] << 8 | data[2 * c + 1]);
        }
      }
    }
  }
}

// Reads the rest of the file: the image data into one block, the chunks
// after it checked up to IEND.
Result Reader::Impl::Gather() {
  // Gather the compressed data of every IDAT chunk into one block.
  uint64_t cap64 = fileSize > 0 ? fileSize : uint64_t{1} << 20;
  if (cap64 > SIZE_MAX) return Result::Fail(Error::kTooLarge, "PNG file too large for memory");
  size_t cap = static_cast<size_t>(cap64), used = 0;
  z.reset(static_cast<uint8_t *>(std::malloc(cap)));
  if (z == nullptr) return Result::Fail(Error::kNoMemory, "out of memory for the PNG data");
  AdviseHugePages(z.get(), cap);
  uint32_t length = firstIdatLength, type = kIDAT;
  for (;;) {
    if (type == kIDAT) {
      uint8_t t[4] = {'I', 'D', 'A', 'T'};
      uint32_t crc = libdeflate_crc32(0, t, 4);
      // Read in slices, so that a claimed length is only believed as far
      // as the data is really there.
      uint32_t left = length;
      while (left > 0) {
        size_t slice = std::min<size_t>(left, 16u << 20);
        if (cap - used < slice) {
          size_t grow = std::max(cap, slice);
          if (cap > SIZE_MAX / 2) return Result::Fail(Error::kTooLarge, "PNG data too large for memory");
          uint8_t *p = static_cast<uint8_t *>(std::realloc(z.get(), cap + grow));
          if (p == nullptr) return Result::Fail(Error::kNoMemory, "out of memory for the PNG data");
          z.release();
          z.reset(p);
          cap += grow;
        }
        if (Read(z.get() + used, slice) != slice) return Short();
        crc = libdeflate_crc32(crc, z.get() + used, slice);
        used += slice;
        left -= static_cast<uint32_t>(slice);
      }
      uint8_t c[4];
      if (Read(c, 4) != 4) return Short();
      if (Get32(c) != crc) return Result::Fail(Error::kCorrupt, "invalid PNG data: CRC error");
    } else {
      zUsed = used;
      return Trailer(length, type);
    }
    Result r = ChunkHead(&length, &type);
    if (!r.ok()) return r;
  }
}

// The chunks after the image data up to IEND, the first of them (its length
// and type) already read.
Result Reader::Impl::Trailer(uint32_t length, uint32_t type) {
  for (;;) {
    if (type == kIDAT) return Result::Fail(Error::kCorrupt, "invalid PNG data: image data split by other chunks");
    if (type == kIEND) {
      std::vector<uint8_t> none;
      bool crcOk = false;
      if (length != 0) return Result::Fail(Error::kCorrupt, "invalid PNG data: invalid IEND");
      Result r = ChunkBody(type, 0, &none, &crcOk);
      if (!r.ok()) return r;
      if (!crcOk) return Result::Fail(Error::kCorrupt, "invalid PNG data: IEND: CRC error");
      return Result::Ok();
    }
    if (Critical(type)) return Result::Fail(Error::kCorrupt, "invalid PNG data: unexpected critical chunk after the image data");
    Result r = Skip(length);
    if (!r.ok()) return r;
    r = ChunkHead(&length, &type);
    if (!r.ok()) return r;
  }
}

// The image data read as the inflater asks for it, chunk after chunk, each
// chunk's CRC checked at its end.
size_t Reader::Impl::ReadIdat(uint8_t *p, size_t n) {
  size_t got = 0;
  while (got < n && !idatDone && streamResult.ok()) {
    if (idatLeft == 0) {
      uint8_t c[4];
      if (Read(c, 4) != 4) {
        streamResult = Short();
        break;
      }
      if (Get32(c) != idatCrc) {
        streamResult = Result::Fail(Error::kCorrupt, "invalid PNG data: CRC error");
        break;
      }
      Result r = ChunkHead(&nextLength, &nextType);
      if (!r.ok()) {
        streamResult = r;
        break;
      }
      if (nextType != kIDAT) {
        idatDone = true;
        break;
      }
      StartIdat(nextLength);
      continue;
    }
    const size_t k = std::min<size_t>(n - got, idatLeft);
    const size_t r = Read(p + got, k);
    if (r > 0) idatCrc = libdeflate_crc32(idatCrc, p + got, r);
    got += r;
    idatLeft -= static_cast<uint32_t>(r);
    if (r < k) streamResult = Short();
  }
  return got;
}

void Reader::Impl::StartIdat(uint32_t length) {
  static const uint8_t t[4] = {'I', 'D', 'A', 'T'};
  idatLeft = length;
  idatCrc = libdeflate_crc32(0, t, 4);
}

// After a streamed image: the rest of its data, then the chunks up to IEND.
Result Reader::Impl::FinishStream() {
  uint8_t scratch[4096];
  while (!idatDone && streamResult.ok()) ReadIdat(scratch, sizeof scratch);
  if (!streamResult.ok()) return streamResult;
  return Trailer(nextLength, nextType);
}

Result Reader::ReadData() {
  Impl &io = *impl_;
  const Header &h = header_;
  if (h.width == 0) return Result::Fail(Error::kUsage, "no header read");
  if (io.gathered) return io.gatherResult;
  io.gathered = true;
  io.streaming = false;
  io.gatherResult = io.Gather();
  if (io.gatherResult.ok() && InflatedBytes(h) > MulSat(uint64_t{io.zUsed} + 1, kMaxInflateRatio))
    io.gatherResult = Result::Fail(Error::kCorrupt, "invalid PNG data: Not enough image data");
  if (!io.gatherResult.ok()) io.z.reset();
  return io.gatherResult;
}

Result Reader::PrepareData() {
  Impl &io = *impl_;
  const Header &h = header_;
  if (h.width == 0) return Result::Fail(Error::kUsage, "no header read");
  if (io.gathered) return io.gatherResult;
  if (io.streaming) return Result::Ok();
  // A file too small for the header's image is read all the same, so that
  // it fails as ReadData says (a cut file: truncated).
  if (CanDecodeRows() && io.fileSize > 0 && InflatedBytes(h) <= MulSat(io.fileSize + 1, kMaxInflateRatio)) {
    io.streaming = true;
    return Result::Ok();
  }
  return ReadData();
}

Result Reader::Decode(uint8_t *dst, size_t cb) {
  Impl &io = *impl_;
  const Header &h = header_;
  if (h.width == 0) return Result::Fail(Error::kUsage, "no header read");
  const uint64_t need = h.DecodeBufferBytes();
  if (need > cb) return Result::Fail(Error::kUsage, "decode buffer too small");
  if (CanDecodeRows()) return DecodeRows(dst, cb, RowLayout{});

  if (Result r = ReadData(); !r.ok()) return r;
  if (interrupted_ != nullptr && interrupted_()) return Result::Fail(Error::kInterrupted, "interrupted");
  Block z = std::move(io.z);
  const size_t used = io.zUsed;
  io.gatherResult = Result::Fail(Error::kUsage, "image already decoded");

  // Inflate: into dst directly, or for interlaced images into a block of
  // the seven passes.
  const uint64_t rawSize = InflatedBytes(h);
  if (rawSize > SIZE_MAX) return Result::Fail(Error::kTooLarge, "image too large for memory");
  Block passes;
  uint8_t *raw = dst;
  if (h.interlaced) {
    passes.reset(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(rawSize))));
    if (passes == nullptr) return Result::Fail(Error::kNoMemory, "out of memory for the interlaced passes");
    AdviseHugePages(passes.get(), static_cast<size_t>(rawSize));
    raw = passes.get();
  }
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  if (d == nullptr) return Result::Fail(Error::kNoMemory, "out of memory (inflate)");
  size_t actual = 0;
  libdeflate_result lr = libdeflate_zlib_decompress(d, z.get(), used, raw, static_cast<size_t>(rawSize), &actual);
  libdeflate_free_decompressor(d);
  if (lr == LIBDEFLATE_INSUFFICIENT_SPACE) {
    // More data than the image needs: libpng takes the image and ignores
    // the rest, so inflate with zlib, which can stop when the image is full.
    z_stream s = {};
    if (inflateInit(&s) != Z_OK) return Result::Fail(Error::kNoMemory, "out of memory (inflate)");
    s.next_in = z.get();
    s.avail_in = static_cast<uInt>(std::min<size_t>(used, UINT32_MAX));
    size_t inLeft = used - s.avail_in;
    uint8_t *out = raw;
    size_t outLeft = static_cast<size_t>(rawSize);
    int rc = Z_OK;
    while (outLeft > 0 && rc == Z_OK) {
      if (s.avail_in == 0 && inLeft > 0) {
        s.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, UINT32_MAX));
        inLeft -= s.avail_in;
      }
      s.next_out = out;
      s.avail_out = static_cast<uInt>(std::min<size_t>(outLeft, UINT32_MAX));
      uInt before = s.avail_out;
      rc = inflate(&s, Z_NO_FLUSH);
      out += before - s.avail_out;
      outLeft -= before - s.avail_out;
    }
    inflateEnd(&s);
    if (outLeft != 0) return Result::Fail(Error::kCorrupt, "invalid PNG data: damaged compressed data");
    actual = static_cast<size_t>(rawSize);
    lr = LIBDEFLATE_SUCCESS;
  }
  if (lr != LIBDEFLATE_SUCCESS) return Result::Fail(Error::kCorrupt, "invalid PNG data: damaged compressed data");
  if (actual != rawSize) return Result::Fail(Error::kCorrupt, "invalid PNG data: Not enough image data");
  z.reset();

  const size_t bpp = StoredBpp(h);
  const UnfilterFn unfilter = ChooseUnfilter(bpp);
  const size_t outRow = static_cast<size_t>(h.OutRowBytes());
  uint8_t px[4];
  if (!h.interlaced) {
    // Unfilter each row to its packed place (row y at y × rawRow), then
    // convert the rows to the output layout in the same buffer.
    const size_t rawRow = static_cast<size_t>(h.RawRowBytes());
    for (uint32_t y = 0; y < h.height; ++y) {
      const uint8_t *src = dst + static_cast<size_t>(y) * (rawRow + 1);
      uint8_t *row = dst + static_cast<size_t>(y) * rawRow;
      if (!unfilter(src[0], src + 1, row, y == 0 ? nullptr : row - rawRow, rawRow))
        return Result::Fail(Error::kCorrupt, "invalid PNG data: bad filter type");
      if ((y & 1023) == 1023 && interrupted_ != nullptr && interrupted_())
        return Result::Fail(Error::kInterrupted, "interrupted");
    }
    if (Identity(h)) return Result::Ok();
    if (outRow <= rawRow) {
      // Shrinking (alpha dropped, 16 to 8 bits): front to back.
      for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *row = dst + static_cast<size_t>(y) * rawRow;
        uint8_t *out = dst + static_cast<size_t>(y) * outRow;
        const int n = h.OutChannels();
        for (uint32_t x = 0; x < h.width; ++x) {
          ConvertPixel(h, row, x, px);
          std::memcpy(out + static_cast<size_t>(x) * static_cast<size_t>(n), px, static_cast<size_t>(n));
        }
      }
    } else {
      // Growing (1, 2, 4 bits to a byte, a tRNS key to an alpha channel):
      // back to front.
      const size_t n = static_cast<size_t>(h.OutChannels());
      for (uint32_t y = h.height; y-- > 0;) {
        const uint8_t *row = dst + static_cast<size_t>(y) * rawRow;
        uint8_t *out = dst + static_cast<size_t>(y) * outRow;
        for (uint32_t x = h.width; x-- > 0;) {
          ConvertPixel(h, row, x, px);
          std::memcpy(out + x * n, px, n);
        }
      }
    }
    return Result::Ok();
  }

  // Interlaced: unfilter each pass in its block, then place its pixels.
  uint8_t *p = raw;
  const int n = h.OutChannels();
  for (const Pass &pass : kAdam7) {
    uint32_t pw = PassSize(h.width, pass.x0, pass.dx), ph = PassSize(h.height, pass.y0, pass.dy);
    if (pw == 0 || ph == 0) continue;
    const size_t rawRow = static_cast<size_t>(RawRow(pw, h.colourType, h.bitDepth));
    for (uint32_t j = 0; j < ph; ++j) {
      uint8_t *row = p + 1;
      if (!unfilter(p[0], row, row, j == 0 ? nullptr : row - (rawRow + 1), rawRow))
        return Result::Fail(Error::kCorrupt, "invalid PNG data: bad filter type");
      uint8_t *out = dst + static_cast<size_t>(pass.y0 + j * pass.dy) * outRow;
      for (uint32_t i = 0; i < pw; ++i) {
        ConvertPixel(h, row, i, px);
        std::memcpy(out + static_cast<size_t>(pass.x0 + i * pass.dx) * static_cast<size_t>(n), px,
                    static_cast<size_t>(n));
      }
      p += rawRow + 1;
    }
    if (interrupted_ != nullptr && interrupted_()) return Result::Fail(Error::kInterrupted, "interrupted");
  }
  return Result::Ok();
}

bool Reader::CanDecodeRows() const {
#ifdef TGA_PNG_HAVE_ISAL
  return header_.width != 0 && !header_.interlaced;
#else
  return false;
#endif
}

#ifndef TGA_PNG_HAVE_ISAL
Result Reader::DecodeRows(uint8_t *, size_t, const RowLayout &) {
  return Result::Fail(Error::kUsage, "this build decodes whole images only");
}
#else
namespace {
// Inflated bytes per band: two bands and the unfiltering stay in the cache.
constexpr size_t kBandBytes = size_t{256} << 10;

bool SeveralCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}
}  // namespace

Result Reader::DecodeRows(uint8_t *dst, size_t cb, const RowLayout &layout) {
  Impl &io = *impl_;
  const Header &h = header_;
  if (!CanDecodeRows()) return Result::Fail(Error::kUsage, "no header read, or an interlaced image");
  const uint64_t outRow64 = h.OutRowBytes(), rawRow64 = h.RawRowBytes();
  const uint64_t stride64 = layout.stride == 0 ? outRow64 : layout.stride;
  if (stride64 < outRow64 || MulSat(stride64, h.height) > cb) return Result::Fail(Error::kUsage, "decode buffer too small");
  if (rawRow64 >= SIZE_MAX / 4) return Result::Fail(Error::kTooLarge, "image too large for memory");
  const bool streaming = io.streaming && !io.gathered;
  if (!streaming)
    if (Result r = ReadData(); !r.ok()) return r;
  if (interrupted_ != nullptr && interrupted_()) return Result::Fail(Error::kInterrupted, "interrupted");
  Block z = std::move(io.z);
  const size_t used = io.zUsed;
  io.gathered = true;
  io.streaming = false;
  io.gatherResult = Result::Fail(Error::kUsage, "image already decoded");
  // The inflater's input: the gathered block, or the file's image data
  // read as it goes.
  struct FileInput : InflateInput {
    explicit FileInput(Impl &impl) : io(impl) {}
    size_t Next(const uint8_t **p) override {
      *p = piece;
      return io.ReadIdat(piece, sizeof piece);
    }
    Impl &io;
    uint8_t piece[size_t{128} << 10];
  };
  std::unique_ptr<InflateInput> input;
  if (streaming) {
    io.StartIdat(io.firstIdatLength);
    input.reset(new (std::nothrow) FileInput(io));
  } else {
    input.reset(new (std::nothrow) BlockInput(z.get(), used));
  }
  if (input == nullptr) return Result::Fail(Error::kNoMemory, "out of memory (inflate)");

  const size_t rawRow = static_cast<size_t>(rawRow64), line = rawRow + 1;
  const size_t outRow = static_cast<size_t>(outRow64), stride = static_cast<size_t>(stride64);
  const uint32_t bandRows = static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / line, 1, h.height));
  const uint32_t bands = (h.height - 1) / bandRows + 1;
  // Two bands (one inflating, one unfiltering) and the last row of the band
  // before, the row above the first of the next.
  Block buf(static_cast<uint8_t *>(std::malloc(2 * size_t{bandRows} * line + rawRow)));
  std::unique_ptr<StreamInflater> inflater(new (std::nothrow) StreamInflater(input.get()));
  if (buf == nullptr || inflater == nullptr) return Result::Fail(Error::kNoMemory, "out of memory (inflate)");
  uint8_t *const band[2] = {buf.get(), buf.get() + size_t{bandRows} * line};
  uint8_t *const above = buf.get() + 2 * size_t{bandRows} * line;

  const size_t bpp = StoredBpp(h);
  const UnfilterFn unfilter = ChooseUnfilter(bpp);
  const bool identity = Identity(h);
  const size_t channels = static_cast<size_t>(h.OutChannels());
  const bool swap = layout.bgr && channels >= 3;
  auto rowsOf = [&](uint32_t k) { return std::min(bandRows, h.height - k * bandRows); };
  auto inflate = [&](uint32_t k) { return inflater->Fill(band[k % 2], size_t{rowsOf(k)} * line); };
  auto unfilterBand = [&](uint32_t k) -> Result {
    const uint32_t rows = rowsOf(k);
    uint8_t *p = band[k % 2];
    for (uint32_t j = 0; j < rows; ++j, p += line) {
      const uint32_t y = k * bandRows + j;
      const uint8_t *prev = y == 0 ? nullptr : j == 0 ? above : p - rawRow;
      if (!unfilter(p[0], p + 1, p + 1, prev, rawRow)) return Result::Fail(Error::kCorrupt, "invalid PNG data: bad filter type");
      uint8_t *out = dst + static_cast<size_t>(layout.bottomUp ? h.height - 1 - y : y) * stride;
      if (identity && swap) {
        CopySwapRedBlue(p + 1, out, h.width, channels);
      } else if (identity) {
        std::memcpy(out, p + 1, outRow);
      } else {
        for (uint32_t x = 0; x < h.width; ++x) {
          uint8_t *o = out + static_cast<size_t>(x) * channels;
          ConvertPixel(h, p + 1, x, o);
          if (swap) std::swap(o[0], o[2]);
        }
      }
      if (stride > outRow) std::memset(out + outRow, 0, stride - outRow);
    }
    std::memcpy(above, band[k % 2] + size_t{rows - 1} * line + 1, rawRow);
    if (interrupted_ != nullptr && interrupted_()) return Result::Fail(Error::kInterrupted, "interrupted");
    return Result::Ok();
  };
  auto failed = [](StreamInflater::Status st) {
    return st == StreamInflater::kShort ? Result::Fail(Error::kCorrupt, "invalid PNG data: Not enough image data")
                                        : Result::Fail(Error::kCorrupt, "invalid PNG data: damaged compressed data");
  };

  // The inflater runs ahead on a thread of its own where there is a second
  // processor to run it; the two bands pass between the threads.
  std::mutex m;
  std::condition_variable cv;
  int64_t holds[2] = {-1, -1};  // the band a buffer holds, inflated, for the unfiltering
  StreamInflater::Status status[2] = {StreamInflater::kOk, StreamInflater::kOk};
  bool stop = false, finished = false;
  std::thread producer;
  if (bands > 1 && SeveralCpus()) {
    try {
      producer = std::thread([&] {
        for (uint32_t k = 0; k < bands; ++k) {
          {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return stop || holds[k % 2] < 0; });
            if (stop) return;
          }
          StreamInflater::Status st = inflate(k);
          const bool end = st == StreamInflater::kOk && k + 1 == bands && inflater->Finish();
          std::lock_guard<std::mutex> lock(m);
          holds[k % 2] = k;
          status[k % 2] = st;
          finished = end;
          cv.notify_all();
          if (st != StreamInflater::kOk) return;
        }
      });
    } catch (const std::system_error &) {
      // No thread: the one below does it all.
    }
  }
  Result result = Result::Ok();
  if (producer.joinable()) {
    for (uint32_t k = 0; k < bands && result.ok(); ++k) {
      StreamInflater::Status st;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return holds[k % 2] == k; });
        st = status[k % 2];
      }
      result = st != StreamInflater::kOk ? failed(st) : unfilterBand(k);
      std::lock_guard<std::mutex> lock(m);
      holds[k % 2] = -1;
      if (!result.ok()) stop = true;
      cv.notify_all();
    }
    producer.join();
    if (result.ok() && !finished) result = Result::Fail(Error::kCorrupt, "invalid PNG data: damaged compressed data");
  } else {
    for (uint32_t k = 0; k < bands && result.ok(); ++k) {
      StreamInflater::Status st = inflate(k);
      result = st != StreamInflater::kOk ? failed(st) : unfilterBand(k);
    }
    if (result.ok() && !inflater->Finish()) result = Result::Fail(Error::kCorrupt, "invalid PNG data: damaged compressed data");
  }
  if (!streaming) return result;
  // The rest of the file is read and checked as ReadData would have before
  // the decode, and what it finds (a cut, a CRC error, a missing IEND)
  // comes first, as it would have.
  if (Result tail = io.FinishStream(); !tail.ok()) return tail;
  return result;
}
#endif  // TGA_PNG_HAVE_ISAL

}  // namespace tga::png

// PNG reading and writing for the command-line host, built for speed:
// libdeflate for both directions, a cheap filter choice, and one large image
// deflated in bands on several threads, the bands joined into one zlib
// stream. Self-contained: it knows nothing of the program's image type; the
// caller passes rows and gets rows.
//
// Reading is in steps so that the caller can check the image's size
// against its limits, and the data against the size, before any pixel
// memory is taken: ReadHeader reads the chunks before the image data,
// ReadData the image data (refusing data that cannot inflate to the size
// the header claims), Decode inflates it into one buffer the caller
// allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tga::png {

enum class Error {
  kNone,
  kNotPng,       // no PNG signature
  kTruncated,    // the file ends before the image does
  kCorrupt,      // invalid chunk, CRC, header field or compressed data
  kRead,         // read(2) failed (errnum)
  kWrite,        // the sink refused the bytes
  kNoMemory,
  kTooLarge,     // sizes that do not fit this machine's address space
  kInterrupted,  // the interrupt callback said stop
  kUsage,        // the caller passed something the writer cannot encode
};

struct Result {
  Error error = Error::kNone;
  int errnum = 0;
  std::string message;  // never names the file
  bool ok() const { return error == Error::kNone; }
  static Result Ok() { return {}; }
  static Result Fail(Error e, std::string m, int err = 0) { return {e, err, std::move(m)}; }
};

// IHDR colour types.
enum ColourType : uint8_t { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgba = 6 };

// Called between pieces of work; true stops the operation with kInterrupted.
using InterruptFn = bool (*)();

// ---- reading ----------------------------------------------------------------

// What the chunks before the image data say. The decoded image has
// OutChannels() bytes per pixel: grey level or palette index (grey+alpha
// loses its alpha), or red, green, blue (alpha dropped); with keepAlpha
// (Reader::SetKeepAlpha) grey and alpha or red, green, blue and alpha where
// the file has alpha or a tRNS key colour (which becomes alpha 0, all else
// 255), palette indices staying indices with the entries' alpha in
// paletteAlpha. 16-bit samples are scaled to 8 bits as libpng's
// png_set_scale_16 does, grey of 1, 2 or 4 bits is expanded to 0..255 and
// palette indices of 1, 2 or 4 bits to one byte.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
  bool interlaced = false;
  bool hasTrns = false;  // a valid tRNS chunk came before the image data
  bool keepAlpha = false;
  std::vector<std::array<uint8_t, 3>> palette;  // PLTE (palette images only)
  std::vector<uint8_t> paletteAlpha;            // tRNS of a palette: one per entry of palette
  uint16_t trnsKey[3] = {};                     // tRNS of grey (first) or true colour, as stored

  // Whether the decoded pixels carry alpha (palette images: paletteAlpha).
  bool OutAlpha() const {
    return keepAlpha && (colourType == kGrayAlpha || colourType == kRgba || (hasTrns && colourType != kPalette));
  }
  // Sizes in bytes; UINT64_MAX when they do not fit 64 bits.
  int OutChannels() const {
    const int colour = colourType == kRgb || colourType == kRgba ? 3 : 1;
    return colour + (OutAlpha() ? 1 : 0);
  }
  uint64_t OutRowBytes() const { return uint64_t{width} * static_cast<uint64_t>(OutChannels()); }
  uint64_t OutBytes() const;
  // Bytes of one row as stored (without its filter byte).
  uint64_t RawRowBytes() const;
  // The size of the buffer Decode needs: the decoded image, or the inflated
  // data if that is larger (it is inflated in place and shrunk row by row).
  uint64_t DecodeBufferBytes() const;
};

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  void SetInterrupt(InterruptFn fn) { interrupted_ = fn; }
  // Keep alpha and tRNS (see Header); before ReadHeader.
  void SetKeepAlpha(bool keep) { header_.keepAlpha = keep; }

  // Reads the signature and the chunks up to the first image data from fd
  // (at its current offset, read sequentially: pipes are fine).
  Result ReadHeader(int fd);
  const Header &header() const { return header_; }

  // Reads the rest of the file: the image data into a block of its own
  // size, the chunks after it up to IEND. Fails (kCorrupt, "Not enough
  // image data") when the compressed data is too short to inflate to the
  // header's size even at deflate's densest, so that a header alone never
  // makes the caller allocate for its image. The data is read once: a
  // second call returns the first call's result (kUsage once Decode has
  // used the data).
  Result ReadData();

  // The check of ReadData without its reading where the image can be
  // decoded by rows from a regular file: its size must be able to hold the
  // image data the header needs, and the data is then read while it is
  // inflated, never gathered in a block of its own. Otherwise ReadData.
  Result PrepareData();

  // Decodes the image into dst, which holds at least
  // header().DecodeBufferBytes() bytes: rows top down, OutRowBytes() each,
  // at the start of dst. Reads the data first when ReadData was not called.
  Result Decode(uint8_t *dst, size_t cb);

  // Where DecodeRows puts the rows: in the order and byte order the caller
  // wants, so that it needs no second pass to turn them around.
  struct RowLayout {
    bool bottomUp = false;  // the last row at the start of dst
    bool bgr = false;       // red and blue swapped (3 and 4 output channels)
    size_t stride = 0;      // bytes from row to row, at least OutRowBytes() (0: that); the bytes between are zeroed
  };
  // Whether DecodeRows can decode this image: a non-interlaced image, in a
  // build with a streaming inflater (ISA-L), which inflates a band of rows
  // at a time and unfilters it on a second thread while the next inflates.
  bool CanDecodeRows() const;
  // Decodes into dst (at least stride × height bytes) in the given layout.
  Result DecodeRows(uint8_t *dst, size_t cb, const RowLayout &layout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Header header_;
  InterruptFn interrupted_ = nullptr;
};

// ---- writing ----------------------------------------------------------------

// 8-bit grey, grey-alpha, palette indices, red-green-blue or
// red-green-blue-alpha rows, top down, `stride` bytes apart (at least
// width × channels).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colourType = kRgb;  // kGray, kGrayAlpha, kRgb, kRgba or kPalette
  const uint8_t *pixels = nullptr;
  size_t stride = 0;
  const std::array<uint8_t, 3> *palette = nullptr;  // kPalette: 1 to 256 entries
  size_t paletteEntries = 0;
  // kPalette: the entries' alpha, written as tRNS up to the last entry that
  // is not opaque (none when all are).
  const uint8_t *paletteAlpha = nullptr;
  size_t paletteAlphaEntries = 0;
};

enum class Filter {
  kDefault,   // what the benchmark found best for the colour type (see DefaultFilter)
  kNone,
  kSub,
  kUp,
  kAverage,
  kPaeth,
  kAdaptive,  // per row, the filter with the least sum of absolute differences
};

// Compression levels 0 to 12: 0 stored (no filter unless one is asked
// for); 1 the fast deflate alone (Paeth filter, runs of the byte before
// only, one block per band); 2 to 12 libdeflate's levels, where each band
// is first coded by the fast deflate and given to libdeflate only where its
// matches can pay (the smaller piece is kept; see tga_png_write.cpp).
inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 12;
// The default: on the benchmark's photo-like and flat images 6 % and 8 %
// below ImageMagick's output (zlib level 7, adaptive filters) at some 60
// and 10 times its speed on one core (bench/README.md).
inline constexpr int kDefaultLevel = 5;

struct WriteOptions {
  int level = kDefaultLevel;
  Filter filter = Filter::kDefault;
  int threads = 1;         // bands deflated at a time
  size_t bandBytes = 0;    // pixel bytes per band; 0 chooses by size and threads
  InterruptFn interrupted = nullptr;
};

// The filter kDefault stands for, by colour type.
Filter DefaultFilter(uint8_t colourType);

// Receives the file's bytes in order; false stops the writer with kWrite.
using Sink = bool (*)(void *ctx, const uint8_t *data, size_t cb);

// Encodes the image as one PNG: IHDR, PLTE and tRNS for palettes, IDAT, IEND. Peak
// memory beyond the caller's image: the compressed output plus, per thread,
// one band's filtered rows and its compression bound.
Result Write(const Image &image, const WriteOptions &options, Sink sink, void *ctx);

}  // namespace tga::png

// The image as the program holds it between reading and writing: rows top
// down, tightly packed, 1 byte per pixel (grey level or palette index) or 3
// bytes (red, green, blue), plus the palette, and notes on what was reduced
// to fit the module's buffer. PNG (tga_png_image.cpp) and PNM reading and
// writing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tga_common.h"

namespace tga {

enum class Kind { kGray, kPalette, kRgb };

// Bytes allocated without zeroing, for buffers whose every byte is written
// before it is read (decoded pixels, the module's image buffers): zeroing
// them first only costs time.
class ByteBuffer {
 public:
  // Makes room for cb bytes (keeping a larger block); the contents are
  // undefined afterwards. False when the memory is not there.
  bool Allocate(size_t cb);
  // Sets the size to cb keeping the contents (the first cb bytes of them),
  // in the same block when it is large enough. False when memory is short.
  bool Resize(size_t cb);
  uint8_t *data() { return p_.get(); }
  const uint8_t *data() const { return p_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> p_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  Kind kind = Kind::kRgb;
  // Normally height rows of RowBytes(), top down, red-green-blue. With
  // moduleLayout (only from a Targa file read for a Targa output) the pixels
  // stay as the module's buffer holds them: rows bottom up, ModuleStride()
  // bytes each (padding zeroed), blue-green-red, left to right; only the
  // Targa writer takes such an image.
  ByteBuffer pixels;
  bool moduleLayout = false;
  std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; kPalette only
  std::vector<std::string> notes;               // reductions made while reading

  int Channels() const { return kind == Kind::kRgb ? 3 : 1; }
  size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(Channels()); }
  // Rows of the module's buffer: 8 or 24 bits per pixel padded to 4 bytes.
  uint64_t ModuleStride() const { return (uint64_t{width} * static_cast<uint64_t>(Channels()) + 3) / 4 * 4; }
  // Forgets the image but keeps the pixels' block for the next one.
  void Clear() {
    width = height = 0;
    kind = Kind::kRgb;
    moduleLayout = false;
    palette.clear();
    notes.clear();
  }
};

enum class FileFormat { kUnknown, kTga, kPng, kPnm };

const char *FormatName(FileFormat f);
const char *KindName(Kind k);
// By the first bytes of a file: PNG signature, "P5"/"P6" (and P1-P4), else unknown.
FileFormat SniffFormat(const uint8_t *pData, size_t cb);
// By a file name's extension (.tga/.targa/.icb/.vda/.vst, .png, .pnm/.pgm/.ppm).
FileFormat FormatFromName(const std::string &name);

// What a conversion may decode: at most maxPixels pixels (--max-pixels,
// $IFFTGA_MAX_PIXELS), and for a Targa output at most 65535 x 65535.
struct Limits {
  static constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;
  uint64_t maxPixels = kDefaultMaxPixels;
  bool targaOutput = false;
};

// Checks a size read from a file's header before anything is decoded or
// allocated: exit 7 above the limits (naming the option), exit 1 when the
// image's buffer would not fit this build's address space.
Status CheckImageSize(uint32_t width, uint32_t height, Kind kind, const Limits &limits);

// Allocates an image's pixels (not zeroed: the reader writes every one),
// refusing sizes that do not fit memory. The block has room for the
// module's layout of the same image (rows padded to 4 bytes), so that the
// Targa writer converts the pixels in place instead of into a second copy.
Status AllocatePixels(Image *pImage);

// What a PNG or PNM file holds, without reading its pixels (for `info`).
struct ForeignInfo {
  FileFormat format = FileFormat::kUnknown;
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  std::string colour;  // "grey", "grey+alpha", "palette", "rgb", "rgb+alpha"
  Kind kind = Kind::kRgb;            // what it becomes
  std::vector<std::string> notes;    // what a conversion to Targa reduces
};

Status ReadPng(int fd, Image *pImage, const Limits &limits);
Status InfoPng(int fd, ForeignInfo *pInfo);
Status ReadPnm(int fd, Image *pImage, const Limits &limits);
Status InfoPnm(int fd, ForeignInfo *pInfo);

// How PNG output is compressed: the deflate level (0 to 12, --png-level)
// and the threads that deflate bands of one image at a time.
struct PngSettings {
  int level = 5;
  int threads = 1;
};

// Writers on an open descriptor; `what` names the output in messages.
Status WritePng(int fd, const Image &image, const std::string &what, const PngSettings &settings = {});
Status WritePnm(int fd, const Image &image, const std::string &what);

}  // namespace tga

// The image as the program holds it between reading and writing: rows top
// down, tightly packed, 1 byte per pixel (grey level or palette index), 2
// (grey, alpha), 3 (red, green, blue) or 4 (red, green, blue, alpha), plus
// the palette (with the alpha of its entries), the Targa metadata that a
// Targa-to-Targa conversion carries over, and notes on what was reduced.
// PNG (tga_png_image.cpp) and PNM (PBM, PGM, PPM, PAM) reading and writing.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ifftga.h"
#include "tga_common.h"

namespace tga {

enum class Kind { kGray, kPalette, kRgb };

// Bytes allocated without zeroing, for buffers whose every byte is written
// before it is read (decoded pixels, the module's image buffers): zeroing
// them first only costs time. The block comes from malloc, so that growing
// it (a reader that allocates as its data arrives) is a realloc, which for
// large blocks moves page mappings instead of copying bytes.
class ByteBuffer {
 public:
  // Makes room for cb bytes (keeping a larger block); the contents are
  // undefined afterwards. False when the memory is not there.
  bool Allocate(size_t cb);
  // Sets the size to cb keeping the contents (the first cb bytes of them),
  // in the same block when it is large enough. False when memory is short
  // (the buffer is then unchanged).
  bool Resize(size_t cb);
  uint8_t *data() { return p_.get(); }
  const uint8_t *data() const { return p_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  struct Free {
    void operator()(uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> p_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// What a Targa file carries besides its pixels: the image ID field and the
// fields of a TGA 2.0 extension area (each with whether the file set it).
struct TgaMeta {
  std::string imageId;  // the ID field's bytes
  bool footer = false;     // the file ends in a TGA 2.0 footer
  bool extension = false;  // with a usable extension area; the fields below come from it
  std::string author, comments, job, software;
  bool hasDateTime = false, hasJobTime = false, hasSoftwareVersion = false, hasKeyColor = false;
  bool hasPixelAspect = false, hasGamma = false;
  TGADATETIME dateTime = {};
  TGAJOBTIME jobTime = {};
  TGASOFTWAREVERSION softwareVersion = {};
  uint8_t keyColor[4] = {};  // blue, green, red, alpha
  TGARATIO pixelAspect = {}, gamma = {};
  int attributesType = -1;   // -1: not known
  int alphaKind = -1;        // IFFTGA_ALPHAKIND_*; -1: the module does not say
  int origin = 0;            // IFFTGA_ORIGIN_* of the file
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  Kind kind = Kind::kRgb;
  // Grey images carry grey, alpha pairs and true colour red, green, blue,
  // alpha; palette images keep one index per pixel and the alpha of each
  // palette entry in paletteAlpha.
  bool alpha = false;
  // Straight alpha, or colours already multiplied by it (from a Targa file
  // that says so; kept into a Targa output).
  bool premultiplied = false;
  // Normally height rows of RowBytes(), top down, red-green-blue. With
  // moduleLayout (only for a Targa output: from a Targa file, or from a PNG
  // file decoded straight into it) the pixels
  // stay as the module's buffer holds them: rows bottom up, ModuleStride()
  // bytes each (padding zeroed), blue-green-red, left to right; only the
  // Targa writer takes such an image.
  ByteBuffer pixels;
  bool moduleLayout = false;
  std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; kPalette only
  std::vector<uint8_t> paletteAlpha;            // alpha of each palette entry; kPalette with alpha only
  std::vector<std::string> notes;               // reductions made while reading
  TgaMeta meta;                                 // from a Targa input
  bool fromTarga = false;

  int Channels() const {
    if (kind == Kind::kPalette) return 1;
    if (kind == Kind::kGray) return alpha ? 2 : 1;
    return alpha ? 4 : 3;
  }
  size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(Channels()); }
  // Bytes per pixel of the module's buffer: 8 bits (index or grey), 24
  // (blue, green, red) or 32 (blue, green, red, alpha; grey with alpha too).
  int ModuleBytesPerPixel() const {
    if (kind == Kind::kPalette) return 1;
    if (alpha) return 4;
    return kind == Kind::kGray ? 1 : 3;
  }
  // Rows of the module's buffer, padded to 4 bytes.
  uint64_t ModuleStride() const { return (uint64_t{width} * static_cast<uint64_t>(ModuleBytesPerPixel()) + 3) / 4 * 4; }
  // Forgets the image but keeps the pixels' block for the next one.
  void Clear() {
    width = height = 0;
    kind = Kind::kRgb;
    alpha = premultiplied = false;
    moduleLayout = false;
    fromTarga = false;
    palette.clear();
    paletteAlpha.clear();
    notes.clear();
    meta = TgaMeta{};
  }
};

// kPnm: PBM, PGM or PPM (written as PGM for grey, PPM otherwise); kPbm,
// kPgm, kPpm: outputs of that one kind (a bitmap, grey, colour), whatever
// the image is; kPam: the PAM form (P7), which also holds alpha. Reading
// takes all of them as kPnm.
enum class FileFormat { kUnknown, kTga, kPng, kPnm, kPam, kPbm, kPgm, kPpm };

const char *FormatName(FileFormat f);
const char *KindName(Kind k);
// PBM, PGM, PPM or the choice between them (kPnm); not PAM.
inline bool IsPnmKind(FileFormat f) {
  return f == FileFormat::kPnm || f == FileFormat::kPbm || f == FileFormat::kPgm || f == FileFormat::kPpm;
}
// By the first bytes of a file: PNG signature, "P1" to "P7", else unknown.
FileFormat SniffFormat(const uint8_t *pData, size_t cb);
// By a format's name as an extension or prefix (any case): tga, targa,
// icb, vda, vst; png; pnm, pbm, pgm, ppm; pam.
FileFormat FormatFromExtension(const std::string &ext);
// By a file name's extension (.tga/.targa/.icb/.vda/.vst, .png, .pnm/.pgm/.ppm/.pbm, .pam).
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
Status CheckImageSize(uint32_t width, uint32_t height, Kind kind, const Limits &limits, bool alpha = false);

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
  std::string colour;  // "grey", "grey+alpha", "palette", "palette+alpha", "rgb", "rgb+alpha", "bilevel"
  Kind kind = Kind::kRgb;            // what it becomes
  bool alpha = false;                // and whether it keeps alpha
  std::vector<std::string> notes;    // what a conversion to Targa reduces
};

// keepAlpha: alpha channels and transparency (PNG tRNS, PAM's _ALPHA tuple
// types) stay in the image; otherwise they are dropped with a note.
Status ReadPng(int fd, Image *pImage, const Limits &limits, bool keepAlpha = true);
Status InfoPng(int fd, ForeignInfo *pInfo, bool keepAlpha = true);
Status ReadPnm(int fd, Image *pImage, const Limits &limits, bool keepAlpha = true);
Status InfoPnm(int fd, ForeignInfo *pInfo, bool keepAlpha = true);

// How PNG output is compressed: the deflate level (0 to 12, --png-level)
// and the threads that deflate bands of one image at a time.
struct PngSettings {
  int level = 5;
  int threads = 1;
};

// Writers on an open descriptor; `what` names the output in messages. PNG
// keeps alpha (grey+alpha, RGBA, palette with tRNS). WritePnm writes the
// format's kind: kPam PAM (P7, with alpha where the image has it); kPnm PGM
// for grey, PPM otherwise; kPgm PGM (colours reduced to their luma,
// 0.299 red + 0.587 green + 0.114 blue); kPbm PBM (luma below 128 black);
// kPpm PPM. PBM, PGM and PPM hold no alpha.
Status WritePng(int fd, const Image &image, const std::string &what, const PngSettings &settings = {});
Status WritePnm(int fd, const Image &image, const std::string &what, FileFormat kind = FileFormat::kPnm);
// What WritePnm of that kind reduces in the image (a note's text each):
// colours to grey, grey levels to a bitmap. Empty when nothing is lost.
std::vector<std::string> PnmReductions(const Image &image, FileFormat kind);

// Reverses the order of the rows (flip: top to bottom) and the order of
// the pixels in each row (flop: left to right), in place, in the program's
// layout and in the module's alike.
void FlipFlop(Image *pImage, bool flip, bool flop);

// Drops the alpha of an image in program layout (in place).
void StripAlpha(Image *pImage);
// Grey with alpha to red, green, blue, alpha, in place (the pixels' block
// has room for it: AllocatePixels makes room for the module's layout).
bool GreyAlphaToRgba(Image *pImage);

}  // namespace tga

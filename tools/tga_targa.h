// Targa files through the module: the program's own reading of the 18-byte
// header (for `info` and for the checks the module does not make: truncated
// data, depths it cannot deliver), loading an image through a read handle
// and saving one through a write handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ifftga.h"
#include "tga_common.h"
#include "tga_image.h"

namespace tga {

struct TgaHeader {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 0;
  uint16_t colorMapFirst = 0;
  uint16_t colorMapLength = 0;
  uint8_t colorMapEntrySize = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixelDepth = 0;
  uint8_t descriptor = 0;
  bool read = false;  // the fields above hold a header of Targa data (also one that cannot be decoded)
  int AttributeBits() const { return descriptor & 0x0F; }
  bool RightToLeft() const { return (descriptor & 0x10) != 0; }
  bool TopToBottom() const { return (descriptor & 0x20) != 0; }
  int Interleave() const { return (descriptor >> 6) & 3; }
};

const char *TgaImageTypeName(int type);
const char *ColorTypeName(int32_t colorType);

// What the module reports about an opened image.
struct TgaAttrs {
  int32_t width = 0, height = 0, bitsPerPixel = 0, colorType = 0, compression = 0, bytesPerLine = 0;
  int32_t colorMapEntries = 0;  // entries that IFFATTR_COLOR_MAP delivers (0: none)
  std::string compressionName, compressionDescription;
  bool alphaDelivered = false;  // the module was asked for the file's alpha
  TgaMeta meta;                 // image ID, alpha kind, origin, extension area
  // What the program's image does not keep of the file (alpha, 16-bit
  // pixels) and what the program changes (mirrored rows).
  std::vector<std::string> notes;
};

// Reads and checks the header and the size of the data behind it; walkRle:
// also follow the run-length packets up to the image's last pixel (the
// bytes of pixels a packet holds beyond it are not needed, as the module
// does not read them; else only raw data's size is checked). The first bytes must already have passed (or failed)
// the module's IffCheck. pImageId receives the ID field's bytes.
Status CheckTgaFile(int fd, TgaHeader *pHeader, bool walkRle = true, std::string *pImageId = nullptr);

// Opens the file through the module, queries its attributes and, when pImage
// is given, reads the pixels. `slot` feeds the progress bar. moduleLayout
// keeps the pixels as the module delivers them (see Image), for SaveTga
// only: a Targa-to-Targa conversion then never moves a pixel itself.
// `limits` (when given with pImage) is checked against the header before
// the module decodes anything.
// keepAlpha: ask the module for the file's alpha where the file has any.
Status LoadTga(int fd, int slot, TgaHeader *pHeader, TgaAttrs *pAttrs, Image *pImage, const Limits *limits = nullptr,
               bool moduleLayout = false, bool keepAlpha = true);

// How a Targa output is written: run-length only where it makes the file
// smaller (auto), always or never; grey with the grey ramp as a colour map
// (the classic form: grey with a colour map, rows bottom-up) or without
// one; rows bottom-up or top-down. A top-down origin that the user did not
// ask for (a Targa input's own) is dropped with a note where the module
// cannot write it; one asked for is refused then.
struct TgaWriteOptions {
  enum class Compress { kAuto, kRle, kRaw } compress = Compress::kAuto;
  bool greyMap = false;
  bool topLeft = false;
  bool originAsked = false;
};

// Writes the image through a write handle to outFd; `what` names the output.
// A regular file is written by the module directly, anything else through
// a pipe the program drains; either way a failed write is reported with its
// reason (ENOSPC and EDQUOT: disk full).
// The image's pixels are turned into the module's layout in place (the
// image is in module layout afterwards).
Status SaveTga(int outFd, Image &image, const TgaWriteOptions &options, int slot, const std::string &what);

// Bytes the image's pixel data takes run-length encoded (packets split as
// the module's writer splits them) and raw, from the module's layout.
void TgaDataSizes(const Image &image, uint64_t *pRle, uint64_t *pRaw);

}  // namespace tga

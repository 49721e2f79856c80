// Internal: the pixel formats the Targa reader knows, as one table. Each
// entry says which pixels it decodes (colour class, pixel depth, what the
// host's buffer takes: the classic 8 or 24 bits, or 32-bit blue, green, red,
// alpha with the file's alpha or opaque), how many bytes a pixel takes in the
// file and in the host's buffer, and its converters: one for whole rows of
// raw data and one for single pixels of run-length packets. The reader's raw
// and run-length paths both decode through the entry chosen once per read;
// the colour map entries the reader knows have a table of their own.
//
// A new pixel format is described in ifftga_formats.cpp: its converters and
// its line in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "iff/ifftga_pvt.h"

// Colour classes of the image types, as bits so that an entry can stand for
// several.
inline constexpr uint8_t kTgClassMapped = 1;  // colour indices (types 1, 9, 32, 33)
inline constexpr uint8_t kTgClassGrey = 2;    // grey levels (types 3, 11)
inline constexpr uint8_t kTgClassTrue = 4;    // true colour, and types the reader does not know
inline constexpr uint8_t kTgClassUnmapped = kTgClassGrey | kTgClassTrue;
inline constexpr uint8_t kTgClassAny = kTgClassMapped | kTgClassUnmapped;

// What the host's buffer takes, as bits likewise.
inline constexpr uint8_t kTgOutClassic = 1;  // 8-bit indices or grey levels, 24-bit blue, green, red
inline constexpr uint8_t kTgOutAlpha = 2;    // 32 bits, the file's alpha
inline constexpr uint8_t kTgOutOpaque = 4;   // 32 bits, alpha 255
inline constexpr uint8_t kTgOut32 = kTgOutAlpha | kTgOutOpaque;

// The depths of the table, as bits.
inline constexpr uint8_t TgDepthBit(int32_t lDepth) {
  switch (lDepth) {
    case 8: return 1;
    case 15: return 2;
    case 16: return 4;
    case 24: return 8;
    case 32: return 16;
    default: return 0;
  }
}

// Converters. pbMap is the colour table of the read (kTgaColorMapEntries
// entries of 4 bytes: the classic table, blue, green, red and a fourth byte,
// for classic output; blue, green, red, alpha for 32-bit output); formats
// that are not colour-mapped ignore it.
using PFNTGROW = void (*)(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap) noexcept;
using PFNTGPIXEL = void (*)(const uint8_t *s, uint8_t *d, const uint8_t *pbMap) noexcept;
// A row of n pixels from the handle's buffer into pbRow; raw rows leave the
// run state alone, run-length rows carry packets on through it.
using PFNTGREADROW = void (*)(TGAHANDLE *p, uint8_t *pbRow, int32_t n, const uint8_t *pbMap,
                              TGARUNSTATE *pRun) noexcept;

struct TGAPIXELFORMAT {
  const char *pszName;
  uint8_t fbClasses;  // kTgClass* bits
  uint8_t fbDepths;   // TgDepthBit bits
  uint8_t fbOut;      // kTgOut* bits
  int32_t cbIn;       // file bytes per pixel
  int32_t cbOut;      // bytes per pixel in the host's buffer
  PFNTGROW pfnRow;    // raw rows
  PFNTGPIXEL pfnPixel;  // pixels of run-length packets
  PFNTGREADROW pfnReadRaw;  // pfnRow over the handle's buffer
  PFNTGREADROW pfnReadRle;  // run-length packets through pfnPixel
};

// Every entry, in the order the lookup tries them.
std::span<const TGAPIXELFORMAT> TgPixelFormats() noexcept;

// The first entry for a colour class, a pixel depth and an output (one bit
// each); NULL when none decodes them.
const TGAPIXELFORMAT *TgPixelFormatFor(uint8_t bClass, int32_t lDepth, uint8_t bOut) noexcept;

// The colour class of an image type; fColorMapped as the open decided it.
inline uint8_t TgPixelClass(bool fColorMapped, uint8_t bImageType) {
  if (fColorMapped) return kTgClassMapped;
  return (bImageType == kTgaTypeGray || bImageType == kTgaTypeRleGray) ? kTgClassGrey : kTgClassTrue;
}

// ---- Colour map entries ----------------------------------------------------

struct TGAMAPENTRYFORMAT {
  int32_t lEntrySize;  // bits, header byte 7
  int32_t cbIn;        // file bytes per entry
  // The entry as the classic table keeps it: blue, green, red (the fourth
  // byte is not written).
  void (*pfnClassic)(const uint8_t *s, uint8_t *d) noexcept;
  // The entry as blue, green, red, alpha; fAlpha: the entry's alpha is used
  // (else 255).
  void (*pfnAlpha)(const uint8_t *s, uint8_t *d, bool fAlpha) noexcept;
};

// The entry format of an entry size; NULL for sizes the reader does not
// know (such entries read no byte and give black).
const TGAMAPENTRYFORMAT *TgMapEntryFormatFor(int32_t lEntrySize) noexcept;

// File bytes of one colour map entry; 0 for unknown sizes.
inline int32_t TgMapEntryBytes(int32_t lEntrySize) noexcept {
  const TGAMAPENTRYFORMAT *pf = TgMapEntryFormatFor(lEntrySize);
  return pf != nullptr ? pf->cbIn : 0;
}

// One colour map entry of the file (its bytes at s) as blue, green, red,
// alpha; unknown entry sizes give opaque black. The bytes used are returned.
int32_t TgAlphaMapEntry(const uint8_t *s, int32_t lEntrySize, bool fAlpha, uint8_t *d) noexcept;

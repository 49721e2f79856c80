// Internal: alpha, origin and TGA 2.0 metadata of the Targa filter. The
// attribute ids of the filter's own range, their value constants and the
// records some of them carry are public, in ifftga.h; this header declares
// the helpers behind them: the TGA 2.0 footer and
// extension area (parse and build, bounds-checked, over byte spans or a
// read-at-offset callback), the decision what a file's alpha means, the
// size of run-length rows, and the writer's alpha kernels.
//
// Everything here is opt-in: a host that never sets one of these attributes
// gets the bytes and results it got before they existed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ifftga.h"

/* ======================================================================
 * Internal
 * ====================================================================== */
#ifdef __cplusplus

#include <span>
#include <string_view>

#include "cprc.h"
#include "iff/ifftga_formats.h"
#include "iff/ifftga_pvt.h"
#include "xio.h"

static_assert(sizeof(TGADATETIME) == 12);
static_assert(sizeof(TGAJOBTIME) == 6);
static_assert(sizeof(TGASOFTWAREVERSION) == 4);
static_assert(sizeof(TGARATIO) == 4);

// ---- TGA 2.0 footer and extension area ------------------------------------

// The sizes and records of the footer and the area (TGAFOOTER, TGAEXTAREA,
// TGAEXTINFO) are in ifftga_pvt.h, which the handle keeps them in.


// The 26 footer bytes: true and the offsets when they end in
// "TRUEVISION-XFILE." and a NUL.
bool TgExtParseFooter(std::span<const uint8_t> ab, TGAFOOTER *pFooter) noexcept;
void TgExtBuildFooter(const TGAFOOTER &footer, std::span<uint8_t, kTgaFooterSize> ab) noexcept;

// An extension area of at least 495 bytes whose size field says at least
// 495 and at most ab.size(): true and the fields; false for anything else.
bool TgExtParseArea(std::span<const uint8_t> ab, TGAEXTAREA *pExt) noexcept;
// 495 bytes of a version 2.0 area; the table offsets are written as 0, the
// texts cut at their field size (a field always ends in a NUL).
void TgExtBuildArea(const TGAEXTAREA &ext, std::span<uint8_t, kTgaExtAreaSize> ab) noexcept;

// Extension area and footer as one block for a file whose bytes before it
// are ullExtOffset: false when that offset does not fit the footer's 32
// bits (the block is then not built).
inline constexpr size_t kTgaTailSize = kTgaExtAreaSize + kTgaFooterSize;
bool TgExtBuildTail(const TGAEXTAREA &ext, uint64_t ullExtOffset, std::span<uint8_t, kTgaTailSize> ab) noexcept;

// Reads cb bytes at ullOffset from the start of the file into pb; true only
// when all of them were read.
using PFNTGAREADAT = bool (*)(void *pvContext, uint64_t ullOffset, uint8_t *pb, uint32_t cb) noexcept;

// Looks at the end of a file of ullFileSize bytes whose pixel data start at
// ullDataStart (18 + ID length + colour map bytes; the area cannot lie
// before): fills *pInfo, all false when nothing usable is there. The area
// must lie wholly between the data start and the footer.
void TgExtLocate(PFNTGAREADAT pfnReadAt, void *pvContext, uint64_t ullFileSize, uint64_t ullDataStart,
                 TGAEXTINFO *pInfo) noexcept;

// The same over an XIO stream that can seek: the stream's size is found by
// seeking to its end, and its position is restored afterwards, so a caller
// that buffers ahead of the stream loses nothing. False (and *pInfo all
// false) when the stream cannot tell or seek, or is larger than 2 GiB; true
// when it looked, whatever it found.
bool TgExtLocateXio(HXIO hXio, uint64_t ullDataStart, TGAEXTINFO *pInfo) noexcept;

// Comments as one text: the lines joined by "\n", trailing empty lines
// dropped. Cut to cbDest - 1 bytes; the text's full length is returned.
size_t TgExtCommentsText(const TGAEXTAREA &ext, char *pszDest, size_t cbDest) noexcept;
// A text of up to four lines of up to 80 chars, separated by "\n", into the
// area's comment lines (the rest cleared); false, and nothing changed, for
// a fifth line that is not empty, a longer line or a NUL inside.
bool TgExtSetCommentsText(std::string_view text, TGAEXTAREA *pExt) noexcept;
// Up to 40 chars without a NUL into one of the area's text fields; false,
// and nothing changed, otherwise.
bool TgExtSetText(std::string_view text, char (&szField)[kTgaExtTextSize]) noexcept;

// Range checks of the records (see the attribute table); an all-zero date
// or job time counts as unset, not as valid.
bool TgExtDateTimeValid(const TGADATETIME &dt) noexcept;
bool TgExtJobTimeValid(const TGAJOBTIME &jt) noexcept;
bool TgExtRatioSet(const TGARATIO &r) noexcept;
bool TgExtGammaValid(const TGARATIO &r) noexcept;

// ---- Attribute values of the area and the image ID ------------------------
//
// The rules of the attribute table above, for the methods to call; they
// return IFFERR_INVALID_ATTRIBUTE, IFFERR_BUFFER_TOO_SMALL or CP_OK and
// write no record (the method writes it, as for the generic ids). A refused
// value changes nothing.

// IFFATTR_TGA_AUTHOR to IFFATTR_TGA_ATTRIBUTES_TYPE.
bool TgExtIsAreaAttr(uint32_t ulAttr) noexcept;
// fFromFile: the area was read from a file, so unset or out-of-range
// records are refused; false on a write handle, which answers what was set.
CPRC TgExtQueryAreaAttr(const TGAEXTAREA &ext, bool fFromFile, uint32_t ulAttr, uint32_t cbBuffer,
                        void *pBuffer) noexcept;
CPRC TgExtSetAreaAttr(TGAEXTAREA *pExt, uint32_t ulAttr, uint32_t cbValue, const void *pValue) noexcept;
// The image ID as a string (cut at a NUL inside it), and set from exactly
// cbValue bytes (0 to 255).
CPRC TgExtQueryImageId(const uint8_t *pbId, uint32_t cbId, uint32_t cbBuffer, void *pBuffer) noexcept;
CPRC TgExtSetImageId(uint8_t (&abId)[255], uint8_t *pbIdLength, uint32_t cbValue, const void *pValue) noexcept;
// A value of exactly sizeof(T) bytes at pValue into *p; false, and *p left
// alone, for any other size or no address.
template <typename T>
bool TgExtGetRecord(uint32_t cbValue, const void *pValue, T *p) noexcept {
  if (cbValue != sizeof(T) || pValue == nullptr) return false;
  std::memcpy(p, pValue, sizeof(T));
  return true;
}

// ---- What the alpha of a file means ---------------------------------------

// Alpha bits the pixel data carries: 8 for 32-bit true colour, 16-bit grey
// (8 grey + 8 alpha) and 32-bit colour map entries; 1 for 16-bit true colour
// and 16-bit colour map entries; 0 otherwise (24 and 15 bits, 8-bit grey,
// unknown image types, colour-mapped images without a map).
int32_t TgExtAlphaBits(uint8_t bImageType, uint8_t bPixelDepth, uint8_t bColorMapType,
                       uint8_t bColorMapEntrySize) noexcept;

// IFFTGA_ALPHAKIND_* of a file: NONE when the data carries no alpha bits.
// Else an extension area decides when present with an attributes type of 0
// to 4 (0 NONE, 1 and 2 UNDEFINED, 3 STRAIGHT, 4 PREMULTIPLIED); else the
// descriptor's attribute bits (bits 0 to 3): not 0 gives STRAIGHT, 0 gives
// NONE, except for 32-bit colour map entries, whose fourth byte is alpha
// whatever the descriptor says (the descriptor counts the bits of a pixel,
// and an index has none).
int32_t TgExtAlphaKind(uint8_t bImageType, uint8_t bPixelDepth, uint8_t bColorMapType,
                       uint8_t bColorMapEntrySize, uint8_t bAttributeBits, const TGAEXTAREA *pExt) noexcept;

// Whether a kind delivers the file's alpha (STRAIGHT, PREMULTIPLIED) rather
// than 255.
inline bool TgExtAlphaUsed(int32_t lKind) noexcept {
  return lKind == IFFTGA_ALPHAKIND_STRAIGHT || lKind == IFFTGA_ALPHAKIND_PREMULTIPLIED;
}

// ---- Run-length size and the writer's alpha -------------------------------
//
// The reader's pixel formats and their converters, to 32-bit blue, green,
// red, alpha among them, are in ifftga_formats.h.

// Bytes a row of lPixels pixels of lBytesPerPixel (1, 3 or 4) bytes takes
// as run-length packets, exactly as the writer splits it; 0 for other
// pixel sizes and empty rows. The raw row takes lPixels * lBytesPerPixel.
uint64_t TgRleRowSize(const uint8_t *pbRow, int32_t lPixels, int32_t lBytesPerPixel) noexcept;

// Writer: rows of the host's 32-bit pixels to 32-bit file pixels (the same
// byte order, so a copy), and whether a colour map of ulEntries 4-byte
// entries has any alpha other than 255 (then it is written with 32-bit
// entries).
void TgAlphaPackRow32(const uint8_t *s, uint8_t *d, int32_t n) noexcept;
bool TgAlphaMapHasAlpha(const uint8_t *pbMap, uint32_t ulEntries) noexcept;

#endif  // __cplusplus

// Internal for now: alpha, origin and TGA 2.0 metadata of the Targa filter.
//
// The first half of this header (up to "Internal") is plain C and is meant to
// move into include/ifftga.h as it stands: the attribute ids of the filter's
// own range, their value constants and the records some of them carry. The
// second half declares the pure helpers behind them: the TGA 2.0 footer and
// extension area (parse and build, bounds-checked, over byte spans or a
// read-at-offset callback), the decision what a file's alpha means, and the
// row converters to and from 32-bit blue, green, red, alpha pixels.
//
// Everything here is opt-in: a host that never sets one of these attributes
// gets the bytes and results it got before they existed.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* ======================================================================
 * Attribute ids of the Targa filter's own range.
 *
 * The generic ids run from 1 to 93; the filter's own ids take the block
 * IFFATTR_TGA_FIRST to IFFATTR_TGA_LAST, so that neither ever collides with
 * a generic id that a later filter interface may add. An id of the block
 * that the filter does not know is refused like any unknown id, with
 * IFFERR_INVALID_ATTRIBUTE and the message "Invalid attribute index: '%d'".
 *
 * Common rules of the block (they differ from the generic ids on purpose):
 *  - TgaSetAttr reads only cbValue bytes at the value address: a string or
 *    byte value may be shorter than 4 bytes, an integer value needs exactly
 *    4. A wrong size, a value out of range, or an id set on a handle of the
 *    wrong kind gives IFFERR_INVALID_ATTRIBUTE and changes nothing.
 *  - "read" means a handle opened with IFFMODE_READ, "write" one opened with
 *    IFFMODE_WRITE alone. Query handles refuse the whole block.
 *  - An integer query needs cbBuffer >= 4, a record query cbBuffer >= the
 *    record's size; else IFFERR_BUFFER_TOO_SMALL with nothing stored.
 *  - A string query needs cbBuffer >= 1 and copies like the generic string
 *    ids: cut to cbBuffer - 1 bytes, NUL-terminated, the rest NUL-filled.
 *  - On a read handle the extension area's fields (IFFATTR_TGA_AUTHOR to
 *    IFFATTR_TGA_ATTRIBUTES_TYPE) are refused with IFFERR_INVALID_ATTRIBUTE
 *    when the file has no usable extension area (IFFATTR_TGA_EXTENSION is
 *    0): a bad or truncated area reads as none. Date and time, job time,
 *    pixel aspect ratio and gamma are refused as well when the file leaves
 *    them unset (all zero, or a zero denominator) or holds values out of
 *    their range.
 *  - On a write handle a query answers what the host set (empty string or
 *    zero record when nothing was set).
 *
 * Id                            Value                  Set           Query
 * 0x1000 IFFATTR_TGA_ALPHA      int32 IFFTGA_ALPHA_*   read, write   read, write
 *    Read: before TgaRead. IFFTGA_ALPHA_ON makes TgaRead fill 32 bits per
 *    pixel (blue, green, red, alpha; rows bottom-up, stride a multiple of 4)
 *    for every image whose host buffer had 24 bits (true colour of any
 *    depth, 16-bit colour indices) and for 16-bit grey, which decodes as
 *    8 bits grey and 8 bits alpha (without the attribute it keeps the
 *    5-5-5 reading). Images of 8 bits per pixel stay as they are: grey
 *    levels, or indices whose colour map query then answers entries with
 *    their alpha in the fourth byte (entries the file does not fill are
 *    opaque black). IFFTGA_ALPHA_EXPAND delivers every image as 32-bit
 *    pixels, 8-bit grey and 8-bit indices (through the map) included. The
 *    bits-per-pixel attribute (and with it the stride queries) follows the
 *    setting at once: 32, or back to the open's value with
 *    IFFTGA_ALPHA_OFF; the colour type stays the file's. Alpha is the
 *    file's where IFFATTR_TGA_ALPHA_KIND says IFFTGA_ALPHAKIND_STRAIGHT or
 *    _PREMULTIPLIED (delivered as stored, not divided out), else 255. 15-
 *    and 16-bit colours are scaled c * 255 / 31 in raw and run-length data
 *    alike under this attribute.
 *    Write: IFFTGA_ALPHA_ON (EXPAND is refused) lets IFFATTR_BITS_PER_PIXEL
 *    take 32 with IFFCOLOR_RGB (image type 2 or 10, descriptor attribute
 *    bits 8; the host's rows hold blue, green, red, alpha) and makes a
 *    palette image carry 32-bit colour map entries (the fourth byte of the
 *    host's map as alpha) when any of its 256 entries has alpha other than
 *    255.
 * 0x1001 IFFATTR_TGA_ALPHA_KIND int32 IFFTGA_ALPHAKIND_*  no        read
 *    What the file's alpha means, decided at the open (see TgExtAlphaKind).
 * 0x1002 IFFATTR_TGA_ORIGIN     int32 IFFTGA_ORIGIN_*  write         read, write
 *    Read: descriptor bits 4 and 5 as the file has them. Write: only
 *    BOTTOM_LEFT (the default, rows bottom-up as before) or TOP_LEFT (rows
 *    written top-down, descriptor bit 5 set); the pixels are the same.
 * 0x1003 IFFATTR_TGA_TRUNCATED  int32 0 or 1           no            read
 *    1 when the last TgaRead ran out of data (its missing rows hold zeros);
 *    0 before the first read.
 * 0x1004 IFFATTR_TGA_EXTENSION  int32 0 or 1           no            read
 *    1 when the file has a TGA 2.0 footer with a usable extension area.
 * 0x1005 IFFATTR_TGA_FOOTER     int32 0 or 1           no            read
 *    1 when the file ends in a TGA 2.0 footer (with or without extension
 *    area, as Pillow writes it).
 * 0x1006 IFFATTR_TGA_WRITE_FOOTER int32 0 or 1         write         write
 *    1: end the file with an extension area and a footer even when no
 *    extension field was set. Setting any extension field does the same.
 * 0x1007 IFFATTR_TGA_GREY_NO_MAP int32 0 or 1          write         write
 *    1: a grey image is written with colour map type 0 and no colour map,
 *    which every reader opens; 0 (default) keeps the 256-entry map.
 * 0x1008 IFFATTR_TGA_COMPRESSION_AUTO int32 0 or 1     write         write
 *    1: TgaWrite writes run-length data only when that makes the image's
 *    pixel data smaller than raw pixels (sizes from TgRleRowSize over every
 *    row, before a byte is written), raw pixels otherwise; the compression
 *    attribute reports the choice afterwards. 0 (default): the compression
 *    attribute decides as before.
 * 0x1010 IFFATTR_TGA_IMAGE_ID   bytes, 0 to 255        write         read, write
 *    The image ID field after the header. Query: the bytes as a string (an
 *    ID holding a NUL reads cut there; IFFATTR_TGA_IMAGE_ID_LENGTH tells).
 *    Set: exactly cbValue bytes, binary-safe; more than 255 are refused.
 * 0x1011 IFFATTR_TGA_IMAGE_ID_LENGTH int32 0 to 255    no            read, write
 * 0x1012 IFFATTR_TGA_AUTHOR     string, up to 40 chars write         read, write
 * 0x1013 IFFATTR_TGA_COMMENTS   string, up to 4 lines of 80 chars joined
 *                               by "\n" (323 bytes)    write         read, write
 *    Trailing empty lines are dropped on read; a fifth line that is not
 *    empty or a longer line is refused on set.
 * 0x1014 IFFATTR_TGA_DATE_TIME  TGADATETIME, 12 bytes  write         read, write
 *    Month 1-12, day 1-31, year 0-9999 (stored as is), hour 0-23, minute
 *    and second 0-59; anything else is refused on set and absent on read.
 * 0x1015 IFFATTR_TGA_JOB        string, up to 40 chars write         read, write
 * 0x1016 IFFATTR_TGA_JOB_TIME   TGAJOBTIME, 6 bytes    write         read, write
 *    Hours 0-65535, minutes and seconds 0-59.
 * 0x1017 IFFATTR_TGA_SOFTWARE   string, up to 40 chars write         read, write
 * 0x1018 IFFATTR_TGA_SOFTWARE_VERSION TGASOFTWAREVERSION, 4 bytes
 *                                                      write         read, write
 *    Version number times 100 and a letter (" " or 0 for none).
 * 0x1019 IFFATTR_TGA_KEY_COLOR  4 bytes: blue, green, red, alpha (the colour
 *                               map entry layout)      write         read, write
 * 0x101A IFFATTR_TGA_PIXEL_ASPECT TGARATIO, 4 bytes    write         read, write
 *    Width to height of a pixel; a zero denominator means unset.
 * 0x101B IFFATTR_TGA_GAMMA      TGARATIO, 4 bytes      write         read, write
 *    Numerator / denominator 0.0 to 10.0; a zero denominator means unset.
 * 0x101C IFFATTR_TGA_ATTRIBUTES_TYPE int32 0 to 4      write         read, write
 *    The extension area's attributes type byte. Read: as the file holds it
 *    (0 to 255). Write: 0 to 4; when the host leaves it unset the writer
 *    stores 3 for an image written with alpha, else 0.
 * ====================================================================== */
#define IFFATTR_TGA_FIRST               0x1000u
#define IFFATTR_TGA_LAST                0x10FFu

#define IFFATTR_TGA_ALPHA               0x1000u
#define IFFATTR_TGA_ALPHA_KIND          0x1001u
#define IFFATTR_TGA_ORIGIN              0x1002u
#define IFFATTR_TGA_TRUNCATED           0x1003u
#define IFFATTR_TGA_EXTENSION           0x1004u
#define IFFATTR_TGA_FOOTER              0x1005u
#define IFFATTR_TGA_WRITE_FOOTER        0x1006u
#define IFFATTR_TGA_GREY_NO_MAP         0x1007u
#define IFFATTR_TGA_COMPRESSION_AUTO    0x1008u
#define IFFATTR_TGA_IMAGE_ID            0x1010u
#define IFFATTR_TGA_IMAGE_ID_LENGTH     0x1011u
#define IFFATTR_TGA_AUTHOR              0x1012u
#define IFFATTR_TGA_COMMENTS            0x1013u
#define IFFATTR_TGA_DATE_TIME           0x1014u
#define IFFATTR_TGA_JOB                 0x1015u
#define IFFATTR_TGA_JOB_TIME            0x1016u
#define IFFATTR_TGA_SOFTWARE            0x1017u
#define IFFATTR_TGA_SOFTWARE_VERSION    0x1018u
#define IFFATTR_TGA_KEY_COLOR           0x1019u
#define IFFATTR_TGA_PIXEL_ASPECT        0x101Au
#define IFFATTR_TGA_GAMMA               0x101Bu
#define IFFATTR_TGA_ATTRIBUTES_TYPE     0x101Cu

/* Values of IFFATTR_TGA_ALPHA. */
#define IFFTGA_ALPHA_OFF                0
#define IFFTGA_ALPHA_ON                 1
#define IFFTGA_ALPHA_EXPAND             2

/* Values of IFFATTR_TGA_ALPHA_KIND; they equal the extension area's
 * attributes type where that has one (its 2, undefined but to be kept, is
 * reported as 1). */
#define IFFTGA_ALPHAKIND_NONE           0 /* no alpha data: alpha reads 255 */
#define IFFTGA_ALPHAKIND_UNDEFINED      1 /* the alpha bits hold no alpha: alpha reads 255 */
#define IFFTGA_ALPHAKIND_STRAIGHT       3 /* alpha as the file holds it */
#define IFFTGA_ALPHAKIND_PREMULTIPLIED  4 /* alpha, colours multiplied by it (delivered as stored) */

/* Values of IFFATTR_TGA_ORIGIN: descriptor bits 4 (right to left) and 5 (top
 * to bottom). */
#define IFFTGA_ORIGIN_BOTTOM_LEFT       0
#define IFFTGA_ORIGIN_BOTTOM_RIGHT      1
#define IFFTGA_ORIGIN_TOP_LEFT          2
#define IFFTGA_ORIGIN_TOP_RIGHT         3

/* Records of the extension area, in its field order; every field is a
 * native 16-bit value (the file stores them little-endian). */
typedef struct _TGADATETIME {
  uint16_t usMonth;
  uint16_t usDay;
  uint16_t usYear;
  uint16_t usHour;
  uint16_t usMinute;
  uint16_t usSecond;
} TGADATETIME;

typedef struct _TGAJOBTIME {
  uint16_t usHours;
  uint16_t usMinutes;
  uint16_t usSeconds;
} TGAJOBTIME;

typedef struct _TGASOFTWAREVERSION {
  uint16_t usNumber; /* version times 100: 1.17 is 117 */
  char chLetter;     /* "b" of 1.17b; " " or 0 for none */
  uint8_t bReserved; /* 0 */
} TGASOFTWAREVERSION;

typedef struct _TGARATIO {
  uint16_t usNumerator;
  uint16_t usDenominator; /* 0: unset */
} TGARATIO;

/* ======================================================================
 * Internal
 * ====================================================================== */
#ifdef __cplusplus

#include <span>
#include <string_view>

#include "cprc.h"
#include "iff/ifftga_pvt.h"
#include "xio.h"

static_assert(sizeof(TGADATETIME) == 12);
static_assert(sizeof(TGAJOBTIME) == 6);
static_assert(sizeof(TGASOFTWAREVERSION) == 4);
static_assert(sizeof(TGARATIO) == 4);

// ---- TGA 2.0 footer and extension area ------------------------------------

inline constexpr size_t kTgaFooterSize = 26;
inline constexpr size_t kTgaExtAreaSize = 495;
inline constexpr size_t kTgaExtTextSize = 41;      // author, job, software: 40 chars and a NUL
inline constexpr size_t kTgaExtCommentLines = 4;
inline constexpr size_t kTgaExtCommentLineSize = 81;  // 80 chars and a NUL
// Longest comment text: four full lines and three "\n".
inline constexpr size_t kTgaExtCommentsTextMax = kTgaExtCommentLines * (kTgaExtCommentLineSize - 1) + 3;
inline constexpr size_t kTgaHeaderSize = 18;

// The footer's two offsets, from the start of the file; 0 means none.
struct TGAFOOTER {
  uint32_t ulExtOffset;
  uint32_t ulDevOffset;
};

// An extension area as the filter keeps it: texts NUL-terminated whatever
// the file held, records in native byte order. The offsets of the tables
// the area points to are kept for a host that wants to know of them; the
// filter neither reads nor writes those tables.
struct TGAEXTAREA {
  char szAuthor[kTgaExtTextSize];
  char aszComments[kTgaExtCommentLines][kTgaExtCommentLineSize];
  TGADATETIME DateTime;
  char szJob[kTgaExtTextSize];
  TGAJOBTIME JobTime;
  char szSoftware[kTgaExtTextSize];
  TGASOFTWAREVERSION SoftwareVersion;
  uint8_t abKeyColor[4];  // blue, green, red, alpha
  TGARATIO PixelAspect;
  TGARATIO Gamma;
  uint32_t ulColorCorrectionOffset;
  uint32_t ulPostageStampOffset;
  uint32_t ulScanLineOffset;
  uint8_t bAttributesType;
};

// What the end of a file holds.
struct TGAEXTINFO {
  bool fFooter;   // a footer with the signature
  bool fExtArea;  // and a usable extension area, in Ext
  TGAFOOTER Footer;
  TGAEXTAREA Ext;
};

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

// ---- Pixel converters to and from 32-bit blue, green, red, alpha ----------
//
// Single pixels, inline, for the run-length decoder's per-pixel functions;
// whole rows (tight loops, no allocation) for raw rows and raw packets.
// fAlpha: take the file's alpha (TgExtAlphaUsed) or store 255.

// 15/16-bit pixel, low byte first: 5 bits each of blue, green, red scaled by
// 255 / 31; bit 15 gives alpha 0 or 255.
inline void TgAlphaPixel16(const uint8_t *s, uint8_t *d, bool fAlpha) noexcept {
  Tg16Bit(s[0], s[1], d);
  d[3] = (!fAlpha || (s[1] & 0x80) != 0) ? 255 : 0;
}
inline void TgAlphaPixel24(const uint8_t *s, uint8_t *d) noexcept {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = 255;
}
inline void TgAlphaPixel32(const uint8_t *s, uint8_t *d, bool fAlpha) noexcept {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = fAlpha ? s[3] : 255;
}
inline void TgAlphaPixelGrey8(const uint8_t *s, uint8_t *d) noexcept {
  d[0] = d[1] = d[2] = s[0];
  d[3] = 255;
}
// 16-bit grey: the grey level, then the alpha byte.
inline void TgAlphaPixelGrey16(const uint8_t *s, uint8_t *d, bool fAlpha) noexcept {
  d[0] = d[1] = d[2] = s[0];
  d[3] = fAlpha ? s[1] : 255;
}

// One colour map entry of the file (entry size 8, 15, 16, 24 or 32 bits, its
// bytes at s) as blue, green, red, alpha. Other entry sizes give opaque
// black and read nothing; the number of bytes read is returned.
int32_t TgAlphaMapEntry(const uint8_t *s, int32_t lEntrySize, bool fAlpha, uint8_t *d) noexcept;

// Table entry for a colour index, opaque black beyond the table.
inline void TgAlphaPixelMapped(uint32_t ulIndex, const uint8_t *pbMap, uint32_t ulEntries, uint8_t *d) noexcept {
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  const uint8_t *e = ulIndex < ulEntries ? pbMap + static_cast<size_t>(ulIndex) * 4 : kBlack;
  d[0] = e[0];
  d[1] = e[1];
  d[2] = e[2];
  d[3] = e[3];
}

// Rows of n pixels from file data at s to 4 bytes per pixel at d.
void TgAlphaRow16(const uint8_t *s, uint8_t *d, int32_t n, bool fAlpha) noexcept;
void TgAlphaRow24(const uint8_t *s, uint8_t *d, int32_t n) noexcept;
void TgAlphaRow32(const uint8_t *s, uint8_t *d, int32_t n, bool fAlpha) noexcept;
void TgAlphaRowGrey8(const uint8_t *s, uint8_t *d, int32_t n) noexcept;
void TgAlphaRowGrey16(const uint8_t *s, uint8_t *d, int32_t n, bool fAlpha) noexcept;
// Colour indices (1 byte, or 2 bytes low first) through a table of ulEntries
// blue, green, red, alpha entries (TgAlphaMapEntry's form).
void TgAlphaRowMapped8(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap, uint32_t ulEntries) noexcept;
void TgAlphaRowMapped16(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap, uint32_t ulEntries) noexcept;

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

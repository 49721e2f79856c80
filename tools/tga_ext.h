// The Targa filter's own attribute ids (alpha, origin, truncation, TGA 2.0
// footer and extension area, image ID) and the records some of them carry,
// as the module documents them, for as long as the public header does not
// name them yet. Each block is skipped when the public header already
// defines it, so the program builds against either.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ifftga.h"

#ifndef IFFATTR_TGA_FIRST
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
#endif  // IFFATTR_TGA_FIRST

/* Targa image filter: the generic filter interface a host loads at run time
 * (IffCheck, IffOpen, IffOpenXio), the filter handle with its generic header
 * at fixed offsets and its method table, and the Targa entry points. */
#ifndef IFFTGA_H
#define IFFTGA_H

#include "cpbase.h"
#include "cprc.h" /* CP_OK and the library's codes, which the filter returns too */

CP_EXTERN_C_BEGIN

/* Stream handle of the XIO layer (the record is the stream layer's). */
typedef struct _XIOSTREAM *HXIO;

/* ---- Open modes ------------------------------------------------------- */
#define IFFMODE_READ  0x00000001u /* read an existing image; wins over the others */
#define IFFMODE_WRITE 0x00000002u /* write a new image */
#define IFFMODE_QUERY 0x00000004u /* set and query attributes only; the one mode without a file */

/* ---- Return codes of the filter (travel in CPRC) ----------------------
 * A host receives CP_OK, the library's codes 1 to 52 (cprc.h) and these;
 * IffQueryRcName (below) names each of them. */
#define IFFERR_INVALID_HANDLE       0x1001u
#define IFFERR_INVALID_ATTRIBUTE    0x1002u
#define IFFERR_ATTRIBUTE_MISSING    0x1003u
#define IFFERR_INVALID_COMBINATION  0x1004u
#define IFFERR_OUT_OF_MEMORY        0x1005u
#define IFFERR_INVALID_MODE         0x1009u
#define IFFERR_NO_COLOR_MAP         0x100Au
#define IFFERR_BUFFER_TOO_SMALL     0x100Bu
#define IFFERR_NO_IMAGE             0x100Du
#define IFFERR_UNKNOWN_COMPRESSION  0x100Eu
#define IFFERR_NOT_SUPPORTED        0x1010u
#define IFFERR_ABORTED              0x1012u

/* ---- Attribute ids ---------------------------------------------------- */
#define IFFATTR_VERSION                  1u
#define IFFATTR_FORMAT_NAME              2u
#define IFFATTR_FORMAT_DESCRIPTION       3u
#define IFFATTR_OPEN_MODES               4u
#define IFFATTR_OPEN_MODES_2             5u
#define IFFATTR_BYTES_PER_LINE           20u
#define IFFATTR_DEFAULT_COMPRESSION      21u
#define IFFATTR_SUPPORTED_COMPRESSIONS   22u
#define IFFATTR_IMAGE_COUNT              23u
#define IFFATTR_COMPRESSION_DESCRIPTION  26u
#define IFFATTR_COMPRESSION_NAME         27u
#define IFFATTR_LINES_DONE               30u
#define IFFATTR_WIDTH                    31u
#define IFFATTR_HEIGHT                   32u
#define IFFATTR_WIDTH_OVERRIDE           33u
#define IFFATTR_HEIGHT_OVERRIDE          34u
#define IFFATTR_BITS_PER_PIXEL           35u
#define IFFATTR_COMPRESSION              36u
#define IFFATTR_IMAGE_INDEX              37u
#define IFFATTR_X_RESOLUTION             38u
#define IFFATTR_Y_RESOLUTION             39u
#define IFFATTR_COLOR_TYPE               40u
#define IFFATTR_COLOR_INFO               41u
#define IFFATTR_COLOR_MAP                42u
#define IFFATTR_IMAGE_BYTES_PER_LINE     50u
#define IFFATTR_IMAGE_WIDTH              51u
#define IFFATTR_IMAGE_HEIGHT             52u
#define IFFATTR_IMAGE_BITS_PER_PIXEL     53u
#define IFFATTR_IMAGE_X_RESOLUTION       54u
#define IFFATTR_IMAGE_Y_RESOLUTION       55u
#define IFFATTR_IMAGE_COLOR_TYPE         56u
#define IFFATTR_USER_DATA                90u
#define IFFATTR_ABORT                    91u
#define IFFATTR_PROGRESS_CALLBACK        92u /* value: a PFNIFFPROGRESS (pointer-sized) */
#define IFFATTR_FILE_HANDLE              93u

/* ---- Compression values (single bits, so a set fits one integer) ------ */
#define IFFCOMP_NONE      0x00000001u
#define IFFCOMP_RLE       0x00000004u
#define IFFCOMP_LZW       0x00000008u
#define IFFCOMP_PACKBITS  0x00000010u
#define IFFCOMP_CCITT     0x00000020u
#define IFFCOMP_FAXG3     0x00000040u
#define IFFCOMP_FAXG4     0x00000080u
#define IFFCOMP_MMR       0x00001000u
#define IFFCOMP_IPFIX     0x00002000u
#define IFFCOMP_JPEG      0x00004000u
#define IFFCOMP_PCD       0x00008000u
#define IFFCOMP_JPEG2     0x00010000u

/* ---- Colour types ----------------------------------------------------- */
#define IFFCOLOR_BILEVEL  1
#define IFFCOLOR_GRAY     2
#define IFFCOLOR_PALETTE  4
#define IFFCOLOR_RGB      8
#define IFFCOLOR_RGB2     16
#define IFFCOLOR_RGB3     32

/* Filter version kept in the generic header. */
#define IFF_TGA_VERSION   200

typedef struct _IFFHANDLE IFFHANDLE, *PIFFHANDLE;

/* Progress record: five fields; the handle field is pointer-sized, the rest
 * 32-bit. The abort flag is the one field another thread may write. */
typedef struct _IFFPROGRESS {
  IFFHANDLE *pHandle;    /* the handle itself, set by the open */
  int32_t lUserData;     /* IFFATTR_USER_DATA, not interpreted */
  int32_t lTotalLines;   /* height, set when a read or write starts */
  int32_t lLinesDone;    /* raised by one after each row */
  int32_t fAbort;        /* not 0 after a row stops with IFFERR_ABORTED */
} IFFPROGRESS, *PIFFPROGRESS;

/* Called after every row with the progress record; the result replaces the
 * abort flag. */
typedef int32_t (*PFNIFFPROGRESS)(IFFPROGRESS *pProgress);

/* The method table entries. */
typedef CPRC (*PFNIFFCLOSE)(IFFHANDLE *pHandle);
typedef CPRC (*PFNIFFREAD)(IFFHANDLE *pHandle, void *pImage);
typedef CPRC (*PFNIFFWRITE)(IFFHANDLE *pHandle, const void *pImage);
typedef CPRC (*PFNIFFQUERYATTR)(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer);
typedef CPRC (*PFNIFFSETATTR)(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbValue, const void *pValue);

/* The generic filter header that every filter handle begins with. On a
 * 32-bit build every field stands at the offset of the filter interface
 * (progress record at 0x90, callback 0xA4, methods 0xA8 to 0xB8, size 0xC4);
 * on a 64-bit build everything before the progress record keeps its offset
 * and the pointer fields are pointer-sized. The filter's private state
 * follows the header in the same allocation. */
struct _IFFHANDLE {
  char achSignature[12];       /* 0x00 "IFF TGA" */
  char achName[4];             /* 0x0C "TGA" */
  char achDescription[64];     /* 0x10 "TrueVision Targa Format" */
  int32_t hFile;               /* 0x50 file handle given to the open; 0 after IffOpenXio */
  int32_t lVersion;            /* 0x54 200 */
  uint32_t flMode;             /* 0x58 open mode flags, as given */
  int32_t lImageCount;         /* 0x5C */
  int32_t lImageIndex;         /* 0x60 */
  int32_t lWidth;              /* 0x64 */
  int32_t lHeight;             /* 0x68 */
  int32_t lBitsPerPixel;       /* 0x6C 8 or 24 */
  int32_t lCompression;        /* 0x70 IFFCOMP_* */
  int32_t lColorType;          /* 0x74 IFFCOLOR_* */
  int32_t lXResolution;        /* 0x78 */
  int32_t lYResolution;        /* 0x7C */
  int32_t lWidthOverride;      /* 0x80 */
  int32_t lHeightOverride;     /* 0x84 */
  uint8_t abReserved1[8];      /* 0x88 */
  IFFPROGRESS Progress;        /* 0x90 */
  PFNIFFPROGRESS pfnProgress;  /* 0xA4 */
  PFNIFFCLOSE pfnClose;        /* 0xA8 */
  PFNIFFREAD pfnRead;          /* 0xAC */
  PFNIFFWRITE pfnWrite;        /* 0xB0 */
  PFNIFFQUERYATTR pfnQueryAttr; /* 0xB4 */
  PFNIFFSETATTR pfnSetAttr;    /* 0xB8 */
  uint8_t abReserved2[8];      /* 0xBC */
};

/* ---- Exports ----------------------------------------------------------
 *
 * Host image buffer (TgaRead fills it, TgaWrite reads it): IFFATTR_HEIGHT
 * rows of IFFATTR_BYTES_PER_LINE bytes, ((width * bits per pixel + 31) / 32)
 * * 4, row 0 the bottom row of the image; 8 bits per pixel: one byte per
 * pixel, a colour index or a grey level; 24 bits: blue, green, red. The
 * padding at the end of a row is never read or written. The host owns its
 * buffer, its file handle and a stream it passes to IffOpenXio; the filter
 * owns the handle, its 64 KiB I/O buffer and a stream TgaOpen created.
 *
 * Every open that succeeds starts the trace component "ifftga" and the close
 * of that handle ends it; an open that fails, and a close that is refused,
 * leave the trace as they found it. */

/* 1 when the first cbData bytes of a file look like a Targa header, 0
 * otherwise (also for fewer than 17 bytes or NULL). Reads nothing else. */
CPAPI int TgaCheck(const void *pData, uint32_t cbData) CP_NOEXCEPT;
CPAPI int IffCheck(const void *pData, uint32_t cbData) CP_NOEXCEPT;
CPAPI int _IffCheck(const void *pData, uint32_t cbData) CP_NOEXCEPT;

/* Opens a handle over an operating-system file handle, which stays the
 * host's (TgaClose leaves it open). IFFMODE_READ reads the header and the
 * colour map at once, from the descriptor's current position: a host that
 * read the first bytes for IffCheck with read() must seek back to offset 0
 * first (or read them with pread()), else the open interprets whatever
 * follows as the header (typically a bogus size) and TgaRead, which starts
 * again at offset 0, then fails. -1 is accepted only by IFFMODE_QUERY
 * alone. *ppHandle
 * is NULL on failure: IFFERR_INVALID_MODE (no mode bit), the stream layer's
 * code (file handle -1 with a read or write mode gives
 * CPERR_ILLEGAL_PARAMETER), IFFERR_OUT_OF_MEMORY, IFFERR_NO_COLOR_MAP,
 * IFFERR_BUFFER_TOO_SMALL (a colour map that does not fit
 * the 16384-entry table), or the stream's
 * read code. The fourth argument is not used. */
CPAPI CPRC TgaOpen(int32_t hFile, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) CP_NOEXCEPT;
CPAPI CPRC IffOpen(int32_t hFile, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) CP_NOEXCEPT;
CPAPI CPRC _IffOpen(int32_t hFile, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) CP_NOEXCEPT;

/* As TgaOpen over a stream of the host's, which the filter reads or writes
 * but never closes; the file handle field is 0. IFFERR_INVALID_HANDLE when
 * ppHandle is NULL; otherwise the codes of TgaOpen after its stream. */
CPAPI CPRC IffOpenXio(HXIO hXio, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) CP_NOEXCEPT;

/* The methods, also reached through the handle's method table. Each refuses
 * NULL, a closed handle and anything the filter did not open with
 * IFFERR_INVALID_HANDLE, without reading its memory. */

/* Decodes the whole image into the host's buffer (layout above), calling the
 * progress callback after each row; may be called again. A file that ends
 * before its pixels do is not an error: the read returns CP_OK with the
 * missing pixels decoded as if the missing bytes were 0 (black, colour
 * index 0), and only a query of IFFATTR_TGA_TRUNCATED afterwards (1) tells
 * the host. Errors:
 * IFFERR_INVALID_MODE (no IFFMODE_READ), IFFERR_BUFFER_TOO_SMALL (pImage
 * NULL, width/height overrides smaller than the image, or, after decoding, a
 * colour map that no longer fits the table), IFFERR_NOT_SUPPORTED
 * (pixel depth without 8 or 24 output bits, or a file changed since the
 * open), IFFERR_ABORTED (rows so far kept), the stream's read code. Under
 * IFFATTR_TGA_ALPHA the buffer holds 32-bit pixels (see there). */
CPAPI CPRC TgaRead(IFFHANDLE *pHandle, void *pImage) CP_NOEXCEPT;

/* Writes one image from the host's buffer (layout above) as set by
 * TgaSetAttr: width and height 0 to 65535, colour type IFFCOLOR_PALETTE or
 * IFFCOLOR_GRAY with 8 bits per pixel or IFFCOLOR_RGB with 24 (or 32 under
 * IFFATTR_TGA_ALPHA), compression IFFCOMP_NONE or run-length otherwise.
 * The last bytes reach the stream at TgaClose. Errors: IFFERR_INVALID_MODE
 * (not a write handle), IFFERR_NOT_SUPPORTED (size, colour type, or a
 * footer whose extension offset would not fit 32 bits; refused before a
 * byte is emitted), IFFERR_INVALID_COMBINATION (bits per pixel),
 * IFFERR_BUFFER_TOO_SMALL (pImage NULL), IFFERR_ABORTED, the stream's write
 * code. */
CPAPI CPRC TgaWrite(IFFHANDLE *pHandle, const void *pImage) CP_NOEXCEPT;

/* Answers an attribute into the caller's buffer of cbBuffer bytes: strings
 * need 1 byte and arrive cut to cbBuffer - 1 characters, integers 4 bytes,
 * IFFATTR_PROGRESS_CALLBACK a PFNIFFPROGRESS, IFFATTR_COLOR_MAP 4 bytes per
 * entry of 2^(bits per pixel); less gives IFFERR_BUFFER_TOO_SMALL. Other
 * errors: IFFERR_INVALID_ATTRIBUTE, IFFERR_ATTRIBUTE_MISSING,
 * IFFERR_INVALID_COMBINATION, IFFERR_UNKNOWN_COMPRESSION, IFFERR_NOT_SUPPORTED. */
CPAPI CPRC TgaQueryAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer) CP_NOEXCEPT;

/* Sets an attribute from a value of cbValue bytes: IFFATTR_COLOR_MAP takes
 * cbValue bytes (a multiple of 4, at most 65536: blue, green, red, fourth
 * byte per entry), IFFATTR_PROGRESS_CALLBACK a PFNIFFPROGRESS, every other
 * settable id a 32-bit integer (fewer than 4 bytes give
 * IFFERR_BUFFER_TOO_SMALL and nothing is read). Refused values and ids that
 * cannot be set give IFFERR_INVALID_ATTRIBUTE, bits per pixel other than 8
 * or 24 (or 32 on a write handle under IFFATTR_TGA_ALPHA)
 * IFFERR_NOT_SUPPORTED; the stored value then stays. The filter's own ids
 * (IFFATTR_TGA_FIRST to IFFATTR_TGA_LAST) take values of their own sizes,
 * as described with them below. */
CPAPI CPRC TgaSetAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbValue, const void *pValue) CP_NOEXCEPT;

/* Flushes a write handle, closes the stream TgaOpen created (never the
 * host's file handle or stream), frees the handle and ends the trace start
 * of its open. The handle is gone afterwards even when the result is
 * IFFERR_NO_IMAGE (write handle without a complete TgaWrite) or the stream's
 * write code. A handle that is not live (closed already, or never one) gives
 * IFFERR_INVALID_HANDLE and the trace stays as it is. */
CPAPI CPRC TgaClose(IFFHANDLE *pHandle) CP_NOEXCEPT;

/* The constant text of any code the filter's exports and methods return:
 * the code's name padded with blanks to 27 characters, then its
 * description, for CP_OK, the library's codes 1 to 52 (as RcQueryName gives
 * them) and the IFFERR_ codes above; "CPERR...UNKNOWN..." for every other
 * value. Never NULL; the text must not be freed or changed. For example
 * IffQueryRcName(IFFERR_NO_COLOR_MAP) is
 * "IFFERR_NO_COLOR_MAP        colour-mapped image without colour map". */
CPAPI const char *IffQueryRcName(CPRC rc) CP_NOEXCEPT;

/* Generic attribute query on the header of any filter's handle (only NULL
 * is refused, IFFERR_INVALID_HANDLE): the answers and sizes of TgaQueryAttr
 * for the ids every filter shares, IFFERR_INVALID_ATTRIBUTE for the rest.
 * pColorMap is the filter's colour map table (16384 entries of blue, green,
 * red, fourth byte) or NULL. May set a width or height of 0 to 1. */
CPAPI CPRC IffQueryAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer,
                        const uint8_t *pColorMap) CP_NOEXCEPT;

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
 *    their range. These refusals say "the file has no such field" and write
 *    no error record to the trace.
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
 *    pixel data smaller than raw pixels, raw pixels otherwise; the
 *    compression attribute reports the choice afterwards. 0 (default): the
 *    compression attribute decides as before. The choice is made before a
 *    byte is written, from the exact packet sizes of the rows, counted in a
 *    spread order (rows far apart first) until the outcome is settled:
 *    run-length is chosen only when the rows counted prove it smaller
 *    whatever the others hold. Raw is chosen when they prove it no larger,
 *    or when at least some 64 rows spread over the image (or all of them)
 *    have been counted and their run-length data exceed their raw pixels by
 *    more than one row's raw bytes: then a flat band too narrow to be among
 *    the rows counted could not have made run-length smaller. So photos
 *    come out raw after a few hundred rows, flat images run-length after a
 *    few dozen, and an image where run-length saves even a few bytes of
 *    rows seen counts on to an exact answer.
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

CP_EXTERN_C_END

#endif /* IFFTGA_H */

/* Targa image filter: the generic filter interface a host loads at run time
 * (IffCheck, IffOpen, IffOpenXio), the filter handle with its generic header
 * at fixed offsets and its method table, and the Targa entry points. */
#ifndef IFFTGA_H
#define IFFTGA_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

/* Stream handle of the XIO layer (the record is the stream layer's). */
typedef struct _XIOSTREAM *HXIO;

/* ---- Open modes ------------------------------------------------------- */
#define IFFMODE_READ  0x00000001u /* read an existing image; wins over the others */
#define IFFMODE_WRITE 0x00000002u /* write a new image */
#define IFFMODE_QUERY 0x00000004u /* set and query attributes only; the one mode without a file */

/* ---- Return codes of the filter (travel in CPRC) ---------------------- */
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
 * colour map at once; -1 is accepted only by IFFMODE_QUERY alone. *ppHandle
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
 * progress callback after each row; may be called again. Errors:
 * IFFERR_INVALID_MODE (no IFFMODE_READ), IFFERR_BUFFER_TOO_SMALL (pImage
 * NULL, width/height overrides smaller than the image, or, after decoding, a
 * colour map that no longer fits the table), IFFERR_NOT_SUPPORTED
 * (pixel depth without 8 or 24 output bits, or a file changed since the
 * open), IFFERR_ABORTED (rows so far kept), the stream's read code. */
CPAPI CPRC TgaRead(IFFHANDLE *pHandle, void *pImage) CP_NOEXCEPT;

/* Writes one image from the host's buffer (layout above) as set by
 * TgaSetAttr: width and height 0 to 65535, colour type IFFCOLOR_PALETTE or
 * IFFCOLOR_GRAY with 8 bits per pixel or IFFCOLOR_RGB with 24, compression
 * IFFCOMP_NONE or run-length otherwise. The last bytes reach the stream at
 * TgaClose. Errors: IFFERR_INVALID_MODE (not a write handle),
 * IFFERR_NOT_SUPPORTED (size, colour type), IFFERR_INVALID_COMBINATION (bits
 * per pixel), IFFERR_BUFFER_TOO_SMALL (pImage NULL), IFFERR_ABORTED, the
 * stream's write code. */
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
 * or 24 IFFERR_NOT_SUPPORTED; the stored value then stays. */
CPAPI CPRC TgaSetAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbValue, const void *pValue) CP_NOEXCEPT;

/* Flushes a write handle, closes the stream TgaOpen created (never the
 * host's file handle or stream), frees the handle and ends the trace start
 * of its open. The handle is gone afterwards even when the result is
 * IFFERR_NO_IMAGE (write handle without a complete TgaWrite) or the stream's
 * write code. A handle that is not live (closed already, or never one) gives
 * IFFERR_INVALID_HANDLE and the trace stays as it is. */
CPAPI CPRC TgaClose(IFFHANDLE *pHandle) CP_NOEXCEPT;

/* Generic attribute query on the header of any filter's handle (only NULL
 * is refused, IFFERR_INVALID_HANDLE): the answers and sizes of TgaQueryAttr
 * for the ids every filter shares, IFFERR_INVALID_ATTRIBUTE for the rest.
 * pColorMap is the filter's colour map table (16384 entries of blue, green,
 * red, fourth byte) or NULL. May set a width or height of 0 to 1. */
CPAPI CPRC IffQueryAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer,
                        const uint8_t *pColorMap) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* IFFTGA_H */

/* XIO streams: a stream handle holding a stack of up to 10 backend layers,
 * reference counting, byte pushback, origins, bookmarks, an optional read
 * filter, the system-file backend with its 4096-byte read buffer, and the
 * byte-order helpers that read and write integers through a stream.
 *
 * Every operation checks its stream first: NULL, a closed stream and
 * anything XioCreate did not make are refused with CPERR_ILLEGAL_HANDLE (or
 * the failure value of the function), without their memory being read.
 *
 * The text layer reads and writes characters (16-bit code points) over a
 * stream in UTF-8, UTF-16 of either byte order, a registered single-byte code
 * page or bytes taken as code points; it keeps each layer's line and column
 * and the last 10 characters read, which can be pushed back and asked where
 * they came from.
 *
 * Offsets and positions of this interface are signed 32-bit values. Inside,
 * positions are 64-bit: a file larger than 2 GiB can be read and written
 * sequentially; only an operation asked to report or to reach a position that
 * does not fit the 32-bit value fails (XioTell gives -1, XioSeek gives
 * CPERR_OUT_OF_RANGE). */
#ifndef XIO_H
#define XIO_H

#include "cpbase.h"
#include "cpfio.h"
#include "cpmem.h"
#include "cpstack.h"

CP_EXTERN_C_BEGIN

/* Handle of a stream: the address of its record, which begins with "XIO". */
typedef struct _XIOSTREAM *HXIO;

/* Mode flags of a stream. */
#define XIOF_READ     0x01u /* the stream is read; required by XioRead */
#define XIOF_WRITE    0x02u /* the stream is written; required by XioWrite */
#define XIOF_POPATEND 0x04u /* a read that exhausts an upper layer pops it; always set */
#define XIOF_NOCR     0x08u /* for the text layer: write a line end as LF alone */
#define XIOF_APPEND   0x10u /* a file opened by name is appended to; not with XIOF_READ */
#define XIOF_NOLF     0x20u /* for the text layer: drop line feeds it is asked to write */

/* Number of layer slots, pushback values, bookmarks and history entries. */
#define XIO_MAX_LAYERS   10
#define XIO_MAX_PUSHBACK 10
#define XIO_MAX_MARKS    16
#define XIO_HISTORY      10

/* Origins of XioSeek and of a layer's seek callback. */
#define XIO_SEEK_SET 0u
#define XIO_SEEK_CUR 1u
#define XIO_SEEK_END 2u

typedef struct _XIOLAYER XIOLAYER, *PXIOLAYER;

/* One private word of a backend: wide enough for a pointer, a 64-bit file
 * position or a destroy function. */
typedef union _XIOWORD {
  void *pv;
  int64_t ll;
  int32_t l;
  PFNCPDESTROY pfnDestroy;
} XIOWORD;

/* Layer callbacks. Each receives the address of the layer's record inside
 * the stream. Seek offsets and tell results are 64-bit file positions.
 *  read:  stores the count delivered (also on failure); CP_OK when all bytes
 *         were delivered, CPERR_NO_MORE_DATA when the data ended first.
 *  write: CP_OK when all bytes were written; the count address may be NULL.
 *  seek:  origin 0 from the start, 1 from the current position, 2 from the end.
 *  tell:  the current position, -1 on failure.
 *  close: releases what the backend holds; nobody inspects the result. */
typedef CPRC (*PFNXIOREAD)(PXIOLAYER pLayer, void *pvDest, int32_t cbCount, int32_t *pcbRead);
typedef CPRC (*PFNXIOWRITE)(PXIOLAYER pLayer, const void *pvSource, int32_t cbCount,
                            int32_t *pcbWritten);
typedef CPRC (*PFNXIOSEEK)(PXIOLAYER pLayer, int64_t llOffset, uint32_t ulOrigin);
typedef int64_t (*PFNXIOTELL)(PXIOLAYER pLayer);
typedef CPRC (*PFNXIOCLOSE)(PXIOLAYER pLayer);

/* One backend layer. A backend fills the words and the callbacks of a
 * template; XioPushBackend fills in the common fields and copies it. */
struct _XIOLAYER {
  XIOWORD aBackend[6];         /* private to the backend */
  char *pszName;               /* the layer's own copy of its name */
  PFNCPDESTROY pfnFreeName;    /* destroy function for pszName */
  uint32_t fOwner;             /* ownership value; its meaning belongs to the backend
                                  (system-file layer: close the file handle with the layer) */
  uint32_t fBomPending;        /* text layer: a byte order mark is still to come, 1 at push */
  int32_t lLine;               /* text layer: current line, 1 at push */
  int32_t lColumn;             /* text layer: current column, 1 at push */
  const uint16_t *pCpMap;      /* text layer: code page map (256 code points) or NULL */
  int32_t lCodePage;           /* text layer: code page id */
  HCPSTACK pOriginStack;       /* origin offsets, created by the first XioPushOrigin */
  int64_t lOriginBase;         /* sum of the offsets on pOriginStack */
  uint32_t fDeleteOnClose;     /* its meaning belongs to the backend */
  PFNXIOREAD pfnRead;
  PFNXIOWRITE pfnWrite;
  PFNXIOSEEK pfnSeek;
  PFNXIOTELL pfnTell;
  PFNXIOCLOSE pfnClose;
};

/* Read filter: may rewrite the byte at its place, sets *pfDrop to remove it. */
typedef CPRC (*XIOFILTERFN)(uint8_t *pbPlace, uint8_t bValue, uint32_t *pfDrop, void *pvData);

/* ---- Stream handle and layer stack ------------------------------------
 *
 * Ownership: XioCreate's caller owns the stream and releases it with
 * XioClose; each XioAddRef makes one more holder who closes it too. A layer
 * belongs to the stream once pushed; its backend releases what it holds when
 * the layer is popped. */

/* A new stream without layers, one reference. The mode needs exactly one of
 * XIOF_READ and XIOF_WRITE, and not XIOF_READ with XIOF_APPEND
 * (CPERR_ILLEGAL_PARAMETER); XIOF_POPATEND is always added. *phXio is NULL
 * on failure (also CPERR_OUT_OF_MEMORY). */
CPAPI CPRC XioCreate(HXIO *phXio, uint32_t ulMode) CP_NOEXCEPT;
/* Copies a backend's layer template onto the stack as the new top layer,
 * with its own copy of the name ("(null)" for NULL) and the ownership value
 * fOwner, which the backend interprets. CPERR_OUT_OF_RESOURCES with 10
 * layers on the stack; the stack then stays as it was. */
CPAPI CPRC XioPushBackend(HXIO hXio, const XIOLAYER *pTemplate, const char *pszName, uint32_t fOwner) CP_NOEXCEPT;
/* Gives up one reference and closes and removes the top layer, except while
 * other holders of an XioAddRef reference remain (then only the count
 * drops). Never frees the stream. CPERR_NOT_INITIALIZED without a layer. */
CPAPI CPRC XioPopBackend(HXIO hXio) CP_NOEXCEPT;
/* Reads up to cbCount bytes from the top layer; when an upper layer ends it
 * is popped and the read goes on in the one below. CP_OK when all arrived,
 * CPERR_NO_MORE_DATA when fewer did (*pcbRead says how many), else
 * CPERR_ILLEGAL_USAGE (not a read stream), CPERR_NOT_SUPPORTED, the layer's code. */
CPAPI CPRC XioRead(HXIO hXio, void *pvDest, int32_t cbCount, int32_t *pcbRead) CP_NOEXCEPT;
/* XioRead of one byte. */
CPAPI CPRC XioReadByte(HXIO hXio, uint8_t *pbByte) CP_NOEXCEPT;
/* Writes cbCount bytes to the top layer. CP_OK when all were written, else
 * CPERR_ILLEGAL_USAGE (not a write stream), CPERR_NOT_INITIALIZED (no layer),
 * CPERR_NOT_SUPPORTED or the layer's code (system-file: CPERR_DISK_FULL). */
CPAPI CPRC XioWrite(HXIO hXio, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) CP_NOEXCEPT;
/* XioWrite of the low 8 bits of ulByte. */
CPAPI CPRC XioWriteByte(HXIO hXio, uint32_t ulByte) CP_NOEXCEPT;
/* Positions the top layer: origin XIO_SEEK_SET (counted from the layer's
 * current origin), XIO_SEEK_CUR or XIO_SEEK_END. CPERR_ILLEGAL_PARAMETER for
 * another origin, CPERR_OUT_OF_RANGE for a place the layer cannot reach or
 * that does not fit 32 bits. Pushed-back bytes stay. */
CPAPI CPRC XioSeek(HXIO hXio, int32_t lOffset, uint32_t ulOrigin) CP_NOEXCEPT;
/* The position of the top layer from its origin, less the bytes of the
 * characters that the text layer pushed back from that layer; -1 on failure,
 * without a layer, or when it does not fit the 32-bit result. */
CPAPI int32_t XioTell(HXIO hXio) CP_NOEXCEPT;
/* One more reference to the same stream, stored in *phXio: the stream then
 * lives until every holder has called XioClose. */
CPAPI CPRC XioAddRef(HXIO *phXio, HXIO hXio) CP_NOEXCEPT;
/* The close of one holder: XioPopBackend, then XioDestroy. The last holder's
 * close removes every layer and frees the stream, which is gone afterwards;
 * a stream without layers is freed too (with CPERR_NOT_INITIALIZED). */
CPAPI CPRC XioClose(HXIO hXio) CP_NOEXCEPT;
/* Calls the stream's close entry: frees the stream, after popping its
 * remaining layers, only when no reference is left; a stream that still has
 * its creation reference stays (so XioDestroy alone is not a close). */
CPAPI CPRC XioDestroy(HXIO hXio) CP_NOEXCEPT;
/* Calls the stream's reset entry: drops the bookmarks, pops every layer
 * (stopping at the first pop that fails) and empties the character history.
 * The stream and its pushback stay; CP_OK. */
CPAPI CPRC XioReset(HXIO hXio) CP_NOEXCEPT;
/* Installs a read filter (NULL removes it), run over every read that the
 * layer completed with CP_OK; the previous filter and data go where
 * addresses are given. */
CPAPI CPRC XioSetReadFilter(HXIO hXio, XIOFILTERFN *ppfnOld, void **ppvOldData, XIOFILTERFN pfnNew,
                            void *pvNewData) CP_NOEXCEPT;
/* The last pushed-back value, else the next byte (0 to 255); -1 at the end
 * of the data or on failure. */
CPAPI int32_t XioGetByte(HXIO hXio) CP_NOEXCEPT;
/* Pushes a value for XioGetByte (up to 10, then CPERR_OUT_OF_RESOURCES).
 * XioRead, XioSeek and XioTell do not see pushed-back values. */
CPAPI CPRC XioUngetByte(HXIO hXio, int32_t lValue) CP_NOEXCEPT;
/* Moves the top layer's origin lOffset bytes forward and positions there:
 * a window whose positions count from the new origin. Codes of the origin
 * stack and of the seek; CPERR_NOT_INITIALIZED without a layer. */
CPAPI CPRC XioPushOrigin(HXIO hXio, int32_t lOffset) CP_NOEXCEPT;
/* Undoes the last XioPushOrigin, storing its offset where an address is
 * given; the position stays. CPERR_NO_MORE_DATA without an origin. */
CPAPI CPRC XioPopOrigin(HXIO hXio, int32_t *plOffset) CP_NOEXCEPT;
/* Sets the top layer's delete-on-close flag (system-file layer: erase the
 * file named by the layer after closing it). CPERR_NOT_INITIALIZED without a layer. */
CPAPI CPRC XioSetDeleteOnClose(HXIO hXio, uint32_t fDelete) CP_NOEXCEPT;
/* Copies the top layer's name; the result is always NUL-terminated.
 * CPERR_ILLEGAL_PARAMETER for a NULL buffer or a size below 1. */
CPAPI CPRC XioQueryName(HXIO hXio, char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;
/* Bookmark 1 to 16 (else CPERR_OUT_OF_RANGE) set to the current text
 * position (XioQueryPosition). */
CPAPI CPRC XioSetMark(HXIO hXio, uint32_t ulMark) CP_NOEXCEPT;
/* Reads bookmark 1 to 16: line, column and name ("?" when none) where
 * addresses are given; a name buffer needs 2 bytes (CPERR_ILLEGAL_PARAMETER). */
CPAPI CPRC XioQueryMark(HXIO hXio, uint32_t ulMark, int32_t *plLine, int32_t *plColumn, char *pszName,
                        int32_t cbName) CP_NOEXCEPT;
/* ---- Text layer ----------------------------------------------------------
 *
 * Each layer has its own code page id: 0 (a byte is its own code point), one
 * of the XIOCP_ ids below, or the number of a code page registered with the
 * code page registry (uncbase.h), whose map of 256 code points is used in
 * place. A new layer takes the code page of the layer below it, the first
 * one the stream's default (XioSetCodePage without a layer).
 *
 * Reading folds CR LF (and a run of CRs before an LF) into one LF that stands
 * at the place of the first CR; each LF read raises its layer's line and
 * starts column 1. A UTF-16 layer takes its byte order from a byte order mark
 * FF FE or FE FF in its first two bytes; a UTF-8 layer skips EF BB BF as its
 * first character. A character never spans two layers: a layer that ends
 * inside one gives CPERR_ILLEGAL_FORMAT and the next read goes on below.
 *
 * The history holds the last 10 characters read with the layer, line,
 * column and byte count of each. XioUngetChar pushes back up to 9 of them
 * (only characters read since the history was emptied by XioClearHistory,
 * a successful XioSeek or XioReset); they are delivered again, in order,
 * before anything new is read, and XioTell counts them as not yet read. */

/* Code page ids of the text layer (never registered). */
#define XIOCP_UTF8    (-100) /* one to three bytes per character; no byte order mark written */
#define XIOCP_UTF16LE (-101) /* two bytes per character, low byte first; FF FE written first */
#define XIOCP_UTF16BE (-102) /* two bytes per character, high byte first; FE FF written first */

/* Characters that XioGetc returns in place of one. */
#define XIOCH_EOD   0xF8FFu /* end of the data */
#define XIOCH_ERROR 0xF8EFu /* any other failure */

/* The next character: a pushed-back one, else one decoded from the top
 * layer. CPERR_NO_MORE_DATA at the end (its history entry, 0xF8FF, can be
 * pushed back and then comes back with CP_OK), CPERR_ILLEGAL_FORMAT when the
 * data ends inside a character, else the stream's code; on failure
 * *pusChar is XIOCH_ERROR. CPERR_ILLEGAL_PARAMETER for a NULL address. */
CPAPI CPRC XioGetChar(HXIO hXio, uint16_t *pusChar) CP_NOEXCEPT;
/* XioGetChar's character, XIOCH_EOD at the end, XIOCH_ERROR on a failure. */
CPAPI uint16_t XioGetc(HXIO hXio) CP_NOEXCEPT;
/* Pushes back the character delivered last, to be delivered again.
 * CPERR_OUT_OF_RESOURCES with 9 pushed back, or when every character read
 * since the history was emptied is pushed back already;
 * CPERR_NOT_INITIALIZED without a layer. */
CPAPI CPRC XioUngetChar(HXIO hXio) CP_NOEXCEPT;
/* Empties the history: nothing is pushed back or can be. */
CPAPI CPRC XioClearHistory(HXIO hXio) CP_NOEXCEPT;
/* Encodes one character in the top layer's code page and writes it. An LF is
 * written as CR LF, as LF alone with XIOF_NOCR, not at all with XIOF_NOLF,
 * and as the byte 0x15 on a layer whose code page is registered as EBCDIC.
 * A character that the layer's code page lacks is written as its "?". The
 * first character written to a UTF-16 layer is preceded by a byte order
 * mark. CPERR_NOT_INITIALIZED without a layer, else XioWrite's code. */
CPAPI CPRC XioPutChar(HXIO hXio, uint16_t usChar) CP_NOEXCEPT;
/* Writes the bytes of a NUL-terminated string as characters: each byte is
 * mapped through code page lCodePage (0 means 437; 437 is known even when
 * not registered), a byte without a character there as "?". The first
 * failing XioPutChar ends the string and is returned; CPERR_NOT_FOUND for an
 * unregistered code page; CPERR_ILLEGAL_PARAMETER for a NULL string. */
CPAPI CPRC XioPutStringCp(HXIO hXio, const char *pszString, int32_t lCodePage) CP_NOEXCEPT;
/* XioPutStringCp with code page 437. */
CPAPI CPRC XioPutString(HXIO hXio, const char *pszString) CP_NOEXCEPT;
/* Sets the code page id of the top layer, or the stream's default without a
 * layer. A registered number's map is looked up now (CPERR_NOT_FOUND when
 * there is none); 0 and the XIOCP_ ids need no registry. */
CPAPI CPRC XioSetCodePage(HXIO hXio, int32_t lCodePage) CP_NOEXCEPT;
/* The code page id of the top layer, or the stream's default; 0 for an
 * invalid handle. */
CPAPI int32_t XioQueryCodePage(HXIO hXio) CP_NOEXCEPT;
/* Overrides the top layer's line and column (0 keeps each) and name (NULL
 * keeps it); line and column also go to the character delivered last.
 * CPERR_NOT_INITIALIZED without a layer, CPERR_OUT_OF_MEMORY when the name
 * cannot be copied (line and column are set then). */
CPAPI CPRC XioSetPosition(HXIO hXio, int32_t lLine, int32_t lColumn, const char *pszName) CP_NOEXCEPT;
/* Line, column and layer name of the character delivered last, where
 * addresses are given; a character whose layer was popped reports the name
 * "(closed)". The name is cut to cbName - 1 characters and the rest of the
 * buffer filled with NUL; a name buffer needs 1 byte (CPERR_ILLEGAL_PARAMETER). */
CPAPI CPRC XioQueryPosition(HXIO hXio, int32_t *plLine, int32_t *plColumn, char *pszName,
                            int32_t cbName) CP_NOEXCEPT;

/* ---- System-file backend ---------------------------------------------- */

/* Pushes a system-file layer over hFile. fOwner not 0: the layer closes
 * hFile when it is popped; 0: the caller keeps it open and owns it. The name
 * (NULL for none) is the layer's, used by delete-on-close. hFile < 0 gives
 * CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC XioOpenSysHandle(HXIO hXio, const char *pszName, uint32_t fOwner, HCPFILE hFile) CP_NOEXCEPT;
/* Opens a file by name as the stream's mode says (read; write, created or
 * truncated; XIOF_APPEND: appended) and pushes a layer that owns its handle.
 * A leading "MVS:" or "mvs:" is dropped. CPERR_ILLEGAL_PARAMETER for a NULL
 * or empty name; the open's code. */
CPAPI CPRC XioOpenSysFile(HXIO hXio, const char *pszFileName) CP_NOEXCEPT;
/* Empties the top layer's read buffer and takes the system's file position
 * as the stream's, after the handle was used outside the stream. */
CPAPI CPRC XioSysRefresh(HXIO hXio) CP_NOEXCEPT;
/* Stores the top layer's file handle, with the system's position brought to
 * the stream's and the read buffer dropped; the layer keeps owning it.
 * CPERR_NOT_SUPPORTED when the top layer is not a system-file layer. */
CPAPI CPRC XioQuerySysHandle(HXIO hXio, HCPFILE *phFile) CP_NOEXCEPT;
/* XioQuerySysHandle's handle, -1 on failure. */
CPAPI HCPFILE XioGetSysHandle(HXIO hXio) CP_NOEXCEPT;

/* ---- Byte-order helpers ------------------------------------------------
 * One XioWrite or XioRead each. Writes give 1 when all bytes were written,
 * else 0 (the stream's code is not passed on); reads give the value, or 0
 * when fewer bytes than asked could be read. LE: least significant byte
 * first; BE: most significant first; Endian: BE when the flag is not 0. */
CPAPI uint32_t XioWriteLongLE(HXIO hXio, uint32_t ulValue) CP_NOEXCEPT;
CPAPI uint32_t XioWriteLongBE(HXIO hXio, uint32_t ulValue) CP_NOEXCEPT;
CPAPI uint32_t XioWriteLongEndian(HXIO hXio, uint32_t ulValue, uint32_t fBigEndian) CP_NOEXCEPT;
CPAPI uint32_t XioWriteShortLE(HXIO hXio, uint16_t usValue) CP_NOEXCEPT;
CPAPI uint32_t XioWriteShortBE(HXIO hXio, uint16_t usValue) CP_NOEXCEPT;
CPAPI uint32_t XioWriteShortEndian(HXIO hXio, uint16_t usValue, uint32_t fBigEndian) CP_NOEXCEPT;
CPAPI uint32_t XioWriteOctet(HXIO hXio, uint8_t bValue) CP_NOEXCEPT;
CPAPI uint32_t XioReadLongLE(HXIO hXio) CP_NOEXCEPT;
CPAPI uint32_t XioReadLongBE(HXIO hXio) CP_NOEXCEPT;
CPAPI uint32_t XioReadLongEndian(HXIO hXio, uint32_t fBigEndian) CP_NOEXCEPT;
CPAPI uint16_t XioReadShortLE(HXIO hXio) CP_NOEXCEPT;
CPAPI uint16_t XioReadShortBE(HXIO hXio) CP_NOEXCEPT;
CPAPI uint16_t XioReadShortEndian(HXIO hXio, uint32_t fBigEndian) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* XIO_H */

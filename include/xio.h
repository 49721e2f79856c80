/* XIO streams: a stream handle holding a stack of up to 10 backend layers,
 * reference counting, byte pushback, origins, bookmarks, an optional read
 * filter, the system-file backend with its 4096-byte read buffer, and the
 * byte-order helpers that read and write integers through a stream.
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
#define XIOF_NOCR     0x08u /* the text layer writes a line end as LF alone */
#define XIOF_APPEND   0x10u /* a file opened by name is appended to; not with XIOF_READ */
#define XIOF_NOLF     0x20u /* the text layer drops line feeds it is asked to write */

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
  uint32_t fOwner;             /* ownership value; its meaning belongs to the backend */
  uint32_t fBomPending;        /* a byte order mark is still to be read or written */
  int32_t lLine;               /* current line, 1 at push */
  int32_t lColumn;             /* current column, 1 at push */
  const uint16_t *pCpMap;      /* code page map (256 code points) or NULL */
  int32_t lCodePage;           /* code page id */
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

/* Stream handle and layer stack. */
CPAPI CPRC XioCreate(HXIO *phXio, uint32_t ulMode) CP_NOEXCEPT;
CPAPI CPRC XioPushBackend(HXIO hXio, const XIOLAYER *pTemplate, const char *pszName, uint32_t fOwner) CP_NOEXCEPT;
CPAPI CPRC XioPopBackend(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioRead(HXIO hXio, void *pvDest, int32_t cbCount, int32_t *pcbRead) CP_NOEXCEPT;
CPAPI CPRC XioReadByte(HXIO hXio, uint8_t *pbByte) CP_NOEXCEPT;
CPAPI CPRC XioWrite(HXIO hXio, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) CP_NOEXCEPT;
CPAPI CPRC XioWriteByte(HXIO hXio, uint32_t ulByte) CP_NOEXCEPT;
CPAPI CPRC XioSeek(HXIO hXio, int32_t lOffset, uint32_t ulOrigin) CP_NOEXCEPT;
/* The position, -1 on failure or when it does not fit the 32-bit result. */
CPAPI int32_t XioTell(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioAddRef(HXIO *phXio, HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioClose(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioDestroy(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioReset(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioSetReadFilter(HXIO hXio, XIOFILTERFN *ppfnOld, void **ppvOldData, XIOFILTERFN pfnNew,
                            void *pvNewData) CP_NOEXCEPT;
/* The next pushed-back value or the next byte (0 to 255); -1 at the end or on failure. */
CPAPI int32_t XioGetByte(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioUngetByte(HXIO hXio, int32_t lValue) CP_NOEXCEPT;
CPAPI CPRC XioPushOrigin(HXIO hXio, int32_t lOffset) CP_NOEXCEPT;
CPAPI CPRC XioPopOrigin(HXIO hXio, int32_t *plOffset) CP_NOEXCEPT;
CPAPI CPRC XioSetDeleteOnClose(HXIO hXio, uint32_t fDelete) CP_NOEXCEPT;
/* Copies the top layer's name; the result is always NUL-terminated. */
CPAPI CPRC XioQueryName(HXIO hXio, char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;
CPAPI CPRC XioSetMark(HXIO hXio, uint32_t ulMark) CP_NOEXCEPT;
CPAPI CPRC XioQueryMark(HXIO hXio, uint32_t ulMark, int32_t *plLine, int32_t *plColumn, char *pszName,
                        int32_t cbName) CP_NOEXCEPT;
/* Line, column and layer name of the character the text layer delivered last. */
CPAPI CPRC XioQueryPosition(HXIO hXio, int32_t *plLine, int32_t *plColumn, char *pszName,
                            int32_t cbName) CP_NOEXCEPT;

/* System-file backend. */
CPAPI CPRC XioOpenSysHandle(HXIO hXio, const char *pszName, uint32_t fOwner, HCPFILE hFile) CP_NOEXCEPT;
CPAPI CPRC XioOpenSysFile(HXIO hXio, const char *pszFileName) CP_NOEXCEPT;
CPAPI CPRC XioSysRefresh(HXIO hXio) CP_NOEXCEPT;
CPAPI CPRC XioQuerySysHandle(HXIO hXio, HCPFILE *phFile) CP_NOEXCEPT;
CPAPI HCPFILE XioGetSysHandle(HXIO hXio) CP_NOEXCEPT;

/* Byte-order helpers: writes give 1 when all bytes were written, else 0;
 * reads give the value, or 0 when fewer bytes than asked could be read. */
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

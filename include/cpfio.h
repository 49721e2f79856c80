/* File I/O primitives: open, close, read, write, seek and tell by handle, a
 * copy between two open files, and reads and writes of 8-, 16- and 32-bit
 * values in host, little-endian and big-endian byte order.
 *
 * A handle is a POSIX file descriptor; -1 means no file. Every operation that
 * takes a handle refuses a negative one with CPERR_ILLEGAL_HANDLE without
 * calling the system (FioSeek and FioTell return -1 instead). A descriptor
 * that the host opened itself can be passed in unchanged.
 *
 * Trace: only FioOpen writes to the trace, the message about FIOSC_HIDDEN;
 * every failure is returned as a code for the caller to report.
 *
 * Files are opened close-on-exec, always in binary mode (no translation).
 * A '\' in a path is taken as a directory separator, like every name that the
 * file-system helpers build, and turned into '/' before the system sees it.
 *
 * Sharing: every open takes a non-blocking advisory lock (flock) on its open
 * file, shared for a read-only open, exclusive for an open with write access,
 * FIOOF_TRUNCATE or FIOOF_DENYALL. So, among opens made through this library,
 * any number of readers may share a file, an open for writing is refused
 * while another open holds the file, and FIOOF_DENYALL refuses every other
 * open. A refused open returns CPERR_FILE_OPEN and leaves the file untouched
 * (it is not truncated). The lock is advisory: programs that do not take it,
 * and descriptors duplicated from an open handle, are not stopped; on a file
 * system without flock the open goes ahead unguarded. */
#ifndef CPFIO_H
#define CPFIO_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

/* File handle as the system issues it; -1 means no file. */
typedef int32_t HCPFILE;

#define HCPFILE_NONE (-1)

/* Open flags (any combination, but at least one of FIOOF_WRITE, FIOOF_READ). */
#define FIOOF_WRITE        0x01u /* write access */
#define FIOOF_READ         0x02u /* read access; with FIOOF_WRITE both */
#define FIOOF_APPEND       0x04u /* every write goes to the current end */
#define FIOOF_CREATE       0x08u /* create the file if it does not exist */
#define FIOOF_TRUNCATE     0x10u /* cut an existing file to length 0 */
#define FIOOF_FAILIFEXISTS 0x20u /* with FIOOF_CREATE: fail if the file exists */
#define FIOOF_DENYALL      0x40u /* deny other opens reading and writing */

/* Creation flags, which count only when a file is created. FIOOF_CREATE
 * without FIOSC_READ or FIOSC_WRITE fails. FIOSC_READ gives read permission,
 * FIOSC_WRITE write permission (the process's umask applies); FIOSC_HIDDEN is
 * not supported: the open writes a trace message and ignores it. */
#define FIOSC_READ   0x01u
#define FIOSC_WRITE  0x02u
#define FIOSC_HIDDEN 0x04u

/* Origins of FioSeek. */
#define FIO_SEEK_SET 0
#define FIO_SEEK_CUR 1
#define FIO_SEEK_END 2

/* Opens or creates pszPath as the flags say; *phFile is written only on
 * success. Neither access flag (or phFile NULL): CPERR_ILLEGAL_PARAMETER; any
 * other failure, a NULL or empty path, a directory or a sharing refusal
 * included: CPERR_FILE_OPEN. */
CPAPI CPRC FioOpen(HCPFILE *phFile, const char *pszPath, uint8_t fbOpen, uint8_t fbCreate) CP_NOEXCEPT;

/* Closes the handle, which the caller owns until then; CPERR_FILE_CLOSE when
 * the system refuses (the handle is gone either way). */
CPAPI CPRC FioClose(HCPFILE hFile) CP_NOEXCEPT;

/* Reads up to cbCount bytes. At the end of the file *pcbRead is 0 and the
 * result CP_OK. On failure CPERR_FILE_READ and *pcbRead 0. pcbRead may be
 * NULL; a NULL buffer with cbCount above 0 gives CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC FioRead(HCPFILE hFile, void *pBuffer, uint32_t cbCount, uint32_t *pcbRead) CP_NOEXCEPT;

/* Writes cbCount bytes; a short write is not an error, *pcbWritten tells. On
 * failure CPERR_FILE_WRITE and *pcbWritten is left as it was. pcbWritten may
 * be NULL; a NULL buffer with cbCount above 0 gives CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC FioWrite(HCPFILE hFile, const void *pBuffer, uint32_t cbCount, uint32_t *pcbWritten) CP_NOEXCEPT;

/* Moves the position (origin 0 start, 1 current, 2 end) and returns the new
 * position; -1 on any failure or another origin, without moving. */
CPAPI int64_t FioSeek(HCPFILE hFile, int64_t llOffset, int32_t lOrigin) CP_NOEXCEPT;

/* The current position, or -1. */
CPAPI int64_t FioTell(HCPFILE hFile) CP_NOEXCEPT;

/* Copies cbCount bytes from the source's position to the target's position
 * in steps of up to 4096 bytes; stops early, with CP_OK, at the end of the
 * source. Returns the first failing read's or write's code. */
CPAPI CPRC FioCopy(HCPFILE hSource, HCPFILE hTarget, uint32_t cbCount) CP_NOEXCEPT;

/* Typed reads fill the value from the file's bytes; typed writes write the
 * value's bytes. They return the code of FioRead or FioWrite. When the file
 * ends inside a value the read succeeds, and the value's bytes that were not
 * read keep what the caller's variable held. A NULL value address gives
 * CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC FioReadByte(HCPFILE hFile, uint8_t *pbValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteByte(HCPFILE hFile, uint8_t bValue) CP_NOEXCEPT;
CPAPI CPRC FioReadShort(HCPFILE hFile, uint16_t *pusValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteShort(HCPFILE hFile, uint16_t usValue) CP_NOEXCEPT;
CPAPI CPRC FioReadLong(HCPFILE hFile, uint32_t *pulValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteLong(HCPFILE hFile, uint32_t ulValue) CP_NOEXCEPT;
CPAPI CPRC FioReadShortLE(HCPFILE hFile, uint16_t *pusValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteShortLE(HCPFILE hFile, uint16_t usValue) CP_NOEXCEPT;
CPAPI CPRC FioReadLongLE(HCPFILE hFile, uint32_t *pulValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteLongLE(HCPFILE hFile, uint32_t ulValue) CP_NOEXCEPT;
CPAPI CPRC FioReadShortBE(HCPFILE hFile, uint16_t *pusValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteShortBE(HCPFILE hFile, uint16_t usValue) CP_NOEXCEPT;
CPAPI CPRC FioReadLongBE(HCPFILE hFile, uint32_t *pulValue) CP_NOEXCEPT;
CPAPI CPRC FioWriteLongBE(HCPFILE hFile, uint32_t ulValue) CP_NOEXCEPT;

/* Byte reversal of a 16- or 32-bit value: reads the value at pvSource and
 * stores its bytes in reverse order at pvDest (the two may be the same). */
CPAPI void UtlSwapShort(void *pvDest, const void *pvSource) CP_NOEXCEPT;
CPAPI void UtlSwapLong(void *pvDest, const void *pvSource) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPFIO_H */

// Internal: the operating-system level of the file I/O primitives.
#pragma once

#include <cstdio>

#include "cpfio.h"

// Opens pszPath with the library's open and creation flags (FIOSC_HIDDEN is
// ignored here; the portable level reports it). Writes no trace record.
CPRC CpFioOsOpen(HCPFILE *phFile, const char *pszPath, uint8_t fbOpen, uint8_t fbCreate) noexcept;

// The system calls behind FioClose, FioRead, FioWrite and FioSeek/FioTell on a
// handle the portable level has checked (not negative; a buffer for a count
// above 0). Failures are mapped with RcFromErrno to the operation's own code;
// the out counts are written only on success. The seek returns the new
// position, or -1 on a failure or an origin other than FIO_SEEK_*.
CPRC CpFioOsClose(HCPFILE hFile) noexcept;
CPRC CpFioOsRead(HCPFILE hFile, void *pBuffer, uint32_t cbCount, uint32_t *pcbRead) noexcept;
CPRC CpFioOsWrite(HCPFILE hFile, const void *pBuffer, uint32_t cbCount, uint32_t *pcbWritten) noexcept;
int64_t CpFioOsSeek(HCPFILE hFile, int64_t llOffset, int32_t lOrigin) noexcept;

// A stream for a file that this process writes in a directory others may
// share (the trace's files); pszPath is in the system's form. No symbolic
// link is followed. With fFresh the old name is removed and the file created
// exclusively; otherwise the file is opened for appending (created when
// missing) and kept only when it is a regular file of the effective user
// with no other name. NULL when the file cannot be had that way; nothing is
// then created, truncated or written.
FILE *CpFioOsOpenPrivateStream(const char *pszPath, bool fFresh) noexcept;

// Removes a name; a symbolic link is removed itself, never what it names.
void CpFioOsRemoveName(const char *pszPath) noexcept;

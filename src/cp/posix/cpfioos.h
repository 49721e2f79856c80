// Internal: the operating-system level of the file I/O primitives.
#pragma once

#include <cstdio>

#include "cpfio.h"

// Opens pszPath with the library's open and creation flags (FIOSC_HIDDEN is
// ignored here; the portable level reports it). Writes no trace record.
CPRC CpFioOsOpen(HCPFILE *phFile, const char *pszPath, uint8_t fbOpen, uint8_t fbCreate) noexcept;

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

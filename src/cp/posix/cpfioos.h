// Internal: the operating-system level of the file I/O primitives.
#pragma once

#include "cpfio.h"

// Opens pszPath with the library's open and creation flags (FIOSC_HIDDEN is
// ignored here; the portable level reports it). Writes no trace record.
CPRC CpFioOsOpen(HCPFILE *phFile, const char *pszPath, uint8_t fbOpen, uint8_t fbCreate) noexcept;

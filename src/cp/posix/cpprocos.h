// Internal: the operating-system level of the process helpers.
#pragma once

#include "cpbase.h"

// Starts pszFile with the vector apszArgs (searched along PATH when fSearch
// is set) and waits for it. On success *plExit is the exit code (128 plus the
// signal's number for a program a signal ended). When the program cannot be
// started or waited for, *piErrno is the error number and the result
// CPERR_ERROR. Writes no trace record.
CPRC CpProcOsRun(const char *pszFile, char *const apszArgs[], bool fSearch, int32_t *plExit,
                 int *piErrno) noexcept;

// The full path of the running executable into pszBuffer (cbBuffer > 0);
// CPERR_BUFFER_TOO_SMALL when it does not fit, else the system's error mapped.
CPRC CpProcOsModuleName(char *pszBuffer, size_t cbBuffer) noexcept;

// Internal: the operating-system level of the process and thread helpers.
// The portable levels (cpproc, cpthread) check the arguments and are the only
// callers; nothing here writes a trace record.
#pragma once

#include <cstddef>

#include "cpbase.h"
#include "cpfio.h"
#include "cpmem.h"
#include "cpproc.h"

// Starts pszFile with the vector apszArgs (searched along PATH when fSearch
// is set) and waits for it. On success *plExit is the exit code (128 plus the
// signal's number for a program a signal ended). When the program cannot be
// started or waited for, *piErrno is the error number and the result
// CPERR_ERROR.
CPRC CpProcOsRun(const char *pszFile, char *const apszArgs[], bool fSearch, int32_t *plExit,
                 int *piErrno) noexcept;

// The full path of the running executable into pszBuffer (cbBuffer > 0);
// CPERR_BUFFER_TOO_SMALL when it does not fit, else the system's error mapped.
CPRC CpProcOsModuleName(char *pszBuffer, size_t cbBuffer) noexcept;

uint32_t CpProcOsProcessId() noexcept;

// Fills kind, versions and service level into a cleared record.
CPRC CpProcOsVersion(CPOSVERSION *pVersion) noexcept;

// The calling thread's last system error, and its text into a buffer of
// cbBuffer > 0 bytes (always terminated); returns the text's length.
uint32_t CpProcOsLastError() noexcept;
int32_t CpProcOsErrorText(uint32_t ulError, char *pszBuffer, size_t cbBuffer) noexcept;

// Suspends the calling thread, resuming after interruptions.
void CpProcOsSleep(uint32_t ulMilliseconds) noexcept;

// Rings the terminal's bell: CPERR_NOT_SUPPORTED without a terminal.
CPRC CpProcOsBell() noexcept;

// A pipe whose write end (fStdout) or read end becomes standard output or
// input; the outs that are given receive the ends, the others are closed.
// CPERR_OUT_OF_RESOURCES on any failure (the outs then untouched).
CPRC CpProcOsCreatePipe(int32_t fStdout, int32_t lSize, HCPFILE *phRead, HCPFILE *phWrite) noexcept;

// Threads: started detached and listed, so that CpThreadOsWait can find them
// by id; *pulTid receives the new thread's id. The list's record of a thread
// is taken and later released through pHooks.
CPRC CpThreadOsCreate(const CPMEMHOOKS *pHooks, uint32_t *pulTid, PFNCPTHREAD pfnStart, uint32_t cbStack,
                      void *pArg) noexcept;
uint32_t CpThreadOsId() noexcept;
CPRC CpThreadOsWait(uint32_t ulTid, int32_t fWait) noexcept;
CPRC CpThreadOsSuspend(uint32_t ulTid) noexcept;
CPRC CpThreadOsResume(uint32_t ulTid) noexcept;
CPRC CpThreadOsKill(uint32_t ulTid) noexcept;

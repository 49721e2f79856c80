// Private to the semaphores' portable level: the handles. Each handle names
// one entry of a process-wide table that holds the system's record of the
// semaphore (from the operating-system level) and the count of operations
// that use it. The functions mirror the actions of the operating-system
// level, taking handles instead of records; none writes a trace record.
#pragma once

#include "cp/posix/cpsemos.h"
#include "cpsem.h"

// Creates (pszFullName NULL: unnamed) or opens a semaphore and gives it a
// new handle; *phSem is written only on success.
CPRC CpSemHandleCreate(CpSemKind kind, const char *pszFullName, uint32_t fInitial, HCPSEM *phSem) noexcept;
CPRC CpSemHandleOpen(CpSemKind kind, const char *pszFullName, HCPSEM *phSem) noexcept;

// Ends a handle: CPERR_ILLEGAL_PARAMETER for one that is not a live handle
// of the kind, CPERR_BUSY while another thread of this process waits on it
// or owns the mutex.
CPRC CpSemHandleClose(CpSemKind kind, HCPSEM hSem) noexcept;

// The actions on a live handle of the kind (else CPERR_ILLEGAL_PARAMETER).
CPRC CpSemHandleRequestMutex(HCPSEM hSem, uint32_t ulTimeout) noexcept;
CPRC CpSemHandleReleaseMutex(HCPSEM hSem) noexcept;
CPRC CpSemHandleWaitEvent(HCPSEM hSem, uint32_t ulTimeout) noexcept;
CPRC CpSemHandlePostEvent(HCPSEM hSem) noexcept;
CPRC CpSemHandleResetEvent(HCPSEM hSem) noexcept;

// Internal: the operating-system level of the semaphores. Each function does
// one semaphore action with POSIX services and maps the result to a code; it
// writes nothing to the trace. The portable level (sembase) is its only caller.
#pragma once

#include "cpbase.h"
#include "cpsem.h"

enum class CpSemKind : uint32_t { kMutex = 1, kEvent = 2 };

// Creates a semaphore. pszFullName is NULL for an unnamed one, otherwise a
// full name under the system-wide prefix. fInitial is the owned flag of a
// mutex or the posted flag of an event. CPERR_EXISTS when a live semaphore of
// that name exists (of either kind). *phSem is written only on success.
CPRC CpSemOsCreate(CpSemKind kind, const char *pszFullName, uint32_t fInitial, HCPSEM *phSem) noexcept;

// Opens an existing named semaphore of the given kind: CPERR_NOT_FOUND when no
// semaphore has that name, CPERR_ILLEGAL_PARAMETER when it is of the other kind,
// CPERR_ACCESS when its segment belongs to another user or grants group or
// others access, CPERR_ERROR when the segment holds what this level never
// writes. CpSemOsCreate reports the same for a segment it finds under the name.
CPRC CpSemOsOpen(CpSemKind kind, const char *pszFullName, HCPSEM *phSem) noexcept;

// Closes one handle: CPERR_BUSY while the mutex is owned by a thread of this
// process or while another thread of this process waits on the handle.
CPRC CpSemOsClose(CpSemKind kind, HCPSEM hSem) noexcept;

CPRC CpSemOsRequestMutex(HCPSEM hSem, uint32_t ulTimeout) noexcept;
CPRC CpSemOsReleaseMutex(HCPSEM hSem) noexcept;

CPRC CpSemOsWaitEvent(HCPSEM hSem, uint32_t ulTimeout) noexcept;
// Posting a posted event and resetting a reset event succeed.
CPRC CpSemOsPostEvent(HCPSEM hSem) noexcept;
CPRC CpSemOsResetEvent(HCPSEM hSem) noexcept;

// The shared memory object that holds the named semaphore of a full name.
void CpSemOsSegmentName(const char *pszFullName, char (&szShm)[64]) noexcept;

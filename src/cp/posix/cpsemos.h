// Internal: the operating-system level of the semaphores. Each function does
// one semaphore action on the system's record of one semaphore with POSIX
// services and maps the result to a code; it writes nothing to the trace and
// takes no memory of its own. The portable level (sembase) is its only
// caller: it owns the handles, the table behind them and the blocks the
// records live in.
#pragma once

#include <cstddef>

#include "cpbase.h"
#include "cpsem.h"

enum class CpSemKind : uint32_t { kMutex = 1, kEvent = 2 };

// The system's record of one semaphore, in a block of CpSemOsSize() bytes
// (aligned for any type) that the caller provides and releases.
struct CpSemOsObj;
size_t CpSemOsSize() noexcept;

// Creates a semaphore in the block at pvPlace. pszFullName is NULL for an
// unnamed one, otherwise a full name under the system-wide prefix. fInitial
// is the owned flag of a mutex or the posted flag of an event. CPERR_EXISTS
// when a live semaphore of that name exists (of either kind). On success
// *ppObj is the record, to be ended by CpSemOsDestroy; on failure the block
// holds nothing to end.
CPRC CpSemOsCreate(void *pvPlace, CpSemKind kind, const char *pszFullName, uint32_t fInitial,
                   CpSemOsObj **ppObj) noexcept;

// Opens an existing named semaphore of the given kind into the block at
// pvPlace, as CpSemOsCreate: CPERR_NOT_FOUND when no semaphore has that
// name, CPERR_ILLEGAL_PARAMETER when it is of the other kind, CPERR_ACCESS
// when its segment belongs to another user or grants group or others
// access, CPERR_ERROR when the segment holds what this level never writes.
// CpSemOsCreate reports the same for a segment it finds under the name.
CPRC CpSemOsOpen(void *pvPlace, CpSemKind kind, const char *pszFullName, CpSemOsObj **ppObj) noexcept;

// CPERR_BUSY while a thread of this process owns the mutex, else CP_OK.
CPRC CpSemOsCanClose(CpSemOsObj *pObj) noexcept;
// Gives back what the create or open took (the block stays the caller's).
void CpSemOsDestroy(CpSemOsObj *pObj) noexcept;

CPRC CpSemOsRequestMutex(CpSemOsObj *pObj, uint32_t ulTimeout) noexcept;
CPRC CpSemOsReleaseMutex(CpSemOsObj *pObj) noexcept;

CPRC CpSemOsWaitEvent(CpSemOsObj *pObj, uint32_t ulTimeout) noexcept;
// Posting a posted event and resetting a reset event succeed.
CPRC CpSemOsPostEvent(CpSemOsObj *pObj) noexcept;
CPRC CpSemOsResetEvent(CpSemOsObj *pObj) noexcept;

// The lock of the portable level's handle table: one per process, which a
// child made by fork while another thread held it can still take.
void CpSemOsLockTable() noexcept;
void CpSemOsUnlockTable() noexcept;

// The shared memory object that holds the named semaphore of a full name.
void CpSemOsSegmentName(const char *pszFullName, char (&szShm)[64]) noexcept;

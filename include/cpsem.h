/* Semaphores: recursive mutexes and event semaphores, unnamed or named. Named
 * semaphores live under the system-wide prefix "\sem32\" and are shared by
 * every process that opens them by that name. */
#ifndef CPSEM_H
#define CPSEM_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

/* Handle of a mutex or event semaphore; 0 is no semaphore. */
typedef uint32_t HCPSEM, *PHCPSEM;

/* Time-outs are milliseconds; this one waits without limit. */
#define SEM_INDEFINITE_WAIT 0xFFFFFFFFu
/* Returns at once when the semaphore is not available. */
#define SEM_IMMEDIATE_RETURN 0u

/* The prefix of every system-wide semaphore name and the size of the buffer
 * that holds a full name (prefix plus at most 252 characters plus NUL). */
#define SEM_NAME_PREFIX "\\sem32\\"
#define SEM_NAME_PREFIX_LEN 7
#define SEM_NAME_MAX_USER 252
#define SEM_NAME_BUFFER 260

/* Trace: SemCreateMutex, SemCreateEvent and SemRequestMutex only return
 * their codes (the caller reports); SemReleaseMutex writes the message
 * "Error releasing mutex sem ..."; the others write an error record for each
 * failure, SemWaitEvent none for CPERR_TIMEOUT. A handle that is 0, closed,
 * or of the other kind gives CPERR_ILLEGAL_PARAMETER. A named semaphore whose
 * shared segment belongs to another user or lets group or others at it is
 * refused with CPERR_ACCESS, one whose segment holds what this library never
 * writes with CPERR_ERROR; such a segment is left alone. Handles are written
 * only on success and belong to the caller until closed. */

/* Creates a mutex (owned by the calling thread when fOwned is non-zero), or
 * opens it when a semaphore of that name exists. *pfOwner (optional) reads 1
 * exactly when the mutex is new and the caller owns it. An empty name or a
 * NULL phSem: CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC SemCreateMutex(HCPSEM *phSem, const char *pszName, uint32_t fOwned, uint32_t *pfOwner) CP_NOEXCEPT;
/* Opens an existing named mutex; a name that already begins with the prefix
 * (in any case) is used unchanged. CPERR_NOT_FOUND when there is none. */
CPAPI CPRC SemOpenMutex(HCPSEM *phSem, const char *pszName) CP_NOEXCEPT;
/* Closes the handle; CPERR_BUSY while a thread of this process owns the
 * mutex or waits on it. The last close of a named one removes it. */
CPAPI CPRC SemCloseMutex(HCPSEM hSem) CP_NOEXCEPT;
/* Waits for ownership; recursive for the owning thread. CPERR_TIMEOUT after
 * the time-out; CPERR_OWNER_DIED means the former owner died holding it: the
 * caller owns it now. */
CPAPI CPRC SemRequestMutex(HCPSEM hSem, uint32_t ulTimeout) CP_NOEXCEPT;
/* Gives up one level of ownership; CPERR_ILLEGAL_USAGE for a thread that
 * does not own it. */
CPAPI CPRC SemReleaseMutex(HCPSEM hSem) CP_NOEXCEPT;

/* Creates an event semaphore, posted when fPosted is non-zero. An existing
 * name gives CPERR_EXISTS. */
CPAPI CPRC SemCreateEvent(HCPSEM *phSem, const char *pszName, uint32_t fPosted) CP_NOEXCEPT;
/* Opens an existing named event (the prefix is always added). */
CPAPI CPRC SemOpenEvent(HCPSEM *phSem, const char *pszName) CP_NOEXCEPT;
/* Closes the handle; CPERR_BUSY while a thread of this process waits on it. */
CPAPI CPRC SemCloseEvent(HCPSEM hSem) CP_NOEXCEPT;
/* Waits until the event is posted; CPERR_TIMEOUT without a trace record. */
CPAPI CPRC SemWaitEvent(HCPSEM hSem, uint32_t ulTimeout) CP_NOEXCEPT;
/* Posts (releasing every waiter) or resets the event; posting a posted event
 * and resetting a reset event are not errors. */
CPAPI CPRC SemPostEvent(HCPSEM hSem) CP_NOEXCEPT;
CPAPI CPRC SemResetEvent(HCPSEM hSem) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPSEM_H */

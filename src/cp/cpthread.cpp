// Portable level of the thread helpers: starting threads, the calling
// thread's id and number, waiting for a thread, and the thread control that
// the system offers callers. The thread list and the system calls are in
// posix/cpprocos.
#include "cpproc.h"

#include "cpmem.h"
#include "cprc.h"
#include "cp/posix/cpprocos.h"

extern "C" CPAPI CPRC ThreadCreate(uint32_t *pulTid, PFNCPTHREAD pfnStart, uint32_t cbStack, void *pArg) noexcept {
  if (pfnStart == nullptr) return CPERR_ILLEGAL_PARAMETER;
  uint32_t ulTid = 0;
  const CPRC rc = CpThreadOsCreate(MemGetHooks(), &ulTid, pfnStart, cbStack, pArg);
  if (rc != CP_OK) return rc;
  if (pulTid != nullptr) *pulTid = ulTid;
  return CP_OK;
}

extern "C" CPAPI CPRC ThreadQueryId(uint32_t *pulTid) noexcept {
  if (pulTid == nullptr) return CPERR_ILLEGAL_PARAMETER;
  *pulTid = CpThreadOsId();
  return CP_OK;
}

// The trace prints the system's id of the calling thread.
extern "C" CPAPI int32_t ThreadQueryNumber(void) noexcept { return static_cast<int32_t>(CpThreadOsId()); }

extern "C" CPAPI CPRC ThreadWait(uint32_t ulTid, int32_t fWait) noexcept {
  // A thread cannot outwait itself.
  if (ulTid == CpThreadOsId()) return CPERR_ILLEGAL_USAGE;
  return CpThreadOsWait(ulTid, fWait);
}

extern "C" CPAPI CPRC ThreadSuspend(uint32_t ulTid) noexcept { return CpThreadOsSuspend(ulTid); }
extern "C" CPAPI CPRC ThreadResume(uint32_t ulTid) noexcept { return CpThreadOsResume(ulTid); }
extern "C" CPAPI CPRC ThreadKill(uint32_t ulTid) noexcept { return CpThreadOsKill(ulTid); }

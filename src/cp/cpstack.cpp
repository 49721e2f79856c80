// Stack container: a growable last-in-first-out array of pointer-sized
// elements with an optional mutex of its own and an element destroy function.
// The trace keeps its entry lines in one and each stream layer its origins,
// so pops and queries beyond the contents are plain answers without records.
//
// Each operation that the trace uses has one body with two faces: the public
// operation, which writes an error record for each failure, and the trace's
// record-free form (cpstack_int.h). A handle whose signature is not that of a
// live container is refused before anything else of it is read.
#include "cpstack.h"
#include "cp/cpstack_int.h"

#include <cstring>

#include "cp/cperr.h"
#include "cprc.h"
#include "cp/sembase_int.h"

namespace {

constexpr const char *kModule = "cpstack";
constexpr int32_t kGrowSlots = 16;

// Whether a failure is written as an error record (the public operations) or
// only returned (the trace's forms).
enum class CpStkReport : bool { kSilent = false, kRecord = true };

CPRC CpStkFail(CpStkReport report, int32_t lLine, CPRC rc) noexcept {
  return report == CpStkReport::kRecord ? CpErrRecord(kModule, lLine, rc) : rc;
}

CPRC CpStkRelease(CpStkReport report, HCPSEM hMutex) noexcept {
  return report == CpStkReport::kRecord ? SemReleaseMutex(hMutex) : CpSemMutexRelease(hMutex);
}

CPRC CpStkCloseMutex(CpStkReport report, HCPSEM hMutex) noexcept {
  return report == CpStkReport::kRecord ? SemCloseMutex(hMutex) : CpSemMutexClose(hMutex);
}

// A handle the container operations may touch: not NULL and carrying the
// signature that StkCreate writes and StkDestroy clears.
bool CpStkValid(HCPSTACK hStack) noexcept { return hStack != nullptr && hStack->ulSignature == CPSTACK_SIGNATURE; }

// Holds the container's mutex for the lifetime of the guard when the
// container is locked. A failed request is recorded and leaves nothing held.
class CpStkLock {
 public:
  explicit CpStkLock(HCPSTACK hStack, CpStkReport report = CpStkReport::kRecord) noexcept : m_report(report) {
    if (hStack->fLocked == 0) return;
    m_hMutex = hStack->hMutex;
    m_rc = CpSemMutexRequest(m_hMutex, SEM_INDEFINITE_WAIT);
    if (m_rc == CP_OK) {
      m_fHeld = true;
      return;
    }
    if (m_rc == CPERR_OWNER_DIED) {
      // The thread that held it died; the mutex is ours now but the
      // container may be mid-update, so report and give it back.
      CpStkRelease(m_report, m_hMutex);
    }
    CpStkFail(m_report, __LINE__, m_rc);
  }
  ~CpStkLock() { Release(); }
  CpStkLock(const CpStkLock &) = delete;
  CpStkLock &operator=(const CpStkLock &) = delete;

  CPRC Status() const noexcept { return m_rc; }

  // Gives the mutex back early; the result of the release, CP_OK when none was held.
  CPRC Release() noexcept {
    if (!m_fHeld) return CP_OK;
    m_fHeld = false;
    const CPRC rc = CpStkRelease(m_report, m_hMutex);
    if (rc != CP_OK) CpStkFail(m_report, __LINE__, rc);
    return rc;
  }

 private:
  CpStkReport m_report;
  HCPSEM m_hMutex = 0;
  CPRC m_rc = CP_OK;
  bool m_fHeld = false;
};

CPRC CpStkBytes(int32_t lSlots, uint32_t *pcb) noexcept {
  const uint64_t ullBytes = static_cast<uint64_t>(lSlots) * sizeof(void *);
  if (lSlots < 0 || ullBytes > UINT32_MAX) return CPERR_OUT_OF_MEMORY;
  *pcb = static_cast<uint32_t>(ullBytes);
  return CP_OK;
}

// Takes the elements off from the top and hands each to the destroy function,
// removing it from the count first. The caller holds the lock.
CPRC CpStkDestroyItems(HCPSTACK hStack, CpStkReport report = CpStkReport::kRecord) noexcept {
  if (hStack->pfnDestroy != nullptr) {
    while (hStack->lCount > 0) {
      --hStack->lCount;
      const CPRC rc = hStack->pfnDestroy(hStack->ppItems[hStack->lCount]);
      if (rc != CP_OK) return CpStkFail(report, __LINE__, rc);
    }
  }
  hStack->lCount = 0;
  return CP_OK;
}

// Makes the target hold the source's elements; the caller holds both locks.
// The target's fields change only once its array has the room.
CPRC CpStkCopyLocked(HCPSTACK hSource, HCPSTACK hTarget) noexcept {
  if (hSource == hTarget) return CP_OK;
  uint32_t cb = 0;
  if (CpStkBytes(hSource->lCapacity, &cb) != CP_OK || cb == 0) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_MEMORY);
  void *pNew = hTarget->pHooks->Realloc(hTarget->ppItems, cb);
  if (pNew == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_MEMORY);
  hTarget->ppItems = static_cast<void **>(pNew);
  hTarget->lCapacity = hSource->lCapacity;
  hTarget->lCount = hSource->lCount;
  hTarget->pfnDestroy = hSource->pfnDestroy;
  if (hSource->lCount > 0)
    std::memcpy(hTarget->ppItems, hSource->ppItems, static_cast<size_t>(hSource->lCount) * sizeof(void *));
  return CP_OK;
}

CPRC CpStkCreateAs(CpStkReport report, HCPSTACK *phStack, PFNCPDESTROY pfnDestroy, uint32_t fLocked) noexcept {
  if (phStack == nullptr) return CpStkFail(report, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPMEMHOOKS *pHooks = MemGetHooks();
  auto *pStack = static_cast<CPSTACK *>(pHooks->AllocZero(sizeof(CPSTACK)));
  if (pStack == nullptr) return CpStkFail(report, __LINE__, CPERR_OUT_OF_MEMORY);

  HCPSEM hMutex = 0;
  uint32_t fOwner = 0;
  if (fLocked != 0) {
    const CPRC rc = CpSemMutexCreate(&hMutex, 1, &fOwner);
    if (rc != CP_OK) {
      pHooks->Free(pStack);
      return CpStkFail(report, __LINE__, rc);
    }
    if (fOwner == 0) {
      CpStkCloseMutex(report, hMutex);
      pHooks->Free(pStack);
      return CpStkFail(report, __LINE__, CPERR_BUSY);
    }
  }
  pStack->ulSignature = CPSTACK_SIGNATURE;
  pStack->fLocked = fLocked != 0 ? 1u : 0u;
  pStack->hMutex = hMutex;
  pStack->pHooks = pHooks;
  pStack->pfnDestroy = pfnDestroy;
  pStack->ppItems = static_cast<void **>(pHooks->Alloc(kGrowSlots * sizeof(void *)));
  CPRC rc = pStack->ppItems != nullptr ? CP_OK : CPERR_OUT_OF_MEMORY;
  if (rc == CP_OK) pStack->lCapacity = kGrowSlots;
  if (hMutex != 0) {
    const CPRC rcRelease = CpStkRelease(report, hMutex);
    if (rcRelease != CP_OK && rc == CP_OK) rc = rcRelease;
    if (rc != CP_OK && rcRelease == CP_OK) CpStkCloseMutex(report, hMutex);
  }
  if (rc != CP_OK) {
    pStack->ulSignature = 0;
    pHooks->Free(pStack->ppItems);
    pHooks->Free(pStack);
    return CpStkFail(report, __LINE__, rc);
  }
  *phStack = pStack;
  return CP_OK;
}

CPRC CpStkDestroyAs(CpStkReport report, HCPSTACK hStack) noexcept {
  if (hStack == nullptr) return CP_OK;
  if (!CpStkValid(hStack)) return CpStkFail(report, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const uint32_t fLocked = hStack->fLocked;
  const HCPSEM hMutex = hStack->hMutex;
  CpStkLock lock(hStack, report);
  if (lock.Status() != CP_OK) return lock.Status();
  const CPRC rc = CpStkDestroyItems(hStack, report);
  if (rc != CP_OK) return CpStkFail(report, __LINE__, rc);

  const CPMEMHOOKS *pHooks = hStack->pHooks;
  pHooks->Free(hStack->ppItems);
  hStack->ppItems = nullptr;
  hStack->ulSignature = 0;
  pHooks->Free(hStack);
  if (lock.Release() == CP_OK && fLocked != 0) {
    const CPRC rcClose = CpStkCloseMutex(report, hMutex);
    if (rcClose != CP_OK) return CpStkFail(report, __LINE__, rcClose);
  }
  return CP_OK;
}

CPRC CpStkPushAs(CpStkReport report, HCPSTACK hStack, void *pItem) noexcept {
  if (!CpStkValid(hStack)) return CpStkFail(report, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lock(hStack, report);
  if (lock.Status() != CP_OK) return lock.Status();
  if (hStack->lCount >= hStack->lCapacity) {
    uint32_t cb = 0;
    if (hStack->lCapacity > INT32_MAX - kGrowSlots || CpStkBytes(hStack->lCapacity + kGrowSlots, &cb) != CP_OK)
      return CpStkFail(report, __LINE__, CPERR_OUT_OF_MEMORY);
    void *pNew = hStack->pHooks->Realloc(hStack->ppItems, cb);
    if (pNew == nullptr) return CpStkFail(report, __LINE__, CPERR_OUT_OF_MEMORY);
    hStack->ppItems = static_cast<void **>(pNew);
    hStack->lCapacity += kGrowSlots;
  }
  hStack->ppItems[hStack->lCount++] = pItem;
  return CP_OK;
}

CPRC CpStkPopAs(CpStkReport report, HCPSTACK hStack, void **ppItem) noexcept {
  if (!CpStkValid(hStack)) return CpStkFail(report, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lock(hStack, report);
  if (lock.Status() != CP_OK) return lock.Status();
  if (hStack->lCount <= 0) return CPERR_NO_MORE_DATA;
  --hStack->lCount;
  if (ppItem != nullptr) *ppItem = hStack->ppItems[hStack->lCount];
  return CP_OK;
}

CPRC CpStkQueryItemAs(CpStkReport report, HCPSTACK hStack, int32_t lIndex, void **ppItem) noexcept {
  if (!CpStkValid(hStack) || ppItem == nullptr) return CpStkFail(report, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (lIndex < 0) return CPERR_OUT_OF_RANGE;
  CpStkLock lock(hStack, report);
  if (lock.Status() != CP_OK) return lock.Status();
  if (lIndex >= hStack->lCount) return CPERR_NO_MORE_DATA;
  *ppItem = hStack->ppItems[lIndex];
  return CP_OK;
}

int32_t CpStkQueryCountAs(CpStkReport report, HCPSTACK hStack) noexcept {
  if (!CpStkValid(hStack)) return 0;
  CpStkLock lock(hStack, report);
  if (lock.Status() != CP_OK) return 0;
  return hStack->lCount;
}

}  // namespace

CPRC CpStkCreate(HCPSTACK *phStack, PFNCPDESTROY pfnDestroy, uint32_t fLocked) noexcept {
  return CpStkCreateAs(CpStkReport::kSilent, phStack, pfnDestroy, fLocked);
}
CPRC CpStkDestroy(HCPSTACK hStack) noexcept { return CpStkDestroyAs(CpStkReport::kSilent, hStack); }
CPRC CpStkPush(HCPSTACK hStack, void *pItem) noexcept { return CpStkPushAs(CpStkReport::kSilent, hStack, pItem); }
CPRC CpStkPop(HCPSTACK hStack, void **ppItem) noexcept { return CpStkPopAs(CpStkReport::kSilent, hStack, ppItem); }
int32_t CpStkQueryCount(HCPSTACK hStack) noexcept { return CpStkQueryCountAs(CpStkReport::kSilent, hStack); }
CPRC CpStkQueryItem(HCPSTACK hStack, int32_t lIndex, void **ppItem) noexcept {
  return CpStkQueryItemAs(CpStkReport::kSilent, hStack, lIndex, ppItem);
}

extern "C" CPAPI CPRC StkCreate(HCPSTACK *phStack, PFNCPDESTROY pfnDestroy, uint32_t fLocked) noexcept {
  return CpStkCreateAs(CpStkReport::kRecord, phStack, pfnDestroy, fLocked);
}

extern "C" CPAPI CPRC StkDestroy(HCPSTACK hStack) noexcept { return CpStkDestroyAs(CpStkReport::kRecord, hStack); }

extern "C" CPAPI CPRC StkClear(HCPSTACK hStack) noexcept {
  if (!CpStkValid(hStack)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lock(hStack);
  if (lock.Status() != CP_OK) return lock.Status();
  const CPRC rc = CpStkDestroyItems(hStack);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

extern "C" CPAPI CPRC StkPush(HCPSTACK hStack, void *pItem) noexcept {
  return CpStkPushAs(CpStkReport::kRecord, hStack, pItem);
}

extern "C" CPAPI CPRC StkPop(HCPSTACK hStack, void **ppItem) noexcept {
  return CpStkPopAs(CpStkReport::kRecord, hStack, ppItem);
}

extern "C" CPAPI CPRC StkQueryTop(HCPSTACK hStack, void **ppItem) noexcept {
  if (!CpStkValid(hStack) || ppItem == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lock(hStack);
  if (lock.Status() != CP_OK) return lock.Status();
  if (hStack->lCount <= 0) return CPERR_NO_MORE_DATA;
  *ppItem = hStack->ppItems[hStack->lCount - 1];
  return CP_OK;
}

extern "C" CPAPI CPRC StkQueryItem(HCPSTACK hStack, int32_t lIndex, void **ppItem) noexcept {
  return CpStkQueryItemAs(CpStkReport::kRecord, hStack, lIndex, ppItem);
}

extern "C" CPAPI int32_t StkQueryCount(HCPSTACK hStack) noexcept {
  return CpStkQueryCountAs(CpStkReport::kRecord, hStack);
}

extern "C" CPAPI CPRC StkTruncate(HCPSTACK hStack, int32_t lKeep) noexcept {
  if (!CpStkValid(hStack)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lock(hStack);
  if (lock.Status() != CP_OK) return lock.Status();
  if (lKeep < 0 || lKeep >= hStack->lCount) return CPERR_ILLEGAL_PARAMETER;

  const int32_t lDiscard = hStack->lCount - lKeep;
  CPRC rc = CP_OK;
  // Elements below lFirstGone stay; lFirstGone up to lDiscard - 1 were handed over.
  int32_t lFirstGone = 0;
  if (hStack->pfnDestroy != nullptr) {
    for (int32_t i = lDiscard - 1; i >= 0; --i) {
      rc = hStack->pfnDestroy(hStack->ppItems[i]);
      if (rc != CP_OK) {
        lFirstGone = i;
        break;
      }
    }
  }
  // Elements handed to the destroy function (the failing one included) leave
  // the container; the newest lKeep move down behind those that remain.
  std::memmove(&hStack->ppItems[lFirstGone], &hStack->ppItems[lDiscard],
               static_cast<size_t>(lKeep) * sizeof(void *));
  hStack->lCount = lFirstGone + lKeep;
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

extern "C" CPAPI CPRC StkCopy(HCPSTACK hSource, HCPSTACK hTarget) noexcept {
  if (!CpStkValid(hSource) || !CpStkValid(hTarget)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lockSource(hSource);
  if (lockSource.Status() != CP_OK) return lockSource.Status();
  CpStkLock lockTarget(hTarget);
  if (lockTarget.Status() != CP_OK) return lockTarget.Status();
  CPRC rc = CpStkCopyLocked(hSource, hTarget);
  if (rc != CP_OK) rc = CpErrRecord(kModule, __LINE__, rc);
  lockSource.Release();
  lockTarget.Release();
  return rc;
}

extern "C" CPAPI CPRC StkCopyDeep(HCPSTACK hSource, HCPSTACK hTarget, PFNSTKCOPY pfnCopy) noexcept {
  if (!CpStkValid(hSource) || !CpStkValid(hTarget)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (hSource == hTarget && pfnCopy != nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpStkLock lockSource(hSource);
  if (lockSource.Status() != CP_OK) return lockSource.Status();
  CpStkLock lockTarget(hTarget);
  if (lockTarget.Status() != CP_OK) return lockTarget.Status();
  CPRC rc = CpStkCopyLocked(hSource, hTarget);
  if (rc != CP_OK) {
    rc = CpErrRecord(kModule, __LINE__, rc);
  } else if (pfnCopy != nullptr) {
    for (int32_t i = hTarget->lCount - 1; i >= 0; --i) {
      rc = pfnCopy(hSource->ppItems[i], &hTarget->ppItems[i]);
      if (rc == CP_OK) continue;
      // Below the failing index the target still holds the source's own
      // elements; keep only its copies, so that destroying the target never
      // touches what the source owns.
      const int32_t lCopied = hTarget->lCount - 1 - i;
      std::memmove(&hTarget->ppItems[0], &hTarget->ppItems[i + 1], static_cast<size_t>(lCopied) * sizeof(void *));
      hTarget->lCount = lCopied;
      rc = CpErrRecord(kModule, __LINE__, rc);
      break;
    }
  }
  lockSource.Release();
  lockTarget.Release();
  return rc;
}

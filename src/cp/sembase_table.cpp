// Semaphores, portable level: the handles and the table behind them.
//
// A handle is a 32-bit value: the low bits are the index + 1 of its entry in
// a process-wide table, the upper bits a generation that changes when the
// handle is closed, so a stale handle is refused instead of reaching a new
// semaphore. Freed entries wait in a queue and are reused only once enough
// of them are free, so a closed handle does not name the next semaphore at
// once. Each entry points to a block that holds the use count and the
// system's record of the semaphore (operating-system level); an operation
// counts itself in while it runs, so a close that would pull the record away
// from a waiting thread is refused. Only the table's lock comes from the
// operating-system level, which keeps it usable across fork.
#include <atomic>
#include <cstddef>
#include <new>

#include "cp/sembase_pvt.h"
#include "cpmem.h"
#include "cprc.h"

namespace {

// The head of a semaphore's block; the system's record follows it.
struct alignas(alignof(std::max_align_t)) CpSemRec {
  const CPMEMHOOKS *pHooks;  // table the block was taken through
  CpSemKind kind;
  std::atomic<int32_t> lUsers;  // 1 for the table entry plus operations in flight
  CpSemOsObj *pOs;              // NULL until the record is made
};

struct CpSemEntry {
  uint32_t ulGen;
  uint32_t ulNextFree;  // index + 1 of the next free entry, 0 at the end
  CpSemRec *pRec;
};

constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1u;
constexpr uint32_t kGenMask = 0xFFFu;
constexpr uint32_t kMinFreeBeforeReuse = 64;

// Guarded by the table's lock.
CpSemEntry *g_pEntries = nullptr;
uint32_t g_cEntries = 0;
uint32_t g_cCapacity = 0;
uint32_t g_ulFreeHead = 0;
uint32_t g_ulFreeTail = 0;
uint32_t g_cFree = 0;

class CpSemTableLock {
 public:
  CpSemTableLock() noexcept { CpSemOsLockTable(); }
  ~CpSemTableLock() { CpSemOsUnlockTable(); }
  CpSemTableLock(const CpSemTableLock &) = delete;
  CpSemTableLock &operator=(const CpSemTableLock &) = delete;
};

// A block for one semaphore with room for the system's record behind the head.
CpSemRec *CpSemRecNew(CpSemKind kind, void **ppvOs) noexcept {
  const CPMEMHOOKS *pHooks = MemGetHooks();
  const uint64_t ullBytes = static_cast<uint64_t>(sizeof(CpSemRec)) + CpSemOsSize();
  if (ullBytes > UINT32_MAX) return nullptr;
  void *pMem = pHooks->AllocZero(static_cast<uint32_t>(ullBytes));
  if (pMem == nullptr) return nullptr;
  auto *pRec = new (pMem) CpSemRec{pHooks, kind, {1}, nullptr};
  *ppvOs = static_cast<unsigned char *>(pMem) + sizeof(CpSemRec);
  return pRec;
}

void CpSemRecFree(CpSemRec *pRec) noexcept {
  const CPMEMHOOKS *pHooks = pRec->pHooks;
  pRec->~CpSemRec();
  pHooks->Free(pRec);
}

void CpSemRecUnref(CpSemRec *pRec) noexcept {
  if (pRec->lUsers.fetch_sub(1) != 1) return;
  CpSemOsDestroy(pRec->pOs);
  CpSemRecFree(pRec);
}

CPRC CpSemTableInsert(CpSemRec *pRec, HCPSEM *phSem) noexcept {
  CpSemTableLock lock;
  uint32_t ulIndex;
  if (g_cFree >= kMinFreeBeforeReuse || (g_cEntries >= kIndexMask && g_cFree > 0)) {
    ulIndex = g_ulFreeHead - 1u;
    g_ulFreeHead = g_pEntries[ulIndex].ulNextFree;
    if (g_ulFreeHead == 0) g_ulFreeTail = 0;
    --g_cFree;
  } else {
    if (g_cEntries >= kIndexMask) return CPERR_OUT_OF_RESOURCES;
    if (g_cEntries == g_cCapacity) {
      uint64_t ullNew = g_cCapacity == 0 ? 64u : static_cast<uint64_t>(g_cCapacity) * 2u;
      if (ullNew > kIndexMask) ullNew = kIndexMask;
      const uint64_t ullBytes = ullNew * sizeof(CpSemEntry);
      if (ullBytes > UINT32_MAX) return CPERR_OUT_OF_RESOURCES;
      void *pNew = MemGetHooks()->Realloc(g_pEntries, static_cast<uint32_t>(ullBytes));
      if (pNew == nullptr) return CPERR_OUT_OF_RESOURCES;
      g_pEntries = static_cast<CpSemEntry *>(pNew);
      g_cCapacity = static_cast<uint32_t>(ullNew);
    }
    ulIndex = g_cEntries++;
    g_pEntries[ulIndex] = CpSemEntry{0, 0, nullptr};
  }
  g_pEntries[ulIndex].pRec = pRec;
  g_pEntries[ulIndex].ulNextFree = 0;
  *phSem = ((g_pEntries[ulIndex].ulGen & kGenMask) << kIndexBits) | (ulIndex + 1u);
  return CP_OK;
}

// Finds the entry of a handle; the table's lock must be held.
CpSemEntry *CpSemTableFind(HCPSEM hSem, CpSemKind kind) noexcept {
  const uint32_t ulSlot = hSem & kIndexMask;
  if (ulSlot == 0 || ulSlot > g_cEntries) return nullptr;
  CpSemEntry *pEntry = &g_pEntries[ulSlot - 1u];
  if (pEntry->pRec == nullptr || (pEntry->ulGen & kGenMask) != (hSem >> kIndexBits)) return nullptr;
  if (pEntry->pRec->kind != kind) return nullptr;
  return pEntry;
}

// Looks a handle up and keeps its record alive until CpSemRecUnref.
CpSemRec *CpSemTableRef(HCPSEM hSem, CpSemKind kind) noexcept {
  if (hSem == 0) return nullptr;
  CpSemTableLock lock;
  CpSemEntry *pEntry = CpSemTableFind(hSem, kind);
  if (pEntry == nullptr) return nullptr;
  pEntry->pRec->lUsers.fetch_add(1);
  return pEntry->pRec;
}

// Gives a made record its handle, or ends it.
CPRC CpSemPublish(CpSemRec *pRec, CPRC rc, HCPSEM *phSem) noexcept {
  if (rc != CP_OK) {
    CpSemRecFree(pRec);
    return rc;
  }
  HCPSEM h = 0;
  rc = CpSemTableInsert(pRec, &h);
  if (rc != CP_OK) {
    CpSemOsDestroy(pRec->pOs);
    CpSemRecFree(pRec);
    return rc;
  }
  *phSem = h;
  return CP_OK;
}

// Runs an action of the operating-system level on the record of a handle.
template <typename Action>
CPRC CpSemWith(HCPSEM hSem, CpSemKind kind, Action action) noexcept {
  CpSemRec *pRec = CpSemTableRef(hSem, kind);
  if (pRec == nullptr) return CPERR_ILLEGAL_PARAMETER;
  const CPRC rc = action(pRec->pOs);
  CpSemRecUnref(pRec);
  return rc;
}

}  // namespace

CPRC CpSemHandleCreate(CpSemKind kind, const char *pszFullName, uint32_t fInitial, HCPSEM *phSem) noexcept {
  if (phSem == nullptr) return CPERR_ILLEGAL_PARAMETER;
  void *pvOs = nullptr;
  CpSemRec *pRec = CpSemRecNew(kind, &pvOs);
  if (pRec == nullptr) return CPERR_OUT_OF_RESOURCES;
  return CpSemPublish(pRec, CpSemOsCreate(pvOs, kind, pszFullName, fInitial, &pRec->pOs), phSem);
}

CPRC CpSemHandleOpen(CpSemKind kind, const char *pszFullName, HCPSEM *phSem) noexcept {
  if (phSem == nullptr || pszFullName == nullptr) return CPERR_ILLEGAL_PARAMETER;
  void *pvOs = nullptr;
  CpSemRec *pRec = CpSemRecNew(kind, &pvOs);
  if (pRec == nullptr) return CPERR_OUT_OF_RESOURCES;
  return CpSemPublish(pRec, CpSemOsOpen(pvOs, kind, pszFullName, &pRec->pOs), phSem);
}

CPRC CpSemHandleClose(CpSemKind kind, HCPSEM hSem) noexcept {
  if (hSem == 0) return CPERR_ILLEGAL_PARAMETER;
  CpSemRec *pRec = nullptr;
  {
    CpSemTableLock lock;
    CpSemEntry *pEntry = CpSemTableFind(hSem, kind);
    if (pEntry == nullptr) return CPERR_ILLEGAL_PARAMETER;
    pRec = pEntry->pRec;
    if (pRec->lUsers.load() > 1) return CPERR_BUSY;  // another thread waits on it
    const CPRC rc = CpSemOsCanClose(pRec->pOs);
    if (rc != CP_OK) return rc;
    pEntry->pRec = nullptr;
    ++pEntry->ulGen;
    const auto ulIndex = static_cast<uint32_t>(pEntry - g_pEntries);
    pEntry->ulNextFree = 0;
    if (g_ulFreeTail != 0)
      g_pEntries[g_ulFreeTail - 1u].ulNextFree = ulIndex + 1u;
    else
      g_ulFreeHead = ulIndex + 1u;
    g_ulFreeTail = ulIndex + 1u;
    ++g_cFree;
  }
  CpSemRecUnref(pRec);
  return CP_OK;
}

CPRC CpSemHandleRequestMutex(HCPSEM hSem, uint32_t ulTimeout) noexcept {
  return CpSemWith(hSem, CpSemKind::kMutex, [ulTimeout](CpSemOsObj *p) { return CpSemOsRequestMutex(p, ulTimeout); });
}

CPRC CpSemHandleReleaseMutex(HCPSEM hSem) noexcept {
  return CpSemWith(hSem, CpSemKind::kMutex, CpSemOsReleaseMutex);
}

CPRC CpSemHandleWaitEvent(HCPSEM hSem, uint32_t ulTimeout) noexcept {
  return CpSemWith(hSem, CpSemKind::kEvent, [ulTimeout](CpSemOsObj *p) { return CpSemOsWaitEvent(p, ulTimeout); });
}

CPRC CpSemHandlePostEvent(HCPSEM hSem) noexcept { return CpSemWith(hSem, CpSemKind::kEvent, CpSemOsPostEvent); }

CPRC CpSemHandleResetEvent(HCPSEM hSem) noexcept { return CpSemWith(hSem, CpSemKind::kEvent, CpSemOsResetEvent); }

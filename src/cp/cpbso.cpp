// Storage object: key and value pairs in one array sorted by the caller's
// compare function, with binary search, chained duplicates, growth and
// shrink in steps and destroy functions for what the object discards. This
// file holds the object, its shared machinery and the keyed operations; the
// access by index and the walks are in cpbso_index.cpp.
#include <cstring>

#include "cp/cpbso_pvt.h"
#include "cp/cperr.h"
#include "cp/cphandle.h"
#include "cprc.h"

namespace cpbso {

namespace {

// Lines of the records that the shared machinery writes.
constexpr int32_t kLineDestroyOwnFailed = 1531;
constexpr int32_t kLineDestroyObjectFailed = 1542;
constexpr int32_t kLineDestroyKeyFailed = 1556;
constexpr int32_t kLineGrowFailed = 1596;
constexpr int32_t kLineShrinkFailed = 1646;

// Bytes of lSlots elements, or false when they exceed what the hooks can
// allocate.
bool SlotBytes(int64_t lSlots, uint32_t *pcb) noexcept {
  // The product is formed before the range test. A negative lSlots wraps to a huge unsigned value,
  // which is well defined, and the test below refuses it, leaving *pcb unset.
  const uint64_t ullBytes = static_cast<uint64_t>(lSlots) * sizeof(CPBSOELEM);
  // The slot limit keeps the new capacity representable in the 32-bit lCapacity, and the byte
  // limit keeps it within the 32-bit size given to the hooks.
  if (lSlots < 0 || lSlots > INT32_MAX || ullBytes > UINT32_MAX) return false;
  *pcb = static_cast<uint32_t>(ullBytes);
  return true;
}

}  // namespace

// Must pass before anything in the object is read, the lock flag included. BsoCreate registers the
// address and BsoDestroy ends the registration, so a destroyed object is refused here.
bool CheckHandle(HCPBSO hBso, int32_t lLine) noexcept {
  if (CpHandleIsLive(hBso, CpHandleKind::kStorage)) return true;
  CpErrRecord(kModule, lLine, CPERR_ILLEGAL_HANDLE);
  return false;
}

// An object created without locking has no mutex, so nothing is requested and nothing will be
// released. Callers test Status() before they touch the array, because a failed request leaves the
// object unprotected.
Lock::Lock(HCPBSO hBso, int32_t lRequestLine, int32_t lReleaseLine) noexcept : m_lReleaseLine(lReleaseLine) {
  if (hBso->fLocked == 0) return;
  m_hMutex = hBso->hMutex;
  m_rc = SemRequestMutex(m_hMutex, SEM_INDEFINITE_WAIT);
  if (m_rc == CP_OK) {
    m_fHeld = true;
    return;
  }
  // A former owner that died leaves the mutex to us and the object perhaps
  // half-changed: give it back and report instead of going on.
  if (m_rc == CPERR_OWNER_DIED) SemReleaseMutex(m_hMutex);
  CpErrRecord(kModule, lRequestLine, m_rc);
}

CPRC Lock::Release() noexcept {
  if (!m_fHeld) return CP_OK;
  // Cleared before the release, so a second call does nothing and returns CP_OK, even when the
  // first one failed.
  m_fHeld = false;
  const CPRC rc = SemReleaseMutex(m_hMutex);
  if (rc != CP_OK) CpErrRecord(kModule, m_lReleaseLine, rc);
  return rc;
}

// Needs the array ascending under pfnCompare, which gets the sought key first and the stored key
// second. For keys 10, 20, 30, 40 in numeric order and a search for 25, mid 2 (30) sets hi to 2,
// mid 1 (20) sets lo to 2, and the result is false with position 2. An empty object gives position
// 0.
bool Search(HCPBSO hBso, const void *pKey, int32_t *plPos) noexcept {
  // A plain binary search; without a hit lo ends where the key belongs.
  int32_t lo = 0;
  int32_t hi = hBso->lCount;
  while (lo < hi) {
    // Halving the distance instead of the sum keeps the arithmetic inside 32 bits for large
    // arrays.
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t lCmp = hBso->pfnCompare(pKey, hBso->pItems[mid].pKey);
    if (lCmp == 0) {
      *plPos = mid;
      return true;
    }
    if (lCmp < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  *plPos = lo;
  return false;
}

// lPos must be the position of a miss reported by Search, from 0 to lCount, or the order breaks.
// elem must not refer to a slot of this array, since growing may move the block and the shift
// overwrites slots.
CPRC InsertElement(HCPBSO hBso, int32_t lPos, const CPBSOELEM &elem) noexcept {
  if (hBso->lCount >= hBso->lCapacity) {
    uint32_t cb = 0;
    // The sum is taken in 64 bits, so a large growth step cannot overflow. What SlotBytes accepts
    // also fits the 32-bit addition to lCapacity below.
    if (!SlotBytes(static_cast<int64_t>(hBso->lCapacity) + hBso->lGrowBy, &cb))
      return CpErrRecord(kModule, kLineGrowFailed, CPERR_OUT_OF_MEMORY);
    void *pNew = hBso->pHooks->Realloc(hBso->pItems, cb);
    if (pNew == nullptr) return CpErrRecord(kModule, kLineGrowFailed, CPERR_OUT_OF_MEMORY);
    // Pointer and capacity change only after the allocation succeeded, so a failed growth leaves
    // the old array and its elements in use.
    hBso->pItems = static_cast<CPBSOELEM *>(pNew);
    hBso->lCapacity += hBso->lGrowBy;
  }
  // The source and target ranges overlap, which memmove allows and memcpy does not. Appending at
  // lCount moves zero bytes.
  std::memmove(&hBso->pItems[lPos + 1], &hBso->pItems[lPos],
               static_cast<size_t>(hBso->lCount - lPos) * sizeof(CPBSOELEM));
  hBso->pItems[lPos] = elem;
  ++hBso->lCount;
  return CP_OK;
}

// Closes the gap without destroying anything; the caller has already dealt with the value, the key
// and the chain. Pointers to elements at or behind lPos no longer mean the same element
// afterwards.
CPRC RemoveElement(HCPBSO hBso, int32_t lPos) noexcept {
  std::memmove(&hBso->pItems[lPos], &hBso->pItems[lPos + 1],
               static_cast<size_t>(hBso->lCount - lPos - 1) * sizeof(CPBSOELEM));
  --hBso->lCount;
  // Shrinking waits until more than one whole step is free, so puts and deletes around a boundary
  // do not reallocate each time. With a step of 10 and a capacity of 20, falling to 10 elements
  // changes nothing; falling to 9 leaves 11 free and lowers the capacity to 10, still above the
  // count.
  if (hBso->lCapacity - hBso->lCount <= hBso->lGrowBy) return CP_OK;
  hBso->lCapacity -= hBso->lGrowBy;
  if (hBso->lCapacity <= 0) {
    hBso->lCapacity = 0;
    hBso->pHooks->Free(hBso->pItems);
    hBso->pItems = nullptr;
    return CP_OK;
  }
  uint32_t cb = 0;
  SlotBytes(hBso->lCapacity, &cb);  // below the size the array already has
  void *pNew = hBso->pHooks->Realloc(hBso->pItems, cb);
  // The element is already gone here, so the error concerns only the memory. pItems still points
  // to the larger block, which covers the lowered lCapacity.
  if (pNew == nullptr) return CpErrRecord(kModule, kLineShrinkFailed, CPERR_OUT_OF_MEMORY);
  hBso->pItems = static_cast<CPBSOELEM *>(pNew);
  return CP_OK;
}

// Destroys the value first, by its own function if it has one, else by the object's, and then the
// key. A busy code is returned without a record, and a value that was not destroyed stays in place
// along with its key. Success zeroes the whole element, pNext included, so callers must save the
// chain pointer beforehand.
CPRC DestroyElement(HCPBSO hBso, CPBSOELEM *pElem) noexcept {
  if (pElem->pValue != nullptr) {
    const bool fOwn = pElem->pfnDestroy != nullptr;
    const PFNCPDESTROY pfn = fOwn ? pElem->pfnDestroy : hBso->pfnDestroyValue;
    if (pfn != nullptr) {
      const CPRC rc = pfn(pElem->pValue);
      if (rc == CPERR_HANDLE_BUSY) return rc;
      if (rc != CP_OK) return CpErrRecord(kModule, fOwn ? kLineDestroyOwnFailed : kLineDestroyObjectFailed, rc);
    }
    // Cleared at once, so that if the key's destruction fails below, a later attempt does not
    // destroy the value a second time.
    pElem->pValue = nullptr;
  }
  if (hBso->pfnDestroyKey != nullptr && pElem->pKey != nullptr) {
    const CPRC rc = hBso->pfnDestroyKey(pElem->pKey);
    if (rc == CPERR_HANDLE_BUSY) return rc;
    if (rc != CP_OK) return CpErrRecord(kModule, kLineDestroyKeyFailed, rc);
  }
  *pElem = CPBSOELEM{};
  return CP_OK;
}

// Frees every chain block whatever the destroy functions return, so a busy or failing value lives
// on without an element. With fDestroy false only the blocks go and the values and keys are
// untouched. The result is the first failure other than busy.
CPRC ReleaseChain(HCPBSO hBso, CPBSOELEM *pChain, bool fDestroy) noexcept {
  CPRC rcFirst = CP_OK;
  while (pChain != nullptr) {
    CPBSOELEM *pNext = pChain->pNext;
    if (fDestroy) {
      const CPRC rc = DestroyElement(hBso, pChain);
      if (rc != CP_OK && rc != CPERR_HANDLE_BUSY && rcFirst == CP_OK) rcFirst = rc;
    }
    pChain->ulSignature = 0;
    hBso->pHooks->Free(pChain);
    pChain = pNext;
  }
  return rcFirst;
}

// A busy first element stays in the array with its chain, and the delete still reports CP_OK. Any
// other failure there also keeps the element, but is returned. Only after its success are the
// chain and the slot given up.
CPRC DeleteAt(HCPBSO hBso, int32_t lPos, int32_t lFailLine, int32_t lShrinkLine) noexcept {
  CPBSOELEM *pElem = &hBso->pItems[lPos];
  CPBSOELEM *pChain = pElem->pNext;
  const CPRC rc = DestroyElement(hBso, pElem);
  if (rc == CPERR_HANDLE_BUSY) return CP_OK;
  if (rc != CP_OK) return CpErrRecord(kModule, lFailLine, rc);
  // The chain goes with its first element, destroyed by the same rules.
  const CPRC rcChain = ReleaseChain(hBso, pChain, true);
  CPRC rcShrink = RemoveElement(hBso, lPos);
  if (rcShrink != CP_OK) rcShrink = CpErrRecord(kModule, lShrinkLine, rcShrink);
  // By now the element has left the array, even if an error is returned. A chain failure takes
  // precedence over a shrink failure.
  if (rcChain != CP_OK) return CpErrRecord(kModule, lFailLine, rcChain);
  return rcShrink;
}

// Runs no destroy function, so the value and key of the element and of its chained duplicates pass
// out of the object's care. A caller that wants the value must read it before this call.
CPRC TakeAt(HCPBSO hBso, int32_t lPos, int32_t lShrinkLine) noexcept {
  ReleaseChain(hBso, hBso->pItems[lPos].pNext, false);
  const CPRC rc = RemoveElement(hBso, lPos);
  if (rc != CP_OK) return CpErrRecord(kModule, lShrinkLine, rc);
  return CP_OK;
}

}  // namespace cpbso

using namespace cpbso;

namespace {

constexpr int32_t kLineCreateAlloc = 93;
constexpr int32_t kLineCreateMutex = 98;
constexpr int32_t kLineCreateNotOwner = 103;
constexpr int32_t kLineCreateRelease = 120;
constexpr int32_t kLineDestroyFailed = 214;
constexpr int32_t kLineDestroyClose = 234;
constexpr int32_t kLineClearFailed = 368;
constexpr int32_t kLinePutFailed = 484;
constexpr int32_t kLineDeleteFailed = 613;
constexpr int32_t kLineDeleteShrink = 616;
constexpr int32_t kLineRemoveNotFound = 681;
constexpr int32_t kLineRemoveShrink = 687;
constexpr int32_t kLineTakeNotFound = 747;
constexpr int32_t kLineTakeShrink = 753;
constexpr int32_t kLineClearElement = 1685;
constexpr int32_t kLineClearChain = 1695;
constexpr int32_t kLinePutChainAlloc = 1822;
constexpr int32_t kLinePutReplace = 1842;
constexpr int32_t kLinePutGrow = 1860;

// Lines of the lock request and release of each operation.
constexpr LockLines kLockSetDuplicates{156, 168};
constexpr LockLines kLockDestroy{207, 231};
constexpr LockLines kLockSetCompare{268, 283};
constexpr LockLines kLockSetGrowBy{310, 324};
constexpr LockLines kLockClear{360, 378};
constexpr LockLines kLockPut{476, 495};
constexpr LockLines kLockDelete{586, 625};
constexpr LockLines kLockRemove{666, 697};
constexpr LockLines kLockTake{733, 762};
constexpr LockLines kLockFindElement{851, 873};
constexpr LockLines kLockFind{1043, 1067};
constexpr LockLines kLockFindIndex{1162, 1187};

// Destroys every element in index order, each followed by its chain. A busy
// value is left alive and the walk goes on; the first other failure stops
// destroying, and what the walk did not reach is dropped undestroyed (its
// chain blocks, which the object owns, are freed all the same). The array
// is gone afterwards whatever happened.
CPRC ClearLocked(HCPBSO hBso) noexcept {
  CPRC rcFail = CP_OK;
  for (int32_t i = 0; i < hBso->lCount; ++i) {
    CPBSOELEM *pElem = &hBso->pItems[i];
    CPBSOELEM *pChain = pElem->pNext;
    if (rcFail == CP_OK) {
      const CPRC rc = DestroyElement(hBso, pElem);
      if (rc != CP_OK && rc != CPERR_HANDLE_BUSY) rcFail = CpErrRecord(kModule, kLineClearElement, rc);
    }
    while (pChain != nullptr) {
      CPBSOELEM *pNext = pChain->pNext;
      if (rcFail == CP_OK) {
        const CPRC rc = DestroyElement(hBso, pChain);
        if (rc != CP_OK && rc != CPERR_HANDLE_BUSY) rcFail = CpErrRecord(kModule, kLineClearChain, rc);
      }
      pChain->ulSignature = 0;
      hBso->pHooks->Free(pChain);
      pChain = pNext;
    }
  }
  // Zero counts and a null array are a state from which InsertElement can grow again, so the
  // object remains usable after a clear, even one that failed.
  hBso->lCount = 0;
  hBso->lCapacity = 0;
  hBso->pHooks->Free(hBso->pItems);
  hBso->pItems = nullptr;
  return rcFail;
}

// A new key is inserted at the position Search found. For a key already present, fReplace is
// looked at before the duplicates flag. Whenever the result is not CP_OK, neither pKey nor pValue
// was stored and both remain the caller's.
CPRC PutLocked(HCPBSO hBso, void *pKey, void *pValue, PFNCPDESTROY pfnDestroy, uint32_t fReplace) noexcept {
  int32_t lPos = 0;
  if (!Search(hBso, pKey, &lPos)) {
    const CPBSOELEM elem{CPBSOELEM_SIGNATURE, pValue, pKey, pfnDestroy, nullptr};
    const CPRC rc = InsertElement(hBso, lPos, elem);
    if (rc != CP_OK) return CpErrRecord(kModule, kLinePutGrow, rc);
    return CP_OK;
  }
  CPBSOELEM *pFound = &hBso->pItems[lPos];
  if (fReplace != 0) {
    // Saved because DestroyElement zeroes the element. Replacing affects only the first element,
    // and its duplicates stay chained behind the new one.
    CPBSOELEM *pNext = pFound->pNext;
    // The stored key and value are destroyed before the new ones go in, so neither new pointer may
    // be one that this destroys. A busy old value refuses the replacement.
    const CPRC rc = DestroyElement(hBso, pFound);
    if (rc != CP_OK) return CpErrRecord(kModule, kLinePutReplace, rc);
    *pFound = CPBSOELEM{CPBSOELEM_SIGNATURE, pValue, pKey, pfnDestroy, pNext};
    return CP_OK;
  }
  if (hBso->fDuplicates == 0) return CPERR_EXISTS;
  // Duplicates are appended at the end, so the chain keeps the order of the puts and the finds go
  // on returning the first value. The walk costs time in proportion to the chain's length.
  CPBSOELEM *pLast = pFound;
  while (pLast->pNext != nullptr) pLast = pLast->pNext;
  auto *pNew = static_cast<CPBSOELEM *>(hBso->pHooks->AllocZero(sizeof(CPBSOELEM)));
  if (pNew == nullptr) return CpErrRecord(kModule, kLinePutChainAlloc, CPERR_OUT_OF_MEMORY);
  // A duplicate put without a destroy function of its own joins the chain's
  // (the last element's), so a caller who relies on the chain's function
  // gets it; one given with the put is the one its value goes through, never
  // a function given for another value.
  const PFNCPDESTROY pfnChained = pfnDestroy != nullptr ? pfnDestroy : pLast->pfnDestroy;
  *pNew = CPBSOELEM{CPBSOELEM_SIGNATURE, pValue, pKey, pfnChained, nullptr};
  pLast->pNext = pNew;
  return CP_OK;
}

}  // namespace

// Writes *phBso only on success; each failure path undoes the steps before it. No array is
// allocated yet, the first put does that.
extern "C" CPAPI CPRC BsoCreate(HCPBSO *phBso, PFNBSOCOMPARE pfnCompare, PFNCPDESTROY pfnDestroyValue,
                                PFNCPDESTROY pfnDestroyKey, uint32_t fLocked) noexcept {
  if (phBso == nullptr || pfnCompare == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPMEMHOOKS *pHooks = MemGetHooks();
  auto *pBso = static_cast<CPBSO *>(pHooks->AllocZero(sizeof(CPBSO)));
  if (pBso == nullptr) return CpErrRecord(kModule, kLineCreateAlloc, CPERR_OUT_OF_MEMORY);
  // Kept in the object so that its memory is later resized and freed through the same hooks that
  // allocated it.
  pBso->pHooks = pHooks;

  HCPSEM hMutex = 0;
  uint32_t fOwner = 0;
  if (fLocked != 0) {
    const CPRC rc = SemCreateMutex(&hMutex, nullptr, 1, &fOwner);
    if (rc != CP_OK) {
      pHooks->Free(pBso);
      return CpErrRecord(kModule, kLineCreateMutex, rc);
    }
    if (fOwner == 0) {
      SemCloseMutex(hMutex);
      pHooks->Free(pBso);
      return CpErrRecord(kModule, kLineCreateNotOwner, CPERR_BUSY);
    }
  }
  pBso->ulSignature = CPBSO_SIGNATURE;
  pBso->fLocked = fLocked != 0 ? 1u : 0u;
  pBso->hMutex = hMutex;
  pBso->lGrowBy = CPBSO_GROW_BY;
  pBso->pfnCompare = pfnCompare;
  pBso->pfnDestroyValue = pfnDestroyValue;
  pBso->pfnDestroyKey = pfnDestroyKey;
  // Registration comes after the fields are filled, because from then on CheckHandle accepts the
  // address.
  if (!CpHandleRegister(pBso, CpHandleKind::kStorage)) {
    if (hMutex != 0) {
      SemReleaseMutex(hMutex);
      SemCloseMutex(hMutex);
    }
    pBso->ulSignature = 0;
    pHooks->Free(pBso);
    return CpErrRecord(kModule, kLineCreateAlloc, CPERR_OUT_OF_MEMORY);
  }
  if (hMutex != 0) {
    const CPRC rc = SemReleaseMutex(hMutex);
    if (rc != CP_OK) {
      // The caller gets no handle on a failure, so nobody else could ever
      // destroy this object: take it down here.
      CpHandleUnregister(pBso, CpHandleKind::kStorage);
      SemCloseMutex(hMutex);
      pBso->ulSignature = 0;
      pHooks->Free(pBso);
      return CpErrRecord(kModule, kLineCreateRelease, rc);
    }
  }
  *phBso = pBso;
  return CP_OK;
}

extern "C" CPAPI CPRC BsoDestroy(HCPBSO hBso) noexcept {
  if (hBso == nullptr) return CP_OK;
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  // Copied now because the object is freed before the mutex is closed.
  const uint32_t fLocked = hBso->fLocked;
  const HCPSEM hMutex = hBso->hMutex;
  Lock lock(hBso, kLockDestroy);
  if (lock.Status() != CP_OK) return lock.Status();
  const CPRC rc = ClearLocked(hBso);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineDestroyFailed, rc);  // still usable, mutex kept

  // Unregistered before the memory is freed, so the handle check does not accept an address whose
  // block is gone.
  CpHandleUnregister(hBso, CpHandleKind::kStorage);
  const CPMEMHOOKS *pHooks = hBso->pHooks;
  hBso->ulSignature = 0;
  pHooks->Free(hBso);
  // The lock works from its own copy of the mutex handle, so it can release after the object is
  // freed. Without locking Release also gives CP_OK, hence the extra test of fLocked.
  if (lock.Release() == CP_OK && fLocked != 0) {
    const CPRC rcClose = SemCloseMutex(hMutex);
    if (rcClose != CP_OK) return CpErrRecord(kModule, kLineDestroyClose, rcClose);
  }
  return CP_OK;
}

extern "C" CPAPI CPRC BsoClear(HCPBSO hBso) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockClear);
  if (lock.Status() != CP_OK) return lock.Status();
  const CPRC rc = ClearLocked(hBso);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineClearFailed, rc);
  return CP_OK;
}

// Affects later puts only; chains that already exist stay when duplicates are turned off.
extern "C" CPAPI CPRC BsoSetDuplicates(HCPBSO hBso, uint32_t fDuplicates) noexcept {
  if (hBso == nullptr) return CP_OK;
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockSetDuplicates);
  if (lock.Status() != CP_OK) return lock.Status();
  hBso->fDuplicates = fDuplicates;
  return CP_OK;
}

// The array is not sorted again. Unless the object is empty, the new function must order the
// stored keys as the old one did, or searches miss them.
extern "C" CPAPI CPRC BsoSetCompare(HCPBSO hBso, PFNBSOCOMPARE pfnNew, PFNBSOCOMPARE *ppfnOld) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  if (pfnNew == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  Lock lock(hBso, kLockSetCompare);
  if (lock.Status() != CP_OK) return lock.Status();
  if (ppfnOld != nullptr) *ppfnOld = hBso->pfnCompare;
  hBso->pfnCompare = pfnNew;
  return CP_OK;
}

extern "C" CPAPI CPRC BsoSetGrowBy(HCPBSO hBso, int32_t lGrowBy) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  // A step of 0 would let InsertElement write past the end, since growing would add no slot.
  if (lGrowBy < 1) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  Lock lock(hBso, kLockSetGrowBy);
  if (lock.Status() != CP_OK) return lock.Status();
  hBso->lGrowBy = lGrowBy;
  return CP_OK;
}

extern "C" CPAPI CPRC BsoPut(HCPBSO hBso, void *pKey, void *pValue, PFNCPDESTROY pfnDestroy,
                             uint32_t fReplace) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockPut);
  if (lock.Status() != CP_OK) return lock.Status();
  const CPRC rc = PutLocked(hBso, pKey, pValue, pfnDestroy, fReplace);
  if (rc != CP_OK && rc != CPERR_EXISTS) return CpErrRecord(kModule, kLinePutFailed, rc);
  return rc;
}

// The value is returned by pointer and stays in the object. A null ppValue makes this a test for
// presence, and a miss leaves *ppValue unchanged.
extern "C" CPAPI CPRC BsoFind(HCPBSO hBso, const void *pKey, void **ppValue) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockFind);
  if (lock.Status() != CP_OK) return lock.Status();
  int32_t lPos = 0;
  if (!Search(hBso, pKey, &lPos)) return CPERR_NOT_FOUND;
  if (ppValue != nullptr) *ppValue = hBso->pItems[lPos].pValue;
  return CP_OK;
}

extern "C" CPAPI CPRC BsoFindIndex(HCPBSO hBso, const void *pKey, void **ppValue, int32_t *plIndex) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockFindIndex);
  if (lock.Status() != CP_OK) return lock.Status();
  int32_t lPos = 0;
  const bool fFound = Search(hBso, pKey, &lPos);
  // Stored on a miss too, where it is the index at which the key would be inserted.
  if (plIndex != nullptr) *plIndex = lPos;
  if (!fFound) return CPERR_NOT_FOUND;
  if (ppValue != nullptr) *ppValue = hBso->pItems[lPos].pValue;
  return CP_OK;
}

// The result points into the array itself, so a later put, removal or clear can move or free what
// it refers to. The duplicates can be reached through its pNext.
extern "C" CPAPI CPRC BsoFindElement(HCPBSO hBso, const void *pKey, PCPBSOELEM *ppElem) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  if (ppElem == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  Lock lock(hBso, kLockFindElement);
  if (lock.Status() != CP_OK) return lock.Status();
  int32_t lPos = 0;
  if (!Search(hBso, pKey, &lPos)) return CPERR_NOT_FOUND;
  *ppElem = &hBso->pItems[lPos];
  return CP_OK;
}

extern "C" CPAPI CPRC BsoTake(HCPBSO hBso, const void *pKey, void **ppValue) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockTake);
  if (lock.Status() != CP_OK) return lock.Status();
  // An empty object reports the miss without a record, while a miss among existing elements writes
  // one.
  if (hBso->lCount == 0) return CPERR_NOT_FOUND;
  int32_t lPos = 0;
  if (!Search(hBso, pKey, &lPos)) return CpErrRecord(kModule, kLineTakeNotFound, CPERR_NOT_FOUND);
  // Read before TakeAt removes the slot. If the shrink then fails, its code is returned although
  // the value has been handed over and the element is gone.
  if (ppValue != nullptr) *ppValue = hBso->pItems[lPos].pValue;
  return TakeAt(hBso, lPos, kLineTakeShrink);
}

// Unlike BsoDelete, this drops the element without destroying its value or key, nor those of its
// duplicates, so the caller needs its own pointers to them.
extern "C" CPAPI CPRC BsoRemove(HCPBSO hBso, const void *pKey) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockRemove);
  if (lock.Status() != CP_OK) return lock.Status();
  if (hBso->lCount == 0) return CPERR_NOT_FOUND;
  int32_t lPos = 0;
  if (!Search(hBso, pKey, &lPos)) return CpErrRecord(kModule, kLineRemoveNotFound, CPERR_NOT_FOUND);
  return TakeAt(hBso, lPos, kLineRemoveShrink);
}

extern "C" CPAPI CPRC BsoDelete(HCPBSO hBso, const void *pKey) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockDelete);
  if (lock.Status() != CP_OK) return lock.Status();
  int32_t lPos = 0;
  if (hBso->lCount == 0 || !Search(hBso, pKey, &lPos)) return CPERR_NOT_FOUND;
  return DeleteAt(hBso, lPos, kLineDeleteFailed, kLineDeleteShrink);
}

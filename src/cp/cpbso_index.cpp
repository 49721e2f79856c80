// Storage object access by index: insertion, queries and removal at an
// index, the walk over all elements, the search by a caller's predicate and
// the small queries. The locking, growth, shrink and destroy rules are the
// keyed operations' (cpbso_pvt.h).
#include "cp/cpbso_pvt.h"
#include "cp/cperr.h"
#include "cprc.h"

using namespace cpbso;

namespace {

constexpr int32_t kLineInsertGrow = 539;
constexpr int32_t kLineRemoveAtShrink = 804;
// BsoDeleteAt passes two ids to DeleteAt because destroying the element and shrinking the array
// can each fail, and the record has to tell which step it was.
constexpr int32_t kLineDeleteAtFailed = 1409;
constexpr int32_t kLineDeleteAtShrink = 1412;
// One id for each callback of BsoForEach, so that a record shows whether the key or the value
// callback stopped the walk.
constexpr int32_t kLineWalkKey = 1474;
constexpr int32_t kLineWalkValue = 1483;

// Lines of the lock request and release of each operation.
constexpr LockLines kLockInsertAt{532, 548};
constexpr LockLines kLockRemoveAt{791, 813};
constexpr LockLines kLockQueryElementAt{904, 923};
constexpr LockLines kLockFindIf{1101, 1125};
constexpr LockLines kLockCount{1225, 1237};
constexpr LockLines kLockQueryValueAt{1271, 1296};
constexpr LockLines kLockQueryKeyAt{1329, 1354};
constexpr LockLines kLockDeleteAt{1388, 1422};
constexpr LockLines kLockForEach{1461, 1495};

// The element at an index for the three queries: CPERR_OUT_OF_RANGE below 0,
// CPERR_NO_MORE_DATA from lCount on, both without a record.
template <typename Store>
CPRC QueryAt(HCPBSO hBso, int32_t lIndex, const LockLines &lines, const void *pOut, int32_t lLine, Store store) {
  // lLine is the __LINE__ of the exported query, so a refused call is recorded against that query
  // and not against this template.
  if (!CheckHandle(hBso, lLine)) return CPERR_ILLEGAL_HANDLE;
  if (pOut == nullptr) return CpErrRecord(kModule, lLine, CPERR_ILLEGAL_PARAMETER);
  Lock lock(hBso, lines);
  if (lock.Status() != CP_OK) return lock.Status();
  // A caller can count up from 0 until CPERR_NO_MORE_DATA without asking for the count. With three
  // elements, 0 to 2 succeed, 3 gives CPERR_NO_MORE_DATA and -1 gives CPERR_OUT_OF_RANGE. An empty
  // object answers index 0 with CPERR_NO_MORE_DATA.
  if (lIndex < 0) return CPERR_OUT_OF_RANGE;
  if (lIndex >= hBso->lCount) return CPERR_NO_MORE_DATA;
  // Runs while the lock is held, so the slot cannot be moved by another operation that takes the
  // lock before the result is stored.
  store(hBso->pItems[lIndex]);
  return CP_OK;
}

}  // namespace

// The index alone decides the place and no key is compared. Since Search is a binary search over
// the same array, a caller who also uses keyed operations must pick an index that keeps the keys
// in order. An index equal to lCount appends.
extern "C" CPAPI CPRC BsoInsertAt(HCPBSO hBso, void *pKey, void *pValue, int32_t lIndex) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  // The lock works on the object's own mutex, so the handle has to pass CheckHandle first.
  Lock lock(hBso, kLockInsertAt);
  if (lock.Status() != CP_OK) return lock.Status();
  // Outside 0..lCount the move would leave the array.
  if (lIndex < 0 || lIndex > hBso->lCount) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_RANGE);
  // The value stands before the key here, the reverse of the parameter order. Both are void
  // pointers, so the compiler would not notice a swap.
  const CPBSOELEM elem{CPBSOELEM_SIGNATURE, pValue, pKey, nullptr, nullptr};
  const CPRC rc = InsertElement(hBso, lIndex, elem);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineInsertGrow, rc);
  return CP_OK;
}

// Hands out the address of the slot in pItems, not a copy. Later insertions and removals can move
// the array or shift another element into that slot, so the pointer must not be kept across them.
extern "C" CPAPI CPRC BsoQueryElementAt(HCPBSO hBso, int32_t lIndex, PCPBSOELEM *ppElem) noexcept {
  return QueryAt(hBso, lIndex, kLockQueryElementAt, ppElem, __LINE__,
                 [ppElem](CPBSOELEM &elem) { *ppElem = &elem; });
}

extern "C" CPAPI CPRC BsoQueryValueAt(HCPBSO hBso, int32_t lIndex, void **ppValue) noexcept {
  return QueryAt(hBso, lIndex, kLockQueryValueAt, ppValue, __LINE__,
                 [ppValue](CPBSOELEM &elem) { *ppValue = elem.pValue; });
}

extern "C" CPAPI CPRC BsoQueryKeyAt(HCPBSO hBso, int32_t lIndex, void **ppKey) noexcept {
  return QueryAt(hBso, lIndex, kLockQueryKeyAt, ppKey, __LINE__,
                 [ppKey](CPBSOELEM &elem) { *ppKey = elem.pKey; });
}

// The removed value is not handed back, so a caller who still needs it must query it first. A bad
// index gives CPERR_NOT_FOUND here but CPERR_OUT_OF_RANGE in BsoDeleteAt.
extern "C" CPAPI CPRC BsoRemoveAt(HCPBSO hBso, int32_t lIndex) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockRemoveAt);
  if (lock.Status() != CP_OK) return lock.Status();
  if (lIndex < 0 || lIndex >= hBso->lCount) return CPERR_NOT_FOUND;
  return TakeAt(hBso, lIndex, kLineRemoveAtShrink);
}

// CP_OK does not prove that the element is gone, because a busy one is kept with the same result.
// A loop that deletes index 0 until the object is empty might therefore never end.
extern "C" CPAPI CPRC BsoDeleteAt(HCPBSO hBso, int32_t lIndex) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockDeleteAt);
  if (lock.Status() != CP_OK) return lock.Status();
  if (lIndex < 0 || lIndex >= hBso->lCount) return CPERR_OUT_OF_RANGE;
  return DeleteAt(hBso, lIndex, kLineDeleteAtFailed, kLineDeleteAtShrink);
}

// Calls the key callback before the value callback for each slot, and either may be null. The
// first result other than CP_OK ends the walk, is recorded and becomes the return value, so a
// callback cannot stop early without leaving a record. Chained duplicates are not visited.
extern "C" CPAPI CPRC BsoForEach(HCPBSO hBso, PFNBSOWALK pfnValue, PFNBSOWALK pfnKey, void *pArg,
                                 void *pUser) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  Lock lock(hBso, kLockForEach);
  if (lock.Status() != CP_OK) return lock.Status();
  for (int32_t i = 0; i < hBso->lCount; ++i) {
    // The reference is used again after the key callback returns, so that callback must not insert
    // or remove elements of this object.
    const CPBSOELEM &elem = hBso->pItems[i];
    if (pfnKey != nullptr) {
      const CPRC rc = pfnKey(elem.pKey, pArg, pUser);
      if (rc != CP_OK) return CpErrRecord(kModule, kLineWalkKey, rc);
    }
    if (pfnValue != nullptr) {
      const CPRC rc = pfnValue(elem.pValue, pArg, pUser);
      if (rc != CP_OK) return CpErrRecord(kModule, kLineWalkValue, rc);
    }
  }
  return CP_OK;
}

// Tests the keys one by one from index 0, so the keys need not be sorted for the predicate. The
// first match wins.
extern "C" CPAPI CPRC BsoFindIf(HCPBSO hBso, void *pArg, PFNBSOMATCH pfnMatch, void **ppValue) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  if (pfnMatch == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  Lock lock(hBso, kLockFindIf);
  if (lock.Status() != CP_OK) return lock.Status();
  for (int32_t i = 0; i < hBso->lCount; ++i) {
    // The predicate answers like a comparison: 0 means a match.
    if (pfnMatch(pArg, hBso->pItems[i].pKey) != 0) continue;
    // A null ppValue turns the call into a plain test for existence.
    if (ppValue != nullptr) *ppValue = hBso->pItems[i].pValue;
    return CP_OK;
  }
  return CPERR_NOT_FOUND;
}

extern "C" CPAPI int32_t BsoCount(HCPBSO hBso) noexcept {
  // A null handle counts as empty and returns before CheckHandle would record it.
  if (hBso == nullptr) return 0;
  if (!CheckHandle(hBso, __LINE__)) return 0;
  Lock lock(hBso, kLockCount);
  // 0 also stands for a bad handle or a failed lock; BsoQueryCount tells these cases apart.
  if (lock.Status() != CP_OK) return 0;
  return hBso->lCount;
}

extern "C" CPAPI CPRC BsoQueryCount(HCPBSO hBso, int32_t *plCount) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  if (plCount == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  // Under the lock like every other reader: another thread may be adding or
  // taking out an element at this moment.
  Lock lock(hBso, __LINE__, __LINE__);
  if (lock.Status() != CP_OK) return lock.Status();
  const int32_t lCount = hBso->lCount;
  // An empty object leaves *plCount as it was, so the caller must look at the result before
  // reading the count.
  if (lCount == 0) return CPERR_NO_MORE_DATA;
  *plCount = lCount;
  return CP_OK;
}

extern "C" CPAPI CPRC BsoQueryLocked(HCPBSO hBso, uint32_t *pfLocked) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  if (pfLocked == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  *pfLocked = hBso->fLocked;
  return CP_OK;
}

// Only hands out the handle; the mutex is not requested here.
extern "C" CPAPI CPRC BsoQueryMutex(HCPBSO hBso, HCPSEM *phMutex) noexcept {
  if (!CheckHandle(hBso, __LINE__)) return CPERR_ILLEGAL_HANDLE;
  if (phMutex == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  *phMutex = hBso->hMutex;
  return CP_OK;
}

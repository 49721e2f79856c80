// Operating-system level of the semaphores on POSIX.
//
// The portable level keeps the handles and their table and hands this level
// the record of one semaphore in a block of its own; this level fills the
// record and acts on it.
//
// Mutexes are robust recursive pthread mutexes; events are a flag guarded by a
// robust mutex with a condition variable on the monotonic clock. Unnamed
// semaphores live in the process's heap. Named ones live in a POSIX shared
// memory segment whose object name is derived from a hash of the full
// semaphore name (so no caller text ever reaches a path), created with mode
// 0600 and the user id in its name. The segment counts the handles of each
// process that uses it; when the count falls to 0 the segment is marked dead
// and unlinked. Processes that died without closing their handles are found
// (kill(pid, 0) gives ESRCH) and dropped from the count whenever another
// process opens or closes the semaphore.
//
// A segment found under the name may have been made by someone else: one that
// another user owns, or that grants group or others any access, is refused
// (CPERR_ACCESS); one whose size, layout, kind, name, counts or owner fields
// are not what this level writes is refused as CPERR_ERROR before anything in
// it is used. Waiting for a creator that is still initialising, and for the
// segment's guard, is bounded.
//
// This level writes nothing to the trace; it maps results to codes only.
#include "cp/posix/cpsemos.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "cprc.h"

#if defined(__SANITIZE_THREAD__)
#define CP_SEM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CP_SEM_TSAN 1
#endif
#endif

namespace {

constexpr uint32_t kSegReady = 0x58534D43u;  // written last by the creator
constexpr uint32_t kSegLayout = 1;           // changes with the segment's layout
constexpr int kSlots = 64;                   // processes that may share one semaphore
constexpr int kAttachPolls = 2000;           // 1 ms each while a creator initialises
constexpr uint32_t kGuardWaitMs = 2000;      // the guard is held only for a few counts
constexpr int kCreateAttempts = 16;

struct CpSemCore {
  pthread_mutex_t mtx;   // the mutex itself, or the guard of an event
  pthread_cond_t cond;   // events only
  uint32_t fPosted;
  uint32_t ulPostCount;
  std::atomic<int32_t> lOwnerPid;  // mutexes: the owning thread, 0 when free
  std::atomic<int32_t> lOwnerTid;
  int32_t lNest;                   // written only by the owner
};

struct CpSemSlot {
  int32_t lPid;
  int32_t lHandles;
};

struct CpSemSeg {
  std::atomic<uint32_t> ulReady;
  uint32_t ulLayout;
  uint32_t cbSeg;
  uint32_t ulKind;
  char szName[SEM_NAME_BUFFER];  // the folded full name, to tell hash collisions apart
  pthread_mutex_t mtxRef;        // guards fDead and aSlots
  uint32_t fDead;
  CpSemSlot aSlots[kSlots];
  CpSemCore core;
};

}  // namespace

struct CpSemOsObj {
  CpSemKind kind;
  CpSemCore *pCore;
  CpSemSeg *pSeg;  // NULL for an unnamed semaphore
  char szShm[64];
  CpSemCore unnamed;
};

namespace {

// ---------------------------------------------------------------------------
// Result mapping and small helpers

CPRC CpSemMapErr(int iErr) noexcept {
  switch (iErr) {
    case EPERM:  // unlock by a thread that does not own the mutex
      return CPERR_ILLEGAL_USAGE;
    default:
      return RcFromOsError(static_cast<uint32_t>(iErr));
  }
}

int32_t CpSemTid() noexcept { return static_cast<int32_t>(gettid()); }

timespec CpSemDeadline(uint32_t ulMs, clockid_t clock = CLOCK_MONOTONIC) noexcept {
  timespec ts{};
  clock_gettime(clock, &ts);
  int64_t llNs = static_cast<int64_t>(ts.tv_nsec) + static_cast<int64_t>(ulMs % 1000u) * 1000000;
  ts.tv_sec += static_cast<time_t>(ulMs / 1000u) + static_cast<time_t>(llNs / 1000000000);
  ts.tv_nsec = static_cast<long>(llNs % 1000000000);
  return ts;
}

void CpSemSleepMs() noexcept {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

// Locks a guard mutex; a guard whose holder died is simply taken over, since
// what it protects stays usable.
int CpSemLockGuard(pthread_mutex_t *pMtx) noexcept {
  int iErr = pthread_mutex_lock(pMtx);
  if (iErr == EOWNERDEAD) {
    pthread_mutex_consistent(pMtx);
    iErr = 0;
  }
  return iErr;
}

int CpSemCoreInit(CpSemCore *pCore, CpSemKind kind, bool fShared) noexcept {
  new (&pCore->lOwnerPid) std::atomic<int32_t>(0);
  new (&pCore->lOwnerTid) std::atomic<int32_t>(0);
  pCore->lNest = 0;
  pCore->fPosted = 0;
  pCore->ulPostCount = 0;

  pthread_mutexattr_t ma;
  int iErr = pthread_mutexattr_init(&ma);
  if (iErr != 0) return iErr;
  iErr = pthread_mutexattr_setpshared(&ma, fShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  if (iErr == 0) iErr = pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  if (iErr == 0)
    iErr = pthread_mutexattr_settype(&ma, kind == CpSemKind::kMutex ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  if (iErr == 0) iErr = pthread_mutex_init(&pCore->mtx, &ma);
  pthread_mutexattr_destroy(&ma);
  if (iErr != 0 || kind != CpSemKind::kEvent) return iErr;

  pthread_condattr_t ca;
  iErr = pthread_condattr_init(&ca);
  if (iErr == 0) {
    iErr = pthread_condattr_setpshared(&ca, fShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    if (iErr == 0) iErr = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    if (iErr == 0) iErr = pthread_cond_init(&pCore->cond, &ca);
    pthread_condattr_destroy(&ca);
  }
  if (iErr != 0) pthread_mutex_destroy(&pCore->mtx);
  return iErr;
}

void CpSemCoreDestroy(CpSemCore *pCore, CpSemKind kind) noexcept {
  pthread_mutex_destroy(&pCore->mtx);
  if (kind == CpSemKind::kEvent) pthread_cond_destroy(&pCore->cond);
}

// Takes the mutex of a core, records the owner and counts nesting. Returns 0
// or EOWNERDEAD when the caller now owns it, otherwise the error.
int CpSemCoreLock(CpSemCore *pCore, uint32_t ulTimeout) noexcept {
  int iErr;
  if (ulTimeout == SEM_INDEFINITE_WAIT) {
    iErr = pthread_mutex_lock(&pCore->mtx);
  } else if (ulTimeout == 0) {
    iErr = pthread_mutex_trylock(&pCore->mtx);
    if (iErr == EBUSY) iErr = ETIMEDOUT;
  } else {
#ifdef CP_SEM_TSAN
    // The thread sanitizer does not know the clock variant and would report
    // every later unlock.
    timespec ts = CpSemDeadline(ulTimeout, CLOCK_REALTIME);
    iErr = pthread_mutex_timedlock(&pCore->mtx, &ts);
#else
    // Time-outs follow the monotonic clock, immune to changes of the date.
    timespec ts = CpSemDeadline(ulTimeout);
    iErr = pthread_mutex_clocklock(&pCore->mtx, CLOCK_MONOTONIC, &ts);
#endif
  }
  if (iErr != 0 && iErr != EOWNERDEAD) return iErr;

  if (iErr == EOWNERDEAD) pthread_mutex_consistent(&pCore->mtx);
  const int32_t lPid = static_cast<int32_t>(getpid());
  const int32_t lTid = CpSemTid();
  if (iErr == 0 && pCore->lOwnerTid.load() == lTid && pCore->lOwnerPid.load() == lPid) {
    ++pCore->lNest;
  } else {
    pCore->lOwnerPid.store(lPid);
    pCore->lOwnerTid.store(lTid);
    pCore->lNest = 1;
  }
  return iErr;
}

// ---------------------------------------------------------------------------
// The lock of the portable level's handle table

pthread_mutex_t g_mtxTable = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_onceTable = PTHREAD_ONCE_INIT;

// A fork while another thread holds the table's lock would leave the child's
// copy locked for ever.
void CpSemAtforkPrepare() { pthread_mutex_lock(&g_mtxTable); }
void CpSemAtforkRelease() { pthread_mutex_unlock(&g_mtxTable); }
void CpSemTableOnce() { pthread_atfork(CpSemAtforkPrepare, CpSemAtforkRelease, CpSemAtforkRelease); }

// ---------------------------------------------------------------------------
// Named segments

struct CpSemNames {
  char szFolded[SEM_NAME_BUFFER];
  char szShm[64];
};

// Names compare without regard to ASCII case, as on the system the names come
// from. The shared memory object name is built from a hash only.
void CpSemMakeNames(const char *pszFullName, CpSemNames *pNames) noexcept {
  static_assert(sizeof(CpSemSeg) <= UINT32_MAX);
  size_t i = 0;
  for (; i + 1 < sizeof pNames->szFolded && pszFullName[i] != '\0'; ++i) {
    char c = pszFullName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    pNames->szFolded[i] = c;
  }
  pNames->szFolded[i] = '\0';

  uint64_t h1 = 0xcbf29ce484222325ull;
  uint64_t h2 = 0x9e3779b97f4a7c15ull;
  for (size_t j = 0; j < i; ++j) {
    const auto b = static_cast<unsigned char>(pNames->szFolded[j]);
    h1 = (h1 ^ b) * 0x100000001b3ull;
    h2 = (h2 ^ b) * 0xff51afd7ed558ccdull;
    h2 ^= h2 >> 29;
  }
  std::snprintf(pNames->szShm, sizeof pNames->szShm, "/cpsem.%u.%016llx%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(h1), static_cast<unsigned long long>(h2));
}

// Drops the slots of processes that no longer exist and returns the handles
// still counted. The segment's guard must be held.
int64_t CpSemSegReap(CpSemSeg *pSeg) noexcept {
  const auto lSelf = static_cast<int32_t>(getpid());
  int64_t llTotal = 0;
  for (CpSemSlot &slot : pSeg->aSlots) {
    if (slot.lPid == 0) continue;
    if (slot.lHandles <= 0 || (slot.lPid != lSelf && kill(slot.lPid, 0) == -1 && errno == ESRCH)) {
      slot = CpSemSlot{0, 0};
      continue;
    }
    llTotal += slot.lHandles;
  }
  return llTotal;
}

void CpSemSegDetach(CpSemSeg *pSeg, const char *pszShm) noexcept {
  if (CpSemLockGuard(&pSeg->mtxRef) == 0) {
    const auto lSelf = static_cast<int32_t>(getpid());
    for (CpSemSlot &slot : pSeg->aSlots) {
      if (slot.lPid == lSelf) {
        if (--slot.lHandles <= 0) slot = CpSemSlot{0, 0};
        break;
      }
    }
    if (CpSemSegReap(pSeg) == 0 && pSeg->fDead == 0) {
      pSeg->fDead = 1;
      shm_unlink(pszShm);
    }
    pthread_mutex_unlock(&pSeg->mtxRef);
  }
  munmap(pSeg, sizeof(CpSemSeg));
}

// What this level writes into a segment, checked before a segment that was
// found is used: a mapped segment of another layout or with garbage in it
// must not lead to a read outside it, a signal to a foreign process group or
// a handle count that never returns to 0. The header is fixed once the
// segment is ready; the counts are checked again under the guard.
bool CpSemSegHeaderPlausible(const CpSemSeg *pSeg) noexcept {
  if (pSeg->ulLayout != kSegLayout || pSeg->cbSeg != sizeof(CpSemSeg)) return false;
  if (pSeg->ulKind != static_cast<uint32_t>(CpSemKind::kMutex) && pSeg->ulKind != static_cast<uint32_t>(CpSemKind::kEvent))
    return false;
  return std::memchr(pSeg->szName, '\0', sizeof pSeg->szName) != nullptr;
}

bool CpSemSegCountsPlausible(const CpSemSeg *pSeg) noexcept {
  if (pSeg->fDead > 1) return false;
  for (const CpSemSlot &slot : pSeg->aSlots)
    if (slot.lPid < 0 || slot.lHandles < 0 || (slot.lPid == 0 && slot.lHandles != 0)) return false;
  return true;
}

// Takes a segment's guard, waiting a bounded time: a guard that stays taken
// belongs to a segment that is broken, not busy.
int CpSemLockGuardBounded(pthread_mutex_t *pMtx) noexcept {
#ifdef CP_SEM_TSAN
  timespec ts = CpSemDeadline(kGuardWaitMs, CLOCK_REALTIME);
  int iErr = pthread_mutex_timedlock(pMtx, &ts);
#else
  timespec ts = CpSemDeadline(kGuardWaitMs);
  int iErr = pthread_mutex_clocklock(pMtx, CLOCK_MONOTONIC, &ts);
#endif
  if (iErr == EOWNERDEAD) {
    pthread_mutex_consistent(pMtx);
    iErr = 0;
  }
  return iErr == ETIMEDOUT ? EBUSY : iErr;
}

// Maps an existing segment and, with fAddRef, counts one more handle of this
// process in it. CPERR_NOT_FOUND when it does not exist or is going away.
// kind is checked only with fAddRef. *ppSeg is set only with fAddRef.
CPRC CpSemSegAttach(const CpSemNames &names, CpSemKind kind, bool fAddRef, CpSemSeg **ppSeg) noexcept {
  const int fd = shm_open(names.szShm, O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return CpSemMapErr(errno);

  // The creator sizes the segment and initialises it after creating the name.
  struct stat st{};
  int iPoll = 0;
  for (;; ++iPoll) {
    if (fstat(fd, &st) != 0) {
      const int iErr = errno;
      close(fd);
      return CpSemMapErr(iErr);
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      close(fd);
      return CPERR_ACCESS;
    }
    if (static_cast<uint64_t>(st.st_size) == sizeof(CpSemSeg)) break;
    if (st.st_size != 0) {
      close(fd);
      return CPERR_ERROR;
    }
    if (iPoll >= kAttachPolls) {
      close(fd);
      return CPERR_BUSY;
    }
    CpSemSleepMs();
  }
  void *pMap = mmap(nullptr, sizeof(CpSemSeg), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int iMapErr = errno;
  close(fd);
  if (pMap == MAP_FAILED) return CpSemMapErr(iMapErr);
  auto *pSeg = static_cast<CpSemSeg *>(pMap);
  // 0 while the creator initialises (its new segment is zero-filled).
  for (uint32_t ulReady; (ulReady = pSeg->ulReady.load(std::memory_order_acquire)) != kSegReady; ++iPoll) {
    if (ulReady != 0) {
      munmap(pSeg, sizeof(CpSemSeg));
      return CPERR_ERROR;
    }
    if (iPoll >= kAttachPolls) {
      munmap(pSeg, sizeof(CpSemSeg));
      return CPERR_BUSY;
    }
    CpSemSleepMs();
  }
  if (!CpSemSegHeaderPlausible(pSeg)) {
    munmap(pSeg, sizeof(CpSemSeg));
    return CPERR_ERROR;
  }
  if (std::strncmp(pSeg->szName, names.szFolded, sizeof pSeg->szName) != 0) {
    // Another name with the same hash holds the object name.
    munmap(pSeg, sizeof(CpSemSeg));
    return CPERR_OUT_OF_RESOURCES;
  }

  CPRC rc = CP_OK;
  const int iErr = CpSemLockGuardBounded(&pSeg->mtxRef);
  if (iErr != 0) {
    munmap(pSeg, sizeof(CpSemSeg));
    return CpSemMapErr(iErr);
  }
  if (!CpSemSegCountsPlausible(pSeg)) {
    rc = CPERR_ERROR;
  } else if (pSeg->fDead != 0 || CpSemSegReap(pSeg) == 0) {
    if (pSeg->fDead == 0) {
      // Every process that held it died: remove it so that a fresh one can be made.
      pSeg->fDead = 1;
      shm_unlink(names.szShm);
    }
    rc = CPERR_NOT_FOUND;
  } else if (fAddRef) {
    if (pSeg->ulKind != static_cast<uint32_t>(kind)) {
      rc = CPERR_ILLEGAL_PARAMETER;
    } else {
      const auto lSelf = static_cast<int32_t>(getpid());
      CpSemSlot *pFree = nullptr;
      CpSemSlot *pMine = nullptr;
      for (CpSemSlot &slot : pSeg->aSlots) {
        if (slot.lPid == lSelf) pMine = &slot;
        if (slot.lPid == 0 && pFree == nullptr) pFree = &slot;
      }
      if (pMine == nullptr && pFree != nullptr) {
        pMine = pFree;
        *pMine = CpSemSlot{lSelf, 0};
      }
      if (pMine == nullptr || pMine->lHandles == INT32_MAX)
        rc = CPERR_OUT_OF_RESOURCES;
      else
        ++pMine->lHandles;
    }
  }
  pthread_mutex_unlock(&pSeg->mtxRef);
  if (rc != CP_OK || !fAddRef) {
    munmap(pSeg, sizeof(CpSemSeg));
    return rc;
  }
  *ppSeg = pSeg;
  return CP_OK;
}

// Creates a new segment: CPERR_EXISTS when a live one has the name.
CPRC CpSemSegCreate(const CpSemNames &names, CpSemKind kind, uint32_t fInitial, CpSemSeg **ppSeg) noexcept {
  for (int iAttempt = 0; iAttempt < kCreateAttempts; ++iAttempt) {
    const int fd = shm_open(names.szShm, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return CpSemMapErr(errno);
      const CPRC rc = CpSemSegAttach(names, kind, false, nullptr);
      if (rc == CP_OK) return CPERR_EXISTS;
      if (rc != CPERR_NOT_FOUND) return rc;
      continue;  // it was going away: try again
    }
    int iErr = 0;
    void *pMap = MAP_FAILED;
    if (ftruncate(fd, sizeof(CpSemSeg)) != 0)
      iErr = errno;
    else if ((pMap = mmap(nullptr, sizeof(CpSemSeg), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
      iErr = errno;
    close(fd);
    if (iErr == 0) {
      auto *pSeg = static_cast<CpSemSeg *>(pMap);
      pSeg->ulLayout = kSegLayout;
      pSeg->cbSeg = sizeof(CpSemSeg);
      pSeg->ulKind = static_cast<uint32_t>(kind);
      std::memcpy(pSeg->szName, names.szFolded, sizeof pSeg->szName);
      pSeg->fDead = 0;
      pSeg->aSlots[0] = CpSemSlot{static_cast<int32_t>(getpid()), 1};
      pthread_mutexattr_t ma;
      iErr = pthread_mutexattr_init(&ma);
      if (iErr == 0) {
        iErr = pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
        if (iErr == 0) iErr = pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
        if (iErr == 0) iErr = pthread_mutex_init(&pSeg->mtxRef, &ma);
        pthread_mutexattr_destroy(&ma);
      }
      if (iErr == 0) {
        iErr = CpSemCoreInit(&pSeg->core, kind, true);
        if (iErr != 0) pthread_mutex_destroy(&pSeg->mtxRef);
      }
      if (iErr == 0) {
        if (fInitial != 0) {
          if (kind == CpSemKind::kMutex)
            CpSemCoreLock(&pSeg->core, SEM_INDEFINITE_WAIT);
          else
            pSeg->core.fPosted = 1;
        }
        pSeg->ulReady.store(kSegReady, std::memory_order_release);
        *ppSeg = pSeg;
        return CP_OK;
      }
      munmap(pMap, sizeof(CpSemSeg));
    }
    shm_unlink(names.szShm);
    return CpSemMapErr(iErr);
  }
  return CPERR_BUSY;
}

// Fills a named record with the segment that was created or attached for
// it (rc CP_OK), or ends the record and gives back rc.
CPRC CpSemAdoptNamed(CpSemOsObj *pObj, CPRC rc, CpSemSeg *pSeg, const CpSemNames &names,
                     CpSemOsObj **ppObj) noexcept {
  if (rc != CP_OK) {
    pObj->~CpSemOsObj();
    return rc;
  }
  pObj->pSeg = pSeg;
  pObj->pCore = &pSeg->core;
  std::memcpy(pObj->szShm, names.szShm, sizeof pObj->szShm);
  *ppObj = pObj;
  return CP_OK;
}

CpSemOsObj *CpSemObjInit(void *pvPlace, CpSemKind kind) noexcept {
  auto *pObj = new (pvPlace) CpSemOsObj{};
  pObj->kind = kind;
  return pObj;
}

}  // namespace

size_t CpSemOsSize() noexcept { return sizeof(CpSemOsObj); }

CPRC CpSemOsCreate(void *pvPlace, CpSemKind kind, const char *pszFullName, uint32_t fInitial,
                   CpSemOsObj **ppObj) noexcept {
  if (pvPlace == nullptr || ppObj == nullptr) return CPERR_ILLEGAL_PARAMETER;
  CpSemOsObj *pObj = CpSemObjInit(pvPlace, kind);

  if (pszFullName == nullptr) {
    const int iErr = CpSemCoreInit(&pObj->unnamed, kind, false);
    if (iErr != 0) {
      pObj->~CpSemOsObj();
      return CpSemMapErr(iErr);
    }
    pObj->pCore = &pObj->unnamed;
    if (fInitial != 0) {
      if (kind == CpSemKind::kMutex)
        CpSemCoreLock(pObj->pCore, SEM_INDEFINITE_WAIT);
      else
        pObj->pCore->fPosted = 1;
    }
    *ppObj = pObj;
    return CP_OK;
  }

  CpSemNames names;
  CpSemMakeNames(pszFullName, &names);
  CpSemSeg *pSeg = nullptr;
  const CPRC rc = CpSemSegCreate(names, kind, fInitial, &pSeg);
  return CpSemAdoptNamed(pObj, rc, pSeg, names, ppObj);
}

CPRC CpSemOsOpen(void *pvPlace, CpSemKind kind, const char *pszFullName, CpSemOsObj **ppObj) noexcept {
  if (pvPlace == nullptr || ppObj == nullptr || pszFullName == nullptr) return CPERR_ILLEGAL_PARAMETER;
  CpSemNames names;
  CpSemMakeNames(pszFullName, &names);
  CpSemOsObj *pObj = CpSemObjInit(pvPlace, kind);
  CpSemSeg *pSeg = nullptr;
  const CPRC rc = CpSemSegAttach(names, kind, true, &pSeg);
  return CpSemAdoptNamed(pObj, rc, pSeg, names, ppObj);
}

CPRC CpSemOsCanClose(CpSemOsObj *pObj) noexcept {
  if (pObj->kind == CpSemKind::kMutex && pObj->pCore->lOwnerPid.load() == static_cast<int32_t>(getpid()))
    return CPERR_BUSY;
  return CP_OK;
}

void CpSemOsDestroy(CpSemOsObj *pObj) noexcept {
  if (pObj->pSeg != nullptr)
    CpSemSegDetach(pObj->pSeg, pObj->szShm);
  else
    CpSemCoreDestroy(&pObj->unnamed, pObj->kind);
  pObj->~CpSemOsObj();
}

void CpSemOsLockTable() noexcept {
  pthread_once(&g_onceTable, CpSemTableOnce);
  pthread_mutex_lock(&g_mtxTable);
}

void CpSemOsUnlockTable() noexcept { pthread_mutex_unlock(&g_mtxTable); }

CPRC CpSemOsRequestMutex(CpSemOsObj *pObj, uint32_t ulTimeout) noexcept {
  return CpSemMapErr(CpSemCoreLock(pObj->pCore, ulTimeout));
}

CPRC CpSemOsReleaseMutex(CpSemOsObj *pObj) noexcept {
  CpSemCore *pCore = pObj->pCore;
  int iErr = 0;
  if (pCore->lOwnerTid.load() != CpSemTid() || pCore->lOwnerPid.load() != static_cast<int32_t>(getpid())) {
    iErr = EPERM;
  } else {
    // The owner fields are cleared before the unlock so that the next owner's
    // are never overwritten.
    if (--pCore->lNest == 0) {
      pCore->lOwnerTid.store(0);
      pCore->lOwnerPid.store(0);
    }
    iErr = pthread_mutex_unlock(&pCore->mtx);
  }
  return CpSemMapErr(iErr);
}

CPRC CpSemOsWaitEvent(CpSemOsObj *pObj, uint32_t ulTimeout) noexcept {
  CpSemCore *pCore = pObj->pCore;
  int iErr = CpSemLockGuard(&pCore->mtx);
  if (iErr == 0) {
    const timespec ts = CpSemDeadline(ulTimeout == SEM_INDEFINITE_WAIT ? 0u : ulTimeout);
    while (pCore->fPosted == 0) {
      if (ulTimeout == 0) {
        iErr = ETIMEDOUT;
        break;
      }
      if (ulTimeout == SEM_INDEFINITE_WAIT)
        iErr = pthread_cond_wait(&pCore->cond, &pCore->mtx);
      else
        iErr = pthread_cond_timedwait(&pCore->cond, &pCore->mtx, &ts);
      if (iErr == EOWNERDEAD) {
        pthread_mutex_consistent(&pCore->mtx);
        iErr = 0;
      }
      if (iErr != 0) break;
    }
    if (pCore->fPosted != 0) iErr = 0;
    pthread_mutex_unlock(&pCore->mtx);
  }
  return CpSemMapErr(iErr);
}

// Changes an event's state under its mutex.
template <typename Update>
CPRC CpSemOsUpdateEvent(CpSemOsObj *pObj, Update update) noexcept {
  CpSemCore *pCore = pObj->pCore;
  const int iErr = CpSemLockGuard(&pCore->mtx);
  if (iErr == 0) {
    update(pCore);
    pthread_mutex_unlock(&pCore->mtx);
  }
  return CpSemMapErr(iErr);
}

CPRC CpSemOsPostEvent(CpSemOsObj *pObj) noexcept {
  return CpSemOsUpdateEvent(pObj, [](CpSemCore *pCore) {
    if (pCore->fPosted == 0) {
      pCore->fPosted = 1;
      ++pCore->ulPostCount;
      pthread_cond_broadcast(&pCore->cond);
    }
  });
}

CPRC CpSemOsResetEvent(CpSemOsObj *pObj) noexcept {
  return CpSemOsUpdateEvent(pObj, [](CpSemCore *pCore) {
    pCore->fPosted = 0;
    pCore->ulPostCount = 0;
  });
}

void CpSemOsSegmentName(const char *pszFullName, char (&szShm)[64]) noexcept {
  CpSemNames names;
  CpSemMakeNames(pszFullName, &names);
  std::memcpy(szShm, names.szShm, sizeof szShm);
}

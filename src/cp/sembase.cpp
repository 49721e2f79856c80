// Semaphores, portable level: forms the system-wide names, acts through the
// handles (sembase_table.cpp) on the operating-system level and writes the
// trace records for failures.
//
// Record lines: kLineReleaseFailed (307) is the fixed record id of the
// release failure, which readers of trace files search for; it is not a
// position in this source and stays as it is when the code moves. The other
// records carry their source line.
//
// The trace and the containers it uses take their mutexes through the
// record-free forms of sembase_int.h, so a failing semaphore call never
// writes a record from inside the trace.
#include <cstring>
#include <strings.h>

#include "cp/cperr.h"
#include "cprc.h"
#include "cpsem.h"
#include "cp/sembase_int.h"
#include "cp/sembase_pvt.h"

namespace {

constexpr const char *kModule = "sembase.c";
constexpr int32_t kLineReleaseFailed = 307;
// A named mutex that disappears between the failed create and the open is
// created again; a few rounds are enough for any real race.
constexpr int kCreateOpenRounds = 8;

// "\sem32\" followed by at most 252 characters of the caller's name.
void CpSemFormName(const char *pszName, char (&szFull)[SEM_NAME_BUFFER]) noexcept {
  std::memcpy(szFull, SEM_NAME_PREFIX, SEM_NAME_PREFIX_LEN);
  size_t i = 0;
  for (; i < SEM_NAME_MAX_USER && pszName[i] != '\0'; ++i) szFull[SEM_NAME_PREFIX_LEN + i] = pszName[i];
  szFull[SEM_NAME_PREFIX_LEN + i] = '\0';
  szFull[SEM_NAME_BUFFER - 1] = '\0';
}

bool CpSemHasPrefix(const char *pszName) noexcept {
  return strncasecmp(pszName, SEM_NAME_PREFIX, SEM_NAME_PREFIX_LEN) == 0;
}

// The full name for opening a mutex: a name that is already complete is used
// as it stands. A complete name must name something behind the prefix and fit
// the buffer, as a completed one always does.
CPRC CpSemMutexOpenName(const char *pszName, char (&szFull)[SEM_NAME_BUFFER]) noexcept {
  if (pszName == nullptr || pszName[0] == '\0') return CPERR_ILLEGAL_PARAMETER;
  if (!CpSemHasPrefix(pszName)) {
    CpSemFormName(pszName, szFull);
    return CP_OK;
  }
  const size_t cch = strnlen(pszName, SEM_NAME_BUFFER);
  if (cch <= SEM_NAME_PREFIX_LEN || cch >= SEM_NAME_BUFFER) return CPERR_ILLEGAL_PARAMETER;
  std::memcpy(szFull, pszName, cch + 1);
  return CP_OK;
}

}  // namespace

CPRC CpSemMutexCreate(HCPSEM *phSem, uint32_t fOwned, uint32_t *pfOwner) noexcept {
  if (phSem == nullptr) return CPERR_ILLEGAL_PARAMETER;
  const uint32_t fResult = fOwned != 0 ? 1u : 0u;
  HCPSEM hSem = 0;
  const CPRC rc = CpSemHandleCreate(CpSemKind::kMutex, nullptr, fResult, &hSem);
  if (rc != CP_OK) return rc;
  *phSem = hSem;
  if (pfOwner != nullptr) *pfOwner = fResult;
  return CP_OK;
}

CPRC CpSemMutexRequest(HCPSEM hSem, uint32_t ulTimeout) noexcept { return CpSemHandleRequestMutex(hSem, ulTimeout); }

CPRC CpSemMutexRelease(HCPSEM hSem) noexcept { return CpSemHandleReleaseMutex(hSem); }

CPRC CpSemMutexClose(HCPSEM hSem) noexcept { return CpSemHandleClose(CpSemKind::kMutex, hSem); }

extern "C" CPAPI CPRC SemCreateMutex(HCPSEM *phSem, const char *pszName, uint32_t fOwned, uint32_t *pfOwner) noexcept {
  if (pszName == nullptr) return CpSemMutexCreate(phSem, fOwned, pfOwner);
  if (phSem == nullptr || pszName[0] == '\0') return CPERR_ILLEGAL_PARAMETER;
  uint32_t fResult = fOwned != 0 ? 1u : 0u;
  char szFull[SEM_NAME_BUFFER];
  CpSemFormName(pszName, szFull);

  HCPSEM hSem = 0;
  CPRC rc = CPERR_BUSY;
  for (int iRound = 0; iRound < kCreateOpenRounds; ++iRound) {
    rc = CpSemHandleCreate(CpSemKind::kMutex, szFull, fResult, &hSem);
    if (rc != CPERR_EXISTS) break;
    rc = CpSemHandleOpen(CpSemKind::kMutex, szFull, &hSem);
    if (rc == CP_OK) fResult = 0;
    if (rc != CPERR_NOT_FOUND) break;
  }
  if (rc != CP_OK) return rc;
  *phSem = hSem;
  if (pfOwner != nullptr) *pfOwner = fResult;
  return CP_OK;
}

extern "C" CPAPI CPRC SemOpenMutex(HCPSEM *phSem, const char *pszName) noexcept {
  char szFull[SEM_NAME_BUFFER];
  CPRC rc = phSem == nullptr ? CPERR_ILLEGAL_PARAMETER : CpSemMutexOpenName(pszName, szFull);
  HCPSEM hSem = 0;
  if (rc == CP_OK) rc = CpSemHandleOpen(CpSemKind::kMutex, szFull, &hSem);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  *phSem = hSem;
  return CP_OK;
}

extern "C" CPAPI CPRC SemCloseMutex(HCPSEM hSem) noexcept {
  const CPRC rc = CpSemMutexClose(hSem);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

extern "C" CPAPI CPRC SemRequestMutex(HCPSEM hSem, uint32_t ulTimeout) noexcept {
  return CpSemMutexRequest(hSem, ulTimeout);
}

extern "C" CPAPI CPRC SemReleaseMutex(HCPSEM hSem) noexcept {
  const CPRC rc = CpSemMutexRelease(hSem);
  if (rc != CP_OK)
    CpErrText(kModule, kLineReleaseFailed, "Error releasing mutex sem '%d' (Rc = '%ld')", static_cast<int>(hSem),
              static_cast<long>(rc));
  return rc;
}

extern "C" CPAPI CPRC SemCreateEvent(HCPSEM *phSem, const char *pszName, uint32_t fPosted) noexcept {
  if (phSem == nullptr || (pszName != nullptr && pszName[0] == '\0')) return CPERR_ILLEGAL_PARAMETER;
  char szFull[SEM_NAME_BUFFER];
  if (pszName != nullptr) CpSemFormName(pszName, szFull);
  HCPSEM hSem = 0;
  const CPRC rc = CpSemHandleCreate(CpSemKind::kEvent, pszName != nullptr ? szFull : nullptr, fPosted != 0 ? 1u : 0u, &hSem);
  if (rc != CP_OK) return rc;
  *phSem = hSem;
  return CP_OK;
}

extern "C" CPAPI CPRC SemOpenEvent(HCPSEM *phSem, const char *pszName) noexcept {
  CPRC rc = (phSem == nullptr || pszName == nullptr || pszName[0] == '\0') ? CPERR_ILLEGAL_PARAMETER : CP_OK;
  char szFull[SEM_NAME_BUFFER];
  HCPSEM hSem = 0;
  if (rc == CP_OK) {
    CpSemFormName(pszName, szFull);
    rc = CpSemHandleOpen(CpSemKind::kEvent, szFull, &hSem);
  }
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  *phSem = hSem;
  return CP_OK;
}

extern "C" CPAPI CPRC SemCloseEvent(HCPSEM hSem) noexcept {
  const CPRC rc = CpSemHandleClose(CpSemKind::kEvent, hSem);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

extern "C" CPAPI CPRC SemWaitEvent(HCPSEM hSem, uint32_t ulTimeout) noexcept {
  const CPRC rc = CpSemHandleWaitEvent(hSem, ulTimeout);
  if (rc != CP_OK && rc != CPERR_TIMEOUT) return CpErrRecord(kModule, __LINE__, rc);
  return rc;
}

extern "C" CPAPI CPRC SemPostEvent(HCPSEM hSem) noexcept {
  const CPRC rc = CpSemHandlePostEvent(hSem);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

extern "C" CPAPI CPRC SemResetEvent(HCPSEM hSem) noexcept {
  const CPRC rc = CpSemHandleResetEvent(hSem);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

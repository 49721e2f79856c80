// File-system helpers, the search level: directory searches that deliver
// full paths one at a time, and walks over the files that match a pattern,
// optionally through every subdirectory. Host names ("//DD:", "MVS:") are
// delivered once as they stand, since no directory holds them.
#include <cstring>

#include "cp/cperr.h"
#include "cpfsys.h"
#include "cp/cpfsys_int.h"
#include "cpmem.h"
#include "cprc.h"
#include "cp/posix/cpfsysos.h"

namespace {

constexpr const char kModule[] = "cpfsys.c";
constexpr int32_t kLineFindFullName = 1561;

bool CpFsIsDots(const char *psz) noexcept { return std::strcmp(psz, ".") == 0 || std::strcmp(psz, "..") == 0; }

uint32_t CpFsSearchType(uint32_t ulType) noexcept {
  ulType &= FSTYPE_DIR | FSTYPE_FILE;
  return ulType == 0 ? FSTYPE_FILE : ulType;
}

}  // namespace

extern "C" CPAPI CPRC FsFindFirst(PFSSEARCH *ppSearch, const char *pszPattern, uint32_t ulType) noexcept {
  if (ppSearch == nullptr || pszPattern == nullptr || pszPattern[0] == '\0' ||
      std::strlen(pszPattern) >= FS_MAXPATH)
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPMEMHOOKS *pHooks = MemGetHooks();
  auto *pSearch = static_cast<PFSSEARCH>(pHooks->AllocZero(sizeof(FSSEARCH)));
  if (pSearch == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_DIRSEARCH_ALLOC);
  pSearch->ulType = CpFsSearchType(ulType);
  if (FsIsMVSName(pszPattern) != 0 || FsIsDDName(pszPattern) != 0) {
    pSearch->fSingle = 1;
    std::memcpy(pSearch->szDir, pszPattern, std::strlen(pszPattern) + 1);
    *ppSearch = pSearch;
    return CP_OK;
  }
  char szFull[FS_MAXPATH];
  CPRC rc = FsFullName(szFull, pszPattern);
  if (rc != CP_OK) {
    CpErrText(kModule, kLineFindFullName, "Error building full name from '%s' (Rc = '%ld')", pszPattern,
              static_cast<long>(rc));
    pHooks->Free(pSearch);
    return rc;
  }
  rc = CpFsSplitPath(pSearch->szDir, pSearch->szPattern, szFull);
  if (rc == CP_OK)
    rc = CpFsOsFindFirst(&pSearch->hDir, pSearch->szDir, pSearch->szPattern, pSearch->ulType, pSearch->szFindName,
                         sizeof pSearch->szFindName, &pSearch->ulFindType);
  if (rc != CP_OK) {
    // Nothing matches: a normal answer of a search, so no error record.
    pHooks->Free(pSearch);
    return CPERR_DIRSEARCH_OPEN;
  }
  pSearch->fFirstPending = 1;
  *ppSearch = pSearch;
  return CP_OK;
}

extern "C" CPAPI CPRC FsFindNext(PFSSEARCH pSearch, char *pszOut, uint32_t *pulType) noexcept {
  if (pSearch == nullptr || pszOut == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (pSearch->fSingle != 0) {
    if (pSearch->fSingleDone != 0) return CPERR_DIRSEARCH_NEXT;
    pSearch->fSingleDone = 1;
    std::memcpy(pszOut, pSearch->szDir, std::strlen(pSearch->szDir) + 1);
    if (pulType != nullptr) *pulType = FSTYPE_FILE;
    return CP_OK;
  }
  for (;;) {
    if (pSearch->fFirstPending != 0) {
      pSearch->fFirstPending = 0;
    } else if (CpFsOsFindNext(pSearch->hDir, pSearch->szPattern, pSearch->ulType, pSearch->szFindName,
                              sizeof pSearch->szFindName, &pSearch->ulFindType) != CP_OK) {
      return CPERR_DIRSEARCH_NEXT;
    }
    const uint32_t ulEntry = pSearch->ulFindType == FSTYPE_DIR ? FSTYPE_DIR : FSTYPE_FILE;
    if (CpFsIsDots(pSearch->szFindName)) continue;
    if (pSearch->ulType == FSTYPE_FILE && ulEntry == FSTYPE_DIR) continue;
    if (pSearch->ulType == FSTYPE_DIR && ulEntry == FSTYPE_FILE) continue;
    char szPath[FS_MAXPATH];
    // An entry whose full path does not fit is passed over, never cut.
    if (CpFsJoinPath(szPath, pSearch->szDir, pSearch->szFindName) != CP_OK) continue;
    std::memcpy(pszOut, szPath, std::strlen(szPath) + 1);
    if (pulType != nullptr) *pulType = ulEntry;
    return CP_OK;
  }
}

extern "C" CPAPI CPRC FsFindClose(PFSSEARCH pSearch) noexcept {
  if (pSearch == nullptr) return CP_OK;
  CpFsOsFindClose(pSearch->hDir);
  pSearch->hDir = nullptr;
  MemGetHooks()->Free(pSearch);
  return CP_OK;
}

extern "C" CPAPI CPRC FsWalk(const char *pszPattern, int32_t fRecurse, PFNFSWALK pfnCallback, void *pUser) noexcept {
  if (pszPattern == nullptr || pszPattern[0] == '\0') return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  char szPath[FS_MAXPATH];
  PFSSEARCH pSearch = nullptr;
  const CPRC rcOpen = FsFindFirst(&pSearch, pszPattern, FSTYPE_FILE);
  if (rcOpen == CP_OK) {
    CPRC rcCallback = CP_OK;
    while (rcCallback == CP_OK && FsFindNext(pSearch, szPath, nullptr) == CP_OK)
      if (pfnCallback != nullptr) rcCallback = pfnCallback(pUser, szPath);
    FsFindClose(pSearch);
    if (rcCallback != CP_OK) return rcCallback;
  }
  // Host names have no subdirectories to descend into.
  if (fRecurse == 0 || FsIsMVSName(pszPattern) != 0 || FsIsDDName(pszPattern) != 0) return rcOpen;

  char szDir[FS_MAXPATH];
  char szName[FS_MAXPATH];
  CPRC rc = CpFsSplitPath(szDir, szName, pszPattern);
  if (rc == CP_OK) rc = CpFsJoinPath(szPath, szDir, "*.*");
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  rc = FsFindFirst(&pSearch, szPath, FSTYPE_DIR);
  if (rc != CP_OK) return rc;
  char szSub[FS_MAXPATH];
  while (FsFindNext(pSearch, szSub, nullptr) == CP_OK) {
    if (CpFsJoinPath(szPath, szSub, szName) != CP_OK) continue;
    rc = FsWalk(szPath, fRecurse, pfnCallback, pUser);
    if (rc == CPERR_DIRSEARCH_NEXT) rc = CP_OK;
    if (rc != CP_OK) break;
  }
  FsFindClose(pSearch);
  return rc;
}

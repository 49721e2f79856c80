// Code page objects: handles on code page definitions built at run time,
// shared by reference with copy on write, carrying a name, a default
// character, a user flag and aliases (names for byte values, kept in a
// storage object keyed by name).
#include <cstring>

#include "cp/cperr.h"
#include "cp/cphandle.h"
#include "cp/uncbase_pvt.h"
#include "cprc.h"

using uncbase::kModule;

namespace {

// Numbers passed to the error record as its line. As constants they stay the same when code in
// this file moves, unlike the __LINE__ used at the other record sites. One failure can leave
// several records, since a caller often adds its own after the helper's. kLineHandleAlloc serves
// two failures in UncHandleMake: no memory for the handle and a refused registration.
constexpr int32_t kLineCreateFailed = 1645;
constexpr int32_t kLineCreateHandleFailed = 1647;
constexpr int32_t kLineDestroyCheck = 1675;
constexpr int32_t kLineDestroyRelease = 1678;
constexpr int32_t kLineDuplicateCheck = 1703;
constexpr int32_t kLineDuplicateHandle = 1705;
constexpr int32_t kLineQueryMapCheck = 1731;
constexpr int32_t kLineQueryXlateCheck = 1761;
constexpr int32_t kLineQueryNameCheck = 1809;
constexpr int32_t kLineSetNameCheck = 1841;
constexpr int32_t kLineSetNameCopy = 1848;
constexpr int32_t kLineSetNameDup = 1854;
constexpr int32_t kLineSetFlagCheck = 1877;
constexpr int32_t kLineSetFlagCopy = 1884;
constexpr int32_t kLineSetDefaultCheck = 1911;
constexpr int32_t kLineQueryDefaultCheck = 1933;
constexpr int32_t kLineQueryEbcdicCheck = 1955;
constexpr int32_t kLineQueryFlagCheck = 1981;
constexpr int32_t kLineAddAliasCheck = 2010;
constexpr int32_t kLineAddAliasCopy = 2017;
constexpr int32_t kLineAddAliasSet = 2023;
constexpr int32_t kLineAddAliasEntry = 2027;
constexpr int32_t kLineAddAliasInsert = 2030;
constexpr int32_t kLineQueryAliasCheck = 2057;
constexpr int32_t kLineQueryAliasFind = 2076;
constexpr int32_t kLineDefAlloc = 2663;
constexpr int32_t kLineDefName = 2671;
constexpr int32_t kLineCopyAlloc = 2708;
constexpr int32_t kLineCopyName = 2715;
constexpr int32_t kLineReleaseAliases = 2746;
constexpr int32_t kLineHandleAlloc = 2771;
constexpr int32_t kLineAliasAlloc = 2798;
constexpr int32_t kLineAliasName = 2804;
constexpr int32_t kLineAliasToByteMode = 854;
constexpr int32_t kLineAliasToByteFind = 862;
constexpr int32_t kLineByteToAliasMode = 904;
constexpr int32_t kLineByteToAliasSmall = 917;

// The handle's definition; a NULL, destroyed or foreign handle is recorded
// at lLine and refused without its memory being read.
UNCCODEPAGE *UncCheck(HCODEPAGE hCp, int32_t lLine) noexcept {
  UNCCODEPAGE *pDef = UncCpOfHandle(hCp);
  if (pDef == nullptr) CpErrRecord(kModule, lLine, CPERR_ILLEGAL_HANDLE);
  return pDef;
}

// A copy of a name through the hooks, an empty string for NULL.
char *UncNameDup(const CPMEMHOOKS *pHooks, const char *pszName) noexcept {
  // Since NULL turns into an empty string, a NULL result can only mean that the copy failed, and
  // callers treat it as out of memory.
  return pHooks->StrDup(pszName != nullptr ? pszName : "");
}

// Names compared as byte strings; NULL sorts before everything.
int32_t UncAliasCompare(const void *pSearch, const void *pElem) noexcept {
  return UncByteStrCmp(static_cast<const char *>(pSearch), static_cast<const char *>(pElem));
}

// Frees one alias and its name. It is the destroy callback of the alias set, and UncAliasAdd also
// calls it directly for an alias that never got into the set. The hooks are reached through
// pAlias->pDef, so the definition must still exist when this runs. The entry in apAliases is not
// cleared here.
CPRC UncAliasDestroy(void *pv) noexcept {
  auto *pAlias = static_cast<UncCpAlias *>(pv);
  const CPMEMHOOKS *pHooks = pAlias->pDef->pHooks;
  pHooks->Free(pAlias->pszName);
  pHooks->Free(pAlias);
  return CP_OK;
}

// Builds an alias that belongs to pDef but is not yet in its set or its byte table; UncAliasAdd
// does both. *ppAlias is written only on success, and a failure leaves nothing allocated.
CPRC UncAliasMake(UNCCODEPAGE *pDef, const char *pszName, uint8_t bByte, UncCpAlias **ppAlias) noexcept {
  auto *pAlias = static_cast<UncCpAlias *>(pDef->pHooks->AllocZero(sizeof(UncCpAlias)));
  if (pAlias == nullptr) return CpErrRecord(kModule, kLineAliasAlloc, CPERR_OUT_OF_MEMORY);
  pAlias->pDef = pDef;
  pAlias->pszName = UncNameDup(pDef->pHooks, pszName);
  if (pAlias->pszName == nullptr) {
    pDef->pHooks->Free(pAlias);
    return CpErrRecord(kModule, kLineAliasName, CPERR_OUT_OF_MEMORY);
  }
  pAlias->bByte = bByte;
  *ppAlias = pAlias;
  return CP_OK;
}

CPRC UncAliasSetCreate(HCPBSO *phSet) noexcept { return BsoCreate(phSet, UncAliasCompare, UncAliasDestroy, nullptr, 0); }

// Puts a new alias into the definition's set (made on first use) and points
// its byte at it.
CPRC UncAliasAdd(UNCCODEPAGE *pDef, const char *pszName, uint8_t bByte, UncCpAlias **ppAlias) noexcept {
  // A NULL hAliases marks a code page without aliases, which UncCpAliasToByte and UncCpByteToAlias
  // refuse as wrong usage, so the set is made only when a first alias arrives.
  if (pDef->hAliases == nullptr) {
    const CPRC rc = UncAliasSetCreate(&pDef->hAliases);
    if (rc != CP_OK) return CpErrRecord(kModule, kLineAddAliasSet, rc);
  }
  UncCpAlias *pAlias = nullptr;
  CPRC rc = UncAliasMake(pDef, pszName, bByte, &pAlias);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineAddAliasEntry, rc);
  // The key is the alias's own copy of the name, not the caller's string, which may go away after
  // the call.
  rc = BsoPut(pDef->hAliases, pAlias->pszName, pAlias, nullptr, 0);
  if (rc != CP_OK) {
    UncAliasDestroy(pAlias);  // not in the set: nobody else frees it
    return CpErrRecord(kModule, kLineAddAliasInsert, rc);
  }
  // The byte table is changed only after the insertion succeeded, so it never points at an alias
  // freed above. The last alias given to a byte wins: after "x" and then "y" for 0x41,
  // apAliases[0x41] is the alias "y", while both names still lead to 0x41 through the set.
  pDef->apAliases[bByte] = pAlias;
  if (ppAlias != nullptr) *ppAlias = pAlias;
  return CP_OK;
}

// Releases a definition that no handle refers to any more.
CPRC UncDefFree(UNCCODEPAGE *pDef) noexcept {
  // The aliases go first because UncAliasDestroy reads the hooks out of the definition. If the set
  // cannot be destroyed, the function returns with the name and the definition still allocated,
  // and UncCpDestroy relies on that to keep its handle.
  if (pDef->hAliases != nullptr) {
    const CPRC rc = BsoDestroy(pDef->hAliases);
    if (rc != CP_OK) return CpErrRecord(kModule, kLineReleaseAliases, rc);
    pDef->hAliases = nullptr;
  }
  // Taken out beforehand because the definition that holds the pointer is itself freed last.
  const CPMEMHOOKS *pHooks = pDef->pHooks;
  pHooks->Free(pDef->pszName);
  pHooks->Free(pDef);
  return CP_OK;
}

// Makes a registered handle on pDef without touching lRefs. Counting is the caller's job:
// UncCpCreate starts the count at 1 for its handle, UncCpDuplicate adds 1 after success. *phCp is
// written only on success.
CPRC UncHandleMake(UNCCODEPAGE *pDef, HCODEPAGE *phCp) noexcept {
  auto *pHandle = static_cast<_UNCCPHANDLE *>(pDef->pHooks->AllocZero(sizeof(_UNCCPHANDLE)));
  if (pHandle == nullptr) return CpErrRecord(kModule, kLineHandleAlloc, CPERR_OUT_OF_MEMORY);
  pHandle->ulSignature = UNC_CODEPAGE_SIGNATURE;
  pHandle->pDef = pDef;
  // UncCpOfHandle accepts only registered handles, so one that cannot be registered would be
  // useless to the caller and is freed again.
  if (!CpHandleRegister(pHandle, CpHandleKind::kCodePage)) {
    pDef->pHooks->Free(pHandle);
    return CpErrRecord(kModule, kLineHandleAlloc, CPERR_OUT_OF_MEMORY);
  }
  *phCp = pHandle;
  return CP_OK;
}

// Gives the handle a definition of its own before a change, when it shares
// one: every field, its own name and its own copies of the aliases.
CPRC UncCopyOnWrite(HCODEPAGE hCp) noexcept {
  // With a single reference the definition is changed in place. Otherwise hCp->pDef is replaced,
  // so a caller must read it again after this call instead of keeping the pointer UncCheck gave
  // it.
  UNCCODEPAGE *pOld = hCp->pDef;
  if (pOld->lRefs <= 1) return CP_OK;
  const CPMEMHOOKS *pHooks = MemGetHooks();
  auto *pNew = static_cast<UNCCODEPAGE *>(pHooks->AllocZero(sizeof(UNCCODEPAGE)));
  if (pNew == nullptr) return CpErrRecord(kModule, kLineCopyAlloc, CPERR_OUT_OF_MEMORY);
  // Carries over the map, the default character, the flags and every other plain field. The
  // pointers copied along still belong to the old definition, so the hooks, name, alias set and
  // byte table are replaced one by one below.
  std::memcpy(static_cast<void *>(pNew), pOld, sizeof(UNCCODEPAGE));
  pNew->pHooks = pHooks;
  pNew->pszName = UncNameDup(pHooks, pOld->pszName);
  if (pNew->pszName == nullptr) {
    // Only the block is freed, not through UncDefFree: hAliases still holds the old definition's
    // set at this point, and UncDefFree would destroy it.
    pHooks->Free(pNew);
    return CpErrRecord(kModule, kLineCopyName, CPERR_OUT_OF_MEMORY);
  }
  // Must be NULL before the first UncAliasAdd, which then makes a new set instead of inserting
  // into the one the old definition owns.
  pNew->hAliases = nullptr;
  std::memset(pNew->apAliases, 0, sizeof pNew->apAliases);
  // The copies are added in name order, and each addition points its byte
  // at itself; the byte's alias must instead be the copy of the alias the
  // original points at (the last one given to that byte), so the bytes are
  // mapped on the side and set once every copy exists.
  UncCpAlias *apMapped[256] = {};
  const int32_t cAliases = pOld->hAliases != nullptr ? BsoCount(pOld->hAliases) : 0;
  for (int32_t i = 0; i < cAliases; ++i) {
    void *pv = nullptr;
    CPRC rc = BsoQueryValueAt(pOld->hAliases, i, &pv);
    const auto *pOldAlias = static_cast<const UncCpAlias *>(pv);
    UncCpAlias *pNewAlias = nullptr;
    if (rc == CP_OK) rc = UncAliasAdd(pNew, pOldAlias->pszName, pOldAlias->bByte, &pNewAlias);
    if (rc != CP_OK) {
      // By now the name and the aliases in pNew are its own, so UncDefFree can release them all.
      // The handle and the old definition have not been changed yet.
      UncDefFree(pNew);
      return CpErrRecord(kModule, __LINE__, rc);
    }
    // Example: byte 0x41 got alias "b" first and "a" second, so the original points at "a". The
    // loop adds "a" and then "b", which leaves pNew->apAliases[0x41] at "b"; apMapped[0x41] was
    // set when "a" was visited and puts it right.
    for (int b = 0; b < 256; ++b)
      if (pOld->apAliases[b] == pOldAlias) apMapped[b] = pNewAlias;
  }
  std::memcpy(pNew->apAliases, apMapped, sizeof pNew->apAliases);
  // The bulk copy brought the old count along, so it is set anew for this one handle. Example: two
  // handles share a definition with lRefs 2; afterwards each definition has lRefs 1. The old count
  // was at least 2, so the old definition is never left without a handle here.
  pNew->lRefs = 1;
  --pOld->lRefs;
  hCp->pDef = pNew;
  return CP_OK;
}

// The queries of one field: the handle checked (a record at lCheckLine), then
// the caller's pointer (a record at lLine), then get's answer stored there.
template <typename T, typename Get>
CPRC UncQueryField(HCODEPAGE hCp, int32_t lCheckLine, int32_t lLine, T *pOut, Get get) noexcept {
  // UncCheck has already recorded a bad handle, so no second record is written. *pOut stays
  // untouched on both failures.
  const UNCCODEPAGE *pDef = UncCheck(hCp, lCheckLine);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  if (pOut == nullptr) return CpErrRecord(kModule, lLine, CPERR_ILLEGAL_PARAMETER);
  *pOut = get(*pDef);
  return CP_OK;
}

// The byte of an alias of a code page that has aliases: CPERR_NOT_FOUND
// without a record, another failure of the search recorded at lFindLine.
CPRC UncAliasByte(const UNCCODEPAGE *pDef, const char *pszName, int32_t lFindLine, uint8_t *pbByte) noexcept {
  // The caller must have made sure that hAliases is not NULL. *pbByte is written only when the
  // alias was found.
  void *pv = nullptr;
  const CPRC rc = BsoFind(pDef->hAliases, pszName, &pv);
  if (rc == CPERR_NOT_FOUND) return rc;
  if (rc != CP_OK) return CpErrRecord(kModule, lFindLine, rc);
  *pbByte = static_cast<const UncCpAlias *>(pv)->bByte;
  return CP_OK;
}

}  // namespace

UNCCODEPAGE *UncCpOfHandle(HCODEPAGE hCp) noexcept {
  // The liveness test has to come first: it decides by the handle value alone, and only a handle
  // that passes has its signature read.
  if (!CpHandleIsLive(hCp, CpHandleKind::kCodePage) || hCp->ulSignature != UNC_CODEPAGE_SIGNATURE) return nullptr;
  return hCp->pDef;
}

// Builds the definition completely, with name and map, before a handle refers to it. A NULL
// pszName gives an empty name. *phCp is set by UncHandleMake and only on success, and each later
// failure frees what was built so far.
extern "C" CPAPI CPRC UncCpCreate(HCODEPAGE *phCp, const uint16_t *pusMap, const char *pszName,
                                  int32_t fEbcdic) noexcept {
  if (phCp == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPMEMHOOKS *pHooks = MemGetHooks();
  auto *pDef = static_cast<UNCCODEPAGE *>(pHooks->AllocZero(sizeof(UNCCODEPAGE)));
  if (pDef == nullptr) {
    CpErrRecord(kModule, kLineDefAlloc, CPERR_OUT_OF_MEMORY);
    return CpErrRecord(kModule, kLineCreateFailed, CPERR_OUT_OF_MEMORY);
  }
  pDef->pHooks = pHooks;
  pDef->lRefs = 1;
  pDef->pszName = UncNameDup(pHooks, pszName);
  if (pDef->pszName == nullptr) {
    pHooks->Free(pDef);
    CpErrRecord(kModule, kLineDefName, CPERR_OUT_OF_MEMORY);
    return CpErrRecord(kModule, kLineCreateFailed, CPERR_OUT_OF_MEMORY);
  }
  pDef->fEbcdic = fEbcdic;
  UncCpBuildMap(pDef, pusMap);
  const CPRC rc = UncHandleMake(pDef, phCp);
  if (rc != CP_OK) {
    UncDefFree(pDef);
    return CpErrRecord(kModule, kLineCreateHandleFailed, rc);
  }
  return CP_OK;
}

// The new handle shares the definition; nothing is copied until UncCopyOnWrite separates the two
// when a name, flag or alias is set through one of them.
extern "C" CPAPI CPRC UncCpDuplicate(HCODEPAGE hCp, HCODEPAGE *phNew) noexcept {
  UNCCODEPAGE *pDef = UncCheck(hCp, kLineDuplicateCheck);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  if (phNew == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPRC rc = UncHandleMake(pDef, phNew);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineDuplicateHandle, rc);
  // Counted only once the handle exists, so a failed UncHandleMake leaves no count to take back.
  ++pDef->lRefs;
  return CP_OK;
}

// Drops the handle's reference, frees the definition with the last one, then ends the handle. NULL
// counts as success. If the definition cannot be released, the handle stays registered and the
// call can be repeated.
extern "C" CPAPI CPRC UncCpDestroy(HCODEPAGE hCp) noexcept {
  if (hCp == nullptr) return CP_OK;
  UNCCODEPAGE *pDef = UncCheck(hCp, kLineDestroyCheck);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  // Read now because UncDefFree may free the definition before the handle is freed.
  const CPMEMHOOKS *pHooks = pDef->pHooks;
  if (--pDef->lRefs <= 0) {
    const CPRC rc = UncDefFree(pDef);
    if (rc != CP_OK) {
      ++pDef->lRefs;  // the handle keeps its definition
      return CpErrRecord(kModule, kLineDestroyRelease, rc);
    }
  }
  // Taken out of the registry before its memory is freed, so that a later use of the same handle
  // value is refused without reading freed memory.
  CpHandleUnregister(hCp, CpHandleKind::kCodePage);
  hCp->ulSignature = 0;
  pHooks->Free(hCp);
  return CP_OK;
}

// A NULL or empty name is refused before the handle is looked at and without a record, although
// UncCpCreate accepts NULL as an empty name.
extern "C" CPAPI CPRC UncCpSetName(HCODEPAGE hCp, const char *pszName) noexcept {
  if (pszName == nullptr || *pszName == 0) return CPERR_ILLEGAL_PARAMETER;
  if (UncCheck(hCp, kLineSetNameCheck) == nullptr) return CPERR_ILLEGAL_HANDLE;
  CPRC rc = UncCopyOnWrite(hCp);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineSetNameCopy, rc);
  // Read only after UncCopyOnWrite, which may have given the handle another definition.
  UNCCODEPAGE *pDef = hCp->pDef;
  // The copy is made before the old name goes, so a failure keeps it.
  char *pszNew = pDef->pHooks->StrDup(pszName);
  if (pszNew == nullptr) return CpErrRecord(kModule, kLineSetNameDup, CPERR_OUT_OF_MEMORY);
  // Freeing the old name this late also lets pszName be the very pointer that UncCpQueryName
  // returned for this handle.
  pDef->pHooks->Free(pDef->pszName);
  pDef->pszName = pszNew;
  return CP_OK;
}

// The caller gets the definition's own string, not a copy. It ends when UncCpSetName replaces the
// name in that definition or when the definition's last handle is destroyed.
extern "C" CPAPI CPRC UncCpQueryName(HCODEPAGE hCp, const char **ppszName) noexcept {
  return UncQueryField(hCp, kLineQueryNameCheck, __LINE__, ppszName, [](const UNCCODEPAGE &d) { return static_cast<const char *>(d.pszName); });
}

extern "C" CPAPI CPRC UncCpSetDefaultChar(HCODEPAGE hCp, uint16_t usDefault) noexcept {
  UNCCODEPAGE *pDef = UncCheck(hCp, kLineSetDefaultCheck);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  pDef->usDefault = usDefault;
  return CP_OK;
}

extern "C" CPAPI CPRC UncCpQueryDefaultChar(HCODEPAGE hCp, uint16_t *pusDefault) noexcept {
  return UncQueryField(hCp, kLineQueryDefaultCheck, __LINE__, pusDefault, [](const UNCCODEPAGE &d) { return d.usDefault; });
}

// The flag is written through hCp->pDef after the copy step, so other handles that shared the
// definition keep their old flag.
extern "C" CPAPI CPRC UncCpSetFlag(HCODEPAGE hCp, uint8_t bFlag) noexcept {
  if (UncCheck(hCp, kLineSetFlagCheck) == nullptr) return CPERR_ILLEGAL_HANDLE;
  const CPRC rc = UncCopyOnWrite(hCp);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineSetFlagCopy, rc);
  hCp->pDef->bFlag = bFlag;
  return CP_OK;
}

extern "C" CPAPI CPRC UncCpQueryFlag(HCODEPAGE hCp, uint8_t *pbFlag) noexcept {
  return UncQueryField(hCp, kLineQueryFlagCheck, __LINE__, pbFlag, [](const UNCCODEPAGE &d) { return d.bFlag; });
}

extern "C" CPAPI CPRC UncCpQueryEbcdic(HCODEPAGE hCp, int32_t *pfEbcdic) noexcept {
  return UncQueryField(hCp, kLineQueryEbcdicCheck, __LINE__, pfEbcdic, [](const UNCCODEPAGE &d) { return d.fEbcdic; });
}

// Hands out the map inside the definition, valid as long as that definition lives. If the handle
// later gets its own copy, the pointer still refers to the old definition, which then depends on
// the other handles.
extern "C" CPAPI CPRC UncCpQueryMap(HCODEPAGE hCp, const uint16_t **ppusMap) noexcept {
  return UncQueryField(hCp, kLineQueryMapCheck, __LINE__, ppusMap, [](const UNCCODEPAGE &d) { return static_cast<const uint16_t *>(d.ausMap); });
}

// Combines this code page's map with the map that UncQueryCpMap knows under lNumber. An unknown
// number is CPERR_ILLEGAL_PARAMETER, with no record written here.
extern "C" CPAPI CPRC UncCpQueryXlateTable(HCODEPAGE hCp, int32_t lNumber, uint8_t *pbTable,
                                           uint8_t bDefault) noexcept {
  const UNCCODEPAGE *pDef = UncCheck(hCp, kLineQueryXlateCheck);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  const uint16_t *pusSource = UncQueryCpMap(lNumber);
  if (pusSource == nullptr) return CPERR_ILLEGAL_PARAMETER;
  return UncBuildXlateTable(pDef->ausMap, pusSource, pbTable, bDefault);
}

// The definition is separated first, so an alias added through one handle does not appear in the
// others. A NULL name is stored as an empty one by UncAliasMake.
extern "C" CPAPI CPRC UncCpAddAlias(HCODEPAGE hCp, const char *pszName, uint8_t bByte) noexcept {
  if (UncCheck(hCp, kLineAddAliasCheck) == nullptr) return CPERR_ILLEGAL_HANDLE;
  const CPRC rc = UncCopyOnWrite(hCp);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineAddAliasCopy, rc);
  return UncAliasAdd(hCp->pDef, pszName, bByte, nullptr);
}

// Unlike UncCpAliasToByte, this treats a code page without aliases as a plain CPERR_NOT_FOUND, and
// it leaves *pbByte unchanged when nothing is found.
extern "C" CPAPI CPRC UncCpQueryAliasByte(HCODEPAGE hCp, const char *pszName, uint8_t *pbByte) noexcept {
  const UNCCODEPAGE *pDef = UncCheck(hCp, kLineQueryAliasCheck);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  if (pbByte == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (pDef->hAliases == nullptr) return CPERR_NOT_FOUND;
  return UncAliasByte(pDef, pszName, kLineQueryAliasFind, pbByte);
}

extern "C" CPAPI CPRC UncCpAliasToByte(HCODEPAGE hCp, const char *pszName, uint8_t *pbByte) noexcept {
  const UNCCODEPAGE *pDef = UncCheck(hCp, __LINE__);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  if (pbByte == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  *pbByte = 0;
  // An empty or missing name succeeds with byte 0, even on a code page without aliases. Because
  // the byte was cleared above, it is also 0 after a failed search.
  if (pszName == nullptr || *pszName == 0) return CP_OK;
  if (pDef->hAliases == nullptr) {
    CpErrText(kModule, kLineAliasToByteMode, "Attempt to query codepoint from alias, in incorrect mode");
    return CPERR_ILLEGAL_USAGE;
  }
  return UncAliasByte(pDef, pszName, kLineAliasToByteFind, pbByte);
}

extern "C" CPAPI CPRC UncCpByteToAlias(HCODEPAGE hCp, uint8_t bByte, char *pszBuffer, int32_t cbBuffer) noexcept {
  const UNCCODEPAGE *pDef = UncCheck(hCp, __LINE__);
  if (pDef == nullptr) return CPERR_ILLEGAL_HANDLE;
  if (pDef->hAliases == nullptr) {
    CpErrText(kModule, kLineByteToAliasMode, "Attempt to query alias, in incorrect mode");
    return CPERR_ILLEGAL_USAGE;
  }
  const UncCpAlias *pAlias = pDef->apAliases[bByte];
  // Tested before the buffer, so a byte without an alias gives CPERR_NOT_FOUND even when pszBuffer
  // is NULL.
  if (pAlias == nullptr) return CPERR_NOT_FOUND;
  if (pszBuffer == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const size_t cch = std::strlen(pAlias->pszName);
  // The terminating NUL needs room too: a name of 3 characters fails with cbBuffer 3 and fits with
  // 4. The sign is tested first because a negative size cast to size_t would become huge and pass.
  // The buffer is not written when it is too small.
  if (cbBuffer <= 0 || cch >= static_cast<size_t>(cbBuffer)) {
    CpErrText(kModule, kLineByteToAliasSmall, "Buffer for codepoint alias too small");
    return CPERR_OUT_OF_RESOURCES;
  }
  std::memcpy(pszBuffer, pAlias->pszName, cch + 1);
  return CP_OK;
}

// Code page registry and single-byte conversion: the process-wide table of
// numbered code pages with the five built-in maps, conversions between
// bytes, code points and UTF-8 through a registered page or a code page
// handle, translation tables and entity references.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "cp/cperr.h"
#include "cp/cphandle.h"
#include "cp/uncbase_pvt.h"
#include "cp/uncbase_tables.h"
#include "cprc.h"

using uncbase::kModule;

namespace {

constexpr int32_t kLineUtf8ToStrNoPage = 594;
constexpr int32_t kLineUcsToStrNoPage = 748;
constexpr int32_t kLineCharToByteNoPage = 804;
constexpr int32_t kLineStrToUcsNoBuffer = 1430;
constexpr int32_t kLineStrToUcsNoPage = 1450;
constexpr int32_t kLineBytesToUcsNoBuffer = 1510;
constexpr int32_t kLineBytesToUcsNoPage = 1530;
constexpr int32_t kLineEntityTable = 2219;

constexpr uint8_t kEntityDefault = '?';

// A slot's number and definition are written before the slot count that
// publishes them and never change; a later registration of the number
// rewrites the definition's fields in place.
struct UncSlot {
  int32_t lNumber;
  UNCCODEPAGE *pDef;
};

UncSlot g_aSlots[UNC_MAX_CODEPAGES];
std::atomic<int32_t> g_cSlots{0};
std::mutex g_registerLock;  // serialises registrations; lookups take no lock

struct Entity {
  uint16_t usCode;
  const char *pszRef;
};
constexpr Entity kEntities[] = {{9, "&tab;"},  {38, "&amp;"}, {34, "&quot;"},
                                {60, "&lt;"}, {62, "&gt;"},  {160, "&nbsp;"}};

UncSlot *UncFindSlot(int32_t lNumber, int32_t cSlots) noexcept {
  for (int32_t i = 0; i < cSlots; ++i)
    if (g_aSlots[i].lNumber == lNumber) return &g_aSlots[i];
  return nullptr;
}

// The definition a conversion uses: the handle's, or the registered one of
// the number. *pfBadHandle tells a handle that is not one apart from an
// unregistered number.
const UNCCODEPAGE *UncPick(int32_t lNumber, HCODEPAGE hCp, bool *pfBadHandle) noexcept {
  *pfBadHandle = false;
  if (hCp == nullptr) return UncCpRegistered(lNumber);
  const UNCCODEPAGE *pDef = UncCpOfHandle(hCp);
  if (pDef == nullptr) *pfBadHandle = true;
  return pDef;
}

// The registered definition whose map is at pMap, or nullptr.
const UNCCODEPAGE *UncOwnerOfMap(const uint16_t *pMap) noexcept {
  const int32_t cSlots = g_cSlots.load(std::memory_order_acquire);
  for (int32_t i = 0; i < cSlots; ++i)
    if (g_aSlots[i].pDef->ausMap == pMap) return g_aSlots[i].pDef;
  return nullptr;
}

// Sorts the pairs of a map (copied before, or read here entry by entry).
void UncSortPairs(UncCpPair *pPairs, const uint16_t *pusMap) noexcept {
  for (int i = 0; i < 256; ++i) pPairs[i] = UncCpPair{UncLoad(pusMap[i]), static_cast<uint8_t>(i)};
  std::sort(pPairs, pPairs + 256, [](const UncCpPair &a, const UncCpPair &b) {
    return a.usCode != b.usCode ? a.usCode < b.usCode : a.bByte < b.bByte;
  });
}

// The byte of the first pair (smallest byte) with the code point. Pairs
// that a registration rewrites meanwhile may be out of order for a moment:
// the search then misses or finds one of them, but stays inside the table.
bool UncSearchPairs(const UncCpPair *pPairs, uint16_t usCode, uint8_t *pbByte) noexcept {
  int iLow = 0;
  int iCount = 256;
  while (iCount > 0) {
    const int iHalf = iCount / 2;
    if (UncLoad(pPairs[iLow + iHalf]).usCode < usCode) {
      iLow += iHalf + 1;
      iCount -= iHalf + 1;
    } else {
      iCount = iHalf;
    }
  }
  if (iLow == 256) return false;
  const UncCpPair pair = UncLoad(pPairs[iLow]);
  if (pair.usCode != usCode) return false;
  *pbByte = pair.bByte;
  return true;
}

CPRC UncRegisterBuiltIn(int32_t lNumber, const uint16_t *pusMap, int32_t fEbcdic) noexcept {
  return UncRegisterCodePage(lNumber, pusMap, fEbcdic, 1);
}

}  // namespace

void UncCpBuildMap(UNCCODEPAGE *pDef, const uint16_t *pusMap) noexcept {
  // Built aside and stored entry by entry: pDef may be a registered
  // definition that other threads read meanwhile.
  uint16_t ausMap[256] = {};
  UncCpPair aPairs[256] = {};
  int32_t lLow = 0;
  int32_t lHigh = 0;
  int32_t lBase = 0;
  if (pusMap != nullptr) {
    for (int i = 0; i < 256; ++i) ausMap[i] = UncLoad(pusMap[i]);
    UncSortPairs(aPairs, ausMap);
    // The first run of pairs whose code points rise by exactly 1.
    int iFirst = -1;
    int iLast = -1;
    for (int i = 1; i < 256; ++i) {
      if (aPairs[i].usCode == aPairs[i - 1].usCode + 1) {
        if (iFirst < 0) iFirst = i - 1;
        iLast = i;
      } else if (iFirst >= 0) {
        break;
      }
    }
    if (iFirst >= 0) {
      lLow = aPairs[iFirst].usCode;
      lHigh = aPairs[iLast].usCode;
      lBase = lLow - iFirst;
    }
  }
  for (int i = 0; i < 256; ++i) {
    UncStore(pDef->ausMap[i], ausMap[i]);
    UncStore(pDef->aPairs[i], aPairs[i]);
  }
  UncStore(pDef->lDirectLow, lLow);
  UncStore(pDef->lDirectHigh, lHigh);
  UncStore(pDef->lDirectBase, lBase);
}

const UNCCODEPAGE *UncCpRegistered(int32_t lNumber) noexcept {
  const UncSlot *pSlot = UncFindSlot(lNumber, g_cSlots.load(std::memory_order_acquire));
  return pSlot != nullptr ? pSlot->pDef : nullptr;
}

bool UncCpFirstByte(const UNCCODEPAGE *pDef, uint16_t usCode, uint8_t *pbByte) noexcept {
  if (usCode >= UncLoad(pDef->lDirectLow) && usCode <= UncLoad(pDef->lDirectHigh)) {
    // The pair's code point is checked too: a page without any run has the
    // range 0..0 whatever its first pair holds. The pair before it must hold
    // another code point: the run may begin at the last of equal pairs.
    const int32_t lIndex = usCode - UncLoad(pDef->lDirectBase);
    if (lIndex >= 0 && lIndex < 256) {
      const UncCpPair pair = UncLoad(pDef->aPairs[lIndex]);
      if (pair.usCode == usCode && (lIndex == 0 || UncLoad(pDef->aPairs[lIndex - 1]).usCode != usCode)) {
        *pbByte = pair.bByte;
        return true;
      }
    }
  }
  return UncSearchPairs(pDef->aPairs, usCode, pbByte);
}

bool UncCpCodeToByte(const UNCCODEPAGE *pDef, uint16_t usCode, uint8_t *pbByte) noexcept {
  if ((usCode >> 8) == 0xF7u) {
    *pbByte = static_cast<uint8_t>(usCode & 0xFFu);
    return true;
  }
  return UncCpFirstByte(pDef, usCode, pbByte);
}

bool UncMapByte(const uint16_t *pMap, uint16_t usCode, uint8_t *pbByte) noexcept {
  if (const UNCCODEPAGE *pDef = UncOwnerOfMap(pMap); pDef != nullptr) return UncCpFirstByte(pDef, usCode, pbByte);
  for (int i = 0; i < 256; ++i) {
    if (UncLoad(pMap[i]) == usCode) {
      *pbByte = static_cast<uint8_t>(i);
      return true;
    }
  }
  return false;
}

const uint16_t *UncStringMap(int32_t lNumber) noexcept {
  const uint16_t *pMap = UncQueryCpMap(lNumber);
  if (pMap == nullptr && lNumber == UNC_CP_437) pMap = unctab::kCp437;
  return pMap;
}

extern "C" CPAPI CPRC UncRegisterCodePage(int32_t lNumber, const uint16_t *pusMap, int32_t fEbcdic,
                                          int32_t fReplace) noexcept {
  if (pusMap == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  std::lock_guard<std::mutex> guard(g_registerLock);
  const int32_t cSlots = g_cSlots.load(std::memory_order_relaxed);
  UncSlot *pSlot = UncFindSlot(lNumber, cSlots);
  if (pSlot != nullptr && fReplace == 0) return CPERR_EXISTS;
  if (pSlot == nullptr && cSlots >= UNC_MAX_CODEPAGES) return CPERR_OUT_OF_RESOURCES;
  const int32_t fNewEbcdic = fEbcdic != 0 ? 1 : 0;
  if (pSlot != nullptr) {
    // Overwritten in place: maps handed out and layers that use one see the
    // new page. The same map again (the built-ins registered by every user)
    // writes nothing.
    UNCCODEPAGE *pDef = pSlot->pDef;
    bool fSame = UncLoad(pDef->fEbcdic) == fNewEbcdic;
    for (int i = 0; fSame && i < 256; ++i) fSame = UncLoad(pDef->ausMap[i]) == pusMap[i];
    if (!fSame) {
      UncStore(pDef->fEbcdic, fNewEbcdic);
      UncCpBuildMap(pDef, pusMap);
    }
    return CP_OK;
  }
  // Made once and never freed: its map is used in place for the life of
  // the process.
  auto *pDef = static_cast<UNCCODEPAGE *>(MemGetHooks()->AllocZero(sizeof(UNCCODEPAGE)));
  if (pDef == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_MEMORY);
  pDef->fEbcdic = fNewEbcdic;
  UncCpBuildMap(pDef, pusMap);
  g_aSlots[cSlots].lNumber = lNumber;
  g_aSlots[cSlots].pDef = pDef;
  g_cSlots.store(cSlots + 1, std::memory_order_release);
  return CP_OK;
}

extern "C" CPAPI CPRC UncAddCodePage437(void) noexcept { return UncRegisterBuiltIn(UNC_CP_437, unctab::kCp437, 0); }
extern "C" CPAPI CPRC UncAddCodePage850(void) noexcept { return UncRegisterBuiltIn(UNC_CP_850, unctab::kCp850, 0); }
extern "C" CPAPI CPRC UncAddCodePage500(void) noexcept { return UncRegisterBuiltIn(UNC_CP_500, unctab::kCp500, 1); }
extern "C" CPAPI CPRC UncAddCodePage437Glyphs(void) noexcept {
  return UncRegisterBuiltIn(UNC_CP_437_GLYPHS, unctab::kCp437Glyphs, 0);
}
extern "C" CPAPI CPRC UncAddCodePage850Glyphs(void) noexcept {
  return UncRegisterBuiltIn(UNC_CP_850_GLYPHS, unctab::kCp850Glyphs, 0);
}
extern "C" CPAPI CPRC UncInitDefault(void) noexcept { return UncAddCodePage437(); }

extern "C" CPAPI const uint16_t *UncQueryCpMap(int32_t lNumber) noexcept {
  const UNCCODEPAGE *pDef = UncCpRegistered(lNumber);
  return pDef != nullptr ? pDef->ausMap : nullptr;
}

extern "C" CPAPI int32_t UncIsEbcdic(int32_t lNumber) noexcept {
  const UNCCODEPAGE *pDef = UncCpRegistered(lNumber);
  return pDef != nullptr ? UncLoad(pDef->fEbcdic) : 0;
}

extern "C" CPAPI CPRC UncBytesToUcs(uint16_t *pusDest, const uint8_t *pbSrc, int32_t cbSrc, int32_t lNumber,
                                    HCODEPAGE hCp, uint16_t usDefault) noexcept {
  if (pusDest == nullptr) {
    CpErrText(kModule, kLineBytesToUcsNoBuffer, "Output buffer == NULL, rc = %d", CPERR_ILLEGAL_PARAMETER);
    return CPERR_ILLEGAL_PARAMETER;
  }
  bool fBadHandle = false;
  const UNCCODEPAGE *pDef = UncPick(lNumber, hCp, &fBadHandle);
  if (fBadHandle) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_HANDLE);
  if (pDef == nullptr) {
    CpErrText(kModule, kLineBytesToUcsNoPage, "Codepage not found handle='0x%p' number='%d", static_cast<void *>(hCp),
              lNumber);
    return CPERR_ILLEGAL_USAGE;
  }
  if (cbSrc > 0 && pbSrc == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  int32_t i = 0;
  for (; i < cbSrc; ++i) {
    const uint16_t usCode = UncMapCode(pDef->ausMap, pbSrc[i]);
    pusDest[i] = usCode != 0 ? usCode : usDefault;
  }
  pusDest[i] = 0;
  return CP_OK;
}

extern "C" CPAPI CPRC UncStrToUcs(uint16_t *pusDest, const char *pszSrc, int32_t lNumber, HCODEPAGE hCp,
                                  uint16_t usDefault) noexcept {
  if (pusDest == nullptr) {
    CpErrText(kModule, kLineStrToUcsNoBuffer, "Output buffer == NULL, rc = %d", CPERR_ILLEGAL_PARAMETER);
    return CPERR_ILLEGAL_PARAMETER;
  }
  bool fBadHandle = false;
  const UNCCODEPAGE *pDef = UncPick(lNumber, hCp, &fBadHandle);
  if (fBadHandle) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_HANDLE);
  if (pDef == nullptr) {
    CpErrText(kModule, kLineStrToUcsNoPage, "Codepage not found handle='0x%p' number='%d", static_cast<void *>(hCp),
              lNumber);
    return CPERR_ILLEGAL_USAGE;
  }
  if (pszSrc == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const uint16_t usNoChar = hCp != nullptr && pDef->usDefault != 0 ? pDef->usDefault : usDefault;
  size_t i = 0;
  for (; pszSrc[i] != 0; ++i) {
    const uint16_t usCode = UncMapCode(pDef->ausMap, static_cast<uint8_t>(pszSrc[i]));
    pusDest[i] = usCode != 0 ? usCode : usNoChar;
  }
  pusDest[i] = 0;
  return CP_OK;
}

extern "C" CPAPI CPRC UncUcsToStr(const uint16_t *pusSrc, int32_t lCount, char *pszDest, int32_t lNumber,
                                  HCODEPAGE hCp, uint8_t bDefault) noexcept {
  if (pusSrc == nullptr) return CP_OK;
  if (pszDest == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  bool fBadHandle = false;
  const UNCCODEPAGE *pDef = UncPick(lNumber, hCp, &fBadHandle);
  if (fBadHandle) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_HANDLE);
  if (pDef == nullptr) {
    CpErrText(kModule, kLineUcsToStrNoPage, "Code page '%d' not found", lNumber);
    return CPERR_ILLEGAL_PARAMETER;
  }
  int32_t n = 0;
  for (; n < lCount && pusSrc[n] != 0; ++n) {
    uint8_t b = bDefault;
    UncCpCodeToByte(pDef, pusSrc[n], &b);
    pszDest[n] = static_cast<char>(b);
  }
  pszDest[n] = 0;
  return CP_OK;
}

extern "C" CPAPI CPRC UncCharToByte(uint16_t usCode, int32_t lNumber, HCODEPAGE hCp, uint8_t *pbByte) noexcept {
  if (pbByte == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (usCode == 0) {
    *pbByte = 0;
    return CP_OK;
  }
  bool fBadHandle = false;
  const UNCCODEPAGE *pDef = UncPick(lNumber, hCp, &fBadHandle);
  if (fBadHandle) {
    *pbByte = 0;
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_HANDLE);
  }
  if (pDef == nullptr) {
    CpErrText(kModule, kLineCharToByteNoPage, "Codepage not found='%d' rc = %d", lNumber, CPERR_ILLEGAL_USAGE);
    *pbByte = 0;
    return CPERR_ILLEGAL_USAGE;
  }
  uint8_t b = 0;
  UncCpCodeToByte(pDef, usCode, &b);
  *pbByte = b;
  return CP_OK;
}

extern "C" CPAPI int32_t UncUtf8ToStr(char *pszDest, int32_t cbDest, const char *pszSrc, int32_t lNumber,
                                      int32_t lLength, uint8_t bDefault) noexcept {
  const UNCCODEPAGE *pDef = UncCpRegistered(lNumber);
  if (pDef == nullptr) {
    CpErrText(kModule, kLineUtf8ToStrNoPage, "Error getting codepage '%d'", lNumber);
    // Nothing produced, yet the destination is a string like after any call.
    if (pszDest != nullptr && cbDest > 0) pszDest[0] = 0;
    return 0;
  }
  if (pszDest == nullptr || cbDest <= 0) return 0;
  int32_t n = 0;
  if (pszSrc != nullptr) {
    const char *p = pszSrc;
    uint16_t usCode = 0;
    // The first byte of a code point wins, as a search of the map from byte
    // 0 upwards finds it.
    for (int32_t lDone = 0; (lLength < 0 || lDone < lLength) && cbDest - n >= 2 && UncUtf8Next(p, usCode); ++lDone) {
      uint8_t b = bDefault;
      UncCpFirstByte(pDef, usCode, &b);
      pszDest[n++] = static_cast<char>(b);
    }
  }
  pszDest[n] = 0;
  return n;
}

extern "C" CPAPI char *UncStrToUtf8Dup(const char *pszSrc, int32_t lNumber, int32_t cbSrc) noexcept {
  const UNCCODEPAGE *pDef = UncCpRegistered(lNumber);
  if (pDef == nullptr || pszSrc == nullptr) return nullptr;
  const size_t cb = cbSrc < 0 ? std::strlen(pszSrc) : static_cast<size_t>(cbSrc);
  const auto *pb = reinterpret_cast<const uint8_t *>(pszSrc);
  // Both passes read one copy: a registration of the number between them
  // must not make the second pass longer than the first.
  uint16_t ausMap[256];
  for (int i = 0; i < 256; ++i) ausMap[i] = UncMapCode(pDef->ausMap, static_cast<uint8_t>(i));
  uint64_t ullSize = 1;
  for (size_t i = 0; i < cb; ++i) {
    const uint16_t c = ausMap[pb[i]];
    ullSize += c == 0 || c < 0x80 ? 1 : (c < 0x800 ? 2 : 3);
  }
  if (ullSize > UINT32_MAX) return nullptr;
  auto *pszOut = static_cast<char *>(MemGetHooks()->AllocZero(static_cast<uint32_t>(ullSize)));
  if (pszOut == nullptr) return nullptr;
  auto *pOut = reinterpret_cast<uint8_t *>(pszOut);
  for (size_t i = 0; i < cb; ++i) {
    const uint16_t c = ausMap[pb[i]];
    if (c == 0)
      *pOut++ = 0x20;
    else
      pOut += UncUtf8Put(c, pOut);
  }
  *pOut = 0;
  return pszOut;
}

extern "C" CPAPI CPRC UncBuildXlateTable(const uint16_t *pusTarget, const uint16_t *pusSource, uint8_t *pbTable,
                                         uint8_t bDefault) noexcept {
  if (pusTarget == nullptr || pusSource == nullptr) return CPERR_NOT_FOUND;
  if (pbTable == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  UncCpPair aPairs[256];
  UncSortPairs(aPairs, pusTarget);
  for (int i = 0; i < 256; ++i) {
    uint8_t b = bDefault;
    const uint16_t usCode = UncLoad(pusSource[i]);
    if (usCode != 0) UncSearchPairs(aPairs, usCode, &b);
    pbTable[i] = b;
  }
  return CP_OK;
}

extern "C" CPAPI CPRC UncQueryXlateTable(int32_t lTarget, int32_t lSource, uint8_t *pbTable,
                                         uint8_t bDefault) noexcept {
  return UncBuildXlateTable(UncQueryCpMap(lTarget), UncQueryCpMap(lSource), pbTable, bDefault);
}

extern "C" CPAPI CPRC UncQueryEntity(char *pszDest, uint16_t usCode, int32_t lNumber) noexcept {
  uint8_t abTable[256];
  const CPRC rc = UncQueryXlateTable(lNumber, UNC_CP_437, abTable, kEntityDefault);
  if (rc != CP_OK) return CpErrRecordMsg(kModule, kLineEntityTable, "Error querying conversion table", rc);
  const Entity *pEntity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                       [usCode](const Entity &e) { return e.usCode == usCode; });
  if (pEntity == std::end(kEntities)) return CPERR_NOT_FOUND;
  if (pszDest == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  size_t i = 0;
  for (; pEntity->pszRef[i] != 0; ++i)
    pszDest[i] = static_cast<char>(abTable[static_cast<uint8_t>(pEntity->pszRef[i])]);
  pszDest[i] = 0;
  return CP_OK;
}

extern "C" CPAPI uint16_t *UncInitControlMap(uint16_t *pusMap, int32_t fEbcdic) noexcept {
  if (pusMap == nullptr) return nullptr;
  if (fEbcdic == 0) {
    for (uint16_t i = 0; i < 32; ++i)
      if (i != 21) pusMap[i] = i;
    pusMap[32] = 32;
    pusMap[127] = 127;
    pusMap[255] = 160;
    return pusMap;
  }
  struct Entry {
    uint8_t bByte;
    uint16_t usCode;
  };
  static constexpr Entry kEbcdic[] = {
      {0x00, 0},   {0x01, 1},   {0x02, 2},   {0x03, 3},   {0x37, 4},   {0x2D, 5},  {0x2E, 6},  {0x2F, 7},
      {0x16, 8},   {0x05, 9},   {0x15, 10},  {0x0B, 11},  {0x0C, 12},  {0x0D, 13}, {0x0E, 14}, {0x0F, 15},
      {0x10, 16},  {0x11, 17},  {0x12, 18},  {0x13, 19},  {0x3C, 20},  {0x3D, 21}, {0x32, 22}, {0x26, 23},
      {0x18, 24},  {0x19, 25},  {0x3F, 26},  {0x27, 27},  {0x1C, 28},  {0x1D, 29}, {0x1E, 30}, {0x1F, 31},
      {0x07, 127}, {0x40, 32},  {0x41, 160}};
  for (const Entry &e : kEbcdic) pusMap[e.bByte] = e.usCode;
  return pusMap;
}

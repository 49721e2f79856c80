// String search, comparison and in-place change: case-insensitive search,
// replacement, trimming, padding and bounded copies on byte strings.
// White space is the C locale's: blank, tab, line feed, vertical tab, form
// feed and carriage return; case folding maps A to Z only.
//
// Record lines of the string utilities: the kLine... constants here and in
// cpstring_heap.cpp and cpstring_tok.cpp (222, 1868, 1588, ...) are fixed
// record ids: readers of trace files search for them, so they are not
// positions in these sources and stay as they are when the code moves. Sites
// without such an id use __LINE__.
#include <cstring>

#include "cp/cperr.h"
#include "cpmem.h"
#include "cprc.h"
#include "cpstring.h"

namespace {

constexpr const char kModule[] = "cpstring.c";
constexpr int32_t kLineTrimStartNull = 222;
constexpr int32_t kLineTrimEndNull = 327;
constexpr int32_t kLineFindAlloc = 2122;
constexpr int32_t kReplaceLimit = 100;
constexpr size_t kFindLocalSize = 256;

constexpr const char kMsgStringNull[] = "Illegal parameter: string pointer is NULL";

constexpr char CpLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }
constexpr bool CpIsSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
constexpr bool CpIsBlankStop(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\f' || ch == '\n' || ch == '\r';
}
constexpr bool CpIsBlank(char ch) { return ch == ' '; }

// Membership in a NUL-terminated set; the terminator itself is never a member.
bool CpInSet(const char *pszSet, char ch) {
  if (pszSet == nullptr || ch == 0) return false;
  for (; *pszSet != 0; ++pszSet)
    if (*pszSet == ch) return true;
  return false;
}

template <bool (*IsTrimmed)(char)>
int32_t CpTrimLeft(char *psz) {
  size_t cch = 0;
  while (psz[cch] != 0 && IsTrimmed(psz[cch])) ++cch;
  if (cch != 0) std::memmove(psz, psz + cch, std::strlen(psz + cch) + 1);
  return static_cast<int32_t>(cch);
}

template <bool (*IsTrimmed)(char)>
int32_t CpTrimRight(char *psz) {
  const size_t cchAll = std::strlen(psz);
  size_t cch = cchAll;
  while (cch > 0 && IsTrimmed(psz[cch - 1])) --cch;
  psz[cch] = 0;
  return static_cast<int32_t>(cchAll - cch);
}

// The trim operations' common entry: a NULL string is reported (at the line
// of the end the operation starts with) and trims nothing; the right end is
// trimmed before the left so the left shift moves fewer bytes.
template <bool kLeft, bool kRight, bool (*IsTrimmed)(char)>
int32_t CpTrimChecked(char *psz) {
  if (psz == nullptr) {
    CpErrText(kModule, kLeft ? kLineTrimStartNull : kLineTrimEndNull, "%s", kMsgStringNull);
    return 0;
  }
  int32_t lTrimmed = 0;
  if constexpr (kRight) lTrimmed += CpTrimRight<IsTrimmed>(psz);
  if constexpr (kLeft) lTrimmed += CpTrimLeft<IsTrimmed>(psz);
  return lTrimmed;
}

// Replacement within cbSize bytes (SIZE_MAX when the caller knows no size).
CPRC CpReplaceAll(char *psz, size_t cbSize, const char *pszOld, const char *pszNew, int32_t *plCount) {
  *plCount = 0;
  if (psz == nullptr || pszOld == nullptr || pszNew == nullptr || *pszOld == 0) return CPERR_ILLEGAL_PARAMETER;
  size_t cch = strnlen(psz, cbSize);
  if (cch == cbSize) return CPERR_ILLEGAL_PARAMETER;  // not terminated inside the buffer
  const size_t cchOld = std::strlen(pszOld);
  const size_t cchNew = std::strlen(pszNew);
  for (int32_t i = 0; i < kReplaceLimit; ++i) {
    char *pFound = std::strstr(psz, pszOld);
    if (pFound == nullptr) break;
    if (cchNew > cchOld && cchNew - cchOld >= cbSize - cch) return CPERR_BUFFER_TOO_SMALL;
    const size_t offTail = static_cast<size_t>(pFound - psz) + cchOld;
    std::memmove(pFound + cchNew, psz + offTail, cch - offTail + 1);
    std::memcpy(pFound, pszNew, cchNew);
    cch = cch - cchOld + cchNew;
    ++*plCount;
  }
  return CP_OK;
}

}  // namespace

extern "C" CPAPI char *StrFindNoCase(const char *pszText, const char *pszPattern) noexcept {
  if (pszText == nullptr || pszPattern == nullptr) return nullptr;
  if (*pszPattern == 0) return const_cast<char *>(pszText);

  const size_t cchPattern = std::strlen(pszPattern);
  char achLocal[kFindLocalSize];
  char *pszLower = achLocal;
  if (cchPattern >= kFindLocalSize) {
    pszLower = nullptr;
    if (cchPattern < UINT32_MAX)
      pszLower = static_cast<char *>(MemGetHooks()->AllocZero(static_cast<uint32_t>(cchPattern + 1)));
    if (pszLower == nullptr) {
      CpErrText(kModule, kLineFindAlloc, "Error allocating '%d' bytes for charset buffer",
                cchPattern >= INT32_MAX ? INT32_MAX : static_cast<int>(cchPattern + 1));
      return nullptr;
    }
  }
  for (size_t i = 0; i <= cchPattern; ++i) pszLower[i] = CpLower(pszPattern[i]);

  const char *pszMatch = nullptr;
  for (const char *p = pszText; *p != 0 && pszMatch == nullptr; ++p) {
    size_t j = 0;
    while (pszLower[j] != 0 && CpLower(p[j]) == pszLower[j]) ++j;
    if (pszLower[j] == 0) pszMatch = p;
    else if (p[j] == 0) break;  // the rest of the text is shorter than the pattern
  }
  if (pszLower != achLocal) MemGetHooks()->Free(pszLower);
  return const_cast<char *>(pszMatch);
}

extern "C" CPAPI int32_t StrCompare(const char *psz1, const char *psz2) noexcept {
  const bool fEmpty1 = psz1 == nullptr || *psz1 == 0;
  const bool fEmpty2 = psz2 == nullptr || *psz2 == 0;
  if (fEmpty1 && fEmpty2) return 0;
  if (fEmpty1) return 1;
  if (fEmpty2) return -1;
  const auto *p1 = reinterpret_cast<const unsigned char *>(psz1);
  const auto *p2 = reinterpret_cast<const unsigned char *>(psz2);
  while (*p1 != 0 && *p1 == *p2) ++p1, ++p2;
  return static_cast<int32_t>(*p1) - static_cast<int32_t>(*p2);
}

extern "C" CPAPI int32_t StrStartsWith(const char *psz, const char *pszPrefix, int32_t fExact) noexcept {
  if (psz == nullptr) psz = "";
  if (pszPrefix == nullptr) pszPrefix = "";
  for (; *pszPrefix != 0; ++psz, ++pszPrefix) {
    if (*psz == 0) return 0;  // the prefix is longer
    if (fExact != 0 ? *psz != *pszPrefix : CpLower(*psz) != CpLower(*pszPrefix)) return 0;
  }
  return 1;
}

extern "C" CPAPI int32_t StrEndsWithChar(const char *psz, char ch) noexcept {
  if (psz == nullptr || *psz == 0) return 0;
  return psz[std::strlen(psz) - 1] == ch ? 1 : 0;
}

extern "C" CPAPI int32_t StrIsEmpty(const char *psz) noexcept { return (psz == nullptr || *psz == 0) ? 1 : 0; }

extern "C" CPAPI const char *StrOrEmpty(const char *psz) noexcept { return psz != nullptr ? psz : ""; }

extern "C" CPAPI const char *StrNullIfEmpty(const char *psz) noexcept {
  return (psz == nullptr || *psz == 0) ? nullptr : psz;
}

extern "C" CPAPI int32_t StrIsUniform(const char *psz, const char *pszSet) noexcept {
  if (psz == nullptr) return 1;
  for (const char *p = psz; *p != 0; ++p)
    if (*p != *psz && !CpInSet(pszSet, *p)) return 0;
  return 1;
}

extern "C" CPAPI char *StrSpan(const char *psz, const char *pszSet) noexcept {
  if (psz == nullptr) return nullptr;
  while (CpInSet(pszSet, *psz)) ++psz;
  return const_cast<char *>(psz);
}

extern "C" CPAPI char *StrToBlank(const char *psz) noexcept {
  if (psz == nullptr) return nullptr;
  while (*psz != 0 && !CpIsBlankStop(*psz)) ++psz;
  return const_cast<char *>(psz);
}

extern "C" CPAPI char *StrToSpace(const char *psz) noexcept {
  if (psz == nullptr) return nullptr;
  while (*psz != 0 && !CpIsSpace(*psz)) ++psz;
  return const_cast<char *>(psz);
}

extern "C" CPAPI char *StrSkipSpace(const char *psz) noexcept {
  if (psz == nullptr) return nullptr;
  while (CpIsSpace(*psz)) ++psz;
  return const_cast<char *>(psz);
}

extern "C" CPAPI char *StrCut(char *psz, char ch) noexcept {
  if (psz == nullptr || ch == 0) return psz;
  char *p = std::strchr(psz, ch);
  if (p != nullptr) *p = 0;
  return psz;
}

extern "C" CPAPI char *StrAppendChar(char *psz, char ch) noexcept {
  if (psz == nullptr || ch == 0) return psz;
  const size_t cch = std::strlen(psz);
  psz[cch] = ch;
  psz[cch + 1] = 0;
  return psz;
}

extern "C" CPAPI char *StrPad(char *psz, int32_t lLength) noexcept {
  if (psz == nullptr || lLength < 0) return psz;
  const size_t cchWanted = static_cast<size_t>(lLength);
  const size_t cch = strnlen(psz, cchWanted);
  if (cch < cchWanted) std::memset(psz + cch, ' ', cchWanted - cch);
  psz[cchWanted] = 0;
  return psz;
}

extern "C" CPAPI int32_t StrReplaceChars(char *pszDst, const char *pszSrc, const char *pszSet, char ch) noexcept {
  if (pszDst == nullptr || pszSrc == nullptr) return 0;
  int32_t lCount = 0;
  size_t i = 0;
  for (; pszSrc[i] != 0; ++i) {
    if (CpInSet(pszSet, pszSrc[i])) {
      pszDst[i] = ch;
      ++lCount;
    } else {
      pszDst[i] = pszSrc[i];
    }
  }
  pszDst[i] = 0;
  return lCount;
}

extern "C" CPAPI int32_t StrRemoveChars(char *psz, const char *pszSet) noexcept {
  if (psz == nullptr) return 0;
  char *d = psz;
  int32_t lCount = 0;
  for (const char *p = psz; *p != 0; ++p) {
    if (CpInSet(pszSet, *p))
      ++lCount;
    else
      *d++ = *p;
  }
  *d = 0;
  return lCount;
}

extern "C" CPAPI int32_t StrReplaceAll(char *psz, const char *pszOld, const char *pszNew) noexcept {
  int32_t lCount = 0;
  CpReplaceAll(psz, SIZE_MAX, pszOld, pszNew, &lCount);
  return lCount;
}

extern "C" CPAPI CPRC StrReplaceAllSized(char *psz, int32_t cbSize, const char *pszOld, const char *pszNew,
                                         int32_t *plCount) noexcept {
  int32_t lCount = 0;
  CPRC rc = CPERR_ILLEGAL_PARAMETER;
  if (cbSize > 0) rc = CpReplaceAll(psz, static_cast<size_t>(cbSize), pszOld, pszNew, &lCount);
  if (plCount != nullptr) *plCount = lCount;
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  return CP_OK;
}

extern "C" CPAPI int32_t StrTrimLeft(char *psz) noexcept { return CpTrimChecked<true, false, CpIsSpace>(psz); }
extern "C" CPAPI int32_t StrTrimRight(char *psz) noexcept { return CpTrimChecked<false, true, CpIsSpace>(psz); }
extern "C" CPAPI int32_t StrTrim(char *psz) noexcept { return CpTrimChecked<true, true, CpIsSpace>(psz); }
extern "C" CPAPI int32_t StrTrimLeftBlanks(char *psz) noexcept { return CpTrimChecked<true, false, CpIsBlank>(psz); }
extern "C" CPAPI int32_t StrTrimRightBlanks(char *psz) noexcept { return CpTrimChecked<false, true, CpIsBlank>(psz); }
extern "C" CPAPI int32_t StrTrimBlanks(char *psz) noexcept { return CpTrimChecked<true, true, CpIsBlank>(psz); }

extern "C" CPAPI int32_t StrChomp(char *psz) noexcept {
  if (psz == nullptr) return 0;
  size_t cch = std::strlen(psz);
  int32_t lRemoved = 0;
  while (lRemoved < 2 && cch > 0 && (psz[cch - 1] == '\n' || psz[cch - 1] == '\r')) {
    psz[--cch] = 0;
    ++lRemoved;
  }
  return lRemoved;
}

extern "C" CPAPI CPRC StrCopyIfFits(char *pszDst, int32_t cbSize, const char *pszSrc) noexcept {
  if (pszDst == nullptr || pszSrc == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (cbSize <= 0) return CPERR_OUT_OF_RANGE;
  const size_t cch = strnlen(pszSrc, static_cast<size_t>(cbSize));
  if (cch >= static_cast<size_t>(cbSize)) return CPERR_OUT_OF_RANGE;
  std::memcpy(pszDst, pszSrc, cch + 1);
  return CP_OK;
}

extern "C" CPAPI void StrCopyBounded(char *pszDst, int32_t cbSize, const char *pszSrc) noexcept {
  if (pszDst == nullptr || cbSize <= 0) return;
  size_t cch = 0;
  if (pszSrc != nullptr) {
    cch = strnlen(pszSrc, static_cast<size_t>(cbSize) - 1);
    std::memcpy(pszDst, pszSrc, cch);
  }
  pszDst[cch] = 0;
}

extern "C" CPAPI char *StrCopyN(char *pszDst, const char *pszSrc, int32_t n) noexcept {
  if (pszDst == nullptr || n < 0) return pszDst;
  size_t cch = 0;
  if (pszSrc != nullptr) {
    cch = strnlen(pszSrc, static_cast<size_t>(n));
    std::memcpy(pszDst, pszSrc, cch);
  }
  pszDst[cch] = 0;
  return pszDst;
}

extern "C" CPAPI char *StrToField(char *pszDst, const char *pszSrc, int32_t lWidth, char chFill) noexcept {
  if (pszDst == nullptr || lWidth <= 0) return pszDst;
  std::memset(pszDst, chFill, static_cast<size_t>(lWidth));
  if (pszSrc != nullptr) std::memcpy(pszDst, pszSrc, strnlen(pszSrc, static_cast<size_t>(lWidth)));
  return pszDst;
}

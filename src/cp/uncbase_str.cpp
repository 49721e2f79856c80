// Wide strings and UTF-8: length, copies, comparisons with and without
// case, search, trimming, decimal parsing, digit and letter classes, case
// mapping, and the conversions between wide strings and UTF-8 (one of them
// escaping what is special in XML).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "cp/cperr.h"
#include "cp/uncbase_pvt.h"
#include "cp/uncbase_tables.h"
#include "cprc.h"

using uncbase::kModule;

namespace {

// Works on 0-terminated strings of 16-bit code units and keeps no state between calls. The
// exported comparisons, searches and UTF-8 writers are thin entries over shared templates, whose
// flag adds case folding through UncToUpper or XML escaping. Case mapping and the digit and letter
// classes are binary searches of constant tables, so they depend on the order of those tables.
// NULL input mostly yields a quiet neutral result; only UncStrParseDecimal and UncUtf8Len record
// an error for it.
constexpr int32_t kLineUtf8LenNull = 679;
constexpr int32_t kLineParseNull = 987;

// Must stay ascending and without overlaps for the search in UncInRanges. The range from 0x0BE7
// holds nine code points and the others ten, so an offset into a range is not always the digit's
// value.
constexpr unctab::UncRange kDigitRanges[] = {
    {0x0030, 0x0039}, {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09EF},
    {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE7, 0x0BEF}, {0x0C66, 0x0C6F},
    {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0xFF10, 0xFF19}};

// Finds the first range that does not end before c, then checks that it has begun. With the digit
// ranges, 0x0665 lands on 0x0660 to 0x0669 and is inside; 0x0041 lands on the same range but lies
// below its start.
bool UncInRanges(const unctab::UncRange *pFirst, const unctab::UncRange *pEnd, uint16_t c) noexcept {
  const unctab::UncRange *p =
      std::lower_bound(pFirst, pEnd, c, [](const unctab::UncRange &r, uint16_t v) { return r.usLast < v; });
  return p != pEnd && p->usFirst <= c;
}

// Needs kCaseTable ascending by usCode. A code point without an entry gives nullptr, which
// UncToUpper and UncToLower turn into the unchanged code point.
const unctab::UncCaseEntry *UncCaseFind(uint16_t c) noexcept {
  const unctab::UncCaseEntry *pEnd = unctab::kCaseTable + unctab::kCaseCount;
  const unctab::UncCaseEntry *p = std::lower_bound(
      unctab::kCaseTable, pEnd, c, [](const unctab::UncCaseEntry &e, uint16_t v) { return e.usCode < v; });
  return p != pEnd && p->usCode == c ? p : nullptr;
}

bool UncIsBlankCode(uint16_t c) noexcept { return c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200D); }

// The comparisons' NULL rules: true when they decide, with the result.
bool UncNullOrder(const void *p1, const void *p2, int32_t *plResult) noexcept {
  // *plResult stays untouched when both pointers are set. A NULL sorts before any string, even an
  // empty one, and two NULLs are equal.
  if (p1 != nullptr && p2 != nullptr) return false;
  *plResult = p1 == p2 ? 0 : (p1 == nullptr ? -1 : 1);
  return true;
}

template <bool kFold>
int32_t UncCompare(const uint16_t *a, const uint16_t *b) noexcept {
  int32_t lResult = 0;
  if (UncNullOrder(a, b, &lResult)) return lResult;
  for (;; ++a, ++b) {
    const uint16_t ca = kFold ? UncToUpper(*a) : *a;
    const uint16_t cb = kFold ? UncToUpper(*b) : *b;
    // The test for 0 ends the loop on equal strings. A shorter string ends by the difference
    // instead, as its 0 meets a unit: "abc" against "ab" gives 0x63 - 0 = 99. Differences of
    // 16-bit values cannot overflow the result.
    if (ca != cb || ca == 0) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
}

template <bool kFold>
int32_t UncFind(const uint16_t *pusz, const uint16_t *puszFind) noexcept {
  // An empty search string counts as not found, unlike with strstr, which finds it at the start.
  if (pusz == nullptr || puszFind == nullptr || *puszFind == 0) return -1;
  for (int32_t i = 0; pusz[i] != 0; ++i) {
    int32_t j = 0;
    while (puszFind[j] != 0 && pusz[i + j] != 0 &&
           (kFold ? UncToUpper(pusz[i + j]) == UncToUpper(puszFind[j]) : pusz[i + j] == puszFind[j]))
      ++j;
    if (puszFind[j] == 0) return i;
    if (pusz[i + j] == 0) return -1;  // the rest is shorter than what is searched
  }
  return -1;
}

// The UTF-8 bytes of a code point, or its XML escape; returns their number.
template <bool kXml>
int UncEncode(uint16_t c, uint8_t *pb) noexcept {
  if constexpr (kXml) {
    const char *pszEscape = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
    if (pszEscape != nullptr) {
      const size_t cch = std::strlen(pszEscape);
      std::memcpy(pb, pszEscape, cch);
      return static_cast<int>(cch);
    }
  }
  return UncUtf8Put(c, pb);
}

template <bool kXml>
CPRC UncToUtf8(char *pszDest, int32_t cbDest, const uint16_t *pusSrc, int32_t lCount) noexcept {
  if (cbDest <= 0 || pszDest == nullptr || pusSrc == nullptr) return CP_OK;
  // A count that is given is taken as it is: a 0 unit inside it does not end the loop, so that
  // many units must be readable.
  const int32_t lUnits = lCount < 0 ? UncStrLen(pusSrc) : lCount;
  const size_t cbRoom = static_cast<size_t>(cbDest);
  size_t n = 0;
  CPRC rc = CP_OK;
  for (int32_t i = 0; i < lUnits; ++i) {
    // Large enough for the longest escape, "&amp;" with 5 bytes.
    uint8_t ab[6];
    const size_t cb = static_cast<size_t>(UncEncode<kXml>(pusSrc[i], ab));
    // A character or escape is written whole or not at all, with one byte kept for the closing 0.
    // For "a&" as XML into 6 bytes, the escape would need 1 + 5 + 1 = 7, so the result is "a" with
    // CPERR_BUFFER_TOO_SMALL.
    if (n + cb + 1 > cbRoom) {
      rc = CPERR_BUFFER_TOO_SMALL;
      break;
    }
    std::memcpy(pszDest + n, ab, cb);
    n += cb;
  }
  pszDest[n] = 0;
  return rc;
}

}  // namespace

extern "C" CPAPI int32_t UncStrLen(const uint16_t *pusz) noexcept {
  if (pusz == nullptr) return 0;
  int32_t n = 0;
  while (pusz[n] != 0) ++n;
  return n;
}

extern "C" CPAPI uint16_t *UncStrDupHooks(const CPMEMHOOKS *pHooks, const uint16_t *pusz) noexcept {
  if (pHooks == nullptr || pusz == nullptr) return nullptr;
  // Computed in 64 bits because the allocator takes a 32-bit size: 2147483647 units and the 0 make
  // 4294967296 bytes, one more than UINT32_MAX, and are refused below.
  const uint64_t ullBytes = (static_cast<uint64_t>(UncStrLen(pusz)) + 1) * sizeof(uint16_t);
  if (ullBytes > UINT32_MAX) return nullptr;
  auto *pCopy = static_cast<uint16_t *>(pHooks->AllocZero(static_cast<uint32_t>(ullBytes)));
  if (pCopy != nullptr) std::memcpy(pCopy, pusz, static_cast<size_t>(ullBytes));
  return pCopy;
}

extern "C" CPAPI uint16_t *UncStrDup(const uint16_t *pusz) noexcept { return UncStrDupHooks(MemGetHooks(), pusz); }

extern "C" CPAPI int32_t UncStrCmp(const uint16_t *pusz1, const uint16_t *pusz2) noexcept {
  return UncCompare<false>(pusz1, pusz2);
}

extern "C" CPAPI int32_t UncStrICmp(const uint16_t *pusz1, const uint16_t *pusz2) noexcept {
  return UncCompare<true>(pusz1, pusz2);
}

extern "C" CPAPI int32_t UncStrChr(const uint16_t *pusz, uint16_t usCode) noexcept {
  if (pusz == nullptr) return -1;
  for (int32_t i = 0;; ++i) {
    // Compared before the end is tested, so a search for 0 finds the terminator and returns the
    // length.
    if (pusz[i] == usCode) return i;
    if (pusz[i] == 0) return -1;
  }
}

extern "C" CPAPI int32_t UncStrStr(const uint16_t *pusz, const uint16_t *puszFind) noexcept {
  return UncFind<false>(pusz, puszFind);
}

extern "C" CPAPI int32_t UncStrIStr(const uint16_t *pusz, const uint16_t *puszFind) noexcept {
  return UncFind<true>(pusz, puszFind);
}

extern "C" CPAPI int32_t UncStrFirstOf(const uint16_t *pusz, const uint16_t *puszSet) noexcept {
  if (pusz == nullptr || puszSet == nullptr || *pusz == 0) return -1;
  // The order of the set decides, not the position in the string: "abc" with the set "cb" gives 2,
  // for the c.
  for (; *puszSet != 0; ++puszSet)
    for (int32_t i = 0; pusz[i] != 0; ++i)
      if (pusz[i] == *puszSet) return i;
  return -1;
}

extern "C" CPAPI int32_t UncIsBlank(const uint16_t *pusz) noexcept {
  if (pusz == nullptr) return 1;
  for (; *pusz != 0; ++pusz)
    if (!UncIsBlankCode(*pusz)) return 0;
  return 1;
}

extern "C" CPAPI int32_t UncStrTrimRight(uint16_t *pusz) noexcept {
  int32_t n = UncStrLen(pusz);
  int32_t lTrimmed = 0;
  // Only U+0020 is trimmed, not the other blanks that UncIsBlank accepts. A NULL string has length
  // 0 here and is never touched.
  while (n > 0 && pusz[n - 1] == 0x20) {
    pusz[--n] = 0;
    ++lTrimmed;
  }
  return lTrimmed;
}

// Changes the caller's string: spaces within the counted part become 0, so it must be writable.
// Text without digits gives 0 and CP_OK.
extern "C" CPAPI CPRC UncStrParseDecimal(uint16_t *pusz, int32_t lCount, int32_t *plValue) noexcept {
  if (pusz == nullptr || plValue == nullptr) return CpErrRecord(kModule, kLineParseNull, CPERR_ILLEGAL_PARAMETER);
  if (lCount <= 0) {
    *plValue = 0;
    return CP_OK;
  }
  // Counted within the string: a count beyond its end stops at the 0.
  const int32_t lUnits = std::min(lCount, UncStrLen(pusz));
  for (int32_t i = 0; i < lUnits; ++i) {
    if (pusz[i] == 0x20) {
      pusz[i] = 0;
      --lCount;
    }
  }
  lCount = std::min(lCount, lUnits);
  uint32_t ulValue = 0;  // unsigned: an overlong number wraps instead of overflowing
  uint32_t ulWeight = 1;
  // Reads from the last digit to the left and stops at the first unit that is no digit. "42  "
  // with a count of 4 has its count reduced to 2, then adds 2 * 1 and 4 * 10.
  for (int32_t i = lCount - 1; i >= 0 && pusz[i] >= 0x30 && pusz[i] <= 0x39; --i) {
    ulValue += static_cast<uint32_t>(pusz[i] - 0x30) * ulWeight;
    ulWeight *= 10;
  }
  *plValue = static_cast<int32_t>(ulValue);
  return CP_OK;
}

extern "C" CPAPI int32_t UncDigitValue(uint16_t usCode, int32_t *plValue) noexcept {
  // ASCII digits only: U+0665 passes UncIsDigit but gives 0 and the value -1 here.
  const bool fDigit = usCode >= 0x30 && usCode <= 0x39;
  if (plValue != nullptr) *plValue = fDigit ? usCode - 0x30 : -1;
  return fDigit ? 1 : 0;
}

extern "C" CPAPI int32_t UncHexDigitValue(uint16_t usCode, int32_t *plValue) noexcept {
  // The three ranges are disjoint, so at most one replaces the -1; 'b' gives 0x62 - 0x61 + 10 =
  // 11.
  int32_t lValue = -1;
  if (usCode >= 0x30 && usCode <= 0x39) lValue = usCode - 0x30;
  if (usCode >= 0x41 && usCode <= 0x46) lValue = usCode - 0x41 + 10;
  if (usCode >= 0x61 && usCode <= 0x66) lValue = usCode - 0x61 + 10;
  if (plValue != nullptr) *plValue = lValue;
  return lValue >= 0 ? 1 : 0;
}

extern "C" CPAPI int32_t UncIsDigit(uint16_t usCode) noexcept {
  return UncInRanges(std::begin(kDigitRanges), std::end(kDigitRanges), usCode) ? 1 : 0;
}

extern "C" CPAPI int32_t UncIsLetter(uint16_t usCode) noexcept {
  return UncInRanges(unctab::kLetterRanges, unctab::kLetterRanges + unctab::kLetterRangeCount, usCode) ? 1 : 0;
}

extern "C" CPAPI uint16_t UncToUpper(uint16_t usCode) noexcept {
  const unctab::UncCaseEntry *p = UncCaseFind(usCode);
  return p != nullptr ? p->usUpper : usCode;
}

extern "C" CPAPI uint16_t UncToLower(uint16_t usCode) noexcept {
  const unctab::UncCaseEntry *p = UncCaseFind(usCode);
  return p != nullptr ? p->usLower : usCode;
}

extern "C" CPAPI int32_t UncCompareChars(const void *pv1, const void *pv2) noexcept {
  int32_t lResult = 0;
  if (UncNullOrder(pv1, pv2, &lResult)) return lResult;
  const uint16_t c1 = *static_cast<const uint16_t *>(pv1);
  const uint16_t c2 = *static_cast<const uint16_t *>(pv2);
  return c1 < c2 ? -1 : (c1 > c2 ? 1 : 0);
}

extern "C" CPAPI int32_t UncByteStrCmp(const char *psz1, const char *psz2) noexcept {
  int32_t lResult = 0;
  if (UncNullOrder(psz1, psz2, &lResult)) return lResult;
  // Compared as unsigned bytes, so that those from 0x80 up sort after ASCII even where char is
  // signed.
  const auto *a = reinterpret_cast<const uint8_t *>(psz1);
  const auto *b = reinterpret_cast<const uint8_t *>(psz2);
  for (;; ++a, ++b)
    if (*a != *b || *a == 0) return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

extern "C" CPAPI int32_t UncUtf8Len(const char *pszUtf8) noexcept {
  if (pszUtf8 == nullptr) {
    CpErrText(kModule, kLineUtf8LenNull, "Null string passed to UTF8 strlen function");
    return 0;
  }
  // Counts with the decoder that UncUtf8ToUcs uses, so this length plus 1 is a large enough
  // lDestSize for the whole string.
  int32_t n = 0;
  uint16_t c = 0;
  while (n < INT32_MAX && UncUtf8Next(pszUtf8, c)) ++n;
  return n;
}

// Text that does not fit is cut without an error, unlike in UncToUtf8: "abcdef" into 4 units gives
// "abc" and CP_OK. A NULL source gives an empty string.
extern "C" CPAPI CPRC UncUtf8ToUcs(uint16_t *pusDest, int32_t lDestSize, const char *pszUtf8, int32_t lChars) noexcept {
  if (pusDest == nullptr || lDestSize <= 0) return CP_OK;
  int32_t n = 0;
  if (pszUtf8 != nullptr) {
    uint16_t c = 0;
    // Characters are taken while two code units are free: one for it, one for the 0.
    while ((lChars < 0 || n < lChars) && lDestSize - n >= 2 && UncUtf8Next(pszUtf8, c)) pusDest[n++] = c;
  }
  pusDest[n] = 0;
  return CP_OK;
}

extern "C" CPAPI CPRC UncUcsToUtf8(char *pszDest, int32_t cbDest, const uint16_t *pusSrc, int32_t lCount) noexcept {
  return UncToUtf8<false>(pszDest, cbDest, pusSrc, lCount);
}

extern "C" CPAPI CPRC UncUcsToUtf8Xml(char *pszDest, int32_t cbDest, const uint16_t *pusSrc,
                                      int32_t lCount) noexcept {
  return UncToUtf8<true>(pszDest, cbDest, pusSrc, lCount);
}

// Values written as text: boolean words in several languages, integers in
// three bases and backslash escape sequences. These parse outside input, so
// every path is total: no read past a terminator, no overflow.
#include <cstring>

#include "cp/cperr.h"
#include "cprc.h"
#include "cpstring.h"

namespace {

constexpr const char kModule[] = "cpstring.c";

constexpr char CpLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Case-insensitive comparison of the whole string with a word.
bool CpEqualNoCase(const char *psz, const char *pszWord) {
  for (; *pszWord != 0; ++psz, ++pszWord)
    if (CpLower(*psz) != CpLower(*pszWord)) return false;
  return *psz == 0;
}

bool CpBeginsNoCase(const char *psz, const char *pszWord) {
  for (; *pszWord != 0; ++psz, ++pszWord)
    if (CpLower(*psz) != CpLower(*pszWord)) return false;
  return true;
}

struct CpBoolPair {
  const char *pszTrue;
  const char *pszFalse;
};

constexpr CpBoolPair kBoolWords[] = {
    {"TRUE", "FALSE"}, {"YES", "NO"},       {"ON", "OFF"},  {"1", "0"},    {"SI", "NO"},   {"DA", "NU"},
    {"ENABLE", "DISABLE"}, {"OUI", "NON"}, {"JA", "NEIN"}, {"HIGH", "LOW"}, {"+", "-"}, {"X", "O"},
};

// Value of a digit in base 8, 10 or 16, or -1; other bases have no digits.
int CpDigit(char ch, int32_t lBase) {
  int d = -1;
  if (ch >= '0' && ch <= '9')
    d = ch - '0';
  else if (ch >= 'a' && ch <= 'f')
    d = ch - 'a' + 10;
  else if (ch >= 'A' && ch <= 'F')
    d = ch - 'A' + 10;
  if (lBase != 8 && lBase != 10 && lBase != 16) return -1;
  return d < lBase ? d : -1;
}

}  // namespace

extern "C" CPAPI CPRC StrParseBool(const char *psz, int32_t *pfFlag) noexcept {
  if (psz == nullptr || pfFlag == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  for (const CpBoolPair &pair : kBoolWords) {
    if (CpEqualNoCase(psz, pair.pszTrue)) {
      *pfFlag = 1;
      return CP_OK;
    }
    if (CpEqualNoCase(psz, pair.pszFalse)) {
      *pfFlag = 0;
      return CP_OK;
    }
  }
  return CPERR_NOT_FOUND;
}

extern "C" CPAPI int32_t StrIsTrue(const char *psz) noexcept {
  if (psz == nullptr) return 0;
  return (CpBeginsNoCase(psz, "YES") || CpBeginsNoCase(psz, "TRUE") || CpBeginsNoCase(psz, "1")) ? 1 : 0;
}

extern "C" CPAPI const char *StrBoolName(int32_t fFlag) noexcept { return fFlag != 0 ? "true" : "false"; }

extern "C" CPAPI char *StrToLong(const char *psz, int32_t *plValue, int32_t lBase) noexcept {
  if (psz == nullptr) {
    if (plValue != nullptr) *plValue = 0;
    return nullptr;
  }
  const char *p = psz;
  while (*p == ' ' || *p == '\t') ++p;

  bool fNegative = false;
  if (lBase == 0) {
    if (*p == '-') {
      fNegative = true;
      ++p;
    } else if (*p == '+') {
      ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      lBase = 16;
      p += 2;
    } else if (p[0] == '0') {
      lBase = 8;
    } else {
      lBase = 10;
    }
  }

  // Decimal is a signed value; octal and hexadecimal are 32-bit patterns.
  const uint64_t ullLimit = lBase == 10 ? (fNegative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
  uint64_t ullValue = 0;
  const char *pFirst = p;
  for (int d; (d = CpDigit(*p, lBase)) >= 0; ++p) {
    ullValue = ullValue * static_cast<uint64_t>(lBase) + static_cast<uint64_t>(d);
    if (ullValue > ullLimit) ullValue = ullLimit;
  }
  if (p == pFirst) {
    if (plValue != nullptr) *plValue = 0;
    return const_cast<char *>(psz);
  }

  uint32_t ulBits = static_cast<uint32_t>(ullValue);
  if (fNegative) ulBits = 0u - ulBits;
  if (plValue != nullptr) *plValue = static_cast<int32_t>(ulBits);
  return const_cast<char *>(p);
}

extern "C" CPAPI int32_t StrUnescape(const char *pszSrc, char *pszDst, const char **ppszEnd) noexcept {
  if (pszSrc == nullptr || pszDst == nullptr) {
    if (pszDst != nullptr) *pszDst = 0;
    if (ppszEnd != nullptr) *ppszEnd = pszSrc;
    return 0;
  }
  const char *p = pszSrc;
  char *d = pszDst;
  while (*p != 0 && *p != '"') {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    const char ch = p[1];
    if (ch == 0) {
      // A backslash at the very end escapes nothing and is dropped.
      ++p;
      break;
    }
    int32_t lValue = 0;
    switch (ch) {
      case '"':
      case '\'':
      case '\\': *d++ = ch; p += 2; break;
      case 'a': *d++ = 7; p += 2; break;
      case 'b': *d++ = 8; p += 2; break;
      case 'f': *d++ = 12; p += 2; break;
      case 'n': *d++ = 10; p += 2; break;
      case 'r': *d++ = 13; p += 2; break;
      case 't': *d++ = 9; p += 2; break;
      case 'v': *d++ = 11; p += 2; break;
      case 'x':
        // Only digits directly behind the x make a number; otherwise the
        // escape is an unknown one and the x is kept as it stands.
        if (CpDigit(p[2], 16) >= 0) {
          p = StrToLong(p + 2, &lValue, 16);
          *d++ = static_cast<char>(static_cast<uint8_t>(static_cast<uint32_t>(lValue)));
        } else {
          *d++ = ch;
          p += 2;
        }
        break;
      default:
        if (CpDigit(ch, 8) >= 0) {
          p = StrToLong(p + 1, &lValue, 8);
          *d++ = static_cast<char>(static_cast<uint8_t>(static_cast<uint32_t>(lValue)));
        } else {
          *d++ = ch;
          p += 2;
        }
        break;
    }
  }
  *d = 0;
  if (ppszEnd != nullptr) *ppszEnd = *p == '"' ? p + 1 : p;
  return static_cast<int32_t>(d - pszDst);
}

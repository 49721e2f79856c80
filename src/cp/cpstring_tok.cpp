// Re-entrant string tokenizer: each STRTOKDATA keeps its own position, and
// with STRTOK_COPY its own heap copy of the current token.
#include <cstring>

#include "cp/cperr.h"
#include "cpmem.h"
#include "cprc.h"
#include "cpstring.h"

namespace {

// Splits a caller's string one token per call. StrTokCreate puts the start position and flags in a
// zeroed record, StrTokNext advances that position past each token and its delimiter, StrTokRest
// shows what is left, and StrTokDestroy frees the record. Without STRTOK_COPY the delimiters in
// the caller's string are overwritten with terminators, so the string must be writable and must
// outlive the record. The delimiter set is rebuilt on each call and may change between tokens.
constexpr const char kModule[] = "cpstring.c";
constexpr int32_t kLineCreateOutNull = 1588;
constexpr int32_t kLineCreateStringNull = 1595;
constexpr int32_t kLineCreateAlloc = 1603;
constexpr int32_t kLineNextNull = 1643;
constexpr int32_t kLineNextAlloc = 1695;
constexpr int32_t kLineRestNull = 1749;
constexpr int32_t kLineDestroyAddrNull = 1780;
constexpr int32_t kLineDestroyNull = 1789;

constexpr const char kMsgRecordNull[] = "Pointer to STRTOKDATA is NULL";
constexpr const char kMsgAddrNull[] = "Pointer to pointer to STRTOKDATA is NULL";

// 256-bit membership set; the terminator always belongs to it.
struct CpCharSet {
  uint32_t aul[8] = {1u, 0, 0, 0, 0, 0, 0, 0};
  // A null set leaves the terminator as the sole member, so the rest of the string becomes one
  // token.
  explicit CpCharSet(const char *pszSet) {
    if (pszSet == nullptr) return;
    for (const auto *p = reinterpret_cast<const unsigned char *>(pszSet); *p != 0; ++p)
      aul[*p >> 5] |= 1u << (*p & 31u);
  }
  bool Has(char ch) const {
    // The unsigned cast keeps the word index within 0 to 7 for bytes above 127. A comma, 44, is
    // bit 12 of aul[1].
    auto uc = static_cast<unsigned char>(ch);
    return (aul[uc >> 5] >> (uc & 31u)) & 1u;
  }
};

}  // namespace

extern "C" CPAPI CPRC StrTokCreate(PSTRTOKDATA *ppTok, char *pszString, uint32_t flFlags) noexcept {
  if (ppTok == nullptr) {
    CpErrText(kModule, kLineCreateOutNull, "%s", kMsgAddrNull);
    return CPERR_ILLEGAL_PARAMETER;
  }
  if (pszString == nullptr) {
    CpErrText(kModule, kLineCreateStringNull, "String to be tokenized is NULL");
    return CPERR_ILLEGAL_PARAMETER;
  }
  // Zeroed memory leaves pszToken null, which StrTokNext and StrTokDestroy read as no copy held.
  auto *pTok = static_cast<PSTRTOKDATA>(MemGetHooks()->AllocZero(sizeof(STRTOKDATA)));
  if (pTok == nullptr) {
    CpErrText(kModule, kLineCreateAlloc, "Error allocating '%d' bytes for STRTOKDATA",
              static_cast<int>(sizeof(STRTOKDATA)));
    return CPERR_OUT_OF_MEMORY;
  }
  pTok->pszPos = pszString;
  pTok->flFlags = flFlags;
  *ppTok = pTok;
  return CP_OK;
}

extern "C" CPAPI CPRC StrTokNext(PSTRTOKDATA pTok, const char *pszDelimiters, char **ppszToken) noexcept {
  if (pTok == nullptr) {
    CpErrText(kModule, kLineNextNull, "%s", kMsgRecordNull);
    return CPERR_ILLEGAL_PARAMETER;
  }
  if (ppszToken == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (pTok->pszPos == nullptr) {
    *ppszToken = nullptr;
    return CP_OK;
  }

  const CpCharSet delims(pszDelimiters);
  char *p = pTok->pszPos;
  // With STRTOK_EMPTY adjacent delimiters are not skipped: "a,,b" gives "a", "" and "b", otherwise
  // just "a" and "b". The zero test is needed because the set contains the terminator.
  if ((pTok->flFlags & STRTOK_EMPTY) == 0)
    while (*p != 0 && delims.Has(*p)) ++p;
  if (*p == 0) {
    pTok->pszPos = p;
    *ppszToken = nullptr;
    return CP_OK;
  }

  char *pszStart = p;
  while (!delims.Has(*p)) ++p;
  if (*p == 0) {
    // The last token ends with the string itself and needs no copy.
    pTok->pszPos = p;
    *ppszToken = pszStart;
    return CP_OK;
  }

  if ((pTok->flFlags & STRTOK_COPY) != 0) {
    size_t cch = static_cast<size_t>(p - pszStart);
    // The record owns one copy, so a token handed out earlier ends here. Clearing the pointer
    // keeps StrTokDestroy from freeing it again if the allocation below fails.
    if (pTok->pszToken != nullptr) {
      MemGetHooks()->Free(pTok->pszToken);
      pTok->pszToken = nullptr;
    }
    char *pszCopy = nullptr;
    // The bound keeps cch + 1 from wrapping to 0 in 32 bits.
    if (cch < UINT32_MAX) pszCopy = static_cast<char *>(MemGetHooks()->AllocZero(static_cast<uint32_t>(cch + 1)));
    if (pszCopy == nullptr) {
      // The position is left where it was, so a retry yields the same token.
      CpErrText(kModule, kLineNextAlloc, "Error allocating '%d' bytes for token",
                cch > INT32_MAX ? INT32_MAX : static_cast<int>(cch));
      return CPERR_OUT_OF_MEMORY;
    }
    std::memcpy(pszCopy, pszStart, cch);
    pszCopy[cch] = 0;
    pTok->pszToken = pszCopy;
    pTok->pszPos = p + 1;
    *ppszToken = pszCopy;
    return CP_OK;
  }

  *p = 0;
  pTok->pszPos = p + 1;
  *ppszToken = pszStart;
  return CP_OK;
}

extern "C" CPAPI CPRC StrTokRest(PSTRTOKDATA pTok, char **ppszRest) noexcept {
  if (pTok == nullptr) {
    CpErrText(kModule, kLineRestNull, "%s", kMsgRecordNull);
    return CPERR_ILLEGAL_PARAMETER;
  }
  // The result points into the caller's string and consumes nothing; after the last token it is an
  // empty string.
  if (ppszRest == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  *ppszRest = pTok->pszPos;
  return CP_OK;
}

extern "C" CPAPI CPRC StrTokDestroy(PSTRTOKDATA *ppTok) noexcept {
  if (ppTok == nullptr) {
    CpErrText(kModule, kLineDestroyAddrNull, "%s", kMsgAddrNull);
    return CPERR_ILLEGAL_PARAMETER;
  }
  if (*ppTok == nullptr) {
    CpErrText(kModule, kLineDestroyNull, "%s", kMsgRecordNull);
    return CPERR_ILLEGAL_PARAMETER;
  }
  // The token copy goes first, since its pointer lives in the record. The tokenized string stays
  // with the caller.
  if ((*ppTok)->pszToken != nullptr) MemGetHooks()->Free((*ppTok)->pszToken);
  MemGetHooks()->Free(*ppTok);
  *ppTok = nullptr;
  return CP_OK;
}

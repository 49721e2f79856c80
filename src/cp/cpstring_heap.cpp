// Heap strings made and released through the memory hooks, and byte sums:
// the string module's functions that allocate.
#include <cstring>

#include "cp/cperr.h"
#include "cpmem.h"
#include "cprc.h"
#include "cpstring.h"

namespace {

constexpr const char kModule[] = "cpstring.c";
constexpr int32_t kLineReplaceFree = 1868;
constexpr int32_t kLineReplaceCopy = 1878;
constexpr int32_t kLineFreeNull = 1831;
constexpr int32_t kLineDuplicateCopy = 2304;

}  // namespace

extern "C" CPAPI char *StrDuplicate(const char *psz) noexcept { return MemGetHooks()->StrDup(psz); }

extern "C" CPAPI CPRC StrDuplicateRc(const char *psz, char **ppszCopy) noexcept {
  if (ppszCopy == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  char *pszCopy = MemGetHooks()->StrDup(psz);
  if (pszCopy == nullptr) return CpErrRecord(kModule, kLineDuplicateCopy, CPERR_OUT_OF_MEMORY);
  *ppszCopy = pszCopy;
  return CP_OK;
}

extern "C" CPAPI CPRC StrFree(char **ppsz) noexcept {
  if (ppsz == nullptr) {
    CpErrText(kModule, kLineFreeNull, "Invalid pointer to string pointer");
    return CPERR_ILLEGAL_PARAMETER;
  }
  if (*ppsz != nullptr) MemGetHooks()->Free(*ppsz);
  *ppsz = nullptr;
  return CP_OK;
}

// The copy is made before the old string is released, so that a new value
// that is (or points into) the old string is copied while it still exists.
// A failed copy still leaves NULL behind, as a release-then-copy would.
extern "C" CPAPI CPRC StrReplace(char **ppsz, const char *pszNew) noexcept {
  if (ppsz == nullptr) {
    CPRC rc = StrFree(ppsz);
    return CpErrRecord(kModule, kLineReplaceFree, rc);
  }
  char *pszCopy = nullptr;
  if (pszNew != nullptr) pszCopy = MemGetHooks()->StrDup(pszNew);
  CPRC rc = StrFree(ppsz);
  if (rc != CP_OK) {
    if (pszCopy != nullptr) MemGetHooks()->Free(pszCopy);
    return CpErrRecord(kModule, kLineReplaceFree, rc);
  }
  if (pszNew != nullptr && pszCopy == nullptr)
    return CpErrRecord(kModule, kLineReplaceCopy, CPERR_OUT_OF_MEMORY);
  *ppsz = pszCopy;
  return CP_OK;
}

extern "C" CPAPI uint32_t StrByteSum(const char *psz) noexcept {
  if (psz == nullptr) return 0;
  uint32_t ulSum = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(psz); *p != 0; ++p) ulSum += *p;
  return ulSum;
}

extern "C" CPAPI uint32_t MemByteSum(const void *pBuffer, int32_t n) noexcept {
  if (pBuffer == nullptr || n <= 0) return 0;
  uint32_t ulSum = 0;
  const auto *p = static_cast<const unsigned char *>(pBuffer);
  for (int32_t i = 0; i < n; ++i) ulSum += p[i];
  return ulSum;
}

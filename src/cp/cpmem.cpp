// Memory hooks: the single constant table of heap functions used by the whole
// library, the plain-block destroy function and memory-handle release.
//
// Record lines: the kLine... constants (235, 245) are fixed record ids:
// readers of trace files search for them, so they are not positions in these
// sources and stay as they are when the code moves. Sites without such an id
// use __LINE__.
#include "cpmem.h"

#include <cstdlib>
#include <cstring>

#include "cp/cperr.h"
#include "cprc.h"

namespace {

constexpr const char kModule[] = "cpmem.c";
constexpr int32_t kLineHandleNull = 235;
constexpr int32_t kLineDestroyNull = 245;

void *MemDefAllocZero(uint32_t cb) { return std::calloc(1, cb); }
void *MemDefAlloc(uint32_t cb) { return std::malloc(cb); }
void *MemDefRealloc(void *p, uint32_t cb) { return std::realloc(p, cb); }
void MemDefFree(void *p) { std::free(p); }

char *MemDefStrDup(const char *psz) {
  if (psz == nullptr) return nullptr;
  size_t cch = std::strlen(psz);
  if (cch >= UINT32_MAX) return nullptr;
  auto *pszNew = static_cast<char *>(MemDefAllocZero(static_cast<uint32_t>(cch + 1)));
  if (pszNew != nullptr) std::memcpy(pszNew, psz, cch + 1);
  return pszNew;
}

constexpr CPMEMHOOKS g_memHooks = {MemDefAllocZero, MemDefAlloc, MemDefRealloc,
                                   MemDefFree,      MemDefFree,  MemDefStrDup};

}  // namespace

extern "C" CPAPI const CPMEMHOOKS *MemGetHooks(void) noexcept { return &g_memHooks; }

extern "C" CPAPI void *MemAllocZero(uint32_t cbSize) noexcept { return g_memHooks.AllocZero(cbSize); }

extern "C" CPAPI void *MemRealloc(void *pBlock, uint32_t cbSize) noexcept {
  return g_memHooks.Realloc(pBlock, cbSize);
}

extern "C" CPAPI CPRC MemDestroyBlock(void *pBlock) noexcept {
  g_memHooks.Free(pBlock);
  return CP_OK;
}

extern "C" CPAPI CPRC MemDestroyHandle(PFNCPDESTROY pfnDestroy, void *ppHandle) noexcept {
  if (ppHandle == nullptr) {
    CpErrText(kModule, kLineHandleNull, "Adress of memory handle == NULL");
    return CPERR_ILLEGAL_PARAMETER;
  }
  void **pp = static_cast<void **>(ppHandle);
  if (*pp == nullptr) return CP_OK;
  if (pfnDestroy == nullptr) {
    CpErrText(kModule, kLineDestroyNull, "Destroy function == NULL");
    return CPERR_ILLEGAL_PARAMETER;
  }
  CPRC rc = pfnDestroy(*pp);
  if (rc != CP_OK) return CpErrRecord(kModule, __LINE__, rc);
  *pp = nullptr;
  return CP_OK;
}

/* Memory hooks: the one table through which the library takes and releases
 * every heap block, the destroy-function convention and memory handles. */
#ifndef CPMEM_H
#define CPMEM_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

typedef struct _CPMEMHOOKS {
  void *(*AllocZero)(uint32_t cbSize);
  void *(*Alloc)(uint32_t cbSize);
  void *(*Realloc)(void *pBlock, uint32_t cbSize);
  void (*Free)(void *pBlock);
  void (*Free2)(void *pBlock);
  char *(*StrDup)(const char *psz);
} CPMEMHOOKS, *PCPMEMHOOKS;

/* Releases the object it is given; CP_OK means the object is gone. */
typedef CPRC (*PFNCPDESTROY)(void *pObject);

CPAPI const CPMEMHOOKS *MemGetHooks(void) CP_NOEXCEPT;
CPAPI void *MemAllocZero(uint32_t cbSize) CP_NOEXCEPT;
CPAPI void *MemRealloc(void *pBlock, uint32_t cbSize) CP_NOEXCEPT;
CPAPI CPRC MemDestroyBlock(void *pBlock) CP_NOEXCEPT;
CPAPI CPRC MemDestroyHandle(PFNCPDESTROY pfnDestroy, void *ppHandle) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPMEM_H */

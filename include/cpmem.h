/* Memory hooks: the one table through which the library takes and releases
 * every heap block, the destroy-function convention and memory handles. */
#ifndef CPMEM_H
#define CPMEM_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

/* The table of heap functions. There is one, constant, returned by
 * MemGetHooks; objects that keep a table (stacks and other containers)
 * release their memory through the table they were made with. Every entry
 * may be called from any thread. */
typedef struct _CPMEMHOOKS {
  /* A new block of cbSize bytes, all 0; NULL when none can be had. */
  void *(*AllocZero)(uint32_t cbSize);
  /* A new block of cbSize bytes, contents undefined; NULL when none. */
  void *(*Alloc)(uint32_t cbSize);
  /* The block (NULL: a new one) resized, contents kept up to the smaller
   * size; on failure NULL and the old block stays valid and the caller's. */
  void *(*Realloc)(void *pBlock, uint32_t cbSize);
  /* Releases a block of this table; NULL does nothing. */
  void (*Free)(void *pBlock);
  /* The same contract as Free (the same function here); the library never
   * calls it, it is there for callers that keep a second release entry. */
  void (*Free2)(void *pBlock);
  /* A copy of the string in a new block (through AllocZero), which the caller
   * releases with Free; NULL for NULL or when no block can be had. */
  char *(*StrDup)(const char *psz);
} CPMEMHOOKS, *PCPMEMHOOKS;

/* Releases the object it is given; CP_OK means the object is gone. Containers
 * call theirs for every element they discard. */
typedef CPRC (*PFNCPDESTROY)(void *pObject);

/* The library's table of heap functions; never NULL, never changes. */
CPAPI const CPMEMHOOKS *MemGetHooks(void) CP_NOEXCEPT;
/* The table's AllocZero and Realloc: the caller owns the block and releases
 * it with the table's Free. */
CPAPI void *MemAllocZero(uint32_t cbSize) CP_NOEXCEPT;
CPAPI void *MemRealloc(void *pBlock, uint32_t cbSize) CP_NOEXCEPT;
/* The destroy function of a plain block: releases it through Free; always
 * CP_OK, NULL included. */
CPAPI CPRC MemDestroyBlock(void *pBlock) CP_NOEXCEPT;
/* Releases the object that the handle at ppHandle (a void * variable) holds
 * through pfnDestroy and sets the handle to NULL; a NULL handle is CP_OK
 * without a call. NULL ppHandle or pfnDestroy: CPERR_ILLEGAL_PARAMETER with a
 * message; a failing destroy function: its code with an error record, the
 * handle unchanged. */
CPAPI CPRC MemDestroyHandle(PFNCPDESTROY pfnDestroy, void *ppHandle) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPMEM_H */

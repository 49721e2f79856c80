/* Stack container: a growable last-in-first-out array of pointer-sized
 * elements, optionally guarded by its own mutex, with a destroy function that
 * it applies to the elements it discards. */
#ifndef CPSTACK_H
#define CPSTACK_H

#include "cpbase.h"
#include "cpmem.h"
#include "cpsem.h"

CP_EXTERN_C_BEGIN

/* "STAC" read as a little-endian 32-bit value. */
#define CPSTACK_SIGNATURE 0x43415453u

/* The stack record; callers treat it as opaque and use the operations. */
typedef struct _CPSTACK {
  uint32_t ulSignature;
  uint32_t fLocked;
  HCPSEM hMutex;
  const CPMEMHOOKS *pHooks;
  void **ppItems;
  PFNCPDESTROY pfnDestroy;
  int32_t lCount;
  int32_t lCapacity;
} CPSTACK, *HCPSTACK;

/* Copies one element: receives the source element and the target's slot. */
typedef CPRC (*PFNSTKCOPY)(void *pSource, void **ppTarget);

CPAPI CPRC StkCreate(HCPSTACK *phStack, PFNCPDESTROY pfnDestroy, uint32_t fLocked) CP_NOEXCEPT;
CPAPI CPRC StkDestroy(HCPSTACK hStack) CP_NOEXCEPT;
CPAPI CPRC StkClear(HCPSTACK hStack) CP_NOEXCEPT;
CPAPI CPRC StkPush(HCPSTACK hStack, void *pItem) CP_NOEXCEPT;
/* CPERR_NO_MORE_DATA on an empty stack; *ppItem (optional) is then untouched. */
CPAPI CPRC StkPop(HCPSTACK hStack, void **ppItem) CP_NOEXCEPT;
CPAPI CPRC StkQueryTop(HCPSTACK hStack, void **ppItem) CP_NOEXCEPT;
/* Index 0 is the oldest element. */
CPAPI CPRC StkQueryItem(HCPSTACK hStack, int32_t lIndex, void **ppItem) CP_NOEXCEPT;
/* The number of elements; 0 for NULL. */
CPAPI int32_t StkQueryCount(HCPSTACK hStack) CP_NOEXCEPT;
/* Keeps the lKeep newest elements, destroying the others. */
CPAPI CPRC StkTruncate(HCPSTACK hStack, int32_t lKeep) CP_NOEXCEPT;
CPAPI CPRC StkCopy(HCPSTACK hSource, HCPSTACK hTarget) CP_NOEXCEPT;
CPAPI CPRC StkCopyDeep(HCPSTACK hSource, HCPSTACK hTarget, PFNSTKCOPY pfnCopy) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPSTACK_H */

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

/* The stack record; callers treat it as opaque and use the operations.
 * ulSignature is CPSTACK_SIGNATURE from StkCreate until StkDestroy. */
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

/* Every operation refuses a NULL handle or one that does not carry the
 * signature of a live container with CPERR_ILLEGAL_PARAMETER and an error
 * record (module "cpstack"), before it reads anything else of it; StkDestroy
 * takes NULL as CP_OK, StkQueryCount answers 0. Exhausted memory gives
 * CPERR_OUT_OF_MEMORY and a failing destroy or copy function its own code,
 * both with an error record, the container keeping what was not handed over;
 * reading beyond the contents gives CPERR_NO_MORE_DATA or CPERR_OUT_OF_RANGE
 * without a record. Elements belong to the container until popped (then to
 * the caller) or discarded (then passed to the destroy function). */

/* Creates an empty container with 16 slots, growing by 16; with fLocked its
 * own mutex guards every operation. pfnDestroy (or NULL) receives every
 * element the container discards. The caller owns *phStack, written only on
 * success, until StkDestroy. */
CPAPI CPRC StkCreate(HCPSTACK *phStack, PFNCPDESTROY pfnDestroy, uint32_t fLocked) CP_NOEXCEPT;
/* Destroys the elements from the top and then the container; when a destroy
 * function fails the container stays, holding the elements below. */
CPAPI CPRC StkDestroy(HCPSTACK hStack) CP_NOEXCEPT;
/* Destroys all elements from the top; the container stays. */
CPAPI CPRC StkClear(HCPSTACK hStack) CP_NOEXCEPT;
/* Puts an element on top; on CPERR_OUT_OF_MEMORY the container is unchanged. */
CPAPI CPRC StkPush(HCPSTACK hStack, void *pItem) CP_NOEXCEPT;
/* Takes the top element off and hands it to *ppItem (optional) without
 * destroying it; CPERR_NO_MORE_DATA on an empty stack, *ppItem untouched. */
CPAPI CPRC StkPop(HCPSTACK hStack, void **ppItem) CP_NOEXCEPT;
/* Reads the top element; CPERR_NO_MORE_DATA when empty. */
CPAPI CPRC StkQueryTop(HCPSTACK hStack, void **ppItem) CP_NOEXCEPT;
/* Reads the element at an index counted from the bottom (0 is the oldest);
 * CPERR_OUT_OF_RANGE below 0, CPERR_NO_MORE_DATA at the count or beyond. */
CPAPI CPRC StkQueryItem(HCPSTACK hStack, int32_t lIndex, void **ppItem) CP_NOEXCEPT;
/* The number of elements; 0 for NULL or an invalid handle. */
CPAPI int32_t StkQueryCount(HCPSTACK hStack) CP_NOEXCEPT;
/* Keeps the lKeep newest elements (0 <= lKeep < count, else
 * CPERR_ILLEGAL_PARAMETER without a record), destroying the others from the
 * highest down; elements handed to a failing destroy function leave it. */
CPAPI CPRC StkTruncate(HCPSTACK hStack, int32_t lKeep) CP_NOEXCEPT;
/* Makes the target hold the source's element values and destroy function
 * (the target's own elements are dropped without a call); source locked first. */
CPAPI CPRC StkCopy(HCPSTACK hSource, HCPSTACK hTarget) CP_NOEXCEPT;
/* As StkCopy, then pfnCopy (or none) copies each element from the top down
 * into the target's slot; on a failure the target keeps only its copies. */
CPAPI CPRC StkCopyDeep(HCPSTACK hSource, HCPSTACK hTarget, PFNSTKCOPY pfnCopy) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPSTACK_H */

/* Storage objects: key and value pairs kept in one array sorted by a
 * caller's compare function, found by binary search, optionally guarded by
 * their own mutex. Keys and values are opaque pointer-sized values; the
 * object destroys what it discards through destroy functions, and a destroy
 * function that answers CPERR_HANDLE_BUSY keeps its value alive.
 *
 * Handles are checked against the registry of live handles: a destroyed or
 * foreign handle is refused with CPERR_ILLEGAL_HANDLE without its memory
 * being read. */
#ifndef CPBSO_H
#define CPBSO_H

#include "cpbase.h"
#include "cpmem.h"
#include "cpsem.h"

CP_EXTERN_C_BEGIN

/* "CBSO" and "BSOE" read as little-endian 32-bit values. */
#define CPBSO_SIGNATURE 0x4F534243u
#define CPBSOELEM_SIGNATURE 0x454F5342u

/* The growth and shrink step of a new object, in elements. */
#define CPBSO_GROW_BY 32

/* Orders a search key against an element's key: negative when the search
 * key sorts before, 0 when equal, positive when after. */
typedef int32_t (*PFNBSOCOMPARE)(const void *pSearchKey, const void *pElemKey);
/* Walk function of BsoForEach: (key or value, argument, user value). */
typedef CPRC (*PFNBSOWALK)(void *pItem, void *pArg, void *pUser);
/* Match function of BsoFindIf: (argument, element key); 0 is a match. */
typedef int32_t (*PFNBSOMATCH)(void *pArg, const void *pElemKey);

/* One element. Elements stand by value in the array; the duplicates of a
 * key are separate blocks chained through pNext behind the array element. */
typedef struct _CPBSOELEM {
  uint32_t ulSignature;
  void *pValue;
  void *pKey;
  PFNCPDESTROY pfnDestroy; /* the value's own destroy function, or NULL */
  struct _CPBSOELEM *pNext;
} CPBSOELEM, *PCPBSOELEM;

/* The object record; callers treat it as opaque and use the operations. */
typedef struct _CPBSO {
  uint32_t ulSignature;
  uint32_t fLocked;
  HCPSEM hMutex;
  const CPMEMHOOKS *pHooks;
  int32_t lCount;    /* elements in the array (chained duplicates not counted) */
  int32_t lCapacity; /* element slots allocated */
  int32_t lGrowBy;   /* growth and shrink step in elements */
  CPBSOELEM *pItems;
  PFNBSOCOMPARE pfnCompare;
  PFNCPDESTROY pfnDestroyValue;
  PFNCPDESTROY pfnDestroyKey;
  uint32_t fDuplicates;
} CPBSO, *HCPBSO;

/* ---- The object and its keyed operations -------------------------------- */

/* Makes an empty object in *phBso (from the memory hooks; the caller
 * releases it with BsoDestroy). pfnCompare is required, the destroy
 * functions may be NULL. With fLocked every later operation takes the
 * object's own mutex. CPERR_ILLEGAL_PARAMETER, CPERR_OUT_OF_MEMORY, or the
 * mutex's failure. */
CPAPI CPRC BsoCreate(HCPBSO *phBso, PFNBSOCOMPARE pfnCompare, PFNCPDESTROY pfnDestroyValue,
                     PFNCPDESTROY pfnDestroyKey, uint32_t fLocked) CP_NOEXCEPT;
/* Destroys every element and the object; NULL is accepted. After a failed
 * destroy function the object is empty and still usable. */
CPAPI CPRC BsoDestroy(HCPBSO hBso) CP_NOEXCEPT;
/* Destroys every element; the object stays. */
CPAPI CPRC BsoClear(HCPBSO hBso) CP_NOEXCEPT;
/* Non-zero chains equal keys behind the first instead of refusing them. A
 * NULL handle is accepted and ignored. */
CPAPI CPRC BsoSetDuplicates(HCPBSO hBso, uint32_t fDuplicates) CP_NOEXCEPT;
/* Stores the new compare function (required) and hands out the old one
 * (ppfnOld may be NULL). */
CPAPI CPRC BsoSetCompare(HCPBSO hBso, PFNBSOCOMPARE pfnNew, PFNBSOCOMPARE *ppfnOld) CP_NOEXCEPT;
/* A step below 1 is refused with CPERR_ILLEGAL_PARAMETER and the old step kept. */
CPAPI CPRC BsoSetGrowBy(HCPBSO hBso, int32_t lGrowBy) CP_NOEXCEPT;
/* Adds a pair. An existing key is replaced (fReplace: the old value and key
 * are destroyed first), chained (duplicates allowed) or refused with
 * CPERR_EXISTS. pfnDestroy (or NULL for the object's) destroys this value. */
CPAPI CPRC BsoPut(HCPBSO hBso, void *pKey, void *pValue, PFNCPDESTROY pfnDestroy, uint32_t fReplace) CP_NOEXCEPT;
/* ppValue may be NULL. Not found is CPERR_NOT_FOUND without a record. */
CPAPI CPRC BsoFind(HCPBSO hBso, const void *pKey, void **ppValue) CP_NOEXCEPT;
/* Always stores an index (plIndex may be NULL): the element's, or the
 * position where the key belongs. */
CPAPI CPRC BsoFindIndex(HCPBSO hBso, const void *pKey, void **ppValue, int32_t *plIndex) CP_NOEXCEPT;
/* The element's address in the array, valid until the array changes. */
CPAPI CPRC BsoFindElement(HCPBSO hBso, const void *pKey, PCPBSOELEM *ppElem) CP_NOEXCEPT;
/* Takes the first value of a key out without destroying it (ppValue may be
 * NULL); chained duplicates of the key are released without destroying
 * their values. */
CPAPI CPRC BsoTake(HCPBSO hBso, const void *pKey, void **ppValue) CP_NOEXCEPT;
/* As BsoTake without handing the value out. */
CPAPI CPRC BsoRemove(HCPBSO hBso, const void *pKey) CP_NOEXCEPT;
/* Destroys the element of a key and its chained duplicates. A destroy
 * function that answers CPERR_HANDLE_BUSY keeps the element: CP_OK. */
CPAPI CPRC BsoDelete(HCPBSO hBso, const void *pKey) CP_NOEXCEPT;

/* ---- Access by index, iteration and queries ----------------------------- */
/* Every operation with an out pointer refuses NULL there with
 * CPERR_ILLEGAL_PARAMETER; a foreign or destroyed handle is
 * CPERR_ILLEGAL_HANDLE. */

/* Index 0 to lCount (else CPERR_OUT_OF_RANGE); the caller keeps the order. */
CPAPI CPRC BsoInsertAt(HCPBSO hBso, void *pKey, void *pValue, int32_t lIndex) CP_NOEXCEPT;
/* Negative index: CPERR_OUT_OF_RANGE; lCount or more: CPERR_NO_MORE_DATA. */
CPAPI CPRC BsoQueryElementAt(HCPBSO hBso, int32_t lIndex, PCPBSOELEM *ppElem) CP_NOEXCEPT;
/* The value or the key at an index, as BsoQueryElementAt; the object keeps
 * owning it. */
CPAPI CPRC BsoQueryValueAt(HCPBSO hBso, int32_t lIndex, void **ppValue) CP_NOEXCEPT;
CPAPI CPRC BsoQueryKeyAt(HCPBSO hBso, int32_t lIndex, void **ppKey) CP_NOEXCEPT;
/* An index outside the array: CPERR_NOT_FOUND. Nothing is destroyed. */
CPAPI CPRC BsoRemoveAt(HCPBSO hBso, int32_t lIndex) CP_NOEXCEPT;
/* An index outside the array: CPERR_OUT_OF_RANGE. */
CPAPI CPRC BsoDeleteAt(HCPBSO hBso, int32_t lIndex) CP_NOEXCEPT;
/* For each element in index order the key function, then the value
 * function (either may be NULL); the first non-zero result ends the walk. */
CPAPI CPRC BsoForEach(HCPBSO hBso, PFNBSOWALK pfnValue, PFNBSOWALK pfnKey, void *pArg, void *pUser) CP_NOEXCEPT;
/* The value of the first element (index order) whose key matches. */
CPAPI CPRC BsoFindIf(HCPBSO hBso, void *pArg, PFNBSOMATCH pfnMatch, void **ppValue) CP_NOEXCEPT;
/* The number of elements; 0 for NULL, a foreign handle or a failed lock. */
CPAPI int32_t BsoCount(HCPBSO hBso) CP_NOEXCEPT;
/* CPERR_NO_MORE_DATA for an empty object (nothing stored). */
CPAPI CPRC BsoQueryCount(HCPBSO hBso, int32_t *plCount) CP_NOEXCEPT;
/* Whether the object takes its own mutex, and that mutex (0 when it has
 * none; the object owns it and closes it on destroy). */
CPAPI CPRC BsoQueryLocked(HCPBSO hBso, uint32_t *pfLocked) CP_NOEXCEPT;
CPAPI CPRC BsoQueryMutex(HCPBSO hBso, HCPSEM *phMutex) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPBSO_H */

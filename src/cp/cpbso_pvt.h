// Internal: what the keyed and the indexed storage-object operations share:
// the handle check, the object's lock, the binary search, growth, shrink and
// the element destroy rules.
//
// Record lines of the storage objects: the kLine... constants of cpbso.cpp
// and cpbso_index.cpp (1531, 1542, ...) are fixed record ids: readers of
// trace files search for them, so they are not positions in these sources and
// stay as they are when the code moves. Sites without such an id use
// __LINE__.
#pragma once

#include "cpbso.h"
#include "cprc.h"

namespace cpbso {

inline constexpr const char kModule[] = "cpbso";

// True for a live storage object; a NULL, destroyed or foreign handle is
// recorded as CPERR_ILLEGAL_HANDLE at lLine and refused without its memory
// being read.
bool CheckHandle(HCPBSO hBso, int32_t lLine) noexcept;

// Holds the object's mutex from construction to destruction when the object
// is locked. A failed request is recorded at lRequestLine and leaves nothing
// held; a failed release is recorded at lReleaseLine and does not change the
// operation's result.
// The record lines of an operation's lock request and release.
struct LockLines {
  int32_t lRequest;
  int32_t lRelease;
};

class Lock {
 public:
  Lock(HCPBSO hBso, int32_t lRequestLine, int32_t lReleaseLine) noexcept;
  Lock(HCPBSO hBso, const LockLines &lines) noexcept : Lock(hBso, lines.lRequest, lines.lRelease) {}
  ~Lock() { Release(); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;

  CPRC Status() const noexcept { return m_rc; }
  // Gives the mutex back early; the release's result, CP_OK when none was held.
  CPRC Release() noexcept;

 private:
  HCPSEM m_hMutex = 0;
  int32_t m_lReleaseLine;
  CPRC m_rc = CP_OK;
  bool m_fHeld = false;
};

// The binary search over the array: true when found at *plPos, otherwise
// *plPos is where the key belongs.
bool Search(HCPBSO hBso, const void *pKey, int32_t *plPos) noexcept;

// Puts elem into the array at lPos (0..lCount), growing by one step when
// the array is full. A failed growth is recorded and changes nothing.
CPRC InsertElement(HCPBSO hBso, int32_t lPos, const CPBSOELEM &elem) noexcept;

// Takes the element at lPos out of the array and shrinks by one step when
// more than one step of slots is free. The element is gone even when the
// shrink's resize fails (CPERR_OUT_OF_MEMORY, recorded).
CPRC RemoveElement(HCPBSO hBso, int32_t lPos) noexcept;

// Destroys an element's value and key through the destroy rules; the
// element's fields are cleared on success. CPERR_HANDLE_BUSY leaves it as
// it is.
CPRC DestroyElement(HCPBSO hBso, CPBSOELEM *pElem) noexcept;

// Releases a chain of duplicates: each block is destroyed first when
// fDestroy is set (a busy value is left alive; the first other failure is
// recorded and returned, the rest of the chain released all the same),
// then freed.
CPRC ReleaseChain(HCPBSO hBso, CPBSOELEM *pChain, bool fDestroy) noexcept;

// Takes the element at lPos out as the deleting operations do: destroy it,
// keep it when busy (CP_OK) or on failure (recorded at lFailLine), else
// destroy its chain, take it out and shrink (failure at lShrinkLine).
CPRC DeleteAt(HCPBSO hBso, int32_t lPos, int32_t lFailLine, int32_t lShrinkLine) noexcept;

// Takes the element at lPos out without destroying its value; its chain is
// freed without destroying the chained values. A shrink failure is recorded
// at lShrinkLine.
CPRC TakeAt(HCPBSO hBso, int32_t lPos, int32_t lShrinkLine) noexcept;

}  // namespace cpbso

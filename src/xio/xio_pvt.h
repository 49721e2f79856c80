// Internal: the stream record behind an HXIO and the helpers that the stream
// modules (stream base, system-file backend, text layer) share.
//
// Record lines of the three modules: the kLine... constants (xiobase 1280,
// 531, ...; xiosysf 248, 277, 480; xiounc 440) are fixed record ids: readers
// of trace files search for them, so they are not positions in these sources
// and stay as they are when the code moves. Sites without such an id use
// __LINE__.
#pragma once

#include "cpsem.h"
#include "xio.h"

// One bookmark: a text position with the name of its layer.
struct XIOMARK {
  char *pszName;  // owned copy, or NULL
  int32_t lLine;
  int32_t lColumn;
};

// One entry of the text layer's history of the last characters read.
struct XIOHISTORY {
  uint16_t usChar;
  int32_t lLayer;   // index of the layer that was on top after the read; -1 once it was popped
  int32_t lLine;
  int32_t lColumn;
  int32_t lBytes;   // bytes consumed for the character
};

// The stream record. Obtained zero-filled, so every field that XioCreate does
// not set starts at 0.
struct _XIOSTREAM {
  char achSignature[4];                    // "XIO" and a NUL
  CPRC (*pfnClose)(HXIO hXio);             // called by XioDestroy
  CPRC (*pfnReset)(HXIO hXio);             // called by XioReset and the standard close
  CPRC (*pfnMark)(HXIO hXio, uint32_t ulMark);  // called by XioSetMark
  uint32_t ulMode;
  const uint16_t *pDefaultCpMap;           // given to the first layer pushed
  int32_t lDefaultCodePage;
  XIOMARK aMarks[XIO_MAX_MARKS];
  XIOHISTORY aHistory[XIO_HISTORY];
  int32_t lHistHead;                       // entry of the character delivered last
  int32_t lHistTail;                       // entry of the character read last from the layers
  int32_t lHistCount;                      // entries filled since the history was emptied, up to 10
  int32_t alPushback[XIO_MAX_PUSHBACK];
  int32_t lPushbackCount;
  XIOLAYER aLayers[XIO_MAX_LAYERS];        // slot 0 is the bottom
  int32_t lTop;                            // slot of the top layer, -1 without layers
  int32_t lRefs;
  HCPSEM hMutex;                           // 0 until the first XioAddRef
  XIOFILTERFN pfnFilter;
  void *pvFilterData;
};
typedef struct _XIOSTREAM XIOSTREAM;

// The handle check of every stream operation: false for NULL (silently) and
// for a handle that is not a live stream record (with the trace message).
bool XiCheckHandle(HXIO hXio) noexcept;

// The top layer, or NULL when the stream has no layer. hXio must be valid.
inline PXIOLAYER XiTopLayer(HXIO hXio) noexcept {
  return hXio->lTop >= 0 ? &hXio->aLayers[hXio->lTop] : nullptr;
}

// Empties the character history: nothing is pushed back, nothing can be.
inline void XiClearHistory(HXIO hXio) noexcept {
  hXio->lHistHead = 0;
  hXio->lHistTail = 0;
  hXio->lHistCount = 0;
}

// Copies a name as bookmarks and positions are copied: at most cbBuffer - 1
// characters, the rest of the buffer NUL. cbBuffer must be at least 1.
void XiCopyName(char *pszBuffer, int32_t cbBuffer, const char *pszName) noexcept;

// The 64-bit form of XioSeek: the same steps (origin base, character
// history) without the limit of the 32-bit interface.
CPRC XiSeek64(HXIO hXio, int64_t llOffset, uint32_t ulOrigin) noexcept;

// XIO stream base: the stream record, its stack of backend layers, reference
// counting, byte pushback, origins, bookmarks and the read filter. A stream
// touches no file itself; every read, write, seek and tell goes to the layer
// on top, and a read that exhausts an upper layer continues in the one below.
#include <cstring>
#include <limits>

#include "cp/cperr.h"
#include "cp/cphandle.h"
#include "cpmem.h"
#include "cprc.h"
#include "cpsem.h"
#include "cpstack.h"
#include "xio/xio_pvt.h"

namespace {

constexpr char kModule[] = "xiobase";

constexpr int32_t kLineHandleInvalid = 1280;
constexpr int32_t kLineTellHandle = 809;
constexpr int32_t kLineReadHandle = 531;
constexpr int32_t kLineReadBuffer = 563;
constexpr int32_t kLinePopRequest = 339;
constexpr int32_t kLinePopRelease = 356;
constexpr int32_t kLinePopReleaseLast = 366;
constexpr int32_t kLinePopCloseMutex = 373;
constexpr int32_t kLinePopOriginStack = 388;
constexpr int32_t kLineAddRefCreate = 214;
constexpr int32_t kLineAddRefRequestNew = 223;
constexpr int32_t kLineAddRefRequest = 233;
constexpr int32_t kLineAddRefRelease = 242;
constexpr int32_t kLinePushOriginAlloc = 1176;
constexpr int32_t kLinePushOriginCreate = 1183;
constexpr int32_t kLinePushOriginPush = 1187;
constexpr int32_t kLinePushOriginSeek = 1195;
constexpr int32_t kLinePopOrigin = 1239;
constexpr int32_t kLineClosePop = 1479;
constexpr int32_t kLineCloseDestroy = 1482;

constexpr char kSignature[4] = {'X', 'I', 'O', '\0'};
constexpr int32_t kMarkNameSize = 256;

// ---- Helpers ----------------------------------------------------------------

void XiFreeBlock(void *pv) noexcept {
  if (pv != nullptr) MemGetHooks()->Free(pv);
}

bool XiHistIndexValid(int32_t l) noexcept { return l >= 0 && l < XIO_HISTORY; }

// Closes and removes the top layer without touching the reference count.
CPRC XiRemoveTop(HXIO hXio) noexcept {
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  if (pLayer->pfnClose != nullptr) {
    pLayer->pfnClose(pLayer);
    // A close runs once: a later removal of this slot after a failure below
    // must not release the backend's resources a second time.
    pLayer->pfnClose = nullptr;
  }
  if (pLayer->pOriginStack != nullptr) {
    CPRC rc = StkDestroy(pLayer->pOriginStack);
    if (rc != CP_OK) return CpErrRecord(kModule, kLinePopOriginStack, rc);
    pLayer->pOriginStack = nullptr;
  }
  if (pLayer->pszName != nullptr) {
    if (pLayer->pfnFreeName != nullptr) pLayer->pfnFreeName(pLayer->pszName);
    pLayer->pszName = nullptr;
  }
  std::memset(pLayer, 0, sizeof *pLayer);
  // Characters read from this layer keep their lines and columns, but their
  // slot may be taken by a later layer: they report the layer as closed.
  for (XIOHISTORY &entry : hXio->aHistory)
    if (entry.lLayer >= hXio->lTop) entry.lLayer = -1;
  --hXio->lTop;
  return CP_OK;
}

// Lowers the reference count under the stream's mutex. *pfKeep is set when
// other references remain on a shared stream, so that no layer is removed.
CPRC XiDropRef(HXIO hXio, bool *pfKeep) noexcept {
  *pfKeep = false;
  if (hXio->hMutex != 0) {
    CPRC rc = SemRequestMutex(hXio->hMutex, SEM_INDEFINITE_WAIT);
    if (rc != CP_OK) return CpErrRecordMsg(kModule, kLinePopRequest, "Error requesting mtx semaphore", rc);
  }
  --hXio->lRefs;
  if (hXio->hMutex != 0) {
    if (hXio->lRefs > 0) {
      *pfKeep = true;
      CPRC rc = SemReleaseMutex(hXio->hMutex);
      if (rc != CP_OK) return CpErrRecordMsg(kModule, kLinePopRelease, "Error releasing mtx semaphore", rc);
      return CP_OK;
    }
    CPRC rc = SemReleaseMutex(hXio->hMutex);
    if (rc != CP_OK) return CpErrRecordMsg(kModule, kLinePopReleaseLast, "Error closing mtx semaphore", rc);
    rc = SemCloseMutex(hXio->hMutex);
    if (rc != CP_OK) return CpErrRecordMsg(kModule, kLinePopCloseMutex, "Error closing mtx semaphore", rc);
    hXio->hMutex = 0;
  }
  return CP_OK;
}

// The standard reset: forgets the bookmarks, removes every layer and empties
// the character history. Layers are removed without lowering the reference
// count, so resetting a shared stream leaves its other holders' references.
CPRC XiStdReset(HXIO hXio) noexcept {
  for (XIOMARK &mark : hXio->aMarks) {
    XiFreeBlock(mark.pszName);
    mark.pszName = nullptr;
    mark.lLine = 0;
    mark.lColumn = 0;
  }
  while (hXio->lTop >= 0) {
    if (XiRemoveTop(hXio) != CP_OK) break;
  }
  XiClearHistory(hXio);
  return CP_OK;
}

// The standard close: frees the record once no reference is left.
CPRC XiStdClose(HXIO hXio) noexcept {
  if (hXio->lRefs > 0) return CP_OK;
  XiStdReset(hXio);
  // A layer whose origin stack could not be destroyed is still released, so
  // that the backend's file and buffer do not outlive the record.
  while (hXio->lTop >= 0) {
    PXIOLAYER pLayer = XiTopLayer(hXio);
    if (pLayer->pfnClose != nullptr) pLayer->pfnClose(pLayer);
    if (pLayer->pszName != nullptr && pLayer->pfnFreeName != nullptr) pLayer->pfnFreeName(pLayer->pszName);
    --hXio->lTop;
  }
  if (hXio->hMutex != 0) {
    SemCloseMutex(hXio->hMutex);
    hXio->hMutex = 0;
  }
  hXio->achSignature[0] = ' ';
  (void)CpHandleUnregister(hXio, CpHandleKind::kStream);
  MemGetHooks()->Free(hXio);
  return CP_OK;
}

// The standard mark: stores the position of the current character.
CPRC XiStdMark(HXIO hXio, uint32_t ulMark) noexcept {
  if (ulMark < 1 || ulMark > XIO_MAX_MARKS) return CPERR_OUT_OF_RANGE;
  int32_t lLine = 0;
  int32_t lColumn = 0;
  char szName[kMarkNameSize];
  CPRC rc = XioQueryPosition(hXio, &lLine, &lColumn, szName, kMarkNameSize);
  if (rc != CP_OK) return rc;
  XIOMARK &mark = hXio->aMarks[ulMark - 1];
  mark.lLine = lLine;
  mark.lColumn = lColumn;
  XiFreeBlock(mark.pszName);
  mark.pszName = MemGetHooks()->StrDup(szName);
  return CP_OK;
}

// Runs the read filter over n bytes that a layer delivered at pb; the kept
// bytes close up at the front and *pcbKept tells how many there are.
CPRC XiFilterBytes(HXIO hXio, uint8_t *pb, int32_t n, int32_t *pcbKept) noexcept {
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t b = pb[i];
    pb[w] = b;
    uint32_t fDrop = 0;
    CPRC rc = hXio->pfnFilter(&pb[w], b, &fDrop, hXio->pvFilterData);
    if (rc != CP_OK) {
      *pcbKept = w;
      return rc;
    }
    if (fDrop == 0) ++w;
  }
  *pcbKept = w;
  return CP_OK;
}

// Sum of the bytes of the characters that the text layer pushed back and
// that the top layer has already delivered. Characters of other layers (a
// popped one, or the one below a layer pushed since) are no bytes of this
// layer's position.
int64_t XiPushedBackBytes(HXIO hXio) noexcept {
  if (!XiHistIndexValid(hXio->lHistHead) || !XiHistIndexValid(hXio->lHistTail)) return 0;
  int64_t q = 0;
  for (int32_t i = hXio->lHistHead; i != hXio->lHistTail;) {
    i = (i + 1) % XIO_HISTORY;
    if (hXio->aHistory[i].lLayer == hXio->lTop) q += hXio->aHistory[i].lBytes;
  }
  return q;
}

int64_t XiTellLayer(HXIO hXio) noexcept {
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr || pLayer->pfnTell == nullptr) return -1;
  int64_t p = pLayer->pfnTell(pLayer);
  if (p < 0) return -1;
  return p - XiPushedBackBytes(hXio) - pLayer->lOriginBase;
}

// Checks shared by the seek operations; on success *ppLayer is the top layer.
CPRC XiSeekCheck(HXIO hXio, uint32_t ulOrigin, PXIOLAYER *ppLayer) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  if (ulOrigin > XIO_SEEK_END) return CPERR_ILLEGAL_PARAMETER;
  if (pLayer->pfnSeek == nullptr) return CPERR_NOT_SUPPORTED;
  *ppLayer = pLayer;
  return CP_OK;
}

bool XiFitsInt32(int64_t ll) noexcept {
  return ll >= std::numeric_limits<int32_t>::min() && ll <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---- Shared internals ---------------------------------------------------------

bool XiCheckHandle(HXIO hXio) noexcept {
  if (hXio == nullptr) return false;
  // A record that is not live is refused before its memory is read.
  const bool fValid = CpHandleIsLive(hXio, CpHandleKind::kStream) &&
                      std::memcmp(hXio->achSignature, kSignature, sizeof kSignature) == 0;
  if (!fValid) CpErrText(kModule, kLineHandleInvalid, "hXio at %p is not valid!", static_cast<void *>(hXio));
  return fValid;
}

void XiCopyName(char *pszBuffer, int32_t cbBuffer, const char *pszName) noexcept {
  if (pszBuffer == nullptr || cbBuffer < 1) return;
  if (pszName == nullptr) pszName = "";
  size_t cbMax = static_cast<size_t>(cbBuffer) - 1;
  size_t cb = strnlen(pszName, cbMax);
  std::memcpy(pszBuffer, pszName, cb);
  std::memset(pszBuffer + cb, 0, static_cast<size_t>(cbBuffer) - cb);
}

CPRC XiSeek64(HXIO hXio, int64_t llOffset, uint32_t ulOrigin) noexcept {
  PXIOLAYER pLayer = nullptr;
  CPRC rc = XiSeekCheck(hXio, ulOrigin, &pLayer);
  if (rc != CP_OK) return rc;
  if (ulOrigin == XIO_SEEK_SET) llOffset += pLayer->lOriginBase;
  rc = pLayer->pfnSeek(pLayer, llOffset, ulOrigin);
  if (rc == CP_OK) XiClearHistory(hXio);
  return rc;
}

// ---- Stream handle and layer stack ------------------------------------------

extern "C" CPAPI CPRC XioCreate(HXIO *phXio, uint32_t ulMode) noexcept {
  if (phXio == nullptr) return CPERR_ILLEGAL_PARAMETER;
  ulMode |= XIOF_POPATEND;
  bool fRead = (ulMode & XIOF_READ) != 0;
  bool fWrite = (ulMode & XIOF_WRITE) != 0;
  if (fRead == fWrite || (fRead && (ulMode & XIOF_APPEND) != 0)) {
    *phXio = nullptr;
    return CPERR_ILLEGAL_PARAMETER;
  }
  auto *hXio = static_cast<HXIO>(MemGetHooks()->AllocZero(sizeof(XIOSTREAM)));
  if (hXio == nullptr) {
    *phXio = nullptr;
    return CPERR_OUT_OF_MEMORY;
  }
  std::memcpy(hXio->achSignature, kSignature, sizeof kSignature);
  hXio->pfnClose = XiStdClose;
  hXio->pfnReset = XiStdReset;
  hXio->pfnMark = XiStdMark;
  hXio->ulMode = ulMode;
  hXio->lTop = -1;
  hXio->lRefs = 1;
  hXio->hMutex = 0;
  hXio->pfnFilter = nullptr;
  hXio->pvFilterData = nullptr;
  if (!CpHandleRegister(hXio, CpHandleKind::kStream)) {
    MemGetHooks()->Free(hXio);
    *phXio = nullptr;
    return CPERR_OUT_OF_MEMORY;
  }
  *phXio = hXio;
  return CP_OK;
}

extern "C" CPAPI CPRC XioPushBackend(HXIO hXio, const XIOLAYER *pTemplate, const char *pszName,
                                     uint32_t fOwner) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (pTemplate == nullptr) return CPERR_ILLEGAL_PARAMETER;
  if (hXio->lTop >= XIO_MAX_LAYERS - 1) return CPERR_OUT_OF_RESOURCES;
  XIOLAYER layer = *pTemplate;
  layer.pszName = MemGetHooks()->StrDup(pszName != nullptr ? pszName : "(null)");
  // A layer without its name would answer XioQueryName with nothing and
  // lose what delete-on-close acts on: refuse the push; the backend's
  // resources in the template stay the caller's.
  if (layer.pszName == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_MEMORY);
  layer.pfnFreeName = MemDestroyBlock;
  layer.fOwner = fOwner;
  layer.fBomPending = 1;
  layer.lLine = 1;
  layer.lColumn = 1;
  // The origin stack belongs to the stream, never to a template.
  layer.pOriginStack = nullptr;
  layer.lOriginBase = 0;
  if (PXIOLAYER pTop = XiTopLayer(hXio); pTop != nullptr) {
    layer.pCpMap = pTop->pCpMap;
    layer.lCodePage = pTop->lCodePage;
  } else {
    layer.pCpMap = hXio->pDefaultCpMap;
    layer.lCodePage = hXio->lDefaultCodePage;
  }
  ++hXio->lTop;
  hXio->aLayers[hXio->lTop] = layer;
  return CP_OK;
}

namespace {

// XioPopBackend behind the handle check, which the caller has made.
CPRC XiPopBackend(HXIO hXio) noexcept {
  if (hXio->lTop < 0) return CPERR_NOT_INITIALIZED;
  bool fKeep = false;
  CPRC rc = XiDropRef(hXio, &fKeep);
  if (rc != CP_OK || fKeep) return rc;
  return XiRemoveTop(hXio);
}

}  // namespace

extern "C" CPAPI CPRC XioPopBackend(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  return XiPopBackend(hXio);
}

extern "C" CPAPI CPRC XioRead(HXIO hXio, void *pvDest, int32_t cbCount, int32_t *pcbRead) noexcept {
  if (!XiCheckHandle(hXio)) return CpErrRecord(kModule, kLineReadHandle, CPERR_ILLEGAL_HANDLE);
  if ((hXio->ulMode & XIOF_READ) == 0) return CPERR_ILLEGAL_USAGE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NO_MORE_DATA;
  if (pLayer->pfnRead == nullptr) return CPERR_NOT_SUPPORTED;
  if (cbCount == 0) return CP_OK;
  if (cbCount < 0) return CPERR_ILLEGAL_PARAMETER;
  if (pvDest == nullptr) {
    CpErrText(kModule, kLineReadBuffer, "XIO:Readbuffer = NULL");
    return CPERR_ILLEGAL_PARAMETER;
  }
  auto *pb = static_cast<uint8_t *>(pvDest);
  int32_t cbTotal = 0;
  CPRC rc;
  for (;;) {
    // Each layer fills only what the layers above it left: bytes delivered by
    // an exhausted layer stay in place and count.
    int32_t cbWant = cbCount - cbTotal;
    int32_t cbGot = 0;
    rc = pLayer->pfnRead(pLayer, pb + cbTotal, cbWant, &cbGot);
    if (cbGot < 0) cbGot = 0;
    if (cbGot > cbWant) cbGot = cbWant;
    if (hXio->pfnFilter != nullptr && cbGot > 0) {
      int32_t cbKept = 0;
      CPRC rcFilter = XiFilterBytes(hXio, pb + cbTotal, cbGot, &cbKept);
      cbTotal += cbKept;
      if (rcFilter != CP_OK) {
        rc = rcFilter;
        break;
      }
    } else {
      cbTotal += cbGot;
    }
    if (rc != CPERR_NO_MORE_DATA || hXio->lTop == 0 || (hXio->ulMode & XIOF_POPATEND) == 0) break;
    // The upper layer is exhausted: hand back to the layer below it. This
    // removes a layer, not an owner, so the reference count stays.
    CPRC rcPop = XiRemoveTop(hXio);
    if (rcPop != CP_OK) {
      rc = rcPop;
      break;
    }
    pLayer = XiTopLayer(hXio);
    if (pLayer == nullptr) {
      rc = CPERR_NO_MORE_DATA;
      break;
    }
    if (cbTotal == cbCount) {
      rc = CP_OK;
      break;
    }
    if (pLayer->pfnRead == nullptr) {
      rc = CPERR_NOT_SUPPORTED;
      break;
    }
  }
  if (pcbRead != nullptr) *pcbRead = cbTotal;
  return rc;
}

extern "C" CPAPI CPRC XioReadByte(HXIO hXio, uint8_t *pbByte) noexcept {
  return XioRead(hXio, pbByte, 1, nullptr);
}

extern "C" CPAPI CPRC XioWrite(HXIO hXio, const void *pvSource, int32_t cbCount,
                               int32_t *pcbWritten) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if ((hXio->ulMode & XIOF_WRITE) == 0) return CPERR_ILLEGAL_USAGE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  if (pLayer->pfnWrite == nullptr) return CPERR_NOT_SUPPORTED;
  if (cbCount == 0) return CP_OK;
  if (cbCount < 0 || pvSource == nullptr) return CPERR_ILLEGAL_PARAMETER;
  return pLayer->pfnWrite(pLayer, pvSource, cbCount, pcbWritten);
}

extern "C" CPAPI CPRC XioWriteByte(HXIO hXio, uint32_t ulByte) noexcept {
  uint8_t b = static_cast<uint8_t>(ulByte & 0xFFu);
  return XioWrite(hXio, &b, 1, nullptr);
}

extern "C" CPAPI CPRC XioSeek(HXIO hXio, int32_t lOffset, uint32_t ulOrigin) noexcept {
  if (ulOrigin == XIO_SEEK_SET) return XiSeek64(hXio, lOffset, ulOrigin);
  PXIOLAYER pLayer = nullptr;
  CPRC rc = XiSeekCheck(hXio, ulOrigin, &pLayer);
  if (rc != CP_OK) return rc;
  // A relative seek may land beyond what the 32-bit interface can express;
  // such a seek fails and the layer goes back to where it stood.
  int64_t llOld = pLayer->pfnTell != nullptr ? pLayer->pfnTell(pLayer) : -1;
  rc = pLayer->pfnSeek(pLayer, lOffset, ulOrigin);
  if (rc != CP_OK) return rc;
  if (pLayer->pfnTell != nullptr) {
    int64_t llNew = pLayer->pfnTell(pLayer);
    if (llNew >= 0 && !XiFitsInt32(llNew - pLayer->lOriginBase)) {
      if (llOld >= 0) pLayer->pfnSeek(pLayer, llOld, XIO_SEEK_SET);
      return CPERR_OUT_OF_RANGE;
    }
  }
  XiClearHistory(hXio);
  return CP_OK;
}

extern "C" CPAPI int32_t XioTell(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) {
    CpErrText(kModule, kLineTellHandle, "XIO handle is NULLHANDLE");
    return -1;
  }
  int64_t ll = XiTellLayer(hXio);
  return XiFitsInt32(ll) ? static_cast<int32_t>(ll) : -1;
}

extern "C" CPAPI CPRC XioAddRef(HXIO *phXio, HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (phXio == nullptr) return CPERR_ILLEGAL_PARAMETER;
  CPRC rc;
  if (hXio->hMutex == 0) {
    HCPSEM hMutex = 0;
    uint32_t fOwner = 0;
    rc = SemCreateMutex(&hMutex, nullptr, 1, &fOwner);
    if (rc != CP_OK) return CpErrRecordMsg(kModule, kLineAddRefCreate, "Error creating mtx semaphore", rc);
    hXio->hMutex = hMutex;
    if (fOwner == 0) {
      rc = SemRequestMutex(hMutex, SEM_INDEFINITE_WAIT);
      if (rc != CP_OK)
        return CpErrRecordMsg(kModule, kLineAddRefRequestNew, "Error requesting mtx semaphore", rc);
    }
  } else {
    rc = SemRequestMutex(hXio->hMutex, SEM_INDEFINITE_WAIT);
    if (rc != CP_OK) return CpErrRecordMsg(kModule, kLineAddRefRequest, "Error requesting mtx semaphore", rc);
  }
  ++hXio->lRefs;
  rc = SemReleaseMutex(hXio->hMutex);
  if (rc != CP_OK) return CpErrRecordMsg(kModule, kLineAddRefRelease, "Error releasing mtx semaphore", rc);
  *phXio = hXio;
  return CP_OK;
}

extern "C" CPAPI CPRC XioClose(HXIO hXio) noexcept {
  // One handle check for the whole close: a foreign handle is reported once.
  if (!XiCheckHandle(hXio)) return CpErrRecord(kModule, kLineClosePop, CPERR_ILLEGAL_HANDLE);
  if (hXio->lTop < 0) {
    // A stream without layers (say, one whose file could not be opened)
    // still gives up its reference and is freed with the last one; the
    // missing layer is reported all the same.
    bool fKeep = false;
    if (XiDropRef(hXio, &fKeep) == CP_OK) XioDestroy(hXio);
    return CpErrRecord(kModule, kLineClosePop, CPERR_NOT_INITIALIZED);
  }
  CPRC rc = XiPopBackend(hXio);
  if (rc != CP_OK) return CpErrRecord(kModule, kLineClosePop, rc);
  rc = hXio->pfnClose(hXio);
  if (rc != CP_OK) CpErrRecord(kModule, kLineCloseDestroy, rc);
  return rc;
}

extern "C" CPAPI CPRC XioDestroy(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  return hXio->pfnClose(hXio);
}

extern "C" CPAPI CPRC XioReset(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  return hXio->pfnReset(hXio);
}

extern "C" CPAPI CPRC XioSetReadFilter(HXIO hXio, XIOFILTERFN *ppfnOld, void **ppvOldData,
                                       XIOFILTERFN pfnNew, void *pvNewData) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (ppfnOld != nullptr) *ppfnOld = hXio->pfnFilter;
  if (ppvOldData != nullptr) *ppvOldData = hXio->pvFilterData;
  hXio->pfnFilter = pfnNew;
  hXio->pvFilterData = pvNewData;
  return CP_OK;
}

// ---- Byte pushback ------------------------------------------------------------

extern "C" CPAPI int32_t XioGetByte(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return -1;
  if (hXio->lPushbackCount > 0) return hXio->alPushback[--hXio->lPushbackCount];
  uint8_t b = 0;
  return XioReadByte(hXio, &b) == CP_OK ? static_cast<int32_t>(b) : -1;
}

extern "C" CPAPI CPRC XioUngetByte(HXIO hXio, int32_t lValue) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (hXio->lPushbackCount >= XIO_MAX_PUSHBACK) return CPERR_OUT_OF_RESOURCES;
  hXio->alPushback[hXio->lPushbackCount++] = lValue;
  return CP_OK;
}

// ---- Origins --------------------------------------------------------------------

extern "C" CPAPI CPRC XioPushOrigin(HXIO hXio, int32_t lOffset) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  auto *plEntry = static_cast<int32_t *>(MemGetHooks()->AllocZero(sizeof(int32_t)));
  if (plEntry == nullptr) return CpErrRecord(kModule, kLinePushOriginAlloc, CPERR_OUT_OF_MEMORY);
  *plEntry = lOffset;
  CPRC rc;
  if (pLayer->pOriginStack == nullptr) {
    rc = StkCreate(&pLayer->pOriginStack, MemDestroyBlock, 0);
    if (rc != CP_OK) {
      pLayer->pOriginStack = nullptr;
      XiFreeBlock(plEntry);
      return CpErrRecord(kModule, kLinePushOriginCreate, rc);
    }
  }
  rc = StkPush(pLayer->pOriginStack, plEntry);
  if (rc != CP_OK) {
    XiFreeBlock(plEntry);
    return CpErrRecord(kModule, kLinePushOriginPush, rc);
  }
  pLayer->lOriginBase += lOffset;
  rc = XioSeek(hXio, 0, XIO_SEEK_SET);
  if (rc != CP_OK) {
    // An origin the layer cannot reach is not kept: later seeks and tells
    // would be measured from a place the stream never went to.
    void *pvPushed = nullptr;
    if (StkPop(pLayer->pOriginStack, &pvPushed) == CP_OK) XiFreeBlock(pvPushed);
    pLayer->lOriginBase -= lOffset;
    return CpErrRecord(kModule, kLinePushOriginSeek, rc);
  }
  return CP_OK;
}

extern "C" CPAPI CPRC XioPopOrigin(HXIO hXio, int32_t *plOffset) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  if (pLayer->pOriginStack == nullptr) return CpErrRecord(kModule, kLinePopOrigin, CPERR_NO_MORE_DATA);
  void *pvEntry = nullptr;
  CPRC rc = StkPop(pLayer->pOriginStack, &pvEntry);
  if (rc != CP_OK) return CpErrRecord(kModule, kLinePopOrigin, rc);
  int32_t lOffset = pvEntry != nullptr ? *static_cast<int32_t *>(pvEntry) : 0;
  XiFreeBlock(pvEntry);
  if (plOffset != nullptr) *plOffset = lOffset;
  pLayer->lOriginBase -= lOffset;
  return CP_OK;
}

// ---- Names, bookmarks and positions ----------------------------------------------

extern "C" CPAPI CPRC XioSetDeleteOnClose(HXIO hXio, uint32_t fDelete) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  pLayer->fDeleteOnClose = fDelete;
  return CP_OK;
}

extern "C" CPAPI CPRC XioQueryName(HXIO hXio, char *pszBuffer, int32_t cbBuffer) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (pszBuffer == nullptr || cbBuffer <= 0) return CPERR_ILLEGAL_PARAMETER;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  // Always terminated: a name too long for the buffer is cut short.
  XiCopyName(pszBuffer, cbBuffer, pLayer->pszName);
  return CP_OK;
}

extern "C" CPAPI CPRC XioSetMark(HXIO hXio, uint32_t ulMark) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  return hXio->pfnMark(hXio, ulMark);
}

extern "C" CPAPI CPRC XioQueryMark(HXIO hXio, uint32_t ulMark, int32_t *plLine, int32_t *plColumn,
                                   char *pszName, int32_t cbName) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (pszName != nullptr && cbName < 2) return CPERR_ILLEGAL_PARAMETER;
  if (ulMark < 1 || ulMark > XIO_MAX_MARKS) return CPERR_OUT_OF_RANGE;
  const XIOMARK &mark = hXio->aMarks[ulMark - 1];
  if (plLine != nullptr) *plLine = mark.lLine;
  if (plColumn != nullptr) *plColumn = mark.lColumn;
  if (pszName != nullptr) XiCopyName(pszName, cbName, mark.pszName != nullptr ? mark.pszName : "?");
  return CP_OK;
}

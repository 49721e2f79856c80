// XIO system-file backend: a layer that reads, writes, positions and closes an
// operating-system file through the file I/O primitives. Reads go through a
// 4096-byte buffer so that small reads do not each reach the system; a large
// request that finds the buffer drained reads its whole 4096-byte blocks in
// one system read straight into the caller's memory. Writes pass straight
// through.
#include <cstring>

#include "cp/cperr.h"
#include "cpfio.h"
#include "cpfsys.h"
#include "cpmem.h"
#include "cprc.h"
#include "xio/xio_pvt.h"

namespace {

constexpr char kModule[] = "xiosysf";

constexpr int32_t kLineBufferAlloc = 248;
constexpr int32_t kLineRefill = 277;
constexpr int32_t kLineDeleteOnClose = 480;

constexpr int32_t kBufferSize = 4096;

// The six backend words: file handle, read buffer, buffer fill, buffer index,
// position of the next byte to deliver (kept only while a buffer exists, -1
// when the system could not tell it) and the buffer's destroy function.
// While a buffer exists it holds the file bytes from position - index up to
// position - index + fill, and the system's position stands at the end of
// that range.
HCPFILE &XiFile(PXIOLAYER p) noexcept { return p->aBackend[0].l; }
void *&XiBuffer(PXIOLAYER p) noexcept { return p->aBackend[1].pv; }
int32_t &XiFill(PXIOLAYER p) noexcept { return p->aBackend[2].l; }
int32_t &XiIndex(PXIOLAYER p) noexcept { return p->aBackend[3].l; }
int64_t &XiPosition(PXIOLAYER p) noexcept { return p->aBackend[4].ll; }
PFNCPDESTROY &XiBufferDestroy(PXIOLAYER p) noexcept { return p->aBackend[5].pfnDestroy; }

void XiEmptyBuffer(PXIOLAYER p) noexcept {
  XiFill(p) = 0;
  XiIndex(p) = 0;
}

void XiReleaseBuffer(PXIOLAYER p) noexcept {
  if (XiBuffer(p) == nullptr) return;
  PFNCPDESTROY pfnDestroy = XiBufferDestroy(p) != nullptr ? XiBufferDestroy(p) : MemDestroyBlock;
  pfnDestroy(XiBuffer(p));
  XiBuffer(p) = nullptr;
  XiEmptyBuffer(p);
}

// One system read of a whole number of buffer sizes straight into the
// caller's destination, for a large request that meets an empty buffer: the
// bytes need not pass through the buffer, and the system sees one read in
// place of one per 4096 bytes. The buffer stays empty, so the system's
// position is again the stream's. *pcbRead receives what arrived.
CPRC XiReadDirect(PXIOLAYER p, uint8_t *pbDest, int32_t cbCount, int32_t *pcbRead) noexcept {
  uint32_t cbRead = 0;
  XiEmptyBuffer(p);
  CPRC rc = FioRead(XiFile(p), pbDest, static_cast<uint32_t>(cbCount), &cbRead);
  if (rc != CP_OK) {
    *pcbRead = 0;
    return CpErrRecord(kModule, kLineRefill, rc);
  }
  *pcbRead = static_cast<int32_t>(cbRead > static_cast<uint32_t>(cbCount) ? cbCount : cbRead);
  if (XiPosition(p) >= 0) XiPosition(p) += *pcbRead;
  return *pcbRead == 0 ? CPERR_NO_MORE_DATA : CP_OK;
}

// One system read of up to a buffer's worth into the buffer.
CPRC XiRefill(PXIOLAYER p) noexcept {
  uint32_t cbRead = 0;
  CPRC rc = FioRead(XiFile(p), XiBuffer(p), kBufferSize, &cbRead);
  if (rc != CP_OK) {
    XiEmptyBuffer(p);
    return CpErrRecord(kModule, kLineRefill, rc);
  }
  XiFill(p) = static_cast<int32_t>(cbRead > static_cast<uint32_t>(kBufferSize) ? kBufferSize : cbRead);
  XiIndex(p) = 0;
  return XiFill(p) == 0 ? CPERR_NO_MORE_DATA : CP_OK;
}

CPRC XiSysfRead(PXIOLAYER p, void *pvDest, int32_t cbCount, int32_t *pcbRead) noexcept {
  if (XiBuffer(p) == nullptr) {
    void *pv = MemGetHooks()->AllocZero(kBufferSize);
    if (pv == nullptr) {
      if (pcbRead != nullptr) *pcbRead = 0;
      return CpErrRecord(kModule, kLineBufferAlloc, CPERR_OUT_OF_MEMORY);
    }
    XiBuffer(p) = pv;
    XiEmptyBuffer(p);
    XiPosition(p) = FioTell(XiFile(p));
  }
  XiBufferDestroy(p) = MemDestroyBlock;
  if (XiFill(p) < 0 || XiFill(p) > kBufferSize || XiIndex(p) < 0 || XiIndex(p) > XiFill(p))
    XiEmptyBuffer(p);

  auto *pbDest = static_cast<uint8_t *>(pvDest);
  int32_t n = cbCount > 0 ? cbCount : 0;
  int32_t cbDelivered = 0;
  CPRC rc = CP_OK;
  const auto *pbBuffer = static_cast<const uint8_t *>(XiBuffer(p));
  for (;;) {
    int32_t cbTake = XiFill(p) - XiIndex(p);
    if (cbTake > n) cbTake = n;
    if (cbTake > 0) {
      std::memcpy(pbDest, pbBuffer + XiIndex(p), static_cast<size_t>(cbTake));
      pbDest += cbTake;
      XiIndex(p) += cbTake;
      if (XiPosition(p) >= 0) XiPosition(p) += cbTake;
      cbDelivered += cbTake;
      n -= cbTake;
    }
    if (n == 0) break;
    if (n >= kBufferSize) {
      // The buffer is drained here; the whole buffer sizes go straight to
      // the destination, and only a tail below 4096 bytes takes the buffer.
      int32_t cbDirect = 0;
      rc = XiReadDirect(p, pbDest, n - n % kBufferSize, &cbDirect);
      pbDest += cbDirect;
      cbDelivered += cbDirect;
      n -= cbDirect;
      if (rc != CP_OK) break;
      continue;
    }
    rc = XiRefill(p);
    if (rc != CP_OK) break;
  }
  if (pcbRead != nullptr) *pcbRead = cbDelivered;
  return rc;
}

CPRC XiSysfWrite(PXIOLAYER p, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) noexcept {
  if (cbCount < 0) return CPERR_ILLEGAL_PARAMETER;
  uint32_t cbWritten = 0;
  CPRC rc = FioWrite(XiFile(p), pvSource, static_cast<uint32_t>(cbCount), &cbWritten);
  if (rc != CP_OK) {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    return rc;
  }
  if (pcbWritten != nullptr) *pcbWritten = static_cast<int32_t>(cbWritten);
  return cbWritten < static_cast<uint32_t>(cbCount) ? CPERR_DISK_FULL : CP_OK;
}

CPRC XiSysfSeek(PXIOLAYER p, int64_t llOffset, uint32_t ulOrigin) noexcept {
  if (XiBuffer(p) == nullptr)
    return FioSeek(XiFile(p), llOffset, static_cast<int32_t>(ulOrigin)) == -1 ? CPERR_OUT_OF_RANGE : CP_OK;

  const int64_t llPosition = XiPosition(p);
  if (ulOrigin == XIO_SEEK_CUR && llPosition < 0) return CPERR_OUT_OF_RANGE;
  const int64_t llStart = llPosition - XiIndex(p);
  const int64_t llTarget = ulOrigin == XIO_SEEK_SET ? llOffset : llPosition + llOffset;
  if (XiFill(p) > 0 && ulOrigin != XIO_SEEK_END && llPosition >= 0 && llStart <= llTarget &&
      llTarget < llStart + XiFill(p)) {
    XiIndex(p) = static_cast<int32_t>(llTarget - llStart);
    XiPosition(p) = llTarget;
    return CP_OK;
  }
  XiEmptyBuffer(p);
  int64_t llResult;
  if (ulOrigin == XIO_SEEK_END) {
    llResult = FioSeek(XiFile(p), llOffset, FIO_SEEK_END);
  } else {
    llResult = FioSeek(XiFile(p), llTarget, FIO_SEEK_SET);
  }
  if (llResult == -1) {
    // A refused seek leaves the system at the end of the buffered bytes,
    // ahead of the stream; the stream stays where it was, so that no
    // buffered byte is skipped.
    if (llPosition >= 0) FioSeek(XiFile(p), llPosition, FIO_SEEK_SET);
    XiPosition(p) = FioTell(XiFile(p));
    return CPERR_OUT_OF_RANGE;
  }
  XiPosition(p) = ulOrigin == XIO_SEEK_END ? FioTell(XiFile(p)) : llTarget;
  return CP_OK;
}

int64_t XiSysfTell(PXIOLAYER p) noexcept {
  if (XiBuffer(p) != nullptr) return XiPosition(p);
  return FioTell(XiFile(p));
}

CPRC XiSysfClose(PXIOLAYER p) noexcept {
  CPRC rc = CP_OK;
  XiReleaseBuffer(p);
  if (p->fOwner != 0) {
    rc = FioClose(XiFile(p));
    XiFile(p) = -1;
  }
  if (p->fDeleteOnClose != 0 && p->pszName != nullptr && p->pszName[0] != '\0') {
    rc = FsRemove(p->pszName);
    if (rc != CP_OK)
      CpErrText(kModule, kLineDeleteOnClose, "Error deleting file '%s' after close (Rc = '%ld')",
                p->pszName != nullptr ? p->pszName : "(null)", static_cast<long>(rc));
  }
  return rc;
}

// The top layer when it is a system-file layer; NULL with *prc set otherwise.
PXIOLAYER XiSysfTop(HXIO hXio, CPRC rcNoLayer, CPRC *prc) noexcept {
  PXIOLAYER p = XiTopLayer(hXio);
  if (p == nullptr) {
    *prc = rcNoLayer;
    return nullptr;
  }
  // Another backend's words mean something else: never interpret them.
  if (p->pfnRead != XiSysfRead) {
    *prc = CPERR_NOT_SUPPORTED;
    return nullptr;
  }
  *prc = CP_OK;
  return p;
}

}  // namespace

extern "C" CPAPI CPRC XioOpenSysHandle(HXIO hXio, const char *pszName, uint32_t fOwner,
                                       HCPFILE hFile) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  // A layer over no file would read nothing and write nowhere while
  // reporting success.
  if (hFile < 0) return CPERR_ILLEGAL_PARAMETER;
  XIOLAYER layer;
  std::memset(&layer, 0, sizeof layer);
  XiFile(&layer) = hFile;
  layer.pfnRead = XiSysfRead;
  layer.pfnWrite = XiSysfWrite;
  layer.pfnSeek = XiSysfSeek;
  layer.pfnTell = XiSysfTell;
  layer.pfnClose = XiSysfClose;
  // A handle given without a name has none: delete-on-close must never act on
  // a made-up name.
  return XioPushBackend(hXio, &layer, pszName != nullptr ? pszName : "", fOwner);
}

extern "C" CPAPI CPRC XioOpenSysFile(HXIO hXio, const char *pszFileName) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (pszFileName == nullptr || *pszFileName == '\0') return CPERR_ILLEGAL_PARAMETER;
  if (std::strlen(pszFileName) > 4 &&
      (std::strncmp(pszFileName, "MVS:", 4) == 0 || std::strncmp(pszFileName, "mvs:", 4) == 0))
    pszFileName += 4;

  uint8_t fbOpen;
  uint8_t fbCreate;
  if ((hXio->ulMode & XIOF_READ) != 0) {
    fbOpen = FIOOF_READ;
    fbCreate = 0;
  } else {
    fbCreate = FIOSC_READ | FIOSC_WRITE;
    fbOpen = (hXio->ulMode & XIOF_APPEND) != 0 ? FIOOF_WRITE | FIOOF_APPEND
                                                : FIOOF_WRITE | FIOOF_CREATE | FIOOF_TRUNCATE;
  }
  HCPFILE hFile = -1;
  CPRC rc = FioOpen(&hFile, pszFileName, fbOpen, fbCreate);
  if (rc != CP_OK) return rc;
  rc = XioOpenSysHandle(hXio, pszFileName, 1, hFile);
  // The layer was not pushed, so nothing else will ever close the handle.
  if (rc != CP_OK) FioClose(hFile);
  return rc;
}

extern "C" CPAPI CPRC XioSysRefresh(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  CPRC rc;
  PXIOLAYER p = XiSysfTop(hXio, CPERR_NO_MORE_DATA, &rc);
  if (p == nullptr) return rc;
  XiEmptyBuffer(p);
  XiPosition(p) = FioTell(XiFile(p));
  return CP_OK;
}

extern "C" CPAPI CPRC XioQuerySysHandle(HXIO hXio, HCPFILE *phFile) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  CPRC rc;
  PXIOLAYER p = XiSysfTop(hXio, CPERR_NOT_INITIALIZED, &rc);
  if (p == nullptr) return rc;
  if (phFile == nullptr) return CPERR_ILLEGAL_PARAMETER;
  if (XiBuffer(p) != nullptr) {
    // Bring the system's position to the stream's before handing out the
    // handle; the next read starts unbuffered from there.
    if (XiPosition(p) >= 0) FioSeek(XiFile(p), XiPosition(p), FIO_SEEK_SET);
    XiReleaseBuffer(p);
  }
  *phFile = XiFile(p);
  return CP_OK;
}

extern "C" CPAPI HCPFILE XioGetSysHandle(HXIO hXio) noexcept {
  HCPFILE hFile = -1;
  return XioQuerySysHandle(hXio, &hFile) == CP_OK ? hFile : -1;
}

// Targa filter entry points: the generic filter interface a host loads at run
// time (IffCheck, IffOpen, IffOpenXio), the filter handle with its generic
// header and method table, the two open paths, the close, and the handle's
// 64 KiB I/O buffer through which every byte of the file flows.
#include "cp/cperr.h"
#include "cp/cphandle.h"
#include "cp/cprctext.h"
#include "cpmem.h"
#include "cptrace.h"
#include "iff/ifftga_pvt.h"
#include "xio.h"

namespace {

// Error records name the filter's codes from the moment the module is loaded.
[[maybe_unused]] const bool g_fCodeTextsRegistered = CpRcRegisterTexts(TgCodeTexts());

// Every open starts the trace component and every close ends it; the trace
// counts both, so several handles share one trace file.
void TgTraceStart() {
  (void)TrcInitExtended("ifftga", nullptr, 0, "ifftga.trc");
  (void)TrcSetLevelFromEnv(nullptr);
  (void)TrcSetDate(nullptr, 1);
  (void)TrcSetTime(nullptr, 1);
}

void TgTraceEnd() { (void)TrcTerminate(nullptr); }

void TgFreeHandle(TGAHANDLE *p) {
  const CPMEMHOOKS *pHooks = MemGetHooks();
  if (p->pbBuffer != nullptr) pHooks->Free(p->pbBuffer);
  p->pbBuffer = nullptr;
  if (p->pbAlphaMap != nullptr) pHooks->Free(p->pbAlphaMap);
  p->pbAlphaMap = nullptr;
  p->Iff.achSignature[0] = ' ';
  pHooks->Free(p);
}

}  // namespace

void TgRefill(TGAHANDLE *p) noexcept {
  int32_t cbRead = 0;
  if (p->hXio != nullptr) {
    const CPRC rc = XioRead(p->hXio, p->pbBuffer, kTgaBufferSize, &cbRead);
    if (rc != CP_OK && rc != CPERR_NO_MORE_DATA && p->rcIo == CP_OK) p->rcIo = rc;
    if (cbRead < 0) cbRead = 0;
    if (cbRead > kTgaBufferSize) cbRead = kTgaBufferSize;
  }
  if (p->fShortFill) p->fTruncated = 1;
  p->lValid = cbRead;
  if (cbRead < kTgaBufferSize) p->fShortFill = 1;
  // Past the end of the file the buffer reads as 0, never as older data.
  if (cbRead < kTgaBufferSize) std::memset(p->pbBuffer + cbRead, 0, static_cast<size_t>(kTgaBufferSize - cbRead));
  p->pbCursor = p->pbBuffer;
  p->lCount = kTgaBufferSize;
}

void TgWriteOut(TGAHANDLE *p) noexcept {
  const int32_t cb = p->lCount;
  if (p->hXio != nullptr && cb > 0) {
    int32_t cbWritten = cb;
    const CPRC rc = XioWrite(p->hXio, p->pbBuffer, cb, &cbWritten);
    if (p->rcIo == CP_OK && (rc != CP_OK || cbWritten != cb)) p->rcIo = rc != CP_OK ? rc : CPERR_FILE_WRITE;
  }
  p->ullEmitted += static_cast<uint64_t>(cb > 0 ? cb : 0);
  p->pbCursor = p->pbBuffer;
  p->lCount = 0;
}

extern "C" CPRC TgaFlush(TGAHANDLE *p) noexcept {
  if (p->lCount > 0) TgWriteOut(p);
  return CP_OK;
}

namespace {

// The open itself, without the trace start: allocates the handle, reads the
// header of a read handle, fills the generic header and enters the handle in
// the registry of live handles.
CPRC TgOpenHandle(HXIO hXio, IFFHANDLE **ppHandle, uint32_t flMode) noexcept {
  if (ppHandle == nullptr) return IFFERR_INVALID_HANDLE;
  *ppHandle = nullptr;

  const CPMEMHOOKS *pHooks = MemGetHooks();
  auto *p = static_cast<TGAHANDLE *>(pHooks->AllocZero(sizeof(TGAHANDLE)));
  if (p == nullptr) return IFFERR_OUT_OF_MEMORY;
  p->hXio = hXio;

  CPRC rc = CP_OK;
  if (flMode & IFFMODE_READ) {
    p->pbBuffer = static_cast<uint8_t *>(pHooks->AllocZero(kTgaBufferSize));
    if (p->pbBuffer == nullptr) {
      rc = IFFERR_OUT_OF_MEMORY;
    } else {
      p->pbCursor = p->pbBuffer;
      p->lCount = 0;
      TgaReadHeader(p);
      rc = TgInterpretHeader(p);
      // A stream that cannot be read at all is no image, unlike one that ends early.
      if (rc == CP_OK && p->rcIo != CP_OK) rc = p->rcIo;
      p->lDataPos = hXio != nullptr ? XioTell(hXio) : 0;
      p->Iff.lImageCount = 1;
      // Truncation is a matter of TgaRead, not of the open's reading.
      p->fShortFill = 0;
      p->fTruncated = 0;
    }
  } else if (flMode & IFFMODE_WRITE) {
    p->pbBuffer = static_cast<uint8_t *>(pHooks->AllocZero(kTgaBufferSize));
    if (p->pbBuffer == nullptr) rc = IFFERR_OUT_OF_MEMORY;
    p->pbCursor = p->pbBuffer;
    p->lCount = 0;
  } else if ((flMode & IFFMODE_QUERY) == 0) {
    rc = IFFERR_INVALID_MODE;
  }
  if (rc == CP_OK && !CpHandleRegister(p, CpHandleKind::kFilter)) rc = IFFERR_OUT_OF_MEMORY;
  if (rc != CP_OK) {
    TgFreeHandle(p);
    return rc;
  }

  IFFHANDLE &h = p->Iff;
  std::memcpy(h.achSignature, kTgaSignature, sizeof kTgaSignature);
  std::memcpy(h.achName, "TGA", 4);
  static constexpr char kDescription[] = "TrueVision Targa Format";
  std::memcpy(h.achDescription, kDescription, sizeof kDescription);
  h.lVersion = IFF_TGA_VERSION;
  h.pfnClose = TgaClose;
  h.pfnRead = TgaRead;
  h.pfnWrite = TgaWrite;
  h.pfnQueryAttr = TgaQueryAttr;
  h.pfnSetAttr = TgaSetAttr;
  h.flMode = flMode;
  h.lImageIndex = 1;
  h.Progress.pHandle = &h;
  *ppHandle = &h;
  return CP_OK;
}

}  // namespace

// Every open starts the trace; an open that fails ends the start it made, so
// that failed opens do not keep the trace started for ever.
extern "C" CPAPI CPRC IffOpenXio(HXIO hXio, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) noexcept {
  (void)ulReserved;
  TgTraceStart();
  const CPRC rc = TgOpenHandle(hXio, ppHandle, flMode);
  if (rc != CP_OK) TgTraceEnd();
  return rc;
}

extern "C" CPAPI CPRC TgaOpen(int32_t hFile, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) noexcept {
  (void)ulReserved;
  if ((flMode & (IFFMODE_READ | IFFMODE_WRITE | IFFMODE_QUERY)) == 0) {
    if (ppHandle != nullptr) *ppHandle = nullptr;
    return IFFERR_INVALID_MODE;
  }
  // Only a handle for attributes alone does without a file; a read or write
  // handle needs a stream, and the stream layer refuses file handle -1.
  const bool fQueryOnly = (flMode & (IFFMODE_READ | IFFMODE_WRITE)) == 0;
  HXIO hXio = nullptr;
  if (hFile != -1 || !fQueryOnly) {
    const uint32_t ulXioMode = (flMode & IFFMODE_READ) ? XIOF_READ : XIOF_WRITE;
    CPRC rc = XioCreate(&hXio, ulXioMode);
    if (rc != CP_OK) {
      if (ppHandle != nullptr) *ppHandle = nullptr;
      return CpErrRecord(kTgaModule, kTgaRecordOpenXioCreate, rc);
    }
    rc = XioOpenSysHandle(hXio, "", 0, hFile);
    if (rc != CP_OK) {
      CpErrRecord(kTgaModule, kTgaRecordOpenSysHandle, rc);
      // XioClose frees the stream also when it never got its layer.
      (void)XioClose(hXio);
      if (ppHandle != nullptr) *ppHandle = nullptr;
      return rc;
    }
  }
  TgTraceStart();
  const CPRC rc = TgOpenHandle(hXio, ppHandle, flMode);
  if (rc != CP_OK) {
    CpErrRecord(kTgaModule, kTgaRecordOpenFailed, rc);
    TgTraceEnd();
    if (hXio != nullptr) (void)XioClose(hXio);
    return rc;
  }
  TGAHANDLE *p = TgFromIff(*ppHandle);
  p->Iff.hFile = hFile;
  p->fOwnStream = hXio != nullptr ? 1 : 0;
  return CP_OK;
}

extern "C" CPAPI CPRC IffOpen(int32_t hFile, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) noexcept {
  return TgaOpen(hFile, ppHandle, flMode, ulReserved);
}

extern "C" CPAPI CPRC _IffOpen(int32_t hFile, IFFHANDLE **ppHandle, uint32_t flMode, uint32_t ulReserved) noexcept {
  return TgaOpen(hFile, ppHandle, flMode, ulReserved);
}

// Only the close of a live handle ends the trace start its open made: a
// second close, or the close of something that never was a handle, is
// refused and leaves the trace alone, so that it cannot end the start of
// another handle that is still open.
extern "C" CPAPI CPRC TgaClose(IFFHANDLE *pHandle) noexcept {
  // Of two closes of one handle only the first finds it live; the second is
  // refused without touching the freed memory.
  if (!TgHandleValid(pHandle) || !CpHandleUnregister(pHandle, CpHandleKind::kFilter))
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_HANDLE);
  CPRC rc = CP_OK;
  TGAHANDLE *p = TgFromIff(pHandle);
  if (TgIsWriteHandle(pHandle)) {
    p->rcIo = CP_OK;
    (void)TgaFlush(p);
    if (p->rcIo != CP_OK)
      rc = CpErrRecord(kTgaModule, __LINE__, p->rcIo);
    else if (pHandle->lImageCount == 0)
      rc = CpErrRecord(kTgaModule, __LINE__, IFFERR_NO_IMAGE);
  }
  if (p->fOwnStream && p->hXio != nullptr) {
    (void)XioClose(p->hXio);
    p->hXio = nullptr;
  }
  TgFreeHandle(p);
  TgTraceEnd();
  return rc;
}

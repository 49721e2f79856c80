// Portable level of the file I/O primitives: the open with its one trace
// message, close, read, write, seek and tell with their argument checks, the
// copy between two open files and the typed reads and writes in host,
// little-endian and big-endian byte order. The system calls are in
// posix/cpfioos.
//
// Record lines: kLineHiddenFlag (85) is a fixed record id: readers of trace
// files search for it, so it is not a position in this source and stays as
// it is when the code moves. Sites without such an id use __LINE__.
#include "cpfio.h"

#include <cstring>

#include "cp/cpbyteorder.h"
#include "cp/cperr.h"
#include "cprc.h"
#include "cp/posix/cpfioos.h"

namespace {

constexpr const char kModuleOs[] = "os2\\cpfioos.c";
constexpr int32_t kLineHiddenFlag = 85;

constexpr uint32_t kCbCopyStep = 4096;

// Reverses the bytes of the value at pvSource into pvDest (may be the same).
template <typename T>
void CpFioSwapAt(void *pvDest, const void *pvSource) {
  if (pvDest == nullptr || pvSource == nullptr) return;
  T v;
  std::memcpy(&v, pvSource, sizeof v);
  v = CpByteSwap(v);
  std::memcpy(pvDest, &v, sizeof v);
}

template <CpByteOrder kOrder, typename T>
CPRC CpFioReadValue(HCPFILE hFile, T *pValue) {
  if (hFile < 0) return CPERR_ILLEGAL_HANDLE;
  if (pValue == nullptr) return CPERR_ILLEGAL_PARAMETER;
  // Read into the file-order image of the caller's value, so that the bytes a
  // short read leaves out keep what the variable held (the conversion is its
  // own inverse).
  T v = CpToByteOrder<kOrder>(*pValue);
  unsigned char ab[sizeof(T)];
  std::memcpy(ab, &v, sizeof ab);
  uint32_t cbRead = 0;
  CPRC rc = FioRead(hFile, ab, sizeof ab, &cbRead);
  if (rc != CP_OK) return rc;
  std::memcpy(&v, ab, sizeof ab);
  *pValue = CpToByteOrder<kOrder>(v);
  return CP_OK;
}

template <CpByteOrder kOrder, typename T>
CPRC CpFioWriteValue(HCPFILE hFile, T value) {
  if (hFile < 0) return CPERR_ILLEGAL_HANDLE;
  T v = CpToByteOrder<kOrder>(value);
  unsigned char ab[sizeof(T)];
  std::memcpy(ab, &v, sizeof ab);
  uint32_t cbWritten = 0;
  return FioWrite(hFile, ab, sizeof ab, &cbWritten);
}

}  // namespace

extern "C" CPAPI CPRC FioOpen(HCPFILE *phFile, const char *pszPath, uint8_t fbOpen, uint8_t fbCreate) noexcept {
  if (fbCreate & FIOSC_HIDDEN) {
    CpErrText(kModuleOs, kLineHiddenFlag, "open file '%s', creation flag FIOSC_HIDDEN not supported",
              pszPath != nullptr ? pszPath : "");
    fbCreate = static_cast<uint8_t>(fbCreate & ~FIOSC_HIDDEN);
  }
  return CpFioOsOpen(phFile, pszPath, fbOpen, fbCreate);
}

extern "C" CPAPI CPRC FioClose(HCPFILE hFile) noexcept {
  if (hFile < 0) return CPERR_ILLEGAL_HANDLE;
  return CpFioOsClose(hFile);
}

extern "C" CPAPI CPRC FioRead(HCPFILE hFile, void *pBuffer, uint32_t cbCount, uint32_t *pcbRead) noexcept {
  if (hFile < 0) return CPERR_ILLEGAL_HANDLE;
  uint32_t cbRead = 0;
  CPRC rc = CP_OK;
  if (cbCount > 0) rc = pBuffer == nullptr ? CPERR_ILLEGAL_PARAMETER : CpFioOsRead(hFile, pBuffer, cbCount, &cbRead);
  if (pcbRead != nullptr) *pcbRead = rc == CP_OK ? cbRead : 0;
  return rc;
}

extern "C" CPAPI CPRC FioWrite(HCPFILE hFile, const void *pBuffer, uint32_t cbCount,
                               uint32_t *pcbWritten) noexcept {
  if (hFile < 0) return CPERR_ILLEGAL_HANDLE;
  uint32_t cbWritten = 0;
  if (cbCount > 0) {
    if (pBuffer == nullptr) return CPERR_ILLEGAL_PARAMETER;
    const CPRC rc = CpFioOsWrite(hFile, pBuffer, cbCount, &cbWritten);
    if (rc != CP_OK) return rc;
  }
  if (pcbWritten != nullptr) *pcbWritten = cbWritten;
  return CP_OK;
}

extern "C" CPAPI int64_t FioSeek(HCPFILE hFile, int64_t llOffset, int32_t lOrigin) noexcept {
  if (hFile < 0) return -1;
  return CpFioOsSeek(hFile, llOffset, lOrigin);
}

extern "C" CPAPI int64_t FioTell(HCPFILE hFile) noexcept {
  if (hFile < 0) return -1;
  return CpFioOsSeek(hFile, 0, FIO_SEEK_CUR);
}

extern "C" CPAPI CPRC FioCopy(HCPFILE hSource, HCPFILE hTarget, uint32_t cbCount) noexcept {
  if (hSource < 0 || hTarget < 0) return CPERR_ILLEGAL_HANDLE;
  unsigned char abBuffer[kCbCopyStep];
  uint32_t cbLeft = cbCount;
  while (cbLeft > 0) {
    uint32_t cbStep = cbLeft < kCbCopyStep ? cbLeft : kCbCopyStep;
    uint32_t cbRead = 0;
    CPRC rc = FioRead(hSource, abBuffer, cbStep, &cbRead);
    if (rc != CP_OK) return rc;
    if (cbRead == 0) break;  // the source ended before the count
    // A short write is no error for FioWrite, but a copy must not drop bytes.
    uint32_t cbDone = 0;
    while (cbDone < cbRead) {
      uint32_t cbWritten = 0;
      rc = FioWrite(hTarget, abBuffer + cbDone, cbRead - cbDone, &cbWritten);
      if (rc != CP_OK) return rc;
      if (cbWritten == 0) return CPERR_FILE_WRITE;
      cbDone += cbWritten;
    }
    cbLeft -= cbRead;
  }
  return CP_OK;
}

extern "C" CPAPI CPRC FioReadByte(HCPFILE hFile, uint8_t *pbValue) noexcept {
  return CpFioReadValue<CpByteOrder::kHost>(hFile, pbValue);
}
extern "C" CPAPI CPRC FioWriteByte(HCPFILE hFile, uint8_t bValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kHost>(hFile, bValue);
}
extern "C" CPAPI CPRC FioReadShort(HCPFILE hFile, uint16_t *pusValue) noexcept {
  return CpFioReadValue<CpByteOrder::kHost>(hFile, pusValue);
}
extern "C" CPAPI CPRC FioWriteShort(HCPFILE hFile, uint16_t usValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kHost>(hFile, usValue);
}
extern "C" CPAPI CPRC FioReadLong(HCPFILE hFile, uint32_t *pulValue) noexcept {
  return CpFioReadValue<CpByteOrder::kHost>(hFile, pulValue);
}
extern "C" CPAPI CPRC FioWriteLong(HCPFILE hFile, uint32_t ulValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kHost>(hFile, ulValue);
}
extern "C" CPAPI CPRC FioReadShortLE(HCPFILE hFile, uint16_t *pusValue) noexcept {
  return CpFioReadValue<CpByteOrder::kLittle>(hFile, pusValue);
}
extern "C" CPAPI CPRC FioWriteShortLE(HCPFILE hFile, uint16_t usValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kLittle>(hFile, usValue);
}
extern "C" CPAPI CPRC FioReadLongLE(HCPFILE hFile, uint32_t *pulValue) noexcept {
  return CpFioReadValue<CpByteOrder::kLittle>(hFile, pulValue);
}
extern "C" CPAPI CPRC FioWriteLongLE(HCPFILE hFile, uint32_t ulValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kLittle>(hFile, ulValue);
}
extern "C" CPAPI CPRC FioReadShortBE(HCPFILE hFile, uint16_t *pusValue) noexcept {
  return CpFioReadValue<CpByteOrder::kBig>(hFile, pusValue);
}
extern "C" CPAPI CPRC FioWriteShortBE(HCPFILE hFile, uint16_t usValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kBig>(hFile, usValue);
}
extern "C" CPAPI CPRC FioReadLongBE(HCPFILE hFile, uint32_t *pulValue) noexcept {
  return CpFioReadValue<CpByteOrder::kBig>(hFile, pulValue);
}
extern "C" CPAPI CPRC FioWriteLongBE(HCPFILE hFile, uint32_t ulValue) noexcept {
  return CpFioWriteValue<CpByteOrder::kBig>(hFile, ulValue);
}

extern "C" CPAPI void UtlSwapShort(void *pvDest, const void *pvSource) noexcept {
  CpFioSwapAt<uint16_t>(pvDest, pvSource);
}

extern "C" CPAPI void UtlSwapLong(void *pvDest, const void *pvSource) noexcept {
  CpFioSwapAt<uint32_t>(pvDest, pvSource);
}

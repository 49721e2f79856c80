// An in-memory file behind an XIO layer, shared by the tests, the benchmarks
// and the fuzz targets: the bytes live in a vector that grows with writes, in
// a fixed block of the caller's (no allocation on any call, a write beyond
// it fails as a full disk does), or nowhere (a virtual file of any size whose
// byte i is (i * 7) & 0xFF). Options make it fail from a position on, fail
// every read or write, or serve short reads and writes; it counts reads,
// writes, seeks and closes and can record the size of every request.
//
// Uses the public headers only, so that a program linked to the shared
// module alone can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cprc.h"
#include "xio.h"

namespace memstream {

struct MemFile {
  // ---- The bytes ----
  std::vector<uint8_t> data;  // the file, unless one of the two below is set
  uint8_t *pbBlock = nullptr;  // a block of the caller's instead of data:
  int64_t cbBlock = 0;         //   bytes of it that hold the file
  int64_t cbBlockCap = 0;      //   bytes it can hold
  int64_t llVirtualSize = -1;  // 0 or more: a read-only file of this size without memory
  int64_t pos = 0;

  // ---- Faults ----
  // From this position on (-1: never) bytes can be neither read nor written:
  // a request that reaches there serves the bytes before it, reports them,
  // and fails with rcFaultRead or rcFaultWrite.
  int64_t llFailAt = -1;
  CPRC rcFaultRead = CPERR_FILE_READ;
  CPRC rcFaultWrite = CPERR_FILE_WRITE;
  CPRC rcRead = CP_OK;        // not CP_OK: every read delivers its bytes, then returns this
  CPRC rcWrite = CP_OK;       // not CP_OK: every write writes nothing and returns this
  int32_t cbReadMax = 0;      // above 0: a read delivers at most this many bytes, yet reports CP_OK
  bool fShortWrite = false;   // a write takes half the bytes, yet reports CP_OK

  // ---- Counts ----
  int cReads = 0;
  int cWrites = 0;
  int cSeeks = 0;
  int cCloses = 0;
  bool fRecordSizes = true;     // false: no allocation on any call (benchmarks)
  std::vector<int32_t> reads;   // sizes asked for
  std::vector<int32_t> writes;  // sizes handed over

  // A file over a block of the caller's that holds cbData bytes of cbCap.
  static MemFile OverBlock(uint8_t *pb, int64_t cbData, int64_t cbCap) {
    MemFile m;
    m.pbBlock = pb;
    m.cbBlock = cbData;
    m.cbBlockCap = cbCap;
    m.fRecordSizes = false;
    return m;
  }

  int64_t Size() const {
    if (llVirtualSize >= 0) return llVirtualSize;
    return pbBlock != nullptr ? cbBlock : static_cast<int64_t>(data.size());
  }
  uint8_t At(int64_t i) const {
    if (llVirtualSize >= 0) return static_cast<uint8_t>((i * 7) & 0xFF);
    return pbBlock != nullptr ? pbBlock[i] : data[static_cast<size_t>(i)];
  }
};

inline MemFile *MemOf(PXIOLAYER pLayer) { return static_cast<MemFile *>(pLayer->aBackend[0].pv); }

inline CPRC MemRead(PXIOLAYER pLayer, void *pvDest, int32_t cbCount, int32_t *pcbRead) {
  MemFile *m = MemOf(pLayer);
  ++m->cReads;
  if (m->fRecordSizes) m->reads.push_back(cbCount);
  int64_t n = std::min<int64_t>(cbCount, std::max<int64_t>(0, m->Size() - m->pos));
  const bool fShort = m->cbReadMax > 0 && n > m->cbReadMax;
  if (fShort) n = m->cbReadMax;
  const bool fFault = m->llFailAt >= 0 && m->pos + n > m->llFailAt;
  if (fFault) n = std::max<int64_t>(0, m->llFailAt - m->pos);
  auto *pb = static_cast<uint8_t *>(pvDest);
  if (m->llVirtualSize >= 0) {
    for (int64_t i = 0; i < n; ++i) pb[i] = m->At(m->pos + i);
  } else if (n > 0) {
    const uint8_t *pbFrom = m->pbBlock != nullptr ? m->pbBlock : m->data.data();
    std::memcpy(pb, pbFrom + m->pos, static_cast<size_t>(n));
  }
  m->pos += n;
  if (pcbRead != nullptr) *pcbRead = static_cast<int32_t>(n);
  if (fFault) return m->rcFaultRead;
  if (m->rcRead != CP_OK) return m->rcRead;
  return fShort || n == cbCount ? CP_OK : CPERR_NO_MORE_DATA;
}

inline CPRC MemWrite(PXIOLAYER pLayer, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) {
  MemFile *m = MemOf(pLayer);
  ++m->cWrites;
  if (m->fRecordSizes) m->writes.push_back(cbCount);
  if (pcbWritten != nullptr) *pcbWritten = 0;
  if (m->rcWrite != CP_OK) return m->rcWrite;
  if (m->llVirtualSize >= 0) return CPERR_NOT_SUPPORTED;
  int64_t n = m->fShortWrite ? cbCount / 2 : cbCount;
  const bool fFault = m->llFailAt >= 0 && m->pos + n > m->llFailAt;
  if (fFault) n = std::max<int64_t>(0, m->llFailAt - m->pos);
  const bool fFull = m->pbBlock != nullptr && m->pos + n > m->cbBlockCap;
  if (fFull) n = std::max<int64_t>(0, m->cbBlockCap - m->pos);
  if (n > 0) {
    if (m->pbBlock != nullptr) {
      std::memcpy(m->pbBlock + m->pos, pvSource, static_cast<size_t>(n));
      m->cbBlock = std::max(m->cbBlock, m->pos + n);
    } else {
      if (m->data.size() < static_cast<size_t>(m->pos + n)) m->data.resize(static_cast<size_t>(m->pos + n));
      std::memcpy(m->data.data() + m->pos, pvSource, static_cast<size_t>(n));
    }
  }
  m->pos += n;
  if (pcbWritten != nullptr) *pcbWritten = static_cast<int32_t>(n);
  if (fFault) return m->rcFaultWrite;
  return fFull ? CPERR_DISK_FULL : CP_OK;
}

inline CPRC MemSeek(PXIOLAYER pLayer, int64_t llOffset, uint32_t ulOrigin) {
  MemFile *m = MemOf(pLayer);
  ++m->cSeeks;
  const int64_t base = ulOrigin == XIO_SEEK_SET ? 0 : ulOrigin == XIO_SEEK_CUR ? m->pos : m->Size();
  const int64_t target = base + llOffset;
  if (target < 0 || (m->pbBlock != nullptr && target > m->cbBlockCap)) return CPERR_OUT_OF_RANGE;
  m->pos = target;
  return CP_OK;
}

inline int64_t MemTell(PXIOLAYER pLayer) { return MemOf(pLayer)->pos; }

// A layer whose ownership value is not 0 owns its file, made with new, and
// deletes it when it is closed (also when the stream pops it at its end).
inline CPRC MemClose(PXIOLAYER pLayer) {
  MemFile *m = MemOf(pLayer);
  ++m->cCloses;
  if (pLayer->fOwner != 0) delete m;
  pLayer->aBackend[0].pv = nullptr;
  return CP_OK;
}

// The layer template over m.
inline XIOLAYER MemLayer(MemFile *m) {
  XIOLAYER layer;
  std::memset(&layer, 0, sizeof layer);
  layer.aBackend[0].pv = m;
  layer.pfnRead = MemRead;
  layer.pfnWrite = MemWrite;
  layer.pfnSeek = MemSeek;
  layer.pfnTell = MemTell;
  layer.pfnClose = MemClose;
  return layer;
}

// Pushes a layer over m; fOwner not 0 hands m (made with new) to the layer.
inline CPRC PushMem(HXIO hXio, MemFile *m, const char *pszName = "mem", uint32_t fOwner = 0) {
  const XIOLAYER layer = MemLayer(m);
  return XioPushBackend(hXio, &layer, pszName, fOwner);
}

// A new stream (XIOF_READ or XIOF_WRITE) with one layer over m, which the
// caller keeps; NULL when either step fails.
inline HXIO MemStream(MemFile *m, uint32_t ulMode, const char *pszName = "mem") {
  HXIO hXio = nullptr;
  if (XioCreate(&hXio, ulMode) != CP_OK) return nullptr;
  if (PushMem(hXio, m, pszName) != CP_OK) {
    (void)XioClose(hXio);
    return nullptr;
  }
  return hXio;
}

}  // namespace memstream

// The XIO layer between the filter and a QIODevice: the filter reads and
// writes XIO streams, Qt hands its image handlers a device. The layer reads
// and writes the device in place when it can seek, and serves a sequential
// device's bytes from memory (read into the source before the open).
//
// The callbacks run inside the filter's calls, which are C functions: no
// exception may leave them, so a failure of Qt's (an allocation that throws)
// becomes the layer's error code.
#include <cstdint>
#include <cstring>

#include "cprc.h"
#include "tgaqt.h"

namespace {

TgaQtSource *SourceOf(PXIOLAYER pLayer) { return static_cast<TgaQtSource *>(pLayer->aBackend[0].pv); }

// A device that can seek is put back where the stream is before each
// transfer: anyone may have moved it between two calls.
bool AtStreamPosition(TgaQtSource *s) {
  const qint64 llWant = s->llBase + s->llPos;
  return s->pDevice->isSequential() || s->pDevice->pos() == llWant || s->pDevice->seek(llWant);
}

qint64 SourceSize(const TgaQtSource *s) {
  if (s->pDevice == nullptr) return s->data.size();
  const qint64 llSize = s->pDevice->size() - s->llBase;
  return llSize < 0 ? 0 : llSize;
}

CPRC TgaQtRead(PXIOLAYER pLayer, void *pvDest, int32_t cbCount, int32_t *pcbRead) {
  *pcbRead = 0;
  if (cbCount < 0) return CPERR_ILLEGAL_PARAMETER;
  try {
    TgaQtSource *s = SourceOf(pLayer);
    auto *pb = static_cast<char *>(pvDest);
    qint64 llGot = 0;
    if (s->pDevice == nullptr) {
      const qint64 llLeft = s->data.size() - s->llPos;
      llGot = llLeft <= 0 ? 0 : (llLeft < cbCount ? llLeft : cbCount);
      if (llGot > 0) std::memcpy(pb, s->data.constData() + s->llPos, static_cast<size_t>(llGot));
    } else {
      if (!AtStreamPosition(s)) return CPERR_FILE_READ;
      while (llGot < cbCount) {
        const qint64 n = s->pDevice->read(pb + llGot, cbCount - llGot);
        if (n < 0) {
          s->llPos += llGot;
          *pcbRead = static_cast<int32_t>(llGot);
          return CPERR_FILE_READ;
        }
        if (n == 0) break;
        llGot += n;
      }
    }
    s->llPos += llGot;
    *pcbRead = static_cast<int32_t>(llGot);
    return llGot == cbCount ? CP_OK : CPERR_NO_MORE_DATA;
  } catch (...) {
    return CPERR_FILE_READ;
  }
}

CPRC TgaQtWrite(PXIOLAYER pLayer, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) {
  if (pcbWritten != nullptr) *pcbWritten = 0;
  if (cbCount < 0) return CPERR_ILLEGAL_PARAMETER;
  try {
    TgaQtSource *s = SourceOf(pLayer);
    if (s->pDevice == nullptr) return CPERR_NOT_SUPPORTED;
    if (!AtStreamPosition(s)) return CPERR_FILE_WRITE;
    const auto *pb = static_cast<const char *>(pvSource);
    qint64 llDone = 0;
    while (llDone < cbCount) {
      const qint64 n = s->pDevice->write(pb + llDone, cbCount - llDone);
      if (n <= 0) break;
      llDone += n;
    }
    s->llPos += llDone;
    if (pcbWritten != nullptr) *pcbWritten = static_cast<int32_t>(llDone);
    return llDone == cbCount ? CP_OK : CPERR_FILE_WRITE;
  } catch (...) {
    return CPERR_FILE_WRITE;
  }
}

CPRC TgaQtSeek(PXIOLAYER pLayer, int64_t llOffset, uint32_t ulOrigin) {
  try {
    TgaQtSource *s = SourceOf(pLayer);
    qint64 llFrom = 0;
    if (ulOrigin == XIO_SEEK_CUR) {
      llFrom = s->llPos;
    } else if (ulOrigin == XIO_SEEK_END) {
      llFrom = SourceSize(s);
    } else if (ulOrigin != XIO_SEEK_SET) {
      return CPERR_ILLEGAL_PARAMETER;
    }
    if ((llOffset > 0 && llFrom > INT64_MAX - llOffset) || llFrom + llOffset < 0) return CPERR_OUT_OF_RANGE;
    const qint64 llTo = llFrom + llOffset;
    if (s->pDevice != nullptr && s->pDevice->isSequential()) {
      // Written in order: only a seek to where the stream already is.
      if (llTo != s->llPos) return CPERR_OUT_OF_RANGE;
    } else if (s->pDevice != nullptr) {
      if (llTo > INT64_MAX - s->llBase || !s->pDevice->seek(s->llBase + llTo)) return CPERR_OUT_OF_RANGE;
    }
    s->llPos = llTo;
    return CP_OK;
  } catch (...) {
    return CPERR_OUT_OF_RANGE;
  }
}

int64_t TgaQtTell(PXIOLAYER pLayer) { return SourceOf(pLayer)->llPos; }

// The source belongs to the handler, which outlives the stream.
CPRC TgaQtClose(PXIOLAYER) { return CP_OK; }

}  // namespace

HXIO TgaQtOpenStream(TgaQtSource *pSource, uint32_t ulMode) {
  HXIO hXio = nullptr;
  if (XioCreate(&hXio, ulMode) != CP_OK) return nullptr;
  XIOLAYER layer;
  std::memset(&layer, 0, sizeof layer);
  layer.aBackend[0].pv = pSource;
  layer.pfnRead = TgaQtRead;
  layer.pfnWrite = TgaQtWrite;
  layer.pfnSeek = TgaQtSeek;
  layer.pfnTell = TgaQtTell;
  layer.pfnClose = TgaQtClose;
  if (XioPushBackend(hXio, &layer, "qiodevice", 0) != CP_OK) {
    (void)XioClose(hXio);
    return nullptr;
  }
  return hXio;
}

// XIO text layer: reads and writes characters (16-bit code points) over a
// stream in UTF-8, UTF-16 of either byte order, a registered single-byte code
// page or bytes taken as code points. Reading keeps each layer's line and
// column, folds CR LF into one LF and records the last characters read in the
// stream's history ring, from which a parser can push characters back and ask
// where a character came from after its layer is gone.

#include "cp/cperr.h"
#include "cp/uncbase_int.h"
#include "cpmem.h"
#include "cprc.h"
#include "uncbase.h"
#include "xio/xio_pvt.h"

namespace {

constexpr char kModule[] = "xiounc";

constexpr int32_t kLinePutStringNull = 440;

constexpr uint16_t kCharCr = 13;
constexpr uint16_t kCharLf = 10;
constexpr uint16_t kCharBom = 0xFEFF;
constexpr uint16_t kCharReplacement = '?';
constexpr uint8_t kEbcdicNewLine = 0x15;
constexpr int32_t kDefaultStringCodePage = UNC_CP_437;

// Characters that can stand pushed back in the ring at one time: one entry
// always holds the character delivered last.
constexpr int32_t kMaxPending = XIO_HISTORY - 1;

// ---- Code pages ------------------------------------------------------------------

bool XuIsOwnId(int32_t lCodePage) noexcept {
  return lCodePage == 0 || lCodePage == XIOCP_UTF8 || lCodePage == XIOCP_UTF16LE ||
         lCodePage == XIOCP_UTF16BE;
}

bool XuIsUtf16(int32_t lCodePage) noexcept {
  return lCodePage == XIOCP_UTF16LE || lCodePage == XIOCP_UTF16BE;
}

// ---- History ring ----------------------------------------------------------------

int32_t XuNext(int32_t l) noexcept { return (l + 1) % XIO_HISTORY; }
int32_t XuPrev(int32_t l) noexcept { return (l + XIO_HISTORY - 1) % XIO_HISTORY; }

// Characters pushed back and not yet delivered again.
int32_t XuPending(HXIO hXio) noexcept {
  return (hXio->lHistTail - hXio->lHistHead + XIO_HISTORY) % XIO_HISTORY;
}

void XuHistAdd(HXIO hXio, uint16_t usChar, int32_t lLayer, int32_t lLine, int32_t lColumn,
               int32_t cbBytes) noexcept {
  hXio->lHistHead = XuNext(hXio->lHistHead);
  hXio->lHistTail = hXio->lHistHead;
  hXio->aHistory[hXio->lHistHead] = XIOHISTORY{usChar, lLayer, lLine, lColumn, cbBytes};
  if (hXio->lHistCount < XIO_HISTORY) ++hXio->lHistCount;
}

// Forgets the n entries added last; nothing stays pushed back.
void XuHistDrop(HXIO hXio, int32_t n) noexcept {
  hXio->lHistHead = (hXio->lHistHead - n % XIO_HISTORY + XIO_HISTORY) % XIO_HISTORY;
  hXio->lHistTail = hXio->lHistHead;
  hXio->lHistCount = hXio->lHistCount > n ? hXio->lHistCount - n : 0;
}

// ---- Reading ---------------------------------------------------------------------

// Reads one byte through XioRead (read filter and automatic pop included). A
// read that a filter emptied by dropping the byte is repeated. fWithin: the
// byte continues a character, so the layer must not be left for the one
// below, and running out of data is a malformed character.
CPRC XuReadByte(HXIO hXio, uint8_t *pb, bool fWithin) noexcept {
  const uint32_t ulMode = hXio->ulMode;
  if (fWithin) hXio->ulMode &= ~XIOF_POPATEND;
  CPRC rc;
  for (;;) {
    int32_t cbRead = 0;
    rc = XioRead(hXio, pb, 1, &cbRead);
    if (rc != CP_OK || cbRead == 1) break;
    // A layer that completes a read without a byte and without a filter to
    // blame has nothing more to give.
    if (hXio->pfnFilter == nullptr) {
      rc = CPERR_NO_MORE_DATA;
      break;
    }
  }
  hXio->ulMode = ulMode;
  if (fWithin && rc == CPERR_NO_MORE_DATA) rc = CPERR_ILLEGAL_FORMAT;
  return rc;
}

// Reads and decodes one character from the layers and adds its history
// entry: no CR LF folding. An LF raises its layer's line. The end of the data
// adds an entry of XIOCH_EOD and returns CPERR_NO_MORE_DATA; other failures
// add none.
CPRC XuReadChar(HXIO hXio, uint16_t *pusChar) noexcept {
  int32_t cbBytes = 0;
  for (;;) {
    uint8_t b0 = 0;
    CPRC rc = XuReadByte(hXio, &b0, false);
    const int32_t iLayer = hXio->lTop;
    PXIOLAYER pLayer = XiTopLayer(hXio);
    if (rc == CPERR_NO_MORE_DATA) {
      if (pLayer != nullptr)
        XuHistAdd(hXio, XIOCH_EOD, iLayer, pLayer->lLine, pLayer->lColumn + 1, 0);
      else
        XuHistAdd(hXio, XIOCH_EOD, -1, 0, 0, 0);
      return rc;
    }
    if (rc != CP_OK) return rc;
    const int32_t lColumn = pLayer->lColumn;
    ++cbBytes;
    uint8_t b1 = 0;
    if (XuIsUtf16(pLayer->lCodePage)) {
      rc = XuReadByte(hXio, &b1, true);
      if (rc != CP_OK) return rc;
      ++cbBytes;
      if (pLayer->fBomPending != 0) {
        pLayer->fBomPending = 0;
        // A byte order mark sets the order and is charged to the next character.
        if (b0 == 0xFE && b1 == 0xFF) {
          pLayer->lCodePage = XIOCP_UTF16BE;
          continue;
        }
        if (b0 == 0xFF && b1 == 0xFE) {
          pLayer->lCodePage = XIOCP_UTF16LE;
          continue;
        }
      }
    }
    ++pLayer->lColumn;
    uint16_t usChar = b0;
    switch (pLayer->lCodePage) {
      case XIOCP_UTF8: {
        uint8_t ab[3] = {b0, 0, 0};
        const int cbChar = UncUtf8Size(b0);
        for (int i = 1; i < cbChar; ++i) {
          rc = XuReadByte(hXio, &ab[i], true);
          if (rc != CP_OK) return rc;
        }
        cbBytes += cbChar - 1;
        usChar = UncUtf8Decode(ab);
        if (pLayer->fBomPending != 0) {
          // A UTF-8 signature is no text: skipped like a UTF-16 mark.
          pLayer->fBomPending = 0;
          if (usChar == kCharBom) {
            pLayer->lColumn = lColumn;
            continue;
          }
        }
        break;
      }
      case XIOCP_UTF16LE:
        usChar = static_cast<uint16_t>(b0 | (b1 << 8));
        break;
      case XIOCP_UTF16BE:
        usChar = static_cast<uint16_t>((b0 << 8) | b1);
        break;
      default:
        if (!XuIsOwnId(pLayer->lCodePage) && pLayer->pCpMap != nullptr) usChar = UncMapCode(pLayer->pCpMap, b0);
        break;
    }
    XuHistAdd(hXio, usChar, iLayer, pLayer->lLine, lColumn, cbBytes);
    if (usChar == kCharLf) {
      ++pLayer->lLine;
      pLayer->lColumn = 1;
    }
    *pusChar = usChar;
    return CP_OK;
  }
}

// After a CR read from the layers: a run of CRs that ends in an LF becomes
// one LF, in the history entry of the first CR with the bytes of them all.
// Otherwise the CR is delivered and the characters read ahead are pushed
// back. The look-ahead never exceeds what the ring can hold pushed back, so
// a very long run of CRs costs neither stack nor characters.
CPRC XuFoldCr(HXIO hXio, uint16_t *pusChar) noexcept {
  const int32_t iFirst = hXio->lHistHead;
  int32_t cAhead = 0;
  while (cAhead < kMaxPending) {
    uint16_t usNext = 0;
    CPRC rc = XuReadChar(hXio, &usNext);
    if (rc == CPERR_NO_MORE_DATA) {
      // The next read meets the end again and reports it.
      XuHistDrop(hXio, 1);
      break;
    }
    if (rc != CP_OK) {
      // The read ahead failed: so does this read, and its CRs go with it.
      XuHistDrop(hXio, cAhead + 1);
      return rc;
    }
    ++cAhead;
    if (usNext == kCharLf) {
      XIOHISTORY &first = hXio->aHistory[iFirst];
      for (int32_t i = 1, j = XuNext(iFirst); i <= cAhead; ++i, j = XuNext(j))
        first.lBytes += hXio->aHistory[j].lBytes;
      first.usChar = kCharLf;
      XuHistDrop(hXio, cAhead);
      *pusChar = kCharLf;
      return CP_OK;
    }
    if (usNext != kCharCr) break;
  }
  hXio->lHistHead = iFirst;
  *pusChar = kCharCr;
  return CP_OK;
}

// ---- Writing ---------------------------------------------------------------------

// The byte of a character in a code page map: the first index that holds it,
// else the page's own question mark.
uint8_t XuMapByte(const uint16_t *pMap, uint16_t usChar) noexcept {
  uint8_t b = 0;
  if (UncMapByte(pMap, usChar, &b) || UncMapByte(pMap, kCharReplacement, &b)) return b;
  return static_cast<uint8_t>(kCharReplacement);
}

}  // namespace

extern "C" CPAPI CPRC XioGetChar(HXIO hXio, uint16_t *pusChar) noexcept {
  if (!XiCheckHandle(hXio)) {
    if (pusChar != nullptr) *pusChar = XIOCH_ERROR;
    return CPERR_ILLEGAL_HANDLE;
  }
  if (pusChar == nullptr) return CPERR_ILLEGAL_PARAMETER;
  if (hXio->lHistHead != hXio->lHistTail) {
    hXio->lHistHead = XuNext(hXio->lHistHead);
    *pusChar = hXio->aHistory[hXio->lHistHead].usChar;
    return CP_OK;
  }
  uint16_t usChar = 0;
  CPRC rc = XuReadChar(hXio, &usChar);
  if (rc == CP_OK && usChar == kCharCr) rc = XuFoldCr(hXio, &usChar);
  *pusChar = rc == CP_OK ? usChar : static_cast<uint16_t>(XIOCH_ERROR);
  return rc;
}

extern "C" CPAPI uint16_t XioGetc(HXIO hXio) noexcept {
  uint16_t usChar = 0;
  CPRC rc = XioGetChar(hXio, &usChar);
  if (rc == CP_OK) return usChar;
  return rc == CPERR_NO_MORE_DATA ? static_cast<uint16_t>(XIOCH_EOD) : static_cast<uint16_t>(XIOCH_ERROR);
}

extern "C" CPAPI CPRC XioUngetChar(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (hXio->lTop < 0) return CPERR_NOT_INITIALIZED;
  // The character at head must be one read since the history was emptied.
  const int32_t cPending = XuPending(hXio);
  if (cPending >= kMaxPending || cPending >= hXio->lHistCount) return CPERR_OUT_OF_RESOURCES;
  hXio->lHistHead = XuPrev(hXio->lHistHead);
  return CP_OK;
}

extern "C" CPAPI CPRC XioClearHistory(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  XiClearHistory(hXio);
  return CP_OK;
}

extern "C" CPAPI CPRC XioPutChar(HXIO hXio, uint16_t usChar) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  if (usChar == kCharLf) {
    if ((hXio->ulMode & XIOF_NOLF) != 0) return CP_OK;
    if (!XuIsOwnId(pLayer->lCodePage) && UncIsEbcdic(pLayer->lCodePage) != 0)
      return XioWrite(hXio, &kEbcdicNewLine, 1, nullptr);
    if ((hXio->ulMode & XIOF_NOCR) == 0) {
      CPRC rc = XioPutChar(hXio, kCharCr);
      if (rc != CP_OK) return rc;
    }
  }
  uint8_t ab[4];
  int32_t cb = 0;
  const auto bLow = static_cast<uint8_t>(usChar & 0xFFu);
  const auto bHigh = static_cast<uint8_t>(usChar >> 8);
  switch (pLayer->lCodePage) {
    case XIOCP_UTF8:
      cb = UncUtf8Put(usChar, ab);
      break;
    case XIOCP_UTF16LE:
      if (pLayer->fBomPending != 0) {
        pLayer->fBomPending = 0;
        ab[cb++] = 0xFF;
        ab[cb++] = 0xFE;
      }
      ab[cb++] = bLow;
      ab[cb++] = bHigh;
      break;
    case XIOCP_UTF16BE:
      if (pLayer->fBomPending != 0) {
        pLayer->fBomPending = 0;
        ab[cb++] = 0xFE;
        ab[cb++] = 0xFF;
      }
      ab[cb++] = bHigh;
      ab[cb++] = bLow;
      break;
    default:
      if (!XuIsOwnId(pLayer->lCodePage) && pLayer->pCpMap != nullptr)
        ab[cb++] = XuMapByte(pLayer->pCpMap, usChar);
      else
        ab[cb++] = bLow;
      break;
  }
  return XioWrite(hXio, ab, cb, nullptr);
}

extern "C" CPAPI CPRC XioPutStringCp(HXIO hXio, const char *pszString, int32_t lCodePage) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (pszString == nullptr) return CpErrRecord(kModule, kLinePutStringNull, CPERR_ILLEGAL_PARAMETER);
  if (*pszString == '\0') return CP_OK;
  if (lCodePage == 0) lCodePage = kDefaultStringCodePage;
  const uint16_t *pMap = UncStringMap(lCodePage);
  if (pMap == nullptr) return CPERR_NOT_FOUND;
  for (const auto *pb = reinterpret_cast<const uint8_t *>(pszString); *pb != 0; ++pb) {
    uint16_t usChar = UncMapCode(pMap, *pb);
    if (usChar == 0) usChar = kCharReplacement;
    CPRC rc = XioPutChar(hXio, usChar);
    if (rc != CP_OK) return rc;
  }
  return CP_OK;
}

extern "C" CPAPI CPRC XioPutString(HXIO hXio, const char *pszString) noexcept {
  return XioPutStringCp(hXio, pszString, kDefaultStringCodePage);
}

extern "C" CPAPI CPRC XioSetCodePage(HXIO hXio, int32_t lCodePage) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  const uint16_t *pMap = nullptr;
  if (!XuIsOwnId(lCodePage)) {
    pMap = UncQueryCpMap(lCodePage);
    if (pMap == nullptr) return CPERR_NOT_FOUND;
  }
  if (PXIOLAYER pLayer = XiTopLayer(hXio); pLayer != nullptr) {
    pLayer->pCpMap = pMap;
    pLayer->lCodePage = lCodePage;
  } else {
    hXio->pDefaultCpMap = pMap;
    hXio->lDefaultCodePage = lCodePage;
  }
  return CP_OK;
}

extern "C" CPAPI int32_t XioQueryCodePage(HXIO hXio) noexcept {
  if (!XiCheckHandle(hXio)) return 0;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  return pLayer != nullptr ? pLayer->lCodePage : hXio->lDefaultCodePage;
}

extern "C" CPAPI CPRC XioSetPosition(HXIO hXio, int32_t lLine, int32_t lColumn, const char *pszName) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr) return CPERR_NOT_INITIALIZED;
  if (lLine != 0) pLayer->lLine = lLine;
  if (lColumn != 0) pLayer->lColumn = lColumn;
  if (pszName != nullptr) {
    char *pszCopy = MemGetHooks()->StrDup(pszName);
    if (pszCopy == nullptr) return CPERR_OUT_OF_MEMORY;
    if (pLayer->pszName != nullptr && pLayer->pfnFreeName != nullptr) pLayer->pfnFreeName(pLayer->pszName);
    pLayer->pszName = pszCopy;
    pLayer->pfnFreeName = MemDestroyBlock;
  }
  XIOHISTORY &entry = hXio->aHistory[hXio->lHistHead];
  if (lLine != 0) entry.lLine = lLine;
  if (lColumn != 0) entry.lColumn = lColumn;
  return CP_OK;
}

extern "C" CPAPI CPRC XioQueryPosition(HXIO hXio, int32_t *plLine, int32_t *plColumn, char *pszName,
                                       int32_t cbName) noexcept {
  if (!XiCheckHandle(hXio)) return CPERR_ILLEGAL_HANDLE;
  if (pszName != nullptr && cbName < 1) return CPERR_ILLEGAL_PARAMETER;
  const XIOHISTORY &entry = hXio->aHistory[hXio->lHistHead];
  if (plLine != nullptr) *plLine = entry.lLine;
  if (plColumn != nullptr) *plColumn = entry.lColumn;
  if (pszName != nullptr) {
    const char *pszLayer = "(closed)";
    if (entry.lLayer >= 0 && entry.lLayer <= hXio->lTop) {
      pszLayer = hXio->aLayers[entry.lLayer].pszName;
      if (pszLayer == nullptr) pszLayer = "";
    }
    XiCopyName(pszName, cbName, pszLayer);
  }
  return CP_OK;
}

// Fuzz target: the text layer over arbitrary bytes. The input chooses a code
// page id, a file (read through the system-file backend), nested in-memory
// layers, and a script of character reads, push-backs, tells, positions,
// bookmarks, seeks and history clears. Checked throughout: push-back
// delivers again exactly what was delivered, XioTell stays inside the file
// while one layer is in use, positions and names are well formed. At the
// end a text of the fuzzer's characters is written in the same code page and
// must read back unchanged.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cprc.h"
#include "fuzz_util.h"
#include "uncbase.h"
#include "xio.h"

namespace {

CPRC MemRead(PXIOLAYER p, void *pvDest, int32_t cb, int32_t *pcb) {
  auto *pv = static_cast<std::vector<uint8_t> *>(p->aBackend[0].pv);
  const int64_t pos = p->aBackend[1].ll;
  const int64_t n = static_cast<int64_t>(pv->size());
  int64_t k = pos >= n ? 0 : std::min<int64_t>(cb, n - pos);
  if (k > 0) std::memcpy(pvDest, pv->data() + pos, static_cast<size_t>(k));
  p->aBackend[1].ll = pos + k;
  *pcb = static_cast<int32_t>(k);
  return k == cb ? CP_OK : CPERR_NO_MORE_DATA;
}
CPRC MemWrite(PXIOLAYER p, const void *pvSource, int32_t cb, int32_t *pcb) {
  auto *pv = static_cast<std::vector<uint8_t> *>(p->aBackend[0].pv);
  const auto *pb = static_cast<const uint8_t *>(pvSource);
  pv->insert(pv->end(), pb, pb + cb);
  if (pcb != nullptr) *pcb = cb;
  return CP_OK;
}
CPRC MemClose(PXIOLAYER p) {
  delete static_cast<std::vector<uint8_t> *>(p->aBackend[0].pv);
  p->aBackend[0].pv = nullptr;
  return CP_OK;
}

// Pushes a layer that owns a copy of the bytes, or of nothing for writing.
// With pOut the written bytes go there and the caller keeps them.
CPRC PushMem(HXIO hXio, const std::vector<uint8_t> &bytes, const char *pszName, std::vector<uint8_t> *pOut) {
  XIOLAYER layer;
  std::memset(&layer, 0, sizeof layer);
  layer.aBackend[0].pv = pOut != nullptr ? pOut : new std::vector<uint8_t>(bytes);
  layer.pfnRead = MemRead;
  layer.pfnWrite = MemWrite;
  layer.pfnClose = pOut != nullptr ? nullptr : MemClose;
  const CPRC rc = XioPushBackend(hXio, &layer, pszName, 0);
  if (rc != CP_OK && pOut == nullptr) delete static_cast<std::vector<uint8_t> *>(layer.aBackend[0].pv);
  return rc;
}

constexpr int32_t kCodePages[] = {0, XIOCP_UTF8, XIOCP_UTF16LE, XIOCP_UTF16BE, 437, 850, 500, -51, -309};

bool IsUtf16(int32_t l) { return l == XIOCP_UTF16LE || l == XIOCP_UTF16BE; }

// Writes the characters in a code page with a line-end mode and reads them
// back: what comes back is what the encoding can carry.
void RoundTrip(FzInput &in, int32_t lCodePage) {
  const uint32_t ulFlags = (in.Byte() % 3 == 0) ? 0 : (in.Bool() ? XIOF_NOCR : XIOF_NOLF);
  std::vector<uint16_t> text;
  for (size_t i = 0, n = in.Below(200); i < n; ++i) text.push_back(in.U16());
  const bool fBytes = lCodePage == 0;
  const bool fMapped = !fBytes && lCodePage != XIOCP_UTF8 && !IsUtf16(lCodePage);
  std::vector<uint16_t> want;
  const uint16_t *pMap = fMapped ? UncQueryCpMap(lCodePage) : nullptr;
  for (uint16_t &c : text) {
    if (fBytes) c &= 0xFF;
    if (fMapped) c = pMap[c & 0xFF];  // a character the page holds
    // A written CR could fold with the next line end; a leading U+FEFF in
    // UTF-8 reads as a signature.
    if (c == 13 || (c == 0xFEFF && want.empty() && lCodePage == XIOCP_UTF8)) c = 'x';
    if (fMapped && c == 0) c = 'x';
    if (c == 10 && (ulFlags & XIOF_NOLF) != 0) continue;
    want.push_back(c);
  }
  std::vector<uint8_t> bytes;
  {
    HXIO hXio = nullptr;
    FZ_CHECK(XioCreate(&hXio, XIOF_WRITE | ulFlags) == CP_OK);
    FZ_CHECK(PushMem(hXio, {}, "out", &bytes) == CP_OK);
    FZ_CHECK(XioSetCodePage(hXio, lCodePage) == CP_OK);
    for (uint16_t c : text) FZ_CHECK(XioPutChar(hXio, c) == CP_OK);
    FZ_CHECK(XioClose(hXio) == CP_OK);
  }
  HXIO hXio = nullptr;
  FZ_CHECK(XioCreate(&hXio, XIOF_READ) == CP_OK);
  FZ_CHECK(PushMem(hXio, bytes, "in", nullptr) == CP_OK);
  FZ_CHECK(XioSetCodePage(hXio, lCodePage) == CP_OK);
  std::vector<uint16_t> got;
  for (;;) {
    uint16_t c = 0;
    const CPRC rc = XioGetChar(hXio, &c);
    if (rc == CPERR_NO_MORE_DATA) break;
    FZ_CHECK_RC(rc, CP_OK);
    got.push_back(c);
    FZ_CHECK(got.size() <= want.size());
  }
  FZ_CHECK(got == want);
  FZ_CHECK(XioClose(hXio) == CP_OK);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FzQuietTrace();
  UncAddCodePage437();
  UncAddCodePage850();
  UncAddCodePage500();
  UncAddCodePage437Glyphs();
  UncAddCodePage850Glyphs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const int32_t lCodePage = kCodePages[in.Below(sizeof kCodePages / sizeof kCodePages[0])];
  const std::vector<uint8_t> file = in.Bytes(in.Below(4096));
  const int fd = FzMemFile(file.data(), file.size());
  FZ_CHECK(fd >= 0);
  HXIO hXio = nullptr;
  FZ_CHECK(XioCreate(&hXio, XIOF_READ) == CP_OK);
  FZ_CHECK(XioSetCodePage(hXio, lCodePage) == CP_OK);
  FZ_CHECK(XioOpenSysHandle(hXio, "fuzz-file", 0, fd) == CP_OK);

  // Characters delivered, with those pushed back counted from the end.
  std::vector<uint16_t> delivered;
  size_t cPending = 0;
  bool fNested = false;
  for (int step = 0; step < 300 && !in.Empty(); ++step) {
    const uint8_t op = in.Byte();
    switch (op % 9) {
      case 0:
      case 1: {  // characters
        for (int i = 0, n = 1 + (op >> 4); i < n; ++i) {
          uint16_t c = 0;
          const CPRC rc = XioGetChar(hXio, &c);
          if (cPending > 0) {
            // Pushed-back characters come first, unchanged.
            FZ_CHECK_RC(rc, CP_OK);
            FZ_CHECK(c == delivered[delivered.size() - cPending]);
            --cPending;
            continue;
          }
          if (rc == CP_OK || rc == CPERR_NO_MORE_DATA) {
            delivered.assign(delivered.end() - std::min<size_t>(delivered.size(), 20), delivered.end());
            delivered.push_back(rc == CP_OK ? c : static_cast<uint16_t>(XIOCH_EOD));
          } else {
            FZ_CHECK(rc == CPERR_ILLEGAL_FORMAT);
            FZ_CHECK(c == XIOCH_ERROR);
          }
        }
        break;
      }
      case 2: {  // push back
        for (int i = 0, n = 1 + (op >> 5); i < n; ++i) {
          const CPRC rc = XioUngetChar(hXio);
          if (rc == CP_OK) {
            ++cPending;
            FZ_CHECK(cPending < XIO_HISTORY && cPending <= delivered.size());
          } else {
            FZ_CHECK_RC(rc, CPERR_OUT_OF_RESOURCES);
          }
        }
        break;
      }
      case 3: {  // tell: inside the file while only the file layer is there
        const int32_t t = XioTell(hXio);
        if (!fNested) FZ_CHECK(t >= 0 && t <= static_cast<int32_t>(file.size()));
        break;
      }
      case 4: {  // position
        int32_t lLine = -1, lColumn = -1;
        const int32_t cb = static_cast<int32_t>(1 + in.Below(24));
        std::vector<char> name(static_cast<size_t>(cb) + 1, 'Z');
        FZ_CHECK(XioQueryPosition(hXio, &lLine, &lColumn, name.data(), cb) == CP_OK);
        FZ_CHECK(lLine >= 0 && lColumn >= 0);
        FZ_CHECK(name[static_cast<size_t>(cb) - 1] == '\0' && name[static_cast<size_t>(cb)] == 'Z');
        break;
      }
      case 5: {  // bookmark
        const uint32_t ulMark = 1 + in.Below(16);
        FZ_CHECK(XioSetMark(hXio, ulMark) == CP_OK);
        char sz[8];
        FZ_CHECK(XioQueryMark(hXio, ulMark, nullptr, nullptr, sz, sizeof sz) == CP_OK);
        FZ_CHECK(std::memchr(sz, 0, sizeof sz) != nullptr);
        break;
      }
      case 6: {  // seek: empties the history
        const CPRC rc = XioSeek(hXio, static_cast<int32_t>(in.Below(static_cast<uint32_t>(file.size()) + 1)), 0);
        if (rc == CP_OK) {
          cPending = 0;
          delivered.clear();
          FZ_CHECK_RC(XioUngetChar(hXio), CPERR_OUT_OF_RESOURCES);
        }
        break;
      }
      case 7: {  // clear the history
        FZ_CHECK(XioClearHistory(hXio) == CP_OK);
        cPending = 0;
        delivered.clear();
        break;
      }
      case 8: {  // a nested layer, another code page, or a position override
        const uint8_t sel = in.Byte();
        if (sel % 3 == 0) {
          const std::vector<uint8_t> bytes = in.Bytes(in.Below(64));
          const CPRC rc = PushMem(hXio, bytes, (sel & 0x80) ? nullptr : "nested", nullptr);
          if (rc == CP_OK) fNested = true;
          else FZ_CHECK_RC(rc, CPERR_OUT_OF_RESOURCES);
        } else if (sel % 3 == 1) {
          FZ_CHECK(XioSetCodePage(hXio, kCodePages[in.Below(sizeof kCodePages / sizeof kCodePages[0])]) == CP_OK);
        } else {
          FZ_CHECK(XioSetPosition(hXio, in.Below(3) * 100, in.Below(3) * 10, (sel & 0x80) ? "renamed" : nullptr) ==
                   CP_OK);
        }
        break;
      }
    }
  }
  FZ_CHECK(XioClose(hXio) == CP_OK);
  close(fd);
  RoundTrip(in, lCodePage);
  return 0;
}

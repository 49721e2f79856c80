// Fuzz target: the stream layer over arbitrary bytes. The input is split into
// a file (read through the system-file backend) and a script of operations:
// reads of any size, single bytes, pushback, seeks from every origin, tells,
// origins, byte-order reads, nested in-memory layers, name queries, a read
// filter and extra references. As long as the script stays within what a
// simple model of the file position describes, every result is checked
// against that model; afterwards the operations still must not misbehave.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cprc.h"
#include "fuzz_util.h"
#include "support/memstream.h"
#include "xio.h"

namespace {

// A nested in-memory layer that owns its file: the stream deletes it when
// it pops the layer, at its end or on a pop.
CPRC PushMemLayer(HXIO hXio, const std::vector<uint8_t> &bytes, const char *pszName) {
  auto *m = new memstream::MemFile;
  m->data = bytes;
  m->fRecordSizes = false;
  const CPRC rc = memstream::PushMem(hXio, m, pszName, 1);
  if (rc != CP_OK) delete m;
  return rc;
}

uint8_t g_bDrop = 0;
CPRC DropFilter(uint8_t *pbPlace, uint8_t bValue, uint32_t *pfDrop, void *pvData) {
  FZ_CHECK(pvData == &g_bDrop);
  FZ_CHECK(*pbPlace == bValue);
  if (bValue == g_bDrop) *pfDrop = 1;
  else *pbPlace = static_cast<uint8_t>(bValue ^ 0xFF);
  return CP_OK;
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const size_t cbFile = in.Below(8192);
  const std::vector<uint8_t> file = in.Bytes(cbFile);
  const int64_t n = static_cast<int64_t>(file.size());
  const int fd = FzMemFile(file.data(), file.size());
  FZ_CHECK(fd >= 0);

  HXIO hXio = nullptr;
  FZ_CHECK(XioCreate(&hXio, XIOF_READ) == CP_OK);
  FZ_CHECK(XioOpenSysHandle(hXio, "fuzz-file", 0, fd) == CP_OK);

  // The model: valid while only the system-file layer is in use, with no
  // origin and no filter. pos may lie beyond the end after a seek.
  bool fModel = true;
  int64_t pos = 0;
  std::vector<int32_t> pushback;
  // Shared references and nested layers are exercised apart: a pop lowers
  // the reference count, so mixing them makes the stream's lifetime depend
  // on the order in which layers run out.
  bool fNested = false;
  int cExtraRefs = 0;
  bool fEverShared = false;
  bool fFilter = false;

  for (int step = 0; step < 200 && !in.Empty(); ++step) {
    const uint8_t op = in.Byte();
    switch (op % 14) {
      case 0: {  // read
        const int32_t cb = static_cast<int32_t>((op & 0x80) ? in.Below(70000) : in.Below(64));
        auto *pb = new uint8_t[cb == 0 ? 1 : cb];
        int32_t cbRead = -7;
        const CPRC rc = XioRead(hXio, cb == 0 ? nullptr : pb, cb, &cbRead);
        if (fModel) {
          const int64_t avail = pos >= n ? 0 : n - pos;
          const int64_t want = cb < avail ? cb : avail;
          if (cb == 0) {
            FZ_CHECK_RC(rc, CP_OK);
          } else {
            FZ_CHECK_RC(rc, want == cb ? CP_OK : CPERR_NO_MORE_DATA);
            FZ_CHECK(cbRead == want);
            FZ_CHECK(want == 0 || std::memcmp(pb, file.data() + pos, static_cast<size_t>(want)) == 0);
            pos += want;
          }
        } else {
          // A read filter may drop bytes of a complete read.
          FZ_CHECK(rc != CP_OK || cb == 0 || cbRead == cb || fFilter);
          FZ_CHECK(cb == 0 || (cbRead >= 0 && cbRead <= cb));
        }
        delete[] pb;
        break;
      }
      case 1: {  // next value
        const int32_t v = XioGetByte(hXio);
        if (fModel) {
          if (!pushback.empty()) {
            FZ_CHECK(v == pushback.back());
            pushback.pop_back();
          } else if (pos < n) {
            FZ_CHECK(v == file[static_cast<size_t>(pos)]);
            ++pos;
          } else {
            FZ_CHECK(v == -1);
          }
        }
        break;
      }
      case 2: {  // push back
        const int32_t v = (op & 0x80) ? in.I32() : in.Byte();
        const CPRC rc = XioUngetByte(hXio, v);
        if (fModel) {
          FZ_CHECK_RC(rc, pushback.size() < XIO_MAX_PUSHBACK ? CP_OK : CPERR_OUT_OF_RESOURCES);
          if (rc == CP_OK) pushback.push_back(v);
        }
        break;
      }
      case 3: {  // seek
        const uint32_t origin = in.Below(4);
        const int32_t off = (op & 0x80) ? in.I32() : static_cast<int32_t>(in.Below(20000)) - 10000;
        const CPRC rc = XioSeek(hXio, off, origin);
        if (fModel) {
          if (origin > 2) {
            FZ_CHECK_RC(rc, CPERR_ILLEGAL_PARAMETER);
            break;
          }
          const int64_t target = (origin == 0 ? 0 : origin == 1 ? pos : n) + off;
          if (target > 0x7FFFFFFF) {
            fModel = false;
          } else if (target >= 0) {
            FZ_CHECK_RC(rc, CP_OK);
            pos = target;
          } else {
            // A refused seek changes nothing: the next byte read is the one
            // that would have come before it.
            FZ_CHECK(rc != CP_OK);
            FZ_CHECK(pos > 0x7FFFFFFF || XioTell(hXio) == pos);
          }
        }
        break;
      }
      case 4: {  // tell
        const int32_t t = XioTell(hXio);
        if (fModel) FZ_CHECK(t == pos);
        break;
      }
      case 5: {  // one byte
        uint8_t b = 0;
        const CPRC rc = XioReadByte(hXio, &b);
        if (fModel) {
          FZ_CHECK_RC(rc, pos < n ? CP_OK : CPERR_NO_MORE_DATA);
          if (pos < n) {
            FZ_CHECK(b == file[static_cast<size_t>(pos)]);
            ++pos;
          }
        }
        break;
      }
      case 6: {  // origin
        const int32_t off = static_cast<int32_t>(in.Below(n + 2 > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(n + 2)));
        (void)XioPushOrigin(hXio, off);
        fModel = false;
        break;
      }
      case 7: {
        int32_t off = 0;
        const CPRC rc = XioPopOrigin(hXio, (op & 0x80) ? nullptr : &off);
        if (fModel) FZ_CHECK_RC(rc, CPERR_NO_MORE_DATA);
        break;
      }
      case 8: {  // byte-order reads
        const uint32_t fBig = op & 0x80;
        const bool fLong = (op & 0x40) != 0;
        const int64_t cb = fLong ? 4 : 2;
        if (fModel && pushback.empty() && pos + cb <= n) {
          const uint8_t *pb = file.data() + pos;
          uint32_t want = 0;
          for (int64_t i = 0; i < cb; ++i)
            want = fBig ? (want << 8) | pb[i] : want | (static_cast<uint32_t>(pb[i]) << (8 * i));
          const uint32_t got = fLong ? XioReadLongEndian(hXio, fBig) : XioReadShortEndian(hXio, fBig);
          FZ_CHECK(got == want);
          pos += cb;
        } else {
          (void)(fLong ? XioReadLongEndian(hXio, fBig) : XioReadShortEndian(hXio, fBig));
          fModel = false;
        }
        break;
      }
      case 9: {  // a nested layer
        const std::vector<uint8_t> bytes = in.Bytes(in.Below(300));
        const std::string name = "m:" + in.String(300);
        if (fEverShared) break;
        const CPRC rc = PushMemLayer(hXio, bytes, (op & 0x80) ? nullptr : name.c_str());
        if (rc != CP_OK) FZ_CHECK_RC(rc, CPERR_OUT_OF_RESOURCES);
        fNested = true;
        fModel = false;
        break;
      }
      case 10: {  // name of the top layer into an exactly sized buffer
        const int32_t cb = static_cast<int32_t>(in.Below(40));
        auto *psz = new char[cb == 0 ? 1 : cb];
        const CPRC rc = XioQueryName(hXio, cb == 0 ? nullptr : psz, cb);
        if (fModel) {
          FZ_CHECK_RC(rc, cb == 0 ? CPERR_ILLEGAL_PARAMETER : CP_OK);
          // The name, cut to fit with its terminator.
          if (cb > 0) {
            const size_t cch = std::min<size_t>(static_cast<size_t>(cb) - 1, 9);
            FZ_CHECK(std::strlen(psz) == cch && std::strncmp(psz, "fuzz-file", cch) == 0);
          }
        }
        delete[] psz;
        break;
      }
      case 11: {  // read filter on or off
        fFilter = !fFilter;
        g_bDrop = in.Byte();
        XIOFILTERFN pfnOld = nullptr;
        void *pvOld = nullptr;
        FZ_CHECK(XioSetReadFilter(hXio, &pfnOld, &pvOld, fFilter ? DropFilter : nullptr, &g_bDrop) == CP_OK);
        fModel = false;
        break;
      }
      case 12: {  // another reference, given back at once or at the end
        HXIO hRef = nullptr;
        if (fNested) break;
        fEverShared = true;
        if (XioAddRef(&hRef, hXio) == CP_OK) {
          FZ_CHECK(hRef == hXio);
          if (op & 0x80) FZ_CHECK(XioClose(hXio) == CP_OK);
          else ++cExtraRefs;
        }
        break;
      }
      case 13: {  // pop a nested layer (never the file layer)
        char szName[8] = {};
        if (fNested && XioQueryName(hXio, szName, sizeof szName) == CP_OK && szName[0] == 'm' && szName[1] == ':')
          FZ_CHECK(XioPopBackend(hXio) == CP_OK);
        break;
      }
    }
  }

  while (cExtraRefs-- > 0) FZ_CHECK(XioClose(hXio) == CP_OK);
  FZ_CHECK(XioClose(hXio) == CP_OK);
  close(fd);
  return 0;
}

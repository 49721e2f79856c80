// Tests of the XIO stream base: creation, the layer stack with pop-at-end,
// reference counting, pushback, origins, bookmarks, names, the read filter,
// 64-bit positions behind the 32-bit interface, the byte-order helpers, and
// the error records the stream operations write, read back from a real trace
// file. Layers are in-memory test layers (support/memstream.h), so every
// callback call can be observed.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cprc.h"
#include "support/memstream.h"
#include "support/tracerecord.h"
#include "test_xio_util.h"
#include "xio.h"
#include "xio/xio_pvt.h"

namespace {

using memstream::MemFile;
using memstream::PushMem;
using testutil::RcText;

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A read stream over in-memory layers that the fixture closes at the end.
class XioStream : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(XioCreate(&h_, XIOF_READ), CP_OK); }
  void TearDown() override {
    if (h_ != nullptr) XioClose(h_);
  }
  std::string Read(int32_t cb, CPRC *prc = nullptr, int32_t *pcb = nullptr) {
    std::string s(static_cast<size_t>(cb), '\0');
    int32_t cbRead = -7;
    CPRC rc = XioRead(h_, s.data(), cb, &cbRead);
    if (prc != nullptr) *prc = rc;
    if (pcb != nullptr) *pcb = cbRead;
    s.resize(static_cast<size_t>(std::max(cbRead, 0)));
    return s;
  }
  // Test layers outlive the test body: the stream closes them in TearDown.
  MemFile &NewFile() { return files_.emplace_back(); }
  std::deque<MemFile> files_;
  HXIO h_ = nullptr;
};

TEST(XioCreate, ModeRules) {
  struct Case {
    uint32_t ulMode;
    CPRC rc;
  } cases[] = {
      {0, CPERR_ILLEGAL_PARAMETER},
      {XIOF_READ | XIOF_WRITE, CPERR_ILLEGAL_PARAMETER},
      {XIOF_READ | XIOF_APPEND, CPERR_ILLEGAL_PARAMETER},
      {XIOF_APPEND, CPERR_ILLEGAL_PARAMETER},
      {XIOF_READ, CP_OK},
      {XIOF_WRITE, CP_OK},
      {XIOF_WRITE | XIOF_APPEND | XIOF_NOCR | XIOF_NOLF, CP_OK},
  };
  for (const Case &c : cases) {
    HXIO h = reinterpret_cast<HXIO>(0x1234);
    EXPECT_EQ(XioCreate(&h, c.ulMode), c.rc) << "mode " << c.ulMode;
    if (c.rc != CP_OK) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ulMode, c.ulMode | XIOF_POPATEND);
    EXPECT_EQ(h->lTop, -1);
    EXPECT_EQ(h->lRefs, 1);
    EXPECT_EQ(std::memcmp(h->achSignature, "XIO", 4), 0);
    EXPECT_EQ(XioClose(h), CPERR_NOT_INITIALIZED);  // no layer, but the stream is freed
  }
  EXPECT_EQ(XioCreate(nullptr, XIOF_READ), CPERR_ILLEGAL_PARAMETER);
}

TEST(XioHandle, NullForeignAndDestroyedHandlesAreRefused) {
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  // A byte-for-byte copy of a live record carries the signature, yet it is
  // not a stream: the check knows the live records, not just their bytes.
  auto copy = std::make_unique<XIOSTREAM>();
  std::memcpy(copy.get(), h, sizeof(XIOSTREAM));
  uint8_t foreign[sizeof(XIOSTREAM)] = {};
  for (HXIO bad : {static_cast<HXIO>(nullptr), copy.get(), reinterpret_cast<HXIO>(foreign)}) {
    uint8_t b = 0;
    HXIO out = nullptr;
    EXPECT_EQ(XioRead(bad, &b, 1, nullptr), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioWrite(bad, &b, 1, nullptr), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioSeek(bad, 0, 0), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioTell(bad), -1);
    EXPECT_EQ(XioPopBackend(bad), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioAddRef(&out, bad), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioClose(bad), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioDestroy(bad), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioReset(bad), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioGetByte(bad), -1);
    EXPECT_EQ(XioUngetByte(bad, 1), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioPushOrigin(bad, 1), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioQueryPosition(bad, nullptr, nullptr, nullptr, 0), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioOpenSysHandle(bad, "x", 0, 0), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(XioReadLongLE(bad), 0u);
    EXPECT_EQ(out, nullptr);
  }
  // The spoiled signature alone is refused, too.
  h->achSignature[0] = ' ';
  EXPECT_EQ(XioTell(h), -1);
  EXPECT_EQ(XioClose(h), CPERR_ILLEGAL_HANDLE);
  h->achSignature[0] = 'X';
  EXPECT_EQ(XioClose(h), CPERR_NOT_INITIALIZED);
  // Once freed, the address no longer names a stream (only compared, never read).
  EXPECT_EQ(XioDestroy(h), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(XioTell(h), -1);
}

TEST(XioHandle, ManyLiveStreams) {
  // The set of live records grows and shrinks with the streams.
  std::vector<HXIO> streams(300);
  for (HXIO &h : streams) ASSERT_EQ(XioCreate(&h, XIOF_WRITE), CP_OK);
  for (size_t i = 0; i < streams.size(); i += 2) EXPECT_EQ(XioClose(streams[i]), CPERR_NOT_INITIALIZED);
  for (size_t i = 0; i < streams.size(); ++i) {
    uint8_t b = 0;
    EXPECT_EQ(XioWrite(streams[i], &b, 1, nullptr), i % 2 == 0 ? CPERR_ILLEGAL_HANDLE : CPERR_NOT_INITIALIZED);
  }
  for (size_t i = 1; i < streams.size(); i += 2) EXPECT_EQ(XioClose(streams[i]), CPERR_NOT_INITIALIZED);
}

TEST(XioHandle, StreamsOfSeveralThreads) {
  // Each thread uses its own streams; the set of live records is shared.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        HXIO h = nullptr, h2 = nullptr;
        MemFile m;
        m.data = {static_cast<uint8_t>(i)};
        if (XioCreate(&h, XIOF_READ) != CP_OK || PushMem(h, &m) != CP_OK || XioAddRef(&h2, h) != CP_OK ||
            XioGetByte(h) != (i & 0xFF) || XioClose(h2) != CP_OK || XioClose(h) != CP_OK)
          ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST_F(XioStream, WithoutLayers) {
  uint8_t b = 0;
  EXPECT_EQ(XioRead(h_, &b, 1, nullptr), CPERR_NO_MORE_DATA);
  EXPECT_EQ(XioSeek(h_, 0, 0), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioPopBackend(h_), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioTell(h_), -1);
  EXPECT_EQ(XioPushOrigin(h_, 4), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioPopOrigin(h_, nullptr), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioSetDeleteOnClose(h_, 1), CPERR_NOT_INITIALIZED);
  char sz[8];
  EXPECT_EQ(XioQueryName(h_, sz, sizeof sz), CPERR_NOT_INITIALIZED);
  HXIO w = nullptr;
  ASSERT_EQ(XioCreate(&w, XIOF_WRITE), CP_OK);
  EXPECT_EQ(XioWrite(w, &b, 1, nullptr), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioClose(w), CPERR_NOT_INITIALIZED);
}

TEST_F(XioStream, ReadArgumentsAndUsage) {
  MemFile &m = NewFile();
  m.data = Bytes("abc");
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  int32_t cb = 99;
  EXPECT_EQ(XioRead(h_, nullptr, 0, &cb), CP_OK);
  EXPECT_EQ(cb, 99);  // untouched by an empty request
  EXPECT_EQ(XioRead(h_, nullptr, 1, &cb), CPERR_ILLEGAL_PARAMETER);
  char buf[4];
  EXPECT_EQ(XioRead(h_, buf, -1, &cb), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(m.cReads, 0);
  EXPECT_EQ(XioWrite(h_, "x", 1, nullptr), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(XioWriteByte(h_, 'x'), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(XioWriteLongLE(h_, 1), 0u);  // a write on a read stream reports 0

  HXIO w = nullptr;
  MemFile &out = NewFile();
  ASSERT_EQ(XioCreate(&w, XIOF_WRITE), CP_OK);
  ASSERT_EQ(PushMem(w, &out), CP_OK);
  EXPECT_EQ(XioRead(w, buf, 1, nullptr), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(XioWrite(w, nullptr, 0, nullptr), CP_OK);
  EXPECT_EQ(XioWrite(w, nullptr, 1, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioWrite(w, "ab", -2, nullptr), CPERR_ILLEGAL_PARAMETER);
  int32_t cbWritten = 0;
  EXPECT_EQ(XioWrite(w, "ab", 2, &cbWritten), CP_OK);
  EXPECT_EQ(cbWritten, 2);
  EXPECT_EQ(XioWriteByte(w, 0x1243), CP_OK);  // low 8 bits only
  EXPECT_EQ(out.data, Bytes("abC"));
  EXPECT_EQ(XioClose(w), CP_OK);
  EXPECT_EQ(out.cCloses, 1);
}

TEST_F(XioStream, CallbacksMissing) {
  XIOLAYER layer;
  std::memset(&layer, 0, sizeof layer);
  ASSERT_EQ(XioPushBackend(h_, &layer, nullptr, 0), CP_OK);
  char b;
  EXPECT_EQ(XioRead(h_, &b, 1, nullptr), CPERR_NOT_SUPPORTED);
  EXPECT_EQ(XioSeek(h_, 0, 0), CPERR_NOT_SUPPORTED);
  EXPECT_EQ(XioTell(h_), -1);
  char sz[16];
  ASSERT_EQ(XioQueryName(h_, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "(null)");
  EXPECT_EQ(XioPushBackend(h_, nullptr, "x", 0), CPERR_ILLEGAL_PARAMETER);
}

TEST_F(XioStream, TenLayersAtMost) {
  std::vector<MemFile *> m;
  for (int i = 0; i < 11; ++i) m.push_back(&NewFile());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(PushMem(h_, m[i], std::to_string(i).c_str()), CP_OK);
  EXPECT_EQ(PushMem(h_, m[10], "10"), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(h_->lTop, 9);
  for (int i = 9; i >= 0; --i) {
    char sz[8];
    ASSERT_EQ(XioQueryName(h_, sz, sizeof sz), CP_OK);
    EXPECT_EQ(std::string(sz), std::to_string(i));
    EXPECT_EQ(h_->aLayers[i].lLine, 1);
    EXPECT_EQ(h_->aLayers[i].fBomPending, 1u);
    EXPECT_EQ(XiTopLayer(h_)->pfnFreeName, MemDestroyBlock);
    // Without a mutex every pop lowers the count and removes the top layer.
    EXPECT_EQ(XioPopBackend(h_), CP_OK);
    EXPECT_EQ(m[i]->cCloses, 1);
  }
  EXPECT_EQ(m[10]->cCloses, 0);
}

TEST_F(XioStream, PopAtEnd) {
  MemFile &lower = NewFile();
  MemFile &upper = NewFile();
  lower.data = Bytes("defgh");
  ASSERT_EQ(PushMem(h_, &lower, "lower"), CP_OK);
  ASSERT_EQ(PushMem(h_, &upper, "upper"), CP_OK);
  // An exhausted upper layer hands over to the one below.
  CPRC rc;
  EXPECT_EQ(Read(2, &rc), "de");
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(upper.cCloses, 1);
  EXPECT_EQ(h_->lTop, 0);
  EXPECT_EQ(h_->lRefs, 1);  // removing a used-up layer gives up no reference
  // The last layer at its end stays.
  int32_t cb;
  EXPECT_EQ(Read(8, &rc, &cb), "fgh");
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  EXPECT_EQ(cb, 3);
  EXPECT_EQ(Read(1, &rc, &cb), "");
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(h_->lTop, 0);
  EXPECT_EQ(lower.cCloses, 0);
}

TEST_F(XioStream, RequestSpanningLayersKeepsDeliveredBytes) {
  MemFile &bottom = NewFile();
  MemFile &middle = NewFile();
  MemFile &top = NewFile();
  bottom.data = Bytes("6789");
  middle.data = Bytes("345");
  top.data = Bytes("012");
  ASSERT_EQ(PushMem(h_, &bottom), CP_OK);
  ASSERT_EQ(PushMem(h_, &middle), CP_OK);
  ASSERT_EQ(PushMem(h_, &top), CP_OK);
  CPRC rc;
  int32_t cb;
  EXPECT_EQ(Read(8, &rc, &cb), "01234567");
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(cb, 8);
  EXPECT_EQ(h_->lTop, 0);
  EXPECT_EQ(Read(8, &rc, &cb), "89");
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  // Destroying a stream that still has its owner keeps it alive, also after
  // layers ran out and were removed; the fixture's close frees it.
  EXPECT_EQ(XioDestroy(h_), CP_OK);
  EXPECT_EQ(XioTell(h_), 4);
}

TEST_F(XioStream, PopAtEndExactlyAtRequestEnd) {
  MemFile &lower = NewFile();
  MemFile &upper = NewFile();
  lower.data = Bytes("xy");
  upper.data = Bytes("ab");
  ASSERT_EQ(PushMem(h_, &lower), CP_OK);
  ASSERT_EQ(PushMem(h_, &upper), CP_OK);
  CPRC rc;
  EXPECT_EQ(Read(2, &rc), "ab");  // complete: the upper layer stays for now
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(h_->lTop, 1);
  EXPECT_EQ(Read(2, &rc), "xy");
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(h_->lTop, 0);
}

CPRC DropCR(uint8_t *pbPlace, uint8_t bValue, uint32_t *pfDrop, void *pvData) {
  ++*static_cast<int *>(pvData);
  if (bValue == 13) *pfDrop = 1;
  else if (bValue == 'a') *pbPlace = 'A';
  return CP_OK;
}

CPRC FailOnZ(uint8_t *, uint8_t bValue, uint32_t *, void *) {
  return bValue == 'z' ? CPERR_ILLEGAL_FORMAT : CP_OK;
}

TEST_F(XioStream, ReadFilter) {
  MemFile &lower = NewFile();
  MemFile &upper = NewFile();
  lower.data = {2, 13, 'a', 3};
  upper.data = {1, 13};
  ASSERT_EQ(PushMem(h_, &lower), CP_OK);
  ASSERT_EQ(PushMem(h_, &upper), CP_OK);
  int calls = 0;
  XIOFILTERFN pfnOld = FailOnZ;
  void *pvOld = &calls;
  ASSERT_EQ(XioSetReadFilter(h_, &pfnOld, &pvOld, DropCR, &calls), CP_OK);
  EXPECT_EQ(pfnOld, nullptr);
  EXPECT_EQ(pvOld, nullptr);
  // The short read of the upper layer is filtered too, and the lower layer
  // fills the rest of the request behind the kept byte.
  uint8_t buf[3];
  int32_t cb = 0;
  EXPECT_EQ(XioRead(h_, buf, 3, &cb), CP_OK);
  ASSERT_EQ(cb, 2);  // 13 dropped below as well: a filtered read may come up short
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(calls, 4);  // 1, 13 from above; 2, 13 from below
  // The final short read at the end of the data is filtered as well.
  EXPECT_EQ(XioRead(h_, buf, 3, &cb), CPERR_NO_MORE_DATA);
  ASSERT_EQ(cb, 2);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(buf[1], 3);
  EXPECT_EQ(calls, 6);

  // A failing filter stops the read with its code and counts what it kept.
  ASSERT_EQ(XioSetReadFilter(h_, &pfnOld, &pvOld, FailOnZ, nullptr), CP_OK);
  EXPECT_EQ(pfnOld, DropCR);
  EXPECT_EQ(pvOld, &calls);
  MemFile &more = NewFile();
  more.data = Bytes("xyzw");
  ASSERT_EQ(PushMem(h_, &more), CP_OK);
  EXPECT_EQ(XioRead(h_, buf, 3, &cb), CPERR_ILLEGAL_FORMAT);
  EXPECT_EQ(cb, 2);
  ASSERT_EQ(XioSetReadFilter(h_, nullptr, nullptr, nullptr, nullptr), CP_OK);
  EXPECT_EQ(XioGetByte(h_), 'w');
}

TEST_F(XioStream, DroppedByteShortensACompleteRead) {
  MemFile &m = NewFile();
  m.data = {1, 13, 2};
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  int calls = 0;
  ASSERT_EQ(XioSetReadFilter(h_, nullptr, nullptr, DropCR, &calls), CP_OK);
  uint8_t buf[3] = {};
  int32_t cb = 0;
  EXPECT_EQ(XioRead(h_, buf, 3, &cb), CP_OK);
  EXPECT_EQ(cb, 2);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
}

TEST_F(XioStream, SeekAndTell) {
  MemFile &m = NewFile();
  m.data = Bytes("0123456789");
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  EXPECT_EQ(XioSeek(h_, 0, 3), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioSeek(h_, 0, 0xFFFFFFFFu), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(m.cSeeks, 0);
  EXPECT_EQ(XioSeek(h_, 4, 0), CP_OK);
  EXPECT_EQ(XioTell(h_), 4);
  EXPECT_EQ(XioSeek(h_, 2, 1), CP_OK);
  EXPECT_EQ(XioTell(h_), 6);
  EXPECT_EQ(XioSeek(h_, -3, 2), CP_OK);
  EXPECT_EQ(XioTell(h_), 7);
  EXPECT_EQ(Read(1), "7");
  EXPECT_EQ(XioSeek(h_, -1, 0), CPERR_OUT_OF_RANGE);
  // Characters pushed back by the text layer are subtracted from the position;
  // a successful seek empties that history.
  EXPECT_EQ(XioGetc(h_), '8');
  EXPECT_EQ(XioGetc(h_), '9');
  EXPECT_EQ(XioTell(h_), 10);
  ASSERT_EQ(XioUngetChar(h_), CP_OK);
  ASSERT_EQ(XioUngetChar(h_), CP_OK);
  EXPECT_EQ(XioTell(h_), 8);
  EXPECT_EQ(XioSeek(h_, 8, 0), CP_OK);
  EXPECT_EQ(h_->lHistHead, 0);
  EXPECT_EQ(h_->lHistTail, 0);
  EXPECT_EQ(XioUngetChar(h_), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioTell(h_), 8);
  EXPECT_EQ(XioGetc(h_), '8');
}

TEST_F(XioStream, ReferenceCounting) {
  MemFile &m = NewFile();
  m.data = Bytes("abc");
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  HXIO h2 = nullptr;
  EXPECT_EQ(XioAddRef(nullptr, h_), CPERR_ILLEGAL_PARAMETER);
  ASSERT_EQ(XioAddRef(&h2, h_), CP_OK);
  EXPECT_EQ(h2, h_);
  EXPECT_NE(h_->hMutex, 0u);
  EXPECT_EQ(h_->lRefs, 2);
  HXIO h3 = nullptr;
  ASSERT_EQ(XioAddRef(&h3, h_), CP_OK);
  EXPECT_EQ(h_->lRefs, 3);
  // A read that pops an exhausted layer does not give up a reference.
  MemFile &empty = NewFile();
  ASSERT_EQ(PushMem(h_, &empty), CP_OK);
  EXPECT_EQ(Read(1), "a");
  EXPECT_EQ(h_->lRefs, 3);
  // Closes before the last only lower the count.
  EXPECT_EQ(XioClose(h3), CP_OK);
  EXPECT_EQ(XioClose(h2), CP_OK);
  EXPECT_EQ(m.cCloses, 0);
  EXPECT_EQ(h_->lRefs, 1);
  EXPECT_EQ(Read(1), "b");
  EXPECT_EQ(XioClose(h_), CP_OK);
  EXPECT_EQ(m.cCloses, 1);
  EXPECT_EQ(XioTell(h_), -1);  // freed
  h_ = nullptr;
}

TEST_F(XioStream, DestroyAndCloseOfOneOwner) {
  MemFile &lower = NewFile();
  MemFile &upper = NewFile();
  ASSERT_EQ(PushMem(h_, &lower), CP_OK);
  ASSERT_EQ(PushMem(h_, &upper), CP_OK);
  EXPECT_EQ(XioDestroy(h_), CP_OK);
  EXPECT_EQ(XioTell(h_), 0);  // still valid
  EXPECT_EQ(upper.cCloses, 0);
  EXPECT_EQ(XioClose(h_), CP_OK);  // pops the top, then destroy removes the rest
  EXPECT_EQ(upper.cCloses, 1);
  EXPECT_EQ(lower.cCloses, 1);
  EXPECT_EQ(XioTell(h_), -1);
  h_ = nullptr;
}

TEST_F(XioStream, ResetKeepsReferences) {
  MemFile &a = NewFile();
  MemFile &b = NewFile();
  b.data = Bytes("x\nyz");
  ASSERT_EQ(PushMem(h_, &a), CP_OK);
  ASSERT_EQ(PushMem(h_, &b), CP_OK);
  for (uint16_t c : {'x', '\n', 'y', 'z'}) ASSERT_EQ(XioGetc(h_), c);
  ASSERT_EQ(XioSetMark(h_, 3), CP_OK);
  ASSERT_EQ(XioUngetChar(h_), CP_OK);
  ASSERT_EQ(XioUngetByte(h_, 'q'), CP_OK);
  int32_t lMarkLine = -1, lMarkColumn = -1;
  ASSERT_EQ(XioQueryMark(h_, 3, &lMarkLine, &lMarkColumn, nullptr, 0), CP_OK);
  EXPECT_EQ(lMarkLine, 2);
  EXPECT_EQ(lMarkColumn, 2);
  EXPECT_EQ(XioReset(h_), CP_OK);
  EXPECT_EQ(h_->lTop, -1);
  EXPECT_EQ(h_->lRefs, 1);
  EXPECT_EQ(h_->lHistHead, 0);
  EXPECT_EQ(h_->lHistTail, 0);
  EXPECT_EQ(a.cCloses + b.cCloses, 2);
  int32_t lLine = -1, lColumn = -1;
  char sz[8];
  ASSERT_EQ(XioQueryMark(h_, 3, &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_EQ(lLine, 0);
  EXPECT_EQ(lColumn, 0);
  EXPECT_STREQ(sz, "?");
  EXPECT_EQ(XioGetByte(h_), 'q');  // the pushback stack survives a reset
}

TEST_F(XioStream, BytePushback) {
  MemFile &m = NewFile();
  m.data = {0xFF, 0x00};
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(XioUngetByte(h_, i * 1000 - 1), CP_OK);
  EXPECT_EQ(XioUngetByte(h_, 5), CPERR_OUT_OF_RESOURCES);
  for (int32_t i = 9; i >= 0; --i) EXPECT_EQ(XioGetByte(h_), i * 1000 - 1);
  EXPECT_EQ(XioGetByte(h_), 0xFF);
  EXPECT_EQ(XioGetByte(h_), 0x00);
  EXPECT_EQ(XioGetByte(h_), -1);
  EXPECT_EQ(XioTell(h_), 2);
}

TEST_F(XioStream, Origins) {
  MemFile &m = NewFile();
  m.data.resize(300);
  for (size_t i = 0; i < m.data.size(); ++i) m.data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  EXPECT_EQ(XioPopOrigin(h_, nullptr), CPERR_NO_MORE_DATA);
  ASSERT_EQ(XioPushOrigin(h_, 100), CP_OK);
  EXPECT_EQ(XioTell(h_), 0);
  EXPECT_EQ(m.pos, 100);
  ASSERT_EQ(XioPushOrigin(h_, 50), CP_OK);
  EXPECT_EQ(XioGetByte(h_), 150);
  EXPECT_EQ(XioSeek(h_, 10, 0), CP_OK);
  EXPECT_EQ(m.pos, 160);
  EXPECT_EQ(XioTell(h_), 10);
  int32_t lOffset = 0;
  ASSERT_EQ(XioPopOrigin(h_, &lOffset), CP_OK);
  EXPECT_EQ(lOffset, 50);
  EXPECT_EQ(m.pos, 160);  // the position stays
  EXPECT_EQ(XioTell(h_), 60);
  ASSERT_EQ(XioPopOrigin(h_, &lOffset), CP_OK);
  EXPECT_EQ(lOffset, 100);
  EXPECT_EQ(XioTell(h_), 160);
  EXPECT_EQ(XioPopOrigin(h_, &lOffset), CPERR_NO_MORE_DATA);
  EXPECT_EQ(lOffset, 100);
  // A layer removed with origins still on its stack releases them.
  ASSERT_EQ(XioPushOrigin(h_, 5), CP_OK);
}

// An origin whose seek fails is not kept: positions stay measured from the
// origin before it, and the next pop hands back that one.
TEST_F(XioStream, OriginThatCannotBeReachedIsNotKept) {
  MemFile &m = NewFile();
  m.data.resize(300);
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  // On a layer without origins: the stack stays empty.
  EXPECT_EQ(XioPushOrigin(h_, -5), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(XiTopLayer(h_)->lOriginBase, 0);
  EXPECT_EQ(XioPopOrigin(h_, nullptr), CPERR_NO_MORE_DATA);
  EXPECT_EQ(XioTell(h_), 0);

  ASSERT_EQ(XioPushOrigin(h_, 100), CP_OK);
  ASSERT_EQ(XioSeek(h_, 20, 0), CP_OK);
  EXPECT_EQ(XioPushOrigin(h_, -200), CPERR_OUT_OF_RANGE);  // byte -100
  EXPECT_EQ(m.pos, 120);  // the refused seek moved nothing
  EXPECT_EQ(XioTell(h_), 20);
  ASSERT_EQ(XioSeek(h_, 10, 0), CP_OK);
  EXPECT_EQ(m.pos, 110);
  int32_t lOffset = 0;
  ASSERT_EQ(XioPopOrigin(h_, &lOffset), CP_OK);
  EXPECT_EQ(lOffset, 100);
  EXPECT_EQ(XioTell(h_), 110);
  EXPECT_EQ(XioPopOrigin(h_, &lOffset), CPERR_NO_MORE_DATA);
}

// A backend may give its layer a name of its own with its own destroy
// function; replacing the name releases it through that function, and the
// new copy is released through the memory hooks.
int g_cNamesFreed = 0;
CPRC FreeBackendName(void *pv) {
  ++g_cNamesFreed;
  return MemDestroyBlock(pv);
}

TEST_F(XioStream, SetPositionReleasesTheNameThroughTheLayersFunction) {
  MemFile &m = NewFile();
  ASSERT_EQ(PushMem(h_, &m, "pushed"), CP_OK);
  PXIOLAYER pLayer = XiTopLayer(h_);
  ASSERT_EQ(pLayer->pfnFreeName, MemDestroyBlock);
  pLayer->pfnFreeName(pLayer->pszName);
  pLayer->pszName = MemGetHooks()->StrDup("backend");
  pLayer->pfnFreeName = FreeBackendName;
  g_cNamesFreed = 0;
  ASSERT_EQ(XioSetPosition(h_, 3, 4, "renamed"), CP_OK);
  EXPECT_EQ(g_cNamesFreed, 1);
  EXPECT_EQ(pLayer->pfnFreeName, MemDestroyBlock);
  char sz[16];
  ASSERT_EQ(XioQueryName(h_, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "renamed");
  // A name that the layer does not own (no destroy function) is left alone.
  static char szForeign[] = "foreign";
  pLayer->pfnFreeName(pLayer->pszName);
  pLayer->pszName = szForeign;
  pLayer->pfnFreeName = nullptr;
  ASSERT_EQ(XioSetPosition(h_, 0, 0, "again"), CP_OK);
  EXPECT_STREQ(szForeign, "foreign");
  ASSERT_EQ(XioQueryName(h_, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "again");
}

TEST_F(XioStream, BookmarksAndPositions) {
  MemFile &lower = NewFile();
  MemFile &upper = NewFile();
  ASSERT_EQ(PushMem(h_, &lower, "lower.txt"), CP_OK);
  ASSERT_EQ(PushMem(h_, &upper, ""), CP_OK);
  for (uint32_t bad : {0u, 17u}) {
    EXPECT_EQ(XioSetMark(h_, bad), CPERR_OUT_OF_RANGE);
    EXPECT_EQ(XioQueryMark(h_, bad, nullptr, nullptr, nullptr, 0), CPERR_OUT_OF_RANGE);
  }
  int32_t lLine = -1, lColumn = -1;
  char sz[32];
  ASSERT_EQ(XioQueryMark(h_, 16, &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_EQ(lLine, 0);
  EXPECT_EQ(lColumn, 0);
  EXPECT_STREQ(sz, "?");
  EXPECT_EQ(XioQueryMark(h_, 1, nullptr, nullptr, sz, 1), CPERR_ILLEGAL_PARAMETER);

  // Positions are those of the character delivered last: one from the upper
  // layer reports its empty name, and "(closed)" once a read has popped it.
  upper.data = Bytes("u");
  lower.data = Bytes(std::string(11, '\n') + "abcdefg");
  EXPECT_EQ(XioGetc(h_), 'u');
  ASSERT_EQ(XioQueryPosition(h_, &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_EQ(lLine, 1);
  EXPECT_EQ(lColumn, 1);
  EXPECT_STREQ(sz, "");
  EXPECT_EQ(XioGetc(h_), '\n');  // pops the upper layer
  ASSERT_EQ(XioUngetChar(h_), CP_OK);
  ASSERT_EQ(XioQueryPosition(h_, nullptr, nullptr, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "(closed)");
  EXPECT_EQ(XioQueryPosition(h_, nullptr, nullptr, sz, 0), CPERR_ILLEGAL_PARAMETER);
  ASSERT_EQ(XioSetMark(h_, 16), CP_OK);
  ASSERT_EQ(XioSetMark(h_, 16), CP_OK);  // replaces the old name
  for (char c : std::string(11, '\n') + "abcdefg") ASSERT_EQ(XioGetc(h_), static_cast<uint16_t>(c));
  ASSERT_EQ(XioQueryPosition(h_, &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_EQ(lLine, 12);
  EXPECT_EQ(lColumn, 7);
  EXPECT_STREQ(sz, "lower.txt");
  ASSERT_EQ(XioSetMark(h_, 1), CP_OK);

  // Copies cut short and fill the rest of the buffer with NUL.
  std::memset(sz, 'Z', sizeof sz);
  ASSERT_EQ(XioQueryMark(h_, 1, &lLine, &lColumn, sz, 6), CP_OK);
  EXPECT_EQ(lLine, 12);
  EXPECT_EQ(lColumn, 7);
  EXPECT_EQ(std::string(sz, 6), std::string("lower\0", 6));
  EXPECT_EQ(sz[6], 'Z');
  ASSERT_EQ(XioQueryMark(h_, 16, nullptr, nullptr, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "(closed)");
  std::memset(sz, 'Z', sizeof sz);
  ASSERT_EQ(XioQueryMark(h_, 1, nullptr, nullptr, sz, 12), CP_OK);
  EXPECT_EQ(std::string(sz, 12), std::string("lower.txt\0\0\0", 12));
}

TEST_F(XioStream, QueryNameAlwaysTerminates) {
  MemFile &m = NewFile();
  ASSERT_EQ(PushMem(h_, &m, "abcdef"), CP_OK);
  char sz[10];
  EXPECT_EQ(XioQueryName(h_, nullptr, 10), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioQueryName(h_, sz, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioQueryName(h_, sz, -3), CPERR_ILLEGAL_PARAMETER);
  std::memset(sz, 'Z', sizeof sz);
  ASSERT_EQ(XioQueryName(h_, sz, 6), CP_OK);
  EXPECT_EQ(std::string(sz, 7), std::string("abcde\0Z", 7));
  ASSERT_EQ(XioQueryName(h_, sz, sizeof sz), CP_OK);
  EXPECT_EQ(std::string(sz, 10), std::string("abcdef\0\0\0\0", 10));
  ASSERT_EQ(XioSetDeleteOnClose(h_, 1), CP_OK);
  EXPECT_EQ(XiTopLayer(h_)->fDeleteOnClose, 1u);
}

TEST_F(XioStream, CodePageOfNewLayers) {
  static const uint16_t map[256] = {};
  h_->pDefaultCpMap = map;
  h_->lDefaultCodePage = 850;
  MemFile &a = NewFile();
  MemFile &b = NewFile();
  ASSERT_EQ(PushMem(h_, &a), CP_OK);
  EXPECT_EQ(XiTopLayer(h_)->pCpMap, map);
  EXPECT_EQ(XiTopLayer(h_)->lCodePage, 850);
  XiTopLayer(h_)->lCodePage = -100;
  XiTopLayer(h_)->pCpMap = nullptr;
  ASSERT_EQ(PushMem(h_, &b), CP_OK);
  EXPECT_EQ(XiTopLayer(h_)->lCodePage, -100);
  EXPECT_EQ(XiTopLayer(h_)->pCpMap, nullptr);
}

// Positions beyond 2 GiB: sequential reads go on, only 32-bit answers fail.
TEST_F(XioStream, PositionsBeyondTwoGiB) {
  MemFile &m = NewFile();
  m.llVirtualSize = (int64_t{1} << 32) + 100;
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  const int64_t kLimit = int64_t{1} << 31;  // first position the interface cannot express
  ASSERT_EQ(XiSeek64(h_, kLimit - 4, 0), CP_OK);
  EXPECT_EQ(XioTell(h_), 0x7FFFFFFC);
  uint8_t buf[8];
  int32_t cb = 0;
  ASSERT_EQ(XioRead(h_, buf, 8, &cb), CP_OK);
  ASSERT_EQ(cb, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], m.At(kLimit - 4 + i));
  EXPECT_EQ(XioTell(h_), -1);
  EXPECT_EQ(xiotest::Tell64(h_), kLimit + 4);
  // A relative seek to a place the 32-bit interface cannot name fails and
  // leaves the position where it was.
  EXPECT_EQ(XioSeek(h_, 0, 1), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(XioSeek(h_, -10, 2), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(xiotest::Tell64(h_), kLimit + 4);
  EXPECT_EQ(XioSeek(h_, -100, 1), CP_OK);
  EXPECT_EQ(XioTell(h_), 0x7FFFFFFF - 95);
  // An origin beyond 2 GiB makes the window's positions small again.
  ASSERT_EQ(XiSeek64(h_, int64_t{1} << 32, 0), CP_OK);
  ASSERT_EQ(XioPushOrigin(h_, 0), CP_OK);
  XiTopLayer(h_)->lOriginBase = int64_t{1} << 32;  // as if pushed in steps
  ASSERT_EQ(XioSeek(h_, 10, 0), CP_OK);
  EXPECT_EQ(XioTell(h_), 10);
  EXPECT_EQ(XioRead(h_, buf, 8, &cb), CP_OK);
  EXPECT_EQ(buf[0], m.At((int64_t{1} << 32) + 10));
  EXPECT_EQ(XioSeek(h_, -20, 2), CP_OK);
  EXPECT_EQ(XioTell(h_), 80);
  XiTopLayer(h_)->lOriginBase = 0;
}

TEST_F(XioStream, ByteOrderReads) {
  MemFile &m = NewFile();
  m.data = {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x12, 0x34, 0x12, 0x34, 0xAB, 0xCD,
            0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  EXPECT_EQ(XioReadLongBE(h_), 0x01020304u);
  EXPECT_EQ(XioReadLongLE(h_), 0x04030201u);
  EXPECT_EQ(XioReadShortBE(h_), 0x1234u);
  EXPECT_EQ(XioReadShortLE(h_), 0x3412u);
  EXPECT_EQ(XioReadShortEndian(h_, 1), 0xABCDu);
  EXPECT_EQ(XioReadShortEndian(h_, 0), 0x01EFu);
  EXPECT_EQ(XioReadLongEndian(h_, 2), 0x02030405u);
  EXPECT_EQ(XioReadLongEndian(h_, 0), 0u);  // only 2 bytes left
  EXPECT_EQ(XioReadShortLE(h_), 0u);
}

// The byte-order helpers go by the bytes that arrived, not by the layer's
// code: a layer that serves short reads or takes short writes while it
// reports CP_OK gives 0, never a value made of bytes that were not read.
TEST_F(XioStream, ByteOrderHelpersCountTheBytesThatArrived) {
  MemFile &m = NewFile();
  m.data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  m.cbReadMax = 2;
  ASSERT_EQ(PushMem(h_, &m), CP_OK);
  EXPECT_EQ(XioReadLongBE(h_), 0u);
  EXPECT_EQ(XioReadShortBE(h_), 0x0304u);
  uint8_t buf[4] = {};
  int32_t cb = 0;
  EXPECT_EQ(XioRead(h_, buf, 4, &cb), CP_OK);  // the layer's short count is passed on
  EXPECT_EQ(cb, 2);
  EXPECT_EQ(buf[0], 0x05);

  HXIO w = nullptr;
  MemFile &out = NewFile();
  out.fShortWrite = true;
  ASSERT_EQ(XioCreate(&w, XIOF_WRITE), CP_OK);
  ASSERT_EQ(PushMem(w, &out), CP_OK);
  EXPECT_EQ(XioWriteLongLE(w, 0x01020304), 0u);
  EXPECT_EQ(XioWriteShortBE(w, 0x0506), 0u);
  EXPECT_EQ(XioWriteOctet(w, 7), 0u);  // half of one byte is none
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0x04, 0x03, 0x05}));
  EXPECT_EQ(XioClose(w), CP_OK);
}

TEST(XioByteOrder, Writes) {
  HXIO h = nullptr;
  MemFile m;
  ASSERT_EQ(XioCreate(&h, XIOF_WRITE), CP_OK);
  ASSERT_EQ(PushMem(h, &m), CP_OK);
  EXPECT_EQ(XioWriteShortBE(h, 0x1234), 1u);
  EXPECT_EQ(XioWriteShortLE(h, 0x1234), 1u);
  EXPECT_EQ(XioWriteLongBE(h, 0x01020304), 1u);
  EXPECT_EQ(XioWriteLongLE(h, 0x01020304), 1u);
  EXPECT_EQ(XioWriteShortEndian(h, 0xA1B2, 7), 1u);
  EXPECT_EQ(XioWriteShortEndian(h, 0xA1B2, 0), 1u);
  EXPECT_EQ(XioWriteLongEndian(h, 0xCAFEBABE, 1), 1u);
  EXPECT_EQ(XioWriteLongEndian(h, 0xCAFEBABE, 0), 1u);
  EXPECT_EQ(XioWriteOctet(h, 0x7F), 1u);
  EXPECT_EQ(m.data, (std::vector<uint8_t>{0x12, 0x34, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04, 0x04, 0x03,
                                          0x02, 0x01, 0xA1, 0xB2, 0xB2, 0xA1, 0xCA, 0xFE, 0xBA, 0xBE,
                                          0xBE, 0xBA, 0xFE, 0xCA, 0x7F}));
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_EQ(XioWriteOctet(nullptr, 1), 0u);
  EXPECT_EQ(XioReadShortBE(nullptr), 0u);
}

// ---- Error records -------------------------------------------------------

// Tests that read back the records the stream operations write.
class XioTrace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(trace_.ok()); }
  testutil::TraceCapture trace_;
};

TEST_F(XioTrace, CloseOfForeignHandleReportsItOnce) {
  char foreign[64] = "NOPE";
  HXIO h = reinterpret_cast<HXIO>(foreign);
  EXPECT_EQ(XioClose(h), CPERR_ILLEGAL_HANDLE);
  const std::vector<std::string> recs = trace_.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_TRUE(std::regex_match(recs[0], std::regex("xiobase 1280 hXio at 0x[0-9a-f]+ is not valid!"))) << recs[0];
  EXPECT_EQ(recs[1], "xiobase 1479 " + RcText(CPERR_ILLEGAL_HANDLE));
}

// The records that the stream operations write name module xiobase and the
// lines the stream's failure table gives.
TEST_F(XioTrace, StreamRecordsNameModuleAndLine) {
  uint8_t b = 0;
  EXPECT_EQ(XioRead(nullptr, &b, 1, nullptr), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(XioTell(nullptr), -1);
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  MemFile empty;
  ASSERT_EQ(PushMem(h, &empty, "l"), CP_OK);
  EXPECT_EQ(XioRead(h, nullptr, 1, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioPopOrigin(h, nullptr), CPERR_NO_MORE_DATA);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{
                                  "xiobase 531 " + RcText(CPERR_ILLEGAL_HANDLE),
                                  "xiobase 809 XIO handle is NULLHANDLE",
                                  "xiobase 563 XIO:Readbuffer = NULL",
                                  "xiobase 1239 " + RcText(CPERR_NO_MORE_DATA),
                              }));
}

}  // namespace

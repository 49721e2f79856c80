// Tests of the XIO text layer: decoding and encoding in every code page id,
// CR LF folding, lines and columns, the history with push-back and XioTell,
// positions of popped layers, the line-end modes, files written and read
// back through the system-file backend, and files made by iconv.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "cprc.h"
#include "cptrace.h"
#include "support/memstream.h"
#include "testutil.h"
#include "uncbase.h"
#include "xio.h"
#include "xio/xio_pvt.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Text = std::u16string;

Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }

using memstream::MemFile;
using memstream::PushMem;

// A stream over in-memory layers, closed at the end of the test.
class Stream {
 public:
  explicit Stream(uint32_t ulMode) { EXPECT_EQ(XioCreate(&h_, ulMode), CP_OK); }
  ~Stream() {
    if (h_ != nullptr) XioClose(h_);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  // Pushes a layer over a copy of the bytes with a code page id.
  MemFile &Push(const Bytes &data, int32_t lCodePage = 0, const char *pszName = "mem") {
    MemFile &m = files_.emplace_back();
    m.data = data;
    EXPECT_EQ(PushMem(h_, &m, pszName), CP_OK);
    EXPECT_EQ(XioSetCodePage(h_, lCodePage), CP_OK);
    return m;
  }
  HXIO h() const { return h_; }

 private:
  std::deque<MemFile> files_;
  HXIO h_ = nullptr;
};

// One character read with where it stands.
struct Read {
  CPRC rc;
  uint16_t usChar;
  int32_t lLine;
  int32_t lColumn;
};

Read GetOne(HXIO h) {
  Read r{};
  r.rc = XioGetChar(h, &r.usChar);
  EXPECT_EQ(XioQueryPosition(h, &r.lLine, &r.lColumn, nullptr, 0), CP_OK);
  return r;
}

// Every character up to the end (or the first failure).
std::vector<Read> ReadAll(HXIO h) {
  std::vector<Read> out;
  for (;;) {
    Read r = GetOne(h);
    out.push_back(r);
    if (r.rc != CP_OK || out.size() > 10000000) break;
  }
  return out;
}

Text Chars(const std::vector<Read> &reads) {
  Text t;
  for (const Read &r : reads)
    if (r.rc == CP_OK) t.push_back(static_cast<char16_t>(r.usChar));
  return t;
}

std::string Hex(const Bytes &b) {
  std::string s;
  char sz[4];
  for (uint8_t x : b) {
    std::snprintf(sz, sizeof sz, "%02X ", x);
    s += sz;
  }
  return s;
}

void ExpectReadsOf(const std::vector<Read> &got, const std::vector<Read> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].rc, want[i].rc);
    EXPECT_EQ(got[i].usChar, want[i].usChar);
    EXPECT_EQ(got[i].lLine, want[i].lLine);
    EXPECT_EQ(got[i].lColumn, want[i].lColumn);
  }
}

// ---- Reading ------------------------------------------------------------------------

struct ReadCase {
  const char *pszName;
  int32_t lCodePage;
  Bytes data;
  std::vector<Read> expected;  // characters with line and column, then the final code
};

constexpr CPRC kOk = CP_OK;
constexpr CPRC kEnd = CPERR_NO_MORE_DATA;
constexpr CPRC kBad = CPERR_ILLEGAL_FORMAT;

TEST(XioText, ReadCases) {
  const std::vector<ReadCase> cases = {
      {"CR LF folds into an LF at the CR", 0, B("a\r\nb"),
       {{kOk, 'a', 1, 1}, {kOk, '\n', 1, 2}, {kOk, 'b', 2, 1}, {kEnd, XIOCH_ERROR, 2, 3}}},
      {"a lone CR is delivered and counts no line", 0, B("a\rb"),
       {{kOk, 'a', 1, 1}, {kOk, '\r', 1, 2}, {kOk, 'b', 1, 3}, {kEnd, XIOCH_ERROR, 1, 5}}},
      {"CR CR LF is one LF", 0, B("\r\r\nx"), {{kOk, '\n', 1, 1}, {kOk, 'x', 2, 1}, {kEnd, XIOCH_ERROR, 2, 3}}},
      {"CR CR x keeps both CRs", 0, B("\r\rx"),
       {{kOk, '\r', 1, 1}, {kOk, '\r', 1, 2}, {kOk, 'x', 1, 3}, {kEnd, XIOCH_ERROR, 1, 5}}},
      {"a CR at the end is followed by the end", 0, B("a\r"),
       {{kOk, 'a', 1, 1}, {kOk, '\r', 1, 2}, {kEnd, XIOCH_ERROR, 1, 4}}},
      {"LF lines and columns", 0, B("ab\n\nc"),
       {{kOk, 'a', 1, 1},
        {kOk, 'b', 1, 2},
        {kOk, '\n', 1, 3},
        {kOk, '\n', 2, 1},
        {kOk, 'c', 3, 1},
        {kEnd, XIOCH_ERROR, 3, 3}}},
      {"bytes are code points", 0, B("\xE9\x80"), {{kOk, 0xE9, 1, 1}, {kOk, 0x80, 1, 2}, {kEnd, XIOCH_ERROR, 1, 4}}},
      {"UTF-8 of one to three bytes", XIOCP_UTF8, B("a\xC3\xA9\xE2\x80\x80z"),
       {{kOk, 'a', 1, 1}, {kOk, 0xE9, 1, 2}, {kOk, 0x2000, 1, 3}, {kOk, 'z', 1, 4}, {kEnd, XIOCH_ERROR, 1, 6}}},
      {"UTF-8 bytes of four-byte forms are their own values", XIOCP_UTF8, B("\xF0\x9F"),
       {{kOk, 0xF0, 1, 1}, {kOk, 0x9F, 1, 2}, {kEnd, XIOCH_ERROR, 1, 4}}},
      {"UTF-8 continuation bytes are not checked", XIOCP_UTF8, B("\xC3\x41"), {{kOk, 0xC1, 1, 1}, {kEnd, XIOCH_ERROR, 1, 3}}},
      {"UTF-8 cut short after E2 80", XIOCP_UTF8, B("a\xE2\x80"), {{kOk, 'a', 1, 1}, {kBad, XIOCH_ERROR, 1, 1}}},
      {"UTF-8 cut short after C3", XIOCP_UTF8, B("\xC3"), {{kBad, XIOCH_ERROR, 0, 0}}},
      {"UTF-8 signature is skipped", XIOCP_UTF8, B("\xEF\xBB\xBF" "a\xEF\xBB\xBF"),
       {{kOk, 'a', 1, 1}, {kOk, 0xFEFF, 1, 2}, {kEnd, XIOCH_ERROR, 1, 4}}},
      {"UTF-16LE without mark", XIOCP_UTF16LE, B(std::string("a\0\x00\x20\r\0\n\0b\0", 10)),
       {{kOk, 'a', 1, 1}, {kOk, 0x2000, 1, 2}, {kOk, '\n', 1, 3}, {kOk, 'b', 2, 1}, {kEnd, XIOCH_ERROR, 2, 3}}},
      {"UTF-16BE without mark", XIOCP_UTF16BE, B(std::string("\0a\x20\x00", 4)),
       {{kOk, 'a', 1, 1}, {kOk, 0x2000, 1, 2}, {kEnd, XIOCH_ERROR, 1, 4}}},
      {"UTF-16LE id, mark FE FF switches to BE", XIOCP_UTF16LE, B(std::string("\xFE\xFF\0a", 4)),
       {{kOk, 'a', 1, 1}, {kEnd, XIOCH_ERROR, 1, 3}}},
      {"UTF-16BE id, mark FF FE switches to LE", XIOCP_UTF16BE, B(std::string("\xFF\xFE" "a\0", 4)),
       {{kOk, 'a', 1, 1}, {kEnd, XIOCH_ERROR, 1, 3}}},
      {"UTF-16LE id, mark FF FE keeps LE", XIOCP_UTF16LE, B(std::string("\xFF\xFE" "a\0", 4)),
       {{kOk, 'a', 1, 1}, {kEnd, XIOCH_ERROR, 1, 3}}},
      {"UTF-16BE id, mark FE FF keeps BE", XIOCP_UTF16BE, B(std::string("\xFE\xFF\0a", 4)),
       {{kOk, 'a', 1, 1}, {kEnd, XIOCH_ERROR, 1, 3}}},
      {"UTF-16 mark only counts at the start", XIOCP_UTF16LE, B(std::string("a\0\xFF\xFE", 4)),
       {{kOk, 'a', 1, 1}, {kOk, 0xFEFF, 1, 2}, {kEnd, XIOCH_ERROR, 1, 4}}},
      {"UTF-16 odd byte at the end", XIOCP_UTF16LE, B(std::string("a\0b", 3)), {{kOk, 'a', 1, 1}, {kBad, XIOCH_ERROR, 1, 1}}},
      {"look-ahead after CR that fails fails the read", XIOCP_UTF8, B("a\r\xE2\x80"),
       {{kOk, 'a', 1, 1}, {kBad, XIOCH_ERROR, 1, 1}}},
      {"empty data", XIOCP_UTF8, Bytes{}, {{kEnd, XIOCH_ERROR, 1, 2}}},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.pszName);
    Stream s(XIOF_READ);
    s.Push(c.data, c.lCodePage);
    std::vector<Read> got = ReadAll(s.h());
    ASSERT_EQ(got.size(), c.expected.size()) << "characters: " << Chars(got).size();
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].rc, c.expected[i].rc);
      EXPECT_EQ(got[i].usChar, c.expected[i].usChar);
      if (got[i].rc == CP_OK || got[i].rc == kEnd) {
        EXPECT_EQ(got[i].lLine, c.expected[i].lLine);
        EXPECT_EQ(got[i].lColumn, c.expected[i].lColumn);
      }
    }
    // The end is reported again, by both forms.
    if (c.expected.back().rc == kEnd) {
      EXPECT_EQ(XioGetc(s.h()), XIOCH_EOD);
      uint16_t ch = 0;
      EXPECT_EQ(XioGetChar(s.h(), &ch), kEnd);
      EXPECT_EQ(ch, XIOCH_ERROR);
    }
  }
}

// Byte counts of history entries, seen through XioTell after push-back.
TEST(XioText, TellAfterPushBack) {
  struct Case {
    const char *pszName;
    int32_t lCodePage;
    Bytes data;
    int32_t cRead;    // characters read
    int32_t cUnget;   // then pushed back
    int32_t lTell;    // XioTell afterwards
    uint16_t usNext;  // the character delivered next
  };
  const std::vector<Case> cases = {
      {"3-byte UTF-8 character", XIOCP_UTF8, B("a\xE2\x80\x80z"), 2, 1, 1, 0x2000},
      {"folded CR LF keeps both bytes", 0, B("a\r\nb"), 2, 1, 1, '\n'},
      {"folded CR CR LF keeps all three", 0, B("a\r\r\nb"), 2, 1, 1, '\n'},
      {"UTF-16 CR LF keeps four bytes", XIOCP_UTF16LE, B(std::string("\r\0\n\0b\0", 6)), 1, 1, 0, '\n'},
      {"UTF-16 mark is charged to the first character", XIOCP_UTF16BE, B(std::string("\xFE\xFF\0a\0b", 6)), 1, 1, 0, 'a'},
      {"UTF-8 signature is charged to the first character", XIOCP_UTF8, B("\xEF\xBB\xBF" "ab"), 2, 2, 0, 'a'},
      {"end of data has no bytes", 0, B("ab"), 3, 1, 2, XIOCH_EOD},
      {"lone CR looked ahead", 0, B("\rb"), 1, 0, 1, 'b'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    Stream s(XIOF_READ);
    s.Push(c.data, c.lCodePage);
    for (int32_t i = 0; i < c.cRead; ++i) XioGetc(s.h());
    for (int32_t i = 0; i < c.cUnget; ++i) ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
    EXPECT_EQ(XioTell(s.h()), c.lTell);
    uint16_t ch = 0;
    EXPECT_EQ(XioGetChar(s.h(), &ch), CP_OK);  // a pushed-back end comes back with CP_OK
    EXPECT_EQ(ch, c.usNext);
  }
}

TEST(XioText, NinePushBacksOfTen) {
  Stream s(XIOF_READ);
  s.Push(B("0123456789abc"));
  for (char c : std::string("0123456789")) ASSERT_EQ(XioGetc(s.h()), static_cast<uint16_t>(c));
  EXPECT_EQ(XioTell(s.h()), 10);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(XioUngetChar(s.h()), CP_OK) << i;
  EXPECT_EQ(XioUngetChar(s.h()), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioTell(s.h()), 1);
  int32_t lLine = 0, lColumn = 0;
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, nullptr, 0), CP_OK);
  EXPECT_EQ(lColumn, 1);  // the character delivered last is '0' again
  for (char c : std::string("123456789abc")) ASSERT_EQ(XioGetc(s.h()), static_cast<uint16_t>(c));
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, nullptr, 0), CP_OK);
  EXPECT_EQ(lColumn, 13);
}

// Only characters read since the history was emptied can be pushed back.
TEST(XioText, PushBackStopsAtWhatWasRead) {
  Stream s(XIOF_READ);
  EXPECT_EQ(XioUngetChar(s.h()), CPERR_NOT_INITIALIZED);
  s.Push(B("abcdef"));
  EXPECT_EQ(XioUngetChar(s.h()), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioGetc(s.h()), 'a');
  EXPECT_EQ(XioGetc(s.h()), 'b');
  EXPECT_EQ(XioUngetChar(s.h()), CP_OK);
  EXPECT_EQ(XioUngetChar(s.h()), CP_OK);
  EXPECT_EQ(XioUngetChar(s.h()), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioGetc(s.h()), 'a');
  EXPECT_EQ(XioGetc(s.h()), 'b');
  EXPECT_EQ(XioGetc(s.h()), 'c');
  ASSERT_EQ(XioClearHistory(s.h()), CP_OK);
  EXPECT_EQ(XioUngetChar(s.h()), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioGetc(s.h()), 'd');
  ASSERT_EQ(XioSeek(s.h(), 1, XIO_SEEK_SET), CP_OK);
  EXPECT_EQ(XioUngetChar(s.h()), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioGetc(s.h()), 'b');
  // A folded CR LF is one character of the history.
  Stream t(XIOF_READ);
  t.Push(B("\r\nx"));
  EXPECT_EQ(XioGetc(t.h()), '\n');
  EXPECT_EQ(XioUngetChar(t.h()), CP_OK);
  EXPECT_EQ(XioUngetChar(t.h()), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(XioGetc(t.h()), '\n');
  EXPECT_EQ(XioGetc(t.h()), 'x');
  EXPECT_EQ(XioClearHistory(nullptr), CPERR_ILLEGAL_HANDLE);
}

TEST(XioText, EndOfDataPushedBack) {
  Stream s(XIOF_READ);
  s.Push(B("z"));
  EXPECT_EQ(XioGetc(s.h()), 'z');
  uint16_t ch = 0;
  EXPECT_EQ(XioGetChar(s.h(), &ch), CPERR_NO_MORE_DATA);
  EXPECT_EQ(ch, XIOCH_ERROR);
  ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
  EXPECT_EQ(XioGetChar(s.h(), &ch), CP_OK);
  EXPECT_EQ(ch, XIOCH_EOD);
  EXPECT_EQ(XioGetc(s.h()), XIOCH_EOD);
  EXPECT_EQ(XioGetChar(s.h(), nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioGetChar(nullptr, &ch), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(ch, XIOCH_ERROR);
  EXPECT_EQ(XioGetc(nullptr), XIOCH_ERROR);
  // A write stream cannot be read: no character, no history entry.
  Stream w(XIOF_WRITE);
  w.Push(Bytes{'a'});
  EXPECT_EQ(XioGetChar(w.h(), &ch), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(XioGetc(w.h()), XIOCH_ERROR);
  EXPECT_EQ(XioUngetChar(w.h()), CPERR_OUT_OF_RESOURCES);
}

// A long run of CRs is read without nesting and without losing any.
TEST(XioText, LongRunsOfCarriageReturns) {
  for (const char *pszTail : {"x", "\n", ""}) {
    SCOPED_TRACE(pszTail);
    const size_t cCr = 200000;
    Stream s(XIOF_READ);
    s.Push(B(std::string(cCr, '\r') + pszTail));
    const Text got = Chars(ReadAll(s.h()));
    if (*pszTail == '\n') {
      // Runs are folded in pieces that the history can hold back: every CR
      // arrives, and the last piece becomes the line feed.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), u'\n');
      EXPECT_EQ(got.find(u'\n'), got.size() - 1);
      EXPECT_GT(got.size(), cCr / 10);
    } else {
      EXPECT_EQ(got, Text(cCr, u'\r') + (*pszTail == 'x' ? Text(u"x") : Text()));
    }
    EXPECT_EQ(XioTell(s.h()), static_cast<int32_t>(cCr + std::strlen(pszTail)));
  }
}

// A character never spans two layers; positions keep their layer's name and
// report "(closed)" once it is popped, even when another layer takes its slot.
TEST(XioText, LayersAndNames) {
  Stream s(XIOF_READ);
  s.Push(B("L1\nL2"), 0, "lower.txt");
  s.Push(B(std::string("u\0v", 3)), XIOCP_UTF16LE, "upper.txt");
  char sz[32];
  int32_t lLine = 0, lColumn = 0;
  EXPECT_EQ(XioGetc(s.h()), 'u');
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "upper.txt");
  uint16_t ch = 0;
  EXPECT_EQ(XioGetChar(s.h(), &ch), CPERR_ILLEGAL_FORMAT);  // 'v' without its second byte
  EXPECT_EQ(XioGetc(s.h()), 'L');                          // pops the upper layer
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "lower.txt");
  EXPECT_EQ(lLine, 1);
  EXPECT_EQ(lColumn, 1);
  EXPECT_EQ(XioQueryCodePage(s.h()), 0);
  ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "(closed)");
  EXPECT_EQ(lLine, 1);
  EXPECT_EQ(lColumn, 1);
  ASSERT_EQ(XioSetMark(s.h(), 2), CP_OK);
  // A new layer in the popped one's slot does not lend its name.
  s.Push(B("n"), 0, "new.txt");
  ASSERT_EQ(XioQueryPosition(s.h(), nullptr, nullptr, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "(closed)");
  EXPECT_EQ(XioGetc(s.h()), 'L');  // pushed back before the push
  ASSERT_EQ(XioQueryPosition(s.h(), nullptr, nullptr, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "lower.txt");
  EXPECT_EQ(XioGetc(s.h()), 'n');
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "new.txt");
  for (char c : std::string("1\nL2")) EXPECT_EQ(XioGetc(s.h()), static_cast<uint16_t>(c));
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "lower.txt");
  EXPECT_EQ(lLine, 2);
  EXPECT_EQ(lColumn, 2);
  ASSERT_EQ(XioQueryMark(s.h(), 2, &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "(closed)");
  EXPECT_EQ(lLine, 1);
  EXPECT_EQ(lColumn, 1);
}

// XioTell counts only pushed-back characters of the top layer: those of a
// popped layer, or of the layer below a new one, are no bytes of its position.
TEST(XioText, TellCountsTheTopLayersCharacters) {
  Stream s(XIOF_READ);
  s.Push(B("LMN"), 0, "lower");
  s.Push(B("uv"), 0, "upper");
  for (char c : std::string("uvL")) EXPECT_EQ(XioGetc(s.h()), static_cast<uint16_t>(c));
  EXPECT_EQ(XioTell(s.h()), 1);
  ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
  ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
  ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
  EXPECT_EQ(XioTell(s.h()), 0);  // u and v came from the popped layer
  EXPECT_EQ(XioGetc(s.h()), 'u');
  s.Push(B("12345"), 0, "new");
  EXPECT_EQ(XioTell(s.h()), 0);  // v and L belong to other layers
  for (char c : std::string("vL1")) EXPECT_EQ(XioGetc(s.h()), static_cast<uint16_t>(c));
  ASSERT_EQ(XioUngetChar(s.h()), CP_OK);
  EXPECT_EQ(XioTell(s.h()), 0);
  EXPECT_EQ(XioGetc(s.h()), '1');
  EXPECT_EQ(XioTell(s.h()), 1);
}

// A read filter that drops bytes applies to the characters.
TEST(XioText, ReadFilterDropsBytes) {
  Stream s(XIOF_READ);
  s.Push(B("a-\r-\n-b-"));
  auto drop = [](uint8_t *, uint8_t b, uint32_t *pfDrop, void *) -> CPRC {
    if (b == '-') *pfDrop = 1;
    return CP_OK;
  };
  ASSERT_EQ(XioSetReadFilter(s.h(), nullptr, nullptr, drop, nullptr), CP_OK);
  EXPECT_EQ(Chars(ReadAll(s.h())), u"a\nb");
}

TEST(XioText, SetPositionAndCodePage) {
  Stream s(XIOF_READ);
  EXPECT_EQ(XioSetPosition(s.h(), 1, 1, "x"), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioSetPosition(nullptr, 1, 1, "x"), CPERR_ILLEGAL_HANDLE);
  // Without a layer the code page is the stream's default, given to the
  // first layer and from there to the layers above it.
  EXPECT_EQ(XioQueryCodePage(s.h()), 0);
  ASSERT_EQ(XioSetCodePage(s.h(), XIOCP_UTF8), CP_OK);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF8);
  MemFile lower;
  lower.data = B("\xC3\xA9\n");
  ASSERT_EQ(PushMem(s.h(), &lower, "lower"), CP_OK);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF8);
  MemFile upper;
  upper.data = B(std::string("\0q", 2));
  ASSERT_EQ(PushMem(s.h(), &upper, "upper"), CP_OK);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF8);
  ASSERT_EQ(XioSetCodePage(s.h(), XIOCP_UTF16BE), CP_OK);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF16BE);
  EXPECT_EQ(XioGetc(s.h()), 'q');
  ASSERT_EQ(XioSetPosition(s.h(), 40, 0, "renamed"), CP_OK);
  int32_t lLine = 0, lColumn = 0;
  char sz[16];
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_EQ(lLine, 40);
  EXPECT_EQ(lColumn, 1);
  EXPECT_STREQ(sz, "renamed");
  ASSERT_EQ(XioSetPosition(s.h(), 0, 9, nullptr), CP_OK);
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_EQ(lLine, 40);
  EXPECT_EQ(lColumn, 9);
  EXPECT_STREQ(sz, "renamed");
  // The layer's own counters moved too.
  EXPECT_EQ(XiTopLayer(s.h())->lLine, 40);
  EXPECT_EQ(XiTopLayer(s.h())->lColumn, 9);
  EXPECT_EQ(XioGetc(s.h()), 0xE9);  // pops the upper layer
  ASSERT_EQ(XioQueryPosition(s.h(), &lLine, &lColumn, sz, sizeof sz), CP_OK);
  EXPECT_STREQ(sz, "lower");
  EXPECT_EQ(lLine, 1);
  EXPECT_EQ(lColumn, 1);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF8);
  EXPECT_EQ(XioQueryCodePage(nullptr), 0);
  EXPECT_EQ(XioSetCodePage(nullptr, 0), CPERR_ILLEGAL_HANDLE);
  // Unregistered numbers are refused and leave the code page alone.
  EXPECT_EQ(XioSetCodePage(s.h(), 98765), CPERR_NOT_FOUND);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF8);
}

// ---- Writing ------------------------------------------------------------------------

Bytes Written(uint32_t ulFlags, int32_t lCodePage, const std::u16string &text) {
  Stream s(XIOF_WRITE | ulFlags);
  MemFile &m = s.Push(Bytes{}, lCodePage);
  for (char16_t c : text) EXPECT_EQ(XioPutChar(s.h(), static_cast<uint16_t>(c)), CP_OK);
  return m.data;
}

// Texts written one character at a time, in flags and a code page, and the
// bytes they must give.
struct WriteCase {
  const char *pszName;
  uint32_t ulFlags;
  int32_t lCodePage;
  std::u16string text;
  Bytes expected;
};

void ExpectWrites(const std::vector<WriteCase> &cases) {
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(Hex(Written(c.ulFlags, c.lCodePage, c.text)), Hex(c.expected));
  }
}

TEST(XioText, PutCharCases) {
  const std::vector<WriteCase> cases = {
      {"LF as CR LF", 0, 0, u"a\nb", B("a\r\nb")},
      {"LF alone with NOCR", XIOF_NOCR, 0, u"a\nb", B("a\nb")},
      {"no LF with NOLF", XIOF_NOLF, 0, u"a\nb", B("ab")},
      {"NOLF wins over NOCR", XIOF_NOLF | XIOF_NOCR, 0, u"\n\n", Bytes{}},
      {"a CR asked for is written", XIOF_NOCR, 0, u"\r\n", B("\r\n")},
      {"bytes: the low 8 bits", 0, 0, u"\u00E9\u2000", Bytes{0xE9, 0x00}},
      {"UTF-8 of one to three bytes", 0, XIOCP_UTF8, u"a\u00E9\u2000\uFFFF",
       B("a\xC3\xA9\xE2\x80\x80\xEF\xBF\xBF")},
      {"UTF-8 line end", 0, XIOCP_UTF8, u"\n", B("\r\n")},
      {"UTF-16LE mark once", 0, XIOCP_UTF16LE, u"\u2000\u2000", B(std::string("\xFF\xFE\x00\x20\x00\x20", 6))},
      {"UTF-16BE mark once", 0, XIOCP_UTF16BE, u"\u2000a", B(std::string("\xFE\xFF\x20\x00\0a", 6))},
      {"UTF-16LE line end after the mark", 0, XIOCP_UTF16LE, u"\n", B(std::string("\xFF\xFE\r\0\n\0", 6))},
      {"UTF-16BE line end with NOCR", XIOF_NOCR, XIOCP_UTF16BE, u"\n", B(std::string("\xFE\xFF\0\n", 4))},
  };
  ExpectWrites(cases);
}

TEST(XioText, PutCharFirstCallOnly) {
  // The example: 0x2000 on a fresh UTF-16LE layer is FF FE 00 20, the
  // second call only 00 20.
  Stream s(XIOF_WRITE);
  MemFile &m = s.Push(Bytes{}, XIOCP_UTF16LE);
  ASSERT_EQ(XioPutChar(s.h(), 0x2000), CP_OK);
  EXPECT_EQ(Hex(m.data), "FF FE 00 20 ");
  m.data.clear();
  m.pos = 0;
  ASSERT_EQ(XioPutChar(s.h(), 0x2000), CP_OK);
  EXPECT_EQ(Hex(m.data), "00 20 ");
  // Errors: no layer, not a write stream, bad handle.
  Stream n(XIOF_WRITE);
  EXPECT_EQ(XioPutChar(n.h(), 'a'), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioPutChar(nullptr, 'a'), CPERR_ILLEGAL_HANDLE);
  Stream r(XIOF_READ);
  r.Push(Bytes{});
  EXPECT_EQ(XioPutChar(r.h(), 'a'), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(XioPutChar(r.h(), '\n'), CPERR_ILLEGAL_USAGE);
}

TEST(XioText, PutStringBasics) {
  Stream s(XIOF_WRITE);
  EXPECT_EQ(XioPutString(s.h(), ""), CP_OK);  // nothing to write, no layer needed
  EXPECT_EQ(XioPutString(s.h(), "a"), CPERR_NOT_INITIALIZED);
  MemFile &m = s.Push(Bytes{}, XIOCP_UTF8);
  ASSERT_EQ(XioPutString(s.h(), "ab\ncd"), CP_OK);
  EXPECT_EQ(Hex(m.data), Hex(B("ab\r\ncd")));
  EXPECT_EQ(XioPutStringCp(s.h(), "x", 98765), CPERR_NOT_FOUND);
  EXPECT_EQ(XioPutString(nullptr, "x"), CPERR_ILLEGAL_HANDLE);
}


// Bytes of a string mean what their code page says: each is mapped to its
// character before the layer encodes it.
TEST(XioText, PutStringMapsThroughItsCodePage) {
  // Code page 437 is every string's default, known before anyone registers
  // it; the test runs first unregistered when it has a process of its own.
  {
    Stream s(XIOF_WRITE);
    MemFile &m = s.Push(Bytes{}, XIOCP_UTF8);
    ASSERT_EQ(XioPutString(s.h(), "\x82\x9B\xED"), CP_OK);
    EXPECT_EQ(Hex(m.data), Hex(B("\xC3\xA9\xC2\xA2\xE2\x88\x85")));
  }
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  ASSERT_EQ(UncAddCodePage850(), CP_OK);
  ASSERT_EQ(UncAddCodePage500(), CP_OK);
  struct Case {
    const char *pszName;
    int32_t lStringCp;
    const char *pszString;
    int32_t lLayerCp;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"0 means 437", 0, "\x9B", XIOCP_UTF8, B("\xC2\xA2")},
      {"437", 437, "\x9B", XIOCP_UTF8, B("\xC2\xA2")},
      {"850", 850, "\x9B", XIOCP_UTF8, B("\xC3\xB8")},
      {"500 letters", 500, "\xC1\xC2", XIOCP_UTF8, B("AB")},
      {"500 new line is a line end", 500, "\xC1\x15", XIOCP_UTF8, B("A\r\n")},
      {"500 byte without a character", 500, "\x04", XIOCP_UTF8, B("?")},
      {"437 to UTF-16BE", 437, "\x82", XIOCP_UTF16BE, B(std::string("\xFE\xFF\x00\xE9", 4))},
      {"437 to 850", 437, "\x9B\x82", 850, B("\xBD\x82")},
      {"437 to 500", 437, "Hi\n", 500, B("\xC8\x89\x15")},
      {"bytes layer keeps the low 8 bits", 437, "\x82", 0, B("\xE9")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    Stream s(XIOF_WRITE);
    MemFile &m = s.Push(Bytes{}, c.lLayerCp);
    ASSERT_EQ(XioPutStringCp(s.h(), c.pszString, c.lStringCp), CP_OK);
    EXPECT_EQ(Hex(m.data), Hex(c.expected));
  }
}

TEST(XioText, CodePagesFromTheRegistry) {
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  ASSERT_EQ(UncAddCodePage500(), CP_OK);
  // Reading: bytes through the page's map.
  {
    Stream s(XIOF_READ);
    s.Push(B("\x82" "A\r\n\xED"), 437);
    EXPECT_EQ(XioQueryCodePage(s.h()), 437);
    EXPECT_EQ(XiTopLayer(s.h())->pCpMap, UncQueryCpMap(437));  // used in place
    const std::vector<Read> got = ReadAll(s.h());
    ExpectReadsOf(got, {{kOk, 0xE9, 1, 1}, {kOk, 'A', 1, 2}, {kOk, '\n', 1, 3}, {kOk, 0x2205, 2, 1},
                        {kEnd, XIOCH_ERROR, 2, 3}});
  }
  {
    Stream s(XIOF_READ);
    s.Push(B("\xC1\x15\xC2\x0D\x25"), 500);
    ExpectReadsOf(ReadAll(s.h()), {{kOk, 'A', 1, 1}, {kOk, '\n', 1, 2}, {kOk, 'B', 2, 1}, {kOk, '\r', 2, 2},
                                   {kOk, 0x25C0, 2, 3}, {kEnd, XIOCH_ERROR, 2, 5}});
  }
  // Writing: the first byte that holds the character, else the page's "?".
  const std::vector<WriteCase> cases = {
      {"437 characters", 0, 437, u"\u00E9A\u2205\u2302", B("\x82" "A\xED\x7F")},
      {"437 line end", 0, 437, u"\n", B("\r\n")},
      {"437 missing character", 0, 437, u"\u4E00", B("?")},
      {"500 letters", 0, 500, u"Hi", B("\xC8\x89")},
      {"500 line end", 0, 500, u"A\nB", B("\xC1\x15\xC2")},
      {"500 line end with NOCR", XIOF_NOCR, 500, u"\n", B("\x15")},
      {"500 line end with NOLF", XIOF_NOLF, 500, u"\n", Bytes{}},
      {"500 missing character is its own question mark", 0, 500, u"\u4E00", B("\x6F")},
      {"500 character 0 is the first of its 42 bytes", 0, 500, std::u16string(1, u'\0'), Bytes{0x00}},
  };
  ExpectWrites(cases);
  // A page registered as EBCDIC writes its new line whatever its map.
  uint16_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i);
  ASSERT_EQ(UncRegisterCodePage(7001, map, 1, 1), CP_OK);
  EXPECT_EQ(Hex(Written(0, 7001, u"a\n")), Hex(B("a\x15")));
  ASSERT_EQ(UncRegisterCodePage(7002, map, 0, 1), CP_OK);
  EXPECT_EQ(Hex(Written(0, 7002, u"a\n")), Hex(B("a\r\n")));
  // A character held by two bytes is written as the first, also where the
  // page's direct range begins at the second (A at 5 and 9, B at 10, C at 11).
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(0x1000 + i);
  map[5] = map[9] = 'A';
  map[10] = 'B';
  map[11] = 'C';
  ASSERT_EQ(UncRegisterCodePage(7003, map, 0, 1), CP_OK);
  EXPECT_EQ(Hex(Written(0, 7003, u"ABC\u1009\u1005")), Hex(Bytes{0x05, 0x0A, 0x0B, '?', '?'}));
  // -100 and its kin need no registry; unknown numbers are refused.
  Stream s(XIOF_WRITE);
  EXPECT_EQ(XioSetCodePage(s.h(), 4242), CPERR_NOT_FOUND);
  EXPECT_EQ(XioSetCodePage(s.h(), XIOCP_UTF8), CP_OK);
  EXPECT_EQ(XioQueryCodePage(s.h()), XIOCP_UTF8);
}

// A layer keeps the registered map in place: registering its number again
// changes what the layer reads and writes from the next character on.
TEST(XioText, LayerSetBeforeReRegistrationUsesTheNewMap) {
  uint16_t ausOld[256], ausNew[256];
  for (int i = 0; i < 256; ++i) ausOld[i] = ausNew[i] = static_cast<uint16_t>(i);
  ausOld[0x41] = 0x0391;  // the old page: A is Alpha, there is no Omega
  ausNew[0x41] = 0x03A9;  // the new page: A is Omega, B is Alpha
  ausNew[0x42] = 0x0391;
  ASSERT_EQ(UncRegisterCodePage(7101, ausOld, 0, 0), CP_OK);
  Stream in(XIOF_READ);
  in.Push(B("AABA"), 7101);
  Stream out(XIOF_WRITE);
  MemFile &m = out.Push(Bytes{}, 7101);
  EXPECT_EQ(XioGetc(in.h()), 0x0391);
  ASSERT_EQ(XioPutChar(out.h(), 0x0391), CP_OK);
  ASSERT_EQ(XioPutChar(out.h(), 0x03A9), CP_OK);

  ASSERT_EQ(UncRegisterCodePage(7101, ausNew, 0, 1), CP_OK);
  EXPECT_EQ(XiTopLayer(in.h())->pCpMap, UncQueryCpMap(7101));
  EXPECT_EQ(XioGetc(in.h()), 0x03A9);
  EXPECT_EQ(XioGetc(in.h()), 0x0391);
  ASSERT_EQ(XioPutChar(out.h(), 0x0391), CP_OK);
  ASSERT_EQ(XioPutChar(out.h(), 0x03A9), CP_OK);
  EXPECT_EQ(Hex(m.data), Hex(B("A?BA")));

  // The same number registered once more as EBCDIC: the layer's line end follows.
  ASSERT_EQ(UncRegisterCodePage(7101, ausNew, 1, 1), CP_OK);
  ASSERT_EQ(XioPutChar(out.h(), '\n'), CP_OK);
  EXPECT_EQ(Hex(m.data), Hex(B("A?BA\x15")));
}

// Threads that read through a layer while another thread registers the
// layer's page again and again: each character is one that the old or the
// new map gives its byte (run under the thread sanitizer by the CI).
TEST(XioText, ReadersWhileThePageIsRegisteredAgain) {
  uint16_t ausA[256], ausB[256];
  for (int i = 0; i < 256; ++i) {
    ausA[i] = static_cast<uint16_t>(0x1000 + i);
    ausB[i] = static_cast<uint16_t>(0x2000 + 255 - i);
  }
  ASSERT_EQ(UncRegisterCodePage(7102, ausA, 0, 1), CP_OK);
  Bytes data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        Stream in(XIOF_READ);
        in.Push(data, 7102);
        Stream out(XIOF_WRITE);
        MemFile &m = out.Push(Bytes{}, 7102);
        for (uint8_t b : data) {
          const uint16_t c = XioGetc(in.h());
          if (c != ausA[b] && c != ausB[b]) ++wrong;
          // Neither page holds a code point of the other: the byte written is
          // the one of the page that had it, or the question mark.
          if (XioPutChar(out.h(), c) != CP_OK) ++wrong;
        }
        for (size_t i = 0; i < m.data.size(); ++i)
          if (m.data[i] != data[i] && m.data[i] != '?') ++wrong;
        ++rounds;
      }
    });
  }
  for (int i = 0; i < 2000 || rounds.load() < 30; ++i)
    ASSERT_EQ(UncRegisterCodePage(7102, i % 2 == 0 ? ausB : ausA, 0, 1), CP_OK);
  stop = true;
  for (auto &th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A NULL string is reported in the trace as the text layer's error.
TEST(XioText, PutStringNullIsRecorded) {
  testutil::TempDir dir;
  TrcSetLevel(nullptr, TRCLVL_FATAL);
  while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
  setenv("CPTRACEPATH", dir.path().c_str(), 1);
  ASSERT_EQ(TrcInitExtended("xiounc", nullptr, 0, "t.trc"), CP_OK);
  {
    Stream s(XIOF_WRITE);
    s.Push(Bytes{});
    EXPECT_EQ(XioPutStringCp(s.h(), nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  }
  while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
  unsetenv("CPTRACEPATH");
  const std::string trace = testutil::ReadText(dir.file("t.trc"));
  char szRc[96];
  std::snprintf(szRc, sizeof szRc, "rc=(0x%x,%d,%s)", CPERR_ILLEGAL_PARAMETER,
                static_cast<int>(CPERR_ILLEGAL_PARAMETER), RcQueryName(CPERR_ILLEGAL_PARAMETER));
  const size_t pos = trace.find(szRc);
  ASSERT_NE(pos, std::string::npos) << trace;
  const std::string line = trace.substr(trace.rfind('\n', pos) + 1, pos - trace.rfind('\n', pos));
  EXPECT_NE(line.find("FATAL xiounc"), std::string::npos) << line;
  EXPECT_NE(line.find(" 440 "), std::string::npos) << line;
}

// ---- Files written by this layer and read back ---------------------------------------

struct Encoding {
  const char *pszName;
  int32_t lCodePage;
  std::u16string text;  // what the encoding can carry
};

const std::u16string kAscii = u"plain\nline two\tend\n\nlast";
const std::u16string kWide = u"gr\u00FC\u00DFe \u20AC 5\n\u4E2D\u6587\n\u00E9\u00E8\nend";

std::vector<Encoding> Encodings() {
  return {
      {"bytes", 0, kAscii + u"\u00E9\u00FF"},
      {"UTF-8", XIOCP_UTF8, kAscii + kWide},
      {"UTF-16LE", XIOCP_UTF16LE, kAscii + kWide},
      {"UTF-16BE", XIOCP_UTF16BE, kAscii + kWide},
      {"437", 437, kAscii + u"\u00E9\u00FC\u00A2\u2302\u2205"},
      {"850", 850, kAscii + u"\u00F8\u00E9\u00A2"},
      {"500", 500, kAscii + u"\u00E9\u00E0\u00A2"},
  };
}

// The characters, lines and columns a reader must see for a text written
// with the line-end flags.
std::vector<Read> Expected(const std::u16string &text, uint32_t ulFlags) {
  std::vector<Read> out;
  int32_t lLine = 1, lColumn = 1;
  for (char16_t c : text) {
    if (c == u'\n' && (ulFlags & XIOF_NOLF) != 0) continue;
    out.push_back(Read{CP_OK, static_cast<uint16_t>(c), lLine, lColumn});
    if (c == u'\n') {
      ++lLine;
      lColumn = 1;
    } else {
      ++lColumn;
    }
  }
  // The end of the data stands one column beyond the place of a next character.
  out.push_back(Read{CPERR_NO_MORE_DATA, XIOCH_ERROR, lLine, lColumn + 1});
  return out;
}

// Writes a file through the system-file backend with the text layer.
void WriteText(const std::string &path, uint32_t ulFlags, int32_t lCodePage, const std::u16string &text) {
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_WRITE | ulFlags), CP_OK);
  ASSERT_EQ(XioSetCodePage(h, lCodePage), CP_OK);  // the default of the layer to come
  ASSERT_EQ(XioOpenSysFile(h, path.c_str()), CP_OK);
  for (char16_t c : text) ASSERT_EQ(XioPutChar(h, static_cast<uint16_t>(c)), CP_OK);
  ASSERT_EQ(XioClose(h), CP_OK);
}

std::vector<Read> ReadFileText(const std::string &path, int32_t lCodePage) {
  HXIO h = nullptr;
  EXPECT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  EXPECT_EQ(XioOpenSysFile(h, path.c_str()), CP_OK);
  EXPECT_EQ(XioSetCodePage(h, lCodePage), CP_OK);
  std::vector<Read> got = ReadAll(h);
  char sz[256];
  EXPECT_EQ(XioQueryPosition(h, nullptr, nullptr, sz, sizeof sz), CP_OK);
  EXPECT_EQ(path, sz);
  EXPECT_EQ(XioClose(h), CP_OK);
  return got;
}

TEST(XioTextFiles, WrittenAndReadBack) {
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  ASSERT_EQ(UncAddCodePage850(), CP_OK);
  ASSERT_EQ(UncAddCodePage500(), CP_OK);
  testutil::TempDir dir;
  const std::vector<std::pair<const char *, uint32_t>> modes = {
      {"CR LF", 0}, {"LF", XIOF_NOCR}, {"no LF", XIOF_NOLF}};
  for (const Encoding &e : Encodings()) {
    for (const auto &[pszMode, ulFlags] : modes) {
      SCOPED_TRACE(std::string(e.pszName) + ", " + pszMode);
      const std::string path = dir.file(std::string(e.pszName) + "-" + pszMode + ".txt");
      WriteText(path, ulFlags, e.lCodePage, e.text);
      const Bytes bytes = testutil::ReadFile(path);
      // Line ends on disk: CR LF, LF alone, or none; EBCDIC's new line.
      const size_t cLf = static_cast<size_t>(std::count(e.text.begin(), e.text.end(), u'\n'));
      const size_t cUnit = e.lCodePage == XIOCP_UTF16LE || e.lCodePage == XIOCP_UTF16BE ? 2 : 1;
      const bool fEbcdic = e.lCodePage == 500;
      const auto cCrOnDisk = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
      const auto cLfOnDisk = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
      const auto cNlOnDisk = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), 0x15));
      EXPECT_EQ(cCrOnDisk, ulFlags == 0 && !fEbcdic ? cLf : 0);
      EXPECT_EQ(cLfOnDisk, ulFlags == XIOF_NOLF || fEbcdic ? 0 : cLf);
      EXPECT_EQ(cNlOnDisk, ulFlags != XIOF_NOLF && fEbcdic ? cLf : 0);
      if (cUnit == 2) {
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], e.lCodePage == XIOCP_UTF16LE ? 0xFF : 0xFE);
      }
      ExpectReadsOf(ReadFileText(path, e.lCodePage), Expected(e.text, ulFlags));
    }
  }
}

// ---- Files from outside ----------------------------------------------------------------

// The UTF-8 form of a text, for iconv to convert.
std::string Utf8(const std::u16string &text) {
  std::string s;
  for (char16_t c : text) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

bool HaveIconv() { return std::system("iconv --version >/dev/null 2>&1") == 0; }

TEST(XioTextFiles, MadeByIconv) {
  if (!HaveIconv()) GTEST_SKIP() << "iconv not found";
  testutil::TempDir dir;
  // Lines end in LF and in CR LF; both read as one LF.
  const std::u16string text = u"first \u00E4\u00F6\u00FC\r\nsecond \u20AC\u2000\nthird \u4E2D\r\n\r\nend";
  std::u16string folded;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) folded += text[i];
  const std::string src = dir.file("src.txt");
  {
    const std::string s = Utf8(text);
    testutil::WriteFile(src, std::vector<unsigned char>(s.begin(), s.end()));
  }
  struct Case {
    const char *pszName;
    const char *pszIconvTarget;  // NULL: the UTF-8 source itself
    const char *pszPrefix;       // bytes put before the converted text
    int32_t lCodePage;           // the id the reader sets
  };
  const Case cases[] = {
      {"UTF-8", nullptr, "", XIOCP_UTF8},
      {"UTF-8 with signature", nullptr, "\xEF\xBB\xBF", XIOCP_UTF8},
      {"UTF-8 checked by iconv", "UTF-8", "", XIOCP_UTF8},
      {"UTF-16LE", "UTF-16LE", "", XIOCP_UTF16LE},
      {"UTF-16BE", "UTF-16BE", "", XIOCP_UTF16BE},
      {"UTF-16LE with mark, read as BE", "UTF-16LE", "\xFF\xFE", XIOCP_UTF16BE},
      {"UTF-16BE with mark, read as LE", "UTF-16BE", "\xFE\xFF", XIOCP_UTF16LE},
      {"UTF-16 with iconv's own mark", "UTF-16", "", XIOCP_UTF16BE},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string conv = dir.file("conv" + std::to_string(n));
    const std::string path = dir.file("in" + std::to_string(n++));
    if (c.pszIconvTarget != nullptr) {
      const std::string cmd = std::string("iconv -f UTF-8 -t ") + c.pszIconvTarget + " '" + src + "' > '" + conv + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    } else {
      testutil::WriteFile(conv, testutil::ReadFile(src));
    }
    std::vector<unsigned char> bytes(c.pszPrefix, c.pszPrefix + std::strlen(c.pszPrefix));
    const std::vector<unsigned char> body = testutil::ReadFile(conv);
    bytes.insert(bytes.end(), body.begin(), body.end());
    testutil::WriteFile(path, bytes);
    const std::vector<Read> got = ReadFileText(path, c.lCodePage);
    ExpectReadsOf(got, Expected(folded, 0));
  }
}

}  // namespace

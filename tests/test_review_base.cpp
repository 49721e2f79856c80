// Review tests of the trace facility and the XIO stream base: the trace
// records that the stream operations write (module, line, text) and the
// trace's file and record rules, read back from a real trace file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cp/cperr.h"
#include "cpproc.h"
#include "cprc.h"
#include "cptrace.h"
#include "testutil.h"
#include "xio.h"
#include "xio/xio_pvt.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The thread field is blanked so that lines can be compared as text.
std::string MaskThread(const std::string &line) {
  static const std::regex thread(R"( T[0-9A-F]{4,} )");
  return std::regex_replace(line, thread, " T ", std::regex_constants::format_first_only);
}

// Starts the default trace on "r.trc" in a temporary directory at the
// initial level 10 without stamps, as a filter with no environment does.
class ReviewTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
    ASSERT_EQ(TrcInitExtended("review", nullptr, 0, "r.trc"), CP_OK);
  }
  void TearDown() override {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    unsetenv("CPTRACEPATH");
  }
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const std::string &line : Lines(testutil::ReadText(dir_.file("r.trc")))) out.push_back(MaskThread(line));
    return out;
  }
  void Clear() const { fs::remove(dir_.file("r.trc")); }

  testutil::TempDir dir_;
};

// The text of an error record for a code.
std::string Rc(CPRC rc) {
  char sz[160];
  std::snprintf(sz, sizeof sz, "rc=(0x%x,%d,%s)", rc, static_cast<int>(rc), RcQueryName(rc));
  return sz;
}

// A handle that is no stream: the check refuses it with one message.
struct Foreign {
  char ach[64] = "NOPE";
};

TEST_F(ReviewTrace, CloseOfForeignHandleReportsItOnce) {
  Foreign foreign;
  HXIO h = reinterpret_cast<HXIO>(&foreign);
  EXPECT_EQ(XioClose(h), CPERR_ILLEGAL_HANDLE);
  const std::vector<std::string> recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_TRUE(std::regex_match(recs[0], std::regex("FATAL xiobase       1280 T hXio at 0x[0-9a-f]+ is not valid!")))
      << recs[0];
  EXPECT_EQ(recs[1], "FATAL xiobase       1479 T " + Rc(CPERR_ILLEGAL_HANDLE));
}

CPRC EndRead(PXIOLAYER, void *, int32_t, int32_t *pcb) {
  *pcb = 0;
  return CPERR_NO_MORE_DATA;
}
int64_t ZeroTell(PXIOLAYER) { return 0; }
CPRC ZeroSeek(PXIOLAYER, int64_t, uint32_t) { return CP_OK; }

// The records that the stream operations write name module xiobase and the
// lines the stream's failure table gives.
TEST_F(ReviewTrace, StreamRecordsNameModuleAndLine) {
  uint8_t b = 0;
  EXPECT_EQ(XioRead(nullptr, &b, 1, nullptr), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(XioTell(nullptr), -1);
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  XIOLAYER layer;
  std::memset(&layer, 0, sizeof layer);
  layer.pfnRead = EndRead;
  layer.pfnTell = ZeroTell;
  layer.pfnSeek = ZeroSeek;
  ASSERT_EQ(XioPushBackend(h, &layer, "l", 0), CP_OK);
  EXPECT_EQ(XioRead(h, nullptr, 1, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioPopOrigin(h, nullptr), CPERR_NO_MORE_DATA);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_EQ(Records(), (std::vector<std::string>{
                           "FATAL xiobase        531 T " + Rc(CPERR_ILLEGAL_HANDLE),
                           "FATAL xiobase        809 T XIO handle is NULLHANDLE",
                           "FATAL xiobase        563 T XIO:Readbuffer = NULL",
                           "FATAL xiobase       1239 T " + Rc(CPERR_NO_MORE_DATA),
                       }));
}

}  // namespace

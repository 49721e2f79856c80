// Allocation failure: representative operations run again and again, the
// n-th heap allocation of the library failing in run n, until a run completes
// without reaching n. Every run must end without a crash, return success or
// the out-of-memory code of the failing layer, leave nothing allocated, and
// leave its objects usable (checked by finishing the work with allocation
// restored) or refuse them cleanly.
//
// The executable is linked with the linker's wrapping of malloc, calloc,
// realloc and free, so that every allocation the library objects make goes
// through the counters below; allocations of the C++ runtime and of the test
// framework (operator new) are not counted.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cpfsys.h"
#include "cpmem.h"
#include "cprc.h"
#include "cpsem.h"
#include "cpstack.h"
#include "cpstring.h"
#include "cptrace.h"
#include "ifftga.h"
#include "reliability/reliability_util.h"
#include "support/memstream.h"
#include "testutil.h"
#include "xio.h"

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void __real_free(void *);
void *__wrap_malloc(size_t);
void *__wrap_calloc(size_t, size_t);
void *__wrap_realloc(void *, size_t);
void __wrap_free(void *);
}

namespace {

using reliability::SetInt;
using reliability::QueryInt;
using reliability::FdContent;

// ---- The counting allocator --------------------------------------------------

// Blocks handed out while armed, so that a run can prove it released them.
// A fixed open-addressing table: the tracker itself must not allocate.
constexpr size_t kSlots = 1u << 16;
uintptr_t g_live[kSlots];
size_t g_cLive = 0;
std::mutex g_lock;
std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
long g_failAt = 0;
std::atomic<long> g_failed{0};

size_t Slot(uintptr_t p) { return static_cast<size_t>((p >> 4) * 0x9E3779B97F4A7C15ull >> 48) & (kSlots - 1); }

void Track(void *pv) {
  if (pv == nullptr) return;
  std::lock_guard<std::mutex> g(g_lock);
  size_t i = Slot(reinterpret_cast<uintptr_t>(pv));
  while (g_live[i] != 0) i = (i + 1) & (kSlots - 1);
  g_live[i] = reinterpret_cast<uintptr_t>(pv);
  ++g_cLive;
}

void Untrack(void *pv) {
  if (pv == nullptr) return;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_cLive == 0) return;
  size_t i = Slot(reinterpret_cast<uintptr_t>(pv));
  while (g_live[i] != reinterpret_cast<uintptr_t>(pv)) {
    if (g_live[i] == 0) return;
    i = (i + 1) & (kSlots - 1);
  }
  // Backward-shift deletion keeps every probe run unbroken.
  size_t hole = i;
  for (size_t j = (hole + 1) & (kSlots - 1); g_live[j] != 0; j = (j + 1) & (kSlots - 1)) {
    const size_t home = Slot(g_live[j]);
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      g_live[hole] = g_live[j];
      hole = j;
    }
  }
  g_live[hole] = 0;
  --g_cLive;
}

size_t LiveBlocks() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_cLive;
}

// True when this allocation is the one to fail. With IFFTGA_ALLOCFAIL_VERBOSE
// set, the stack of every failed allocation is printed (without allocating).
bool FailNow() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  if (g_count.fetch_add(1) + 1 == g_failAt) {
    g_failed.fetch_add(1);
    static const bool fVerbose = std::getenv("IFFTGA_ALLOCFAIL_VERBOSE") != nullptr;
    if (fVerbose) {
      void *apv[32];
      const int n = backtrace(apv, 32);
      dprintf(2, "allocation %ld fails:\n", g_failAt);
      backtrace_symbols_fd(apv, n, 2);
    }
    return true;
  }
  return false;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t n) {
  if (FailNow()) return nullptr;
  void *p = __real_malloc(n);
  if (g_armed.load(std::memory_order_relaxed)) Track(p);
  return p;
}

extern "C" void *__wrap_calloc(size_t c, size_t n) {
  if (FailNow()) return nullptr;
  void *p = __real_calloc(c, n);
  if (g_armed.load(std::memory_order_relaxed)) Track(p);
  return p;
}

extern "C" void *__wrap_realloc(void *pOld, size_t n) {
  if (FailNow()) return nullptr;
  void *p = __real_realloc(pOld, n);
  if (p != nullptr || n == 0) {
    Untrack(pOld);
    if (g_armed.load(std::memory_order_relaxed)) Track(p);
  }
  return p;
}

extern "C" void __wrap_free(void *p) {
  Untrack(p);
  __real_free(p);
}

namespace {

// Lets a run finish a step with allocation working again.
class Unarmed {
 public:
  Unarmed() : was_(g_armed.exchange(false)) {}
  ~Unarmed() { g_armed.store(was_); }

 private:
  bool was_;
};

bool IsOom(CPRC rc) { return rc == CPERR_OUT_OF_MEMORY || rc == IFFERR_OUT_OF_MEMORY; }
// Semaphores are system objects: a semaphore that cannot be had for lack of
// memory is reported as a lack of system resources.
bool IsOomOrSem(CPRC rc) { return IsOom(rc) || rc == CPERR_OUT_OF_RESOURCES; }

// What a run reports: whether it completed all its work, or stopped at a
// refusal (with the code it got).
struct RunResult {
  bool fComplete = false;
  CPRC rcStop = CP_OK;
};

// Runs op with the n-th allocation failing, for n = 1, 2, ... until a run
// reaches no n-th allocation. Returns the number of runs.
int ForEveryFailure(const char *pszWhat, const std::function<RunResult()> &op,
                    const std::function<bool(CPRC)> &fAllowed = IsOom) {
  for (long n = 1;; ++n) {
    const size_t cLiveBefore = LiveBlocks();
    g_count = 0;
    g_failed = 0;
    g_failAt = n;
    g_armed = true;
    const RunResult r = op();
    g_armed = false;
    const bool fHit = g_failed.load() > 0;
    EXPECT_EQ(LiveBlocks(), cLiveBefore) << pszWhat << ": blocks left allocated when allocation " << n << " failed";
    if (!r.fComplete) {
      EXPECT_TRUE(fHit) << pszWhat << ": stopped with 0x" << std::hex << r.rcStop << " without a failed allocation";
      EXPECT_TRUE(fAllowed(r.rcStop)) << pszWhat << ": allocation " << n << " failed, code 0x" << std::hex << r.rcStop;
    }
    if (!fHit) {
      EXPECT_TRUE(r.fComplete) << pszWhat;
      std::printf("%s: %ld allocations, each failed once\n", pszWhat, n - 1);
      return static_cast<int>(n);
    }
    if (::testing::Test::HasFailure()) return static_cast<int>(n);
    if (n > 100000) {
      ADD_FAILURE() << pszWhat << ": no end";
      return static_cast<int>(n);
    }
  }
}

int MemFile(const std::vector<uint8_t> &bytes) {
  const int fd = memfd_create("allocfail", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// A colour-mapped, run-length image of a few rows, and its pixels.
struct Image {
  int32_t lWidth = 150, lHeight = 6, lStride = 152;
  std::vector<uint8_t> pixels, map;
  Image() {
    pixels.resize(static_cast<size_t>(lStride) * lHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 7) % 5 + (i % 31 == 0));
    map.resize(1024);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 3);
  }
};

// Writes the image to fd; stops at the first refusal.
RunResult WriteImage(const Image &img, int fd) {
  RunResult r;
  IFFHANDLE *h = nullptr;
  CPRC rc = TgaOpen(fd, &h, IFFMODE_WRITE, 0);
  if (rc != CP_OK) {
    EXPECT_EQ(h, nullptr);
    r.rcStop = rc;
    return r;
  }
  EXPECT_EQ(SetInt(h, IFFATTR_WIDTH, img.lWidth), CP_OK);
  EXPECT_EQ(SetInt(h, IFFATTR_HEIGHT, img.lHeight), CP_OK);
  EXPECT_EQ(SetInt(h, IFFATTR_BITS_PER_PIXEL, 8), CP_OK);
  EXPECT_EQ(SetInt(h, IFFATTR_COLOR_TYPE, IFFCOLOR_PALETTE), CP_OK);
  EXPECT_EQ(SetInt(h, IFFATTR_COMPRESSION, IFFCOMP_RLE), CP_OK);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_COLOR_MAP, static_cast<uint32_t>(img.map.size()), img.map.data()), CP_OK);
  rc = TgaWrite(h, img.pixels.data());
  const CPRC rcClose = TgaClose(h);
  if (rc != CP_OK) {
    // A refused write leaves no image; the close says so.
    EXPECT_EQ(rcClose, IFFERR_NO_IMAGE);
    r.rcStop = rc;
    return r;
  }
  EXPECT_EQ(rcClose, CP_OK);
  r.fComplete = rcClose == CP_OK;
  return r;
}

// Opens fd for reading; a refusal is recorded in *pr, closes fd and gives NULL.
IFFHANDLE *OpenRead(int fd, RunResult *pr) {
  IFFHANDLE *h = nullptr;
  const CPRC rc = TgaOpen(fd, &h, IFFMODE_READ, 0);
  if (rc == CP_OK) return h;
  EXPECT_EQ(h, nullptr);
  close(fd);
  pr->rcStop = rc;
  return nullptr;
}

class AllocFail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Error records go to a private directory instead of the build tree.
    dir_ = new testutil::TempDir();
    setenv("CPTRACEPATH", dir_->path().c_str(), 1);
    unsetenv("CPTRACE");
    // A failed open leaves its start of the shared trace counted (only a
    // close ends it), so the trace keeps what its first start allocated.
    // Started once here, before any run is armed, the shared trace holds
    // nothing that a run could be blamed for.
    ASSERT_EQ(TrcInitExtended("ifftga", nullptr, 0, "ifftga.trc"), CP_OK);
  }
  static void TearDownTestSuite() {
    TrcTerminate(nullptr);
    delete dir_;
    dir_ = nullptr;
  }
  static testutil::TempDir *dir_;
};
testutil::TempDir *AllocFail::dir_ = nullptr;

TEST_F(AllocFail, TargaWriteAndReadBack) {
  const Image img;
  std::vector<uint8_t> reference;
  {
    const int fd = MemFile({});
    ASSERT_TRUE(WriteImage(img, fd).fComplete);
    reference = FdContent(fd);
    close(fd);
  }
  ASSERT_GT(reference.size(), 18u);

  const int runsWrite = ForEveryFailure("TgaOpen/TgaWrite/TgaClose", [&] {
    const int fd = MemFile({});
    RunResult r = WriteImage(img, fd);
    if (r.fComplete) {
      EXPECT_EQ(FdContent(fd), reference);
    }
    close(fd);
    return r;
  });

  const int runsRead = ForEveryFailure("TgaOpen/TgaRead/TgaClose", [&] {
    RunResult r;
    const int fd = MemFile(reference);
    IFFHANDLE *h = OpenRead(fd, &r);
    if (h == nullptr) return r;
    EXPECT_EQ(QueryInt(h, IFFATTR_WIDTH), img.lWidth);
    EXPECT_EQ(QueryInt(h, IFFATTR_BYTES_PER_LINE), img.lStride);
    std::vector<uint8_t> got(img.pixels.size(), 0xEE);
    const CPRC rc = TgaRead(h, got.data());
    if (rc == CP_OK) {
      for (int32_t y = 0; y < img.lHeight; ++y)
        EXPECT_EQ(0, std::memcmp(got.data() + y * img.lStride, img.pixels.data() + y * img.lStride,
                                 static_cast<size_t>(img.lWidth)));
      std::vector<uint8_t> map(1024);
      EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1024, map.data()), CP_OK);
      for (size_t i = 0; i < 1024; ++i)
        if (i % 4 != 3) {
          EXPECT_EQ(map[i], img.map[i]);
        }
    }
    EXPECT_EQ(TgaClose(h), CP_OK);
    close(fd);
    r.fComplete = rc == CP_OK;
    r.rcStop = rc;
    return r;
  });
  EXPECT_GT(runsWrite, 1);
  EXPECT_GT(runsRead, 1);

  // The same read under the alpha attribute: the colour map table with alpha
  // is made when the attribute is set (the file's 24-bit entries need none
  // at the open), so that is the one allocation the attribute adds, and a
  // failure of it refuses the attribute and leaves the handle usable.
  const int runsAlpha = ForEveryFailure("TgaOpen/alpha/TgaRead/TgaClose", [&] {
    RunResult r;
    const int fd = MemFile(reference);
    IFFHANDLE *h = OpenRead(fd, &r);
    if (h == nullptr) return r;
    CPRC rc = SetInt(h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND);
    if (rc != CP_OK) {
      EXPECT_EQ(QueryInt(h, IFFATTR_BITS_PER_PIXEL), 8);
      EXPECT_EQ(TgaClose(h), CP_OK);
      close(fd);
      r.rcStop = rc;
      return r;
    }
    EXPECT_EQ(QueryInt(h, IFFATTR_BITS_PER_PIXEL), 32);
    const size_t cbStride = static_cast<size_t>(img.lWidth) * 4;
    std::vector<uint8_t> got(cbStride * img.lHeight, 0xEE);
    rc = TgaRead(h, got.data());
    if (rc == CP_OK) {
      for (int32_t y = 0; y < img.lHeight; ++y)
        for (int32_t x = 0; x < img.lWidth; ++x) {
          const uint8_t *px = &got[y * cbStride + static_cast<size_t>(x) * 4];
          const uint8_t *entry = &img.map[img.pixels[static_cast<size_t>(y) * img.lStride + x] * 4u];
          EXPECT_EQ(0, std::memcmp(px, entry, 3));
          EXPECT_EQ(px[3], 255);
        }
    }
    EXPECT_EQ(TgaClose(h), CP_OK);
    close(fd);
    r.fComplete = rc == CP_OK;
    r.rcStop = rc;
    return r;
  });
  EXPECT_EQ(runsAlpha, runsRead + 1);
}

TEST_F(AllocFail, StreamOverNamedFile) {
  const std::string path = dir_->file("stream.bin");
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  testutil::WriteFile(path, bytes);

  ForEveryFailure("XioCreate/XioOpenSysFile/XioRead/origins/XioAddRef", [&] {
    RunResult r;
    HXIO hXio = nullptr;
    CPRC rc = XioCreate(&hXio, XIOF_READ);
    if (rc != CP_OK) {
      EXPECT_EQ(hXio, nullptr);
      r.rcStop = rc;
      return r;
    }
    rc = XioOpenSysFile(hXio, path.c_str());
    if (rc != CP_OK) {
      // A stream without a layer is freed by popping one that it is given.
      Unarmed u;
      EXPECT_EQ(XioDestroy(hXio), CP_OK);
      XIOLAYER empty{};
      EXPECT_EQ(XioPushBackend(hXio, &empty, "", 0), CP_OK);
      EXPECT_EQ(XioClose(hXio), CP_OK);
      r.rcStop = rc;
      return r;
    }
    std::vector<uint8_t> got(bytes.size());
    int32_t cb = 0;
    rc = XioRead(hXio, got.data(), 100, &cb);
    if (rc != CP_OK) {
      r.rcStop = rc;
      // The stream stays usable: the same read works once memory is back.
      Unarmed u;
      EXPECT_EQ(XioRead(hXio, got.data(), 100, &cb), CP_OK);
    }
    EXPECT_EQ(cb, 100);
    EXPECT_EQ(0, std::memcmp(got.data(), bytes.data(), 100));
    // An origin needs a stack: a refused one changes nothing.
    const CPRC rcOrigin = XioPushOrigin(hXio, 5000);
    if (rcOrigin == CP_OK) {
      EXPECT_EQ(XioTell(hXio), 0);
      uint8_t b = 0;
      EXPECT_EQ(XioReadByte(hXio, &b), CP_OK);
      EXPECT_EQ(b, bytes[5000]);
      int32_t off = 0;
      EXPECT_EQ(XioPopOrigin(hXio, &off), CP_OK);
      EXPECT_EQ(off, 5000);
    } else {
      if (r.rcStop == CP_OK) r.rcStop = rcOrigin;
      EXPECT_EQ(XioTell(hXio), 100);
    }
    HXIO hRef = nullptr;
    const CPRC rcRef = XioAddRef(&hRef, hXio);
    if (rcRef == CP_OK) {
      EXPECT_EQ(XioClose(hXio), CP_OK);
    } else if (r.rcStop == CP_OK) {
      r.rcStop = rcRef;
    }
    EXPECT_EQ(XioClose(hXio), CP_OK);
    r.fComplete = r.rcStop == CP_OK;
    return r;
  }, IsOomOrSem);
}

// A push is all or nothing: when the layer's name cannot be copied, no layer
// is pushed, its backend is never closed by the stream, and the caller keeps
// it (here the push is then made again, with memory back).
TEST_F(AllocFail, PushBackendWithoutItsNameIsRefused) {
  ForEveryFailure("XioCreate/XioPushBackend/XioQueryName/XioClose", [&] {
    RunResult r;
    memstream::MemFile m;
    m.data = {1, 2, 3};
    HXIO hXio = nullptr;
    CPRC rc = XioCreate(&hXio, XIOF_READ);
    if (rc != CP_OK) {
      r.rcStop = rc;
      return r;
    }
    rc = memstream::PushMem(hXio, &m, "layer-name");
    char sz[16] = "?";
    if (rc != CP_OK) {
      r.rcStop = rc;
      Unarmed u;
      EXPECT_EQ(XioQueryName(hXio, sz, sizeof sz), CPERR_NOT_INITIALIZED);
      EXPECT_EQ(m.cCloses, 0);
      EXPECT_EQ(memstream::PushMem(hXio, &m, "layer-name"), CP_OK);
    }
    EXPECT_EQ(XioQueryName(hXio, sz, sizeof sz), CP_OK);
    EXPECT_STREQ(sz, "layer-name");
    EXPECT_EQ(XioGetByte(hXio), 1);
    EXPECT_EQ(XioClose(hXio), CP_OK);
    EXPECT_EQ(m.cCloses, 1);
    r.fComplete = r.rcStop == CP_OK;
    return r;
  });
}

TEST_F(AllocFail, LockedStackGrowsAndCopies) {
  ForEveryFailure("StkCreate/StkPush/StkCopy", [&] {
    RunResult r;
    HCPSTACK hStack = nullptr;
    CPRC rc = StkCreate(&hStack, nullptr, 1);
    if (rc != CP_OK) {
      r.rcStop = rc;
      return r;
    }
    for (intptr_t i = 1; i <= 300; ++i) {
      rc = StkPush(hStack, reinterpret_cast<void *>(i));
      if (rc != CP_OK) {
        if (r.rcStop == CP_OK) r.rcStop = rc;
        // The element was not taken; the stack works on without it.
        EXPECT_EQ(StkQueryCount(hStack), i - 1);
        Unarmed u;
        EXPECT_EQ(StkPush(hStack, reinterpret_cast<void *>(i)), CP_OK);
      }
    }
    EXPECT_EQ(StkQueryCount(hStack), 300);
    HCPSTACK hCopy = nullptr;
    rc = StkCreate(&hCopy, nullptr, 0);
    if (rc == CP_OK) {
      const CPRC rcCopy = StkCopy(hStack, hCopy);
      if (rcCopy == CP_OK) {
        void *p = nullptr;
        EXPECT_EQ(StkQueryItem(hCopy, 299, &p), CP_OK);
        EXPECT_EQ(p, reinterpret_cast<void *>(300));
      } else if (r.rcStop == CP_OK) {
        r.rcStop = rcCopy;
      }
      EXPECT_EQ(StkDestroy(hCopy), CP_OK);
    } else if (r.rcStop == CP_OK) {
      r.rcStop = rc;
    }
    void *p = nullptr;
    EXPECT_EQ(StkPop(hStack, &p), CP_OK);
    EXPECT_EQ(p, reinterpret_cast<void *>(300));
    EXPECT_EQ(StkDestroy(hStack), CP_OK);
    r.fComplete = r.rcStop == CP_OK;
    return r;
  }, IsOomOrSem);
}

TEST_F(AllocFail, StringsAndTokens) {
  const std::string longPattern(300, 'Q');
  const std::string text = "alpha,beta,,gamma," + longPattern + ",delta";
  ForEveryFailure("StrTokCreate/StrTokNext/StrDuplicateRc/StrReplace/StrFindNoCase", [&] {
    RunResult r;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    PSTRTOKDATA pTok = nullptr;
    CPRC rc = StrTokCreate(&pTok, buf.data(), STRTOK_COPY);
    if (rc != CP_OK) {
      r.rcStop = rc;
      return r;
    }
    std::vector<std::string> tokens;
    for (;;) {
      char *pszToken = nullptr;
      rc = StrTokNext(pTok, ",", &pszToken);
      if (rc != CP_OK) {
        if (r.rcStop == CP_OK) r.rcStop = rc;
        // The position stays on the delimiter: the same call succeeds later.
        Unarmed u;
        rc = StrTokNext(pTok, ",", &pszToken);
        EXPECT_EQ(rc, CP_OK);
      }
      if (pszToken == nullptr) break;
      tokens.emplace_back(pszToken);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "beta", "gamma", longPattern, "delta"}));
    EXPECT_EQ(StrTokDestroy(&pTok), CP_OK);

    char *psz = nullptr;
    rc = StrDuplicateRc("copy me", &psz);
    if (rc == CP_OK) {
      EXPECT_STREQ(psz, "copy me");
      const CPRC rcReplace = StrReplace(&psz, "replaced");
      if (rcReplace == CP_OK) {
        EXPECT_STREQ(psz, "replaced");
      } else if (r.rcStop == CP_OK) {
        r.rcStop = rcReplace;
      }
      EXPECT_EQ(StrFree(&psz), CP_OK);
    } else if (r.rcStop == CP_OK) {
      r.rcStop = rc;
    }
    // A pattern of 256 characters or more needs a block for its copy; without
    // it the search finds nothing rather than failing.
    const char *pFound = StrFindNoCase(text.c_str(), (longPattern + ",d").c_str());
    if (pFound == nullptr) {
      if (r.rcStop == CP_OK) r.rcStop = CPERR_OUT_OF_MEMORY;
    } else {
      EXPECT_EQ(pFound, text.c_str() + text.find(longPattern));
    }
    r.fComplete = r.rcStop == CP_OK;
    return r;
  });
}

TEST_F(AllocFail, TraceInstanceWithHeldLines) {
  const std::string file = dir_->file("allocfail.trc");
  ForEveryFailure("TrcInitExtended/records/TrcTerminate", [&] {
    RunResult r;
    TRCHOOK hook = nullptr;
    CPRC rc = TrcInitExtended("allocfail", &hook, TRCOPT_STACK, file.c_str());
    if (rc != CP_OK) {
      EXPECT_EQ(hook, nullptr);
      r.rcStop = rc;
      return r;
    }
    // Records never fail their callers, whatever memory they lack.
    const std::string longText(500, 'L');
    EXPECT_EQ(TrcEntry(hook, "allocfail.cpp", 1, ">enter %s", longText.c_str()), CP_OK);
    EXPECT_EQ(TrcEntry(hook, "allocfail.cpp", 2, ">enter again"), CP_OK);
    EXPECT_EQ(TrcFatal(hook, "allocfail.cpp", 3, "rc=(0x%0x,%d,%s)", 44u, 44, "x"), CP_OK);
    EXPECT_EQ(TrcDumpStack(hook), CP_OK);
    EXPECT_EQ(TrcExit(hook, "allocfail.cpp", 4, "<leave"), CP_OK);
    EXPECT_EQ(TrcExit(hook, "allocfail.cpp", 5, "<leave %s", longText.c_str()), CP_OK);
    EXPECT_EQ(TrcTerminate(hook), CP_OK);
    r.fComplete = true;
    return r;
  });
}

TEST_F(AllocFail, SemaphoresAndDirectorySearch) {
  testutil::WriteFile(dir_->file("a.txt"), {1});
  testutil::WriteFile(dir_->file("b.txt"), {2});
  const std::string pattern = dir_->file("*.txt");
  const std::string semName = "allocfail." + std::to_string(getpid());
  ForEveryFailure(
      "SemCreateMutex/SemCreateEvent/FsFindFirst",
      [&] {
        RunResult r;
        HCPSEM hMutex = 0;
        CPRC rc = SemCreateMutex(&hMutex, semName.c_str(), 0, nullptr);
        if (rc == CP_OK) {
          EXPECT_EQ(SemRequestMutex(hMutex, SEM_INDEFINITE_WAIT), CP_OK);
          EXPECT_EQ(SemReleaseMutex(hMutex), CP_OK);
          EXPECT_EQ(SemCloseMutex(hMutex), CP_OK);
        } else {
          r.rcStop = rc;
        }
        HCPSEM hEvent = 0;
        rc = SemCreateEvent(&hEvent, nullptr, 0);
        if (rc == CP_OK) {
          EXPECT_EQ(SemPostEvent(hEvent), CP_OK);
          EXPECT_EQ(SemWaitEvent(hEvent, 0), CP_OK);
          EXPECT_EQ(SemCloseEvent(hEvent), CP_OK);
        } else if (r.rcStop == CP_OK) {
          r.rcStop = rc;
        }
        PFSSEARCH pSearch = nullptr;
        rc = FsFindFirst(&pSearch, pattern.c_str(), FSTYPE_FILE);
        if (rc == CP_OK) {
          char szName[FS_MAXPATH];
          uint32_t ulType = 0;
          int n = 0;
          while (FsFindNext(pSearch, szName, &ulType) == CP_OK) ++n;
          EXPECT_EQ(n, 2);
          EXPECT_EQ(FsFindClose(pSearch), CP_OK);
        } else if (r.rcStop == CP_OK) {
          r.rcStop = rc;
        }
        r.fComplete = r.rcStop == CP_OK;
        return r;
      },
      [](CPRC rc) { return IsOomOrSem(rc) || rc == CPERR_DIRSEARCH_ALLOC; });
}

}  // namespace

// Concurrency: 16 threads open, read, write and close Targa images through
// the module at the same time, sharing the default trace instance (every open
// starts it, every close ends it, and refused calls write error records into
// the one trace file). Every image read and every file written must be
// identical to what a single-threaded run produced. Locked stack containers
// and semaphores are driven under contention as well. The suite is run under
// ThreadSanitizer by the CI as well as in the ordinary builds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cprc.h"
#include "cpsem.h"
#include "cpstack.h"
#include "cptrace.h"
#include "ifftga.h"
#include "reliability/reliability_util.h"
#include "testutil.h"

namespace {

using reliability::SetInt;
using reliability::QueryInt;
using reliability::FdContent;

constexpr int kThreads = 16;

#if defined(__SANITIZE_THREAD__)
constexpr bool kTsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kTsan = true;
#else
constexpr bool kTsan = false;
#endif
#else
constexpr bool kTsan = false;
#endif

// Several hundred rounds per thread; fewer under ThreadSanitizer, whose
// bookkeeping slows every memory access many times over.
constexpr int kRounds = kTsan ? 300 : 400;

// One input file and what a single-threaded run made of it: the decoded
// pixels and the file the writer produced from them.
struct Case {
  std::string path;
  int32_t lWidth = 0, lHeight = 0, lBpp = 0, lStride = 0, lColorType = 0, lCompression = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> map;
  std::vector<uint8_t> written;
};

// Reads the file at path; false when it cannot be decoded.
bool ReadImage(const std::string &path, Case *pc, std::vector<uint8_t> *pPixels, std::vector<uint8_t> *pMap) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  IFFHANDLE *h = nullptr;
  bool ok = TgaOpen(fd, &h, IFFMODE_READ, 0) == CP_OK;
  if (ok) {
    pc->lWidth = QueryInt(h, IFFATTR_WIDTH);
    pc->lHeight = QueryInt(h, IFFATTR_HEIGHT);
    pc->lBpp = QueryInt(h, IFFATTR_BITS_PER_PIXEL);
    pc->lStride = QueryInt(h, IFFATTR_BYTES_PER_LINE);
    pc->lColorType = QueryInt(h, IFFATTR_COLOR_TYPE);
    pc->lCompression = QueryInt(h, IFFATTR_COMPRESSION);
    pPixels->assign(static_cast<size_t>(pc->lStride) * static_cast<size_t>(pc->lHeight), 0);
    ok = pc->lBpp != 0 && TgaRead(h, pPixels->data()) == CP_OK;
    pMap->assign(1024, 0);
    if (pc->lColorType == IFFCOLOR_PALETTE) (void)TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1024, pMap->data());
    EXPECT_EQ(TgaClose(h), CP_OK);
  }
  close(fd);
  return ok;
}

// Writes the case's pixels with its attributes (the compression flipped, so
// that both encoders run) into an anonymous file and returns its bytes.
bool WriteImage(const Case &c, std::vector<uint8_t> *pOut) {
  const int fd = memfd_create("stress", MFD_CLOEXEC);
  if (fd < 0) return false;
  IFFHANDLE *h = nullptr;
  bool ok = TgaOpen(fd, &h, IFFMODE_WRITE, 0) == CP_OK;
  if (ok) {
    ok = SetInt(h, IFFATTR_WIDTH, c.lWidth) == CP_OK && SetInt(h, IFFATTR_HEIGHT, c.lHeight) == CP_OK &&
         SetInt(h, IFFATTR_BITS_PER_PIXEL, c.lBpp) == CP_OK && SetInt(h, IFFATTR_COLOR_TYPE, c.lColorType) == CP_OK &&
         SetInt(h, IFFATTR_COMPRESSION, c.lCompression == IFFCOMP_RLE ? IFFCOMP_NONE : IFFCOMP_RLE) == CP_OK &&
         TgaSetAttr(h, IFFATTR_COLOR_MAP, static_cast<uint32_t>(c.map.size()), c.map.data()) == CP_OK;
    ok = TgaWrite(h, c.pixels.data()) == CP_OK && ok;
    ok = TgaClose(h) == CP_OK && ok;
  }
  *pOut = FdContent(fd);
  close(fd);
  return ok;
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
    unsetenv("CPTRACE");
    // Inputs: the conformance set when present, and files the module writes
    // itself (so that the test runs without the set too).
    std::vector<std::string> paths;
    if (testutil::HaveTestData())
      for (const auto &e : std::filesystem::directory_iterator(testutil::TestData()))
        if (e.path().extension() == ".tga") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    paths.push_back(MakeSample("gray", IFFCOLOR_GRAY, 8, 61, 17, IFFCOMP_RLE));
    paths.push_back(MakeSample("rgb", IFFCOLOR_RGB, 24, 45, 33, IFFCOMP_NONE));
    paths.push_back(MakeSample("palette", IFFCOLOR_PALETTE, 8, 300, 9, IFFCOMP_RLE));
    for (const std::string &p : paths) {
      Case c;
      c.path = p;
      if (!ReadImage(p, &c, &c.pixels, &c.map)) continue;
      if (!WriteImage(c, &c.written)) continue;
      cases_.push_back(std::move(c));
    }
    ASSERT_GE(cases_.size(), 3u);
    std::printf("stress: %zu images, %d threads x %d rounds\n", cases_.size(), kThreads, kRounds);
  }

  std::string MakeSample(const char *name, int32_t lColorType, int32_t lBpp, int32_t w, int32_t hgt, int32_t lComp) {
    Case c;
    c.lWidth = w;
    c.lHeight = hgt;
    c.lBpp = lBpp;
    c.lColorType = lColorType;
    c.lCompression = lComp == IFFCOMP_RLE ? IFFCOMP_NONE : IFFCOMP_RLE;  // flipped back by WriteImage
    c.lStride = ((w * lBpp + 31) / 32) * 4;
    c.pixels.resize(static_cast<size_t>(c.lStride) * hgt);
    for (size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = static_cast<uint8_t>((i / 5) * 13 + (i % 3));
    c.map.resize(1024);
    for (size_t i = 0; i < c.map.size(); ++i) c.map[i] = static_cast<uint8_t>(255 - i);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(WriteImage(c, &bytes));
    const std::string path = dir_.file(std::string(name) + ".tga");
    testutil::WriteFile(path, bytes);
    return path;
  }

  testutil::TempDir dir_;
  std::vector<Case> cases_;
};

TEST_F(Stress, SixteenThreadsReadAndWriteLikeOne) {
  std::atomic<int> mismatches{0}, failures{0}, rounds{0};
  std::atomic<bool> start{false};
  // One handle held open for the whole run keeps the shared trace started,
  // so that its file collects every thread's records instead of being
  // started afresh (and emptied) whenever the open handles happen to reach 0.
  IFFHANDLE *hHold = nullptr;
  ASSERT_EQ(TgaOpen(-1, &hHold, IFFMODE_QUERY, 0), CP_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!start.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        const Case &c = cases_[static_cast<size_t>(t * 7 + i) % cases_.size()];
        Case got;
        std::vector<uint8_t> pixels, map, written;
        if (!ReadImage(c.path, &got, &pixels, &map)) {
          ++failures;
          continue;
        }
        if (got.lWidth != c.lWidth || got.lHeight != c.lHeight || got.lStride != c.lStride ||
            got.lColorType != c.lColorType || pixels != c.pixels || map != c.map)
          ++mismatches;
        if (!WriteImage(c, &written)) ++failures;
        else if (written != c.written) ++mismatches;
        // A refused call on the way: its error record goes to the shared
        // trace file while other threads open and close.
        if (i % 16 == t % 16) {
          IFFHANDLE *h = nullptr;
          if (TgaOpen(-1, &h, IFFMODE_QUERY, 0) == CP_OK) {
            if (TgaRead(h, nullptr) != IFFERR_INVALID_MODE) ++mismatches;
            int32_t v = 0;
            if (TgaQueryAttr(h, IFFATTR_ABORT, sizeof v, &v) != IFFERR_INVALID_ATTRIBUTE) ++mismatches;
            if (TgaClose(h) != CP_OK) ++failures;
          } else {
            ++failures;
          }
        }
        ++rounds;
      }
    });
  }
  start = true;
  for (auto &th : threads) th.join();
  EXPECT_EQ(TgaClose(hHold), CP_OK);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(rounds.load(), kThreads * kRounds);
  EXPECT_EQ(TrcIsInitialized(), 0) << "every open's trace start was matched by its close";

  // Records of different threads never share a line.
  const std::string trace = testutil::ReadText(dir_.file("ifftga.trc"));
  size_t cLines = 0;
  for (size_t pos = 0; pos < trace.size();) {
    size_t end = trace.find('\n', pos);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(pos, end - pos);
    const size_t first = line.find("FATAL");
    EXPECT_TRUE(first == std::string::npos || line.find("FATAL", first + 1) == std::string::npos) << line;
    pos = end + 1;
    ++cLines;
  }
  EXPECT_GT(cLines, 0u) << "the refused calls wrote error records";
}

TEST(StressContainers, LockedStackUnderContention) {
  HCPSTACK hStack = nullptr;
  ASSERT_EQ(StkCreate(&hStack, nullptr, 1), CP_OK);
  constexpr int kItems = kTsan ? 1000 : 3000;
  std::vector<std::vector<intptr_t>> popped(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        if (StkPush(hStack, reinterpret_cast<void *>(static_cast<intptr_t>(t) * kItems + i + 1)) != CP_OK) ++failures;
        if (i % 3 == 2) {
          // Pop two: others may have emptied the stack in between.
          for (int k = 0; k < 2; ++k) {
            void *p = nullptr;
            const CPRC rc = StkPop(hStack, &p);
            if (rc == CP_OK) popped[static_cast<size_t>(t)].push_back(reinterpret_cast<intptr_t>(p));
            else if (rc != CPERR_NO_MORE_DATA) ++failures;
          }
        }
        (void)StkQueryCount(hStack);
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<intptr_t> all;
  for (auto &v : popped) all.insert(all.end(), v.begin(), v.end());
  void *p = nullptr;
  while (StkPop(hStack, &p) == CP_OK) all.push_back(reinterpret_cast<intptr_t>(p));
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads) * kItems) << "every element came off exactly once";
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<intptr_t>(i + 1));
  EXPECT_EQ(StkDestroy(hStack), CP_OK);
}

TEST(StressContainers, MutexSerialisesAndEventReleasesAll) {
  HCPSEM hMutex = 0;
  ASSERT_EQ(SemCreateMutex(&hMutex, nullptr, 0, nullptr), CP_OK);
  HCPSEM hGo = 0;
  ASSERT_EQ(SemCreateEvent(&hGo, nullptr, 0), CP_OK);
  constexpr int kIncrements = kTsan ? 2000 : 20000;
  int64_t counter = 0;  // guarded by hMutex alone
  std::atomic<int> failures{0}, inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      if (SemWaitEvent(hGo, SEM_INDEFINITE_WAIT) != CP_OK) ++failures;
      for (int i = 0; i < kIncrements; ++i) {
        if (SemRequestMutex(hMutex, SEM_INDEFINITE_WAIT) != CP_OK) {
          ++failures;
          continue;
        }
        // Recursive for the owner.
        if (i % 100 == 0 && SemRequestMutex(hMutex, 0) != CP_OK) ++failures;
        if (inside.fetch_add(1) != 0) ++failures;
        ++counter;
        inside.fetch_sub(1);
        if (i % 100 == 0 && SemReleaseMutex(hMutex) != CP_OK) ++failures;
        if (SemReleaseMutex(hMutex) != CP_OK) ++failures;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(SemPostEvent(hGo), CP_OK);
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(counter, static_cast<int64_t>(kThreads) * kIncrements);
  EXPECT_EQ(SemCloseEvent(hGo), CP_OK);
  EXPECT_EQ(SemCloseMutex(hMutex), CP_OK);
}

}  // namespace

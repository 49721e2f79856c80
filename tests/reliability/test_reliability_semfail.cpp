// Mutex faults: the library's semaphores rest on pthread mutexes, and this
// executable is linked with the linker's wrapping of pthread_mutex_init and
// pthread_mutex_unlock, so that a test can watch the mutex a library object
// creates (the last recursive mutex initialised while watching: the kind the
// semaphore level makes for a mutex semaphore), count its releases, or have
// its next release report a failure (the mutex is unlocked all the same, as
// a release whose result got lost would leave it).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "cpbso.h"
#include "cprc.h"
#include "support/tracerecord.h"

extern "C" {
int __real_pthread_mutex_init(pthread_mutex_t *, const pthread_mutexattr_t *);
int __real_pthread_mutex_unlock(pthread_mutex_t *);
int __wrap_pthread_mutex_init(pthread_mutex_t *, const pthread_mutexattr_t *);
int __wrap_pthread_mutex_unlock(pthread_mutex_t *);
}

namespace {

std::atomic<bool> g_fWatch{false};               // record recursive mutexes as they are made
std::atomic<bool> g_fFailFirstRelease{false};    // the first release of the next one fails
std::atomic<pthread_mutex_t *> g_pWatched{nullptr};
std::atomic<pthread_mutex_t *> g_pFailNext{nullptr};
std::atomic<int> g_cReleases{0};                 // releases of the watched mutex

}  // namespace

extern "C" int __wrap_pthread_mutex_init(pthread_mutex_t *pMutex, const pthread_mutexattr_t *pAttr) {
  const int iErr = __real_pthread_mutex_init(pMutex, pAttr);
  int iType = PTHREAD_MUTEX_NORMAL;
  if (iErr == 0 && g_fWatch.load() && pAttr != nullptr && pthread_mutexattr_gettype(pAttr, &iType) == 0 &&
      iType == PTHREAD_MUTEX_RECURSIVE) {
    g_pWatched = pMutex;
    g_cReleases = 0;
    if (g_fFailFirstRelease.exchange(false)) g_pFailNext = pMutex;
  }
  return iErr;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t *pMutex) {
  if (pMutex == g_pWatched.load()) ++g_cReleases;
  const int iErr = __real_pthread_mutex_unlock(pMutex);
  pthread_mutex_t *pFail = pMutex;
  if (iErr == 0 && g_pFailNext.compare_exchange_strong(pFail, nullptr)) return EPERM;
  return iErr;
}

namespace {

int32_t CompareNumbers(const void *a, const void *b) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

class MutexFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(trace_.ok()); }
  void TearDown() override {
    g_fWatch = false;
    g_fFailFirstRelease = false;
    g_pWatched = nullptr;
    g_pFailNext = nullptr;
  }
  testutil::TraceCapture trace_;
};

// The mutex of a locked object is created owned and released at the end of
// the creation; when that release fails, the creation fails, and the
// caller's variable keeps what it held: the caller, who gets no handle,
// could never destroy the object (the sanitizer build sees a leak if the
// object is not taken down).
TEST_F(MutexFaults, CreateWhoseMutexReleaseFailsStoresNoHandle) {
  HCPBSO hSentinel = reinterpret_cast<HCPBSO>(uintptr_t{0x5A5A5A5A});
  HCPBSO h = hSentinel;
  g_fWatch = true;
  g_fFailFirstRelease = true;
  EXPECT_EQ(BsoCreate(&h, CompareNumbers, nullptr, nullptr, 1), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(h, hSentinel);
  EXPECT_EQ(g_pFailNext.load(), nullptr) << "the release was never reached";
  const std::vector<std::string> records = trace_.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), "cpbso 120 " + testutil::RcText(CPERR_ILLEGAL_USAGE));

  // Without the fault the same creation works.
  ASSERT_EQ(BsoCreate(&h, CompareNumbers, nullptr, nullptr, 1), CP_OK);
  EXPECT_NE(h, hSentinel);
  EXPECT_EQ(BsoDestroy(h), CP_OK);
}

// The count of a locked object is read under its mutex, as every other
// operation reads the object: one request and one release per query.
TEST_F(MutexFaults, QueryCountTakesTheObjectsLock) {
  HCPBSO h = nullptr;
  g_fWatch = true;
  ASSERT_EQ(BsoCreate(&h, CompareNumbers, nullptr, nullptr, 1), CP_OK);
  g_fWatch = false;
  ASSERT_NE(g_pWatched.load(), nullptr);
  int32_t lCount = -1;
  g_cReleases = 0;
  EXPECT_EQ(BsoQueryCount(h, &lCount), CPERR_NO_MORE_DATA);
  EXPECT_EQ(g_cReleases.load(), 1);
  ASSERT_EQ(BsoPut(h, reinterpret_cast<void *>(uintptr_t{7}), nullptr, nullptr, 0), CP_OK);
  g_cReleases = 0;
  EXPECT_EQ(BsoQueryCount(h, &lCount), CP_OK);
  EXPECT_EQ(lCount, 1);
  EXPECT_EQ(g_cReleases.load(), 1);
  // BsoCount, for comparison, has always locked.
  g_cReleases = 0;
  EXPECT_EQ(BsoCount(h), 1);
  EXPECT_EQ(g_cReleases.load(), 1);
  EXPECT_EQ(BsoDestroy(h), CP_OK);
}

}  // namespace

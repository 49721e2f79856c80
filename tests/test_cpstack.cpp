// Stack container: order, growth, queries, truncation, copies, destroy
// functions that fail part-way, and the lock under concurrent pushes.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "cprc.h"
#include "cpsem.h"
#include "cpstack.h"

namespace {

// Turns a plain number into an element. The address is not valid memory, so such elements may only
// go to stacks whose destroy and copy functions don't dereference them.
void *Item(uintptr_t v) { return reinterpret_cast<void *>(v); }

// Records the elements it is given and fails for one chosen value.
struct DestroyLog {
  // Elements in the order in which the destroy function received them, including the one it failed
  // for.
  std::vector<uintptr_t> seen;
  // 0 means that no call fails, because the tests that use LogDestroy push no element of value 0.
  uintptr_t failOn = 0;
};
// Global because the destroy callback receives nothing but the element. It outlives a test, so
// each test that relies on it has to reset it first.
DestroyLog g_log;

// Logs before it decides on the result, so a failing element shows up in the log as handed over.
CPRC LogDestroy(void *p) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  g_log.seen.push_back(v);
  return v == g_log.failOn ? CPERR_ERROR : CP_OK;
}

CPRC FreeInt(void *p) {
  delete static_cast<int *>(p);
  return CP_OK;
}

// -1 lets every copy succeed, since the elements copied have values from 0 to 19.
int g_copyFailAt = -1;  // value of the element whose copy fails
// On failure the target pointer is left unwritten and nothing is allocated, so the caller gets no
// copy to free.
CPRC CopyInt(void *pSource, void **ppTarget) {
  const int v = *static_cast<int *>(pSource);
  if (v == g_copyFailAt) return CPERR_OUT_OF_MEMORY;
  *ppTarget = new int(v);
  return CP_OK;
}

// Reads the stack from the bottom (index 0) to the top without removing anything. EXPECT is used
// because ASSERT can't return from a function with a result; a failed query adds 0 to the list.
std::vector<uintptr_t> Contents(HCPSTACK h) {
  std::vector<uintptr_t> out;
  for (int32_t i = 0; i < StkQueryCount(h); ++i) {
    void *p = nullptr;
    EXPECT_EQ(StkQueryItem(h, i, &p), CP_OK);
    out.push_back(reinterpret_cast<uintptr_t>(p));
  }
  return out;
}

// The parameter selects whether the stack is created with a lock, so both variants must meet the
// same expectations.
class StackTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Drops entries and a failure value left behind by an earlier test.
    g_log = DestroyLog{};
    ASSERT_EQ(StkCreate(&h_, LogDestroy, GetParam() ? 1u : 0u), CP_OK);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    // A test may have left a failing value set. It must be cleared first, or destroying the
    // remaining elements would stop at that value and the record would not be released.
    g_log.failOn = 0;
    EXPECT_EQ(StkDestroy(h_), CP_OK);
  }
  // Pushes from left to right, so the last value ends on top. A failed ASSERT leaves only this
  // helper, not the calling test.
  void Fill(std::initializer_list<uintptr_t> values) {
    for (uintptr_t v : values) ASSERT_EQ(StkPush(h_, Item(v)), CP_OK);
  }
  HCPSTACK h_ = nullptr;
};

// Bool() yields false and true, so every TEST_P below runs once without and once with the lock.
INSTANTIATE_TEST_SUITE_P(LockedAndUnlocked, StackTest, ::testing::Bool());

TEST_P(StackTest, CreatesAnEmptyRecord) {
  EXPECT_EQ(h_->ulSignature, CPSTACK_SIGNATURE);
  EXPECT_EQ(h_->fLocked, GetParam() ? 1u : 0u);
  // The mutex handle is nonzero exactly when the stack was created locked.
  EXPECT_EQ(h_->hMutex != 0, GetParam());
  EXPECT_EQ(h_->lCount, 0);
  EXPECT_EQ(h_->lCapacity, 16);
  EXPECT_EQ(StkQueryCount(h_), 0);
}

TEST_P(StackTest, PushPopIsLastInFirstOutWithPointerSizedElements) {
  // Uses the full pointer width: with 64-bit pointers the top bit is set, with 32-bit pointers the
  // mask leaves 0x89abcdef. An element squeezed through a narrower or signed integer would come
  // back changed.
  const uintptr_t big = static_cast<uintptr_t>(UINT64_C(0x8123456789abcdef) & UINTPTR_MAX);
  Fill({1, big, 3});
  void *p = nullptr;
  // Querying the top doesn't remove it: the pop that follows returns the same 3.
  ASSERT_EQ(StkQueryTop(h_, &p), CP_OK);
  EXPECT_EQ(p, Item(3));
  ASSERT_EQ(StkPop(h_, &p), CP_OK);
  EXPECT_EQ(p, Item(3));
  ASSERT_EQ(StkPop(h_, &p), CP_OK);
  EXPECT_EQ(p, Item(big));
  EXPECT_EQ(StkPop(h_, nullptr), CP_OK);  // out-parameter is optional
  EXPECT_TRUE(g_log.seen.empty()) << "popped elements belong to the caller";

  // The marker value shows that pop and query leave the out-parameter alone when the stack is
  // empty.
  p = Item(77);
  EXPECT_EQ(StkPop(h_, &p), CPERR_NO_MORE_DATA);
  EXPECT_EQ(p, Item(77));
  EXPECT_EQ(StkQueryTop(h_, &p), CPERR_NO_MORE_DATA);
  EXPECT_EQ(p, Item(77));
}

TEST_P(StackTest, GrowsBySixteenSlotsAndKeepsEverything) {
  // Sixteen elements exactly fill the initial capacity; growth happens only when the next push
  // finds no free slot.
  for (uintptr_t i = 1; i <= 16; ++i) Fill({i});
  EXPECT_EQ(h_->lCapacity, 16);
  Fill({17});
  EXPECT_EQ(h_->lCapacity, 32);
  // Elements 18 to 32 use up the second block, and the 33rd push raises the capacity from 32 to
  // 48.
  for (uintptr_t i = 18; i <= 33; ++i) Fill({i});
  EXPECT_EQ(h_->lCapacity, 48);
  for (uintptr_t i = 34; i <= 1000; ++i) Fill({i});
  // Reaching 1000 elements takes 62 enlargements, from 16 to 1008 slots. Order and values must
  // survive each of them.
  auto c = Contents(h_);
  ASSERT_EQ(c.size(), 1000u);
  for (uintptr_t i = 0; i < 1000; ++i) ASSERT_EQ(c[i], i + 1);
}

TEST_P(StackTest, QueryItemCountsFromTheBottom) {
  Fill({10, 20, 30});
  void *p = Item(5);
  ASSERT_EQ(StkQueryItem(h_, 0, &p), CP_OK);
  EXPECT_EQ(p, Item(10));
  ASSERT_EQ(StkQueryItem(h_, 2, &p), CP_OK);
  EXPECT_EQ(p, Item(30));
  p = Item(5);
  // An index at or above the count means no more data, so a loop can run until that code. A
  // negative index is an error of its own kind, and neither case writes to p.
  EXPECT_EQ(StkQueryItem(h_, 3, &p), CPERR_NO_MORE_DATA);
  EXPECT_EQ(StkQueryItem(h_, -1, &p), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(StkQueryItem(h_, INT32_MIN, &p), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(StkQueryItem(h_, INT32_MAX, &p), CPERR_NO_MORE_DATA);
  EXPECT_EQ(p, Item(5));
}

TEST_P(StackTest, TruncateDestroysTheOldestFromTheHighestDown) {
  Fill({1, 2, 3, 4});
  // The number to keep must be below the current count. With four elements, keeping 4 is already
  // refused, and the refusal destroys nothing.
  EXPECT_EQ(StkTruncate(h_, 4), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkTruncate(h_, 5), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkTruncate(h_, -1), CPERR_ILLEGAL_PARAMETER);
  EXPECT_TRUE(g_log.seen.empty());
  // The argument is how many of the newest elements stay. Keeping 1 of {1, 2, 3, 4} destroys
  // indexes 2, 1, 0 in that order, and 4 moves down to the bottom.
  ASSERT_EQ(StkTruncate(h_, 1), CP_OK);
  EXPECT_EQ(g_log.seen, (std::vector<uintptr_t>{3, 2, 1}));
  EXPECT_EQ(Contents(h_), (std::vector<uintptr_t>{4}));

  Fill({5, 6});
  g_log.seen.clear();
  // Keeping 0 is valid on a stack that isn't empty and destroys all elements from the top down.
  ASSERT_EQ(StkTruncate(h_, 0), CP_OK);
  EXPECT_EQ(g_log.seen, (std::vector<uintptr_t>{6, 5, 4}));
  EXPECT_EQ(StkQueryCount(h_), 0);
}

TEST_P(StackTest, TruncateThatFailsPartWayDropsWhatItHandedOver) {
  Fill({1, 2, 3, 4, 5, 6});
  // Keeping 2 of 6 marks 4, 3, 2, 1 for destruction in that order. The second call fails, so the
  // work stops there, and 5 and 6 close up over the gap left by 3 and 4.
  g_log.failOn = 3;
  EXPECT_EQ(StkTruncate(h_, 2), CPERR_ERROR);
  EXPECT_EQ(g_log.seen, (std::vector<uintptr_t>{4, 3}));
  // 4 and 3 went to the destroy function; 1 and 2 were never handed over.
  EXPECT_EQ(Contents(h_), (std::vector<uintptr_t>{1, 2, 5, 6}));
}

TEST_P(StackTest, DestroyThatFailsKeepsTheElementsBelow) {
  Fill({1, 2, 3, 4});
  g_log.failOn = 3;  // second from the top
  // A failing destroy function stops the teardown before the record is released, which is why h_
  // may still be read and used below. The failing element 3 was handed over and is gone from the
  // stack as well.
  EXPECT_EQ(StkDestroy(h_), CPERR_ERROR);
  EXPECT_EQ(g_log.seen, (std::vector<uintptr_t>{4, 3}));
  EXPECT_EQ(h_->ulSignature, CPSTACK_SIGNATURE);
  EXPECT_EQ(Contents(h_), (std::vector<uintptr_t>{1, 2}));
  // The container is still usable; TearDown destroys it for good.
  Fill({7});
  g_log.failOn = 0;
  g_log.seen.clear();
  // Clearing empties the stack but keeps the record, so the handle stays valid for TearDown.
  ASSERT_EQ(StkClear(h_), CP_OK);
  EXPECT_EQ(g_log.seen, (std::vector<uintptr_t>{7, 2, 1}));
  EXPECT_EQ(StkQueryCount(h_), 0);
}

TEST_P(StackTest, CopyGivesTheTargetTheSourceValues) {
  Fill({1, 2, 3});
  HCPSTACK hTarget = nullptr;
  ASSERT_EQ(StkCreate(&hTarget, nullptr, GetParam() ? 1u : 0u), CP_OK);
  // Forty elements bring the target to 48 slots, so the checks below show that the copy replaces
  // its contents and also its capacity, back to the source's 16.
  for (uintptr_t i = 0; i < 40; ++i) ASSERT_EQ(StkPush(hTarget, Item(100 + i)), CP_OK);
  ASSERT_EQ(StkCopy(h_, hTarget), CP_OK);
  EXPECT_EQ(StkQueryCount(hTarget), 3);
  EXPECT_EQ(Contents(hTarget), Contents(h_));
  // The destroy function is copied too, although the target was created without one. Both stacks
  // would then destroy the same elements.
  EXPECT_EQ(hTarget->pfnDestroy, h_->pfnDestroy);
  EXPECT_EQ(hTarget->lCapacity, h_->lCapacity);
  // Copying a stack onto itself succeeds and changes nothing.
  EXPECT_EQ(StkCopy(h_, h_), CP_OK);
  EXPECT_EQ(Contents(h_), (std::vector<uintptr_t>{1, 2, 3}));
  // The target shares the source's elements: drop them without destroying.
  hTarget->pfnDestroy = nullptr;
  EXPECT_EQ(StkDestroy(hTarget), CP_OK);
  EXPECT_TRUE(g_log.seen.empty());
}

TEST(StackCopyDeep, CopiesEachElementAndOwnsTheCopies) {
  HCPSTACK hSource = nullptr, hTarget = nullptr;
  // One stack is locked and the other isn't, so the deep copy has to cope with mixed lock
  // settings.
  ASSERT_EQ(StkCreate(&hSource, FreeInt, 1), CP_OK);
  ASSERT_EQ(StkCreate(&hTarget, FreeInt, 0), CP_OK);
  // The stack takes over each allocated int; FreeInt releases it when the stack is cleared or
  // destroyed.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(StkPush(hSource, new int(i)), CP_OK);
  // The value is global, so it is set again here rather than relying on its initial state.
  g_copyFailAt = -1;
  ASSERT_EQ(StkCopyDeep(hSource, hTarget, CopyInt), CP_OK);
  ASSERT_EQ(StkQueryCount(hTarget), 20);
  for (int32_t i = 0; i < 20; ++i) {
    void *ps = nullptr, *pt = nullptr;
    ASSERT_EQ(StkQueryItem(hSource, i, &ps), CP_OK);
    ASSERT_EQ(StkQueryItem(hTarget, i, &pt), CP_OK);
    // Different addresses with equal values prove that elements were duplicated, not shared; with
    // shared ones both stacks would free the same int.
    EXPECT_NE(ps, pt);
    EXPECT_EQ(*static_cast<int *>(pt), i);
  }
  // Copying again over the held copies would lose them; clear first.
  ASSERT_EQ(StkClear(hTarget), CP_OK);

  // A copy that fails at element 7 (copied from the top down) leaves the
  // target holding only its own copies of 8..19, so both destroy cleanly.
  g_copyFailAt = 7;
  // The source runs from 0 to 19. Copies of 19 down to 8 succeed, 12 in all, then element 7 fails
  // and nothing below it is copied.
  EXPECT_EQ(StkCopyDeep(hSource, hTarget, CopyInt), CPERR_OUT_OF_MEMORY);
  ASSERT_EQ(StkQueryCount(hTarget), 12);
  void *p = nullptr;
  // The copies already made are moved down to start at index 0, leaving no empty slots beneath
  // them.
  ASSERT_EQ(StkQueryItem(hTarget, 0, &p), CP_OK);
  EXPECT_EQ(*static_cast<int *>(p), 8);
  EXPECT_EQ(StkDestroy(hTarget), CP_OK);
  EXPECT_EQ(StkDestroy(hSource), CP_OK);
}

TEST(StackCopyDeep, WithoutCopyFunctionIsAPlainCopy) {
  HCPSTACK hSource = nullptr, hTarget = nullptr;
  ASSERT_EQ(StkCreate(&hSource, nullptr, 0), CP_OK);
  ASSERT_EQ(StkCreate(&hTarget, nullptr, 0), CP_OK);
  ASSERT_EQ(StkPush(hSource, Item(9)), CP_OK);
  ASSERT_EQ(StkCopyDeep(hSource, hTarget, nullptr), CP_OK);
  EXPECT_EQ(Contents(hTarget), (std::vector<uintptr_t>{9}));
  // Unlike StkCopy, a deep copy onto itself is refused. CopyInt must not be reached here, because
  // element 9 isn't a valid address to read from.
  EXPECT_EQ(StkCopyDeep(hSource, hSource, CopyInt), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkDestroy(hTarget), CP_OK);
  EXPECT_EQ(StkDestroy(hSource), CP_OK);
}

TEST(StackArguments, NullHandlesAndOutParameters) {
  // A null handle counts as an empty stack for the count and as nothing to do for destroy; the
  // other operations report an illegal parameter.
  EXPECT_EQ(StkQueryCount(nullptr), 0);
  EXPECT_EQ(StkDestroy(nullptr), CP_OK);
  EXPECT_EQ(StkCreate(nullptr, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  void *p = nullptr;
  EXPECT_EQ(StkPush(nullptr, p), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkPop(nullptr, &p), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkQueryTop(nullptr, &p), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkQueryItem(nullptr, 0, &p), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkClear(nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkTruncate(nullptr, 0), CPERR_ILLEGAL_PARAMETER);

  HCPSTACK h = nullptr;
  ASSERT_EQ(StkCreate(&h, nullptr, 1), CP_OK);
  // The stack is empty here, yet the missing out-parameter decides the result: arguments are
  // checked before the contents.
  EXPECT_EQ(StkQueryTop(h, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkQueryItem(h, 0, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkCopy(nullptr, h), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkCopy(h, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkCopyDeep(nullptr, h, CopyInt), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StkTruncate(h, 0), CPERR_ILLEGAL_PARAMETER);  // nothing to keep fewer of
  EXPECT_EQ(StkDestroy(h), CP_OK);
}

// A record without the container's signature (foreign memory, a cleared
// record) is refused by every operation before any other field is read: its
// elements are neither read, destroyed nor changed, and its mutex is not taken.
TEST(StackArguments, RecordWithoutSignatureIsRefused) {
  // This test doesn't use the fixture, so it has to reset the log itself.
  g_log = {};
  HCPSTACK h = nullptr;
  ASSERT_EQ(StkCreate(&h, LogDestroy, 1), CP_OK);
  ASSERT_EQ(StkPush(h, Item(1)), CP_OK);
  ASSERT_EQ(StkPush(h, Item(2)), CP_OK);
  // A valid second stack lets the copy functions be tried with the bad record as source and as
  // target.
  HCPSTACK hOther = nullptr;
  ASSERT_EQ(StkCreate(&hOther, nullptr, 0), CP_OK);
  // Covers a zeroed signature and two other values, as a check against zero alone would miss the
  // latter.
  for (uint32_t ulSignature : {0u, 0x43415454u, 0xFFFFFFFFu}) {
    h->ulSignature = ulSignature;
    void *p = Item(99);
    EXPECT_EQ(StkPush(h, Item(3)), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkPop(h, &p), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkQueryTop(h, &p), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkQueryItem(h, 0, &p), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(p, Item(99));
    // The count has no return code to report the refusal with, so it gives 0 although two elements
    // are stored.
    EXPECT_EQ(StkQueryCount(h), 0);
    EXPECT_EQ(StkClear(h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkTruncate(h, 1), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkCopy(h, hOther), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkCopy(hOther, h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(StkCopyDeep(h, hOther, nullptr), CPERR_ILLEGAL_PARAMETER);
    // Refusing must not free the record either, since the next pass and the checks after the loop
    // still use it.
    EXPECT_EQ(StkDestroy(h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_TRUE(g_log.seen.empty());
  }
  // With the signature back in place both elements are still there, which shows that the refused
  // calls changed nothing, and the stack can be released normally.
  h->ulSignature = CPSTACK_SIGNATURE;
  EXPECT_EQ(StkQueryCount(h), 2);
  EXPECT_EQ(StkQueryCount(hOther), 0);
  EXPECT_EQ(StkDestroy(h), CP_OK);
  EXPECT_EQ(g_log.seen, (std::vector<uintptr_t>{2, 1}));
  EXPECT_EQ(StkDestroy(hOther), CP_OK);
}

TEST(StackLocked, ConcurrentPushesAreAllKeptAndDestroyClosesTheMutex) {
  HCPSTACK h = nullptr;
  ASSERT_EQ(StkCreate(&h, nullptr, 1), CP_OK);
  // The handle is saved because the record can't be read any more once the stack is destroyed.
  const HCPSEM hMutex = h->hMutex;
  // Creation hands the mutex back: another thread can take it at once.
  std::thread([&] {
    // A timeout of 0 doesn't wait, so the request fails if the creating thread still holds the
    // mutex.
    EXPECT_EQ(SemRequestMutex(hMutex, 0), CP_OK);
    EXPECT_EQ(SemReleaseMutex(hMutex), CP_OK);
  }).join();

  // Thread t pushes t * 2000 + 1 to t * 2000 + 2000, so the values 1 to 8000 are pushed once each,
  // whatever the interleaving.
  constexpr int kThreads = 4, kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([h, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_EQ(StkPush(h, Item(static_cast<uintptr_t>(t * kPerThread + i + 1))), CP_OK);
        // Mixes queries with the pushes so that readers and writers compete for the lock.
        if (i % 3 == 0) (void)StkQueryCount(h);
      }
    });
  for (auto &th : threads) th.join();
  ASSERT_EQ(StkQueryCount(h), kThreads * kPerThread);
  // One slot more than the number of elements, because values start at 1 and serve directly as
  // indexes.
  std::vector<bool> seen(kThreads * kPerThread + 1, false);
  for (uintptr_t v : Contents(h)) {
    // The bound must hold before the value is used as an index. Together with the exact count, a
    // repeated value reveals a push that was lost or stored twice.
    ASSERT_LE(v, static_cast<uintptr_t>(kThreads * kPerThread));
    EXPECT_FALSE(seen[v]);
    seen[v] = true;
  }
  EXPECT_EQ(StkDestroy(h), CP_OK);
  EXPECT_EQ(SemRequestMutex(hMutex, 0), CPERR_ILLEGAL_PARAMETER) << "the closed mutex handle must be refused";
}

}  // namespace

// Storage object: order and search, duplicates, replace, growth and shrink
// boundaries, destroy functions that fail or report busy, access by index,
// walks, bad handles, allocation failures and the locked variant under
// several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cp/cphandle.h"
#include "cpbso.h"
#include "cprc.h"
#include "support/tracerecord.h"

namespace {

// A plain number dressed as a pointer. The tests do not dereference it, so 5 or 700 can serve as a
// key or a value with no memory to allocate or release, and V turns it back for comparing.
void *P(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t V(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Compares with < and > because the difference of two pointer-sized numbers may not fit the
// int32_t result. Smaller numbers come first, which gives the ascending order the tests expect.
int32_t CompareNumbers(const void *a, const void *b) {
  return V(a) < V(b) ? -1 : (V(a) > V(b) ? 1 : 0);
}

// Destroy functions that log what they are given; a value listed in busy or
// fail answers CPERR_HANDLE_BUSY or CPERR_ERROR.
struct DestroyLog {
  // The list an entry lands in tells which destroy function ran: the object's two fill values and
  // keys, the functions given with an element fill own and other. The order within a list is the
  // order of the calls.
  std::vector<uintptr_t> values, keys, own, other;
  // Zero leaves a trigger off, which works because no test stores 0 as a key or value.
  uintptr_t busy = 0, fail = 0, failKey = 0;
};
// Global because a destroy function receives just the pointer to destroy and has no argument
// through which a log could be passed. SetUp resets it before the object is created.
DestroyLog g_log;

// A refused value returns before it is logged, so g_log.values holds just the values whose
// destruction was accepted.
CPRC DestroyValue(void *p) {
  if (V(p) == g_log.busy) return CPERR_HANDLE_BUSY;
  if (V(p) == g_log.fail) return CPERR_ERROR;
  g_log.values.push_back(V(p));
  return CP_OK;
}
CPRC DestroyKey(void *p) {
  if (V(p) == g_log.failKey) return CPERR_ERROR;
  g_log.keys.push_back(V(p));
  return CP_OK;
}
CPRC DestroyOwn(void *p) {
  g_log.own.push_back(V(p));
  return CP_OK;
}
CPRC DestroyOther(void *p) {
  g_log.other.push_back(V(p));
  return CP_OK;
}

// Hooks whose Realloc fails, swapped into an object to reach the growth and
// shrink failures.
void *FailRealloc(void *, uint32_t) { return nullptr; }
// A copy of the current hooks with Realloc exchanged. It is returned by value, so the caller has
// to keep its copy alive for as long as an object's pHooks points at it.
CPMEMHOOKS FailingHooks() {
  CPMEMHOOKS hooks = *MemGetHooks();
  hooks.Realloc = FailRealloc;
  return hooks;
}

// The bool parameter chooses the locked or the unlocked object, so each TEST_P body runs once per
// variant and has to hold for both.
class BsoTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    g_log = DestroyLog{};
    ASSERT_TRUE(trace_.ok());
    // These two are the object's defaults. A destroy function stored with an element takes the
    // place of DestroyValue for that value, while the key still goes through DestroyKey.
    ASSERT_EQ(BsoCreate(&h_, CompareNumbers, DestroyValue, DestroyKey, GetParam() ? 1u : 0u), CP_OK);
  }
  void TearDown() override {
    // A test may end with a trigger still armed, and a failing destroy function makes BsoDestroy
    // report the failure and keep the object. Clearing all three lets the final destroy succeed.
    g_log.busy = g_log.fail = g_log.failKey = 0;
    EXPECT_EQ(BsoDestroy(h_), CP_OK);
  }
  // Stores key * 100 as the value, so key 7 holds 700 and a logged number shows whether it was a
  // key or a value. The ASSERT leaves just this helper when it fails; the calling test goes on.
  void Put(std::initializer_list<uintptr_t> keys) {
    for (uintptr_t k : keys) ASSERT_EQ(BsoPut(h_, P(k), P(k * 100), nullptr, 0), CP_OK) << k;
  }
  // Reads the keys by position without sorting them, so the result shows the order the object
  // itself keeps.
  std::vector<uintptr_t> Keys() {
    std::vector<uintptr_t> out;
    for (int32_t i = 0; i < BsoCount(h_); ++i) {
      void *k = nullptr;
      EXPECT_EQ(BsoQueryKeyAt(h_, i, &k), CP_OK);
      out.push_back(V(k));
    }
    return out;
  }
  // Tests compare the captured records as whole lists. An unexpected extra record, a missing one
  // or a changed order therefore fails them, and an empty list proves that a call was silent.
  testutil::TraceCapture trace_;
  HCPBSO h_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(LockedAndUnlocked, BsoTest, ::testing::Bool());

TEST_P(BsoTest, CreatesAnEmptyRecord) {
  EXPECT_EQ(h_->ulSignature, CPBSO_SIGNATURE);
  EXPECT_EQ(h_->fLocked, GetParam() ? 1u : 0u);
  EXPECT_EQ(h_->hMutex != 0, GetParam());
  EXPECT_EQ(h_->lCount, 0);
  EXPECT_EQ(h_->lCapacity, 0);
  EXPECT_EQ(h_->lGrowBy, 32);
  // No array exists until the first element arrives; the growth step of 32 is set from the start.
  EXPECT_EQ(h_->pItems, nullptr);
  EXPECT_EQ(h_->fDuplicates, 0u);
  // Starts at 9, which is neither 0 nor 1, so a query that answered CP_OK without writing the flag
  // would be noticed.
  uint32_t fLocked = 9;
  HCPSEM hMutex = 9;
  EXPECT_EQ(BsoQueryLocked(h_, &fLocked), CP_OK);
  EXPECT_EQ(BsoQueryMutex(h_, &hMutex), CP_OK);
  EXPECT_EQ(fLocked, h_->fLocked);
  EXPECT_EQ(hMutex, h_->hMutex);
}

TEST_P(BsoTest, KeepsKeysSortedAndReportsInsertionPositions) {
  Put({30, 10, 20});
  EXPECT_EQ(Keys(), (std::vector<uintptr_t>{10, 20, 30}));
  struct Case {
    uintptr_t key;
    CPRC rc;
    int32_t index;
  };
  // For a missing key the index is the place where it would be inserted: among 10, 20, 30 the key
  // 25 belongs at 2, 5 at 0, and 35 at 3, which equals the count.
  for (const Case &c : {Case{25, CPERR_NOT_FOUND, 2}, Case{35, CPERR_NOT_FOUND, 3}, Case{5, CPERR_NOT_FOUND, 0},
                        Case{10, CP_OK, 0}, Case{20, CP_OK, 1}, Case{30, CP_OK, 2}}) {
    // The 1 and the -7 below are markers. A miss has to leave the value at 1 yet still write the
    // index, so -7 may not survive in either case.
    void *pValue = P(1);
    int32_t lIndex = -7;
    EXPECT_EQ(BsoFindIndex(h_, P(c.key), &pValue, &lIndex), c.rc) << c.key;
    EXPECT_EQ(lIndex, c.index) << c.key;
    EXPECT_EQ(V(pValue), c.rc == CP_OK ? c.key * 100 : 1u) << c.key;
  }
  void *pValue = nullptr;
  EXPECT_EQ(BsoFind(h_, P(20), &pValue), CP_OK);
  EXPECT_EQ(V(pValue), 2000u);
  // A null output pointer is accepted and turns the call into a plain test for existence.
  EXPECT_EQ(BsoFind(h_, P(20), nullptr), CP_OK);
  PCPBSOELEM pElem = nullptr;
  EXPECT_EQ(BsoFindElement(h_, P(30), &pElem), CP_OK);
  // The result is the address of the array slot itself, not of a copy.
  EXPECT_EQ(pElem, &h_->pItems[2]);
  EXPECT_EQ(pElem->ulSignature, CPBSOELEM_SIGNATURE);
  EXPECT_EQ(BsoFindElement(h_, P(31), &pElem), CPERR_NOT_FOUND);
  EXPECT_TRUE(trace_.Records().empty());
}

TEST_P(BsoTest, RefusesAnExistingKeySilently) {
  Put({7});
  // The refused value 1 is not destroyed, so it stays with the caller, and the stored 700 is
  // neither replaced nor destroyed.
  EXPECT_EQ(BsoPut(h_, P(7), P(1), nullptr, 0), CPERR_EXISTS);
  void *pValue = nullptr;
  EXPECT_EQ(BsoFind(h_, P(7), &pValue), CP_OK);
  EXPECT_EQ(V(pValue), 700u);
  EXPECT_TRUE(trace_.Records().empty());
  EXPECT_TRUE(g_log.values.empty());
}

TEST_P(BsoTest, ChainsDuplicatesBehindTheFirst) {
  EXPECT_EQ(BsoSetDuplicates(h_, 1), CP_OK);
  EXPECT_EQ(BsoPut(h_, P(5), P(1), nullptr, 0), CP_OK);
  EXPECT_EQ(BsoPut(h_, P(5), P(2), DestroyOwn, 0), CP_OK);
  EXPECT_EQ(BsoPut(h_, P(5), P(3), nullptr, 0), CP_OK);
  // The count covers array slots, that is distinct keys; the two chained duplicates do not add to
  // it.
  EXPECT_EQ(h_->lCount, 1);
  ASSERT_NE(h_->pItems[0].pNext, nullptr);
  ASSERT_NE(h_->pItems[0].pNext->pNext, nullptr);
  EXPECT_EQ(h_->pItems[0].pNext->pNext->pNext, nullptr);
  void *pValue = nullptr;
  EXPECT_EQ(BsoFind(h_, P(5), &pValue), CP_OK);
  EXPECT_EQ(V(pValue), 1u);
  // 1 has no function of its own (the object's); 2 was put with its own; 3,
  // put without one, takes the chain's last function, 2's.
  EXPECT_EQ(BsoClear(h_), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{1}));
  EXPECT_EQ(g_log.own, (std::vector<uintptr_t>{2, 3}));
  // Chained elements carry their own key, so the equal key 5 is destroyed three times, once per
  // element.
  EXPECT_EQ(g_log.keys, (std::vector<uintptr_t>{5, 5, 5}));
  EXPECT_EQ(h_->pItems, nullptr);
  // A null handle is accepted here with CP_OK, unlike a foreign or destroyed one, which
  // BsoSetDuplicates refuses.
  EXPECT_EQ(BsoSetDuplicates(nullptr, 1), CP_OK);
}

// A duplicate put without a destroy function takes the chain's last one; a
// duplicate put with one keeps it, whatever the chain has.
TEST_P(BsoTest, ChainedDuplicateTakesTheChainsFunctionOnlyWithoutItsOwn) {
  ASSERT_EQ(BsoSetDuplicates(h_, 1), CP_OK);
  // Within this test the local type hides the fixture's Put helper, so elements are stored through
  // BsoPut directly.
  struct Put {
    uintptr_t value;
    PFNCPDESTROY pfnGiven;
    PFNCPDESTROY pfnStored;
  };
  const Put puts[] = {
      {1, DestroyOwn, DestroyOwn},      // first element: as given
      {2, nullptr, DestroyOwn},         // the chain's (the first element's)
      {3, DestroyOther, DestroyOther},  // its own, not the chain's
      {4, nullptr, DestroyOther},       // the chain's last, 3's
      {5, DestroyOwn, DestroyOwn},
      {6, nullptr, DestroyOwn},
  };
  for (const Put &p : puts) ASSERT_EQ(BsoPut(h_, P(9), P(p.value), p.pfnGiven, 0), CP_OK) << p.value;
  const CPBSOELEM *pElem = &h_->pItems[0];
  // Follows the chain in step with the table, which proves that duplicates are appended at the end
  // in the order they were put.
  for (const Put &p : puts) {
    ASSERT_NE(pElem, nullptr) << p.value;
    EXPECT_EQ(V(pElem->pValue), p.value);
    EXPECT_EQ(pElem->pfnDestroy, p.pfnStored) << p.value;
    pElem = pElem->pNext;
  }
  EXPECT_EQ(pElem, nullptr);
  EXPECT_EQ(BsoDelete(h_, P(9)), CP_OK);
  EXPECT_TRUE(g_log.values.empty());
  EXPECT_EQ(g_log.own, (std::vector<uintptr_t>{1, 2, 5, 6}));
  EXPECT_EQ(g_log.other, (std::vector<uintptr_t>{3, 4}));

  // Without any function in the chain a duplicate without one goes through
  // the object's function.
  ASSERT_EQ(BsoPut(h_, P(8), P(10), nullptr, 0), CP_OK);
  ASSERT_EQ(BsoPut(h_, P(8), P(11), nullptr, 0), CP_OK);
  EXPECT_EQ(BsoClear(h_), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{10, 11}));
}

TEST_P(BsoTest, ReplaceDestroysTheOldPairInPlace) {
  Put({1, 2, 3});
  // The last argument 1 asks for replacement. The old value 200 goes to the object's function,
  // since it was stored without one, and DestroyOwn is kept for 77.
  EXPECT_EQ(BsoPut(h_, P(2), P(77), DestroyOwn, 1), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{200}));
  // The old key is destroyed as well, although the new one compares equal: the pair is exchanged
  // as a whole.
  EXPECT_EQ(g_log.keys, (std::vector<uintptr_t>{2}));
  EXPECT_EQ(h_->pItems[1].pValue, P(77));
  EXPECT_EQ(h_->pItems[1].pfnDestroy, DestroyOwn);
  // The new value goes through its own destroy function next time.
  EXPECT_EQ(BsoPut(h_, P(2), P(78), nullptr, 1), CP_OK);
  EXPECT_EQ(g_log.own, (std::vector<uintptr_t>{77}));
  // A busy value fails the replace with its code and keeps the pair.
  g_log.busy = 78;
  // Value 79 is not taken over, and the position in the array stays with 78.
  EXPECT_EQ(BsoPut(h_, P(2), P(79), nullptr, 1), CPERR_HANDLE_BUSY);
  EXPECT_EQ(h_->pItems[1].pValue, P(78));
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1842 " + testutil::RcText(CPERR_HANDLE_BUSY),
                                                         "cpbso 484 " + testutil::RcText(CPERR_HANDLE_BUSY)}));
}

TEST_P(BsoTest, GrowsAtThe33rdAdditionAndShrinksAt31) {
  for (uintptr_t k = 1; k <= 32; ++k) ASSERT_EQ(BsoPut(h_, P(k), P(k), nullptr, 0), CP_OK);
  EXPECT_EQ(h_->lCapacity, 32);
  // The first 32 elements fill one growth step exactly; the 33rd finds no free slot and adds a
  // second step, 32 + 32 = 64.
  ASSERT_EQ(BsoPut(h_, P(33), P(33), nullptr, 0), CP_OK);
  EXPECT_EQ(h_->lCapacity, 64);
  EXPECT_EQ(BsoRemove(h_, P(33)), CP_OK);
  EXPECT_EQ(h_->lCount, 32);
  EXPECT_EQ(h_->lCapacity, 64);  // 64 - 32 is not above the step
  // With 31 elements left the unused part is 64 - 31 = 33, more than the step of 32, so one step
  // is given back.
  EXPECT_EQ(BsoRemove(h_, P(32)), CP_OK);
  EXPECT_EQ(h_->lCount, 31);
  EXPECT_EQ(h_->lCapacity, 32);
  // One step of slots stays even when the last element leaves.
  for (uintptr_t k = 1; k <= 31; ++k) ASSERT_EQ(BsoRemove(h_, P(k)), CP_OK);
  EXPECT_EQ(h_->lCapacity, 32);
  EXPECT_TRUE(g_log.values.empty());  // removing destroys nothing
}

TEST_P(BsoTest, GrowByRefusesStepsBelowOne) {
  for (int32_t step : {0, -1, INT32_MIN}) {
    EXPECT_EQ(BsoSetGrowBy(h_, step), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(h_->lGrowBy, 32);
  }
  // A step of 1 makes the capacity follow the count closely, so three puts give exactly 3 slots.
  EXPECT_EQ(BsoSetGrowBy(h_, 1), CP_OK);
  Put({1, 2, 3});
  EXPECT_EQ(h_->lCapacity, 3);
  EXPECT_EQ(BsoDelete(h_, P(2)), CP_OK);
  EXPECT_EQ(h_->lCapacity, 3);  // 3 - 2 is not above 1
  EXPECT_EQ(BsoDelete(h_, P(1)), CP_OK);
  // One element in 3 slots leaves 2 unused, which is above 1, so one slot goes.
  EXPECT_EQ(h_->lCapacity, 2);
}

TEST_P(BsoTest, DeleteKeepsABusyOrFailingElement) {
  Put({1, 2});
  g_log.busy = 100;
  // A busy value makes the delete answer CP_OK although the element stays, so the return code
  // alone does not tell that it is gone; the count does.
  EXPECT_EQ(BsoDelete(h_, P(1)), CP_OK);
  EXPECT_EQ(h_->lCount, 2);
  g_log.fail = 200;
  EXPECT_EQ(BsoDelete(h_, P(2)), CPERR_ERROR);
  EXPECT_EQ(h_->lCount, 2);
  // Both records belong to the failing delete of key 2; the busy one before it left none.
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1542 " + testutil::RcText(CPERR_ERROR),
                                                         "cpbso 613 " + testutil::RcText(CPERR_ERROR)}));
  trace_.Clear();
  EXPECT_EQ(BsoDelete(h_, P(3)), CPERR_NOT_FOUND);
  g_log.busy = g_log.fail = 0;
  EXPECT_EQ(BsoDelete(h_, P(2)), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{200}));
  // Key 2 is logged once, by the successful retry. The earlier failed attempt stopped at the value
  // and did not touch the key.
  EXPECT_EQ(g_log.keys, (std::vector<uintptr_t>{2}));
  EXPECT_TRUE(trace_.Records().empty());
}

TEST_P(BsoTest, TakeAndRemoveHandOverWithoutDestroying) {
  void *pValue = nullptr;
  EXPECT_EQ(BsoTake(h_, P(1), &pValue), CPERR_NOT_FOUND);  // empty: silent
  EXPECT_EQ(BsoRemove(h_, P(1)), CPERR_NOT_FOUND);
  EXPECT_TRUE(trace_.Records().empty());
  Put({1, 2});
  EXPECT_EQ(BsoTake(h_, P(3), &pValue), CPERR_NOT_FOUND);
  EXPECT_EQ(BsoRemove(h_, P(3)), CPERR_NOT_FOUND);
  // A miss in a filled object is recorded, unlike the misses in the empty object above.
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 747 " + testutil::RcText(CPERR_NOT_FOUND),
                                                         "cpbso 681 " + testutil::RcText(CPERR_NOT_FOUND)}));
  EXPECT_EQ(BsoTake(h_, P(2), &pValue), CP_OK);
  EXPECT_EQ(V(pValue), 200u);
  EXPECT_EQ(BsoRemove(h_, P(1)), CP_OK);
  EXPECT_EQ(h_->lCount, 0);
  EXPECT_TRUE(g_log.values.empty());
  EXPECT_TRUE(g_log.keys.empty());
}

// Taking out an element with duplicates releases the chain: destroyed by the
// deleting operations, freed without destroying by the taking ones (the
// sanitizer build sees a leaked block).
TEST_P(BsoTest, ChainsLeaveWithTheirFirstElement) {
  BsoSetDuplicates(h_, 1);
  for (uintptr_t v : {1, 2, 3}) ASSERT_EQ(BsoPut(h_, P(10), P(v), nullptr, 0), CP_OK);
  for (uintptr_t v : {4, 5}) ASSERT_EQ(BsoPut(h_, P(20), P(v), nullptr, 0), CP_OK);
  for (uintptr_t v : {6, 7}) ASSERT_EQ(BsoPut(h_, P(30), P(v), nullptr, 0), CP_OK);
  for (uintptr_t v : {8, 9}) ASSERT_EQ(BsoPut(h_, P(40), P(v), nullptr, 0), CP_OK);
  EXPECT_EQ(BsoDelete(h_, P(10)), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{1, 2, 3}));
  void *pValue = nullptr;
  EXPECT_EQ(BsoTake(h_, P(20), &pValue), CP_OK);
  // Take hands over the first value of the chain; the duplicate 5 leaves the object too but does
  // not reach the caller.
  EXPECT_EQ(V(pValue), 4u);
  EXPECT_EQ(BsoRemove(h_, P(30)), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{1, 2, 3}));
  // The chains of 10, 20 and 30 are gone by now, so key 40 stands at index 0.
  EXPECT_EQ(BsoDeleteAt(h_, 0), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{1, 2, 3, 8, 9}));
  EXPECT_EQ(h_->lCount, 0);
}

TEST_P(BsoTest, ClearGoesOnPastBusyAndStopsAtAFailure) {
  Put({1, 2, 3, 4});
  g_log.busy = 200;
  g_log.fail = 300;
  // Value 100 is destroyed, 200 is busy and passed over, 300 fails and ends the destroying, so 400
  // is not tried. The array is released all the same, and 200, 300 and 400 leave without being
  // destroyed.
  EXPECT_EQ(BsoClear(h_), CPERR_ERROR);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{100}));
  EXPECT_EQ(h_->lCount, 0);
  EXPECT_EQ(h_->lCapacity, 0);
  EXPECT_EQ(h_->pItems, nullptr);
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1542 " + testutil::RcText(CPERR_ERROR),
                                                         "cpbso 1685 " + testutil::RcText(CPERR_ERROR),
                                                         "cpbso 368 " + testutil::RcText(CPERR_ERROR)}));
}

TEST_P(BsoTest, FailedDestroyLeavesAUsableObject) {
  Put({1});
  g_log.failKey = 1;
  // The value's function succeeds and the key's then fails. The handle stays live but the contents
  // are gone, so the object can be filled again and TearDown can destroy it.
  EXPECT_EQ(BsoDestroy(h_), CPERR_ERROR);
  g_log.failKey = 0;
  EXPECT_TRUE(CpHandleIsLive(h_, CpHandleKind::kStorage));
  EXPECT_EQ(h_->lCount, 0);
  Put({2});
  EXPECT_EQ(BsoCount(h_), 1);
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1556 " + testutil::RcText(CPERR_ERROR),
                                                         "cpbso 1685 " + testutil::RcText(CPERR_ERROR),
                                                         "cpbso 214 " + testutil::RcText(CPERR_ERROR)}));
}

TEST_P(BsoTest, IndexQueriesAndRemovalBounds) {
  Put({10, 20});
  void *p = nullptr;
  PCPBSOELEM pElem = nullptr;
  EXPECT_EQ(BsoQueryValueAt(h_, -1, &p), CPERR_OUT_OF_RANGE);
  // Index 2 equals the count. The queries tell this end of data apart from a negative index,
  // whereas BsoRemoveAt and BsoDeleteAt below give one code for both.
  EXPECT_EQ(BsoQueryValueAt(h_, 2, &p), CPERR_NO_MORE_DATA);
  EXPECT_EQ(BsoQueryKeyAt(h_, -1, &p), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(BsoQueryKeyAt(h_, 2, &p), CPERR_NO_MORE_DATA);
  EXPECT_EQ(BsoQueryElementAt(h_, -1, &pElem), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(BsoQueryElementAt(h_, 2, &pElem), CPERR_NO_MORE_DATA);
  EXPECT_EQ(BsoRemoveAt(h_, 2), CPERR_NOT_FOUND);
  EXPECT_EQ(BsoRemoveAt(h_, -1), CPERR_NOT_FOUND);
  EXPECT_EQ(BsoDeleteAt(h_, 2), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(BsoDeleteAt(h_, -1), CPERR_OUT_OF_RANGE);
  EXPECT_TRUE(trace_.Records().empty());
  EXPECT_EQ(BsoQueryValueAt(h_, 1, &p), CP_OK);
  EXPECT_EQ(V(p), 2000u);
  EXPECT_EQ(BsoQueryElementAt(h_, 0, &pElem), CP_OK);
  EXPECT_EQ(pElem, &h_->pItems[0]);
  EXPECT_EQ(BsoRemoveAt(h_, 0), CP_OK);
  EXPECT_TRUE(g_log.values.empty());
  // Removing index 0 moved key 20 down, so the same index now deletes value 2000.
  EXPECT_EQ(BsoDeleteAt(h_, 0), CP_OK);
  EXPECT_EQ(g_log.values, (std::vector<uintptr_t>{2000}));
  EXPECT_EQ(BsoRemoveAt(h_, 0), CPERR_NOT_FOUND);
}

TEST_P(BsoTest, InsertAtKeepsOrderOrRefusesOutsideTheArray) {
  Put({10, 20});
  EXPECT_EQ(BsoInsertAt(h_, P(5), P(50), 0), CP_OK);
  EXPECT_EQ(Keys(), (std::vector<uintptr_t>{5, 10, 20}));
  void *p = nullptr;
  EXPECT_EQ(BsoFind(h_, P(5), &p), CP_OK);
  EXPECT_EQ(V(p), 50u);
  // Index 3 equals the count at this point, which is allowed and appends.
  EXPECT_EQ(BsoInsertAt(h_, P(30), P(1), 3), CP_OK);
  // With four elements 4 would still append, so 5 is the first index too high; the two extremes
  // check that the range test does not overflow.
  for (int32_t lIndex : {-1, 5, INT32_MAX, INT32_MIN}) EXPECT_EQ(BsoInsertAt(h_, P(1), P(1), lIndex), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(Keys(), (std::vector<uintptr_t>{5, 10, 20, 30}));
  // BsoInsertAt takes no destroy function, so the slot holds none.
  EXPECT_EQ(h_->pItems[0].pfnDestroy, nullptr);
}

struct WalkLog {
  std::vector<std::string> calls;
  uintptr_t failKey = 0;
};
// "k7", "v7": the tag, then the number. Appended, not "k" + std::to_string():
// GCC 12 at -O3 misreads that as an overlapping copy.
std::string Tagged(char tag, uintptr_t v) {
  std::string s(1, tag);
  s += std::to_string(v);
  return s;
}
// Logs the key before it answers, so the key that fails still appears in the log. The 99 proves
// that the walk passes its last argument through unchanged.
CPRC WalkKey(void *p, void *pArg, void *pUser) {
  auto *log = static_cast<WalkLog *>(pArg);
  EXPECT_EQ(V(pUser), 99u);
  log->calls.push_back(Tagged('k', V(p)));
  return V(p) == log->failKey ? CPERR_ERROR : CP_OK;
}
CPRC WalkValue(void *p, void *pArg, void *) {
  static_cast<WalkLog *>(pArg)->calls.push_back(Tagged('v', V(p)));
  return CP_OK;
}
// Answers 0 for a match, as a comparison does, and takes the caller's argument first and the
// stored key second.
int32_t MatchAbove(void *pArg, const void *pKey) { return V(pKey) > V(pArg) ? 0 : 1; }

TEST_P(BsoTest, WalksKeysBeforeValuesAndStopsAtTheFirstFailure) {
  Put({1, 2, 3});
  WalkLog log;
  // The value function comes first in the argument list, yet for each element the key function is
  // called first.
  EXPECT_EQ(BsoForEach(h_, WalkValue, WalkKey, &log, P(99)), CP_OK);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"k1", "v100", "k2", "v200", "k3", "v300"}));
  log = WalkLog{{}, 2};
  EXPECT_EQ(BsoForEach(h_, WalkValue, WalkKey, &log, P(99)), CPERR_ERROR);
  // The failure at key 2 also skips its own value, so there is no v200.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"k1", "v100", "k2"}));
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1474 " + testutil::RcText(CPERR_ERROR)}));
  EXPECT_EQ(BsoForEach(h_, nullptr, nullptr, nullptr, nullptr), CP_OK);

  void *p = nullptr;
  // Keys are tried in order: 1 is not above 1, so key 2 is the first match and yields 200.
  EXPECT_EQ(BsoFindIf(h_, P(1), MatchAbove, &p), CP_OK);
  EXPECT_EQ(V(p), 200u);
  EXPECT_EQ(BsoFindIf(h_, P(3), MatchAbove, &p), CPERR_NOT_FOUND);
}

TEST_P(BsoTest, CountsAndCompareFunctions) {
  int32_t lCount = 7;
  // An empty object is answered with a code and leaves the output at 7; BsoCount gives a plain 0
  // instead.
  EXPECT_EQ(BsoQueryCount(h_, &lCount), CPERR_NO_MORE_DATA);
  EXPECT_EQ(lCount, 7);
  EXPECT_EQ(BsoCount(h_), 0);
  Put({4, 5});
  EXPECT_EQ(BsoQueryCount(h_, &lCount), CP_OK);
  EXPECT_EQ(lCount, 2);
  PFNBSOCOMPARE pfnOld = nullptr;
  auto reverse = [](const void *a, const void *b) -> int32_t { return CompareNumbers(b, a); };
  EXPECT_EQ(BsoSetCompare(h_, reverse, &pfnOld), CP_OK);
  EXPECT_EQ(pfnOld, CompareNumbers);
  EXPECT_EQ(BsoSetCompare(h_, nullptr, &pfnOld), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(BsoCount(nullptr), 0);
}

TEST_P(BsoTest, FailedGrowthChangesNothingAndFailedShrinkStillRemoves) {
  Put({1});
  // Fills the first step of 32 slots completely, so that the next insertion has to grow the array.
  for (uintptr_t k = 2; k <= 32; ++k) ASSERT_EQ(BsoPut(h_, P(k), P(k), nullptr, 0), CP_OK);
  const CPMEMHOOKS failing = FailingHooks();
  const CPMEMHOOKS *pSaved = h_->pHooks;
  CPBSOELEM *pItems = h_->pItems;
  // The object now points at a local struct. Until pHooks is restored there are just EXPECT checks
  // and no ASSERT, because an early return would leave TearDown with a dangling pointer.
  h_->pHooks = &failing;
  EXPECT_EQ(BsoPut(h_, P(40), P(40), nullptr, 0), CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(BsoInsertAt(h_, P(40), P(40), 32), CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(h_->lCount, 32);
  EXPECT_EQ(h_->lCapacity, 32);
  EXPECT_EQ(h_->pItems, pItems);
  const std::string oom = testutil::RcText(CPERR_OUT_OF_MEMORY);
  // The first three records come from BsoPut and the last two from BsoInsertAt.
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1596 " + oom, "cpbso 1860 " + oom, "cpbso 484 " + oom,
                                                         "cpbso 1596 " + oom, "cpbso 539 " + oom}));
  h_->pHooks = pSaved;
  // Growing to 64 and going back to 32 elements puts the object one removal short of shrinking.
  ASSERT_EQ(BsoPut(h_, P(40), P(40), nullptr, 0), CP_OK);
  ASSERT_EQ(BsoRemove(h_, P(40)), CP_OK);
  trace_.Clear();
  h_->pHooks = &failing;
  // The error concerns the shrinking alone: key 32 is already out, as the count and the failed
  // search below show, so a caller must not take this code to mean that the element is still
  // stored.
  EXPECT_EQ(BsoRemove(h_, P(32)), CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(h_->lCount, 31);
  EXPECT_EQ(BsoFind(h_, P(32), nullptr), CPERR_NOT_FOUND);
  h_->pHooks = pSaved;
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"cpbso 1646 " + oom, "cpbso 687 " + oom}));
}

TEST(BsoHandles, RefusesNullForeignAndDestroyedHandles) {
  testutil::TraceCapture trace;
  EXPECT_EQ(BsoDestroy(nullptr), CP_OK);
  // A block that was not made by BsoCreate but begins with readable text. The calls have to refuse
  // it and, as checked after the loop, leave that text as it was.
  struct {
    char ach[64] = "CBSO";
  } foreign;
  auto hForeign = reinterpret_cast<HCPBSO>(&foreign);
  HCPBSO hDead = nullptr;
  ASSERT_EQ(BsoCreate(&hDead, CompareNumbers, nullptr, nullptr, 0), CP_OK);
  ASSERT_EQ(BsoDestroy(hDead), CP_OK);
  for (HCPBSO h : {static_cast<HCPBSO>(nullptr), hForeign, hDead}) {
    void *p = nullptr;
    int32_t l = 0;
    PCPBSOELEM pElem = nullptr;
    EXPECT_EQ(BsoPut(h, P(1), P(1), nullptr, 0), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoFind(h, P(1), &p), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoFindIndex(h, P(1), &p, &l), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoFindElement(h, P(1), &pElem), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoTake(h, P(1), &p), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoRemove(h, P(1)), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoDelete(h, P(1)), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoClear(h), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoSetGrowBy(h, 4), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoInsertAt(h, P(1), P(1), 0), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoQueryValueAt(h, 0, &p), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoDeleteAt(h, 0), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoForEach(h, nullptr, nullptr, nullptr, nullptr), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoQueryCount(h, &l), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(BsoCount(h), 0);
    // Null is left out because both calls accept it with CP_OK.
    if (h != nullptr) {
      EXPECT_EQ(BsoDestroy(h), CPERR_ILLEGAL_HANDLE);
      EXPECT_EQ(BsoSetDuplicates(h, 1), CPERR_ILLEGAL_HANDLE);
    }
  }
  EXPECT_EQ(std::string(foreign.ach), "CBSO");
  EXPECT_EQ(BsoCreate(nullptr, CompareNumbers, nullptr, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  HCPBSO h = nullptr;
  EXPECT_EQ(BsoCreate(&h, nullptr, nullptr, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  // A refused creation leaves the caller's handle null.
  EXPECT_EQ(h, nullptr);
}

// Several threads put, find and delete their own keys in one locked object;
// every operation is serialised, so the counts come out exact.
TEST(BsoLocked, SerialisesThreads) {
  HCPBSO h = nullptr;
  ASSERT_EQ(BsoCreate(&h, CompareNumbers, nullptr, nullptr, 1), CP_OK);
  constexpr int kThreads = 4;
  constexpr uintptr_t kKeys = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uintptr_t i = 1; i <= kKeys; ++i) {
        // The remainder by 4 is the thread's number, so no two threads share a key: thread 1 uses
        // 5, 9 and so on up to 2001. The keys interleave, so insertions land between those of
        // other threads.
        const uintptr_t key = i * kThreads + static_cast<uintptr_t>(t);
        if (BsoPut(h, P(key), P(key), nullptr, 0) != CP_OK) ++failures;
        void *p = nullptr;
        if (BsoFind(h, P(key), &p) != CP_OK || V(p) != key) ++failures;
        // Deletes the keys with an even i, which leaves 250 of the 500 in each thread.
        if (i % 2 == 0 && BsoDelete(h, P(key)) != CP_OK) ++failures;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 * 500 / 2 = 1000 elements remain. The array can be read directly below because the threads
  // have been joined.
  EXPECT_EQ(BsoCount(h), static_cast<int32_t>(kThreads * kKeys / 2));
  for (int32_t i = 1; i < BsoCount(h); ++i) EXPECT_LT(V(h->pItems[i - 1].pKey), V(h->pItems[i].pKey));
  EXPECT_EQ(BsoDestroy(h), CP_OK);
}

}  // namespace

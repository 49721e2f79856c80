// The registry of live handles.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cp/cphandle.h"

namespace {

TEST(HandleRegistry, LiveHandlesAreFoundByAddressAndKind) {
  int a = 0, b = 0;
  ASSERT_TRUE(CpHandleRegister(&a, CpHandleKind::kStream));
  EXPECT_FALSE(CpHandleRegister(&a, CpHandleKind::kFilter)) << "one address, one handle";
  EXPECT_TRUE(CpHandleIsLive(&a, CpHandleKind::kStream));
  EXPECT_FALSE(CpHandleIsLive(&a, CpHandleKind::kFilter)) << "a handle of another kind is foreign";
  EXPECT_FALSE(CpHandleIsLive(&b, CpHandleKind::kStream));
  EXPECT_FALSE(CpHandleIsLive(nullptr, CpHandleKind::kStream));
  EXPECT_FALSE(CpHandleUnregister(&a, CpHandleKind::kFilter));
  EXPECT_TRUE(CpHandleUnregister(&a, CpHandleKind::kStream));
  EXPECT_FALSE(CpHandleUnregister(&a, CpHandleKind::kStream)) << "a second close finds nothing";
  EXPECT_FALSE(CpHandleIsLive(&a, CpHandleKind::kStream));
}

TEST(HandleRegistry, ManyHandlesSurviveGrowthAndRemovalInAnyOrder) {
  std::vector<char> block(5000);
  for (size_t i = 0; i < block.size(); ++i)
    ASSERT_TRUE(CpHandleRegister(&block[i], CpHandleKind::kStorage));
  EXPECT_EQ(CpHandleCount(CpHandleKind::kStorage), 5000u);
  // Remove every third one, then check every member and non-member.
  for (size_t i = 0; i < block.size(); i += 3)
    ASSERT_TRUE(CpHandleUnregister(&block[i], CpHandleKind::kStorage));
  for (size_t i = 0; i < block.size(); ++i)
    ASSERT_EQ(CpHandleIsLive(&block[i], CpHandleKind::kStorage), i % 3 != 0) << i;
  for (size_t i = 0; i < block.size(); ++i) {
    if (i % 3 != 0) {
      ASSERT_TRUE(CpHandleUnregister(&block[i], CpHandleKind::kStorage));
    }
  }
  EXPECT_EQ(CpHandleCount(CpHandleKind::kStorage), 0u);
}

TEST(HandleRegistry, ThreadsRegisterAndCheckTheirOwnHandlesConcurrently) {
  // Each thread churns its own block of addresses while the table grows and
  // shrinks under it; a lookup must never see another thread's half-done work.
  constexpr int kThreads = 4, kPerThread = 2000, kRounds = 5;
  std::vector<std::vector<char>> blocks(kThreads, std::vector<char>(kPerThread));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> &mine = blocks[t];
      for (int r = 0; r < kRounds; ++r) {
        for (char &c : mine) failures[t] += !CpHandleRegister(&c, CpHandleKind::kCodePage);
        for (char &c : mine) failures[t] += !CpHandleIsLive(&c, CpHandleKind::kCodePage);
        for (char &c : mine) failures[t] += !CpHandleUnregister(&c, CpHandleKind::kCodePage);
        for (char &c : mine) failures[t] += CpHandleIsLive(&c, CpHandleKind::kCodePage);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(CpHandleCount(CpHandleKind::kCodePage), 0u);
}

}  // namespace

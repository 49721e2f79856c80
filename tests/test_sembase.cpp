// Semaphores: recursive mutexes, time-outs, events across threads and
// processes, naming and its prefix, lifetime of named semaphores, handle
// checks, and a named mutex whose owner process is killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <functional>
#include <string>
#include <thread>

#include "cprc.h"
#include "cpsem.h"
#include "cp/posix/cpsemos.h"

#if defined(__SANITIZE_THREAD__)
// GCC defines __SANITIZE_THREAD__, while Clang answers through __has_feature, so both are asked.
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse the call.
#define SEM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SEM_TEST_TSAN 1
#endif
#endif

// The thread sanitizer cannot follow a robust mutex taken over from a dead
// owner and reports the new owner's unlock.
#ifdef SEM_TEST_TSAN
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "robust mutexes confuse the thread sanitizer"
#else
// Expands to an expression, so the call takes its semicolon in both builds. The other form returns
// from the enclosing function, which is why tests call it first, before a handle or child process
// exists.
#define SKIP_UNDER_TSAN() (void)0
#endif

namespace {

// The process id keeps test runs in parallel apart and the counter keeps names within one process
// apart. With process 4711, a first call for "mtx" gives "ifftga-test-mtx-4711-0". Tests that fork
// build the name beforehand, so that parent and child hold the same one.
std::string UniqueName(const char *tag) {
  static std::atomic<int> counter{0};
  return std::string("ifftga-test-") + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Whether a shared memory object of this user's named semaphores holds the
// full name (names are compared without regard to case).
bool SegmentExists(const std::string &name) {
  // The search text is the prefixed name in lower case plus its terminating zero. Without the
  // zero, a name ending in "-1" would also be found inside one ending in "-10".
  std::string needle = "\\sem32\\" + name;
  for (char &c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  needle.push_back('\0');
  const std::string prefix = "cpsem." + std::to_string(getuid()) + ".";
  // With the error code, a directory that cannot be opened gives an empty range and so the result
  // false, not an exception.
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // The object is read whole as bytes, so zeros in front of the name do not end the search. One
    // that cannot be opened yields an empty string and is passed over.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

// A byte pipe for handing "go" signals between processes independently of
// the semaphores under test.
struct Pipe {
  // Stays -1 when pipe() fails, which tells the destructor to close nothing.
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Each call writes one byte and each Get() takes one, so a signal sent before the reader arrives
  // is kept, not lost.
  void Put() const { ASSERT_EQ(write(fd[1], "x", 1), 1); }
  // Blocks until a byte arrives. False means end of file or a read error.
  bool Get() const {
    char c;
    return read(fd[0], &c, 1) == 1;
  }
};

// Runs body in a child process; its result becomes the exit status.
pid_t Spawn(const std::function<int()> &body) {
  // Pending stdio output is written before the fork, since the child would otherwise inherit a
  // copy of it and could print it a second time.
  fflush(nullptr);
  const pid_t pid = fork();
  // _exit keeps the child from returning into the test runner and from running the parent's exit
  // handlers. The bodies give each failing step its own small number, which Wait() hands back to
  // the parent.
  if (pid == 0) _exit(body());
  EXPECT_GT(pid, 0);
  return pid;
}

// Folds both ways of ending into one number: the exit status, or 128 plus the signal. A child
// killed by SIGKILL (9) gives 137, which the small step numbers of the child bodies cannot reach.
int Wait(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Result of a request from another thread, so that ownership can be probed.
CPRC RequestFromOtherThread(HCPSEM h, uint32_t ulTimeout, bool fReleaseAfter = true) {
  // Starts as a failure, so a request that stored nothing could not pass for success. A separate
  // thread is needed because the mutex is recursive: the owner's own request would succeed and
  // prove nothing. The join makes rc readable here.
  CPRC rc = CPERR_ERROR;
  std::thread([&] {
    rc = SemRequestMutex(h, ulTimeout);
    // CPERR_OWNER_DIED also grants ownership, so it needs a release too. Otherwise this thread
    // would end as owner and the next request would report another death.
    if ((rc == CP_OK || rc == CPERR_OWNER_DIED) && fReleaseAfter) SemReleaseMutex(h);
  }).join();
  return rc;
}

TEST(SemMutex, OwnedFlagAndRecursion) {
  HCPSEM h = 0;
  // Neither 0 nor 1, so the check below proves that the call wrote the flag.
  uint32_t fOwner = 7;
  ASSERT_EQ(SemCreateMutex(&h, nullptr, 1, &fOwner), CP_OK);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(fOwner, 1u);
  EXPECT_EQ(RequestFromOtherThread(h, 0), CPERR_TIMEOUT);

  // Each request of the owner is matched by one release.
  ASSERT_EQ(SemRequestMutex(h, SEM_INDEFINITE_WAIT), CP_OK);
  ASSERT_EQ(SemRequestMutex(h, 0), CP_OK);
  // The create counted once and the two requests bring the count to 3. Two releases leave 1, so
  // the other thread still times out and the close is still refused. The third release frees the
  // mutex and a fourth is an error.
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  EXPECT_EQ(RequestFromOtherThread(h, 0), CPERR_TIMEOUT);
  EXPECT_EQ(SemCloseMutex(h), CPERR_BUSY) << "an owned mutex must not be closed";
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  EXPECT_EQ(SemReleaseMutex(h), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(RequestFromOtherThread(h, 0), CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);

  ASSERT_EQ(SemCreateMutex(&h, nullptr, 0, &fOwner), CP_OK);
  EXPECT_EQ(fOwner, 0u) << "a new mutex that was not asked to be owned";
  EXPECT_EQ(RequestFromOtherThread(h, 0), CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
  ASSERT_EQ(SemCreateMutex(&h, nullptr, 1, nullptr), CP_OK);  // out flag optional
  EXPECT_EQ(SemReleaseMutex(h), CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
}

TEST(SemMutex, OnlyTheOwnerReleasesAndWaitersGetItInTurn) {
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateMutex(&h, nullptr, 1, nullptr), CP_OK);
  // Starts with the value that would fail the check, so the refusal must really come from the
  // thread.
  CPRC rcForeign = CP_OK;
  std::thread([&] { rcForeign = SemReleaseMutex(h); }).join();
  EXPECT_EQ(rcForeign, CPERR_ILLEGAL_USAGE);

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    EXPECT_EQ(SemRequestMutex(h, SEM_INDEFINITE_WAIT), CP_OK);
    got = true;
    EXPECT_EQ(SemReleaseMutex(h), CP_OK);
  });
  // Gives the waiter time to block. If it starts late the checks below still hold, because this
  // thread owns the mutex until its release.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(SemCloseMutex(h), CPERR_BUSY);
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
}

TEST(SemMutex, TimedRequestWaitsAtLeastItsTimeOut) {
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateMutex(&h, nullptr, 1, nullptr), CP_OK);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RequestFromOtherThread(h, 120), CPERR_TIMEOUT);
  // Accepts 10 ms less than the 120 asked for, which leaves room for timer rounding. The clock
  // starts before the thread is made, so thread start-up can only lengthen the measured time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(110));

  // A waiter with a generous time-out gets the mutex once it is released.
  CPRC rc = CPERR_ERROR;
  std::thread waiter([&] {
    rc = SemRequestMutex(h, 10000);
    if (rc == CP_OK) SemReleaseMutex(h);
  });
  // Aims the release at a waiter that is already blocked. One that arrives later finds the mutex
  // free and gets CP_OK as well, so the result does not hang on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  waiter.join();
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
}

TEST(SemHandles, ClosedAndForeignHandlesAreRefused) {
  HCPSEM hMutex = 0, hEvent = 0;
  ASSERT_EQ(SemCreateMutex(&hMutex, nullptr, 0, nullptr), CP_OK);
  ASSERT_EQ(SemCreateEvent(&hEvent, nullptr, 0), CP_OK);
  EXPECT_NE(hMutex, hEvent);
  // A handle of the other kind.
  EXPECT_EQ(SemRequestMutex(hEvent, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemCloseMutex(hEvent), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemPostEvent(hMutex), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemCloseEvent(hMutex), CPERR_ILLEGAL_PARAMETER);

  ASSERT_EQ(SemCloseMutex(hMutex), CP_OK);
  ASSERT_EQ(SemCloseEvent(hEvent), CP_OK);
  // Every call of both kinds must refuse these values: two handles that were valid a moment ago,
  // zero, all bits set and an arbitrary number.
  for (HCPSEM h : {hMutex, hEvent, HCPSEM{0}, HCPSEM{0xFFFFFFFFu}, HCPSEM{0x00012345u}}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(SemRequestMutex(h, 0), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(SemReleaseMutex(h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(SemCloseMutex(h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(SemWaitEvent(h, 0), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(SemPostEvent(h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(SemResetEvent(h), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(SemCloseEvent(h), CPERR_ILLEGAL_PARAMETER);
  }

  // Closed handles stay refused while their table entries are reused.
  std::set<HCPSEM> closed{hMutex, hEvent};
  // Each round closes its mutex before the next create, so table entries can come round again. The
  // set grows from 2 to 302 values, and a new handle may equal none of them.
  for (int i = 0; i < 300; ++i) {
    HCPSEM hNew = 0;
    ASSERT_EQ(SemCreateMutex(&hNew, nullptr, 0, nullptr), CP_OK);
    ASSERT_EQ(closed.count(hNew), 0u) << "handle " << hNew << " handed out again";
    ASSERT_EQ(SemCloseMutex(hNew), CP_OK);
    closed.insert(hNew);
  }
  HCPSEM hLive = 0;
  ASSERT_EQ(SemCreateMutex(&hLive, nullptr, 0, nullptr), CP_OK);
  // A live mutex is open during this loop, so a stale handle that led to its reused entry would
  // show up as a successful request.
  for (HCPSEM h : closed) ASSERT_EQ(SemRequestMutex(h, 0), CPERR_ILLEGAL_PARAMETER) << h;
  EXPECT_EQ(SemRequestMutex(hLive, 0), CP_OK);
  EXPECT_EQ(SemReleaseMutex(hLive), CP_OK);
  EXPECT_EQ(SemCloseMutex(hLive), CP_OK);
}

TEST(SemMutex, DeathOfTheOwningThreadIsReported) {
  SKIP_UNDER_TSAN();
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateMutex(&h, nullptr, 0, nullptr), CP_OK);
  // The thread ends while it owns the mutex. The join makes sure that it is gone before the next
  // request.
  std::thread([h] { ASSERT_EQ(SemRequestMutex(h, SEM_INDEFINITE_WAIT), CP_OK); }).join();
  // The code reports the death and also makes the caller the owner, as the time-out in another
  // thread shows. After one release the next request gives plain CP_OK, so the death is reported
  // once.
  EXPECT_EQ(SemRequestMutex(h, 1000), CPERR_OWNER_DIED);
  EXPECT_EQ(RequestFromOtherThread(h, 0), CPERR_TIMEOUT);
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  EXPECT_EQ(RequestFromOtherThread(h, 0), CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
}

TEST(SemArguments, BadArgumentsGiveCodesAndLeaveTheHandleAlone) {
  // The prefix has 7 characters and the name 253, one more than the 252 that a name may have.
  // Written with its prefix such a name is refused, not cut.
  const std::string tooLongPrefixed = std::string("\\sem32\\") + std::string(253, 'a');
  // This value and the 9 below are marks: the checks at the end find them unchanged only if no
  // failing call wrote to its output arguments.
  HCPSEM h = 0x55u;
  uint32_t fOwner = 9;
  EXPECT_EQ(SemCreateMutex(nullptr, nullptr, 1, &fOwner), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemCreateMutex(&h, "", 1, &fOwner), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenMutex(nullptr, "x"), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenMutex(&h, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenMutex(&h, ""), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenMutex(&h, "\\SEM32\\"), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenMutex(&h, tooLongPrefixed.c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenMutex(&h, UniqueName("absent").c_str()), CPERR_NOT_FOUND);
  EXPECT_EQ(SemCreateEvent(nullptr, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemCreateEvent(&h, "", 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenEvent(nullptr, "x"), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenEvent(&h, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenEvent(&h, ""), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(SemOpenEvent(&h, UniqueName("absent").c_str()), CPERR_NOT_FOUND);
  EXPECT_EQ(h, 0x55u);
  EXPECT_EQ(fOwner, 9u);
}

TEST(SemNames, CreateOpensAnExistingMutexAndTheNameGoesWithTheLastHandle) {
  const std::string name = UniqueName("mtx");
  HCPSEM h1 = 0, h2 = 0, h3 = 0;
  uint32_t fOwner = 5;
  ASSERT_EQ(SemCreateMutex(&h1, name.c_str(), 1, &fOwner), CP_OK);
  EXPECT_EQ(fOwner, 1u);
  EXPECT_TRUE(SegmentExists(name));
  ASSERT_EQ(SemCreateMutex(&h2, name.c_str(), 1, &fOwner), CP_OK);
  // The flag tells the two outcomes of a create apart, since both return CP_OK. A caller that
  // asked to own the mutex must read it, or it would go on without the lock.
  EXPECT_EQ(fOwner, 0u) << "an existing mutex was opened, not owned";
  EXPECT_NE(h1, h2);
  // Both handles reach one mutex, which h1's thread owns.
  EXPECT_EQ(RequestFromOtherThread(h2, 0), CPERR_TIMEOUT);
  ASSERT_EQ(SemReleaseMutex(h1), CP_OK);
  EXPECT_EQ(RequestFromOtherThread(h2, 0), CP_OK);

  // The prefix is recognised in any case and never doubled.
  const std::string mixed = "\\SeM32\\" + name;
  ASSERT_EQ(SemOpenMutex(&h3, mixed.c_str()), CP_OK);
  ASSERT_EQ(SemRequestMutex(h3, 0), CP_OK);
  EXPECT_EQ(RequestFromOtherThread(h1, 0), CPERR_TIMEOUT);
  ASSERT_EQ(SemReleaseMutex(h3), CP_OK);

  // The closes go down to one handle, h2, and the name must still open through it. Only after h2
  // is closed too are the name and its shared memory object gone.
  EXPECT_EQ(SemCloseMutex(h1), CP_OK);
  EXPECT_EQ(SemCloseMutex(h3), CP_OK);
  EXPECT_EQ(SemOpenMutex(&h3, name.c_str()), CP_OK) << "still open through h2";
  EXPECT_EQ(SemCloseMutex(h3), CP_OK);
  EXPECT_EQ(SemCloseMutex(h2), CP_OK);
  EXPECT_EQ(SemOpenMutex(&h3, name.c_str()), CPERR_NOT_FOUND);
  EXPECT_FALSE(SegmentExists(name));

  // A fresh create after the last close makes a new, owned mutex.
  ASSERT_EQ(SemCreateMutex(&h1, name.c_str(), 1, &fOwner), CP_OK);
  EXPECT_EQ(fOwner, 1u);
  EXPECT_EQ(SemReleaseMutex(h1), CP_OK);
  EXPECT_EQ(SemCloseMutex(h1), CP_OK);
}

TEST(SemNames, LongNamesAreCutAfter252Characters) {
  std::string longName = UniqueName("long");
  // Pads the name to exactly 300 characters, 48 beyond the limit.
  longName += std::string(300 - longName.size(), 'q');
  HCPSEM h = 0, hOpen = 0;
  ASSERT_EQ(SemCreateMutex(&h, longName.c_str(), 0, nullptr), CP_OK);
  const std::string cut = longName.substr(0, 252);
  EXPECT_EQ(SemOpenMutex(&hOpen, cut.c_str()), CP_OK);
  EXPECT_EQ(SemCloseMutex(hOpen), CP_OK);
  // Here the limit counts the name without its prefix: 7 + 252 = 259 characters are accepted and
  // reach the same mutex.
  const std::string full = "\\sem32\\" + cut;
  EXPECT_EQ(SemOpenMutex(&hOpen, full.c_str()), CP_OK);
  EXPECT_EQ(SemCloseMutex(hOpen), CP_OK);
  // One character fewer must not match, which shows that the cut lies at 252 and not before.
  EXPECT_EQ(SemOpenMutex(&hOpen, cut.substr(0, 251).c_str()), CPERR_NOT_FOUND);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
}

TEST(SemNames, NamesWithPathCharactersStayNames) {
  for (const char *tag : {"../../etc/passwd", "a/b\\c", "..", "%s%n", "\\sem32\\x"}) {
    SCOPED_TRACE(tag);
    // The unique part comes first, so a "\sem32\" in the tag stands inside the name and is not its
    // prefix.
    const std::string name = UniqueName("p") + tag;
    HCPSEM h = 0, hOpen = 0;
    ASSERT_EQ(SemCreateEvent(&h, name.c_str(), 0), CP_OK);
    ASSERT_EQ(SemOpenEvent(&hOpen, name.c_str()), CP_OK);
    // A post through one handle that is seen through the other proves that both opens reached the
    // same event.
    EXPECT_EQ(SemPostEvent(hOpen), CP_OK);
    EXPECT_EQ(SemWaitEvent(h, 0), CP_OK);
    EXPECT_EQ(SemCloseEvent(hOpen), CP_OK);
    EXPECT_EQ(SemCloseEvent(h), CP_OK);
  }
}

TEST(SemNames, MutexAndEventNamesDoNotMix) {
  const std::string name = UniqueName("mix");
  HCPSEM hEvent = 0, h = 0x55u;
  ASSERT_EQ(SemCreateEvent(&hEvent, name.c_str(), 0), CP_OK);
  // The exact code is left open here. What counts is that the call fails and that h keeps its
  // mark.
  EXPECT_NE(SemCreateMutex(&h, name.c_str(), 0, nullptr), CP_OK);
  EXPECT_NE(SemOpenMutex(&h, name.c_str()), CP_OK);
  EXPECT_EQ(h, 0x55u);
  EXPECT_EQ(SemCloseEvent(hEvent), CP_OK);
}

TEST(SemEvent, PostWaitResetAndTheirTolerances) {
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateEvent(&h, nullptr, 0), CP_OK);
  EXPECT_EQ(SemWaitEvent(h, 0), CPERR_TIMEOUT);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SemWaitEvent(h, 80), CPERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(70));
  EXPECT_EQ(SemResetEvent(h), CP_OK) << "resetting a reset event";
  ASSERT_EQ(SemPostEvent(h), CP_OK);
  EXPECT_EQ(SemPostEvent(h), CP_OK) << "posting a posted event";
  EXPECT_EQ(SemWaitEvent(h, 0), CP_OK);
  // A wait does not use up the post. If the wait before this one had reset the event, this call
  // would block forever.
  EXPECT_EQ(SemWaitEvent(h, SEM_INDEFINITE_WAIT), CP_OK) << "a posted event stays posted";
  ASSERT_EQ(SemResetEvent(h), CP_OK);
  EXPECT_EQ(SemWaitEvent(h, 0), CPERR_TIMEOUT);
  EXPECT_EQ(SemCloseEvent(h), CP_OK);

  ASSERT_EQ(SemCreateEvent(&h, nullptr, 1), CP_OK);
  EXPECT_EQ(SemWaitEvent(h, 0), CP_OK) << "created posted";
  EXPECT_EQ(SemCloseEvent(h), CP_OK);
}

TEST(SemEvent, PostReleasesEveryWaitingThread) {
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateEvent(&h, nullptr, 0), CP_OK);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&, i] {
      // One thread waits without limit and two with a limit of 20 s, so a single post has to wake
      // both kinds of wait.
      EXPECT_EQ(SemWaitEvent(h, i == 0 ? SEM_INDEFINITE_WAIT : 20000), CP_OK);
      ++woken;
    });
  // The threads need this time to get into their waits, because the busy code expected from the
  // close below depends on a waiter being there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(SemCloseEvent(h), CPERR_BUSY) << "an event that is waited on";
  ASSERT_EQ(SemPostEvent(h), CP_OK);
  for (auto &t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(SemCloseEvent(h), CP_OK);
}

TEST(SemEvent, ExistingNameGivesExistsAndLeavesTheHandle) {
  const std::string name = UniqueName("ev");
  HCPSEM h = 0, h2 = 0x55u;
  ASSERT_EQ(SemCreateEvent(&h, name.c_str(), 0), CP_OK);
  // Unlike a mutex create, which opens an existing object, an event create refuses a name in use,
  // even though the caller asked for a posted event.
  EXPECT_EQ(SemCreateEvent(&h2, name.c_str(), 1), CPERR_EXISTS);
  EXPECT_EQ(h2, 0x55u);
  EXPECT_EQ(SemCloseEvent(h), CP_OK);
  ASSERT_EQ(SemCreateEvent(&h2, name.c_str(), 1), CP_OK) << "the name is free after the last close";
  EXPECT_EQ(SemCloseEvent(h2), CP_OK);
}

TEST(SemProcesses, NamedMutexIsSharedWithAnotherProcess) {
  const std::string name = UniqueName("xmtx");
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateMutex(&h, name.c_str(), 1, nullptr), CP_OK);
  // The pipes must exist before the fork, so that both processes hold their ends.
  Pipe toChild, toParent;
  // The child signals twice: after its two time-outs, and once it owns the mutex. It then keeps
  // the mutex until the parent has seen that and answers, so both sides are checked while the
  // other is known to be the owner.
  const pid_t pid = Spawn([&]() -> int {
    HCPSEM hc = 0;
    uint32_t fOwner = 1;
    if (SemCreateMutex(&hc, name.c_str(), 1, &fOwner) != CP_OK || fOwner != 0) return 1;
    if (SemRequestMutex(hc, 0) != CPERR_TIMEOUT) return 2;   // the parent owns it
    if (SemRequestMutex(hc, 50) != CPERR_TIMEOUT) return 3;
    toParent.Put();
    if (SemRequestMutex(hc, 20000) != CP_OK) return 4;       // after the parent's release
    toParent.Put();
    if (!toChild.Get()) return 5;
    if (SemReleaseMutex(hc) != CP_OK) return 6;
    if (SemCloseMutex(hc) != CP_OK) return 7;
    return 0;
  });
  // Releasing before this signal could let the child's first requests succeed and end it with
  // status 2 or 3.
  ASSERT_TRUE(toParent.Get());
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  ASSERT_TRUE(toParent.Get());
  EXPECT_EQ(SemRequestMutex(h, 0), CPERR_TIMEOUT) << "the child owns it now";
  toChild.Put();
  EXPECT_EQ(Wait(pid), 0);
  // The child released before it exited, so this gives CP_OK and not CPERR_OWNER_DIED.
  EXPECT_EQ(SemRequestMutex(h, 0), CP_OK);
  EXPECT_EQ(SemReleaseMutex(h), CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
}

TEST(SemProcesses, EventsSignalBetweenProcesses) {
  const std::string toChildName = UniqueName("evc"), toParentName = UniqueName("evp");
  HCPSEM hToChild = 0, hToParent = 0;
  ASSERT_EQ(SemCreateEvent(&hToChild, toChildName.c_str(), 0), CP_OK);
  ASSERT_EQ(SemCreateEvent(&hToParent, toParentName.c_str(), 0), CP_OK);
  const pid_t pid = Spawn([&]() -> int {
    HCPSEM hc = 0, hp = 0;
    if (SemOpenEvent(&hc, toChildName.c_str()) != CP_OK) return 1;
    if (SemOpenEvent(&hp, toParentName.c_str()) != CP_OK) return 2;
    if (SemWaitEvent(hc, 20000) != CP_OK) return 3;
    // The reset comes before the post to the parent. Once the parent's wait returns, the reset has
    // been done and its final check can rely on it.
    if (SemResetEvent(hc) != CP_OK) return 4;
    if (SemPostEvent(hp) != CP_OK) return 5;
    SemCloseEvent(hc);
    SemCloseEvent(hp);
    return 0;
  });
  // Gives the child a chance to be waiting already. A late child passes as well, because the event
  // stays posted.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(SemPostEvent(hToChild), CP_OK);
  EXPECT_EQ(SemWaitEvent(hToParent, 20000), CP_OK);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(SemWaitEvent(hToChild, 0), CPERR_TIMEOUT) << "the child reset it";
  EXPECT_EQ(SemCloseEvent(hToChild), CP_OK);
  EXPECT_EQ(SemCloseEvent(hToParent), CP_OK);
}

TEST(SemProcesses, OwnerDeathIsReportedAndTheMutexWorksAfterwards) {
  SKIP_UNDER_TSAN();
  const std::string name = UniqueName("dead");
  HCPSEM h = 0;
  ASSERT_EQ(SemCreateMutex(&h, name.c_str(), 0, nullptr), CP_OK);
  Pipe toParent;
  const pid_t pid = Spawn([&]() -> int {
    HCPSEM hc = 0;
    if (SemOpenMutex(&hc, name.c_str()) != CP_OK) return 1;
    if (SemRequestMutex(hc, SEM_INDEFINITE_WAIT) != CP_OK) return 2;
    if (SemRequestMutex(hc, SEM_INDEFINITE_WAIT) != CP_OK) return 3;  // nested, never released
    // Sent only after both requests, so the kill is certain to hit a process that owns the mutex
    // with a count of 2.
    toParent.Put();
    for (;;) pause();
  });
  ASSERT_TRUE(toParent.Get());
  EXPECT_EQ(SemRequestMutex(h, 0), CPERR_TIMEOUT);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Waiting here makes sure that the owner is really dead before the next request. The expected
  // value is 128 + 9 = 137.
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);

  EXPECT_EQ(SemRequestMutex(h, 5000), CPERR_OWNER_DIED);
  // The requester owns it now, once.
  EXPECT_EQ(RequestFromOtherThread(h, 0), CPERR_TIMEOUT);
  // The dead owner's count of 2 is not passed on: one release frees the mutex and a second is an
  // error.
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);
  EXPECT_EQ(SemReleaseMutex(h), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(RequestFromOtherThread(h, 0), CP_OK);
  ASSERT_EQ(SemRequestMutex(h, SEM_INDEFINITE_WAIT), CP_OK);
  ASSERT_EQ(SemReleaseMutex(h), CP_OK);

  // The dead child's handle does not keep the name alive.
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
  EXPECT_EQ(SemOpenMutex(&h, name.c_str()), CPERR_NOT_FOUND);
  EXPECT_FALSE(SegmentExists(name));
}

TEST(SemProcesses, NameOfAProcessThatDiedWithItsHandlesCanBeCreatedAgain) {
  const std::string name = UniqueName("orphan");
  const pid_t pid = Spawn([&]() -> int {
    HCPSEM hc = 0;
    // The orphan is created posted and the parent's event below is not, so the parent's wait can
    // tell a new event from the old one.
    return SemCreateEvent(&hc, name.c_str(), 1) == CP_OK ? 0 : 1;  // exits without closing
  });
  EXPECT_EQ(Wait(pid), 0);  // go on either way, so that the orphan is removed
  HCPSEM h = 0;
  // An event still in use would give CPERR_EXISTS. Success shows that handles of a dead process do
  // not hold the name.
  ASSERT_EQ(SemCreateEvent(&h, name.c_str(), 0), CP_OK);
  EXPECT_EQ(SemWaitEvent(h, 0), CPERR_TIMEOUT) << "a fresh event, not the orphan";
  EXPECT_EQ(SemCloseEvent(h), CP_OK);
  EXPECT_FALSE(SegmentExists(name));
}

}  // namespace

// ---- Segments that this library did not make ---------------------------------

namespace {

// The shared memory object behind a named semaphore of the caller's name.
std::string SegmentOf(const std::string &name) {
  // The result is passed to shm_open and also appended to "/dev/shm", so it has to begin with a
  // slash.
  char szShm[64];
  CpSemOsSegmentName(("\\sem32\\" + name).c_str(), szShm);
  return szShm;
}

// Creates a segment under a name as another program might: with the given
// mode and contents. Returns false when it cannot be made.
bool PlantSegment(const std::string &shm, mode_t mode, const std::string &bytes) {
  // O_EXCL makes this fail when the name is taken, so an existing segment is never overwritten.
  const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  // The mode is set explicitly because the process's umask can narrow the one given at creation.
  // The write gives the segment its size, which starts at zero.
  bool fOk = fchmod(fd, mode) == 0 &&
             write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return fOk;
}

// The bytes of a live segment.
std::string SegmentBytes(const std::string &shm) {
  // Reads through the file system, without attaching as the library does. A segment that does not
  // exist gives an empty string.
  std::ifstream in("/dev/shm" + shm, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// A segment that another user made under this user's name is never used,
// whatever it holds and whatever its mode allows.
TEST(SemSegments, ForeignOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a segment of another user needs root to make";
  const std::string name = UniqueName("foreign");
  const std::string shm = SegmentOf(name);
  for (mode_t mode : {0600, 0666}) {
    const pid_t pid = Spawn([&] {
      // The group goes first: after setuid the process no longer has the right to change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
      const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
      // ftruncate makes the segment 4096 zero bytes long. Status 3 tells a failed set-up from
      // status 2, a failed change of user.
      if (fd < 0 || fchmod(fd, mode) != 0 || ftruncate(fd, 4096) != 0) return 3;
      close(fd);
      return 0;
    });
    ASSERT_EQ(Wait(pid), 0);
    HCPSEM h = 0x1234;
    uint32_t fOwner = 7;
    EXPECT_EQ(SemCreateMutex(&h, name.c_str(), 1, &fOwner), CPERR_ACCESS) << std::oct << mode;
    EXPECT_EQ(SemOpenMutex(&h, name.c_str()), CPERR_ACCESS);
    EXPECT_EQ(SemOpenEvent(&h, name.c_str()), CPERR_ACCESS);
    EXPECT_EQ(h, 0x1234u);
    EXPECT_EQ(fOwner, 7u);
    // A result of 0 shows that the segment was still there. Removing it also clears the name for
    // the next mode, whose O_EXCL create would fail otherwise.
    EXPECT_EQ(shm_unlink(shm.c_str()), 0) << "the refused segment must be left where it is";
  }
}

TEST(SemSegments, GroupOrOtherAccessIsRefused) {
  const std::string name = UniqueName("mode");
  const std::string shm = SegmentOf(name);
  // A real segment with valid contents, so its mode is the only thing that can cause the refusals
  // below.
  HCPSEM hMine = 0;
  ASSERT_EQ(SemCreateMutex(&hMine, name.c_str(), 0, nullptr), CP_OK);
  for (mode_t mode : {0640, 0620, 0604, 0602, 0660, 0666}) {
    ASSERT_EQ(chmod(("/dev/shm" + shm).c_str(), mode), 0);
    HCPSEM h = 0;
    uint32_t fOwner = 7;
    EXPECT_EQ(SemCreateMutex(&h, name.c_str(), 1, &fOwner), CPERR_ACCESS) << std::oct << mode;
    EXPECT_EQ(SemOpenMutex(&h, name.c_str()), CPERR_ACCESS) << std::oct << mode;
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(fOwner, 7u);
  }
  // With the mode restored the same segment opens again, so the refused calls left its contents
  // usable.
  ASSERT_EQ(chmod(("/dev/shm" + shm).c_str(), 0600), 0);
  HCPSEM h = 0;
  ASSERT_EQ(SemOpenMutex(&h, name.c_str()), CP_OK);
  EXPECT_EQ(SemCloseMutex(h), CP_OK);
  EXPECT_EQ(SemCloseMutex(hMine), CP_OK);
}

// Segments of this user with the right mode but contents this library never
// writes: refused at once with CPERR_ERROR, never waited on, never read
// beyond their size. A zero-filled one is a creator still at work and is
// waited for a bounded time only.
TEST(SemSegments, TruncatedAndGarbageContentsAreRefused) {
  const std::string probe = UniqueName("probe");
  HCPSEM hProbe = 0;
  ASSERT_EQ(SemCreateMutex(&hProbe, probe.c_str(), 0, nullptr), CP_OK);
  // Must be read while hProbe is open, since the last close removes the segment. The size check
  // after it also catches a read that found nothing.
  const std::string image = SegmentBytes(SegmentOf(probe));
  ASSERT_GT(image.size(), 64u);
  ASSERT_EQ(SemCloseMutex(hProbe), CP_OK);

  struct Case {
    const char *pszWhat;
    std::string bytes;
    CPRC rc;
  };
  // The sizes go to one byte on either side of the real one, so an exact match is required. The
  // last three have the right size and fail by content, and of these only the zero-filled one is
  // reported as busy.
  const Case cases[] = {
      {"one byte", std::string(1, '\x01'), CPERR_ERROR},
      {"cut short", image.substr(0, image.size() / 2), CPERR_ERROR},
      {"one byte short", image.substr(0, image.size() - 1), CPERR_ERROR},
      {"one byte long", image + '\0', CPERR_ERROR},
      {"garbage", std::string(image.size(), '\xA5'), CPERR_ERROR},
      {"all bits set", std::string(image.size(), '\xFF'), CPERR_ERROR},
      {"zero-filled", std::string(image.size(), '\0'), CPERR_BUSY},
  };
  for (const Case &c : cases) {
    const std::string name = UniqueName("bad");
    const std::string shm = SegmentOf(name);
    ASSERT_TRUE(PlantSegment(shm, 0600, c.bytes)) << c.pszWhat;
    HCPSEM h = 0;
    EXPECT_EQ(SemOpenMutex(&h, name.c_str()), c.rc) << c.pszWhat;
    // For the zero-filled case only the open is checked.
    if (c.rc != CPERR_BUSY) {
      EXPECT_EQ(SemCreateMutex(&h, name.c_str(), 1, nullptr), c.rc) << c.pszWhat;
    }
    EXPECT_EQ(h, 0u);
    // No handle was given out, so no close will remove the planted segment and the test does it.
    shm_unlink(shm.c_str());
  }
}

// Every 32-bit word of a real segment spoiled in turn: each open ends (with a
// handle that works or with a code), none hangs or crashes, and a handle it
// gives can be used without blocking and closed.
TEST(SemSegments, SpoiledWordsNeverHang) {
  SKIP_UNDER_TSAN();
  // Two names of the same length, so that one can stand in for the other.
  const std::string stem = "ifftga-test-spoil-" + std::to_string(getpid()) + "-";
  const std::string probe = stem + "a";
  const std::string name = stem + "b";
  HCPSEM hProbe = 0;
  ASSERT_EQ(SemCreateMutex(&hProbe, probe.c_str(), 0, nullptr), CP_OK);
  std::string base = SegmentBytes(SegmentOf(probe));
  ASSERT_EQ(SemCloseMutex(hProbe), CP_OK);
  const std::string shm = SegmentOf(name);
  const std::string probeFolded = "\\sem32\\" + probe;
  const size_t iName = base.find(probeFolded);
  ASSERT_NE(iName, std::string::npos);
  // Turns the last letter of the stored name from 'a' to 'b', so that the copy names the semaphore
  // opened below. Without this every open could fail on the name and the spoiled words would go
  // untested.
  base[iName + probeFolded.size() - 1] = 'b';
  int cOpened = 0;
  for (size_t off = 0; off + 4 <= base.size(); off += 4) {
    std::string bytes = base;
    // Read as a little-endian integer the four bytes are 0x7FFFFFFF, the largest positive 32-bit
    // value. None of them is zero, so the literal is taken at its full length.
    bytes.replace(off, 4, "\xFF\xFF\xFF\x7F");
    ASSERT_TRUE(PlantSegment(shm, 0600, bytes)) << off;
    HCPSEM h = 0;
    const CPRC rc = SemOpenMutex(&h, name.c_str());
    if (rc == CP_OK) {
      ++cOpened;
      // A time-out of 0 keeps the loop from blocking when the spoiled word makes the mutex look
      // owned. Both codes that grant ownership are followed by a release.
      const CPRC rcRequest = SemRequestMutex(h, 0);
      if (rcRequest == CP_OK || rcRequest == CPERR_OWNER_DIED) SemReleaseMutex(h);
      SemCloseMutex(h);
    }
    // The result is ignored because the close may already have removed the segment. Where it did
    // not, the next PlantSegment() would fail on the name.
    shm_unlink(shm.c_str());
  }
  EXPECT_GT(cOpened, 0) << "some words (the name's tail, free slots) are not checked";
}

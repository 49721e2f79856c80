// Process, thread and environment helpers: the program's names, the
// temporary directory, system version and errors, times and time arithmetic,
// running programs, pipes and threads.
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "cpproc.h"
#include "cprc.h"
#include "testutil.h"

namespace {

std::string ExePath() { return std::filesystem::canonical("/proc/self/exe").string(); }

// Sets or clears an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char *pszName, const char *pszValue) : name_(pszName) {
    const char *p = std::getenv(pszName);
    if (p != nullptr) old_ = p;
    if (pszValue != nullptr)
      setenv(pszName, pszValue, 1);
    else
      unsetenv(pszName);
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(ProcProgram, NamesOfTheRunningExecutable) {
  const std::string sExe = ExePath();
  const std::string sDir = std::filesystem::path(sExe).parent_path().string();
  char sz[4096];
  ASSERT_EQ(ProcQueryModuleName(sz, sizeof sz), CP_OK);
  EXPECT_EQ(sz, sExe);
  EXPECT_EQ(std::filesystem::path(sz).filename(), "test_cpproc");
  ASSERT_EQ(ProcQueryProgramPath(sz, sizeof sz), CP_OK);
  EXPECT_EQ(sz, sExe) << "the test binary has no extension";
  ASSERT_EQ(ProcQueryProgramDir(sz, sizeof sz), CP_OK);
  EXPECT_EQ(sz, sDir);

  // The buffer must hold the terminator too; nothing is written past it.
  const int32_t cchDir = static_cast<int32_t>(sDir.size());
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(ProcQueryProgramDir(sz, cchDir), CPERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(sz[cchDir], 'x');
  EXPECT_EQ(ProcQueryProgramDir(sz, cchDir + 1), CP_OK);
  EXPECT_EQ(sz, sDir);
  const int32_t cchExe = static_cast<int32_t>(sExe.size());
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(ProcQueryModuleName(sz, cchExe), CPERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(sz[cchExe], 'x');
  EXPECT_EQ(ProcQueryModuleName(sz, cchExe + 1), CP_OK);
  EXPECT_EQ(ProcQueryProgramPath(sz, cchExe), CPERR_BUFFER_TOO_SMALL);

  for (int32_t cb : {0, -1, INT32_MIN}) {
    EXPECT_EQ(ProcQueryModuleName(sz, cb), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(ProcQueryProgramDir(sz, cb), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(ProcQueryProgramPath(sz, cb), CPERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(ProcQueryTempDir(sz, cb), CPERR_ILLEGAL_PARAMETER);
  }
  EXPECT_EQ(ProcQueryModuleName(nullptr, 10), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(ProcQueryProgramDir(nullptr, 10), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(ProcQueryProgramPath(nullptr, 10), CPERR_ILLEGAL_PARAMETER);

  uint32_t ulPid = 0;
  EXPECT_EQ(ProcQueryProcessId(&ulPid), CP_OK);
  EXPECT_EQ(ulPid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(ProcQueryProcessId(nullptr), CPERR_ILLEGAL_PARAMETER);
}

TEST(ProcEnvironment, TempDirFromTmpThenTempThenDot) {
  struct Case {
    const char *pszTmp;
    const char *pszTemp;
    const char *pszExpect;
  } cases[] = {
      {"/tmp/a", "/tmp/b", "/tmp/a"},
      {nullptr, "/tmp/b", "/tmp/b"},
      {"", "/tmp/b", "/tmp/b"},
      {nullptr, nullptr, "."},
  };
  for (const auto &c : cases) {
    EnvGuard g1("TMP", c.pszTmp), g2("TEMP", c.pszTemp);
    char sz[32];
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(ProcQueryTempDir(sz, sizeof sz), CP_OK);
    EXPECT_STREQ(sz, c.pszExpect);
    for (size_t i = std::strlen(c.pszExpect); i < sizeof sz; ++i) ASSERT_EQ(sz[i], '\0') << "padding at " << i;
  }
  // A value that does not fit with its terminator is refused, never cut.
  EnvGuard g1("TMP", "/tmp/abcdef"), g2("TEMP", nullptr);
  char sz[16];
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(ProcQueryTempDir(sz, 11), CPERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(sz, 11), std::string(11, '\0'));
  EXPECT_EQ(sz[11], 'x');
  EXPECT_EQ(ProcQueryTempDir(sz, 12), CP_OK);
  EXPECT_STREQ(sz, "/tmp/abcdef");
}

TEST(ProcSystem, OsVersionIsTheKernels) {
  CPOSVERSION v;
  std::memset(&v, 0x55, sizeof v);
  ASSERT_EQ(ProcQueryOsVersion(&v), CP_OK);
  struct utsname uts;
  ASSERT_EQ(uname(&uts), 0);
  EXPECT_EQ(v.lKind, 8);
  EXPECT_EQ(v.lMajor, std::atoi(uts.release));
  EXPECT_STREQ(v.szServiceLevel, uts.release);
  EXPECT_EQ(ProcQueryOsVersion(nullptr), CPERR_ILLEGAL_PARAMETER);
  static_assert(sizeof(CPOSVERSION) == 144);
  static_assert(sizeof(CPTIME) == 8);
}

TEST(ProcSystem, LastErrorAndItsText) {
  errno = ENOENT;
  EXPECT_EQ(ProcLastSystemError(), static_cast<uint32_t>(ENOENT));
  char sz[256];
  int32_t cch = ProcSystemErrorText(ENOENT, sz, sizeof sz);
  EXPECT_STREQ(sz, std::strerror(ENOENT));
  EXPECT_EQ(cch, static_cast<int32_t>(std::strlen(sz)));
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(ProcSystemErrorText(ENOENT, sz, 5), 4);
  EXPECT_EQ(std::string(sz, 5), std::string(std::strerror(ENOENT), 4) + '\0');
  EXPECT_EQ(sz[5], 'x');
  EXPECT_GT(ProcSystemErrorText(999999, sz, sizeof sz), 0);
  EXPECT_EQ(ProcSystemErrorText(ENOENT, nullptr, 10), 0);
  EXPECT_EQ(ProcSystemErrorText(ENOENT, sz, 0), 0);
}

TEST(ProcSystem, SleepAndBeep) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ProcSleep(30), CP_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_EQ(ProcBeep(10, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(ProcBeep(40000, 0), CPERR_ILLEGAL_PARAMETER);
  CPRC rc = ProcBeep(440, 0);
  EXPECT_TRUE(rc == CP_OK || rc == CPERR_NOT_SUPPORTED) << rc;
}

CPTIME Tm(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint8_t hs = 0) {
  return CPTIME{y, mo, d, h, mi, s, hs};
}

TEST(Time, StampAndCompare) {
  char sz[17];
  CPTIME t = Tm(2001, 3, 5, 14, 7, 9, 5);
  EXPECT_EQ(TimeFormatStamp(sz, &t), 16);
  EXPECT_STREQ(sz, "2001030514070905");
  // Fields beyond their digits never make the stamp longer than 16.
  char szBig[24];
  std::memset(szBig, 'x', sizeof szBig);
  CPTIME tBig = Tm(65535, 255, 255, 255, 255, 255, 255);
  EXPECT_EQ(TimeFormatStamp(szBig, &tBig), 16);
  EXPECT_STREQ(szBig, "9999999999999999");
  EXPECT_EQ(szBig[17], 'x');
  EXPECT_EQ(TimeFormatStamp(nullptr, &t), 0);

  CPTIME a = Tm(2001, 3, 5, 14, 7, 9, 5), b = Tm(2001, 3, 5, 14, 7, 9, 6);
  EXPECT_LT(TimeCompare(&a, &b), 0);
  EXPECT_GT(TimeCompare(&b, &a), 0);
  EXPECT_EQ(TimeCompare(&a, &a), 0);
  CPTIME c = Tm(2000, 12, 31, 23, 59, 59, 99);
  EXPECT_LT(TimeCompare(&c, &a), 0);
}

TEST(Time, DiffSeconds) {
  CPTIME a = Tm(2001, 1, 10, 12, 0, 0, 50), b = Tm(2001, 1, 9, 11, 59, 0, 0);
  double d = 0;
  ASSERT_EQ(TimeDiffSeconds(&a, &b, &d), CP_OK);
  EXPECT_EQ(d, 86400.0 + 60.0) << "hundredths are ignored";
  ASSERT_EQ(TimeDiffSeconds(&b, &a, &d), CP_OK);
  EXPECT_EQ(d, -86460.0);
  CPTIME old = Tm(1969, 12, 31), late = Tm(2038, 1, 1);
  d = 7;
  EXPECT_EQ(TimeDiffSeconds(&old, &a, &d), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(TimeDiffSeconds(&a, &late, &d), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(TimeDiffSeconds(&a, &b, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(TimeDiffSeconds(nullptr, &b, &d), CPERR_ILLEGAL_PARAMETER);
}

TEST(Time, AddNormalisesThroughTheCalendar) {
  struct Case {
    CPTIME t;
    CPTIME dur;
    CPTIME expect;
  } cases[] = {
      {Tm(2001, 1, 31), Tm(0, 1, 0), Tm(2001, 3, 3)},
      {Tm(2004, 1, 31), Tm(0, 1, 0), Tm(2004, 3, 2)},
      {Tm(2001, 12, 31, 23, 59, 30), Tm(0, 0, 0, 0, 0, 45), Tm(2002, 1, 1, 0, 0, 15)},
      {Tm(2001, 1, 15, 10), Tm(2, 14, 20, 30), Tm(2004, 4, 5, 16)},
      {Tm(101, 1, 1), Tm(0, 0, 1), Tm(2001, 1, 2)},  // a year below 1900 counts from 1900
      {Tm(2001, 0, 1), Tm(0, 0, 0), Tm(2001, 1, 1)},  // month 0 is taken as January
  };
  for (const auto &c : cases) {
    CPTIME r;
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(TimeAdd(&r, &c.t, &c.dur), CP_OK);
    char szGot[17], szWant[17];
    TimeFormatStamp(szGot, &r);
    TimeFormatStamp(szWant, &c.expect);
    EXPECT_STREQ(szGot, szWant);
  }
  CPTIME r, t = Tm(2001, 1, 1);
  EXPECT_EQ(TimeAdd(nullptr, &t, &t), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(TimeAdd(&r, nullptr, &t), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(TimeAdd(&r, &t, nullptr), CPERR_ILLEGAL_PARAMETER);
}

TEST(Time, NowDateAndTimeOfDay) {
  time_t tBefore = time(nullptr);
  CPTIME now;
  ASSERT_EQ(TimeQueryNow(&now), CP_OK);
  time_t tAfter = time(nullptr);
  EXPECT_EQ(now.ucHundredths, 0);
  struct tm tm;
  CPTIME tFirst, tLast;
  localtime_r(&tBefore, &tm);
  tFirst = Tm(static_cast<uint16_t>(tm.tm_year + 1900), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  localtime_r(&tAfter, &tm);
  tLast = Tm(static_cast<uint16_t>(tm.tm_year + 1900), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_LE(TimeCompare(&tFirst, &now), 0);
  EXPECT_LE(TimeCompare(&now, &tLast), 0);

  CPTIME t;
  std::memset(&t, 0x77, sizeof t);
  ASSERT_EQ(ProcQueryDate(&t), CP_OK);
  EXPECT_GE(t.usYear, 2020);
  EXPECT_EQ(t.ucHour, 0x77) << "the date leaves the time fields";
  ASSERT_EQ(ProcQueryTimeOfDay(&t.ucHour), CP_OK);
  EXPECT_LT(t.ucHour, 24);
  EXPECT_LT(t.ucMinute, 60);
  EXPECT_LT(t.ucSecond, 61);
  EXPECT_LT(t.ucHundredths, 100);
  EXPECT_EQ(ProcQueryDate(nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(ProcQueryTimeOfDay(nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(TimeQueryNow(nullptr), CPERR_ILLEGAL_PARAMETER);
}

struct ThreadProbe {
  std::atomic<bool> fRelease{false};
  std::atomic<int32_t> lNumber{0};
  std::atomic<int> cRuns{0};
};

void ProbeMain(void *pv) {
  auto *p = static_cast<ThreadProbe *>(pv);
  p->lNumber = ThreadQueryNumber();
  while (!p->fRelease) ProcSleep(1);
  ++p->cRuns;
}

TEST(Thread, CreateWaitAndIds) {
  ThreadProbe probe;
  uint32_t ulTid = 0;
  ASSERT_EQ(ThreadCreate(&ulTid, ProbeMain, 0, &probe), CP_OK);
  EXPECT_NE(ulTid, 0u);
  EXPECT_EQ(ThreadWait(ulTid, 0), CPERR_BUSY) << "still running";
  probe.fRelease = true;
  EXPECT_EQ(ThreadWait(ulTid, 1), CP_OK);
  EXPECT_EQ(probe.cRuns, 1);
  EXPECT_EQ(static_cast<uint32_t>(probe.lNumber.load()), ulTid) << "the id is the thread's own number";
  EXPECT_EQ(ThreadWait(ulTid, 1), CPERR_NOT_FOUND) << "an ended thread is waited for once";

  // A small stack is raised to the system's minimum; no out id is fine.
  ThreadProbe probe2;
  probe2.fRelease = true;
  ASSERT_EQ(ThreadCreate(nullptr, ProbeMain, 1, &probe2), CP_OK);
  while (probe2.cRuns == 0) ProcSleep(1);
  uint32_t ulTid3 = 0;
  ThreadProbe probe3;
  probe3.fRelease = true;
  ASSERT_EQ(ThreadCreate(&ulTid3, ProbeMain, 256 * 1024, &probe3), CP_OK);
  EXPECT_EQ(ThreadWait(ulTid3, 1), CP_OK);
  // Ended, then checked without waiting.
  ThreadProbe probe4;
  probe4.fRelease = true;
  uint32_t ulTid4 = 0;
  ASSERT_EQ(ThreadCreate(&ulTid4, ProbeMain, 0, &probe4), CP_OK);
  while (probe4.cRuns == 0) ProcSleep(1);
  CPRC rc;
  while ((rc = ThreadWait(ulTid4, 0)) == CPERR_BUSY) ProcSleep(1);
  EXPECT_EQ(rc, CP_OK);

  uint32_t ulSelf = 0;
  EXPECT_EQ(ThreadQueryId(&ulSelf), CP_OK);
  EXPECT_EQ(ulSelf, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(ThreadQueryNumber(), static_cast<int32_t>(gettid()));
  EXPECT_EQ(ThreadWait(ulSelf, 1), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(ThreadQueryId(nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(ThreadCreate(&ulTid, nullptr, 0, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(ThreadWait(0xFFFFFFF0u, 0), CPERR_NOT_FOUND);
}

TEST(Thread, ControlOfOtherThreadsIsNotSupported) {
  uint32_t ulSelf = 0;
  ASSERT_EQ(ThreadQueryId(&ulSelf), CP_OK);
  EXPECT_EQ(ThreadSuspend(ulSelf), CPERR_NOT_SUPPORTED);
  EXPECT_EQ(ThreadResume(ulSelf), CPERR_NOT_SUPPORTED);
  EXPECT_EQ(ThreadKill(ulSelf), CPERR_NOT_SUPPORTED);
}

int32_t Exec(uint32_t fl, std::vector<const char *> args, int32_t *plErrno = nullptr) {
  args.push_back(nullptr);
  return ProcExecute(fl, const_cast<char *const *>(args.data()), plErrno);
}

TEST(ProcExecute, RunsProgramsAndReportsExitCodes) {
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"/bin/true"}), 0);
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"/bin/false"}), 1);
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"true"}), 0) << "searched along PATH";
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"sh", "-c", "kill -9 $$"}), 128 + 9);
  int32_t lErr = 0;
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"/nonexistent/program-xyz"}, &lErr), static_cast<int32_t>(CPERR_ERROR));
  EXPECT_EQ(lErr, ENOENT);
  lErr = 0;
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"no-such-program-xyz"}, &lErr), static_cast<int32_t>(CPERR_ERROR));
  EXPECT_EQ(lErr, ENOENT);

  EXPECT_EQ(Exec(PROC_EXEC_SHELL, {"/bin/true"}), 0);
  EXPECT_EQ(Exec(PROC_EXEC_SHELL, {"false"}), 1);
  EXPECT_EQ(Exec(PROC_EXEC_SHELL, {"exit", "3"}), 3) << "built-in commands can be named";
  EXPECT_EQ(Exec(PROC_EXEC_SHELL, {"no-such-program-xyz"}), 127);
}

TEST(ProcExecute, ArgumentsAreNeverCommandText) {
  // Run inside an empty directory: any file but the one named shows a command that ran.
  testutil::TempDir dir;
  const auto pathOld = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const char *pszOdd = "a;touch b $(touch c) `touch d` | touch e";
  for (uint32_t fl : {PROC_EXEC_DIRECT, PROC_EXEC_SHELL}) {
    EXPECT_EQ(Exec(fl, {"touch", pszOdd}), 0);
    EXPECT_TRUE(std::filesystem::exists(pszOdd));
    std::filesystem::remove(pszOdd);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << fl;
  }
  std::filesystem::current_path(pathOld);
}

TEST(ProcExecute, RefusesBadRequestsWithoutRunning) {
  testutil::TempDir dir;
  const std::string sMark = dir.file("mark");
  EXPECT_EQ(Exec(0, {"touch", sMark.c_str()}), static_cast<int32_t>(CPERR_ILLEGAL_USAGE));
  EXPECT_EQ(Exec(0x10, {"touch", sMark.c_str()}), static_cast<int32_t>(CPERR_ILLEGAL_USAGE));
  EXPECT_FALSE(std::filesystem::exists(sMark));
  EXPECT_EQ(ProcExecute(PROC_EXEC_DIRECT, nullptr, nullptr), static_cast<int32_t>(CPERR_ILLEGAL_PARAMETER));
  EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {}), static_cast<int32_t>(CPERR_ILLEGAL_PARAMETER));
  EXPECT_EQ(Exec(PROC_EXEC_SHELL, {""}), static_cast<int32_t>(CPERR_ILLEGAL_PARAMETER));
}

// Keeps a standard descriptor and puts it back at the end of the scope.
class StdFdGuard {
 public:
  explicit StdFdGuard(int fd) : fd_(fd), saved_(dup(fd)) {}
  ~StdFdGuard() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

TEST(ProcCreatePipe, RefusesBadArguments) {
  HCPFILE hr = 5, hw = 6;
  EXPECT_EQ(ProcCreatePipe(0, 0, &hr, &hw), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(hr, -1);
  EXPECT_EQ(hw, -1);
  hr = 5;
  EXPECT_EQ(ProcCreatePipe(1, -4, &hr, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(hr, -1);
  EXPECT_EQ(ProcCreatePipe(1, 4096, nullptr, nullptr), CPERR_ILLEGAL_PARAMETER);
}

TEST(ProcCreatePipe, WriteEndBecomesStandardOutputOfChildren) {
  std::fflush(stdout);
  HCPFILE hr = -1, hw = -1;
  {
    StdFdGuard guard(STDOUT_FILENO);
    ASSERT_EQ(ProcCreatePipe(1, 65536, &hr, &hw), CP_OK);
    EXPECT_TRUE(fcntl(hr, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(hw, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(Exec(PROC_EXEC_DIRECT, {"echo", "hello from child"}), 0);
  }
  close(hw);
  char ab[64] = {};
  ssize_t cb = read(hr, ab, sizeof ab - 1);
  close(hr);
  EXPECT_EQ(std::string(ab, cb > 0 ? static_cast<size_t>(cb) : 0), "hello from child\n");
}

TEST(ProcCreatePipe, ReadEndBecomesStandardInput) {
  StdFdGuard guard(STDIN_FILENO);
  HCPFILE hw = -1;
  ASSERT_EQ(ProcCreatePipe(0, 1, nullptr, &hw), CP_OK);  // the unnamed read end lives on as stdin only
  ASSERT_GE(hw, 0);
  ASSERT_EQ(write(hw, "abc", 3), 3);
  close(hw);
  char ab[8] = {};
  EXPECT_EQ(read(STDIN_FILENO, ab, sizeof ab), 3);
  EXPECT_STREQ(ab, "abc");
  EXPECT_EQ(read(STDIN_FILENO, ab, sizeof ab), 0) << "no other write end is left open";
}

}  // namespace

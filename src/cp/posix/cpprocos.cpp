// Operating-system level of the process and thread helpers on POSIX: the
// executable's path, the system version, the last system error and its text,
// sleeping, the terminal bell, starting programs, pipes, and threads on
// pthreads with the list of started threads. Every failure becomes a code;
// nothing is traced. The portable levels (cpproc, cpthread) check the
// arguments and are the only callers.
#include "cp/posix/cpprocos.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpmem.h"
#include "cpproc.h"
#include "cprc.h"

extern char **environ;

namespace {

// The GNU and the XSI strerror_r differ in their result; take either.
[[maybe_unused]] const char *CpProcErrPick(int rc, const char *pszBuf) { return rc == 0 ? pszBuf : nullptr; }
[[maybe_unused]] const char *CpProcErrPick(const char *psz, const char *) { return psz; }

CPRC CpProcCopyOut(char *pszBuffer, size_t cbBuffer, const char *psz, size_t cch) {
  if (cch >= cbBuffer) return CPERR_BUFFER_TOO_SMALL;
  std::memcpy(pszBuffer, psz, cch);
  pszBuffer[cch] = '\0';
  return CP_OK;
}

// Threads that ThreadCreate started, so that ThreadWait can find them by id.
// A record stays until a wait reports the thread's end.
struct CpThreadRec {
  const CPMEMHOOKS *pHooks;  // table the record was taken through
  CpThreadRec *pNext;
  pid_t tid;
  bool fDone;
};

struct CpThreadStart {
  PFNCPTHREAD pfnStart;
  void *pArg;
  CpThreadRec *pRec;
  pid_t tid;
  bool fStarted;
};

pthread_mutex_t g_mtxThreads = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cvThreads = PTHREAD_COND_INITIALIZER;
CpThreadRec *g_pThreads = nullptr;

class CpThreadLock {
 public:
  CpThreadLock() { pthread_mutex_lock(&g_mtxThreads); }
  ~CpThreadLock() { pthread_mutex_unlock(&g_mtxThreads); }
  CpThreadLock(const CpThreadLock &) = delete;
  CpThreadLock &operator=(const CpThreadLock &) = delete;
};

CpThreadRec **CpThreadFind(pid_t tid) {
  for (CpThreadRec **pp = &g_pThreads; *pp != nullptr; pp = &(*pp)->pNext)
    if ((*pp)->tid == tid) return pp;
  return nullptr;
}

void *CpThreadMain(void *pv) {
  auto *pStart = static_cast<CpThreadStart *>(pv);
  PFNCPTHREAD pfn = pStart->pfnStart;
  void *pArg = pStart->pArg;
  CpThreadRec *pRec = pStart->pRec;
  {
    CpThreadLock lock;
    pRec->tid = gettid();
    // An ended thread whose id the system has now reused is forgotten.
    if (CpThreadRec **pp = CpThreadFind(pRec->tid); pp != nullptr) {
      CpThreadRec *pOld = *pp;
      *pp = pOld->pNext;
      pOld->pHooks->Free(pOld);
    }
    pRec->pNext = g_pThreads;
    g_pThreads = pRec;
    pStart->tid = pRec->tid;
    pStart->fStarted = true;  // pStart lives on the creator's stack: last use
    pthread_cond_broadcast(&g_cvThreads);
  }
  pfn(pArg);
  {
    CpThreadLock lock;
    pRec->fDone = true;
    pthread_cond_broadcast(&g_cvThreads);
  }
  return nullptr;
}

}  // namespace

CPRC CpProcOsRun(const char *pszFile, char *const apszArgs[], bool fSearch, int32_t *plExit,
                 int *piErrno) noexcept {
  pid_t pid = -1;
  int rc = fSearch ? posix_spawnp(&pid, pszFile, nullptr, nullptr, apszArgs, environ)
                   : posix_spawn(&pid, pszFile, nullptr, nullptr, apszArgs, environ);
  if (rc != 0) {
    *piErrno = rc;
    return CPERR_ERROR;
  }
  int iStatus = 0;
  pid_t r;
  do {
    r = waitpid(pid, &iStatus, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    *piErrno = errno;
    return CPERR_ERROR;
  }
  if (WIFEXITED(iStatus))
    *plExit = WEXITSTATUS(iStatus);
  else if (WIFSIGNALED(iStatus))
    *plExit = 128 + WTERMSIG(iStatus);
  else
    *plExit = -1;
  return CP_OK;
}

CPRC CpProcOsModuleName(char *pszBuffer, size_t cbBuffer) noexcept {
  char szPath[PATH_MAX];
  ssize_t cch = readlink("/proc/self/exe", szPath, sizeof szPath);
  if (cch >= static_cast<ssize_t>(sizeof szPath)) return CPERR_BUFFER_TOO_SMALL;
  if (cch > 0) return CpProcCopyOut(pszBuffer, cbBuffer, szPath, static_cast<size_t>(cch));
  // Without /proc: the name the program was started with, made absolute.
  int iErr = errno;
  const char *pszExec = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
  if (pszExec == nullptr || realpath(pszExec, szPath) == nullptr)
    return RcFromOsError(static_cast<uint32_t>(iErr != 0 ? iErr : ENOENT));
  return CpProcCopyOut(pszBuffer, cbBuffer, szPath, std::strlen(szPath));
}

uint32_t CpProcOsProcessId() noexcept { return static_cast<uint32_t>(getpid()); }

CPRC CpProcOsVersion(CPOSVERSION *pVersion) noexcept {
  pVersion->lKind = CPOS_LINUX;
  struct utsname uts;
  if (uname(&uts) != 0) return RcFromOsError(static_cast<uint32_t>(errno));
  // "6.8.0-45-generic": major, minor and patch level as the build.
  int32_t *aplPart[] = {&pVersion->lMajor, &pVersion->lMinor, &pVersion->lBuild};
  const char *p = uts.release;
  for (int32_t *pl : aplPart) {
    if (*p < '0' || *p > '9') break;
    long l = 0;
    while (*p >= '0' && *p <= '9') {
      if (l < INT32_MAX / 10) l = l * 10 + (*p - '0');
      ++p;
    }
    *pl = static_cast<int32_t>(l);
    if (*p != '.') break;
    ++p;
  }
  size_t cch = strnlen(uts.release, sizeof uts.release);
  if (cch >= sizeof pVersion->szServiceLevel) cch = sizeof pVersion->szServiceLevel - 1;
  std::memcpy(pVersion->szServiceLevel, uts.release, cch);
  return CP_OK;
}

uint32_t CpProcOsLastError() noexcept { return static_cast<uint32_t>(errno); }

int32_t CpProcOsErrorText(uint32_t ulError, char *pszBuffer, size_t cbBuffer) noexcept {
  char szText[256];
  szText[0] = '\0';
  const char *psz = CpProcErrPick(strerror_r(static_cast<int>(ulError), szText, sizeof szText), szText);
  if (psz == nullptr || *psz == '\0') {
    std::snprintf(szText, sizeof szText, "error %u", ulError);
    psz = szText;
  }
  size_t cch = std::strlen(psz);
  if (cch >= cbBuffer) cch = cbBuffer - 1;
  std::memmove(pszBuffer, psz, cch);
  pszBuffer[cch] = '\0';
  return static_cast<int32_t>(cch);
}

void CpProcOsSleep(uint32_t ulMilliseconds) noexcept {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ulMilliseconds / 1000);
  ts.tv_nsec = static_cast<long>(ulMilliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

CPRC CpProcOsBell() noexcept {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return CPERR_NOT_SUPPORTED;
  ssize_t cb;
  do {
    cb = write(fd, "\a", 1);
  } while (cb < 0 && errno == EINTR);
  close(fd);
  return cb == 1 ? CP_OK : CPERR_NOT_SUPPORTED;
}

CPRC CpProcOsCreatePipe(int32_t fStdout, int32_t lSize, HCPFILE *phRead, HCPFILE *phWrite) noexcept {
  int afd[2];
  if (pipe2(afd, O_CLOEXEC) != 0) return CPERR_OUT_OF_RESOURCES;
  // The size is a wish: the kernel rounds it and caps what a user may ask.
  int cbCur = fcntl(afd[0], F_GETPIPE_SZ);
  if (cbCur >= 0 && lSize > cbCur) (void)fcntl(afd[0], F_SETPIPE_SZ, lSize);
  // The standard handle is a duplicate without close-on-exec, so that the
  // programs this process starts inherit it.
  int fdEnd = fStdout ? afd[1] : afd[0];
  int fdStd = fStdout ? STDOUT_FILENO : STDIN_FILENO;
  int r;
  do {
    r = dup2(fdEnd, fdStd);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    close(afd[0]);
    close(afd[1]);
    return CPERR_OUT_OF_RESOURCES;
  }
  if (phRead != nullptr)
    *phRead = afd[0];
  else
    close(afd[0]);
  if (phWrite != nullptr)
    *phWrite = afd[1];
  else
    close(afd[1]);
  return CP_OK;
}

CPRC CpThreadOsCreate(const CPMEMHOOKS *pHooks, uint32_t *pulTid, PFNCPTHREAD pfnStart, uint32_t cbStack,
                      void *pArg) noexcept {
  auto *pRec = static_cast<CpThreadRec *>(pHooks->AllocZero(sizeof(CpThreadRec)));
  if (pRec == nullptr) return CPERR_ERROR;
  pRec->pHooks = pHooks;
  CpThreadStart start{pfnStart, pArg, pRec, 0, false};

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    pHooks->Free(pRec);
    return CPERR_ERROR;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (cbStack > 0) {
    // The system wants at least its minimum, in whole pages.
    uint64_t cb = cbStack < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : cbStack;
    long cbPage = sysconf(_SC_PAGESIZE);
    if (cbPage > 0) cb = (cb + static_cast<uint64_t>(cbPage) - 1) / static_cast<uint64_t>(cbPage) *
                         static_cast<uint64_t>(cbPage);
    rc = pthread_attr_setstacksize(&attr, static_cast<size_t>(cb));
  }
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, CpThreadMain, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    pHooks->Free(pRec);
    return CPERR_ERROR;
  }

  uint32_t ulTid;
  {
    CpThreadLock lock;
    while (!start.fStarted) pthread_cond_wait(&g_cvThreads, &g_mtxThreads);
    ulTid = static_cast<uint32_t>(start.tid);
  }
  *pulTid = ulTid;
  return CP_OK;
}

uint32_t CpThreadOsId() noexcept { return static_cast<uint32_t>(gettid()); }

CPRC CpThreadOsWait(uint32_t ulTid, int32_t fWait) noexcept {
  auto tid = static_cast<pid_t>(ulTid);
  CpThreadLock lock;
  for (;;) {
    CpThreadRec **pp = CpThreadFind(tid);
    if (pp == nullptr) return RcFromOsError(ESRCH);
    CpThreadRec *pRec = *pp;
    if (pRec->fDone) {
      *pp = pRec->pNext;
      pRec->pHooks->Free(pRec);
      return CP_OK;
    }
    if (!fWait) return RcFromOsError(EBUSY);
    pthread_cond_wait(&g_cvThreads, &g_mtxThreads);
  }
}

// Acting on another thread without its agreement has no safe form with
// pthreads; the system itself never asks for it.
CPRC CpThreadOsSuspend(uint32_t) noexcept { return CPERR_NOT_SUPPORTED; }
CPRC CpThreadOsResume(uint32_t) noexcept { return CPERR_NOT_SUPPORTED; }
CPRC CpThreadOsKill(uint32_t) noexcept { return CPERR_NOT_SUPPORTED; }

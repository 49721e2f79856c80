// Portable level of the process helpers: the program's name, directory and
// path, the process id, the system's version and last error, sleeping, the
// bell, the temporary directory, running programs, pipes, and the date, time
// stamps and time arithmetic on CPTIME records. The system calls are in
// posix/cpprocos.
#include "cpproc.h"
#include "cp/cpproc_int.h"
#include "cp/cptime.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cp/cperr.h"
#include "cpmem.h"
#include "cprc.h"
#include "cp/posix/cpprocos.h"

namespace {

constexpr const char kModule[] = "cpproc.c";
constexpr const char kModuleOs[] = "os2\\cpprocos.c";

// Work buffer for the executable's path: the longest path the system gives.
constexpr size_t kCchPath = PATH_MAX;

// Runs the program named by $0 with "$@" as its arguments: the interpreter
// looks the name up (built-in commands included) but never re-reads an
// argument as command text.
constexpr const char kShellScript[] = "\"$0\" \"$@\"";
constexpr const char kShellPath[] = "/bin/sh";

// Offset of the last separator, or -1.
ptrdiff_t CpProcLastSep(const char *psz, size_t cch) {
  for (size_t i = cch; i > 0; --i)
    if (psz[i - 1] == '/') return static_cast<ptrdiff_t>(i - 1);
  return -1;
}

bool CpProcLocalTime(time_t t, struct tm *pTm) { return localtime_r(&t, pTm) != nullptr; }

// mktime's -1 is also a valid time; an untouched weekday tells a failure.
bool CpProcMakeTime(struct tm *pTm, time_t *pt) {
  pTm->tm_isdst = -1;
  pTm->tm_wday = -1;
  *pt = mktime(pTm);
  return pTm->tm_wday != -1;
}

void CpProcToTm(const CPTIME &t, struct tm *pTm) {
  std::memset(pTm, 0, sizeof *pTm);
  pTm->tm_year = t.usYear >= 1900 ? t.usYear - 1900 : t.usYear;
  pTm->tm_mon = t.ucMonth > 0 ? t.ucMonth - 1 : 0;
  pTm->tm_mday = t.ucDay;
  pTm->tm_hour = t.ucHour;
  pTm->tm_min = t.ucMinute;
  pTm->tm_sec = t.ucSecond;
}

unsigned CpProcClamp(unsigned u, unsigned uMax) { return u > uMax ? uMax : u; }

}  // namespace

CPRC CpProcModuleName(char *pszBuffer, int32_t cbBuffer) noexcept {
  if (pszBuffer == nullptr || cbBuffer <= 0) return CPERR_ILLEGAL_PARAMETER;
  return CpProcOsModuleName(pszBuffer, static_cast<size_t>(cbBuffer));
}

CPRC CpProcProgramDir(char *pszBuffer, int32_t cbBuffer) noexcept {
  if (pszBuffer == nullptr || cbBuffer <= 0) return CPERR_ILLEGAL_PARAMETER;
  char szPath[kCchPath];
  CPRC rc = CpProcModuleName(szPath, static_cast<int32_t>(sizeof szPath));
  if (rc != CP_OK) return rc;
  size_t cch = std::strlen(szPath);
  ptrdiff_t iSep = CpProcLastSep(szPath, cch);
  // The root keeps its separator; a name without a directory has none.
  size_t cchDir = iSep < 0 ? 0 : iSep == 0 ? 1 : static_cast<size_t>(iSep);
  if (cchDir >= static_cast<size_t>(cbBuffer)) return CPERR_BUFFER_TOO_SMALL;
  std::memcpy(pszBuffer, szPath, cchDir);
  pszBuffer[cchDir] = '\0';
  return CP_OK;
}

extern "C" CPAPI CPRC ProcQueryModuleName(char *pszBuffer, int32_t cbBuffer) noexcept {
  return CpProcModuleName(pszBuffer, cbBuffer);
}

extern "C" CPAPI CPRC ProcQueryProgramDir(char *pszBuffer, int32_t cbBuffer) noexcept {
  const CPRC rc = CpProcProgramDir(pszBuffer, cbBuffer);
  if (rc == CPERR_BUFFER_TOO_SMALL) return CpErrRecord(kModule, __LINE__, rc);
  return rc;
}

extern "C" CPAPI CPRC ProcQueryProgramPath(char *pszBuffer, int32_t cbBuffer) noexcept {
  if (pszBuffer == nullptr || cbBuffer <= 0) return CPERR_ILLEGAL_PARAMETER;
  pszBuffer[0] = '\0';
  char szPath[kCchPath];
  CPRC rc = CpProcModuleName(szPath, static_cast<int32_t>(sizeof szPath));
  if (rc != CP_OK) return rc;
  size_t cch = std::strlen(szPath);
  size_t iName = static_cast<size_t>(CpProcLastSep(szPath, cch) + 1);
  // The extension starts at the name's last dot; a leading dot names a hidden file.
  for (size_t i = cch; i > iName + 1; --i) {
    if (szPath[i - 1] == '.') {
      cch = i - 1;
      break;
    }
  }
  if (cch >= static_cast<size_t>(cbBuffer)) return CPERR_BUFFER_TOO_SMALL;
  std::memcpy(pszBuffer, szPath, cch);
  pszBuffer[cch] = '\0';
  return CP_OK;
}

extern "C" CPAPI CPRC ProcQueryProcessId(uint32_t *pulPid) noexcept {
  if (pulPid == nullptr) return CPERR_ILLEGAL_PARAMETER;
  *pulPid = CpProcOsProcessId();
  return CP_OK;
}

extern "C" CPAPI CPRC ProcQueryOsVersion(CPOSVERSION *pVersion) noexcept {
  if (pVersion == nullptr) return CPERR_ILLEGAL_PARAMETER;
  std::memset(pVersion, 0, sizeof *pVersion);
  return CpProcOsVersion(pVersion);
}

extern "C" CPAPI uint32_t ProcLastSystemError(void) noexcept { return CpProcOsLastError(); }

extern "C" CPAPI int32_t ProcSystemErrorText(uint32_t ulError, char *pszBuffer, int32_t cbBuffer) noexcept {
  if (pszBuffer == nullptr || cbBuffer <= 0) return 0;
  return CpProcOsErrorText(ulError, pszBuffer, static_cast<size_t>(cbBuffer));
}

extern "C" CPAPI CPRC ProcSleep(uint32_t ulMilliseconds) noexcept {
  CpProcOsSleep(ulMilliseconds);
  return CP_OK;
}

extern "C" CPAPI CPRC ProcBeep(uint32_t ulFrequency, uint32_t ulDuration) noexcept {
  // The range the system's tone generator takes; a bell has no pitch of its own.
  if (ulFrequency < 37 || ulFrequency > 32767) return CPERR_ILLEGAL_PARAMETER;
  const CPRC rc = CpProcOsBell();
  if (rc != CP_OK) return rc;
  CpProcOsSleep(ulDuration);
  return CP_OK;
}

extern "C" CPAPI CPRC ProcCreatePipe(int32_t fStdout, int32_t lSize, HCPFILE *phRead, HCPFILE *phWrite) noexcept {
  if (phRead != nullptr) *phRead = HCPFILE_NONE;
  if (phWrite != nullptr) *phWrite = HCPFILE_NONE;
  if ((phRead == nullptr && phWrite == nullptr) || lSize <= 0) return CPERR_ILLEGAL_PARAMETER;
  return CpProcOsCreatePipe(fStdout, lSize, phRead, phWrite);
}

extern "C" CPAPI CPRC ProcQueryTempDir(char *pszBuffer, int32_t cbBuffer) noexcept {
  if (pszBuffer == nullptr || cbBuffer <= 0) return CPERR_ILLEGAL_PARAMETER;
  const char *pszDir = std::getenv("TMP");
  if (pszDir == nullptr || *pszDir == '\0') pszDir = std::getenv("TEMP");
  if (pszDir == nullptr || *pszDir == '\0') pszDir = ".";
  auto cb = static_cast<size_t>(cbBuffer);
  std::memset(pszBuffer, 0, cb);
  // A cut name would be another directory, and an unterminated one unreadable.
  size_t cch = strnlen(pszDir, cb);
  if (cch >= cb) return CPERR_BUFFER_TOO_SMALL;
  std::memcpy(pszBuffer, pszDir, cch);
  return CP_OK;
}

extern "C" CPAPI int32_t ProcExecute(uint32_t flFlags, char *const apszArgs[], int32_t *plErrno) noexcept {
  if ((flFlags & (PROC_EXEC_DIRECT | PROC_EXEC_SHELL)) == 0) return static_cast<int32_t>(CPERR_ILLEGAL_USAGE);
  if (apszArgs == nullptr || apszArgs[0] == nullptr || apszArgs[0][0] == '\0')
    return static_cast<int32_t>(CPERR_ILLEGAL_PARAMETER);

  int32_t lExit = 0;
  int iErrno = 0;
  CPRC rc;
  if (flFlags & PROC_EXEC_DIRECT) {
    rc = CpProcOsRun(apszArgs[0], apszArgs, true, &lExit, &iErrno);
  } else {
    uint64_t cArgs = 0;
    while (apszArgs[cArgs] != nullptr) ++cArgs;
    // "sh", "-c", the script, the caller's vector and the terminating NULL.
    uint64_t cbVector = (cArgs + 4) * sizeof(char *);
    char **apszShell = nullptr;
    if (cbVector <= UINT32_MAX)
      apszShell = static_cast<char **>(MemGetHooks()->Alloc(static_cast<uint32_t>(cbVector)));
    if (apszShell == nullptr) return static_cast<int32_t>(CpErrRecord(kModuleOs, __LINE__, CPERR_OUT_OF_MEMORY));
    apszShell[0] = const_cast<char *>("sh");
    apszShell[1] = const_cast<char *>("-c");
    apszShell[2] = const_cast<char *>(kShellScript);
    for (uint64_t i = 0; i <= cArgs; ++i) apszShell[3 + i] = apszArgs[i];
    rc = CpProcOsRun(kShellPath, apszShell, false, &lExit, &iErrno);
    MemGetHooks()->Free(apszShell);
  }
  if (rc != CP_OK) {
    if (plErrno != nullptr) *plErrno = iErrno;
    return static_cast<int32_t>(CPERR_ERROR);
  }
  return lExit;
}

extern "C" CPAPI CPRC ProcQueryDate(CPTIME *pTime) noexcept {
  if (pTime == nullptr) return CPERR_ILLEGAL_PARAMETER;
  struct tm tm;
  if (!CpProcLocalTime(time(nullptr), &tm)) return CPERR_ERROR;
  pTime->usYear = static_cast<uint16_t>(tm.tm_year + 1900);
  pTime->ucMonth = static_cast<uint8_t>(tm.tm_mon + 1);
  pTime->ucDay = static_cast<uint8_t>(tm.tm_mday);
  return CP_OK;
}

extern "C" CPAPI CPRC ProcQueryTimeOfDay(uint8_t *pucTime) noexcept {
  if (pucTime == nullptr) return CPERR_ILLEGAL_PARAMETER;
  struct timespec ts;
  struct tm tm;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || !CpProcLocalTime(ts.tv_sec, &tm)) return CPERR_ERROR;
  pucTime[0] = static_cast<uint8_t>(tm.tm_hour);
  pucTime[1] = static_cast<uint8_t>(tm.tm_min);
  pucTime[2] = static_cast<uint8_t>(tm.tm_sec);
  pucTime[3] = static_cast<uint8_t>(ts.tv_nsec / 10000000L);
  return CP_OK;
}

extern "C" CPAPI CPRC TimeQueryNow(CPTIME *pTime) noexcept {
  if (pTime == nullptr) return CPERR_ILLEGAL_PARAMETER;
  struct tm tm;
  if (!CpProcLocalTime(time(nullptr), &tm)) return CPERR_ERROR;
  CpTimeFromTm(pTime, tm);
  return CP_OK;
}

extern "C" CPAPI int32_t TimeFormatStamp(char *pszBuffer, const CPTIME *pTime) noexcept {
  if (pszBuffer == nullptr) return 0;
  if (pTime == nullptr) {
    pszBuffer[0] = '\0';
    return 0;
  }
  char szStamp[32];
  int cch = std::snprintf(szStamp, sizeof szStamp, "%04u%02u%02u%02u%02u%02u%02u", CpProcClamp(pTime->usYear, 9999),
                          CpProcClamp(pTime->ucMonth, 99), CpProcClamp(pTime->ucDay, 99),
                          CpProcClamp(pTime->ucHour, 99), CpProcClamp(pTime->ucMinute, 99),
                          CpProcClamp(pTime->ucSecond, 99), CpProcClamp(pTime->ucHundredths, 99));
  std::memcpy(pszBuffer, szStamp, 17);
  return cch;
}

extern "C" CPAPI int32_t TimeCompare(const CPTIME *pFirst, const CPTIME *pSecond) noexcept {
  if (pFirst == nullptr || pSecond == nullptr) return (pFirst != nullptr) - (pSecond != nullptr);
  char szFirst[17];
  char szSecond[17];
  TimeFormatStamp(szFirst, pFirst);
  TimeFormatStamp(szSecond, pSecond);
  int i = std::strcmp(szFirst, szSecond);
  return i < 0 ? -1 : i > 0 ? 1 : 0;
}

extern "C" CPAPI CPRC TimeDiffSeconds(const CPTIME *pFirst, const CPTIME *pSecond, double *pdSeconds) noexcept {
  if (pFirst == nullptr || pSecond == nullptr || pdSeconds == nullptr) return CPERR_ILLEGAL_PARAMETER;
  if (pFirst->usYear < 1970 || pFirst->usYear > 2037 || pSecond->usYear < 1970 || pSecond->usYear > 2037)
    return CPERR_ILLEGAL_PARAMETER;
  struct tm tmFirst;
  struct tm tmSecond;
  CpProcToTm(*pFirst, &tmFirst);
  CpProcToTm(*pSecond, &tmSecond);
  time_t tFirst;
  time_t tSecond;
  if (!CpProcMakeTime(&tmFirst, &tFirst) || !CpProcMakeTime(&tmSecond, &tSecond)) return CPERR_ILLEGAL_PARAMETER;
  *pdSeconds = difftime(tFirst, tSecond);
  return CP_OK;
}

extern "C" CPAPI CPRC TimeAdd(CPTIME *pResult, const CPTIME *pTime, const CPTIME *pDuration) noexcept {
  if (pResult == nullptr || pTime == nullptr || pDuration == nullptr) return CPERR_ILLEGAL_PARAMETER;
  struct tm tm;
  CpProcToTm(*pTime, &tm);
  // The duration's fields are counts: no calendar adjustment.
  tm.tm_year += pDuration->usYear;
  tm.tm_mon += pDuration->ucMonth;
  tm.tm_mday += pDuration->ucDay;
  tm.tm_hour += pDuration->ucHour;
  tm.tm_min += pDuration->ucMinute;
  tm.tm_sec += pDuration->ucSecond;
  time_t t;
  struct tm tmOut;
  if (!CpProcMakeTime(&tm, &t) || !CpProcLocalTime(t, &tmOut)) return CPERR_ILLEGAL_PARAMETER;
  if (tmOut.tm_year + 1900 < 0 || tmOut.tm_year + 1900 > UINT16_MAX) return CPERR_ILLEGAL_PARAMETER;
  CpTimeFromTm(pResult, tmOut);
  return CP_OK;
}

// Trace instances: start and end, the choice, checking and opening of the
// trace file, configuration from the caller and from environment variables,
// the setters and the instance lock.
//
// The default instance is shared by every component of the process, and
// batch hosts open and close filter handles (each starting and ending it) on
// many threads at once. Its start, end, use count and every access to it are
// therefore serialised by one process-wide recursive lock, taken before the
// instance's own mutex; allocated instances rely on their mutex alone.
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cpfsys.h"
#include "cpmem.h"
#include "cpproc.h"
#include "cprc.h"
#include "cpstring.h"
#include "cp/cpfsys_int.h"
#include "cp/cpproc_int.h"
#include "cp/cpstack_int.h"
#include "cp/cptrace_int.h"
#include "cp/sembase_int.h"
#include "cp/posix/cpfioos.h"

// Manages the life of trace instances, either the static default or one allocated for a caller's
// hook. TrcInitExtended does the starting for the other init functions: it makes the mutex, picks
// file and directory, lets the environment override them, and marks the instance initialised last.
// Later calls are bracketed by TrcAccess and _TrcRelease, and TrcTerminate takes the instance
// apart when its use count runs out. Changes of directory or of keep-open mode go through
// CpTrcUseDir and CpTrcSetKeepOpen, which decide what happens to the open stream. This counter is
// shared by the whole process, not kept per instance.
std::atomic<int32_t> g_lTrcSuppress{0};

namespace {

// Copied whole into an instance before its first start, so nothing from an earlier run of the
// default instance, such as options or component name, carries over.
constexpr TRCINSTANCE kTrcTemplate = {
    0, TRC_DEFAULT_LEVEL, "cptrace",         "", "", nullptr, 0, 0, 0, 0, 0, 0, TRC_DEFAULT_LINE, nullptr, 0,
    0, nullptr,           TRC_DEFAULT_INDENT};

constexpr const char kFallbackProgram[] = "cptracex";
constexpr const char kFallbackFile[] = "cptracex.trc";
constexpr const char kEnvPath[] = "CPTRACEPATH";
constexpr const char kEnvKeepOpen[] = "CPTRACEKEEPOPEN";
constexpr const char kEnvLevel[] = "CPTRACE";
constexpr const char kEnvDebug[] = "CPTRACEDEBUG";
constexpr const char kDefaultFromEnvComponent[] = "TEST";
// Room for "CP.<component>.TRACE.FILENAME" with the longest component name.
constexpr size_t kCchEnvName = TRC_COMPONENT_SIZE + 32;

TRCINSTANCE g_trcDefault = kTrcTemplate;

// Never destroyed, so that records written while the process ends still find it.
std::recursive_mutex &CpTrcDefaultLock() noexcept {
  alignas(std::recursive_mutex) static unsigned char s_abStorage[sizeof(std::recursive_mutex)];
  // The lock is built in static storage and just a pointer to it is static, so no destructor is
  // registered for process exit. Initialisation of a local static also makes the first call from
  // several threads build it once.
  static std::recursive_mutex *s_pLock = new (s_abStorage) std::recursive_mutex;
  return *s_pLock;
}

// Holds the process-wide lock of the default instance for a scope; does
// nothing for allocated instances.
class CpTrcDefaultGuard {
 public:
  // The decision is made once by address and kept in m_fHeld, so the destructor never looks at the
  // instance again. TrcTerminate depends on this when it frees an allocated instance while its
  // guard is still in scope.
  explicit CpTrcDefaultGuard(const TRCINSTANCE *pInst) noexcept : m_fHeld(pInst == &g_trcDefault) {
    if (m_fHeld) CpTrcDefaultLock().lock();
  }
  ~CpTrcDefaultGuard() {
    if (m_fHeld) CpTrcDefaultLock().unlock();
  }
  CpTrcDefaultGuard(const CpTrcDefaultGuard &) = delete;
  CpTrcDefaultGuard &operator=(const CpTrcDefaultGuard &) = delete;

 private:
  bool m_fHeld;
};

// The variable is read on each call. StrIsTrue compares beginnings, so "yes", "TRUE" and "10" all
// switch the diagnostics on, while an unset variable leaves them off.
bool CpTrcSinkEnabled() noexcept { return StrIsTrue(std::getenv(kEnvDebug)) != 0; }

// A null source is copied as an empty string, so callers may pass optional text directly.
void CpTrcCopy(char *pszDst, size_t cbDst, const char *pszSrc) noexcept {
  StrCopyBounded(pszDst, static_cast<int32_t>(cbDst), pszSrc != nullptr ? pszSrc : "");
}

// The name the system is given: the path helpers write '\' as separator.
void CpTrcOsName(char (&szOs)[FS_MAXPATH], const char *pszName) noexcept {
  CpTrcCopy(szOs, sizeof szOs, pszName);
  for (char *p = szOs; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
}

// Full name of the trace file in the directory in force.
CPRC CpTrcFullName(const TRCINSTANCE *pInst, char (&szOs)[FS_MAXPATH]) noexcept {
  char szFull[FS_MAXPATH];
  CPRC rc = CpFsJoinPath(szFull, pInst->szDirectory, pInst->szFileName);
  if (rc != CP_OK) return rc;
  CpTrcOsName(szOs, szFull);
  return CP_OK;
}

// Trace directories may be shared with others (a world-writable CPTRACEPATH):
// the file is opened without following links, a fresh one created anew.
FILE *CpTrcFopen(const char *pszOsName, bool fAppend) noexcept {
  return CpFioOsOpenPrivateStream(pszOsName, !fAppend);
}

// Clearing pFile makes a second close harmless and tells CpTrcUseDir and CpTrcSetKeepOpen that no
// stream is open.
void CpTrcCloseFile(TRCINSTANCE *pInst) noexcept {
  if (pInst->pFile != nullptr) {
    std::fclose(pInst->pFile);
    pInst->pFile = nullptr;
  }
}

// The name is built from the directory in force, so CpTrcUseDir must have settled szDirectory
// before calling this.
void CpTrcRemoveFile(const TRCINSTANCE *pInst) noexcept {
  char szOs[FS_MAXPATH];
  CPRC rc = CpTrcFullName(pInst, szOs);
  if (rc != CP_OK) {
    CpTrcSink("Error building trace file name (Rc = '%ld')", static_cast<long>(rc));
    return;
  }
  CpFioOsRemoveName(szOs);
}

// Makes a directory the one in force when the trace file can be opened there
// (or, without opening, at once). A failed move of a started trace leaves its
// file as it stands: the records written so far are not thrown away.
CPRC CpTrcUseDir(TRCINSTANCE *pInst, const char *pszDir, bool fOpen) noexcept {
  if (pszDir == nullptr) pszDir = "";
  // Without opening there is nothing to test the directory against, so it is taken unchecked and
  // no existing file is touched.
  if (!fOpen) {
    CpTrcCopy(pInst->szDirectory, sizeof pInst->szDirectory, pszDir);
    return CP_OK;
  }
  const bool fAppend = (pInst->flOptions & TRCOPT_APPEND) != 0;
  char szFull[FS_MAXPATH];
  FILE *pFile = nullptr;
  CPRC rc = CpFsJoinPath(szFull, pszDir, pInst->szFileName);
  if (rc != CP_OK) {
    CpTrcSink("Error building trace file name (Rc = %d)", static_cast<int>(rc));
  } else {
    char szOs[FS_MAXPATH];
    CpTrcOsName(szOs, szFull);
    pFile = CpTrcFopen(szOs, fAppend);
    if (pFile == nullptr) {
      CpTrcSink("Error opening (fopen mode '%s') trace file '%s'", fAppend ? "a" : "w", szOs);
      rc = CPERR_FILE_OPEN;
    } else {
      // The directory is changed only once the file has opened there; after any failure the old
      // one stays in force for the steps below.
      CpTrcCopy(pInst->szDirectory, sizeof pInst->szDirectory, pszDir);
    }
  }

  // Without TRCOPT_KEEPOPEN the open was just a trial, so the stream is closed again.
  if ((pInst->flOptions & TRCOPT_KEEPOPEN) == 0) {
    if (pFile != nullptr) std::fclose(pFile);
    // Unless appending, the file is also removed, so the trace starts with none. On success that
    // is the trial file in the new directory. On failure it happens only before initialisation is
    // complete, when the directory in force can hold nothing but an older run's file; a started
    // trace keeps its records.
    if (!fAppend && (pFile != nullptr || pInst->fInitialized == 0)) CpTrcRemoveFile(pInst);
  } else if (pFile != nullptr) {
    // The old stream is closed only when its replacement exists, so a failed move leaves a
    // kept-open trace writing where it was.
    CpTrcCloseFile(pInst);
    pInst->pFile = pFile;
  } else if (pInst->pFile == nullptr) {
    // The new directory failed and no stream is open, so the one still in force is tried. The
    // result is only reported; the caller still gets the error of the directory it asked for.
    CPRC rcOpen = CpTrcOpenFile(pInst, fAppend);
    if (rcOpen != CP_OK) CpTrcSink("failed to open trace file, CpRc=%d", static_cast<int>(rcOpen));
  }
  return rc;
}

// "<prefix>_<program>" into szVar.
void CpTrcProgramVar(char (&szVar)[kCchEnvName], const char *pszPrefix, const char *pszProgram) noexcept {
  // For example "CPTRACEPATH" and "demo" give "CPTRACEPATH_demo".
  std::snprintf(szVar, sizeof szVar, "%s_%s", pszPrefix, pszProgram);
}

const char *CpTrcGetEnv(const char *pszName) noexcept {
  const char *pszValue = std::getenv(pszName);
  // A variable set to nothing counts as unset, so an empty program-specific variable falls through
  // to the general one in CpTrcProgramEnv.
  return pszValue != nullptr && pszValue[0] != '\0' ? pszValue : nullptr;
}

// The program's own variable, else the general one.
const char *CpTrcProgramEnv(const char *pszGeneral, const char *pszProgram) noexcept {
  const char *pszValue = nullptr;
  if (pszProgram != nullptr) {
    char szVar[kCchEnvName];
    CpTrcProgramVar(szVar, pszGeneral, pszProgram);
    pszValue = CpTrcGetEnv(szVar);
  }
  return pszValue != nullptr ? pszValue : CpTrcGetEnv(pszGeneral);
}

CPRC CpTrcApplyEnvPath(TRCINSTANCE *pInst, bool fOpen) noexcept {
  char szProgram[TRC_PATH_SIZE];
  CPRC rc = CP_OK;
  if (!CpTrcProgramName(szProgram, &rc)) {
    CpTrcSink("query proc name (2), CpRc = %d", static_cast<int>(rc));
    // The fallback name still allows a lookup, under CPTRACEPATH_cptracex, before the general
    // variable.
    CpTrcCopy(szProgram, sizeof szProgram, kFallbackProgram);
  }
  const char *pszDir = CpTrcProgramEnv(kEnvPath, szProgram);
  // No variable is not an error: the directory chosen earlier stays.
  if (pszDir == nullptr) return CP_OK;
  char szOs[FS_MAXPATH];
  CpTrcOsName(szOs, pszDir);
  // A missing directory is only reported here; whether it is accepted is decided by CpTrcUseDir,
  // which refuses it if the file cannot be opened.
  if (!CpFsExists(szOs)) CpTrcSink("Path '%s' from env var doesn't exist", pszDir);
  return CpTrcUseDir(pInst, pszDir, fOpen);
}

// Acts only when the setting changes, so repeating a setting neither reopens nor closes the
// stream.
CPRC CpTrcSetKeepOpen(TRCINSTANCE *pInst, bool fOn) noexcept {
  const bool fWasOn = (pInst->flOptions & TRCOPT_KEEPOPEN) != 0;
  if (fOn && !fWasOn) {
    pInst->flOptions |= TRCOPT_KEEPOPEN;
    // Opens for appending whatever TRCOPT_APPEND says, because the file may already hold records
    // of this trace written while it was being closed after each write.
    return pInst->pFile != nullptr ? CP_OK : CpTrcOpenFile(pInst, true);
  }
  if (!fOn && fWasOn) {
    pInst->flOptions &= ~TRCOPT_KEEPOPEN;
    CpTrcCloseFile(pInst);
  }
  return CP_OK;
}

void CpTrcApplyEnvKeepOpen(TRCINSTANCE *pInst) noexcept {
  char szProgram[TRC_PATH_SIZE];
  CPRC rc = CP_OK;
  // Without the program's name only the general variable applies.
  const bool fProgram = CpTrcProgramName(szProgram, &rc);
  const char *pszValue = CpTrcProgramEnv(kEnvKeepOpen, fProgram ? szProgram : nullptr);
  // The value can switch keep-open off as well as on: any text StrIsTrue rejects, such as "0",
  // overrides TRCOPT_KEEPOPEN from the caller.
  if (pszValue != nullptr) CpTrcSetKeepOpen(pInst, StrIsTrue(pszValue) != 0);
}

// The trace file's name and the directory the caller gives (or the program's).
void CpTrcChooseFile(TRCINSTANCE *pInst, const char *pszFileName, char (&szDir)[FS_MAXPATH]) noexcept {
  // Must run before CpTrcUseDir, which joins pInst->szFileName to each directory it tries.
  char szChosen[FS_MAXPATH];
  if (pszFileName != nullptr && pszFileName[0] != '\0') {
    CpTrcCopy(szChosen, sizeof szChosen, pszFileName);
  } else {
    // With no name from the caller, the program's own module name with the extension trc is used,
    // or the fixed fallback if that cannot be found.
    char szModule[FS_MAXPATH];
    CPRC rc = CpProcModuleName(szModule, static_cast<int32_t>(sizeof szModule));
    if (rc == CP_OK) rc = CpFsReplaceExtension(szChosen, szModule, "trc");
    if (rc != CP_OK) {
      CpTrcSink("query proc name (1), CpRc=%d", static_cast<int>(rc));
      CpTrcCopy(szChosen, sizeof szChosen, kFallbackFile);
    }
  }
  szDir[0] = '\0';
  CPRC rc = CpFsSplitPath(szDir, pInst->szFileName, szChosen);
  // A path that ends in a separator has no file part, so an empty name is treated like a failed
  // split.
  if (rc != CP_OK || pInst->szFileName[0] == '\0') {
    CpTrcSink("Error splitting trace file name '%s' (Rc = %d)", szChosen, static_cast<int>(rc));
    CpTrcCopy(pInst->szFileName, sizeof pInst->szFileName, kFallbackFile);
  }
  // A bare file name goes to the program's directory rather than the current one. If that query
  // fails too, the directory stays empty.
  if (szDir[0] == '\0') {
    rc = CpProcProgramDir(szDir, static_cast<int32_t>(sizeof szDir));
    if (rc != CP_OK) {
      CpTrcSink("query program directory, CpRc=%d", static_cast<int>(rc));
      szDir[0] = '\0';
    }
  }
}

// Gives back what initialisation made when it cannot complete.
void CpTrcUndoInit(TRCINSTANCE *pInst, bool fOwned) noexcept {
  // Leaves pszLine alone, since the one caller comes here when that buffer could not be allocated.
  CpTrcCloseFile(pInst);
  if (pInst->pLineStack != nullptr) {
    CpStkDestroy(pInst->pLineStack);
    pInst->pLineStack = nullptr;
  }
  if (pInst->hMutex != 0) {
    // A mutex this thread owns is released before it is closed, the same order as in TrcTerminate.
    if (fOwned) CpSemMutexRelease(pInst->hMutex);
    CpSemMutexClose(pInst->hMutex);
    pInst->hMutex = 0;
  }
}

// Whether the text holds the upper-case word anywhere, ignoring case.
bool CpTrcContainsWord(const char *pszText, const char *pszWord) noexcept {
  // Matches at any position, without word boundaries: "keepopen,append" contains both option
  // words, and so would "xAPPENDx". The word must be given in upper case, as only the text is
  // folded.
  for (const char *p = pszText; *p != '\0'; ++p) {
    size_t i = 0;
    while (pszWord[i] != '\0' && p[i] != '\0' &&
           (p[i] == pszWord[i] || (p[i] >= 'a' && p[i] <= 'z' && p[i] - 'a' + 'A' == pszWord[i])))
      ++i;
    if (pszWord[i] == '\0') return true;
  }
  return false;
}

uint8_t CpTrcParseLevel(const char *pszValue) noexcept {
  // Clamped to what a byte holds: "300" becomes 255, "-5" becomes 0, and text without a leading
  // number becomes 0. strtol saturates on overflow, so huge numbers clamp the same way.
  long l = std::strtol(pszValue, nullptr, 10);
  if (l < 0) l = 0;
  if (l > UINT8_MAX) l = UINT8_MAX;
  return static_cast<uint8_t>(l);
}

CPRC CpTrcInitFromValues(TRCHOOK *phHook, const char *pszComponent, uint32_t flOptions, const char *pszFile,
                         const char *pszLevel) noexcept {
  CPRC rc = TrcInitExtended(pszComponent, phHook, flOptions, pszFile);
  // The level is set only after a successful start, since before that *phHook is not valid.
  // Without a level text the template's default stays.
  if (rc == CP_OK && pszLevel != nullptr) TrcSetLevel(phHook != nullptr ? *phHook : nullptr, CpTrcParseLevel(pszLevel));
  return rc;
}

}  // namespace

// ---- Shared helpers -----------------------------------------------------------

TRCINSTANCE *CpTrcDefault() noexcept { return &g_trcDefault; }

void CpTrcSink(const char *pszFormat, ...) noexcept {
  // Tested before any formatting, so disabled diagnostics cost one environment lookup.
  if (!CpTrcSinkEnabled()) return;
  va_list args;
  va_start(args, pszFormat);
  std::fputs("cptrace: ", stderr);
  std::vfprintf(stderr, pszFormat, args);
  std::fputc('\n', stderr);
  va_end(args);
}

int32_t CpTrcClockMs() noexcept {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example 12 s and 345678901 ns give 12345. Only the low 32 bits are kept, so the value
  // wraps after about 49.7 days and may be negative; it is of use for differences, not as a time
  // of day.
  const uint64_t ullMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<int32_t>(static_cast<uint32_t>(ullMs));
}

CPRC CpTrcOpenFile(TRCINSTANCE *pInst, bool fAppend) noexcept {
  char szOs[FS_MAXPATH];
  // The name is built before the old stream is closed, so a name that cannot be built leaves the
  // current stream open. A failed open, by contrast, leaves pFile null.
  CPRC rc = CpTrcFullName(pInst, szOs);
  if (rc != CP_OK) {
    CpTrcSink("Error building trace file name (Rc = %d)", static_cast<int>(rc));
    return rc;
  }
  CpTrcCloseFile(pInst);
  pInst->pFile = CpTrcFopen(szOs, fAppend);
  if (pInst->pFile == nullptr) {
    CpTrcSink("Error opening trace file '%s' (Rc = '%ld')", szOs, static_cast<long>(errno));
    return CPERR_FILE_OPEN;
  }
  return CP_OK;
}

// *pRc is written only on failure, which is why callers preset it to CP_OK. On failure the name is
// an empty string, so it can still be printed.
bool CpTrcProgramName(char (&szName)[TRC_PATH_SIZE], CPRC *pRc) noexcept {
  char szModule[FS_MAXPATH];
  char szFile[FS_MAXPATH];
  CPRC rc = CpProcModuleName(szModule, static_cast<int32_t>(sizeof szModule));
  if (rc == CP_OK) rc = CpFsSplitPath(nullptr, szFile, szModule);
  // The empty extension strips the old one, leaving the bare program name used in variable names.
  if (rc == CP_OK) rc = CpFsReplaceExtension(szName, szFile, "");
  if (rc != CP_OK) {
    szName[0] = '\0';
    *pRc = rc;
    return false;
  }
  return true;
}

// ---- The lock -------------------------------------------------------------------

extern "C" CPAPI void TrcAccess(TRCHOOK hHook) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  // Taken before fInitialized is read, and kept on every return below, even when the instance is
  // not initialised. Each TrcAccess on the default instance therefore needs its _TrcRelease.
  if (pInst == &g_trcDefault) CpTrcDefaultLock().lock();
  if (pInst->fInitialized == 0) {
    if (CpTrcSinkEnabled()) {
      char szProgram[TRC_PATH_SIZE];
      CPRC rc = CP_OK;
      CpTrcProgramName(szProgram, &rc);
      CpTrcSink("TrcAccess: Trace instance for '%s' not initialized", szProgram);
    }
    return;
  }
  if (pInst->hMutex == 0) {
    CpTrcSink("Mutex not initialized");
    return;
  }
  CPRC rc = CpSemMutexRequest(pInst->hMutex, SEM_INDEFINITE_WAIT);
  // CPERR_OWNER_DIED is treated as having obtained the mutex. Other errors are reported and the
  // caller carries on, as this function has no result to return.
  if (rc != CP_OK && rc != CPERR_OWNER_DIED)
    CpTrcSink("Error requesting mutex sem %p (Rc = %d)",
              reinterpret_cast<void *>(static_cast<uintptr_t>(pInst->hMutex)), static_cast<int>(rc));
}

extern "C" CPAPI void _TrcRelease(TRCHOOK hHook) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  // Tests the same conditions as TrcAccess, so the mutex is released only where it would have been
  // requested.
  if (pInst->fInitialized != 0) {
    if (pInst->hMutex == 0) {
      CpTrcSink("Mutex sem not initialized");
    } else {
      CPRC rc = CpSemMutexRelease(pInst->hMutex);
      if (rc != CP_OK)
        CpTrcSink("_TrcRelease: Error releasing mutex sem '%p' (Rc = %d)",
                  reinterpret_cast<void *>(static_cast<uintptr_t>(pInst->hMutex)), static_cast<int>(rc));
    }
  }
  // Given back last, the reverse of the order in TrcAccess, and also for an uninitialised
  // instance, because TrcAccess took it there too.
  if (pInst == &g_trcDefault) CpTrcDefaultLock().unlock();
}

// ---- Start and end ----------------------------------------------------------------

extern "C" CPAPI CPRC TrcInitExtended(const char *pszComponent, TRCHOOK *phHook, uint32_t flOptions,
                                      const char *pszFileName) noexcept {
  TRCINSTANCE *pInst = nullptr;
  if (phHook != nullptr) {
    pInst = static_cast<TRCINSTANCE *>(MemGetHooks()->AllocZero(static_cast<uint32_t>(sizeof(TRCINSTANCE))));
    if (pInst == nullptr) return CPERR_OUT_OF_MEMORY;
    *pInst = kTrcTemplate;
    // Tells TrcTerminate to free the memory; the static default instance has 0 here.
    pInst->fAllocated = 1;
  } else {
    pInst = &g_trcDefault;
  }
  // From here on, starts and ends of the default instance cannot overlap. A new allocated instance
  // needs no lock, as no other thread has its address yet.
  CpTrcDefaultGuard guard(pInst);
  if (phHook == nullptr) {
    // Only an instance that is not running is reset; a second start must not wipe the state and
    // use count of a trace already in use.
    if (pInst->fInitialized == 0) *pInst = kTrcTemplate;
    pInst->fAllocated = 0;
  }

  // Further starts of the default instance just add to the count; their component, options and
  // file name are ignored. After two starts the first TrcTerminate only lowers the count to 1 and
  // the second takes the instance down.
  if (++pInst->lUseCount != 1) return CP_OK;

  if (pInst->hMutex != 0) CpTrcSink("Second TrcInitExtended on same trace hook");
  HCPSEM hMutex = 0;
  uint32_t fOwner = 0;
  CPRC rc = CpSemMutexCreate(&hMutex, 1, &fOwner);
  // A missing mutex does not stop the start: the handle stays 0, and TrcAccess and _TrcRelease
  // report that and go on.
  if (rc != CP_OK) {
    CpTrcSink("Error creating semaphore (Rc = %d)", static_cast<int>(rc));
    hMutex = 0;
    fOwner = 0;
  }
  pInst->hMutex = hMutex;

  pInst->flOptions = flOptions;
  if ((flOptions & TRCOPT_STACK) != 0) {
    HCPSTACK hStack = nullptr;
    rc = CpStkCreate(&hStack, MemDestroyBlock, 1);
    if (rc != CP_OK) CpTrcSink("Error creating stack (Rc = %d)", static_cast<int>(rc));
    // Without a stack the trace still starts; a null pLineStack is skipped on cleanup.
    pInst->pLineStack = rc == CP_OK ? hStack : nullptr;
  }

  // A null component keeps the name from the template.
  if (pszComponent != nullptr) CpTrcCopy(pInst->szComponent, sizeof pInst->szComponent, pszComponent);

  char szDir[FS_MAXPATH];
  CpTrcChooseFile(pInst, pszFileName, szDir);
  const bool fOpen = (flOptions & TRCOPT_NOOPEN) == 0;
  // The order sets the precedence: the caller's directory is applied first, then the environment's
  // replaces it if usable. fInitialized must still be 0 here, since CpTrcUseDir uses it to tell a
  // first start from a move. Results are ignored, so a file that cannot be opened does not fail
  // the start.
  CpTrcUseDir(pInst, szDir, fOpen);
  CpTrcApplyEnvPath(pInst, fOpen);
  CpTrcApplyEnvKeepOpen(pInst);

  // The last step that can fail the start, so everything made above is undone in this one place.
  pInst->pszLine = static_cast<char *>(MemGetHooks()->Alloc(pInst->cbLine));
  if (pInst->pszLine == nullptr) {
    CpTrcSink("Error allocating trace line buffer");
    CpTrcUndoInit(pInst, fOwner != 0);
    // *phHook has not been written yet, so the caller never receives a pointer to the freed
    // instance.
    if (pInst->fAllocated != 0) MemGetHooks()->Free(pInst);
    return CPERR_OUT_OF_MEMORY;
  }

  pInst->lStartMs = CpTrcClockMs();
  if (phHook != nullptr) *phHook = pInst;
  // Set once the line buffer, file choice and start time are in place, because TrcAccess and the
  // setters take this flag as proof that the instance is usable.
  pInst->fInitialized = 1;
  // Lets other threads in. If creation did not make this thread the owner, there is nothing to
  // release.
  if (pInst->hMutex != 0 && fOwner != 0) {
    rc = CpSemMutexRelease(pInst->hMutex);
    if (rc != CP_OK)
      CpTrcSink("_TrcInitExtended: Error releasing mutex sem '%x' (Rc = %d)", static_cast<unsigned>(pInst->hMutex),
                static_cast<int>(rc));
  }
  return CP_OK;
}

extern "C" CPAPI CPRC TrcInit(const char *pszComponent, TRCHOOK *phHook) noexcept {
  // With no options and no file name, the trace file is named after the program and the
  // environment may still redirect it.
  return TrcInitExtended(pszComponent, phHook, 0, nullptr);
}

extern "C" CPAPI CPRC TrcInitFromEnv(TRCHOOK *phHook, const char *pszComponent) noexcept {
  if (pszComponent == nullptr) pszComponent = kDefaultFromEnvComponent;
  char szFileVar[kCchEnvName];
  char szLevelVar[kCchEnvName];
  char szOptionsVar[kCchEnvName];
  // The length is kept because snprintf returns what the full name would have needed, which shows
  // whether it was cut.
  const int cchFile = std::snprintf(szFileVar, sizeof szFileVar, "CP.%s.TRACE.FILENAME", pszComponent);
  std::snprintf(szLevelVar, sizeof szLevelVar, "CP.%s.TRACE.LEVEL", pszComponent);
  std::snprintf(szOptionsVar, sizeof szOptionsVar, "CP.%s.TRACE.OPTIONS", pszComponent);
  // Variable names are upper case whatever the caller wrote: component "demo" reads
  // CP.DEMO.TRACE.FILENAME.
  for (char *psz : {szFileVar, szLevelVar, szOptionsVar})
    for (char *p = psz; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');

  // A name cut to the buffer would be another variable.
  const char *pszFile =
      cchFile >= 0 && static_cast<size_t>(cchFile) < sizeof szFileVar ? CpTrcGetEnv(szFileVar) : nullptr;
  // No file name means tracing is not wanted: it is suppressed for the whole process, CP_OK is
  // returned, and *phHook is left as it was.
  if (pszFile == nullptr) {
    TrcSuppress();
    return CP_OK;
  }
  uint32_t flOptions = 0;
  const char *pszOptions = CpTrcGetEnv(szOptionsVar);
  if (pszOptions != nullptr) {
    if (CpTrcContainsWord(pszOptions, "APPEND")) flOptions |= TRCOPT_APPEND;
    if (CpTrcContainsWord(pszOptions, "KEEPOPEN")) flOptions |= TRCOPT_KEEPOPEN;
  }
  return CpTrcInitFromValues(phHook, pszComponent, flOptions, pszFile, std::getenv(szLevelVar));
}

extern "C" CPAPI CPRC TrcInitFromEnvNames(TRCHOOK *phHook, const char *pszComponent, const char *pszFileVar,
                                          const char *pszLevelVar) noexcept {
  // The names are used exactly as given, without the upper-casing of TrcInitFromEnv, and no
  // options are read. A null or empty variable name counts as an unset variable.
  const char *pszFile = pszFileVar != nullptr && pszFileVar[0] != '\0' ? CpTrcGetEnv(pszFileVar) : nullptr;
  if (pszFile == nullptr) {
    TrcSuppress();
    return CP_OK;
  }
  const char *pszLevel = pszLevelVar != nullptr && pszLevelVar[0] != '\0' ? std::getenv(pszLevelVar) : nullptr;
  return CpTrcInitFromValues(phHook, pszComponent, 0, pszFile, pszLevel);
}

extern "C" CPAPI CPRC TrcTerminate(TRCHOOK hHook) noexcept {
  // Under suppression the call ends before the use count is touched. This fits the two environment
  // starts, which suppress instead of creating an instance.
  if (CpTrcSuppressed()) return CP_OK;
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcDefaultGuard guard(pInst);
  // Waits for a thread that is inside the instance, so the count and the teardown below run with
  // the mutex held if there is one.
  TrcAccess(pInst);
  if (--pInst->lUseCount >= 1) {
    _TrcRelease(pInst);
    return CP_OK;
  }
  if (pInst->fInitialized != 0) {
    // Cleared first, while the locks are still held: a thread that next gets the default lock sees
    // the instance as ended and does not reach for its mutex, buffer or stream.
    pInst->fInitialized = 0;
    CpTrcCloseFile(pInst);
    if (pInst->pLineStack != nullptr) {
      CPRC rc = CpStkDestroy(pInst->pLineStack);
      if (rc != CP_OK)
        CpTrcSink("_TrcTerminate: Error destroying stack '%x' (Rc = %d)",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(pInst->pLineStack)), static_cast<int>(rc));
      pInst->pLineStack = nullptr;
    }
    if (pInst->hMutex != 0) {
      // Gives back the request made by TrcAccess above; _TrcRelease would no longer do it, since
      // fInitialized is already 0.
      CPRC rc = CpSemMutexRelease(pInst->hMutex);
      if (rc != CP_OK)
        CpTrcSink("_TrcTerminate: Error releasing mutex sem '%x' (Rc = %d)", static_cast<unsigned>(pInst->hMutex),
                  static_cast<int>(rc));
      rc = CpSemMutexClose(pInst->hMutex);
      if (rc != CP_OK)
        CpTrcSink("Error closing mutex sem '%x' (Rc = %d)", static_cast<unsigned>(pInst->hMutex), static_cast<int>(rc));
      pInst->hMutex = 0;
    }
    MemGetHooks()->Free(pInst->pszLine);
    pInst->pszLine = nullptr;
  } else {
    if (CpTrcSinkEnabled()) {
      char szProgram[TRC_PATH_SIZE];
      CPRC rc = CP_OK;
      CpTrcProgramName(szProgram, &rc);
      CpTrcSink("TrcTerminate: Trace instance for '%s' not initialized", szProgram);
    }
  }
  // The default lock was taken twice (guard and access); the access is given
  // back here, the guard at the end of the scope.
  if (pInst == &g_trcDefault) CpTrcDefaultLock().unlock();
  // Comes last because everything above still reads the instance. The guard's destructor runs
  // later but uses only its own flag.
  if (pInst->fAllocated != 0) MemGetHooks()->Free(pInst);
  return CP_OK;
}

// ---- Settings -------------------------------------------------------------------

extern "C" CPAPI CPRC TrcSetLevelFromEnv(TRCHOOK hHook) noexcept {
  const char *pszValue = CpTrcGetEnv(kEnvLevel);
  // An unset or empty variable leaves the level as it is.
  if (pszValue != nullptr) TrcSetLevel(hHook, CpTrcParseLevel(pszValue));
  return CP_OK;
}

extern "C" CPAPI uint8_t TrcSetLevel(TRCHOOK hHook, uint8_t bLevel) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  uint8_t bPrevious;
  {
    CpTrcLock lock(pInst);
    bPrevious = pInst->bLevel;
    pInst->bLevel = bLevel;
  }
  // Replaces the suppression counter instead of adjusting it: a level above TRCLVL_FATAL makes it
  // 1, any other makes it 0, whatever TrcSuppress and TrcResume had counted. It acts on the
  // process, not just on this instance.
  g_lTrcSuppress.store(bLevel > TRCLVL_FATAL ? 1 : 0);
  return bPrevious;
}

extern "C" CPAPI CPRC TrcChangeLevel(TRCHOOK hHook, uint8_t bLevel, uint8_t *pbPrevious) noexcept {
  uint8_t bPrevious = TrcSetLevel(hHook, bLevel);
  // The previous level is optional; a null pointer just drops it.
  if (pbPrevious != nullptr) *pbPrevious = bPrevious;
  return CP_OK;
}

extern "C" CPAPI uint8_t TrcQueryLevel(TRCHOOK hHook) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  // The value is read before the lock's destructor runs.
  return pInst->bLevel;
}

extern "C" CPAPI CPRC TrcSetDate(TRCHOOK hHook, int32_t fDate) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  pInst->fDate = fDate != 0 ? 1 : 0;
  return CP_OK;
}

extern "C" CPAPI CPRC TrcSetTime(TRCHOOK hHook, int32_t fTime) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  pInst->fTime = fTime != 0 ? 1 : 0;
  return CP_OK;
}

extern "C" CPAPI CPRC TrcSetIndent(TRCHOOK hHook, int32_t lIndent) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  pInst->lIndent = lIndent;
  return CP_OK;
}

extern "C" CPAPI CPRC TrcSetCloseAfterWrite(TRCHOOK hHook, int32_t fClose) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  // Tested under the lock, so the default instance cannot be ended by another thread between the
  // test and the change.
  if (pInst->fInitialized == 0) return CPERR_NOT_INITIALIZED;
  // The sense is inverted: a nonzero fClose turns keep-open off and closes the stream, while 0
  // turns it on and opens the file for appending.
  return CpTrcSetKeepOpen(pInst, fClose == 0);
}

extern "C" CPAPI CPRC TrcSetPath(TRCHOOK hHook, const char *pszDirectory) noexcept {
  if (pszDirectory == nullptr) return CPERR_ILLEGAL_PARAMETER;
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  if (pInst->fInitialized == 0) return CPERR_NOT_INITIALIZED;
  // Opens the file as a test, so on failure the error is returned and the trace goes on in its old
  // directory.
  return CpTrcUseDir(pInst, pszDirectory, true);
}

extern "C" CPAPI CPRC TrcSetPathFromEnv(TRCHOOK hHook) noexcept {
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  if (pInst->fInitialized == 0) return CPERR_NOT_INITIALIZED;
  // Returns CP_OK without changing anything when neither the program's variable nor the general
  // one is set.
  return CpTrcApplyEnvPath(pInst, true);
}

extern "C" CPAPI int32_t TrcIsInitialized(void) noexcept {
  // Waits for a start or end in progress on another thread, so a half-built default instance is
  // not reported. Allocated instances are not covered.
  CpTrcDefaultGuard guard(&g_trcDefault);
  return g_trcDefault.fInitialized != 0 ? 1 : 0;
}

// Counts instead of setting a flag, so nested pairs of TrcSuppress and TrcResume work: after two
// suppressions, one resume leaves the counter at 1.
extern "C" CPAPI void TrcSuppress(void) noexcept { g_lTrcSuppress.fetch_add(1); }

extern "C" CPAPI void TrcResume(void) noexcept { g_lTrcSuppress.fetch_sub(1); }

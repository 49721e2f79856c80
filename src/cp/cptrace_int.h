// Internal: state and helpers shared by the trace's source files (instance
// lookup and lock, the failure sink, the suppression counter, the prefix
// formatter, the millisecond clock).
//
// The trace is a leaf: every module writes its records through it, so what
// it uses itself (paths, the program's name and directory, its mutex, the
// stack of held lines) it reaches only through forms that write no records
// (cpfsys_int.h, cpproc_int.h, sembase_int.h, cpstack_int.h). Nothing it
// calls can enter it again.
#pragma once

#include <atomic>
#include <cstdarg>

#include "cptrace.h"

// The process-wide suppression counter; while it is not 0 nothing is written.
extern std::atomic<int32_t> g_lTrcSuppress;

// The process-wide default instance.
TRCINSTANCE *CpTrcDefault() noexcept;

// The instance a hook names (NULL: the default instance).
inline TRCINSTANCE *CpTrcInstance(TRCHOOK hHook) noexcept { return hHook != nullptr ? hHook : CpTrcDefault(); }

inline bool CpTrcSuppressed() noexcept { return g_lTrcSuppress.load(std::memory_order_relaxed) != 0; }

// The trace's own failures: written nowhere unless CPTRACEDEBUG asks for the
// error stream.
void CpTrcSink(const char *pszFormat, ...) noexcept __attribute__((format(printf, 1, 2)));

// The runtime clock in milliseconds (monotonic, wrapping at 32 bits).
int32_t CpTrcClockMs() noexcept;

// Opens the trace file of an instance ("a" when fAppend, else "w") into pFile.
CPRC CpTrcOpenFile(TRCINSTANCE *pInst, bool fAppend) noexcept;

// The running program's file name without directory and extension; false
// (with the code in *pRc) when it cannot be queried.
bool CpTrcProgramName(char (&szName)[TRC_PATH_SIZE], CPRC *pRc) noexcept;

// The installed prefix formatter (never NULL).
TRCPREFIXFN CpTrcPrefixFormatter() noexcept;

// Holds the lock of an instance for a scope (TrcAccess / _TrcRelease).
class CpTrcLock {
 public:
  explicit CpTrcLock(TRCINSTANCE *pInst) noexcept : m_pInst(pInst) { TrcAccess(pInst); }
  ~CpTrcLock() { _TrcRelease(m_pInst); }
  CpTrcLock(const CpTrcLock &) = delete;
  CpTrcLock &operator=(const CpTrcLock &) = delete;

 private:
  TRCINSTANCE *m_pInst;
};

// Removes white space (blank, tab to carriage return) from the end of a text,
// and with fLeft also from its start.
inline void CpTrcTrim(char *psz, bool fLeft) noexcept {
  auto isSpace = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  size_t cch = 0;
  while (psz[cch] != '\0') ++cch;
  while (cch > 0 && isSpace(psz[cch - 1])) --cch;
  psz[cch] = '\0';
  if (!fLeft) return;
  size_t iStart = 0;
  while (iStart < cch && isSpace(psz[iStart])) ++iStart;
  for (size_t i = 0; iStart > 0 && i + iStart <= cch; ++i) psz[i] = psz[i + iStart];
}

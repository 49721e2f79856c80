// Internal: state and helpers shared by the trace's source files (instance
// lookup and lock, the failure sink, the suppression counter, the prefix
// formatter, the millisecond clock).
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

// Bounds the nesting of trace operations on one thread: a failing lock or
// container call inside the trace writes its own error record through the
// trace, which must not recurse without end.
class CpTrcNest {
 public:
  CpTrcNest() noexcept;
  ~CpTrcNest();
  CpTrcNest(const CpTrcNest &) = delete;
  CpTrcNest &operator=(const CpTrcNest &) = delete;
  bool TooDeep() const noexcept { return m_fTooDeep; }

 private:
  bool m_fTooDeep;
};

// The error record pair written by every failing function.
#include "cperr.h"

#include <cstdarg>
#include <cstdio>

#include "cprc.h"
#include "cptrace.h"

CPRC CpErrRecord(const char *pszModule, int32_t lLine, CPRC rc) noexcept {
  TrcFatal(nullptr, pszModule, lLine, "rc=(0x%0x,%d,%s)", rc, static_cast<int>(rc), RcQueryName(rc));
  TrcDumpStack(nullptr);
  return rc;
}

CPRC CpErrRecordMsg(const char *pszModule, int32_t lLine, const char *pszMsg, CPRC rc) noexcept {
  TrcFatal(nullptr, pszModule, lLine, "%s : rc=(0x%x,%d,%s)", pszMsg != nullptr ? pszMsg : "", rc,
           static_cast<int>(rc), RcQueryName(rc));
  return rc;
}

void CpErrText(const char *pszModule, int32_t lLine, const char *pszFormat, ...) noexcept {
  char szMsg[1024];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(szMsg, sizeof szMsg, pszFormat, args);
  va_end(args);
  TrcFatal(nullptr, pszModule, lLine, "%s", szMsg);
}

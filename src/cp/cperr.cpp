// The error record pair written by every failing function.
#include "cp/cperr.h"

#include <cstdarg>

#include "cp/cprctext.h"
#include "cprc.h"
#include "cptrace.h"

CPRC CpErrRecord(const char *pszModule, int32_t lLine, CPRC rc) noexcept {
  TrcFatal(nullptr, pszModule, lLine, "rc=(0x%0x,%d,%s)", rc, static_cast<int>(rc), CpRcText(rc));
  TrcDumpStack(nullptr);
  return rc;
}

CPRC CpErrRecordMsg(const char *pszModule, int32_t lLine, const char *pszMsg, CPRC rc) noexcept {
  TrcFatal(nullptr, pszModule, lLine, "%s : rc=(0x%x,%d,%s)", pszMsg != nullptr ? pszMsg : "", rc,
           static_cast<int>(rc), CpRcText(rc));
  return rc;
}

void CpErrText(const char *pszModule, int32_t lLine, const char *pszFormat, ...) noexcept {
  // Straight to the record writer, which formats with bounds into its own
  // growing line buffer: one formatting pass and no length cap.
  va_list args;
  va_start(args, pszFormat);
  _TrcWrite(nullptr, TRCF_NORMAL, pszModule, lLine, TRCLVL_FATAL, pszFormat, args, TRCKIND_NORMAL);
  va_end(args);
}

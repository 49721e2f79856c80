// Internal: the error record that every failing function writes before it
// returns its code. Module names and lines are the ones each site reports.
//
// A record's line is one of two kinds. Where a fixed number is given (the
// kLine... constants of each module, such as 1280 in xiobase), it is a
// stable record id that readers of trace files search for, not the source
// line of the call: it stays as it is when the code moves and must not be
// "corrected" to __LINE__. Sites without such an id pass __LINE__. Each
// module says so once where its constants live.
#pragma once

#include "cpbase.h"

// TrcFatal "rc=(0x%0x,%d,%s)" on the default instance, then TrcDumpStack.
// Returns rc so a site can write `return CpErrRecord(kModule, kLine, rc);`.
CPRC CpErrRecord(const char *pszModule, int32_t lLine, CPRC rc) noexcept;

// The variant with a leading message, "%s : rc=(0x%x,%d,%s)", without dump.
CPRC CpErrRecordMsg(const char *pszModule, int32_t lLine, const char *pszMsg, CPRC rc) noexcept;

// A condition reported in words: TrcFatal with a printf-style message only.
void CpErrText(const char *pszModule, int32_t lLine, const char *pszFormat, ...) noexcept
    __attribute__((format(printf, 3, 4)));

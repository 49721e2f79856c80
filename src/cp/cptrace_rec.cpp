// Trace records: the record writer, level texts, the prefix formatter, the
// record operations of each level, entry and exit records, and the dump of
// held entry lines that follows every error record.
//
// A line is formatted with bounds and the line buffer grows (through the
// memory hooks) to hold the whole line, whatever the caller's arguments.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "cpfsys.h"
#include "cpmem.h"
#include "cpproc.h"
#include "cprc.h"
#include "cp/cpfsys_int.h"
#include "cp/cpstack_int.h"
#include "cp/cptrace_int.h"

namespace {

// Room for date, time, prefix and milliseconds; the prefix formatter is
// given what is left of it.
constexpr size_t kCbHead = 512;
constexpr size_t kCchLevelText = 5;

int32_t CpTrcDefaultPrefix(char *pszBuffer, uint32_t cbBuffer, const char *pszLevel, const char *pszFile, int32_t lLine,
                           int32_t /*lReserved*/, int32_t lThread) {
  int cch = std::snprintf(pszBuffer, cbBuffer, "%s %-12.12s %5d T%04X ", pszLevel, pszFile, static_cast<int>(lLine),
                          static_cast<unsigned>(lThread));
  return cch < 0 ? 0 : static_cast<int32_t>(cch);
}

std::atomic<TRCPREFIXFN> g_pfnTrcPrefix{CpTrcDefaultPrefix};

// Five-character text of a level; other levels as their number filled with
// blanks to five characters.
const char *CpTrcLevelText(uint8_t bLevel, char (&szBuffer)[8]) noexcept {
  switch (bLevel) {
    case TRCLVL_LOW: return "LOW  ";
    case TRCLVL_TIME: return "TIME ";
    case TRCLVL_HIGH: return "HIGH ";
    case TRCLVL_INFO: return "INFO ";
    case TRCLVL_WARN: return "WARN ";
    case TRCLVL_ERROR: return "ERROR";
    case TRCLVL_FATAL: return "FATAL";
    default: break;
  }
  int cch = std::snprintf(szBuffer, sizeof szBuffer, "%i", static_cast<int>(bLevel));
  for (size_t i = cch < 0 ? 0 : static_cast<size_t>(cch); i < kCchLevelText; ++i) szBuffer[i] = ' ';
  szBuffer[kCchLevelText] = '\0';
  return szBuffer;
}

// The source file name without its directory.
const char *CpTrcBaseName(const char *pszFile, char (&szName)[FS_MAXPATH]) noexcept {
  if (CpFsSplitPath(nullptr, szName, pszFile) == CP_OK) return szName;
  // Longer than a path buffer: the name after the last separator.
  const char *pszName = pszFile;
  for (const char *p = pszFile; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') pszName = p + 1;
  return pszName;
}

// Appends formatted text to the head, never past its end.
void CpTrcHeadAppend(char (&szHead)[kCbHead], size_t *pcch, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void CpTrcHeadAppend(char (&szHead)[kCbHead], size_t *pcch, const char *pszFormat, ...) {
  const size_t cbRoom = sizeof szHead - *pcch;
  va_list args;
  va_start(args, pszFormat);
  int cch = std::vsnprintf(szHead + *pcch, cbRoom, pszFormat, args);
  va_end(args);
  if (cch > 0) *pcch += static_cast<size_t>(cch) < cbRoom ? static_cast<size_t>(cch) : cbRoom - 1;
}

// Date, time, source prefix and milliseconds, as the mask and switches ask.
size_t CpTrcBuildHead(const TRCINSTANCE *pInst, uint32_t flMask, const char *pszFile, int32_t lLine, uint8_t bLevel,
                      char (&szHead)[kCbHead]) noexcept {
  size_t cch = 0;
  szHead[0] = '\0';
  const bool fDate = (flMask & TRCF_DATE) != 0 && pInst->fDate != 0;
  const bool fTime = (flMask & TRCF_TIME) != 0 && pInst->fTime != 0;
  if (fDate || fTime) {
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr) std::memset(&tm, 0, sizeof tm);
    if (fDate)
      CpTrcHeadAppend(szHead, &cch, "%02d%c%02d%c%4d ", tm.tm_mday, '.', tm.tm_mon + 1, '.', tm.tm_year + 1900);
    if (fTime) CpTrcHeadAppend(szHead, &cch, "%02d%c%02d%c%02d ", tm.tm_hour, ':', tm.tm_min, ':', tm.tm_sec);
  }
  if ((flMask & TRCF_PREFIX) != 0 && pszFile != nullptr) {
    char szName[FS_MAXPATH];
    char szLevel[8];
    const uint32_t cbRoom = static_cast<uint32_t>(sizeof szHead - cch);
    int32_t cchPrefix = CpTrcPrefixFormatter()(szHead + cch, cbRoom, CpTrcLevelText(bLevel, szLevel),
                                               CpTrcBaseName(pszFile, szName), lLine, 0, ThreadQueryNumber());
    if (cchPrefix > 0) cch += static_cast<uint32_t>(cchPrefix) < cbRoom ? static_cast<size_t>(cchPrefix) : cbRoom - 1;
    szHead[cch] = '\0';
  }
  if ((flMask & TRCF_MS) != 0) {
    const int32_t lMs =
        static_cast<int32_t>(static_cast<uint32_t>(CpTrcClockMs()) - static_cast<uint32_t>(pInst->lStartMs));
    CpTrcHeadAppend(szHead, &cch, "ms%8ld ", static_cast<long>(lMs));
  }
  return cch;
}

// Builds the whole line in the instance's line buffer and returns its length,
// or -1 when the record must be dropped.
int64_t CpTrcBuildLine(TRCINSTANCE *pInst, uint32_t flMask, const char *pszFile, int32_t lLine, uint8_t bLevel,
                       const char *pszFormat, va_list args) noexcept {
  char szHead[kCbHead];
  const size_t cchHead = CpTrcBuildHead(pInst, flMask, pszFile, lLine, bLevel, szHead);
  const bool fRaw = (flMask & TRCF_RAW) != 0;
  const uint64_t cIndent = !fRaw && pInst->lDepth > 0 && pInst->lIndent > 0
                               ? static_cast<uint64_t>(pInst->lDepth) * static_cast<uint64_t>(pInst->lIndent)
                               : 0;
  va_list argsMeasure;
  va_copy(argsMeasure, args);
  const int cchMsg = std::vsnprintf(nullptr, 0, pszFormat, argsMeasure);
  va_end(argsMeasure);
  if (cchMsg < 0) {
    CpTrcSink("Error formatting trace line '%s'", pszFormat);
    return -1;
  }
  const uint64_t cbNeeded = cchHead + cIndent + static_cast<uint64_t>(cchMsg) + (fRaw ? 0 : 1) + 1;
  const uint64_t cbFormat = static_cast<uint64_t>(std::strlen(pszFormat)) + 1;
  if (cbNeeded > pInst->cbLine || cbFormat > pInst->cbLine) {
    uint64_t cbNew = cbFormat > pInst->cbLine ? 2 * cbFormat : 0;
    if (cbNew < cbNeeded) cbNew = cbNeeded;
    void *pNew = cbNew <= INT32_MAX ? MemGetHooks()->Realloc(pInst->pszLine, static_cast<uint32_t>(cbNew)) : nullptr;
    if (pNew == nullptr) {
      // The buffer keeps its size and content; only this record is lost.
      CpTrcSink("Unable allocate string buffer, cLen = '%d'", static_cast<int>(cbNew <= INT32_MAX ? cbNew : -1));
      return -1;
    }
    pInst->pszLine = static_cast<char *>(pNew);
    pInst->cbLine = static_cast<uint32_t>(cbNew);
  }
  char *psz = pInst->pszLine;
  size_t cch = cchHead;
  std::memcpy(psz, szHead, cchHead);
  std::memset(psz + cch, ' ', static_cast<size_t>(cIndent));
  cch += static_cast<size_t>(cIndent);
  std::vsnprintf(psz + cch, pInst->cbLine - cch, pszFormat, args);
  cch += static_cast<size_t>(cchMsg);
  if (!fRaw) psz[cch++] = '\n';
  psz[cch] = '\0';
  return static_cast<int64_t>(cch);
}

void CpTrcOutput(TRCINSTANCE *pInst, size_t cchLine) noexcept {
  if ((pInst->flOptions & TRCOPT_KEEPOPEN) == 0) {
    if (pInst->pFile != nullptr) {
      CpTrcSink("unexpected - fh not null at keep open");
      std::fclose(pInst->pFile);
      pInst->pFile = nullptr;
    }
    CPRC rc = CpTrcOpenFile(pInst, true);
    if (rc != CP_OK) {
      CpTrcSink("failed to open trace file at keep open, CpRc=%d", static_cast<int>(rc));
      return;
    }
    std::fwrite(pInst->pszLine, 1, cchLine, pInst->pFile);
    std::fclose(pInst->pFile);
    pInst->pFile = nullptr;
  } else if (pInst->pFile != nullptr) {
    std::fwrite(pInst->pszLine, 1, cchLine, pInst->pFile);
    std::fflush(pInst->pFile);
  }
}

void CpTrcHoldLine(TRCINSTANCE *pInst) noexcept {
  if (pInst->pLineStack == nullptr) return;
  char *pszCopy = MemGetHooks()->StrDup(pInst->pszLine);
  CPRC rc = pszCopy != nullptr ? CpStkPush(pInst->pLineStack, pszCopy) : CPERR_OUT_OF_MEMORY;
  if (rc != CP_OK) {
    CpTrcSink("Error pushing line on stack (Rc = %d)", static_cast<int>(rc));
    MemGetHooks()->Free(pszCopy);
  }
}

void CpTrcDropHeldLine(TRCINSTANCE *pInst) noexcept {
  void *pLine = nullptr;
  CPRC rc = CpStkPop(pInst->pLineStack, &pLine);
  if (rc != CP_OK) {
    CpTrcSink("Error popping line from stack (Rc = %d)", static_cast<int>(rc));
    return;
  }
  MemGetHooks()->Free(pLine);
}

CPRC CpTrcWriteF(TRCHOOK hHook, uint32_t flMask, const char *pszFile, int32_t lLine, uint8_t bLevel, uint32_t ulKind,
                 const char *pszFormat, ...) noexcept __attribute__((format(printf, 7, 8)));
CPRC CpTrcWriteF(TRCHOOK hHook, uint32_t flMask, const char *pszFile, int32_t lLine, uint8_t bLevel, uint32_t ulKind,
                 const char *pszFormat, ...) noexcept {
  va_list args;
  va_start(args, pszFormat);
  _TrcWrite(hHook, flMask, pszFile, lLine, bLevel, pszFormat, args, ulKind);
  va_end(args);
  return CP_OK;
}

}  // namespace

TRCPREFIXFN CpTrcPrefixFormatter() noexcept { return g_pfnTrcPrefix.load(std::memory_order_relaxed); }

extern "C" CPAPI CPRC _TrcWrite(TRCHOOK hHook, uint32_t flMask, const char *pszFile, int32_t lLine, uint8_t bLevel,
                                const char *pszFormat, va_list args, uint32_t ulKind) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  if (pszFormat == nullptr) pszFormat = "";
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  if (pInst->fInitialized == 0 || pInst->pszLine == nullptr) {
    CpTrcSink("Trace not initialized; file '%s', line '%d', text '%s'", pszFile != nullptr ? pszFile : "(null)",
              static_cast<int>(lLine), pszFormat);
    return CP_OK;
  }
  const bool fStack = (pInst->flOptions & TRCOPT_STACK) != 0;
  const bool fFiltered = (flMask & TRCF_LEVEL) != 0 && bLevel < pInst->bLevel;
  const bool fHold = fFiltered && fStack && ulKind == TRCKIND_ENTRY;
  if (!fFiltered || fHold) {
    const int64_t cchLine = CpTrcBuildLine(pInst, flMask, pszFile, lLine, bLevel, pszFormat, args);
    if (cchLine >= 0) {
      if (fHold)
        CpTrcHoldLine(pInst);
      else
        CpTrcOutput(pInst, static_cast<size_t>(cchLine));
    }
  }
  if (ulKind == TRCKIND_EXIT && fStack && pInst->pLineStack != nullptr) CpTrcDropHeldLine(pInst);
  return CP_OK;
}

#define CPTRC_LEVEL_RECORD(name, level, mask)                                                                          \
  extern "C" CPAPI CPRC name(TRCHOOK hHook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) noexcept { \
    if (CpTrcSuppressed()) return CP_OK;                                                                               \
    va_list args;                                                                                                      \
    va_start(args, pszFormat);                                                                                         \
    _TrcWrite(hHook, mask, pszFile, lLine, level, pszFormat, args, TRCKIND_NORMAL);                                    \
    va_end(args);                                                                                                      \
    return CP_OK;                                                                                                      \
  }

CPTRC_LEVEL_RECORD(TrcLow, TRCLVL_LOW, TRCF_NORMAL)
CPTRC_LEVEL_RECORD(TrcTime, TRCLVL_TIME, TRCF_TIMING)
CPTRC_LEVEL_RECORD(TrcHigh, TRCLVL_HIGH, TRCF_NORMAL)
CPTRC_LEVEL_RECORD(TrcInfo, TRCLVL_INFO, TRCF_NORMAL)
CPTRC_LEVEL_RECORD(TrcWarn, TRCLVL_WARN, TRCF_NORMAL)
CPTRC_LEVEL_RECORD(TrcError, TRCLVL_ERROR, TRCF_NORMAL)
CPTRC_LEVEL_RECORD(TrcFatal, TRCLVL_FATAL, TRCF_NORMAL)

#undef CPTRC_LEVEL_RECORD

extern "C" CPAPI CPRC TrcWriteLevel(TRCHOOK hHook, const char *pszFile, int32_t lLine, uint8_t bLevel,
                                    const char *pszFormat, ...) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  va_list args;
  va_start(args, pszFormat);
  _TrcWrite(hHook, TRCF_NORMAL, pszFile, lLine, bLevel, pszFormat, args, TRCKIND_NORMAL);
  va_end(args);
  return CP_OK;
}

extern "C" CPAPI CPRC TrcWrite(TRCHOOK hHook, const char *pszFile, int32_t lLine, uint8_t bLevel, uint32_t flMask,
                               const char *pszFormat, ...) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  va_list args;
  va_start(args, pszFormat);
  _TrcWrite(hHook, flMask, pszFile, lLine, bLevel, pszFormat, args, TRCKIND_NORMAL);
  va_end(args);
  return CP_OK;
}

extern "C" CPAPI CPRC TrcEntry(TRCHOOK hHook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  if (pszFormat == nullptr || pszFormat[0] != '>')
    TrcFatal(hHook, pszFile, lLine, "TrcEntry:Invalid Syntax:Formatstring must begin with '>' !!!");
  va_list args;
  va_start(args, pszFormat);
  _TrcWrite(hHook, TRCF_NORMAL, pszFile, lLine, TRCLVL_LOW, pszFormat, args, TRCKIND_ENTRY);
  va_end(args);
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  if (pInst->fInitialized != 0) ++pInst->lDepth;
  return CP_OK;
}

extern "C" CPAPI CPRC TrcExit(TRCHOOK hHook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  if (pszFormat == nullptr || pszFormat[0] != '<')
    TrcFatal(hHook, pszFile, lLine, "TrcExit:Invalid Syntax:Formatstring must begin with '<' !!!");
  {
    TRCINSTANCE *pInst = CpTrcInstance(hHook);
    CpTrcLock lock(pInst);
    if (pInst->fInitialized != 0 && pInst->lDepth > 0) --pInst->lDepth;
  }
  va_list args;
  va_start(args, pszFormat);
  _TrcWrite(hHook, TRCF_NORMAL, pszFile, lLine, TRCLVL_LOW, pszFormat, args, TRCKIND_EXIT);
  va_end(args);
  return CP_OK;
}

// The lock is held over the whole dump: a held line belongs to the stack and
// another thread's exit record would free it between fetching and writing.
extern "C" CPAPI CPRC TrcDumpStack(TRCHOOK hHook) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  TRCINSTANCE *pInst = CpTrcInstance(hHook);
  CpTrcLock lock(pInst);
  if (pInst->fInitialized == 0 || pInst->pLineStack == nullptr) return CP_OK;
  const int32_t cLines = CpStkQueryCount(pInst->pLineStack);
  for (int32_t i = 0; i < cLines; ++i) {
    void *pLine = nullptr;
    CPRC rc = CpStkQueryItem(pInst->pLineStack, i, &pLine);
    if (rc != CP_OK) {
      CpTrcSink("Error querying stack item (Rc = %d)", static_cast<int>(rc));
      break;
    }
    auto *pszLine = static_cast<char *>(pLine);
    CpTrcTrim(pszLine, false);
    CpTrcWriteF(hHook, TRCF_NORMAL, "", 0, TRCLVL_FATAL, TRCKIND_NORMAL, "%s", pszLine);
  }
  return CP_OK;
}

extern "C" CPAPI TRCPREFIXFN TrcSetPrefixFormatter(TRCPREFIXFN pfnFormatter) noexcept {
  return g_pfnTrcPrefix.exchange(pfnFormatter != nullptr ? pfnFormatter : CpTrcDefaultPrefix);
}

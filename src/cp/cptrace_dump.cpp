// Ready-made trace records: hexadecimal and text dumps of memory blocks, the
// operating system's name and version, and the system's last error.
#include <cstdio>
#include <cstring>

#include "cpproc.h"
#include "cprc.h"
#include "cp/cptrace_int.h"

namespace {

constexpr int32_t kHexPerLine = 8;
constexpr int32_t kTextPerLine = 60;
// "    %08X  " plus 60 characters, or plus 8 times "XX " and 2 blanks and 8 characters.
constexpr size_t kCbDumpLine = 80;

struct CpTrcOsName {
  int32_t lKind;
  const char *pszName;
};

constexpr CpTrcOsName kOsNames[] = {
    {CPOS_WIN3X, "Windows 3.x"},    {CPOS_WIN95, "Windows 95"}, {CPOS_WIN98, "Windows 98"}, {CPOS_WINNT, "Windows NT"},
    {CPOS_WIN2000, "Windows 2000"}, {CPOS_WINXP, "Windows XP"}, {CPOS_OS2, "OS/2"},         {CPOS_LINUX, "Linux"},
    {CPOS_SOLARIS, "Solaris"},      {CPOS_AIX, "AIX"},          {CPOS_OS400, "OS/400"},
};

const char *CpTrcOsKindName(int32_t lKind) noexcept {
  for (const auto &entry : kOsNames)
    if (entry.lKind == lKind) return entry.pszName;
  return "Unknown";
}

// One dump line: offset, optionally the bytes in hexadecimal (padded to a full
// line), then the bytes as characters with control characters as '.'.
void CpTrcDumpLine(char (&szLine)[kCbDumpLine], const unsigned char *pb, int32_t lOffset, int32_t cb,
                   bool fHex) noexcept {
  size_t cch = static_cast<size_t>(std::snprintf(szLine, sizeof szLine, "    %08X  ", static_cast<unsigned>(lOffset)));
  if (fHex) {
    for (int32_t i = 0; i < cb; ++i)
      cch += static_cast<size_t>(std::snprintf(szLine + cch, sizeof szLine - cch, "%02X ", pb[i]));
    for (int32_t i = cb; i < kHexPerLine; ++i) {
      std::memcpy(szLine + cch, "   ", 3);
      cch += 3;
    }
    std::memcpy(szLine + cch, "  ", 2);
    cch += 2;
  }
  for (int32_t i = 0; i < cb; ++i) szLine[cch++] = pb[i] < 32 ? '.' : static_cast<char>(pb[i]);
  szLine[cch] = '\0';
}

void CpTrcDumpBlock(TRCHOOK hHook, const char *pszFile, int32_t lLine, const void *pData, int32_t cbData,
                    int32_t cbPerLine, bool fHex) noexcept {
  if (CpTrcSuppressed() || pData == nullptr || cbData <= 0) return;
  const auto *pb = static_cast<const unsigned char *>(pData);
  char szLine[kCbDumpLine];
  for (int32_t lOffset = 0; lOffset < cbData; lOffset += cbPerLine) {
    const int32_t cb = cbData - lOffset < cbPerLine ? cbData - lOffset : cbPerLine;
    CpTrcDumpLine(szLine, pb + lOffset, lOffset, cb, fHex);
    if (fHex)
      TrcLow(hHook, pszFile, lLine, "%s", szLine);
    else
      TrcInfo(hHook, pszFile, lLine, "%s", szLine);
    if (cbData - lOffset <= cbPerLine) break;
  }
}

CPRC CpTrcLastError(TRCHOOK hHook, const char *pszFile, int32_t lLine, uint8_t bLevel) noexcept {
  // Read first: anything the trace does may change it.
  const uint32_t ulError = ProcLastSystemError();
  if (CpTrcSuppressed()) return CP_OK;
  char szText[256];
  szText[0] = '\0';
  ProcSystemErrorText(ulError, szText, static_cast<int32_t>(sizeof szText));
  CpTrcTrim(szText, true);
  return TrcWriteLevel(hHook, pszFile, lLine, bLevel, "System \"last\" error '%d': '%s'", static_cast<int>(ulError),
                       szText);
}

}  // namespace

extern "C" CPAPI CPRC TrcDump(TRCHOOK hHook, const char *pszFile, int32_t lLine, const void *pData,
                              int32_t cbData) noexcept {
  CpTrcDumpBlock(hHook, pszFile, lLine, pData, cbData, kHexPerLine, true);
  return CP_OK;
}

extern "C" CPAPI CPRC TrcDumpText(TRCHOOK hHook, const char *pszFile, int32_t lLine, const void *pData,
                                  int32_t cbData) noexcept {
  CpTrcDumpBlock(hHook, pszFile, lLine, pData, cbData, kTextPerLine, false);
  return CP_OK;
}

extern "C" CPAPI CPRC TrcOsInfo(TRCHOOK hHook, const char *pszFile, int32_t lLine) noexcept {
  if (CpTrcSuppressed()) return CP_OK;
  CPOSVERSION version;
  std::memset(&version, 0, sizeof version);
  CPRC rc = ProcQueryOsVersion(&version);
  if (rc != CP_OK)
    return TrcHigh(hHook, pszFile, lLine, "Error querying operating system version (Rc = '%ld')",
                   static_cast<long>(rc));
  version.szServiceLevel[sizeof version.szServiceLevel - 1] = '\0';
  return TrcInfo(hHook, pszFile, lLine, "OS: %s Version: %d.%d Build: %d Service Level: %s",
                 CpTrcOsKindName(version.lKind), static_cast<int>(version.lMajor), static_cast<int>(version.lMinor),
                 static_cast<int>(version.lBuild), version.szServiceLevel);
}

extern "C" CPAPI CPRC TrcLastError(TRCHOOK hHook, const char *pszFile, int32_t lLine) noexcept {
  return CpTrcLastError(hHook, pszFile, lLine, TRCLVL_FATAL);
}

extern "C" CPAPI CPRC TrcLastErrorHigh(TRCHOOK hHook, const char *pszFile, int32_t lLine) noexcept {
  return CpTrcLastError(hHook, pszFile, lLine, TRCLVL_HIGH);
}

// File-system helpers, the file level: erasing with its policies, existence,
// permissions, file information, copying and appending, directory creation,
// numbered unique files and searches along a directory list.
//
// Record lines of the module: the kLine... constants here and in
// cpfsys_find.cpp and cpfsys_path.cpp (2488, 1561, 2606, ...) are fixed
// record ids: readers of trace files search for them, so they are not
// positions in these sources and stay as they are when the code moves. Sites
// without such an id use __LINE__.
#include "cpfsys.h"
#include "cp/cpfsys_int.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cp/cperr.h"
#include "cpfio.h"
#include "cp/cptime.h"
#include "cpmem.h"
#include "cpproc.h"
#include "cprc.h"
#include "cp/posix/cpfsysos.h"

namespace {

constexpr const char kModule[] = "cpfsys.c";
constexpr int32_t kLineUniqueOpen = 2488;
constexpr int32_t kLineFreeLibPath = 2782;
constexpr int32_t kLineKeepMissing = 3097;
constexpr int32_t kLineEraseMissing = 3116;
constexpr int32_t kLineRemoveFailed = 3216;
constexpr int32_t kLineSameFirst = 3250;
constexpr int32_t kLineSameSecond = 3257;
constexpr int32_t kLineSameFlag = 3264;

constexpr int kEraseAttempts = 300;
constexpr uint32_t kEraseWaitMs = 200;
constexpr uint32_t kAppendBlock = 61440;
constexpr size_t kSysPath = 4096;

bool CpFsIsEmpty(const char *psz) noexcept { return psz == nullptr || psz[0] == '\0'; }

void CpFsToTime(int64_t llSeconds, CPTIME *pTime) noexcept {
  const time_t t = static_cast<time_t>(llSeconds);
  struct tm tmLocal {};
  std::memset(pTime, 0, sizeof *pTime);
  if (localtime_r(&t, &tmLocal) == nullptr) return;
  CpTimeFromTm(pTime, tmLocal);
}

// A name that ends in ".com", ".exe" or ".cmd", in any case.
bool CpFsHasExecExtension(const char *pszPath) noexcept {
  const char *pszDot = FsFindExtension(pszPath);
  return pszDot != nullptr &&
         (strcasecmp(pszDot, ".com") == 0 || strcasecmp(pszDot, ".exe") == 0 || strcasecmp(pszDot, ".cmd") == 0);
}

// The one integer conversion that a unique-file pattern may hold.
enum class CpFsConv { kNone, kSigned, kUnsigned };

// Accepts exactly one conversion of the form %[-+ #0]*[width][.precision]
// with one of d i u x X o (widths and precisions of up to three digits);
// "%%" is a literal percent. Anything else could make the formatting read
// arguments that are not there.
CpFsConv CpFsCheckPattern(const char *pszPattern) noexcept {
  CpFsConv conv = CpFsConv::kNone;
  int cConv = 0;
  for (const char *p = pszPattern; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    int cDigits = 0;
    while (*p >= '0' && *p <= '9' && cDigits <= 3) ++p, ++cDigits;
    if (cDigits > 3) return CpFsConv::kNone;
    if (*p == '.') {
      ++p;
      cDigits = 0;
      while (*p >= '0' && *p <= '9' && cDigits <= 3) ++p, ++cDigits;
      if (cDigits > 3) return CpFsConv::kNone;
    }
    if (*p == 'd' || *p == 'i')
      conv = CpFsConv::kSigned;
    else if (*p == 'u' || *p == 'x' || *p == 'X' || *p == 'o')
      conv = CpFsConv::kUnsigned;
    else
      return CpFsConv::kNone;
    ++cConv;
  }
  return cConv == 1 ? conv : CpFsConv::kNone;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Formats the checked pattern with one number; false when it does not fit.
bool CpFsFormatName(char *pszOut, const char *pszPattern, CpFsConv conv, int64_t llNumber) noexcept {
  const int cch = conv == CpFsConv::kSigned
                      ? std::snprintf(pszOut, FS_MAXPATH, pszPattern, static_cast<int>(llNumber))
                      : std::snprintf(pszOut, FS_MAXPATH, pszPattern, static_cast<unsigned>(llNumber));
  return cch > 0 && cch < FS_MAXPATH;
}
#pragma GCC diagnostic pop

}  // namespace

bool CpFsExists(const char *pszPath) noexcept {
  return !CpFsIsEmpty(pszPath) && CpFsOsQueryInfo(pszPath, nullptr) == CP_OK;
}

extern "C" CPAPI int32_t FsExists(const char *pszPath) noexcept { return CpFsExists(pszPath) ? 1 : 0; }

extern "C" CPAPI CPRC FsSetReadOnly(const char *pszPath, int32_t fReadOnly) noexcept {
  if (CpFsIsEmpty(pszPath) || CpFsOsSetReadOnly(pszPath, fReadOnly) != CP_OK)
    return CpErrRecord(kModule, __LINE__, FSERR_READONLY);
  return CP_OK;
}

extern "C" CPAPI CPRC FsErase(const char *pszPath, uint8_t fbFlags) noexcept {
  if (pszPath == nullptr) pszPath = "";
  const bool fExists = FsExists(pszPath) != 0;
  if ((fbFlags & FSERASE_KEEP) != 0) {
    if (!fExists && (fbFlags & FSERASE_NOERROR) == 0) {
      CpErrText(kModule, kLineKeepMissing, "keep flag set - would have erased file '%s', but file does not exist",
                pszPath);
      return CPERR_NOT_FOUND;
    }
    return CP_OK;
  }
  if (!fExists) {
    if ((fbFlags & FSERASE_NOERROR) != 0) return CP_OK;
    CpErrText(kModule, kLineEraseMissing, "request to erase non existing file '%s'", pszPath);
    return CPERR_NOT_FOUND;
  }
  if ((fbFlags & FSERASE_RETRY) != 0) {
    bool fWritable = false;
    for (int i = 0; i < kEraseAttempts; ++i) {
      if ((fbFlags & FSERASE_FORCE) != 0 && !fWritable) fWritable = CpFsOsSetReadOnly(pszPath, 0) == CP_OK;
      int iErrno = 0;
      if (CpFsOsRemove(pszPath, &iErrno) == 0) return CP_OK;
      if (iErrno == ENOENT) return CPERR_NOT_FOUND;
      if (i + 1 < kEraseAttempts) ProcSleep(kEraseWaitMs);
    }
    return CPERR_FILE_ERASE;
  }
  CPRC rcKept = CP_OK;
  if ((fbFlags & FSERASE_FORCE) != 0) rcKept = FsSetReadOnly(pszPath, 0);
  int iErrno = 0;
  const int iUnlink = CpFsOsRemove(pszPath, &iErrno);
  if (iUnlink == 0) return rcKept;
  const CPRC rc = CPERR_FILE_ERASE;
  CpErrText(kModule, kLineRemoveFailed, "Failed to remove file '%s' (iUnlinkErrorCode = '%d', errno=%d, CpRc=%d)",
            pszPath, iUnlink, iErrno, static_cast<int>(rc));
  return rc;
}

extern "C" CPAPI CPRC FsRemove(const char *pszPath) noexcept { return FsErase(pszPath, 0); }

extern "C" CPAPI CPRC FsRemoveForce(const char *pszPath) noexcept { return FsErase(pszPath, FSERASE_FORCE); }

extern "C" CPAPI CPRC FsQueryFileInfo(const char *pszPath, uint32_t *pulAttr, uint64_t *pullSize, CPTIME *pCreated,
                                      CPTIME *pWritten) noexcept {
  CpFsOsInfo info{};
  if (CpFsIsEmpty(pszPath) || CpFsOsQueryInfo(pszPath, &info) != CP_OK)
    return CpErrRecord(kModule, __LINE__, CPERR_FILE_INFO);
  if (pullSize != nullptr) *pullSize = info.ullSize;
  if (pCreated != nullptr) CpFsToTime(info.llCreated, pCreated);
  if (pWritten != nullptr) CpFsToTime(info.llWritten, pWritten);
  if (pulAttr != nullptr) {
    uint32_t ulAttr = info.ulType;
    if (info.fReadable != 0) ulAttr |= FSATTR_READ;
    if (info.fWritable != 0) ulAttr |= FSATTR_WRITE;
    if (info.fExecutable != 0 || (info.ulType != FSTYPE_DIR && CpFsHasExecExtension(pszPath)))
      ulAttr |= FSATTR_EXEC;
    *pulAttr = ulAttr;
  }
  return CP_OK;
}

extern "C" CPAPI CPRC FsCopy(const char *pszTarget, const char *pszSource) noexcept {
  if (CpFsIsEmpty(pszTarget) || CpFsIsEmpty(pszSource)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPRC rc = CpFsOsCopy(pszTarget, pszSource);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsAppendFile(const char *pszTarget, const char *pszSource) noexcept {
  char szTarget[kSysPath];
  char szSource[kSysPath];
  if (CpFsOsPath(szTarget, sizeof szTarget, pszTarget) != CP_OK ||
      CpFsOsPath(szSource, sizeof szSource, pszSource) != CP_OK)
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  // Appending a file to itself would read its own growing end forever.
  if (CpFsOsSameFile(pszTarget, pszSource) != 0) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CPMEMHOOKS *pHooks = MemGetHooks();
  char *pbBuf = static_cast<char *>(pHooks->Alloc(kAppendBlock));
  if (pbBuf == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_MEMORY);
  CPRC rc = CP_OK;
  FILE *pIn = std::fopen(szSource, "rbe");
  FILE *pOut = pIn != nullptr ? std::fopen(szTarget, "abe") : nullptr;
  if (pIn == nullptr || pOut == nullptr) {
    rc = CPERR_FILE_OPEN;
  } else {
    for (;;) {
      const size_t cbRead = std::fread(pbBuf, 1, kAppendBlock, pIn);
      if (cbRead > 0 && std::fwrite(pbBuf, 1, cbRead, pOut) != cbRead) {
        rc = CPERR_FILE_WRITE;
        break;
      }
      if (cbRead < kAppendBlock) {
        if (std::ferror(pIn) != 0) rc = CPERR_FILE_READ;
        break;
      }
    }
  }
  if (pOut != nullptr && std::fclose(pOut) != 0 && rc == CP_OK) rc = CPERR_FILE_WRITE;
  if (pIn != nullptr) std::fclose(pIn);
  pHooks->Free(pbBuf);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsMakeDirPath(const char *pszDirPath) noexcept {
  if (CpFsIsEmpty(pszDirPath)) return CP_OK;
  char *pszWork = MemGetHooks()->StrDup(pszDirPath);
  if (pszWork == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_MEMORY);
  // Every level in turn; a level that exists already is the normal case.
  for (char *p = pszWork + 1; *p != '\0'; ++p) {
    if (*p != '/' && *p != '\\') continue;
    const char ch = *p;
    *p = '\0';
    CpFsOsMakeDir(pszWork);
    *p = ch;
  }
  CPRC rc = CpFsOsMakeDir(pszWork);
  // Success means the directory is there, whoever made it.
  CpFsOsInfo info{};
  if (CpFsOsQueryInfo(pszWork, &info) == CP_OK && info.ulType == FSTYPE_DIR) rc = CP_OK;
  else if (rc == CP_OK || rc == CPERR_EXISTS) rc = CPERR_ERROR;
  MemGetHooks()->Free(pszWork);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsMakeDirs(const char *pszPath) noexcept {
  if (CpFsIsEmpty(pszPath)) return CP_OK;
  char szDir[FS_MAXPATH];
  if (CpFsSplitPath(szDir, nullptr, pszPath) != CP_OK) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  return FsMakeDirPath(szDir);
}

extern "C" CPAPI CPRC FsCreateUniqueFile(HCPFILE *phFile, char *pszName, const char *pszPattern, int32_t lFirst,
                                         int32_t lLast) noexcept {
  if (pszPattern == nullptr || std::strlen(pszPattern) >= FS_MAXPATH)
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const int64_t llFirst = lFirst == -1 ? 0 : lFirst;
  const int64_t llLast = lLast == -1 ? 100000 : lLast;
  if (llFirst < 0 || llLast < 0 || llLast - llFirst <= 9) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const CpFsConv conv = CpFsCheckPattern(pszPattern);
  if (conv == CpFsConv::kNone) return CpErrRecord(kModule, __LINE__, CPERR_SYNTAX);
  char szName[FS_MAXPATH];
  char szOther[FS_MAXPATH];
  if (!CpFsFormatName(szName, pszPattern, conv, llLast - 1) || !CpFsFormatName(szOther, pszPattern, conv, llLast - 2))
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (strcasecmp(szName, szOther) == 0) return CpErrRecord(kModule, __LINE__, CPERR_SYNTAX);
  for (int64_t ll = llFirst; ll < llLast; ++ll) {
    if (!CpFsFormatName(szName, pszPattern, conv, ll)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
    // A name is taken by anything it names, a dangling symbolic link too: the
    // exclusive create below refuses a link and must not end the search.
    if (CpFsOsNameTaken(szName) != 0) continue;
    // Created exclusively: a name another caller took in the meantime fails
    // here and the search goes on with the next number.
    HCPFILE hFile = HCPFILE_NONE;
    const CPRC rc = FioOpen(&hFile, szName, FIOOF_READ | FIOOF_WRITE | FIOOF_CREATE | FIOOF_FAILIFEXISTS,
                            FIOSC_READ | FIOSC_WRITE);
    if (rc != CP_OK) {
      if (CpFsOsNameTaken(szName) != 0) continue;
      CpErrText(kModule, kLineUniqueOpen, "Error opening file '%s'...", szName);
      return rc;
    }
    if (phFile != nullptr)
      *phFile = hFile;
    else
      FioClose(hFile);
    if (pszName != nullptr) std::memcpy(pszName, szName, std::strlen(szName) + 1);
    return CP_OK;
  }
  return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_RESOURCES);
}

extern "C" CPAPI int32_t FsSearchFile(char *pszOut, const char *pszList, const char *pszName) noexcept {
  if (pszOut == nullptr) return 0;
  pszOut[0] = '\0';
  if (CpFsIsEmpty(pszName) || std::strlen(pszName) >= FS_MAXPATH) return 0;
  std::memcpy(pszOut, pszName, std::strlen(pszName) + 1);
  if (FsExists(pszName) != 0) return 1;
  if (CpFsIsEmpty(pszList)) return 0;
  char *pszCopy = MemGetHooks()->StrDup(pszList);
  if (pszCopy == nullptr) return 0;
  int32_t fFound = 0;
  char *pszSave = nullptr;
  for (char *pszDir = strtok_r(pszCopy, ";", &pszSave); pszDir != nullptr; pszDir = strtok_r(nullptr, ";", &pszSave)) {
    char szPath[FS_MAXPATH];
    if (CpFsJoinPath(szPath, pszDir, pszName) != CP_OK) continue;
    if (FsExists(szPath) != 0) {
      std::memcpy(pszOut, szPath, std::strlen(szPath) + 1);
      fFound = 1;
      break;
    }
  }
  MemGetHooks()->Free(pszCopy);
  return fFound;
}

extern "C" CPAPI int32_t FsSearchFileEnv(char *pszOut, const char *pszEnvVar, const char *pszName) noexcept {
  const char *pszList = CpFsIsEmpty(pszEnvVar) ? nullptr : std::getenv(pszEnvVar);
  return FsSearchFile(pszOut, pszList, pszName);
}

extern "C" CPAPI CPRC FsFreeLibPath(char *pszPath) noexcept {
  if (pszPath == nullptr) {
    CpErrText(kModule, kLineFreeLibPath, "Pointer to lib path was NULL");
    return CPERR_ILLEGAL_PARAMETER;
  }
  MemGetHooks()->Free(pszPath);
  return CP_OK;
}

extern "C" CPAPI CPRC FsSameName(const char *pszFirst, const char *pszSecond, int32_t *pfSame) noexcept {
  if (CpFsIsEmpty(pszFirst)) {
    CpErrText(kModule, kLineSameFirst, "Empty file name passed (1st)");
    return CPERR_ILLEGAL_PARAMETER;
  }
  if (CpFsIsEmpty(pszSecond)) {
    CpErrText(kModule, kLineSameSecond, "Empty file name passed (2nd)");
    return CPERR_ILLEGAL_PARAMETER;
  }
  if (pfSame == nullptr) {
    CpErrText(kModule, kLineSameFlag, "NULL pointer for address of bool passed");
    return CPERR_ILLEGAL_PARAMETER;
  }
  // Equal ignoring case, with '/' and '\' as the same separator.
  const char *p1 = pszFirst;
  const char *p2 = pszSecond;
  for (;; ++p1, ++p2) {
    int c1 = static_cast<unsigned char>(*p1);
    int c2 = static_cast<unsigned char>(*p2);
    if (c1 == '/') c1 = '\\';
    if (c2 == '/') c2 = '\\';
    if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
    if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
    if (c1 != c2) {
      *pfSame = 0;
      return CP_OK;
    }
    if (c1 == '\0') break;
  }
  *pfSame = 1;
  return CP_OK;
}

// File-system helpers, the name level: joining and splitting paths,
// extensions, host names that pass through unchanged ("//DD:", "dd:",
// "MVS:"), full names and the current directory.
//
// The helpers accept '/' and '\' as separators and write '\'. Every result is
// built in a local buffer first, so an output may be the same buffer as an
// input, and is copied out only when it fits into FS_MAXPATH bytes.
#include <cstring>

#include "cp/cperr.h"
#include "cpfsys.h"
#include "cp/cpfsys_int.h"
#include "cprc.h"
#include "cp/posix/cpfsysos.h"

namespace {

constexpr const char kModule[] = "cpfsys.c";
constexpr int32_t kLineFullName = 2606;
constexpr size_t kFullNameInput = 255;  // characters of a path that FsFullName and FsMakeFullPath take
constexpr size_t kFullNameOut = 256;    // bytes of a fully qualified name

bool CpFsIsSep(char ch) noexcept { return ch == '/' || ch == '\\'; }

// A bounded string builder over a local FS_MAXPATH buffer.
class CpFsPathBuf {
 public:
  CpFsPathBuf() noexcept { m_sz[0] = '\0'; }
  bool Append(const char *psz) noexcept { return Append(psz, psz != nullptr ? std::strlen(psz) : 0); }
  bool Append(const char *psz, size_t cch) noexcept {
    if (cch == 0) return m_fOk;
    if (!m_fOk || cch >= sizeof m_sz - m_cch) {
      m_fOk = false;
      return false;
    }
    std::memcpy(m_sz + m_cch, psz, cch);
    m_cch += cch;
    m_sz[m_cch] = '\0';
    return true;
  }
  bool AppendChar(char ch) noexcept { return Append(&ch, 1); }
  void Truncate(size_t cch) noexcept {
    if (cch < m_cch) {
      m_cch = cch;
      m_sz[m_cch] = '\0';
    }
  }
  bool EndsWith(char ch) const noexcept { return m_cch > 0 && m_sz[m_cch - 1] == ch; }
  bool EndsWithSep() const noexcept { return m_cch > 0 && CpFsIsSep(m_sz[m_cch - 1]); }
  bool Ok() const noexcept { return m_fOk; }
  size_t Length() const noexcept { return m_cch; }
  const char *Get() const noexcept { return m_sz; }
  // Copies the result out; false (out untouched) when it did not fit.
  bool CopyTo(char *pszOut) const noexcept {
    if (!m_fOk || pszOut == nullptr) return false;
    std::memcpy(pszOut, m_sz, m_cch + 1);
    return true;
  }

 private:
  char m_sz[FS_MAXPATH];
  size_t m_cch = 0;
  bool m_fOk = true;
};

bool CpFsIsEmpty(const char *psz) noexcept { return psz == nullptr || psz[0] == '\0'; }

// Length of psz when it is shorter than cchLimit + 1, else SIZE_MAX.
size_t CpFsBoundedLen(const char *psz, size_t cchLimit) noexcept {
  const void *pEnd = std::memchr(psz, '\0', cchLimit + 1);
  return pEnd == nullptr ? SIZE_MAX : static_cast<size_t>(static_cast<const char *>(pEnd) - psz);
}

bool CpFsFits(const char *psz) noexcept { return CpFsBoundedLen(psz, FS_MAXPATH - 1) != SIZE_MAX; }

// Index of the last separator, or of the colon of a drive ("C:"), or -1.
ptrdiff_t CpFsLastSep(const char *psz, size_t cch) noexcept {
  for (size_t i = cch; i > 0; --i)
    if (CpFsIsSep(psz[i - 1])) return static_cast<ptrdiff_t>(i - 1);
  if (cch >= 2 && psz[1] == ':' && ((psz[0] >= 'A' && psz[0] <= 'Z') || (psz[0] >= 'a' && psz[0] <= 'z'))) return 1;
  return -1;
}

}  // namespace

extern "C" CPAPI int32_t FsIsDDName(const char *pszName) noexcept {
  if (pszName == nullptr) return 0;
  return (std::strncmp(pszName, "//DD:", 5) == 0 || std::strncmp(pszName, "//dd:", 5) == 0) &&
                 CpFsBoundedLen(pszName, 5) == SIZE_MAX
             ? 1
             : 0;
}

extern "C" CPAPI int32_t FsIsMVSName(const char *pszName) noexcept {
  if (pszName == nullptr) return 0;
  return (std::strncmp(pszName, "MVS:", 4) == 0 || std::strncmp(pszName, "mvs:", 4) == 0) &&
                 CpFsBoundedLen(pszName, 4) == SIZE_MAX
             ? 1
             : 0;
}

extern "C" CPAPI int32_t FsStripSeparator(char *pszPath) noexcept {
  if (pszPath == nullptr) return 0;
  const size_t cch = std::strlen(pszPath);
  if (cch == 0 || !CpFsIsSep(pszPath[cch - 1])) return 0;
  pszPath[cch - 1] = '\0';
  return 1;
}

namespace {
int32_t CpFsStripChar(char *pszPath, char ch) noexcept {
  if (pszPath == nullptr) return 0;
  const size_t cch = std::strlen(pszPath);
  if (cch == 0 || pszPath[cch - 1] != ch) return 0;
  pszPath[cch - 1] = '\0';
  return 1;
}
}  // namespace

extern "C" CPAPI int32_t FsStripQuote(char *pszPath) noexcept { return CpFsStripChar(pszPath, '\''); }

extern "C" CPAPI int32_t FsStripParen(char *pszPath) noexcept { return CpFsStripChar(pszPath, '('); }

extern "C" CPAPI char *FsToBackslashes(char *pszPath) noexcept {
  if (pszPath == nullptr) return nullptr;
  for (size_t i = 0; i < FS_MAXPATH - 1 && pszPath[i] != '\0'; ++i)
    if (pszPath[i] == '/') pszPath[i] = '\\';
  return pszPath;
}

CPRC CpFsJoinPath(char *pszOut, const char *pszDir, const char *pszName) noexcept {
  if (pszOut == nullptr) return CPERR_ILLEGAL_PARAMETER;
  if (pszName == nullptr) pszName = "";
  if (pszDir == nullptr) pszDir = "";
  CpFsPathBuf buf;
  if (FsIsMVSName(pszDir)) {
    // Data set member: MVS:'USER.DATA' and MEMBER give MVS:'USER.DATA(MEMBER)'.
    buf.Append(pszDir);
    if (buf.EndsWith('\'')) buf.Truncate(buf.Length() - 1);
    if (buf.EndsWith('(')) buf.Truncate(buf.Length() - 1);
    if (pszName[0] != '\0') {
      buf.AppendChar('(');
      buf.Append(pszName);
      buf.AppendChar(')');
    }
    if (std::strchr(buf.Get(), '\'') != nullptr) buf.AppendChar('\'');
  } else {
    if (pszDir[0] != '\0') {
      buf.Append(pszDir);
      // A lone separator is the root and stays.
      if (buf.Length() > 1 && buf.EndsWithSep()) buf.Truncate(buf.Length() - 1);
      if (pszName[0] != '\0' && !buf.EndsWithSep()) buf.AppendChar('\\');
    }
    if (buf.Length() > 0 && pszName[0] != '\0')
      while (CpFsIsSep(*pszName)) ++pszName;
    buf.Append(pszName);
  }
  if (!buf.CopyTo(pszOut)) {
    pszOut[0] = '\0';
    return CPERR_ILLEGAL_PARAMETER;
  }
  return CP_OK;
}

CPRC CpFsSplitPath(char *pszDir, char *pszName, const char *pszPath) noexcept {
  if (pszPath == nullptr || !CpFsFits(pszPath)) return CPERR_ILLEGAL_PARAMETER;
  const size_t cch = std::strlen(pszPath);
  const ptrdiff_t iSep = CpFsLastSep(pszPath, cch);
  CpFsPathBuf dir;
  CpFsPathBuf name;
  if (iSep < 0) {
    name.Append(pszPath, cch);
  } else {
    const size_t iCut = static_cast<size_t>(iSep);
    // Without its trailing separator, except for a root ("\" or "C:\"),
    // whose separator is the directory itself.
    size_t cchDir = pszPath[iCut] == ':' ? iCut + 1 : iCut;
    if (cchDir == 0 || (cchDir == 2 && pszPath[1] == ':')) cchDir = iCut + 1;
    dir.Append(pszPath, cchDir);
    name.Append(pszPath + iCut + 1, cch - iCut - 1);
  }
  if (pszDir != nullptr) dir.CopyTo(pszDir);
  if (pszName != nullptr) name.CopyTo(pszName);
  return CP_OK;
}

extern "C" CPAPI const char *FsFindExtension(const char *pszPath) noexcept {
  if (pszPath == nullptr) return nullptr;
  const char *pszDot = nullptr;
  for (const char *p = pszPath; *p != '\0'; ++p) {
    if (*p == '.')
      pszDot = p;
    else if (CpFsIsSep(*p))
      pszDot = nullptr;
  }
  return pszDot;
}

CPRC CpFsReplaceExtension(char *pszOut, const char *pszPath, const char *pszExt) noexcept {
  if (pszOut == nullptr || pszPath == nullptr || !CpFsFits(pszPath)) return CPERR_ILLEGAL_PARAMETER;
  const char *pszDot = FsFindExtension(pszPath);
  CpFsPathBuf buf;
  buf.Append(pszPath, pszDot != nullptr ? static_cast<size_t>(pszDot - pszPath) : std::strlen(pszPath));
  if (!CpFsIsEmpty(pszExt)) {
    buf.AppendChar('.');
    buf.Append(pszExt);
  }
  return buf.CopyTo(pszOut) ? CP_OK : CPERR_ILLEGAL_PARAMETER;
}

extern "C" CPAPI CPRC FsJoinPath(char *pszOut, const char *pszDir, const char *pszName) noexcept {
  const CPRC rc = CpFsJoinPath(pszOut, pszDir, pszName);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsSplitPath(char *pszDir, char *pszName, const char *pszPath) noexcept {
  const CPRC rc = CpFsSplitPath(pszDir, pszName, pszPath);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsReplaceExtension(char *pszOut, const char *pszPath, const char *pszExt) noexcept {
  const CPRC rc = CpFsReplaceExtension(pszOut, pszPath, pszExt);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsDefaultExtension(char *pszOut, const char *pszPath, const char *pszExt,
                                         int32_t fForce) noexcept {
  if (pszOut == nullptr || CpFsIsEmpty(pszPath) || !CpFsFits(pszPath))
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CPRC rc = CP_OK;
  if (fForce != 0) {
    rc = CpFsReplaceExtension(pszOut, pszPath, pszExt);
  } else {
    CpFsPathBuf buf;
    buf.Append(pszPath);
    if (FsFindExtension(pszPath) == nullptr && !CpFsIsEmpty(pszExt)) {
      buf.AppendChar('.');
      buf.Append(pszExt);
    }
    if (!buf.CopyTo(pszOut)) rc = CPERR_ILLEGAL_PARAMETER;
  }
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

extern "C" CPAPI CPRC FsQueryExtension(const char *pszPath, char *pszExt) noexcept {
  if (pszExt == nullptr || CpFsIsEmpty(pszPath) || !CpFsFits(pszPath))
    return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const char *pszDot = FsFindExtension(pszPath);
  const char *pszSrc = pszDot != nullptr ? pszDot + 1 : "";
  std::memmove(pszExt, pszSrc, std::strlen(pszSrc) + 1);
  return CP_OK;
}

extern "C" CPAPI CPRC FsAppendPath(char *pszPath, const char *pszName) noexcept {
  if (pszPath == nullptr || !CpFsFits(pszPath)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  CpFsPathBuf buf;
  buf.Append(pszPath);
  if (buf.Length() > 0) buf.AppendChar('\\');
  buf.Append(pszName);
  if (!buf.CopyTo(pszPath)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  return CP_OK;
}

extern "C" CPAPI CPRC FsFullName(char *pszOut, const char *pszPath) noexcept {
  if (pszOut == nullptr || CpFsIsEmpty(pszPath)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  // Host names and URLs are not names of this file system.
  if (std::strncmp(pszPath, "//", 2) == 0 || std::strncmp(pszPath, "dd:", 3) == 0 ||
      std::strncmp(pszPath, "DD:", 3) == 0 ||
      std::strstr(pszPath, "://") != nullptr) {
    CpFsPathBuf buf;
    buf.Append(pszPath);
    if (!buf.CopyTo(pszOut)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
    return CP_OK;
  }
  // A longer name is refused rather than cut, which would name another file.
  const size_t cch = CpFsBoundedLen(pszPath, kFullNameInput);
  if (cch == SIZE_MAX) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  char szWork[kFullNameInput + 1];
  std::memcpy(szWork, pszPath, cch + 1);
  if (cch > 1) FsStripSeparator(szWork);
  int iOsError = 0;
  char szFull[kFullNameOut];
  const CPRC rc = CpFsOsFullName(szFull, sizeof szFull, szWork, &iOsError);
  if (rc != CP_OK) {
    CpErrText(kModule, kLineFullName, "Error querying full name of '%s' (System rc = '%d')", szWork, iOsError);
    return rc;
  }
  std::memcpy(pszOut, szFull, std::strlen(szFull) + 1);
  return CP_OK;
}

extern "C" CPAPI CPRC FsQueryCurrentDir(char *pszBuffer) noexcept {
  if (pszBuffer == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  if (CpFsOsCurrentDir(pszBuffer, FS_MAXPATH) != CP_OK) return CpErrRecord(kModule, __LINE__, CPERR_ERROR);
  return CP_OK;
}

extern "C" CPAPI CPRC FsMakeFullPath(char *pszOut, const char *pszPath, uint32_t flFlags, const char *pszDir,
                                     const char *pszDrive) noexcept {
  if (pszOut == nullptr || pszPath == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const size_t cch = CpFsBoundedLen(pszPath, kFullNameInput);
  if (cch == SIZE_MAX) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  // Drive: the part before the first colon.
  const char *pszColon = static_cast<const char *>(std::memchr(pszPath, ':', cch));
  const char *pszDriveOut = pszPath;
  size_t cchDrive = pszColon != nullptr ? static_cast<size_t>(pszColon - pszPath) : 0;
  const char *pszRest = pszColon != nullptr ? pszColon + 1 : pszPath;
  if ((flFlags & FSFULL_DRIVE) != 0 && pszColon == nullptr && !CpFsIsEmpty(pszDrive)) {
    pszDriveOut = pszDrive;
    const char *pszDriveColon = std::strchr(pszDrive, ':');
    cchDrive = pszDriveColon != nullptr ? static_cast<size_t>(pszDriveColon - pszDrive) : std::strlen(pszDrive);
  }
  CPRC rc = CP_OK;
  char szCurrent[FS_MAXPATH];
  const char *pszUseDir = nullptr;
  if ((flFlags & FSFULL_DIR) != 0 && !CpFsIsSep(pszRest[0])) {
    if (!CpFsIsEmpty(pszDir)) {
      pszUseDir = pszDir;
    } else if (CpFsOsCurrentDir(szCurrent, sizeof szCurrent) == CP_OK) {
      pszUseDir = szCurrent;
    } else {
      rc = CPERR_ERROR;
    }
  }
  CpFsPathBuf buf;
  if (cchDrive > 0) {
    buf.Append(pszDriveOut, cchDrive);
    buf.AppendChar(':');
  }
  if (!CpFsIsEmpty(pszUseDir)) {
    buf.Append(pszUseDir);
    if (!buf.EndsWithSep()) buf.AppendChar('\\');
  }
  buf.Append(pszRest);
  if (buf.Length() > 1 && buf.EndsWithSep()) buf.Truncate(buf.Length() - 1);
  if (!buf.CopyTo(pszOut)) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  return rc == CP_OK ? CP_OK : CpErrRecord(kModule, __LINE__, rc);
}

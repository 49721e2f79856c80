// Operating-system level of the file-system helpers on POSIX systems. Paths
// arrive in the library's form and are turned into the system's form here;
// results are mapped to CPRC codes and nothing is written to the trace.
#include "cp/posix/cpfsysos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpfsys.h"
#include "cprc.h"

namespace {

constexpr size_t kSysPath = 4096;  // work buffers for system names

CPRC CpFsOsErr(int iErr) noexcept { return RcFromOsError(static_cast<uint32_t>(iErr != 0 ? iErr : EIO)); }

bool CpFsOsIsSep(char ch) noexcept { return ch == '/' || ch == '\\'; }

// Recursive matcher over short names (bounded by the name length, which the
// callers keep below FS_MAXPATH); stars are collapsed so the work stays small.
bool CpFsOsMatchAt(const char *p, const char *n) noexcept {
  while (*p != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      for (const char *q = n;; ++q) {
        if (CpFsOsMatchAt(p, q)) return true;
        if (*q == '\0') return false;
      }
    }
    if (*n == '\0') return false;
    if (*p != '?' && *p != *n) return false;
    ++p;
    ++n;
  }
  return *n == '\0';
}

// Type of one directory entry; symbolic links are followed to regular files
// only, a link to a directory (or a dangling link) counts as "other".
uint32_t CpFsOsEntryType(DIR *pDir, const struct dirent *pEnt) noexcept {
  switch (pEnt->d_type) {
    case DT_DIR:
      return FSTYPE_DIR;
    case DT_REG:
      return FSTYPE_FILE;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return FSTYPE_OTHER;
  }
  struct stat st {};
  if (fstatat(dirfd(pDir), pEnt->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FSTYPE_OTHER;
  if (S_ISDIR(st.st_mode)) return FSTYPE_DIR;
  if (S_ISREG(st.st_mode)) return FSTYPE_FILE;
  if (S_ISLNK(st.st_mode) && fstatat(dirfd(pDir), pEnt->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
    return FSTYPE_FILE;
  return FSTYPE_OTHER;
}

CPRC CpFsOsFindEntry(DIR *pDir, const char *pszPattern, uint32_t ulType, char *pszName, size_t cbName,
                     uint32_t *pulFound) noexcept {
  const bool fDotPattern = pszPattern[0] == '.';
  const uint32_t ulWant = (ulType & (FSTYPE_DIR | FSTYPE_FILE)) != 0 ? ulType : FSTYPE_FILE;
  for (;;) {
    errno = 0;
    const struct dirent *pEnt = readdir(pDir);
    if (pEnt == nullptr) return CPERR_DIRSEARCH_NEXT;
    const char *pszEnt = pEnt->d_name;
    const bool fDots = std::strcmp(pszEnt, ".") == 0 || std::strcmp(pszEnt, "..") == 0;
    if (pszEnt[0] == '.' && !fDots && !fDotPattern) continue;  // hidden
    const size_t cch = std::strlen(pszEnt);
    if (cch >= cbName) continue;
    if (!CpFsOsMatch(pszPattern, pszEnt)) continue;
    const uint32_t ulEnt = CpFsOsEntryType(pDir, pEnt);
    if (ulEnt == FSTYPE_OTHER || (ulEnt & ulWant) == 0) continue;
    std::memcpy(pszName, pszEnt, cch + 1);
    if (pulFound != nullptr) *pulFound = ulEnt;
    return CP_OK;
  }
}

}  // namespace

CPRC CpFsOsPath(char *pszDst, size_t cbDst, const char *pszSrc) noexcept {
  if (pszDst == nullptr || cbDst == 0) return CPERR_ILLEGAL_PARAMETER;
  pszDst[0] = '\0';
  if (pszSrc == nullptr || pszSrc[0] == '\0') return CPERR_ILLEGAL_PARAMETER;
  const size_t cch = std::strlen(pszSrc);
  if (cch >= cbDst) return CPERR_BUFFER_TOO_SMALL;
  for (size_t i = 0; i <= cch; ++i) pszDst[i] = pszSrc[i] == '\\' ? '/' : pszSrc[i];
  return CP_OK;
}

int CpFsOsMatch(const char *pszPattern, const char *pszName) noexcept {
  if (pszPattern == nullptr || pszName == nullptr) return 0;
  if (CpFsOsMatchAt(pszPattern, pszName)) return 1;
  // "name.*" also takes names without any dot, as "*.*" takes every name.
  const size_t cch = std::strlen(pszPattern);
  if (cch >= 2 && pszPattern[cch - 2] == '.' && pszPattern[cch - 1] == '*' &&
      std::strchr(pszName, '.') == nullptr && cch - 2 < FS_MAXPATH) {
    char szHead[FS_MAXPATH];
    std::memcpy(szHead, pszPattern, cch - 2);
    szHead[cch - 2] = '\0';
    return CpFsOsMatchAt(szHead, pszName) ? 1 : 0;
  }
  return 0;
}

CPRC CpFsOsQueryInfo(const char *pszPath, CpFsOsInfo *pInfo) noexcept {
  char szSys[kSysPath];
  CPRC rc = CpFsOsPath(szSys, sizeof szSys, pszPath);
  if (rc != CP_OK) return rc;
  struct stat st {};
  if (stat(szSys, &st) != 0) return CpFsOsErr(errno);
  if (pInfo == nullptr) return CP_OK;
  const bool fDir = S_ISDIR(st.st_mode);
  pInfo->ulType = fDir ? FSTYPE_DIR : S_ISREG(st.st_mode) ? FSTYPE_FILE : FSTYPE_OTHER;
  pInfo->fReadable = access(szSys, R_OK) == 0 ? 1 : 0;
  // A process with every privilege may write anything; the permission bits
  // still say whether the file was made read-only.
  pInfo->fWritable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(szSys, W_OK) == 0 ? 1 : 0;
  pInfo->fExecutable = !fDir && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && access(szSys, X_OK) == 0;
  pInfo->ullSize = static_cast<uint64_t>(st.st_size);
  pInfo->llWritten = static_cast<int64_t>(st.st_mtime);
  // Without a birth time the earlier of the status change and the last
  // write is the best estimate of the creation.
  pInfo->llCreated = static_cast<int64_t>(st.st_ctime < st.st_mtime ? st.st_ctime : st.st_mtime);
#ifdef STATX_BTIME
  struct statx stx {};
  if (statx(AT_FDCWD, szSys, 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME) != 0)
    pInfo->llCreated = static_cast<int64_t>(stx.stx_btime.tv_sec);
#endif
  return CP_OK;
}

int CpFsOsNameTaken(const char *pszPath) noexcept {
  char szSys[kSysPath];
  if (CpFsOsPath(szSys, sizeof szSys, pszPath) != CP_OK) return 0;
  struct stat st {};
  return lstat(szSys, &st) == 0 ? 1 : 0;
}

CPRC CpFsOsSetReadOnly(const char *pszPath, int32_t fReadOnly) noexcept {
  char szSys[kSysPath];
  CPRC rc = CpFsOsPath(szSys, sizeof szSys, pszPath);
  if (rc != CP_OK) return rc;
  struct stat st {};
  if (stat(szSys, &st) != 0) return CpFsOsErr(errno);
  mode_t mode = st.st_mode & 07777;
  mode = fReadOnly != 0 ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(szSys, mode) != 0) return CpFsOsErr(errno);
  return CP_OK;
}

int CpFsOsRemove(const char *pszPath, int *piErrno) noexcept {
  char szSys[kSysPath];
  if (CpFsOsPath(szSys, sizeof szSys, pszPath) != CP_OK) {
    if (piErrno != nullptr) *piErrno = ENAMETOOLONG;
    return -1;
  }
  errno = 0;
  const int iRc = std::remove(szSys);
  if (piErrno != nullptr) *piErrno = iRc == 0 ? 0 : errno;
  return iRc;
}

CPRC CpFsOsCurrentDir(char *pszOut, size_t cbOut) noexcept {
  if (pszOut == nullptr || cbOut == 0) return CPERR_ILLEGAL_PARAMETER;
  char szSys[kSysPath];
  if (getcwd(szSys, sizeof szSys) == nullptr) return CpFsOsErr(errno);
  const size_t cch = std::strlen(szSys);
  if (cch >= cbOut) return CpFsOsErr(ENAMETOOLONG);
  for (size_t i = 0; i <= cch; ++i) pszOut[i] = szSys[i] == '/' ? '\\' : szSys[i];
  return CP_OK;
}

CPRC CpFsOsFullName(char *pszOut, size_t cbOut, const char *pszPath, int *piOsError) noexcept {
  int iDummy = 0;
  int &iOsError = piOsError != nullptr ? *piOsError : iDummy;
  iOsError = EINVAL;
  if (pszOut == nullptr || cbOut == 0 || pszPath == nullptr || pszPath[0] == '\0') return CPERR_ILLEGAL_PARAMETER;
  char szWork[kSysPath];
  size_t cchWork = 0;
  if (!CpFsOsIsSep(pszPath[0])) {
    if (getcwd(szWork, sizeof szWork) == nullptr) {
      iOsError = errno;
      return CpFsOsErr(iOsError);
    }
    cchWork = std::strlen(szWork);
  }
  // Resolve the parts one by one into szOut: each part is appended after a
  // separator, "." is dropped and ".." removes the last part.
  char szOut[kSysPath];
  size_t cchOut = 0;
  auto fnAppend = [&](const char *p, size_t cch) -> bool {
    size_t i = 0;
    while (i < cch) {
      while (i < cch && CpFsOsIsSep(p[i])) ++i;
      const size_t iStart = i;
      while (i < cch && !CpFsOsIsSep(p[i])) ++i;
      const size_t cchPart = i - iStart;
      if (cchPart == 0 || (cchPart == 1 && p[iStart] == '.')) continue;
      if (cchPart == 2 && p[iStart] == '.' && p[iStart + 1] == '.') {
        while (cchOut > 0 && szOut[cchOut - 1] != '\\') --cchOut;
        if (cchOut > 0) --cchOut;
        continue;
      }
      if (cchOut + 1 + cchPart >= sizeof szOut) return false;
      szOut[cchOut++] = '\\';
      std::memcpy(szOut + cchOut, p + iStart, cchPart);
      cchOut += cchPart;
    }
    return true;
  };
  if (!fnAppend(szWork, cchWork) || !fnAppend(pszPath, std::strlen(pszPath))) {
    iOsError = ENAMETOOLONG;
    return CpFsOsErr(iOsError);
  }
  if (cchOut == 0) szOut[cchOut++] = '\\';  // the root itself
  if (cchOut >= cbOut) {
    iOsError = ENAMETOOLONG;
    return CpFsOsErr(iOsError);
  }
  std::memcpy(pszOut, szOut, cchOut);
  pszOut[cchOut] = '\0';
  iOsError = 0;
  return CP_OK;
}

CPRC CpFsOsFindFirst(void **phDir, const char *pszDir, const char *pszPattern, uint32_t ulType, char *pszName,
                     size_t cbName, uint32_t *pulFound) noexcept {
  if (phDir == nullptr || pszPattern == nullptr || pszName == nullptr || cbName == 0) return CPERR_ILLEGAL_PARAMETER;
  char szSys[kSysPath];
  const char *pszOpen = ".";
  if (pszDir != nullptr && pszDir[0] != '\0') {
    if (CpFsOsPath(szSys, sizeof szSys, pszDir) != CP_OK) return CPERR_DIRSEARCH_OPEN;
    pszOpen = szSys;
  }
  const int fd = open(pszOpen, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return CPERR_DIRSEARCH_OPEN;
  DIR *pDir = fdopendir(fd);
  if (pDir == nullptr) {
    close(fd);
    return CPERR_DIRSEARCH_OPEN;
  }
  if (CpFsOsFindEntry(pDir, pszPattern, ulType, pszName, cbName, pulFound) != CP_OK) {
    closedir(pDir);
    return CPERR_DIRSEARCH_OPEN;
  }
  *phDir = pDir;
  return CP_OK;
}

CPRC CpFsOsFindNext(void *hDir, const char *pszPattern, uint32_t ulType, char *pszName, size_t cbName,
                    uint32_t *pulFound) noexcept {
  if (hDir == nullptr || pszPattern == nullptr || pszName == nullptr || cbName == 0) return CPERR_DIRSEARCH_NEXT;
  return CpFsOsFindEntry(static_cast<DIR *>(hDir), pszPattern, ulType, pszName, cbName, pulFound);
}

void CpFsOsFindClose(void *hDir) noexcept {
  if (hDir != nullptr) closedir(static_cast<DIR *>(hDir));
}

CPRC CpFsOsCopy(const char *pszTarget, const char *pszSource) noexcept {
  char szSrc[kSysPath];
  char szDst[kSysPath];
  if (CpFsOsPath(szSrc, sizeof szSrc, pszSource) != CP_OK || CpFsOsPath(szDst, sizeof szDst, pszTarget) != CP_OK)
    return CpFsOsErr(EINVAL);
  const int fdIn = open(szSrc, O_RDONLY | O_CLOEXEC);
  if (fdIn < 0) return CpFsOsErr(errno);
  struct stat stIn {};
  if (fstat(fdIn, &stIn) != 0 || !S_ISREG(stIn.st_mode)) {
    const int iErr = S_ISDIR(stIn.st_mode) ? EISDIR : errno;
    close(fdIn);
    return CpFsOsErr(iErr);
  }
  struct stat stOut {};
  if (stat(szDst, &stOut) == 0 && stOut.st_dev == stIn.st_dev && stOut.st_ino == stIn.st_ino) {
    close(fdIn);
    return CpFsOsErr(EINVAL);
  }
  const int fdOut = open(szDst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, stIn.st_mode & 0777);
  if (fdOut < 0) {
    const int iErr = errno;
    close(fdIn);
    return CpFsOsErr(iErr);
  }
  char abBuf[65536];
  int iErr = 0;
  for (;;) {
    const ssize_t cbRead = read(fdIn, abBuf, sizeof abBuf);
    if (cbRead < 0) {
      if (errno == EINTR) continue;
      iErr = errno;
      break;
    }
    if (cbRead == 0) break;
    ssize_t cbDone = 0;
    while (cbDone < cbRead) {
      const ssize_t cbWritten = write(fdOut, abBuf + cbDone, static_cast<size_t>(cbRead - cbDone));
      if (cbWritten < 0) {
        if (errno == EINTR) continue;
        iErr = errno;
        break;
      }
      cbDone += cbWritten;
    }
    if (iErr != 0) break;
  }
  close(fdIn);
  if (close(fdOut) != 0 && iErr == 0) iErr = errno;
  if (iErr == 0) fchmodat(AT_FDCWD, szDst, stIn.st_mode & 07777, 0);
  return iErr == 0 ? CP_OK : CpFsOsErr(iErr);
}

CPRC CpFsOsMakeDir(const char *pszPath) noexcept {
  char szSys[kSysPath];
  CPRC rc = CpFsOsPath(szSys, sizeof szSys, pszPath);
  if (rc != CP_OK) return rc;
  if (mkdir(szSys, 0777) != 0) return CpFsOsErr(errno);
  return CP_OK;
}

int CpFsOsSameFile(const char *pszFirst, const char *pszSecond) noexcept {
  char sz1[kSysPath];
  char sz2[kSysPath];
  if (CpFsOsPath(sz1, sizeof sz1, pszFirst) != CP_OK || CpFsOsPath(sz2, sizeof sz2, pszSecond) != CP_OK) return 0;
  struct stat st1 {};
  struct stat st2 {};
  if (stat(sz1, &st1) != 0 || stat(sz2, &st2) != 0) return 0;
  return st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino ? 1 : 0;
}

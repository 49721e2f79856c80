// Operating-system level of the file I/O primitives: opening with the
// library's flags and sharing modes, reading, writing, positioning and closing
// POSIX file descriptors, and the private streams of the trace. Every failure
// becomes a code; nothing is traced. The portable level (cpfio) checks the
// arguments and is the only caller.
#include "cp/posix/cpfioos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cprc.h"

namespace {

// Longest path the system accepts, terminator included.
constexpr size_t kCchPathMax = PATH_MAX;

int CpFioOsOpenFlags(uint8_t fbOpen) {
  int fl = O_CLOEXEC | O_NOCTTY;
  if ((fbOpen & FIOOF_WRITE) && (fbOpen & FIOOF_READ))
    fl |= O_RDWR;
  else if (fbOpen & FIOOF_WRITE)
    fl |= O_WRONLY;
  else
    fl |= O_RDONLY;
  if (fbOpen & FIOOF_APPEND) fl |= O_APPEND;
  if (fbOpen & FIOOF_CREATE) {
    fl |= O_CREAT;
    if (fbOpen & FIOOF_FAILIFEXISTS) fl |= O_EXCL;
  }
  // Truncation waits until the sharing lock is held (see CpFioOsOpen).
  return fl;
}

}  // namespace

CPRC CpFioOsOpen(HCPFILE *phFile, const char *pszPath, uint8_t fbOpen, uint8_t fbCreate) noexcept {
  if (phFile == nullptr) return CPERR_ILLEGAL_PARAMETER;
  if ((fbOpen & (FIOOF_WRITE | FIOOF_READ)) == 0) return CPERR_ILLEGAL_PARAMETER;
  if (pszPath == nullptr || *pszPath == '\0') return CPERR_FILE_OPEN;
  // A new file needs at least one permission the caller asked for.
  if ((fbOpen & FIOOF_CREATE) && (fbCreate & (FIOSC_READ | FIOSC_WRITE)) == 0) return CPERR_FILE_OPEN;

  // Names that the file-system helpers build use '\' as separator.
  size_t cch = strnlen(pszPath, kCchPathMax);
  if (cch >= kCchPathMax) return CPERR_FILE_OPEN;
  char szPath[kCchPathMax];
  for (size_t i = 0; i <= cch; ++i) szPath[i] = pszPath[i] == '\\' ? '/' : pszPath[i];

  mode_t mode = 0;
  if (fbCreate & FIOSC_READ) mode |= S_IRUSR | S_IRGRP | S_IROTH;
  if (fbCreate & FIOSC_WRITE) mode |= S_IWUSR | S_IWGRP | S_IWOTH;

  int fd;
  do {
    fd = open(szPath, CpFioOsOpenFlags(fbOpen), mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RcFromErrno(errno, CPERR_FILE_OPEN);

  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return CPERR_FILE_OPEN;
  }

  // Sharing among the opens of this library: readers share, a writer or a
  // deny-all open is alone. Refused at once, never waited for.
  bool fExclusive = (fbOpen & (FIOOF_WRITE | FIOOF_DENYALL | FIOOF_TRUNCATE)) != 0;
  int rcLock;
  do {
    rcLock = flock(fd, (fExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rcLock != 0 && errno == EINTR);
  // File systems without flock support cannot share-guard; open anyway.
  if (rcLock != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
    close(fd);
    return CPERR_FILE_OPEN;
  }

  // A read-only handle cannot cut its file; the name can, with the same
  // permission check that the system's own truncating open makes.
  if ((fbOpen & FIOOF_TRUNCATE) && S_ISREG(st.st_mode)) {
    int rcCut = (fbOpen & FIOOF_WRITE) ? ftruncate(fd, 0) : truncate(szPath, 0);
    if (rcCut != 0) {
      close(fd);
      return CPERR_FILE_OPEN;
    }
  }
  *phFile = fd;
  return CP_OK;
}

FILE *CpFioOsOpenPrivateStream(const char *pszPath, bool fFresh) noexcept {
  if (pszPath == nullptr || *pszPath == '\0') return nullptr;
  // Non-blocking, so that a FIFO planted under the name cannot stall the open.
  int fl = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (fFresh) {
    CpFioOsRemoveName(pszPath);
    fl |= O_EXCL;
  } else {
    fl |= O_APPEND;
  }
  int fd;
  do {
    fd = open(pszPath, fl, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      fcntl(fd, F_SETFL, fl & O_APPEND) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *pFile = fdopen(fd, fFresh ? "w" : "a");
  if (pFile == nullptr) close(fd);
  return pFile;
}

void CpFioOsRemoveName(const char *pszPath) noexcept {
  if (pszPath != nullptr && *pszPath != '\0') unlink(pszPath);
}

CPRC CpFioOsClose(HCPFILE hFile) noexcept {
  // POSIX leaves the descriptor closed after EINTR on Linux; never retry.
  if (close(hFile) != 0 && errno != EINTR) return RcFromErrno(errno, CPERR_FILE_CLOSE);
  return CP_OK;
}

CPRC CpFioOsRead(HCPFILE hFile, void *pBuffer, uint32_t cbCount, uint32_t *pcbRead) noexcept {
  ssize_t cb;
  do {
    cb = read(hFile, pBuffer, cbCount);
  } while (cb < 0 && errno == EINTR);
  if (cb < 0) return RcFromErrno(errno, CPERR_FILE_READ);
  *pcbRead = static_cast<uint32_t>(cb);
  return CP_OK;
}

CPRC CpFioOsWrite(HCPFILE hFile, const void *pBuffer, uint32_t cbCount, uint32_t *pcbWritten) noexcept {
  ssize_t cb;
  do {
    cb = write(hFile, pBuffer, cbCount);
  } while (cb < 0 && errno == EINTR);
  if (cb < 0) return RcFromErrno(errno, CPERR_FILE_WRITE);
  *pcbWritten = static_cast<uint32_t>(cb);
  return CP_OK;
}

int64_t CpFioOsSeek(HCPFILE hFile, int64_t llOffset, int32_t lOrigin) noexcept {
  int iWhence;
  switch (lOrigin) {
    case FIO_SEEK_SET: iWhence = SEEK_SET; break;
    case FIO_SEEK_CUR: iWhence = SEEK_CUR; break;
    case FIO_SEEK_END: iWhence = SEEK_END; break;
    default: return -1;
  }
  off_t pos = lseek(hFile, static_cast<off_t>(llOffset), iWhence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

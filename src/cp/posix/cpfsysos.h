// Operating-system level of the file-system helpers: system names, full
// names, file information, permissions, directory searches, copies and
// directory creation. Every function takes paths in the library's form
// ('\' or '/' as separators), turns them into the system's form and maps the
// system's result to a CPRC; nothing here writes trace records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpbase.h"

// Copies a library path into pszDst in the system's form: every '\' becomes
// '/'. CPERR_ILLEGAL_PARAMETER for NULL or empty paths, CPERR_BUFFER_TOO_SMALL
// when the path does not fit (pszDst then holds "").
CPRC CpFsOsPath(char *pszDst, size_t cbDst, const char *pszSrc) noexcept;

// What the system reports for one path (symbolic links followed).
struct CpFsOsInfo {
  uint32_t ulType;       // FSTYPE_DIR, FSTYPE_FILE or FSTYPE_OTHER
  uint32_t fReadable;    // the caller may read it
  uint32_t fWritable;    // the caller may write it and a write permission is set
  uint32_t fExecutable;  // a non-directory with an execute permission the caller holds
  uint64_t ullSize;
  int64_t llCreated;     // seconds since the epoch: birth time where the system keeps one
  int64_t llWritten;     // seconds since the epoch: last modification
};

// CP_OK and the information, or the system's error mapped.
CPRC CpFsOsQueryInfo(const char *pszPath, CpFsOsInfo *pInfo) noexcept;

// 1 when anything has the name, a symbolic link (dangling or not) included.
int CpFsOsNameTaken(const char *pszPath) noexcept;

// Clears every write permission (fReadOnly 1) or grants the owner's (0).
CPRC CpFsOsSetReadOnly(const char *pszPath, int32_t fReadOnly) noexcept;

// The standard library's remove on the system name; *piErrno receives errno
// (0 on success). Returns the result of remove (0 or -1).
int CpFsOsRemove(const char *pszPath, int *piErrno) noexcept;

// Fully qualified name of a path, in the library's form ('\' separators): a
// relative path is taken from the current directory, "." and ".." parts and
// repeated separators are resolved without asking whether the names exist.
// The result must fit into cbOut bytes (else the ENAMETOOLONG mapping).
// *piOsError receives the system's error number (0 on success).
CPRC CpFsOsFullName(char *pszOut, size_t cbOut, const char *pszPath, int *piOsError) noexcept;

// The current directory in the library's form. Fails when it does not fit.
CPRC CpFsOsCurrentDir(char *pszOut, size_t cbOut) noexcept;

// Directory search over one directory: the first entry whose name matches the
// pattern and whose type fits ulType (FSTYPE_FILE: regular files that are not
// hidden; FSTYPE_DIR: directories, "." and ".." included; both bits: both).
// Names beginning with a dot, other than "." and "..", count as hidden unless
// the pattern itself begins with a dot. Symbolic links to directories are not
// reported, so a recursive walk cannot loop. *phDir receives the handle only
// on success; CPERR_DIRSEARCH_OPEN when the directory cannot be read or
// nothing matches.
CPRC CpFsOsFindFirst(void **phDir, const char *pszDir, const char *pszPattern, uint32_t ulType,
                     char *pszName, size_t cbName, uint32_t *pulFound) noexcept;

// The next matching entry; CPERR_DIRSEARCH_NEXT when there is none.
CPRC CpFsOsFindNext(void *hDir, const char *pszPattern, uint32_t ulType, char *pszName, size_t cbName,
                    uint32_t *pulFound) noexcept;

// Ends a search; NULL is ignored.
void CpFsOsFindClose(void *hDir) noexcept;

// Name pattern of the searches: "*" any run of characters, "?" one character,
// a pattern that ends in ".*" also matches names without a dot (so "*.*"
// matches every name). Case is significant, as on the system.
int CpFsOsMatch(const char *pszPattern, const char *pszName) noexcept;

// Copies a regular file over the target, which is created or replaced; the
// target gets the source's permissions. Copying a file onto itself is refused
// (EINVAL) so that its contents are never truncated. Returns the system's
// error mapped.
CPRC CpFsOsCopy(const char *pszTarget, const char *pszSource) noexcept;

// Creates one directory; the system's error mapped (CPERR_EXISTS when it is there).
CPRC CpFsOsMakeDir(const char *pszPath) noexcept;

// 1 when both names reach the same existing file (device and inode), else 0.
int CpFsOsSameFile(const char *pszFirst, const char *pszSecond) noexcept;

/* File-system helpers: erasing, existence, joining and splitting paths,
 * extensions, full names, directory searches and walks, copying, directory
 * creation, file information and numbered unique files.
 *
 * Paths are NUL-terminated byte strings. Output buffers hold FS_MAXPATH
 * (260) bytes unless an operation says otherwise. Both '/' and '\' are
 * accepted as separators; the helpers write '\'. Operations that touch the
 * file system turn every '\' into '/' before they call the system, so a name
 * the helpers build can always be used to reach the file. Host names of the
 * forms "//DD:", "dd:" and "MVS:" pass through the name helpers unchanged. */
#ifndef CPFSYS_H
#define CPFSYS_H

#include "cpbase.h"
#include "cpfio.h"
#include "cpproc.h"

CP_EXTERN_C_BEGIN

/* Size in bytes of every path buffer of this module (259 characters + NUL). */
#define FS_MAXPATH 260

/* Erase flags. */
#define FSERASE_FORCE   0x01u /* make the file writable before removing it */
#define FSERASE_KEEP    0x02u /* remove nothing, only check that it exists */
#define FSERASE_RETRY   0x04u /* retry up to 300 times, 200 ms apart */
#define FSERASE_NOERROR 0x08u /* a missing file is not an error */

/* File types and attribute bits. */
#define FSTYPE_DIR   0x02u
#define FSTYPE_FILE  0x04u
#define FSTYPE_OTHER 0x08u
#define FSATTR_READ  0x10u
#define FSATTR_WRITE 0x20u
#define FSATTR_EXEC  0x40u

/* Flags of FsMakeFullPath. */
#define FSFULL_DIR   0x01u /* a relative path gets the directory (or the current one) */
#define FSFULL_DRIVE 0x02u /* a path without a drive gets the given drive */

/* Result of FsSetReadOnly when the permission cannot be read or changed;
 * the code has no name in the table of return codes. */
#define FSERR_READONLY 53u

/* Directory search record: allocated by FsFindFirst, freed by FsFindClose. */
typedef struct _FSSEARCH {
  uint32_t ulType;             /* FSTYPE_DIR, FSTYPE_FILE or both */
  int32_t fFirstPending;       /* the system's first entry is not yet taken */
  char szDir[FS_MAXPATH];      /* search directory */
  char szPattern[FS_MAXPATH];  /* name pattern */
  int32_t fSingle;             /* single-entry mode (DD and MVS names) */
  int32_t fSingleDone;         /* the single entry was delivered */
  void *hDir;                  /* the system's search handle */
  uint32_t ulFindType;         /* find buffer: type of the pending entry */
  char szFindName[FS_MAXPATH]; /* find buffer: name of the pending entry */
} FSSEARCH, *PFSSEARCH;

/* Callback of FsWalk: a non-zero result stops the walk and is returned. */
typedef CPRC (*PFNFSWALK)(void *pUser, const char *pszPath);

CPAPI CPRC FsErase(const char *pszPath, uint8_t fbFlags) CP_NOEXCEPT;
CPAPI CPRC FsRemove(const char *pszPath) CP_NOEXCEPT;
CPAPI CPRC FsRemoveForce(const char *pszPath) CP_NOEXCEPT;
CPAPI int32_t FsExists(const char *pszPath) CP_NOEXCEPT;

CPAPI CPRC FsJoinPath(char *pszOut, const char *pszDir, const char *pszName) CP_NOEXCEPT;
CPAPI CPRC FsSplitPath(char *pszDir, char *pszName, const char *pszPath) CP_NOEXCEPT;
CPAPI CPRC FsReplaceExtension(char *pszOut, const char *pszPath, const char *pszExt) CP_NOEXCEPT;
CPAPI const char *FsFindExtension(const char *pszPath) CP_NOEXCEPT;
CPAPI CPRC FsDefaultExtension(char *pszOut, const char *pszPath, const char *pszExt, int32_t fForce) CP_NOEXCEPT;
CPAPI CPRC FsQueryExtension(const char *pszPath, char *pszExt) CP_NOEXCEPT;

CPAPI CPRC FsSetReadOnly(const char *pszPath, int32_t fReadOnly) CP_NOEXCEPT;
CPAPI CPRC FsFullName(char *pszOut, const char *pszPath) CP_NOEXCEPT;
CPAPI int32_t FsIsDDName(const char *pszName) CP_NOEXCEPT;
CPAPI int32_t FsIsMVSName(const char *pszName) CP_NOEXCEPT;

CPAPI CPRC FsFindFirst(PFSSEARCH *ppSearch, const char *pszPattern, uint32_t ulType) CP_NOEXCEPT;
CPAPI CPRC FsFindNext(PFSSEARCH pSearch, char *pszOut, uint32_t *pulType) CP_NOEXCEPT;
CPAPI CPRC FsFindClose(PFSSEARCH pSearch) CP_NOEXCEPT;
CPAPI CPRC FsWalk(const char *pszPattern, int32_t fRecurse, PFNFSWALK pfnCallback, void *pUser) CP_NOEXCEPT;

CPAPI CPRC FsCopy(const char *pszTarget, const char *pszSource) CP_NOEXCEPT;
CPAPI CPRC FsAppendFile(const char *pszTarget, const char *pszSource) CP_NOEXCEPT;
CPAPI CPRC FsMakeDirs(const char *pszPath) CP_NOEXCEPT;
CPAPI CPRC FsMakeDirPath(const char *pszDirPath) CP_NOEXCEPT;

CPAPI CPRC FsAppendPath(char *pszPath, const char *pszName) CP_NOEXCEPT;
CPAPI int32_t FsStripSeparator(char *pszPath) CP_NOEXCEPT;
CPAPI int32_t FsStripQuote(char *pszPath) CP_NOEXCEPT;
CPAPI int32_t FsStripParen(char *pszPath) CP_NOEXCEPT;
CPAPI char *FsToBackslashes(char *pszPath) CP_NOEXCEPT;

CPAPI CPRC FsQueryCurrentDir(char *pszBuffer) CP_NOEXCEPT;
CPAPI CPRC FsQueryFileInfo(const char *pszPath, uint32_t *pulAttr, uint64_t *pullSize,
                           CPTIME *pCreated, CPTIME *pWritten) CP_NOEXCEPT;
CPAPI CPRC FsMakeFullPath(char *pszOut, const char *pszPath, uint32_t flFlags, const char *pszDir,
                          const char *pszDrive) CP_NOEXCEPT;
CPAPI CPRC FsCreateUniqueFile(HCPFILE *phFile, char *pszName, const char *pszPattern, int32_t lFirst,
                              int32_t lLast) CP_NOEXCEPT;
CPAPI int32_t FsSearchFile(char *pszOut, const char *pszList, const char *pszName) CP_NOEXCEPT;
CPAPI int32_t FsSearchFileEnv(char *pszOut, const char *pszEnvVar, const char *pszName) CP_NOEXCEPT;
CPAPI CPRC FsFreeLibPath(char *pszPath) CP_NOEXCEPT;
CPAPI CPRC FsSameName(const char *pszFirst, const char *pszSecond, int32_t *pfSame) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPFSYS_H */

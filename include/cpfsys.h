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

/* Trace: an operation that returns a failure code writes an error record
 * (module "cpfsys.c"), or the message its contract names instead; the
 * answers that are not failures (no more entries, nothing matches) and the
 * operations that answer 1 or 0 write nothing. */

/* Removes a file by the erase flags (NULL counts as ""). A missing file:
 * CPERR_NOT_FOUND with a message unless FSERASE_NOERROR; FSERASE_KEEP only
 * checks. A failed removal: CPERR_FILE_ERASE (a message without
 * FSERASE_RETRY); with FSERASE_FORCE the result of making it writable. */
CPAPI CPRC FsErase(const char *pszPath, uint8_t fbFlags) CP_NOEXCEPT;
/* FsErase with flags 0, and with FSERASE_FORCE. */
CPAPI CPRC FsRemove(const char *pszPath) CP_NOEXCEPT;
CPAPI CPRC FsRemoveForce(const char *pszPath) CP_NOEXCEPT;
/* 1 when the path names an existing file or directory (symbolic links
 * followed), else 0. */
CPAPI int32_t FsExists(const char *pszPath) CP_NOEXCEPT;

/* Joins a directory and a name with one '\' (either may be NULL or empty);
 * a data set directory "MVS:'A.B'" and name M give "MVS:'A.B(M)'".
 * CPERR_ILLEGAL_PARAMETER (pszOut "") when the result does not fit. */
CPAPI CPRC FsJoinPath(char *pszOut, const char *pszDir, const char *pszName) CP_NOEXCEPT;
/* Splits a path at its last separator: pszDir (or NULL) gets the drive and
 * directory without a trailing separator (a root keeps it), pszName (or NULL)
 * the name with its extension. CPERR_ILLEGAL_PARAMETER for NULL or a path of
 * FS_MAXPATH characters or more. Outputs may alias the input. */
CPAPI CPRC FsSplitPath(char *pszDir, char *pszName, const char *pszPath) CP_NOEXCEPT;
/* The path with its extension replaced by "." and pszExt, or removed when
 * pszExt is NULL or empty. CPERR_ILLEGAL_PARAMETER when it does not fit. */
CPAPI CPRC FsReplaceExtension(char *pszOut, const char *pszPath, const char *pszExt) CP_NOEXCEPT;
/* The address of the extension's dot (the last dot after the last
 * separator), or NULL. Writes no record. */
CPAPI const char *FsFindExtension(const char *pszPath) CP_NOEXCEPT;
/* pszOut gets the path plus "." and pszExt when the path has no extension or
 * fForce is set, else a copy. CPERR_ILLEGAL_PARAMETER for a NULL or empty
 * path or a result that does not fit. */
CPAPI CPRC FsDefaultExtension(char *pszOut, const char *pszPath, const char *pszExt, int32_t fForce) CP_NOEXCEPT;
/* pszExt gets the extension without its dot ("" when none).
 * CPERR_ILLEGAL_PARAMETER for a NULL or empty path or NULL out. */
CPAPI CPRC FsQueryExtension(const char *pszPath, char *pszExt) CP_NOEXCEPT;

/* Makes a file read-only (1: every write permission cleared) or writable by
 * its owner (0). FSERR_READONLY when its permissions cannot be read or set. */
CPAPI CPRC FsSetReadOnly(const char *pszPath, int32_t fReadOnly) CP_NOEXCEPT;
/* The fully qualified name ('\' separators, "." and ".." resolved without
 * asking whether the names exist) into a 256-byte pszOut; host names and
 * URLs are copied unchanged. CPERR_ILLEGAL_PARAMETER for NULL, empty or
 * paths over 255 characters; else the system's error mapped, with a message. */
CPAPI CPRC FsFullName(char *pszOut, const char *pszPath) CP_NOEXCEPT;
/* 1 when the name begins with "//DD:" or "//dd:" and has at least 6
 * characters, or with "MVS:" or "mvs:" and at least 5; else 0. */
CPAPI int32_t FsIsDDName(const char *pszName) CP_NOEXCEPT;
CPAPI int32_t FsIsMVSName(const char *pszName) CP_NOEXCEPT;

/* Opens a search for the pattern's matches (type 0 means FSTYPE_FILE); the
 * caller owns *ppSearch, written only on success, until FsFindClose. An MVS
 * or DD name is reported once as it stands. CPERR_DIRSEARCH_ALLOC, the full
 * name's code, or CPERR_DIRSEARCH_OPEN when nothing matches (no record). */
CPAPI CPRC FsFindFirst(PFSSEARCH *ppSearch, const char *pszPattern, uint32_t ulType) CP_NOEXCEPT;
/* The next match as a full path into pszOut and its type into *pulType (or
 * NULL); "." and ".." are skipped. CPERR_DIRSEARCH_NEXT (no record) at the end. */
CPAPI CPRC FsFindNext(PFSSEARCH pSearch, char *pszOut, uint32_t *pulType) CP_NOEXCEPT;
/* Ends the search and frees the record; NULL is CP_OK. */
CPAPI CPRC FsFindClose(PFSSEARCH pSearch) CP_NOEXCEPT;
/* Calls pfnCallback (or nothing) for every file matching the pattern, with
 * fRecurse in every subdirectory too; the first non-zero callback result
 * stops the walk and is returned, else the searches' codes. */
CPAPI CPRC FsWalk(const char *pszPattern, int32_t fRecurse, PFNFSWALK pfnCallback, void *pUser) CP_NOEXCEPT;

/* Copies a regular file over the target (created or replaced, with the
 * source's permissions); a file onto itself is refused. The system's error
 * mapped. */
CPAPI CPRC FsCopy(const char *pszTarget, const char *pszSource) CP_NOEXCEPT;
/* Appends the source's bytes to the target (created if missing); not onto
 * itself. CPERR_ILLEGAL_PARAMETER, CPERR_OUT_OF_MEMORY, CPERR_FILE_OPEN,
 * CPERR_FILE_WRITE or CPERR_FILE_READ. */
CPAPI CPRC FsAppendFile(const char *pszTarget, const char *pszSource) CP_NOEXCEPT;
/* Creates every directory of the path's directory part (FsMakeDirPath). */
CPAPI CPRC FsMakeDirs(const char *pszPath) CP_NOEXCEPT;
/* Creates each level of a directory path; existing levels are fine. CP_OK
 * when the directory is there afterwards (NULL or "" do nothing), else the
 * last creation's code, CPERR_OUT_OF_MEMORY without a working copy. */
CPAPI CPRC FsMakeDirPath(const char *pszDirPath) CP_NOEXCEPT;

/* Appends '\' (when the path is not empty) and the name in place, in a
 * FS_MAXPATH buffer. CPERR_ILLEGAL_PARAMETER, path unchanged, when it does
 * not fit. */
CPAPI CPRC FsAppendPath(char *pszPath, const char *pszName) CP_NOEXCEPT;
/* Remove one trailing separator, apostrophe or opening parenthesis in place;
 * 1 when one was removed, else 0. No records. */
CPAPI int32_t FsStripSeparator(char *pszPath) CP_NOEXCEPT;
CPAPI int32_t FsStripQuote(char *pszPath) CP_NOEXCEPT;
CPAPI int32_t FsStripParen(char *pszPath) CP_NOEXCEPT;
/* Turns every '/' into '\' in place (up to 259 characters); returns pszPath. */
CPAPI char *FsToBackslashes(char *pszPath) CP_NOEXCEPT;

/* The current directory into a FS_MAXPATH buffer; CPERR_ERROR when it cannot
 * be had or does not fit. */
CPAPI CPRC FsQueryCurrentDir(char *pszBuffer) CP_NOEXCEPT;
/* Type and FSATTR_* bits, size, and local creation and write times (each out
 * may be NULL). CPERR_FILE_INFO, outs untouched, when there is no such file. */
CPAPI CPRC FsQueryFileInfo(const char *pszPath, uint32_t *pulAttr, uint64_t *pullSize,
                           CPTIME *pCreated, CPTIME *pWritten) CP_NOEXCEPT;
/* Builds "drive:" + directory + "\" + rest from a path of at most 255
 * characters, taking the given drive (FSFULL_DRIVE) and directory or the
 * current one (FSFULL_DIR) where the path lacks them. CPERR_ILLEGAL_PARAMETER;
 * CPERR_ERROR (path built without it) when the current directory fails. */
CPAPI CPRC FsMakeFullPath(char *pszOut, const char *pszPath, uint32_t flFlags, const char *pszDir,
                          const char *pszDrive) CP_NOEXCEPT;
/* Creates the first free name of pszPattern (one integer conversion) for the
 * numbers lFirst (-1: 0) to lLast - 1 (-1: 100000) exclusively; a name that
 * anything holds, a symbolic link included, is passed over. The caller owns
 * the handle in *phFile (closed when phFile is NULL); pszName (or NULL) gets
 * the name. CPERR_ILLEGAL_PARAMETER, CPERR_SYNTAX (no number in the pattern),
 * the open's code, or CPERR_OUT_OF_RESOURCES when every name is taken. */
CPAPI CPRC FsCreateUniqueFile(HCPFILE *phFile, char *pszName, const char *pszPattern, int32_t lFirst,
                              int32_t lLast) CP_NOEXCEPT;
/* 1 when the name exists as it stands or in one of the ';'-separated
 * directories of pszList; pszOut gets the path found, else the plain name.
 * FsSearchFileEnv takes the list from an environment variable. No records. */
CPAPI int32_t FsSearchFile(char *pszOut, const char *pszList, const char *pszName) CP_NOEXCEPT;
CPAPI int32_t FsSearchFileEnv(char *pszOut, const char *pszEnvVar, const char *pszName) CP_NOEXCEPT;
/* Frees a heap string of this library through the memory hooks; NULL gives
 * CPERR_ILLEGAL_PARAMETER with a message. */
CPAPI CPRC FsFreeLibPath(char *pszPath) CP_NOEXCEPT;
/* *pfSame becomes 1 when the names are equal ignoring case and the kind of
 * separator, else 0. An empty name or NULL out: CPERR_ILLEGAL_PARAMETER with
 * a message. */
CPAPI CPRC FsSameName(const char *pszFirst, const char *pszSecond, int32_t *pfSame) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPFSYS_H */

// Internal: the path helpers without trace records, for the trace (which
// must never be called back while it builds its own file names) and for
// callers inside the library that treat a failure as an answer.
#pragma once

#include "cpbase.h"

// As FsJoinPath, FsSplitPath, FsReplaceExtension and FsExists, writing nothing.
CPRC CpFsJoinPath(char *pszOut, const char *pszDir, const char *pszName) noexcept;
CPRC CpFsSplitPath(char *pszDir, char *pszName, const char *pszPath) noexcept;
CPRC CpFsReplaceExtension(char *pszOut, const char *pszPath, const char *pszExt) noexcept;
bool CpFsExists(const char *pszPath) noexcept;

// Internal: the program's name and directory without trace records, for the
// trace, which names and places its files with them.
#pragma once

#include "cpbase.h"

// As ProcQueryModuleName and ProcQueryProgramDir, writing nothing.
CPRC CpProcModuleName(char *pszBuffer, int32_t cbBuffer) noexcept;
CPRC CpProcProgramDir(char *pszBuffer, int32_t cbBuffer) noexcept;

// Loading the Targa module at run time (dlopen), as a host image application
// does, and the few calls the program makes through it: the exports IffCheck
// and IffOpen, everything else through the handle's method table.
#pragma once

#include <string>

#include "ifftga.h"
#include "tga_common.h"

namespace tga {

struct Module {
  void *pLib = nullptr;
  std::string path;
  int (*pfnCheck)(const void *, uint32_t) = nullptr;
  CPRC (*pfnOpen)(int32_t, IFFHANDLE **, uint32_t, uint32_t) = nullptr;
  const char *(*pfnRcName)(CPRC) = nullptr;  // optional
  IFFHANDLE *pKeeper = nullptr;              // query handle held for the whole run
};

// Loads the module: the explicit path (option) first, then $IFFTGA_MODULE,
// then beside the program, one directory up, the installed library directory
// and finally the dynamic linker's own search. On failure the reason lists
// what was tried.
Status LoadModule(const std::string &explicitPath, Module *pModule);
void UnloadModule(Module *pModule);

extern Module g_module;

// The filter's own attributes (alpha, origin, metadata, truncation) that a
// module built before them refuses. What the loaded module knows is found
// out on first use, on a real handle (a refused attribute leaves an error
// record in the trace, so the program asks each question once per run).
enum class Cap { kReadAlpha, kWriteAlpha, kGreyNoMap, kOrigin, kCompressionAuto, kTruncated, kWriteMeta, kCount };
// 1 the module has it, 0 it refused it, -1 not known yet.
int CapState(Cap cap);
void CapLearn(Cap cap, bool has);
// The attribute's set (or query), learning the capability from the result:
// IFFERR_INVALID_ATTRIBUTE from a module that never accepted it means the
// module lacks it.
CPRC SetIntCap(IFFHANDLE *pHandle, Cap cap, uint32_t ulAttr, int32_t lValue);

// Opens and closes through the module. They may run on many jobs at once:
// each starts and ends the module's shared trace instance, which guards its
// start, end and use count with a process-wide lock, and the query handle
// held for the run keeps that instance (and its one trace file) alive.
CPRC ModuleOpen(int fd, uint32_t flMode, IFFHANDLE **ppHandle);
CPRC ModuleClose(IFFHANDLE *pHandle);

// "IFFERR_NO_COLOR_MAP (0x100a)" and the like.
std::string RcText(CPRC rc);

// Checks that an opened handle carries the filter's signature and a full
// method table, so a foreign or mismatched module is refused before use.
bool HandleLooksValid(const IFFHANDLE *pHandle);

// Integer attribute through the method table.
CPRC QueryInt(IFFHANDLE *pHandle, uint32_t ulAttr, int32_t *pValue);
CPRC SetInt(IFFHANDLE *pHandle, uint32_t ulAttr, int32_t lValue);
std::string QueryString(IFFHANDLE *pHandle, uint32_t ulAttr, CPRC *pRc);

// The progress callback the program installs on every read and write handle;
// the user value of the progress record is the job's slot number and the
// phase of the file's conversion (0 reading, 1 writing).
int32_t ProgressCallback(IFFPROGRESS *pProgress);
CPRC InstallProgress(IFFHANDLE *pHandle, int slot, int phase);

}  // namespace tga

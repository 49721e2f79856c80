// Run-time loading of the Targa module and the calls through its method
// table. Nothing of the module is linked: its exports are looked up by name.
#include "tga_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tga_progress.h"

#ifndef TGA_MODULE_NAME
#define TGA_MODULE_NAME "libifftga.so.1"
#endif
#ifndef TGA_REL_LIBDIR
#define TGA_REL_LIBDIR "../lib"
#endif
#ifndef TGA_INSTALL_LIBDIR
#define TGA_INSTALL_LIBDIR "/usr/local/lib"
#endif

namespace tga {

std::atomic<int> g_interrupted{0};
Module g_module;

namespace {

std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  char *slash = std::strrchr(buf, '/');
  if (slash == nullptr) return ".";
  if (slash == buf) return "/";
  *slash = '\0';
  return buf;
}

bool TryLoad(const std::string &path, Module *pModule, std::string *pErrors) {
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char *e = dlerror();
    *pErrors += "; " + path + ": " + (e ? e : "cannot be loaded");
    return false;
  }
  auto check = reinterpret_cast<int (*)(const void *, uint32_t)>(dlsym(lib, "IffCheck"));
  auto open = reinterpret_cast<CPRC (*)(int32_t, IFFHANDLE **, uint32_t, uint32_t)>(dlsym(lib, "IffOpen"));
  if (check == nullptr || open == nullptr) {
    *pErrors += "; " + path + ": not a filter module (IffCheck or IffOpen missing)";
    dlclose(lib);
    return false;
  }
  pModule->pLib = lib;
  pModule->path = path;
  pModule->pfnCheck = check;
  pModule->pfnOpen = open;
  // The module names every code it returns; one built before that export
  // names the library's codes only.
  void *pvRcName = dlsym(lib, "IffQueryRcName");
  if (pvRcName == nullptr) pvRcName = dlsym(lib, "RcQueryName");
  pModule->pfnRcName = reinterpret_cast<const char *(*)(CPRC)>(pvRcName);
  return true;
}

}  // namespace

Status LoadModule(const std::string &explicitPath, Module *pModule) {
  std::string errors;
  std::vector<std::string> candidates;
  if (!explicitPath.empty()) {
    candidates.push_back(explicitPath);
  } else if (const char *env = std::getenv("IFFTGA_MODULE"); env != nullptr && *env != '\0') {
    candidates.push_back(env);
  } else {
    std::string dir = ProgramDir();
    candidates.push_back(dir + "/" TGA_MODULE_NAME);
    candidates.push_back(dir + "/../" TGA_MODULE_NAME);
    candidates.push_back(dir + "/" TGA_REL_LIBDIR "/" TGA_MODULE_NAME);
    candidates.push_back(TGA_INSTALL_LIBDIR "/" TGA_MODULE_NAME);
  }
  for (const std::string &c : candidates) {
    // A missing file is only noted; dlopen's message for it says the same.
    if (c.find('/') != std::string::npos && access(c.c_str(), F_OK) != 0 && explicitPath.empty() &&
        candidates.size() > 1) {
      errors += "; " + c + ": not found";
      continue;
    }
    if (TryLoad(c, pModule, &errors)) break;
  }
  // Last resort for the default search: the dynamic linker's own path.
  if (pModule->pLib == nullptr && candidates.size() > 1) TryLoad(TGA_MODULE_NAME, pModule, &errors);
  if (pModule->pLib == nullptr) return Status::Fail(Exit::kModule, "cannot load the Targa module (tried: " + errors.substr(errors.empty() ? 0 : 2) + ")");

  // One query handle stays open for the whole run, so the module's trace is
  // started once (one trace file for the run) and the opens and closes of the
  // jobs only count its users; they never end it and start a new file.
  CPRC rc = pModule->pfnOpen(-1, &pModule->pKeeper, IFFMODE_QUERY, 0);
  if (rc != 0 || !HandleLooksValid(pModule->pKeeper)) {
    pModule->pKeeper = nullptr;
    return Status::Fail(Exit::kModule, pModule->path + ": the module does not open a query handle (" + RcText(rc) + ")");
  }
  return Status::Ok();
}

void UnloadModule(Module *pModule) {
  if (pModule->pKeeper != nullptr) {
    ModuleClose(pModule->pKeeper);
    pModule->pKeeper = nullptr;
  }
  // The library stays mapped: the module may have registered process-wide
  // state (the trace) that runs at exit.
}

CPRC ModuleOpen(int fd, uint32_t flMode, IFFHANDLE **ppHandle) {
  *ppHandle = nullptr;
  CPRC rc = g_module.pfnOpen(fd, ppHandle, flMode, 0);
  if (rc == 0 && !HandleLooksValid(*ppHandle)) {
    if (*ppHandle != nullptr && (*ppHandle)->pfnClose != nullptr) (*ppHandle)->pfnClose(*ppHandle);
    *ppHandle = nullptr;
    return IFFERR_INVALID_HANDLE;
  }
  return rc;
}

CPRC ModuleClose(IFFHANDLE *pHandle) {
  return pHandle->pfnClose(pHandle);
}

bool HandleLooksValid(const IFFHANDLE *h) {
  return h != nullptr && std::memcmp(h->achSignature, "IFF TGA", 8) == 0 && h->pfnClose != nullptr &&
         h->pfnRead != nullptr && h->pfnWrite != nullptr && h->pfnQueryAttr != nullptr && h->pfnSetAttr != nullptr;
}

std::string RcText(CPRC rc) {
  if (g_module.pfnRcName != nullptr && rc != 0) {
    // The module's text is the name padded to 27 places, then a description.
    const std::string text = g_module.pfnRcName(rc);
    if (text.rfind("CPERR...UNKNOWN", 0) != 0) {
      const std::string name = text.substr(0, text.find(' '));
      return rc >= IFFERR_INVALID_HANDLE ? Format("%s (0x%x)", name.c_str(), rc) : Format("%s (%u)", name.c_str(), rc);
    }
  }
  return Format("code 0x%x", rc);
}

CPRC QueryInt(IFFHANDLE *h, uint32_t ulAttr, int32_t *pValue) {
  int32_t v = 0;
  CPRC rc = h->pfnQueryAttr(h, ulAttr, sizeof v, &v);
  if (rc == 0) *pValue = v;
  return rc;
}

CPRC SetInt(IFFHANDLE *h, uint32_t ulAttr, int32_t lValue) { return h->pfnSetAttr(h, ulAttr, sizeof lValue, &lValue); }

namespace {
std::atomic<int> g_caps[static_cast<int>(Cap::kCount)] = {};  // 0 unknown, 1 has, 2 lacks
}

int CapState(Cap cap) {
  const int v = g_caps[static_cast<int>(cap)].load(std::memory_order_relaxed);
  return v == 0 ? -1 : v == 1 ? 1 : 0;
}

void CapLearn(Cap cap, bool has) {
  int expected = 0;
  g_caps[static_cast<int>(cap)].compare_exchange_strong(expected, has ? 1 : 2, std::memory_order_relaxed);
}

CPRC SetIntCap(IFFHANDLE *h, Cap cap, uint32_t ulAttr, int32_t lValue) {
  CPRC rc = SetInt(h, ulAttr, lValue);
  if (rc == 0)
    CapLearn(cap, true);
  else if (rc == IFFERR_INVALID_ATTRIBUTE && CapState(cap) != 1)
    CapLearn(cap, false);
  return rc;
}

std::string QueryString(IFFHANDLE *h, uint32_t ulAttr, CPRC *pRc) {
  char buf[128] = {};
  *pRc = h->pfnQueryAttr(h, ulAttr, sizeof buf, buf);
  buf[sizeof buf - 1] = '\0';
  return buf;
}

int32_t ProgressCallback(IFFPROGRESS *p) {
  ProgressRows(p->lUserData / 2, p->lUserData % 2, p->lLinesDone, p->lTotalLines);
  return Interrupted() ? 1 : 0;
}

CPRC InstallProgress(IFFHANDLE *h, int slot, int phase) {
  CPRC rc = SetInt(h, IFFATTR_USER_DATA, slot * 2 + phase);
  if (rc != 0) return rc;
  PFNIFFPROGRESS pfn = ProgressCallback;
  return h->pfnSetAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn);
}

std::string Format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

Status WriteError(int err, const std::string &what) {
  // The message line puts the output's name in front of the reason.
  if (err == EPIPE) return Status::Fail(Exit::kBrokenPipe, "the reader of " + what + " went away");
  if (err == ENOSPC || err == EDQUOT) return Status::Fail(Exit::kDiskFull, std::string("disk full (") + std::strerror(err) + ")");
  return Status::Fail(Exit::kUnwritable, std::string("cannot write: ") + std::strerror(err));
}

}  // namespace tga

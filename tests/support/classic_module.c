/* A stand-in for a filter module without the module's own attribute range
 * (0x1000-0x10FF: alpha, metadata, origin, automatic compression): it loads
 * the real module named by IFFTGA_REAL_MODULE and forwards to it, but every
 * handle refuses those ids as a module that predates them does. The
 * program's tests load it with --module to check what the program does
 * for itself when a module cannot. */
#include <dlfcn.h>
#include <stdlib.h>

#include "ifftga.h"

typedef int (*PFNCHECK)(const void *, uint32_t);
typedef CPRC (*PFNOPEN)(int32_t, IFFHANDLE **, uint32_t, uint32_t);

static void *RealSymbol(const char *name) {
  static void *lib;
  if (lib == NULL) {
    const char *path = getenv("IFFTGA_REAL_MODULE");
    if (path == NULL || (lib = dlopen(path, RTLD_NOW | RTLD_LOCAL)) == NULL) return NULL;
  }
  return dlsym(lib, name);
}

/* One real method pair for every handle: all handles of one module share
 * their method table (stored by every open, from any thread). */
static PFNIFFSETATTR realSet;
static PFNIFFQUERYATTR realQuery;

static int IsOwnRange(uint32_t ulAttr) { return ulAttr >= 0x1000u && ulAttr <= 0x10FFu; }

static CPRC ClassicSet(IFFHANDLE *h, uint32_t ulAttr, uint32_t cb, const void *pv) {
  return IsOwnRange(ulAttr) ? IFFERR_INVALID_ATTRIBUTE : __atomic_load_n(&realSet, __ATOMIC_RELAXED)(h, ulAttr, cb, pv);
}

static CPRC ClassicQuery(IFFHANDLE *h, uint32_t ulAttr, uint32_t cb, void *pv) {
  return IsOwnRange(ulAttr) ? IFFERR_INVALID_ATTRIBUTE : __atomic_load_n(&realQuery, __ATOMIC_RELAXED)(h, ulAttr, cb, pv);
}

__attribute__((visibility("default"))) int IffCheck(const void *pv, uint32_t cb) {
  PFNCHECK check = (PFNCHECK)RealSymbol("IffCheck");
  return check == NULL ? 0 : check(pv, cb);
}

__attribute__((visibility("default"))) CPRC IffOpen(int32_t fd, IFFHANDLE **ph, uint32_t mode, uint32_t flags) {
  PFNOPEN open = (PFNOPEN)RealSymbol("IffOpen");
  if (open == NULL) return IFFERR_INVALID_HANDLE;
  CPRC rc = open(fd, ph, mode, flags);
  if (rc == CP_OK && *ph != NULL) {
    __atomic_store_n(&realSet, (*ph)->pfnSetAttr, __ATOMIC_RELAXED);
    __atomic_store_n(&realQuery, (*ph)->pfnQueryAttr, __ATOMIC_RELAXED);
    (*ph)->pfnSetAttr = ClassicSet;
    (*ph)->pfnQueryAttr = ClassicQuery;
  }
  return rc;
}

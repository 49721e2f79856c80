/* A host of the filter module: loads it with dlopen, linked to nothing of the
 * module's, and works only through IffCheck, IffOpen and the handle's method
 * table, reading the generic header at its fixed offsets.
 * Usage: ifftga_host MODULE.so [TESTDATA_DIR] */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ifftga.h"

typedef int (*PFNCHECK)(const void *, uint32_t);
typedef CPRC (*PFNOPEN)(int32_t, IFFHANDLE **, uint32_t, uint32_t);
typedef const char *(*PFNRCNAME)(CPRC);

/* The README's alpha snippet (readme_alpha.c, taken from the README by the
 * build). */
void *ReadWithAlpha(IFFHANDLE *h, int32_t *pStride, int32_t *pHeight, int32_t *pTruncated);

static int g_failures;

#define EXPECT(cond)                                                     \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                      \
    }                                                                    \
  } while (0)

static void *Sym(void *hModule, const char *pszName) {
  void *pv = dlsym(hModule, pszName);
  if (pv == NULL) {
    fprintf(stderr, "missing export %s\n", pszName);
    ++g_failures;
  }
  return pv;
}

static PFNCHECK SymCheck(void *hModule, const char *pszName) {
  PFNCHECK pfn = NULL;
  void *pv = Sym(hModule, pszName);
  memcpy(&pfn, &pv, sizeof pfn);
  return pfn;
}

static PFNOPEN SymOpen(void *hModule, const char *pszName) {
  PFNOPEN pfn = NULL;
  void *pv = Sym(hModule, pszName);
  memcpy(&pfn, &pv, sizeof pfn);
  return pfn;
}

static int32_t g_rows;
static int32_t CountRows(IFFPROGRESS *pProgress) {
  g_rows = pProgress->lLinesDone;
  return 0;
}

static int32_t QueryLong(IFFHANDLE *h, uint32_t ulAttr) {
  int32_t v = -12345;
  EXPECT(h->pfnQueryAttr(h, ulAttr, sizeof v, &v) == 0);
  return v;
}

static void SetLong(IFFHANDLE *h, uint32_t ulAttr, int32_t v) { EXPECT(h->pfnSetAttr(h, ulAttr, sizeof v, &v) == 0); }

/* Writes a small true-colour image run-length encoded, reads it back through
 * a second handle on the same file descriptor, and compares. */
static void RoundTrip(PFNOPEN pfnOpen, PFNCHECK pfnCheck) {
  enum { kWidth = 5, kHeight = 3, kStride = 16 };
  uint8_t abImage[kHeight * kStride];
  uint8_t abBack[kHeight * kStride];
  char szName[] = "/tmp/ifftga-host-XXXXXX";
  int fd = mkstemp(szName);
  IFFHANDLE *h = NULL;
  PFNIFFPROGRESS pfn = CountRows;
  uint8_t abHead[18];
  int i;

  EXPECT(fd >= 0);
  if (fd < 0) return;
  unlink(szName);
  for (i = 0; i < (int)sizeof abImage; ++i) abImage[i] = (uint8_t)(i < 20 ? 7 : i * 13);

  EXPECT(pfnOpen(fd, &h, IFFMODE_WRITE, 0) == 0);
  if (h == NULL) return;
  EXPECT(memcmp(h->achSignature, "IFF TGA", 8) == 0);
  EXPECT(strcmp(h->achName, "TGA") == 0);
  EXPECT(strcmp(h->achDescription, "TrueVision Targa Format") == 0);
  EXPECT(h->lVersion == 200);
  EXPECT(h->hFile == fd);
  EXPECT(h->flMode == IFFMODE_WRITE);
  EXPECT(h->lImageIndex == 1);
  EXPECT(h->Progress.pHandle == h);
  SetLong(h, IFFATTR_WIDTH, kWidth);
  SetLong(h, IFFATTR_HEIGHT, kHeight);
  SetLong(h, IFFATTR_BITS_PER_PIXEL, 24);
  SetLong(h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB);
  SetLong(h, IFFATTR_COMPRESSION, (int32_t)IFFCOMP_RLE);
  EXPECT(h->pfnSetAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn) == 0);
  EXPECT(QueryLong(h, IFFATTR_BYTES_PER_LINE) == kStride);
  EXPECT(h->pfnWrite(h, abImage) == 0);
  EXPECT(g_rows == kHeight);
  EXPECT(h->pfnClose(h) == 0);
  EXPECT(fcntl(fd, F_GETFD) != -1); /* the host's descriptor stays open */

  EXPECT(pread(fd, abHead, sizeof abHead, 0) == (ssize_t)sizeof abHead);
  EXPECT(pfnCheck(abHead, sizeof abHead) == 1);
  EXPECT(abHead[2] == 10);
  EXPECT(lseek(fd, 0, SEEK_SET) == 0);

  h = NULL;
  EXPECT(pfnOpen(fd, &h, IFFMODE_READ, 0) == 0);
  if (h != NULL) {
    EXPECT(h->lImageCount == 1);
    EXPECT(QueryLong(h, IFFATTR_WIDTH) == kWidth);
    EXPECT(QueryLong(h, IFFATTR_HEIGHT) == kHeight);
    EXPECT(QueryLong(h, IFFATTR_BITS_PER_PIXEL) == 24);
    EXPECT(QueryLong(h, IFFATTR_COMPRESSION) == (int32_t)IFFCOMP_RLE);
    EXPECT(QueryLong(h, IFFATTR_COLOR_TYPE) == IFFCOLOR_RGB);
    memset(abBack, 0xEE, sizeof abBack);
    EXPECT(h->pfnRead(h, abBack) == 0);
    for (i = 0; i < kHeight; ++i) EXPECT(memcmp(abBack + i * kStride, abImage + i * kStride, kWidth * 3) == 0);
    EXPECT(abBack[kWidth * 3] == 0xEE); /* the row padding is not written */
    EXPECT(h->pfnClose(h) == 0);
  }
  close(fd);
}

/* A file of the conformance set opens and decodes to its stated size. */
static void RealFile(PFNOPEN pfnOpen, const char *pszDir) {
  char szPath[4096];
  IFFHANDLE *h = NULL;
  int fd;
  snprintf(szPath, sizeof szPath, "%s/utc24.tga", pszDir);
  fd = open(szPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("conformance set not found at %s, skipped\n", pszDir);
    return;
  }
  EXPECT(pfnOpen(fd, &h, IFFMODE_READ, 0) == 0);
  if (h != NULL) {
    int32_t cbLine = QueryLong(h, IFFATTR_BYTES_PER_LINE);
    int32_t lHeight = QueryLong(h, IFFATTR_HEIGHT);
    uint8_t *pb;
    EXPECT(cbLine == 128 * 3);
    EXPECT(lHeight == 128);
    pb = (uint8_t *)malloc((size_t)cbLine * (size_t)lHeight);
    if (pb != NULL) {
      g_rows = 0;
      EXPECT(h->pfnRead(h, pb) == 0);
      free(pb);
    }
    EXPECT(h->pfnClose(h) == 0);
  }
  close(fd);
}

/* The README's snippet reads a 32-bit file with its alpha as the file holds
 * its pixels (uncompressed, bottom-left: the same bytes, row for row), and
 * the same file cut short with CP_OK, zeros and the truncation flag. */
static void ReadmeAlphaSnippet(PFNOPEN pfnOpen, const char *pszDir) {
  enum { kSide = 64, kPixels = 18 + kSide * kSide * 4, kCut = 18 + 1000 };
  static uint8_t abFile[kPixels];
  char szPath[4096];
  char szCut[] = "/tmp/ifftga-host-cut-XXXXXX";
  int fd, fdCut, i;
  for (i = 0; i < 2; ++i) {
    IFFHANDLE *h = NULL;
    int32_t lStride = 0, lHeight = 0, fTruncated = -1;
    uint8_t *pb;
    if (i == 0) {
      snprintf(szPath, sizeof szPath, "%s/rgb32_bottom_left.tga", pszDir);
      fd = open(szPath, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        printf("conformance set not found at %s, skipped\n", pszDir);
        return;
      }
      EXPECT(pread(fd, abFile, sizeof abFile, 0) == (ssize_t)sizeof abFile);
    } else {
      fdCut = mkstemp(szCut);
      EXPECT(fdCut >= 0);
      if (fdCut < 0) return;
      unlink(szCut);
      EXPECT(write(fdCut, abFile, kCut) == kCut);
      EXPECT(lseek(fdCut, 0, SEEK_SET) == 0);
      fd = fdCut;
    }
    EXPECT(pfnOpen(fd, &h, IFFMODE_READ, 0) == CP_OK);
    if (h != NULL) {
      pb = (uint8_t *)ReadWithAlpha(h, &lStride, &lHeight, &fTruncated);
      EXPECT(pb != NULL);
      EXPECT(lStride == kSide * 4);
      EXPECT(lHeight == kSide);
      EXPECT(fTruncated == i);
      if (pb != NULL && lStride == kSide * 4 && lHeight == kSide) {
        const size_t cbKept = i == 0 ? (size_t)(kPixels - 18) : (size_t)(kCut - 18);
        size_t j;
        EXPECT(memcmp(pb, abFile + 18, cbKept) == 0);
        for (j = cbKept; j < (size_t)(kPixels - 18); ++j) {
          if (pb[j] != 0) {
            EXPECT(pb[j] == 0);
            break;
          }
        }
      }
      free(pb);
      EXPECT(h->pfnClose(h) == CP_OK);
    }
    close(fd);
  }
}

/* Every code a host can receive has a name through one export. */
static void CodeNames(void *hModule) {
  PFNRCNAME pfn = NULL;
  void *pv = Sym(hModule, "IffQueryRcName");
  if (pv == NULL) return;
  memcpy(&pfn, &pv, sizeof pfn);
  EXPECT(strcmp(pfn(IFFERR_NO_COLOR_MAP), "IFFERR_NO_COLOR_MAP        colour-mapped image without colour map") == 0);
  EXPECT(strncmp(pfn(IFFERR_ABORTED), "IFFERR_ABORTED ", 15) == 0);
  EXPECT(strcmp(pfn(8), "CPERR_NOT_FOUND            object not found") == 0);
  EXPECT(strcmp(pfn(CP_OK), "CP_OK                      good return code") == 0);
  EXPECT(strcmp(pfn(0x1006u), "CPERR...UNKNOWN...") == 0);
}

int main(int argc, char **argv) {
  void *hModule;
  PFNCHECK pfnCheck, pfnCheck2;
  PFNOPEN pfnOpen, pfnOpen2;
  IFFHANDLE *h = (IFFHANDLE *)&h;
  static const uint8_t abTga[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};
  static const uint8_t abBmp[18] = {'B', 'M', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};

  if (argc < 2) {
    fprintf(stderr, "usage: %s MODULE.so [TESTDATA_DIR]\n", argv[0]);
    return 2;
  }
  hModule = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (hModule == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  pfnCheck = SymCheck(hModule, "IffCheck");
  pfnCheck2 = SymCheck(hModule, "_IffCheck");
  pfnOpen = SymOpen(hModule, "IffOpen");
  pfnOpen2 = SymOpen(hModule, "_IffOpen");
  /* The byte operations and decoders stay inside the module. */
  EXPECT(dlsym(hModule, "TgaGetByte") == NULL);
  EXPECT(dlsym(hModule, "TgaReadHeader") == NULL);
  if (pfnCheck == NULL || pfnCheck2 == NULL || pfnOpen == NULL || pfnOpen2 == NULL) return 1;

  EXPECT(pfnCheck(abTga, sizeof abTga) == 1);
  EXPECT(pfnCheck2(abTga, sizeof abTga) == 1);
  EXPECT(pfnCheck(abBmp, sizeof abBmp) == 0);
  EXPECT(pfnCheck(abTga, 3) == 0);

  /* A query handle without a file. */
  EXPECT(pfnOpen2(-1, &h, IFFMODE_QUERY, 0) == 0);
  if (h != NULL) {
    EXPECT(QueryLong(h, IFFATTR_FILE_HANDLE) == -1);
    EXPECT(QueryLong(h, IFFATTR_VERSION) == 200);
    EXPECT(h->pfnClose(h) == 0);
  }
  h = (IFFHANDLE *)&h;
  EXPECT(pfnOpen(-1, &h, 0, 0) == IFFERR_INVALID_MODE);
  EXPECT(h == NULL);

  RoundTrip(pfnOpen, pfnCheck);
  CodeNames(hModule);
  if (argc > 2) {
    RealFile(pfnOpen, argv[2]);
    ReadmeAlphaSnippet(pfnOpen, argv[2]);
  }

  /* The module stays loaded: a failed open leaves its trace started (only a
   * close ends it), and unloading would orphan the trace's blocks. */
  if (g_failures != 0) {
    fprintf(stderr, "%d failure(s)\n", g_failures);
    return 1;
  }
  printf("host test passed\n");
  return 0;
}

/* A program outside the project that uses the installed module: it links to
 * libifftga, includes the installed headers and writes and reads back a
 * small Targa image through the filter's handle. Built as C11 -pedantic. */
#include <cprc.h>
#include <ifftga.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Fail(const char *what, CPRC rc) {
  fprintf(stderr, "consumer: %s failed (rc=0x%x)\n", what, (unsigned)rc);
  return 1;
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "consumer.tga";
  unsigned char image[2 * 4] = {10, 20, 0, 0, 30, 40, 0, 0}; /* 2 x 2 grey, rows padded to 4 */
  unsigned char back[sizeof image];
  IFFHANDLE *h = NULL;
  int32_t v;
  CPRC rc;
  FILE *f = fopen(path, "w+b");
  if (f == NULL) return Fail("fopen", 0);

  rc = IffOpen(fileno(f), &h, IFFMODE_WRITE, 0);
  if (rc != CP_OK) return Fail("IffOpen(write)", rc);
  v = 2;
  h->pfnSetAttr(h, IFFATTR_WIDTH, sizeof v, &v);
  h->pfnSetAttr(h, IFFATTR_HEIGHT, sizeof v, &v);
  v = 8;
  h->pfnSetAttr(h, IFFATTR_BITS_PER_PIXEL, sizeof v, &v);
  v = IFFCOLOR_GRAY;
  h->pfnSetAttr(h, IFFATTR_COLOR_TYPE, sizeof v, &v);
  v = IFFCOMP_NONE;
  h->pfnSetAttr(h, IFFATTR_COMPRESSION, sizeof v, &v);
  rc = h->pfnWrite(h, image);
  if (rc != CP_OK) return Fail("write", rc);
  rc = h->pfnClose(h);
  if (rc != CP_OK && rc != IFFERR_NO_IMAGE) return Fail("close(write)", rc);
  fflush(f);

  {
    unsigned char head[18];
    if (pread(fileno(f), head, sizeof head, 0) != (ssize_t)sizeof head) return Fail("pread", 0);
    if (IffCheck(head, sizeof head) != 1) return Fail("IffCheck", 0);
  }
  rewind(f);
  rc = IffOpen(fileno(f), &h, IFFMODE_READ, 0);
  if (rc != CP_OK) return Fail("IffOpen(read)", rc);
  memset(back, 0, sizeof back);
  rc = h->pfnRead(h, back);
  if (rc != CP_OK) return Fail("read", rc);
  if (back[0] != 10 || back[1] != 20 || back[4] != 30 || back[5] != 40) return Fail("pixel compare", 0);
  rc = h->pfnClose(h);
  if (rc != CP_OK) return Fail("close(read)", rc);
  fclose(f);
  printf("consumer: %s round trip ok (%s)\n", path, RcQueryName(CP_OK));
  return 0;
}

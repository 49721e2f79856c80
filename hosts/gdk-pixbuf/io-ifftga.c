/* gdk-pixbuf loader for TrueVision Targa images over the ifftga filter
 * module, through its public interface only (the loader links the installed
 * shared module). This half registers the format (MIME types, extensions and
 * the signature patterns gdk-pixbuf sniffs with, derived from IffCheck) and
 * reads: gdk-pixbuf hands the file over in pieces, which are collected and
 * decoded by the filter after the last one, as 32-bit pixels that keep the
 * file's alpha exactly where the filter says the file has alpha, rows turned
 * upright (the filter's buffer is bottom-up) and mirrored for files whose
 * origin is on the right. The filter's row progress drives gdk-pixbuf's area
 * updates. */
#include "io-ifftga.h"

#include <string.h>

/* ---- Errors -------------------------------------------------------------- */

/* The module's text of a code (IffQueryRcName): its name padded with blanks,
 * then what it means; a code it does not know has no description. */
void IfgSetRcError(GError **error, GdkPixbufError code, CPRC rc, const char *what) {
  const char *text = IffQueryRcName(rc);
  const size_t cchName = strcspn(text, " ");
  const char *desc = text + cchName;
  while (*desc == ' ') ++desc;
  if (*desc != '\0')
    g_set_error(error, GDK_PIXBUF_ERROR, code, "%s: %.*s (0x%x): %s", what, (int)cchName, text, (unsigned)rc, desc);
  else
    g_set_error(error, GDK_PIXBUF_ERROR, code, "%s: code 0x%x", what, (unsigned)rc);
}

GdkPixbufError IfgErrorFor(CPRC rc, GdkPixbufError fallback) {
  return rc == CPERR_OUT_OF_MEMORY || rc == IFFERR_OUT_OF_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : fallback;
}

/* ---- The collected file as a stream of the filter's stream layer ---------- */

typedef struct {
  const guint8 *pb;
  gsize cb;
  gsize pos;
} IfgMemIn;

static CPRC IfgMemRead(PXIOLAYER pLayer, void *pvDest, int32_t cbCount, int32_t *pcbRead) {
  IfgMemIn *m = pLayer->aBackend[0].pv;
  gsize n = 0;
  if (cbCount > 0 && m->pos < m->cb) {
    n = MIN((gsize)cbCount, m->cb - m->pos);
    memcpy(pvDest, m->pb + m->pos, n);
    m->pos += n;
  }
  if (pcbRead != NULL) *pcbRead = (int32_t)n;
  return cbCount <= 0 || n == (gsize)cbCount ? CP_OK : CPERR_NO_MORE_DATA;
}

static CPRC IfgMemWrite(PXIOLAYER pLayer, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) {
  (void)pLayer;
  (void)pvSource;
  (void)cbCount;
  if (pcbWritten != NULL) *pcbWritten = 0;
  return CPERR_NOT_SUPPORTED;
}

static CPRC IfgMemSeek(PXIOLAYER pLayer, int64_t llOffset, uint32_t ulOrigin) {
  IfgMemIn *m = pLayer->aBackend[0].pv;
  int64_t base;
  switch (ulOrigin) {
    case XIO_SEEK_SET: base = 0; break;
    case XIO_SEEK_CUR: base = (int64_t)m->pos; break;
    case XIO_SEEK_END: base = (int64_t)m->cb; break;
    default: return CPERR_ILLEGAL_PARAMETER;
  }
  /* Both stay far from the 64-bit limits: a block in memory, an offset the
   * stream layer took from 32 bits. */
  const int64_t target = base + llOffset;
  if (target < 0 || (guint64)target > (guint64)m->cb) return CPERR_OUT_OF_RANGE;
  m->pos = (gsize)target;
  return CP_OK;
}

static int64_t IfgMemTell(PXIOLAYER pLayer) {
  const IfgMemIn *m = pLayer->aBackend[0].pv;
  return (int64_t)m->pos;
}

/* The bytes belong to the load context, which outlives the stream. */
static CPRC IfgMemClose(PXIOLAYER pLayer) {
  pLayer->aBackend[0].pv = NULL;
  return CP_OK;
}

/* A read stream over m; NULL with *pRc set when the stream layer refuses. */
static HXIO IfgMemStream(IfgMemIn *m, CPRC *pRc) {
  HXIO hXio = NULL;
  CPRC rc = XioCreate(&hXio, XIOF_READ);
  if (rc == CP_OK) {
    XIOLAYER layer;
    memset(&layer, 0, sizeof layer);
    layer.aBackend[0].pv = m;
    layer.pfnRead = IfgMemRead;
    layer.pfnWrite = IfgMemWrite;
    layer.pfnSeek = IfgMemSeek;
    layer.pfnTell = IfgMemTell;
    layer.pfnClose = IfgMemClose;
    rc = XioPushBackend(hXio, &layer, "gdk-pixbuf", 0);
    if (rc != CP_OK) {
      (void)XioClose(hXio);
      hXio = NULL;
    }
  }
  *pRc = rc;
  return hXio;
}

/* ---- Incremental loading ------------------------------------------------- */

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  guint8 *data; /* the pieces so far */
  gsize size;
  gsize capacity;
  gboolean failed; /* a piece could not be kept: nothing is decoded */
} IfgLoad;

/* One decode: the filter's buffer (32 bits per pixel, rows bottom-up) and the
 * pixbuf it is turned into, row band by row band. */
typedef struct {
  IfgLoad *load;
  GdkPixbuf *pixbuf;
  guint8 *buffer;
  gsize stride;
  int width;
  int height;
  gboolean alpha;    /* the pixbuf has an alpha channel */
  gboolean mirror;   /* the file's origin is on the right */
  gboolean topDown;  /* the file holds its top row first */
  gboolean progressive; /* rows arrive in order (no interleaved rows) */
  int band;          /* rows per area update */
  int shown;         /* rows converted and announced so far, in file order */
} IfgDecode;

/* The decode the filter's progress callback belongs to: the filter calls it
 * on the thread that called TgaRead, during that call. A GLib thread-private
 * key rather than a language thread-local, so that a loader opened at run
 * time keeps no dynamic TLS block. */
static GPrivate s_decoding = G_PRIVATE_INIT(NULL);

/* Image rows y0 to y1 - 1 (top row 0) from the filter's buffer, whose row 0
 * is the image's bottom row, into the pixbuf. */
static void IfgConvertRows(const IfgDecode *d, int y0, int y1) {
  guint8 *pixels = gdk_pixbuf_get_pixels(d->pixbuf);
  const gsize rowstride = (gsize)gdk_pixbuf_get_rowstride(d->pixbuf);
  const gsize n = d->alpha ? 4 : 3;
  const gsize w = (gsize)d->width;
  for (int y = y0; y < y1; ++y) {
    const guint8 *src = d->buffer + (gsize)(d->height - 1 - y) * d->stride;
    guint8 *dst = pixels + (gsize)y * rowstride;
    for (gsize x = 0; x < w; ++x) {
      const guint8 *s = src + 4 * (d->mirror ? w - 1 - x : x);
      guint8 *p = dst + n * x;
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      if (n == 4) p[3] = s[3];
    }
  }
}

/* Converts and announces the rows the filter has decoded since the last
 * band: the first `done` rows of the file, at the top of the image for a
 * top-down file, else at the bottom. */
static void IfgShowRows(IfgDecode *d, int done) {
  if (done <= d->shown) return;
  const int y0 = d->topDown ? d->shown : d->height - done;
  const int y1 = d->topDown ? done : d->height - d->shown;
  IfgConvertRows(d, y0, y1);
  d->shown = done;
  if (d->load->updated_func != NULL) d->load->updated_func(d->pixbuf, 0, y0, d->width, y1 - y0, d->load->user_data);
}

static int32_t IfgProgress(IFFPROGRESS *pProgress) {
  IfgDecode *d = g_private_get(&s_decoding);
  if (d == NULL || !d->progressive) return 0;
  const int done = MIN(pProgress->lLinesDone, d->height);
  if (done - d->shown >= d->band || done == d->height) IfgShowRows(d, done);
  return 0;
}

static CPRC IfgQueryInt(IFFHANDLE *h, uint32_t ulAttr, int32_t *plValue) {
  return h->pfnQueryAttr(h, ulAttr, sizeof *plValue, plValue);
}

/* Fails with *error set to the filter's reason when rc is not CP_OK. */
static gboolean IfgOk(CPRC rc, GdkPixbufError code, const char *what, GError **error) {
  if (rc == CP_OK) return TRUE;
  IfgSetRcError(error, IfgErrorFor(rc, code), rc, what);
  return FALSE;
}

/* Everything between the open and the close of a read handle: the pixbuf
 * goes to the prepared callback before the rows are decoded and to the
 * updated callback band by band. d->buffer and d->pixbuf are the caller's
 * to release. */
static gboolean IfgDecodeHandle(IfgLoad *load, IFFHANDLE *h, IfgDecode *d, GError **error) {
  int32_t width = 0, height = 0, bpp = 0, stride = 0, kind = 0, origin = 0, truncated = 0;
  /* Every image as 32-bit pixels: grey and colour indices through the
   * colour map, alpha where the file has it, 255 elsewhere. */
  const int32_t expand = IFFTGA_ALPHA_EXPAND;
  CPRC rc = h->pfnSetAttr(h, IFFATTR_TGA_ALPHA, sizeof expand, &expand);
  if (rc == CP_OK) rc = IfgQueryInt(h, IFFATTR_WIDTH, &width);
  if (rc == CP_OK) rc = IfgQueryInt(h, IFFATTR_HEIGHT, &height);
  if (rc == CP_OK) rc = IfgQueryInt(h, IFFATTR_BITS_PER_PIXEL, &bpp);
  if (rc == CP_OK) rc = IfgQueryInt(h, IFFATTR_BYTES_PER_LINE, &stride);
  if (rc == CP_OK) rc = IfgQueryInt(h, IFFATTR_TGA_ALPHA_KIND, &kind);
  if (rc == CP_OK) rc = IfgQueryInt(h, IFFATTR_TGA_ORIGIN, &origin);
  if (!IfgOk(rc, GDK_PIXBUF_ERROR_FAILED, "Targa: the filter refused a query", error)) return FALSE;
  if (width <= 0 || height <= 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Targa: the image has no pixels (%d x %d)",
                (int)width, (int)height);
    return FALSE;
  }
  if (bpp != 32 || (guint64)(uint32_t)stride != (guint64)width * 4) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                "Targa: the filter delivers %d bits per pixel and %d bytes per line for a %d-pixel row", (int)bpp,
                (int)stride, (int)width);
    return FALSE;
  }
  /* No Targa packs more than 64 pixels into a byte (a run-length packet of
   * 128 8-bit pixels takes 2): a header that claims more pixels than that
   * for the bytes there are belongs to a truncated file, which is refused
   * before memory for the whole claimed image is taken. */
  if ((guint64)width * (guint64)height > 64 * (guint64)load->size) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Targa: the image data ends before the last pixel (%" G_GSIZE_FORMAT
                " bytes cannot hold a %d x %d image: the file is truncated)",
                load->size, (int)width, (int)height);
    return FALSE;
  }
  if (load->size_func != NULL) {
    int w = width, hgt = height;
    load->size_func(&w, &hgt, load->user_data);
    if (w <= 0 || hgt <= 0) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                          "Targa: loading stopped, the caller asked for no pixels");
      return FALSE;
    }
  }

  d->width = width;
  d->height = height;
  d->stride = (gsize)stride;
  d->alpha = kind == IFFTGA_ALPHAKIND_STRAIGHT || kind == IFFTGA_ALPHAKIND_PREMULTIPLIED;
  d->mirror = origin == IFFTGA_ORIGIN_BOTTOM_RIGHT || origin == IFFTGA_ORIGIN_TOP_RIGHT;
  d->topDown = origin == IFFTGA_ORIGIN_TOP_LEFT || origin == IFFTGA_ORIGIN_TOP_RIGHT;
  /* The filter reports no attribute for interleaved rows (descriptor bits 6
   * and 7); such files are shown in one piece at the end. */
  d->progressive = (load->data[17] >> 6) == 0;
  d->band = MAX(1, (height + 31) / 32);
  const guint64 cbBuffer = (guint64)d->stride * (guint64)height;
  if (cbBuffer <= G_MAXSIZE) d->buffer = g_try_malloc((gsize)cbBuffer);
  if (d->buffer != NULL) d->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, d->alpha, 8, width, height);
  if (d->pixbuf == NULL) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Targa: not enough memory for a %d x %d image", (int)width, (int)height);
    return FALSE;
  }
  /* Rows not decoded yet show as transparent black (black without alpha). */
  gdk_pixbuf_fill(d->pixbuf, 0);
  if (load->prepared_func != NULL) load->prepared_func(d->pixbuf, NULL, load->user_data);

  const PFNIFFPROGRESS pfnProgress = IfgProgress;
  rc = h->pfnSetAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof pfnProgress, &pfnProgress);
  if (!IfgOk(rc, GDK_PIXBUF_ERROR_FAILED, "Targa: the filter refused the progress callback", error)) return FALSE;
  /* A callback of gdk-pixbuf's caller may start a decode of its own. */
  IfgDecode *pOuter = g_private_get(&s_decoding);
  g_private_set(&s_decoding, d);
  rc = h->pfnRead(h, d->buffer);
  g_private_set(&s_decoding, pOuter);
  if (!IfgOk(rc, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Targa: the filter cannot read the image", error)) return FALSE;
  rc = IfgQueryInt(h, IFFATTR_TGA_TRUNCATED, &truncated);
  if (!IfgOk(rc, GDK_PIXBUF_ERROR_FAILED, "Targa: the filter refused a query", error)) return FALSE;
  /* What was decoded is shown also when the data ended early: the missing
   * rows hold zeros. */
  if (d->progressive) {
    IfgShowRows(d, height);
  } else {
    IfgConvertRows(d, 0, height);
    if (load->updated_func != NULL) load->updated_func(d->pixbuf, 0, 0, width, height, load->user_data);
  }
  if (truncated != 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "Targa: the image data ends before the last pixel (the filter reports the file truncated)");
    return FALSE;
  }
  return TRUE;
}

/* Decodes the collected file through the filter. */
static gboolean IfgDecodeFile(IfgLoad *load, GError **error) {
  if (load->size == 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Targa: the file is empty");
    return FALSE;
  }
  if (load->size < 18) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Targa: the file ends within the 18-byte header (%" G_GSIZE_FORMAT " bytes)", load->size);
    return FALSE;
  }
  if (IffCheck(load->data, (uint32_t)MIN(load->size, (gsize)G_MAXUINT32)) != 1) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "Targa: not Targa data (the filter's format check, IffCheck, refuses the header)");
    return FALSE;
  }

  IfgMemIn in = {load->data, load->size, 0};
  CPRC rc;
  HXIO hXio = IfgMemStream(&in, &rc);
  if (!IfgOk(rc, GDK_PIXBUF_ERROR_FAILED, "Targa: no stream for the data", error)) return FALSE;
  IFFHANDLE *h = NULL;
  rc = IffOpenXio(hXio, &h, IFFMODE_READ, 0);
  gboolean ok = IfgOk(rc, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Targa: the filter cannot open the image", error);
  if (ok) {
    IfgDecode d;
    memset(&d, 0, sizeof d);
    d.load = load;
    ok = IfgDecodeHandle(load, h, &d, error);
    (void)h->pfnClose(h);
    g_free(d.buffer);
    if (d.pixbuf != NULL) g_object_unref(d.pixbuf);
  }
  (void)XioClose(hXio);
  return ok;
}

static gpointer IfgBeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                             GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  (void)error;
  IfgLoad *load = g_new0(IfgLoad, 1);
  load->size_func = size_func;
  load->prepared_func = prepared_func;
  load->updated_func = updated_func;
  load->user_data = user_data;
  return load;
}

static gboolean IfgLoadIncrement(gpointer context, const guchar *buf, guint size, GError **error) {
  IfgLoad *load = context;
  if (load->failed) return FALSE;
  if (size == 0) return TRUE;
  if ((gsize)size > G_MAXSIZE - load->size) {
    load->failed = TRUE;
  } else if (load->size + size > load->capacity) {
    gsize capacity = MAX(load->capacity, (gsize)65536);
    while (capacity < load->size + size) capacity = capacity > G_MAXSIZE / 2 ? load->size + size : capacity * 2;
    guint8 *data = g_try_realloc(load->data, capacity);
    if (data == NULL) {
      load->failed = TRUE;
    } else {
      load->data = data;
      load->capacity = capacity;
    }
  }
  if (load->failed) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Targa: not enough memory to hold the file (%" G_GSIZE_FORMAT " bytes and more)", load->size);
    return FALSE;
  }
  memcpy(load->data + load->size, buf, size);
  load->size += size;
  return TRUE;
}

static gboolean IfgStopLoad(gpointer context, GError **error) {
  IfgLoad *load = context;
  gboolean ok = FALSE;
  if (load->failed)
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Targa: not enough memory to hold the file");
  else
    ok = IfgDecodeFile(load, error);
  g_free(load->data);
  g_free(load);
  return ok;
}

/* ---- Whole files ---------------------------------------------------------- */

static void IfgKeepPixbuf(GdkPixbuf *pixbuf, GdkPixbufAnimation *anim, gpointer user_data) {
  (void)anim;
  GdkPixbuf **ppPixbuf = user_data;
  if (*ppPixbuf == NULL) *ppPixbuf = g_object_ref(pixbuf);
}

/* A whole file read from f, as gdk_pixbuf_new_from_file hands it over. */
static GdkPixbuf *IfgLoadFile(FILE *f, GError **error) {
  GdkPixbuf *pixbuf = NULL;
  IfgLoad *load = IfgBeginLoad(NULL, IfgKeepPixbuf, NULL, &pixbuf, error);
  guchar buf[16384];
  gboolean ok = TRUE;
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, f)) > 0) ok = IfgLoadIncrement(load, buf, (guint)n, error);
  if (ok && ferror(f)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Targa: reading the file failed");
    ok = FALSE;
  }
  if (ok) {
    ok = IfgStopLoad(load, error);
  } else {
    g_free(load->data);
    g_free(load);
  }
  if (!ok && pixbuf != NULL) {
    g_object_unref(pixbuf);
    pixbuf = NULL;
  }
  return pixbuf;
}

/* ---- Registration -------------------------------------------------------- */

/* Targa has no magic number. What IffCheck judges, it judges from the colour
 * map type (byte 1), the image type (byte 2) and the pixel depth (byte 16);
 * the patterns below are found by asking IffCheck itself, so that they
 * follow the filter: one pattern per accepted triple, byte 0 (the ID
 * length) free. A value IffCheck accepts only for some bytes 0 cannot be
 * written as a pattern and is left out. gdk-pixbuf's patterns compare a
 * prefix string, so zero bytes are written as mask "z". */
#define IFG_MAX_PAIRS 64
#define IFG_MAX_DEPTHS 16
#define IFG_MAX_PATTERNS 256
#define IFG_RELEVANCE 100

static GdkPixbufModulePattern s_aPatterns[IFG_MAX_PATTERNS + 1];
static char s_achPrefix[IFG_MAX_PATTERNS][18];
static char s_achMask[IFG_MAX_PATTERNS][18];

static gboolean IfgCheck(guint8 b0, guint8 b1, guint8 b2, guint8 b16) {
  guint8 hdr[18] = {0};
  hdr[0] = b0;
  hdr[1] = b1;
  hdr[2] = b2;
  hdr[16] = b16;
  return IffCheck(hdr, sizeof hdr) == 1;
}

/* 1 when IffCheck accepts the triple whatever byte 0 holds. */
static gboolean IfgCheckAnyId(guint8 b1, guint8 b2, guint8 b16) {
  for (int b0 = 0; b0 < 256; ++b0)
    if (!IfgCheck((guint8)b0, b1, b2, b16)) return FALSE;
  return TRUE;
}

static void IfgPatternByte(int i, int pos, guint8 value) {
  s_achPrefix[i][pos] = value != 0 ? (char)value : ' ';
  s_achMask[i][pos] = value != 0 ? ' ' : 'z';
}

static void IfgFillPatterns(void) {
  guint8 pairs[IFG_MAX_PAIRS][2];
  guint8 depths[IFG_MAX_DEPTHS];
  int cPairs = 0, cDepths = 0, cPatterns = 0;
  /* The pairs with the most common depth, then the depths with the first pair. */
  for (int b1 = 0; b1 < 256; ++b1)
    for (int b2 = 0; b2 < 256; ++b2)
      if (cPairs < IFG_MAX_PAIRS && IfgCheck(0, (guint8)b1, (guint8)b2, 24)) {
        pairs[cPairs][0] = (guint8)b1;
        pairs[cPairs][1] = (guint8)b2;
        ++cPairs;
      }
  for (int b16 = 0; cPairs > 0 && b16 < 256; ++b16)
    if (cDepths < IFG_MAX_DEPTHS && IfgCheck(0, pairs[0][0], pairs[0][1], (guint8)b16)) depths[cDepths++] = (guint8)b16;
  for (int p = 0; p < cPairs; ++p)
    for (int d = 0; d < cDepths && cPatterns < IFG_MAX_PATTERNS; ++d) {
      if (!IfgCheckAnyId(pairs[p][0], pairs[p][1], depths[d])) continue;
      const int i = cPatterns++;
      memset(s_achPrefix[i], ' ', 17);
      memset(s_achMask[i], 'x', 17);
      s_achPrefix[i][17] = s_achMask[i][17] = '\0';
      IfgPatternByte(i, 1, pairs[p][0]);
      IfgPatternByte(i, 2, pairs[p][1]);
      IfgPatternByte(i, 16, depths[d]);
      s_aPatterns[i].prefix = s_achPrefix[i];
      s_aPatterns[i].mask = s_achMask[i];
      s_aPatterns[i].relevance = IFG_RELEVANCE;
    }
  s_aPatterns[cPatterns].prefix = NULL;
}

/* The MIME type of the shared MIME database and its aliases there. */
static gchar *s_apszMimeTypes[] = {"image/x-tga", "image/x-targa", "image/targa", "image/tga", "image/x-icb",
                                   "application/tga", "application/x-tga", "application/x-targa", NULL};
static gchar *s_apszExtensions[] = {"tga", "targa", "icb", "vda", "vst", "tpic", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->load = IfgLoadFile;
  module->begin_load = IfgBeginLoad;
  module->stop_load = IfgStopLoad;
  module->load_increment = IfgLoadIncrement;
  module->save = IfgSave;
  module->save_to_callback = IfgSaveToCallback;
  module->is_save_option_supported = IfgIsSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  IfgFillPatterns();
  info->name = "tga";
  info->signature = s_aPatterns;
  info->domain = "ifftga";
  info->description = "TrueVision Targa (ifftga)";
  info->mime_types = s_apszMimeTypes;
  info->extensions = s_apszExtensions;
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "other";
}

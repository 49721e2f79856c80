/* Saving half of the gdk-pixbuf Targa loader: a pixbuf written by the
 * filter's writer, streamed to gdk-pixbuf's save callback (or file) through
 * a stream layer of our own. RGB pixbufs become 24-bit true colour (image
 * type 2, or 10 run-length), exactly the classic bytes; RGBA pixbufs 32-bit
 * true colour with 8 attribute bits, ended by a TGA 2.0 extension area whose
 * attributes type says "alpha", because several readers ignore the
 * descriptor's bits. Options:
 *   "compression"  "auto" (default: run-length only where it makes the file
 *                  smaller), "rle" (always run-length), "none"
 *   "origin"       "bottom-left" (default), "top-left" (rows written top
 *                  first; the pixels are the same) */
#include "io-ifftga.h"

#include <errno.h>
#include <string.h>

typedef enum { IFG_COMPRESS_AUTO, IFG_COMPRESS_RLE, IFG_COMPRESS_NONE } IfgCompress;

typedef struct {
  IfgCompress compress;
  gboolean topLeft;
} IfgSaveOptions;

gboolean IfgIsSaveOptionSupported(const gchar *option_key) {
  return g_strcmp0(option_key, "compression") == 0 || g_strcmp0(option_key, "origin") == 0;
}

static gboolean IfgBadOption(GError **error, const char *key, const char *value, const char *allowed) {
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
              "Targa: the value '%s' of the option '%s' is not one of %s", value, key, allowed);
  return FALSE;
}

static gboolean IfgParseOptions(gchar **keys, gchar **values, IfgSaveOptions *o, GError **error) {
  o->compress = IFG_COMPRESS_AUTO;
  o->topLeft = FALSE;
  for (gsize i = 0; keys != NULL && keys[i] != NULL; ++i) {
    const char *value = values != NULL && values[i] != NULL ? values[i] : "";
    if (strcmp(keys[i], "compression") == 0) {
      if (strcmp(value, "auto") == 0)
        o->compress = IFG_COMPRESS_AUTO;
      else if (strcmp(value, "rle") == 0)
        o->compress = IFG_COMPRESS_RLE;
      else if (strcmp(value, "none") == 0)
        o->compress = IFG_COMPRESS_NONE;
      else
        return IfgBadOption(error, keys[i], value, "auto, rle, none");
    } else if (strcmp(keys[i], "origin") == 0) {
      if (strcmp(value, "bottom-left") == 0)
        o->topLeft = FALSE;
      else if (strcmp(value, "top-left") == 0)
        o->topLeft = TRUE;
      else
        return IfgBadOption(error, keys[i], value, "bottom-left, top-left");
    } else {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                  "Targa: unknown option '%s' (the Targa saver takes compression and origin)", keys[i]);
      return FALSE;
    }
  }
  return TRUE;
}

/* ---- The output as a stream layer ---------------------------------------
 * The writer emits its bytes in order and never seeks back, so they go
 * straight to the save callback; the first failure of the callback is kept
 * and ends the write. */

typedef struct {
  GdkPixbufSaveFunc save_func;
  gpointer user_data;
  GError *error;
  int64_t pos;
} IfgOut;

static CPRC IfgOutWrite(PXIOLAYER pLayer, const void *pvSource, int32_t cbCount, int32_t *pcbWritten) {
  IfgOut *o = pLayer->aBackend[0].pv;
  if (pcbWritten != NULL) *pcbWritten = 0;
  if (cbCount < 0) return CPERR_ILLEGAL_PARAMETER;
  if (o->error != NULL) return CPERR_FILE_WRITE;
  if (cbCount > 0 && !o->save_func((const gchar *)pvSource, (gsize)cbCount, &o->error, o->user_data)) {
    if (o->error == NULL)
      g_set_error_literal(&o->error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Targa: the output refused the data");
    return CPERR_FILE_WRITE;
  }
  o->pos += cbCount;
  if (pcbWritten != NULL) *pcbWritten = cbCount;
  return CP_OK;
}

static CPRC IfgOutRead(PXIOLAYER pLayer, void *pvDest, int32_t cbCount, int32_t *pcbRead) {
  (void)pLayer;
  (void)pvDest;
  (void)cbCount;
  if (pcbRead != NULL) *pcbRead = 0;
  return CPERR_NOT_SUPPORTED;
}

/* Only the place the output has reached can be sought. */
static CPRC IfgOutSeek(PXIOLAYER pLayer, int64_t llOffset, uint32_t ulOrigin) {
  const IfgOut *o = pLayer->aBackend[0].pv;
  if ((ulOrigin == XIO_SEEK_CUR && llOffset == 0) || (ulOrigin != XIO_SEEK_CUR && llOffset == o->pos)) return CP_OK;
  return CPERR_NOT_SUPPORTED;
}

static int64_t IfgOutTell(PXIOLAYER pLayer) {
  const IfgOut *o = pLayer->aBackend[0].pv;
  return o->pos;
}

static CPRC IfgOutClose(PXIOLAYER pLayer) {
  pLayer->aBackend[0].pv = NULL;
  return CP_OK;
}

static CPRC IfgSetInt(IFFHANDLE *h, uint32_t ulAttr, int32_t lValue) {
  return h->pfnSetAttr(h, ulAttr, sizeof lValue, &lValue);
}

/* The attributes of the image, then the image, on a write handle. */
static CPRC IfgWriteImage(IFFHANDLE *h, const IfgSaveOptions *o, int width, int height, gboolean alpha,
                          const guint8 *buffer) {
  CPRC rc = CP_OK;
  if (alpha) rc = IfgSetInt(h, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON);
  if (rc == CP_OK) rc = IfgSetInt(h, IFFATTR_WIDTH, width);
  if (rc == CP_OK) rc = IfgSetInt(h, IFFATTR_HEIGHT, height);
  if (rc == CP_OK) rc = IfgSetInt(h, IFFATTR_BITS_PER_PIXEL, alpha ? 32 : 24);
  if (rc == CP_OK) rc = IfgSetInt(h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB);
  if (rc == CP_OK)
    rc = IfgSetInt(h, IFFATTR_COMPRESSION, (int32_t)(o->compress == IFG_COMPRESS_NONE ? IFFCOMP_NONE : IFFCOMP_RLE));
  if (rc == CP_OK && o->compress == IFG_COMPRESS_AUTO) rc = IfgSetInt(h, IFFATTR_TGA_COMPRESSION_AUTO, 1);
  if (rc == CP_OK && o->topLeft) rc = IfgSetInt(h, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_TOP_LEFT);
  if (rc == CP_OK && alpha) rc = IfgSetInt(h, IFFATTR_TGA_WRITE_FOOTER, 1);
  if (rc == CP_OK) rc = h->pfnWrite(h, buffer);
  return rc;
}

gboolean IfgSaveToCallback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf *pixbuf, gchar **keys,
                           gchar **values, GError **error) {
  IfgSaveOptions o;
  if (!IfgParseOptions(keys, values, &o, error)) return FALSE;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      channels != (alpha ? 4 : 3) || width <= 0 || height <= 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                        "Targa: only 8-bit RGB and RGBA images can be saved");
    return FALSE;
  }

  /* Targa holds at most 65535 pixels a side: refused with the filter's
   * reason before the conversion buffer is asked for. */
  if (width > 65535 || height > 65535) {
    char what[96];
    g_snprintf(what, sizeof what, "Targa: the filter cannot write the %d x %d image", width, height);
    IfgSetRcError(error, GDK_PIXBUF_ERROR_FAILED, IFFERR_NOT_SUPPORTED, what);
    return FALSE;
  }

  /* The filter's buffer: rows bottom-up, blue, green, red (and alpha), each
   * row padded to a multiple of 4 bytes. */
  const guint64 stride = ((guint64)width * (alpha ? 32 : 24) + 31) / 32 * 4;
  const guint64 cbBuffer = stride * (guint64)height;
  guint8 *buffer = cbBuffer <= G_MAXSIZE ? g_try_malloc0((gsize)cbBuffer) : NULL;
  if (buffer == NULL) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Targa: not enough memory to save a %d x %d image", width, height);
    return FALSE;
  }
  const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
  const gsize rowstride = (gsize)gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guint8 *src = pixels + (gsize)y * rowstride;
    guint8 *dst = buffer + (gsize)(height - 1 - y) * (gsize)stride;
    for (int x = 0; x < width; ++x, src += channels, dst += channels) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (alpha) dst[3] = src[3];
    }
  }

  IfgOut out = {save_func, user_data, NULL, 0};
  HXIO hXio = NULL;
  IFFHANDLE *h = NULL;
  CPRC rc = XioCreate(&hXio, XIOF_WRITE);
  if (rc == CP_OK) {
    XIOLAYER layer;
    memset(&layer, 0, sizeof layer);
    layer.aBackend[0].pv = &out;
    layer.pfnRead = IfgOutRead;
    layer.pfnWrite = IfgOutWrite;
    layer.pfnSeek = IfgOutSeek;
    layer.pfnTell = IfgOutTell;
    layer.pfnClose = IfgOutClose;
    rc = XioPushBackend(hXio, &layer, "gdk-pixbuf", 0);
  }
  gboolean ok = FALSE;
  if (rc != CP_OK) {
    IfgSetRcError(error, IfgErrorFor(rc, GDK_PIXBUF_ERROR_FAILED), rc, "Targa: no stream for the output");
  } else if ((rc = IffOpenXio(hXio, &h, IFFMODE_WRITE, 0)) != CP_OK) {
    IfgSetRcError(error, IfgErrorFor(rc, GDK_PIXBUF_ERROR_FAILED), rc, "Targa: the filter cannot open a write handle");
  } else {
    rc = IfgWriteImage(h, &o, width, height, alpha, buffer);
    /* The close writes the bytes the filter still holds. */
    const CPRC rcClose = h->pfnClose(h);
    if (rc == CP_OK) rc = rcClose;
    if (out.error != NULL) {
      g_propagate_error(error, out.error);
      out.error = NULL;
    } else if (rc != CP_OK) {
      char what[96];
      g_snprintf(what, sizeof what, "Targa: the filter cannot write the %d x %d image", width, height);
      IfgSetRcError(error, IfgErrorFor(rc, GDK_PIXBUF_ERROR_FAILED), rc, what);
    } else {
      ok = TRUE;
    }
  }
  if (hXio != NULL) (void)XioClose(hXio);
  g_clear_error(&out.error);
  g_free(buffer);
  return ok;
}

static gboolean IfgFileWrite(const gchar *buf, gsize count, GError **error, gpointer data) {
  if (fwrite(buf, 1, count, data) == count) return TRUE;
  const int e = errno;
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(e), "Targa: writing the file failed: %s", g_strerror(e));
  return FALSE;
}

gboolean IfgSave(FILE *f, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error) {
  return IfgSaveToCallback(IfgFileWrite, f, pixbuf, keys, values, error);
}

/* Private declarations of the gdk-pixbuf Targa loader: what its reading half
 * (io-ifftga.c) and its saving half (io-ifftga-save.c) share. Everything
 * here reaches the filter module through its public headers only. */
#ifndef IO_IFFTGA_H
#define IO_IFFTGA_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include "cprc.h"
#include "ifftga.h"
#include "xio.h"

/* Sets *error (domain GDK_PIXBUF_ERROR, the given code) to "<what>:
 * <code name> (0x<code>): <what the code means>", the filter's reason for a
 * failure. */
void IfgSetRcError(GError **error, GdkPixbufError code, CPRC rc, const char *what);

/* The gdk-pixbuf error code that fits a code of the filter: insufficient
 * memory for the out-of-memory codes, else the code given. */
GdkPixbufError IfgErrorFor(CPRC rc, GdkPixbufError fallback);

/* Save entry points of the module's vtable (io-ifftga-save.c). */
gboolean IfgSave(FILE *f, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error);
gboolean IfgSaveToCallback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf *pixbuf, gchar **keys,
                           gchar **values, GError **error);
gboolean IfgIsSaveOptionSupported(const gchar *option_key);

#endif /* IO_IFFTGA_H */

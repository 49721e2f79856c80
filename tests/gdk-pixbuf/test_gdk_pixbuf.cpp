// The gdk-pixbuf loader, through the real gdk-pixbuf library: gdk-pixbuf
// loads it from a loader cache that lists only this loader (made with
// gdk-pixbuf-query-loaders in the build tree, GDK_PIXBUF_MODULE_FILE), and
// every image it gives is compared with the module's own decoding through
// its C interface (IffOpenXio, the 32-bit alpha reading, the colour map
// query): the conformance set, files written by Pillow and by ImageMagick,
// whole and fed in small pieces. What the loader saves is read back by
// Pillow and by the module; damaged and truncated files give errors; the
// thumbnailer of gdk-pixbuf works through the loader, also when gdk-pixbuf's
// own Targa loader is installed beside it, and so does the installed loader.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cprc.h"
#include "ifftga.h"
#include "support/memstream.h"
#include "support/peers.h"
#include "testutil.h"
#include "xio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Images ---------------------------------------------------------------

// An image as red, green, blue, alpha bytes, top row first; alpha is 255
// throughout where the image has none.
struct Img {
  int w = 0;
  int h = 0;
  bool alpha = false;
  peers::Rgba rgba;
};

struct PixbufUnref {
  void operator()(GdkPixbuf *p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct ErrorFree {
  void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

Img FromPixbuf(GdkPixbuf *pb) {
  Img img;
  img.w = gdk_pixbuf_get_width(pb);
  img.h = gdk_pixbuf_get_height(pb);
  img.alpha = gdk_pixbuf_get_has_alpha(pb) != 0;
  const int n = gdk_pixbuf_get_n_channels(pb);
  const size_t rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pb));
  const guint8 *pixels = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const guint8 *p = pixels + static_cast<size_t>(y) * rowstride + static_cast<size_t>(x) * static_cast<size_t>(n);
      img.rgba.insert(img.rgba.end(), {p[0], p[1], p[2], static_cast<uint8_t>(img.alpha ? p[3] : 255)});
    }
  return img;
}

std::string Hex(CPRC rc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", rc);
  return buf;
}

int32_t QueryInt(IFFHANDLE *h, uint32_t id) {
  int32_t v = -1;
  EXPECT_EQ(h->pfnQueryAttr(h, id, sizeof v, &v), CP_OK) << "attribute " << id;
  return v;
}

// The module's decoding of a file, turned into an upright image: the 32-bit
// alpha reading for every image of 24 and more output bits, 8-bit images
// through the colour map query (grey as it is), rows turned over (the
// module's buffer is bottom-up) and mirrored for an origin on the right. The
// image has alpha where the module says the file's alpha is alpha. False,
// with the reason, when the module refuses the file or reports it truncated.
bool ModuleDecode(const Bytes &file, Img *out, std::string *why) {
  memstream::MemFile m;
  m.data = file;
  HXIO x = memstream::MemStream(&m, XIOF_READ);
  if (x == nullptr) {
    *why = "no stream";
    return false;
  }
  IFFHANDLE *h = nullptr;
  CPRC rc = IffOpenXio(x, &h, IFFMODE_READ, 0);
  if (rc != CP_OK) {
    *why = "open " + Hex(rc);
    XioClose(x);
    return false;
  }
  const int32_t on = IFFTGA_ALPHA_ON;
  EXPECT_EQ(h->pfnSetAttr(h, IFFATTR_TGA_ALPHA, sizeof on, &on), CP_OK);
  const int32_t w = QueryInt(h, IFFATTR_WIDTH), ht = QueryInt(h, IFFATTR_HEIGHT);
  const int32_t bpp = QueryInt(h, IFFATTR_BITS_PER_PIXEL), stride = QueryInt(h, IFFATTR_BYTES_PER_LINE);
  const int32_t colorType = QueryInt(h, IFFATTR_COLOR_TYPE), kind = QueryInt(h, IFFATTR_TGA_ALPHA_KIND);
  const int32_t origin = QueryInt(h, IFFATTR_TGA_ORIGIN);
  Bytes buf(static_cast<size_t>(stride) * static_cast<size_t>(std::max(ht, 0)) + 1);
  uint8_t map[256 * 4] = {};
  rc = h->pfnRead(h, buf.data());
  const bool truncated = rc == CP_OK && QueryInt(h, IFFATTR_TGA_TRUNCATED) != 0;
  if (rc == CP_OK && bpp == 8) rc = h->pfnQueryAttr(h, IFFATTR_COLOR_MAP, sizeof map, map);
  h->pfnClose(h);
  XioClose(x);
  if (rc != CP_OK || truncated) {
    *why = truncated ? "truncated" : "read " + Hex(rc);
    return false;
  }
  out->w = w;
  out->h = ht;
  out->alpha = kind == IFFTGA_ALPHAKIND_STRAIGHT || kind == IFFTGA_ALPHAKIND_PREMULTIPLIED;
  out->rgba.clear();
  const bool mirror = origin == IFFTGA_ORIGIN_BOTTOM_RIGHT || origin == IFFTGA_ORIGIN_TOP_RIGHT;
  for (int y = 0; y < ht; ++y)
    for (int xx = 0; xx < w; ++xx) {
      const int xs = mirror ? w - 1 - xx : xx;
      const uint8_t *row = buf.data() + static_cast<size_t>(ht - 1 - y) * static_cast<size_t>(stride);
      uint8_t r, g, b, a = 255;
      if (bpp == 32) {
        b = row[4 * xs], g = row[4 * xs + 1], r = row[4 * xs + 2], a = row[4 * xs + 3];
      } else if (bpp == 24) {
        b = row[3 * xs], g = row[3 * xs + 1], r = row[3 * xs + 2];
      } else if (colorType == IFFCOLOR_GRAY) {
        r = g = b = row[xs];
      } else {
        const uint8_t *e = map + 4 * row[xs];
        b = e[0], g = e[1], r = e[2], a = e[3];
      }
      out->rgba.insert(out->rgba.end(), {r, g, b, out->alpha ? a : uint8_t{255}});
    }
  return true;
}

// ---- gdk-pixbuf -------------------------------------------------------------

// A load through a GdkPixbufLoader, with what its signals said.
struct LoadResult {
  PixbufPtr pixbuf;  // the loader's pixbuf (also after an error, when one was prepared)
  ErrorPtr error;
  std::string format;  // description of the format the loader used
  int prepared = 0;
  int updates = 0;
  bool updatesInside = true;  // every updated area lies inside the image
  std::vector<bool> rows;     // rows some update covered
};

void OnPrepared(GdkPixbufLoader *, gpointer data) { ++static_cast<LoadResult *>(data)->prepared; }

void OnUpdated(GdkPixbufLoader *loader, gint x, gint y, gint w, gint h, gpointer data) {
  auto *r = static_cast<LoadResult *>(data);
  ++r->updates;
  GdkPixbuf *pb = gdk_pixbuf_loader_get_pixbuf(loader);
  const int pw = pb != nullptr ? gdk_pixbuf_get_width(pb) : 0, ph = pb != nullptr ? gdk_pixbuf_get_height(pb) : 0;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > pw || y + h > ph) {
    r->updatesInside = false;
    return;
  }
  r->rows.resize(static_cast<size_t>(ph));
  for (int i = y; i < y + h; ++i) r->rows[static_cast<size_t>(i)] = true;
}

// Feeds the file to a loader in pieces of `piece` bytes. type: the format
// name asked for, or nullptr to let gdk-pixbuf sniff the data. scaleTo > 0
// asks the loader for an image of that width and height.
LoadResult LoadInPieces(const Bytes &file, size_t piece, const char *type = "tga", int scaleTo = 0) {
  LoadResult r;
  GError *err = nullptr;
  GdkPixbufLoader *loader = type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &err) : gdk_pixbuf_loader_new();
  if (loader == nullptr) {
    r.error.reset(err);
    return r;
  }
  if (scaleTo > 0) gdk_pixbuf_loader_set_size(loader, scaleTo, scaleTo);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), &r);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), &r);
  bool ok = true;
  for (size_t at = 0; ok && at < file.size(); at += piece)
    ok = gdk_pixbuf_loader_write(loader, file.data() + at, std::min(piece, file.size() - at), &err) != 0;
  if (ok)
    ok = gdk_pixbuf_loader_close(loader, &err) != 0;
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  if (!ok && err == nullptr) g_set_error_literal(&err, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "(no error set)");
  r.error.reset(err);
  if (GdkPixbufFormat *f = gdk_pixbuf_loader_get_format(loader)) {
    gchar *desc = gdk_pixbuf_format_get_description(f);
    r.format = desc;
    g_free(desc);
  }
  if (GdkPixbuf *pb = gdk_pixbuf_loader_get_pixbuf(loader)) r.pixbuf.reset(GDK_PIXBUF(g_object_ref(pb)));
  g_object_unref(loader);
  return r;
}

PixbufPtr LoadFile(const std::string &path, ErrorPtr *pError) {
  GError *err = nullptr;
  GdkPixbuf *pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
  pError->reset(err);
  return PixbufPtr(pb);
}

constexpr const char *kOurs = "TrueVision Targa (ifftga)";

// Compares what gdk-pixbuf gives for a file with the module's decoding: the
// whole file by name, and fed to a loader in pieces of 1, 7 and 4096 bytes.
void ExpectLoadsLikeModule(const std::string &path, const std::string &name) {
  SCOPED_TRACE(name);
  const Bytes file = testutil::ReadFile(path);
  Img want;
  std::string why;
  ASSERT_TRUE(ModuleDecode(file, &want, &why)) << why;

  ErrorPtr err;
  PixbufPtr pb = LoadFile(path, &err);
  ASSERT_NE(pb, nullptr) << err->message;
  Img got = FromPixbuf(pb.get());
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  EXPECT_EQ(got.alpha, want.alpha);
  EXPECT_EQ(peers::FirstDiff(want.rgba, got.rgba, want.w), "") << "gdk_pixbuf_new_from_file";

  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    LoadResult r = LoadInPieces(file, piece);
    ASSERT_EQ(r.error, nullptr) << r.error->message;
    ASSERT_NE(r.pixbuf, nullptr);
    EXPECT_EQ(r.format, kOurs);
    got = FromPixbuf(r.pixbuf.get());
    EXPECT_EQ(got.alpha, want.alpha);
    EXPECT_EQ(peers::FirstDiff(want.rgba, got.rgba, want.w), "");
    EXPECT_EQ(r.prepared, 1);
    EXPECT_TRUE(r.updatesInside);
    EXPECT_EQ(std::count(r.rows.begin(), r.rows.end(), true), want.h) << "rows announced by area updates";
    // The module's row progress comes as updates in bands (about 32 of them).
    if (want.h >= 64) {
      EXPECT_GE(r.updates, 16);
    }
  }
}

bool HaveLoaderCache() { return access(IFFTGA_GDK_PIXBUF_CACHE, R_OK) == 0; }

// argv run with the given loader cache (and the sanitizer runtime the
// loader of a sanitizer build needs in a program without one).
int RunWithCache(std::vector<std::string> argv, const std::string &cache, std::string *pErr = nullptr) {
  std::vector<std::string> full = {"/usr/bin/env", "GDK_PIXBUF_MODULE_FILE=" + cache};
  if (std::strlen(IFFTGA_GDK_PIXBUF_PRELOAD) > 0) {
    full.push_back(std::string("LD_PRELOAD=") + IFFTGA_GDK_PIXBUF_PRELOAD);
    full.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  full.insert(full.end(), argv.begin(), argv.end());
  return peers::RunTool(full, "", pErr);
}

#define REQUIRE_THUMBNAILER()                                \
  if (access(IFFTGA_GDK_PIXBUF_THUMBNAILER, X_OK) != 0)      \
  GTEST_SKIP() << "gdk-pixbuf-thumbnailer not found (package libgdk-pixbuf2.0-bin)"

// ---- Registration -------------------------------------------------------------

TEST(PixbufLoader, IsTheOnlyTargaFormatAndRegistersTheTargaTypes) {
  GSList *formats = gdk_pixbuf_get_formats();
  int targa = 0;
  bool bmp = false;
  for (GSList *l = formats; l != nullptr; l = l->next) {
    auto *f = static_cast<GdkPixbufFormat *>(l->data);
    gchar *name = gdk_pixbuf_format_get_name(f);
    gchar *desc = gdk_pixbuf_format_get_description(f);
    bmp |= std::strcmp(name, "bmp") == 0;
    if (std::strcmp(name, "tga") == 0) {
      ++targa;
      EXPECT_STREQ(desc, kOurs);
      EXPECT_TRUE(gdk_pixbuf_format_is_writable(f));
      EXPECT_FALSE(gdk_pixbuf_format_is_disabled(f));
      gchar **mimes = gdk_pixbuf_format_get_mime_types(f);
      gchar **exts = gdk_pixbuf_format_get_extensions(f);
      EXPECT_TRUE(g_strv_contains(mimes, "image/x-tga"));
      EXPECT_TRUE(g_strv_contains(mimes, "image/x-targa"));
      EXPECT_TRUE(g_strv_contains(exts, "tga"));
      EXPECT_TRUE(g_strv_contains(exts, "targa"));
      EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(f, "compression"));
      EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(f, "origin"));
      EXPECT_FALSE(gdk_pixbuf_format_is_save_option_supported(f, "quality"));
      g_strfreev(mimes);
      g_strfreev(exts);
    }
    g_free(name);
    g_free(desc);
  }
  g_slist_free(formats);
  EXPECT_EQ(targa, 1);
  EXPECT_FALSE(bmp) << "the loader cache lists other loaders";
}

// gdk-pixbuf's signature patterns, as gdk-pixbuf matches them: prefix bytes
// under mask ' ' must be equal, '!' unequal, 'z' zero, 'n' non-zero, 'x'
// anything. The loader registers the patterns IffCheck answers to.
bool PatternMatches(const GdkPixbufModulePattern &p, const uint8_t *data, size_t size) {
  const size_t n = std::strlen(p.prefix);
  if (n > size) return false;
  for (size_t i = 0; i < n; ++i) {
    const char m = p.mask != nullptr && i < std::strlen(p.mask) ? p.mask[i] : ' ';
    const auto c = static_cast<uint8_t>(p.prefix[i]);
    if ((m == ' ' && data[i] != c) || (m == '!' && data[i] == c) || (m == 'z' && data[i] != 0) ||
        (m == 'n' && data[i] == 0))
      return false;
  }
  return true;
}

TEST(PixbufLoader, SignaturePatternsAnswerAsIffCheck) {
  // The loader's own registration, as gdk-pixbuf-query-loaders takes it.
  void *mod = dlopen(IFFTGA_GDK_PIXBUF_LOADER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(mod, nullptr) << dlerror();
  auto fill_info = reinterpret_cast<void (*)(GdkPixbufFormat *)>(dlsym(mod, "fill_info"));
  ASSERT_NE(fill_info, nullptr);
  GdkPixbufFormat info{};
  fill_info(&info);
  ASSERT_NE(info.signature, nullptr);
  int count = 0;
  while (info.signature[count].prefix != nullptr) ++count;
  EXPECT_GT(count, 0);

  auto matches = [&](const Bytes &h) {
    for (int i = 0; i < count; ++i)
      if (PatternMatches(info.signature[i], h.data(), h.size())) return true;
    return false;
  };
  // Headers around every value of the three bytes IffCheck looks at, with
  // byte 0 (the ID length) and the others varied.
  int checked = 0;
  for (int b1 : {0, 1, 2, 0x4D})
    for (int b2 = 0; b2 < 64; ++b2)
      for (int b16 : {0, 1, 7, 8, 15, 16, 24, 32, 33, 64})
        for (int b0 : {0, 3, 0x4D, 0xFF}) {
          Bytes h(18, 0);
          h[0] = static_cast<uint8_t>(b0), h[1] = static_cast<uint8_t>(b1), h[2] = static_cast<uint8_t>(b2);
          h[12] = 5, h[14] = 3, h[16] = static_cast<uint8_t>(b16), h[17] = static_cast<uint8_t>(b0 & 0x3F);
          ASSERT_EQ(matches(h), IffCheck(h.data(), 18) == 1)
              << "bytes 0, 1, 2, 16: " << b0 << " " << b1 << " " << b2 << " " << b16;
          ++checked;
        }
  if (testutil::HaveTestData())
    for (const auto &e : std::filesystem::directory_iterator(testutil::TestData())) {
      const Bytes file = testutil::ReadFile(e.path().string());
      EXPECT_EQ(matches(file), IffCheck(file.data(), static_cast<uint32_t>(file.size())) == 1) << e.path();
    }
  EXPECT_GT(checked, 0);
  dlclose(mod);
}

// ---- Reading --------------------------------------------------------------------

TEST(PixbufLoader, DecodesTheConformanceSetLikeTheModule) {
  REQUIRE_TESTDATA();
  ASSERT_TRUE(HaveLoaderCache());
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(testutil::TestData())) {
    if (e.path().extension() != ".tga") continue;
    ExpectLoadsLikeModule(e.path().string(), e.path().filename().string());
    ++files;
  }
  EXPECT_GT(files, 0);
}

// Files other Targa loaders are known to get wrong: 16-bit colour map entries at full
// brightness, alpha bytes the extension area calls undefined kept opaque.
TEST(PixbufLoader, ReadsTheFilesOtherLoadersGetWrong) {
  REQUIRE_TESTDATA();
  for (const char *name : {"ctc32.tga", "utc32.tga"}) {
    ErrorPtr err;
    PixbufPtr pb = LoadFile((testutil::TestData() / name).string(), &err);
    ASSERT_NE(pb, nullptr) << err->message;
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pb.get())) << name << ": undefined alpha is no alpha";
  }
  for (const char *name : {"ccm8.tga", "ucm8.tga"}) {
    ErrorPtr err;
    PixbufPtr pb = LoadFile((testutil::TestData() / name).string(), &err);
    ASSERT_NE(pb, nullptr) << err->message;
    const Img img = FromPixbuf(pb.get());
    EXPECT_NE(std::find(img.rgba.begin(), img.rgba.end(), 0xFF), img.rgba.end()) << name << ": no channel at 255";
  }
}

TEST(PixbufLoader, DecodesPillowFilesLikeTheModuleAndAsPillowWroteThem) {
  REQUIRE_PILLOW();
  const testutil::TempDir dir;
  // Every mode Pillow writes as Targa, raw and run-length, bottom-left and
  // top-left; 70 rows so that the area updates come in several bands.
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
w, h = 41, 70
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 7) % 256, (y * 3) % 256, (x * y) % 256, (x * 13 + y * 5) % 256) for y in range(h) for x in range(w)])
modes = {'rgba': rgba, 'rgb': rgba.convert('RGB'), 'l': rgba.convert('L'), 'la': rgba.convert('LA'),
         'p': rgba.convert('RGB').quantize(60)}
for name, im in modes.items():
    for comp in ('', 'tga_rle'):
        for orient in (-1, 1):
            base = '%s/%s_%s_%s' % (d, name, comp or 'raw', 'tl' if orient == 1 else 'bl')
            im.save(base + '.tga', compression=comp or None, orientation=orient)
            open(base + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
)";
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c", script, dir.path().string()}), 0);
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().extension() != ".tga") continue;
    const std::string name = e.path().stem().string();
    ExpectLoadsLikeModule(e.path().string(), name);
    ErrorPtr err;
    PixbufPtr pb = LoadFile(e.path().string(), &err);
    ASSERT_NE(pb, nullptr) << err->message;
    const Img got = FromPixbuf(pb.get());
    const bool alpha = name.rfind("rgba", 0) == 0 || name.rfind("la", 0) == 0;
    EXPECT_EQ(got.alpha, alpha) << name;
    auto stemPath = e.path();
    const peers::Rgba want = testutil::ReadFile(stemPath.replace_extension(".rgba").string());
    EXPECT_EQ(peers::FirstDiff(want, got.rgba, got.w), "") << name << " against Pillow's own pixels";
    ++files;
  }
  EXPECT_EQ(files, 20);
}

// A 32-bit true-colour file written by the module whose extension area
// holds the attributes type given: 0 no alpha, 1 and 2 alpha bytes of no
// meaning, 3 alpha, 4 premultiplied alpha.
Bytes ModuleWrite32(int w, int h, const peers::Rgba &rgba, int32_t attributesType) {
  Bytes buf(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *s = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      uint8_t *d = &buf[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  memstream::MemFile m;
  HXIO x = memstream::MemStream(&m, XIOF_WRITE);
  IFFHANDLE *hd = nullptr;
  EXPECT_EQ(IffOpenXio(x, &hd, IFFMODE_WRITE, 0), CP_OK);
  if (hd == nullptr) return {};
  const int32_t sets[][2] = {{static_cast<int32_t>(IFFATTR_TGA_ALPHA), IFFTGA_ALPHA_ON},
                             {IFFATTR_WIDTH, w},
                             {IFFATTR_HEIGHT, h},
                             {IFFATTR_BITS_PER_PIXEL, 32},
                             {IFFATTR_COLOR_TYPE, IFFCOLOR_RGB},
                             {IFFATTR_COMPRESSION, static_cast<int32_t>(IFFCOMP_NONE)},
                             {static_cast<int32_t>(IFFATTR_TGA_ATTRIBUTES_TYPE), attributesType}};
  for (const auto &s : sets)
    EXPECT_EQ(hd->pfnSetAttr(hd, static_cast<uint32_t>(s[0]), sizeof s[1], &s[1]), CP_OK) << "attribute " << s[0];
  EXPECT_EQ(hd->pfnWrite(hd, buf.data()), CP_OK);
  EXPECT_EQ(hd->pfnClose(hd), CP_OK);
  XioClose(x);
  return m.data;
}

TEST(PixbufLoader, HasAlphaExactlyWhereTheFileSaysAlpha) {
  const int w = 13, h = 4;
  peers::Rgba rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rgba.insert(rgba.end(), {uint8_t(x * 9), uint8_t(y * 50), 77, uint8_t(x * 19 + y)});
  const testutil::TempDir dir;
  const struct {
    int32_t type;
    bool alpha;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE("attributes type " + std::to_string(c.type));
    const std::string path = dir.file("a" + std::to_string(c.type) + ".tga");
    testutil::WriteFile(path, ModuleWrite32(w, h, rgba, c.type));
    ExpectLoadsLikeModule(path, path);
    ErrorPtr err;
    PixbufPtr pb = LoadFile(path, &err);
    ASSERT_NE(pb, nullptr) << err->message;
    const Img got = FromPixbuf(pb.get());
    EXPECT_EQ(got.alpha, c.alpha);
    // Premultiplied colours arrive as stored; without alpha every pixel is opaque.
    peers::Rgba want = rgba;
    if (!c.alpha)
      for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
    EXPECT_EQ(peers::FirstDiff(want, got.rgba, w), "");
  }
}

// gdk-pixbuf runs loaders that say they are thread-safe on many threads at
// once without a lock of its own.
TEST(PixbufLoader, LoadsOnManyThreadsAtOnce) {
  REQUIRE_TESTDATA();
  std::vector<std::string> paths;
  for (const auto &e : std::filesystem::directory_iterator(testutil::TestData()))
    if (e.path().extension() == ".tga") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  std::vector<Img> want(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string why;
    ASSERT_TRUE(ModuleDecode(testutil::ReadFile(paths[i]), &want[i], &why)) << paths[i] << ": " << why;
  }
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < bad.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < paths.size(); ++i) {
          GError *err = nullptr;
          PixbufPtr pb(gdk_pixbuf_new_from_file(paths[(i + t) % paths.size()].c_str(), &err));
          if (err != nullptr) g_error_free(err);
          if (pb == nullptr || FromPixbuf(pb.get()).rgba != want[(i + t) % paths.size()].rgba) ++bad[t];
        }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(std::count(bad.begin(), bad.end(), 0), static_cast<long>(bad.size()));
}

// Origins on the right (descriptor bit 4), which the module leaves to its
// host: the loader mirrors the rows, as Pillow does.
TEST(PixbufLoader, MirrorsFilesWhoseOriginIsOnTheRight) {
  REQUIRE_PILLOW();
  const testutil::TempDir dir;
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c",
                            "import sys\nfrom PIL import Image\n"
                            "im = Image.new('RGBA', (23, 9))\n"
                            "im.putdata([(x * 11, y * 28, 7, 40 + x * 9) for y in range(9) for x in range(23)])\n"
                            "for o in (-1, 1):\n"
                            "    im.save('%s/rgba_%d.tga' % (sys.argv[1], o), orientation=o, compression='tga_rle')\n"
                            "    im.convert('RGB').save('%s/rgb_%d.tga' % (sys.argv[1], o), orientation=o)\n",
                            dir.path().string()}),
            0);
  for (const char *name : {"rgba_-1", "rgba_1", "rgb_-1", "rgb_1"}) {
    SCOPED_TRACE(name);
    Bytes file = testutil::ReadFile(dir.file(std::string(name) + ".tga"));
    ASSERT_GE(file.size(), 18u);
    file[17] |= 0x10;
    const std::string path = dir.file(std::string(name) + "_right.tga");
    testutil::WriteFile(path, file);
    ExpectLoadsLikeModule(path, name);
    ErrorPtr err;
    PixbufPtr pb = LoadFile(path, &err);
    ASSERT_NE(pb, nullptr) << err->message;
    const Img got = FromPixbuf(pb.get());
    EXPECT_EQ(peers::FirstDiff(peers::PillowRgba(path, dir), got.rgba, got.w), "") << "against Pillow";
  }
}

TEST(PixbufLoader, DecodesImageMagickFilesLikeTheModule) {
  REQUIRE_IMAGEMAGICK();
  const testutil::TempDir dir;
  ASSERT_TRUE(peers::MagickWriteRgbaFiles(dir));
  for (const char *type : {"TrueColor", "Grayscale", "Palette"})
    ASSERT_EQ(peers::RunTool({peers::kConvert, dir.file("src.pam"), "-alpha", "off", "-type", type,
                              dir.file(std::string(type) + ".tga")}),
              0);
  ASSERT_EQ(peers::RunTool({peers::kConvert, dir.file("src.pam"), "-alpha", "off", "-compress", "RLE",
                            dir.file("rle_rgb.tga")}),
            0);
  for (const char *name : {"raw.tga", "rle.tga", "TrueColor.tga", "Grayscale.tga", "Palette.tga", "rle_rgb.tga"})
    ExpectLoadsLikeModule(dir.file(name), name);
}

// gdk-pixbuf picks the loader from the data alone (no name) for the forms
// the shared MIME database knows as Targa.
TEST(PixbufLoader, IsChosenBySniffingTheData) {
  REQUIRE_PILLOW();
  const testutil::TempDir dir;
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c",
                            "import sys\nfrom PIL import Image\n"
                            "im = Image.new('RGBA', (9, 4), (1, 2, 3, 4))\n"
                            "for m in ('RGBA', 'RGB', 'L', 'P'):\n"
                            "    im.convert(m).save(sys.argv[1] + '/' + m + '.tga')\n"
                            "    im.convert(m).save(sys.argv[1] + '/' + m + '_rle.tga', compression='tga_rle')\n",
                            dir.path().string()}),
            0);
  for (const char *name : {"RGBA", "RGB", "L", "P", "RGBA_rle", "RGB_rle", "L_rle", "P_rle"}) {
    LoadResult r = LoadInPieces(testutil::ReadFile(dir.file(std::string(name) + ".tga")), 100, nullptr);
    EXPECT_EQ(r.error, nullptr) << name << ": " << r.error->message;
    EXPECT_EQ(r.format, kOurs) << name;
  }
}

TEST(PixbufLoader, ScalesWhenAskedAndReportsTheFileInfo) {
  REQUIRE_TESTDATA();
  const std::string path = (testutil::TestData() / "ctc24.tga").string();
  LoadResult r = LoadInPieces(testutil::ReadFile(path), 4096, "tga", 32);
  ASSERT_EQ(r.error, nullptr) << r.error->message;
  EXPECT_EQ(gdk_pixbuf_get_width(r.pixbuf.get()), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(r.pixbuf.get()), 32);

  gint w = 0, h = 0;
  GdkPixbufFormat *f = gdk_pixbuf_get_file_info(path.c_str(), &w, &h);
  ASSERT_NE(f, nullptr);
  gchar *desc = gdk_pixbuf_format_get_description(f);
  EXPECT_STREQ(desc, kOurs);
  g_free(desc);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
}

// ---- Bad files ----------------------------------------------------------------------

struct BadCase {
  const char *name;
  const char *source;  // conformance file it is made from
  int cut;             // > 0: keep this many bytes; < 0: drop that many from the end
  int patchAt;         // >= 0: set this byte ...
  int patchValue;      // ... to this value
  const char *reason;  // part of the error message
  int patch2At = -1;   // a second byte to set
  int patch2Value = 0;
};

const BadCase kBadCases[] = {
    {"raw pixel data cut", "utc24.tga", 30000, -1, 0, "truncated"},
    {"run-length data cut", "ctc24.tga", 5000, -1, 0, "truncated"},
    {"32-bit run-length data cut", "rgb32_top_left_rle.tga", 200, -1, 0, "truncated"},
    {"header cut", "utc24.tga", 10, -1, 0, "header"},
    {"colour map cut", "ucm8.tga", 18 + 26 + 100, -1, 0, "truncated"},
    {"colour-mapped without colour map", "ucm8.tga", 0, 1, 0, "IFFERR_NO_COLOR_MAP"},
    {"colour map beyond the filter's table", "ucm8.tga", 0, 6, 0x50, "IFFERR_BUFFER_TOO_SMALL"},
    {"pixel depth 7", "utc24.tga", 0, 16, 7, "IffCheck"},
    {"unknown image type", "utc24.tga", 0, 2, 7, "IffCheck"},
    {"empty", "utc24.tga", -1, -1, 0, "empty"},
    // 65408 x 65408 pixels claimed by 62007 bytes: refused before the
    // image's 16 GiB are asked for.
    {"header claims a huge image", "utc24.tga", 0, 13, 0xFF, "truncated", 15, 0xFF},
};

Bytes MakeBad(const BadCase &c) {
  Bytes file = testutil::ReadFile((testutil::TestData() / c.source).string());
  if (std::strcmp(c.name, "empty") == 0) return {};
  if (c.cut > 0) file.resize(std::min(file.size(), static_cast<size_t>(c.cut)));
  if (c.cut < 0) file.resize(file.size() - static_cast<size_t>(-c.cut));
  if (c.patchAt >= 0) file[static_cast<size_t>(c.patchAt)] = static_cast<uint8_t>(c.patchValue);
  if (c.patch2At >= 0) file[static_cast<size_t>(c.patch2At)] = static_cast<uint8_t>(c.patch2Value);
  return file;
}

TEST(PixbufLoader, BadFilesGiveTheFiltersReason) {
  REQUIRE_TESTDATA();
  const testutil::TempDir dir;
  for (const BadCase &c : kBadCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = MakeBad(c);
    for (size_t piece : {size_t{1}, size_t{64}, size_t{65536}}) {
      LoadResult r = LoadInPieces(file, piece);
      ASSERT_NE(r.error, nullptr);
      EXPECT_EQ(r.error->domain, GDK_PIXBUF_ERROR);
      EXPECT_NE(std::strstr(r.error->message, c.reason), nullptr) << r.error->message;
    }
    // By name, the loader is taken when the data looks like Targa to
    // gdk-pixbuf's MIME sniffing (else gdk-pixbuf itself refuses the file).
    testutil::WriteFile(dir.file("bad.tga"), file);
    ErrorPtr err;
    PixbufPtr pb = LoadFile(dir.file("bad.tga"), &err);
    EXPECT_EQ(pb, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->message, nullptr);
  }
  // The truncated data that was there is shown: the loader's pixbuf holds
  // the rows before the cut.
  LoadResult r = LoadInPieces(MakeBad(kBadCases[0]), 4096);
  ASSERT_NE(r.pixbuf, nullptr);
  EXPECT_EQ(r.prepared, 1);
  EXPECT_GT(r.updates, 0);
}

// Damaged headers, colour maps and data of every conformance file, and cuts
// anywhere: each load gives an image or the loader's error, never a crash
// (the sanitizer builds watch every access).
TEST(PixbufLoader, SurvivesDamagedFiles) {
  REQUIRE_TESTDATA();
  guint32 seed = 20261231;
  auto next = [&seed](guint32 n) -> guint32 {
    seed = seed * 1664525u + 1013904223u;
    return n == 0 ? 0 : (seed >> 8) % n;
  };
  int loads = 0, failures = 0;
  for (const auto &e : std::filesystem::directory_iterator(testutil::TestData())) {
    if (e.path().extension() != ".tga") continue;
    const Bytes orig = testutil::ReadFile(e.path().string());
    for (int round = 0; round < 100; ++round) {
      Bytes file = orig;
      // Mostly the header and what follows it, sometimes anywhere.
      const int flips = 1 + static_cast<int>(next(4));
      for (int i = 0; i < flips; ++i) {
        const auto size = static_cast<guint32>(file.size());
        const size_t at = round % 4 == 0 ? next(size) : next(std::min<guint32>(64, size));
        file[at] = static_cast<uint8_t>(next(256));
      }
      if (round % 3 == 0) file.resize(next(static_cast<guint32>(file.size())));
      LoadResult r = LoadInPieces(file, 1 + next(5000));
      ++loads;
      if (r.error != nullptr) {
        ++failures;
        EXPECT_EQ(r.error->domain, GDK_PIXBUF_ERROR) << e.path() << " round " << round;
        EXPECT_EQ(std::strncmp(r.error->message, "Targa: ", 7), 0) << r.error->message;
      } else {
        ASSERT_NE(r.pixbuf, nullptr);
      }
    }
  }
  EXPECT_GT(loads, 0);
  EXPECT_GT(failures, 0);
}

// Files whose data gdk-pixbuf's MIME sniffing takes for Targa reach the
// loader by name too and fail with its reason.
TEST(PixbufLoader, BadFilesByNameGiveTheFiltersReason) {
  REQUIRE_TESTDATA();
  const testutil::TempDir dir;
  for (const BadCase &c : kBadCases) {
    if (std::strcmp(c.reason, "truncated") != 0 && std::strcmp(c.reason, "IFFERR_BUFFER_TOO_SMALL") != 0) continue;
    SCOPED_TRACE(c.name);
    testutil::WriteFile(dir.file("bad.tga"), MakeBad(c));
    ErrorPtr err;
    PixbufPtr pb = LoadFile(dir.file("bad.tga"), &err);
    EXPECT_EQ(pb, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::strstr(err->message, c.reason), nullptr) << err->message;
  }
}

// ---- Saving ----------------------------------------------------------------------------

// A w x h pixbuf with flat runs and gradients, so that run-length data and
// raw data both occur.
PixbufPtr TestPixbuf(bool alpha, int w = 37, int h = 11) {
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int n = gdk_pixbuf_get_n_channels(pb);
  const int rowstride = gdk_pixbuf_get_rowstride(pb);
  guint8 *pixels = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guint8 *p = pixels + y * rowstride + x * n;
      const bool flat = x < w / 2;
      p[0] = static_cast<guint8>(flat ? 200 : x * 7);
      p[1] = static_cast<guint8>(flat ? 10 * y : y * 23);
      p[2] = static_cast<guint8>(flat ? 30 : x * y);
      if (alpha) p[3] = static_cast<guint8>(flat ? 128 : (x * 11 + y * 3) % 256);
    }
  return PixbufPtr(pb);
}

struct SaveCase {
  bool alpha;
  const char *compression;  // nullptr: the default
  const char *origin;       // nullptr: the default
};

TEST(PixbufLoader, SavesTargaThatPillowAndTheModuleReadBack) {
  const testutil::TempDir dir;
  std::vector<SaveCase> cases;
  for (bool alpha : {false, true})
    for (const char *comp : {static_cast<const char *>(nullptr), "none", "rle", "auto"})
      for (const char *origin : {static_cast<const char *>(nullptr), "bottom-left", "top-left"})
        cases.push_back({alpha, comp, origin});
  for (const SaveCase &c : cases) {
    const std::string label = std::string(c.alpha ? "RGBA" : "RGB") + " compression " +
                              (c.compression ? c.compression : "(default)") + " origin " +
                              (c.origin ? c.origin : "(default)");
    SCOPED_TRACE(label);
    PixbufPtr src = TestPixbuf(c.alpha);
    const Img want = FromPixbuf(src.get());
    std::vector<char *> keys, values;
    if (c.compression) keys.push_back(const_cast<char *>("compression")), values.push_back(const_cast<char *>(c.compression));
    if (c.origin) keys.push_back(const_cast<char *>("origin")), values.push_back(const_cast<char *>(c.origin));
    keys.push_back(nullptr);
    values.push_back(nullptr);
    const std::string path = dir.file("out.tga");
    GError *err = nullptr;
    ASSERT_TRUE(gdk_pixbuf_savev(src.get(), path.c_str(), "tga", keys.data(), values.data(), &err))
        << err->message;
    const Bytes file = testutil::ReadFile(path);

    // The same bytes through the callback.
    gchar *buf = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_bufferv(src.get(), &buf, &size, "tga", keys.data(), values.data(), &err))
        << err->message;
    EXPECT_EQ(Bytes(buf, buf + size), file);
    g_free(buf);

    // What the header says.
    ASSERT_GE(file.size(), 18u);
    const bool rle = c.compression != nullptr && std::strcmp(c.compression, "rle") == 0;
    const bool raw = c.compression != nullptr && std::strcmp(c.compression, "none") == 0;
    if (rle) {
      EXPECT_EQ(file[2], 10);
    }
    if (raw) {
      EXPECT_EQ(file[2], 2);
    }
    EXPECT_TRUE(file[2] == 2 || file[2] == 10);
    EXPECT_EQ(file[16], c.alpha ? 32 : 24);
    const bool topLeft = c.origin != nullptr && std::strcmp(c.origin, "top-left") == 0;
    EXPECT_EQ((file[17] >> 4) & 3, topLeft ? 2 : 0);
    EXPECT_EQ(file[17] & 0x0F, c.alpha ? 8 : 0);
    static const char kFooter[] = "TRUEVISION-XFILE.";
    const bool footer = file.size() >= 26 && std::memcmp(file.data() + file.size() - 18, kFooter, 18) == 0;
    EXPECT_EQ(footer, c.alpha) << "a TGA 2.0 footer exactly with alpha";

    Img back;
    std::string why;
    ASSERT_TRUE(ModuleDecode(file, &back, &why)) << why;
    EXPECT_EQ(back.alpha, c.alpha);
    EXPECT_EQ(peers::FirstDiff(want.rgba, back.rgba, want.w), "") << "read back by the module";
    if (peers::HavePillow()) {
      EXPECT_EQ(peers::FirstDiff(want.rgba, peers::PillowRgba(path, dir), want.w), "") << "read back by Pillow";
    }
    ErrorPtr lerr;
    PixbufPtr again = LoadFile(path, &lerr);
    ASSERT_NE(again, nullptr) << lerr->message;
    EXPECT_EQ(peers::FirstDiff(want.rgba, FromPixbuf(again.get()).rgba, want.w), "") << "read back by gdk-pixbuf";
  }
  if (!peers::HavePillow()) GTEST_SKIP() << "Pillow not importable by " << peers::kPython << ": only the module read back";
}

TEST(PixbufLoader, AutoCompressionTakesTheSmallerForm) {
  const testutil::TempDir dir;
  // A flat image compresses, noise does not.
  PixbufPtr flat(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64));
  gdk_pixbuf_fill(flat.get(), 0x336699ff);
  PixbufPtr noise = TestPixbuf(false, 64, 64);
  guint32 seed = 12345;
  for (int y = 0; y < 64; ++y) {
    guint8 *row = gdk_pixbuf_get_pixels(noise.get()) + y * gdk_pixbuf_get_rowstride(noise.get());
    for (int i = 0; i < 64 * 3; ++i) row[i] = static_cast<guint8>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  for (auto [pb, type] : {std::pair{flat.get(), 10}, std::pair{noise.get(), 2}}) {
    gchar *buf = nullptr;
    gsize size = 0;
    GError *err = nullptr;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, "tga", &err, nullptr)) << err->message;
    ASSERT_GE(size, 18u);
    EXPECT_EQ(static_cast<uint8_t>(buf[2]), type);
    g_free(buf);
  }
}

TEST(PixbufLoader, SavingRefusesBadOptionsAndOversizedImages) {
  PixbufPtr pb = TestPixbuf(false);
  gchar *buf = nullptr;
  gsize size = 0;
  struct {
    const char *key, *value;
  } bad[] = {{"compression", "zip"}, {"origin", "bottom-right"}, {"quality", "90"}};
  for (auto &b : bad) {
    GError *err = nullptr;
    EXPECT_FALSE(gdk_pixbuf_save_to_buffer(pb.get(), &buf, &size, "tga", &err, b.key, b.value, nullptr));
    ASSERT_NE(err, nullptr) << b.key;
    EXPECT_TRUE(g_error_matches(err, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION)) << err->message;
    g_error_free(err);
  }
  // Targa holds at most 65535 pixels a side: the filter's reason, with the
  // module's own text of the code.
  PixbufPtr wide(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 65536, 1));
  PixbufPtr tall(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 65536));
  // 2^28 x 2^28 pixels claimed over a few bytes: the saver must refuse it by
  // its size alone, before it asks for a 2^60-byte conversion buffer or
  // reads a pixel.
  static guchar s_few[64];
  PixbufPtr huge(gdk_pixbuf_new_from_data(s_few, GDK_COLORSPACE_RGB, TRUE, 8, 1 << 28, 1 << 28, 1 << 30, nullptr,
                                          nullptr));
  for (GdkPixbuf *pixbuf : {wide.get(), tall.get(), huge.get()}) {
    ASSERT_NE(pixbuf, nullptr);
    if (pixbuf != huge.get()) gdk_pixbuf_fill(pixbuf, 0);
    GError *err = nullptr;
    EXPECT_FALSE(gdk_pixbuf_save_to_buffer(pixbuf, &buf, &size, "tga", &err, nullptr));
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(g_error_matches(err, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED)) << err->message;
    EXPECT_NE(std::strstr(err->message, "IFFERR_NOT_SUPPORTED (0x1010): not supported by the filter"), nullptr)
        << err->message;
    g_error_free(err);
  }
}

gboolean FailAfter100(const gchar *, gsize count, GError **error, gpointer data) {
  auto *written = static_cast<gsize *>(data);
  *written += count;
  if (*written <= 100) return TRUE;
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOSPC, "the disk is full");
  return FALSE;
}

TEST(PixbufLoader, SavingPassesOnTheOutputsError) {
  PixbufPtr pb = TestPixbuf(true, 200, 50);
  gsize written = 0;
  GError *err = nullptr;
  EXPECT_FALSE(gdk_pixbuf_save_to_callback(pb.get(), FailAfter100, &written, "tga", &err, "compression", "none", nullptr));
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOSPC)) << err->message;
  g_error_free(err);
}

// ---- The thumbnailer ------------------------------------------------------------------------

TEST(PixbufLoader, ThumbnailerWorksWithOnlyThisLoader) {
  REQUIRE_THUMBNAILER();
  REQUIRE_PILLOW();
  const testutil::TempDir dir;
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c",
                            "import sys\nfrom PIL import Image\n"
                            "im = Image.new('RGBA', (300, 200))\n"
                            "im.putdata([(x % 256, y, 90, 255 if x < 150 else 40) for y in range(200) for x in range(300)])\n"
                            "im.save(sys.argv[1], compression='tga_rle')\n",
                            dir.file("photo.tga")}),
            0);
  struct ThumbCase {
    std::string in;
    int w, h;  // the thumbnail's size
    bool alpha;
  };
  std::vector<ThumbCase> all = {{dir.file("photo.tga"), 128, 85, true}};
  if (testutil::HaveTestData()) all.push_back({(testutil::TestData() / "ctc32.tga").string(), 128, 128, false});
  for (auto &c : all) {
    SCOPED_TRACE(c.in);
    std::string errText;
    const std::string out = dir.file("thumb.png");
    std::filesystem::remove(out);
    ASSERT_EQ(RunWithCache({IFFTGA_GDK_PIXBUF_THUMBNAILER, "-s", "128", c.in, out}, IFFTGA_GDK_PIXBUF_CACHE, &errText), 0)
        << errText;
    ErrorPtr err;
    PixbufPtr th = LoadFile(out, &err);
    ASSERT_NE(th, nullptr) << err->message;
    EXPECT_EQ(gdk_pixbuf_get_width(th.get()), c.w);
    EXPECT_EQ(gdk_pixbuf_get_height(th.get()), c.h);
    const Img img = FromPixbuf(th.get());
    bool translucent = false;
    for (size_t i = 3; i < img.rgba.size(); i += 4) translucent |= img.rgba[i] != 255;
    EXPECT_EQ(translucent, c.alpha);
  }
  // Only this loader is visible: a format of another loader is not there.
  const std::string bmp = dir.file("x.bmp");
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c", "import sys\nfrom PIL import Image\nImage.new('RGB', (4, 4)).save(sys.argv[1])", bmp}), 0);
  EXPECT_NE(RunWithCache({IFFTGA_GDK_PIXBUF_THUMBNAILER, "-s", "128", bmp, dir.file("bmp.png")}, IFFTGA_GDK_PIXBUF_CACHE), 0);
}

// With gdk-pixbuf's own Targa loader in the same loader directory, the
// directory's cache (as gdk-pixbuf-query-loaders writes it for the system)
// lets this loader read Targa: ctc32, which gdk-pixbuf's own loader shows
// fully transparent, gives an opaque thumbnail.
TEST(PixbufLoader, WinsOverGdkPixbufsOwnTargaLoader) {
  REQUIRE_THUMBNAILER();
  REQUIRE_TESTDATA();
  const std::filesystem::path own = std::filesystem::path(IFFTGA_GDK_PIXBUF_SYSTEM_MODULEDIR) / "libpixbufloader-tga.so";
  if (!std::filesystem::exists(own)) GTEST_SKIP() << "gdk-pixbuf's own Targa loader not found at " << own;
  const testutil::TempDir dir;
  const std::filesystem::path mods = dir.path() / "loaders";
  std::filesystem::create_directory(mods);
  std::filesystem::create_symlink(own, mods / own.filename());
  std::filesystem::create_symlink(IFFTGA_GDK_PIXBUF_LOADER,
                                  mods / std::filesystem::path(IFFTGA_GDK_PIXBUF_LOADER).filename());
  const std::string cache = dir.file("loaders.cache");
  ASSERT_EQ(RunWithCache({"/usr/bin/env", "GDK_PIXBUF_MODULEDIR=" + mods.string(), "/bin/sh", "-c",
                          std::string("exec \"$0\" > \"$1\""), IFFTGA_GDK_PIXBUF_QUERY_LOADERS, cache},
                         IFFTGA_GDK_PIXBUF_CACHE),
            0);
  const std::string text = testutil::ReadText(cache);
  ASSERT_NE(text.find("libpixbufloader-tga.so"), std::string::npos) << text;
  ASSERT_NE(text.find(kOurs), std::string::npos) << text;

  const std::string out = dir.file("thumb.png");
  ASSERT_EQ(RunWithCache({IFFTGA_GDK_PIXBUF_THUMBNAILER, "-s", "128", (testutil::TestData() / "ctc32.tga").string(), out},
                         cache),
            0);
  ErrorPtr err;
  PixbufPtr th = LoadFile(out, &err);
  ASSERT_NE(th, nullptr) << err->message;
  const Img img = FromPixbuf(th.get());
  for (size_t i = 3; i < img.rgba.size(); i += 4) ASSERT_EQ(img.rgba[i], 255) << "pixel " << i / 4;
}

// ---- Installation ------------------------------------------------------------------------------

// `cmake --install` puts the loader into gdk-pixbuf's loader directory under
// the prefix, from where it finds the module installed with it.
TEST(PixbufLoader, InstalledLoaderWorksFromItsPrefix) {
  REQUIRE_THUMBNAILER();
  REQUIRE_TESTDATA();
  const testutil::TempDir dir;
  const std::string prefix = dir.file("prefix");
  // By component, so that the install manifests stay apart from those of
  // other tests that install this build.
  for (const char *component : {"Unspecified", "gdk-pixbuf"}) {
    std::string errText;
    ASSERT_EQ(peers::RunTool({IFFTGA_CMAKE_COMMAND, "--install", IFFTGA_BINARY_DIR, "--prefix", prefix, "--component",
                              component},
                             "", &errText),
              0)
        << errText;
  }
  std::filesystem::path moduledir = IFFTGA_GDK_PIXBUF_MODULEDIR;
  if (moduledir.is_relative()) moduledir = std::filesystem::path(prefix) / moduledir;
  else GTEST_SKIP() << "the loader directory is absolute (" << moduledir << "): not installed under a prefix";
  const std::filesystem::path loader = moduledir / "libpixbufloader-truevision-tga.so";
  ASSERT_TRUE(std::filesystem::exists(loader)) << loader;

  const std::string cache = dir.file("loaders.cache");
  ASSERT_EQ(RunWithCache({"/bin/sh", "-c", "exec \"$0\" \"$1\" > \"$2\"", IFFTGA_GDK_PIXBUF_QUERY_LOADERS,
                          loader.string(), cache},
                         IFFTGA_GDK_PIXBUF_CACHE),
            0);
  ASSERT_NE(testutil::ReadText(cache).find(kOurs), std::string::npos);
  std::string errText;
  const std::string out = dir.file("thumb.png");
  ASSERT_EQ(RunWithCache({IFFTGA_GDK_PIXBUF_THUMBNAILER, "-s", "64", (testutil::TestData() / "utc24.tga").string(), out},
                         cache, &errText),
            0)
      << errText;
  ErrorPtr err;
  PixbufPtr th = LoadFile(out, &err);
  ASSERT_NE(th, nullptr) << err->message;
  EXPECT_EQ(gdk_pixbuf_get_width(th.get()), 64);
  // The loader finds the module installed with it, not the build tree's.
  const std::string lddOut = dir.file("ldd.txt");
  ASSERT_EQ(peers::RunTool({"/usr/bin/ldd", loader.string()}, lddOut), 0);
  const std::string ldd = testutil::ReadText(lddOut);
  EXPECT_NE(ldd.find("libifftga.so.1 => " + prefix), std::string::npos) << ldd;
}

}  // namespace

int main(int argc, char **argv) {
  // gdk-pixbuf reads its loader cache once, at its first use: only this
  // loader (and the formats built into gdk-pixbuf itself) is there.
  setenv("GDK_PIXBUF_MODULE_FILE", IFFTGA_GDK_PIXBUF_CACHE, 1);
  // Trace files of the failures the tests provoke go to a directory of
  // their own.
  const testutil::TempDir traceDir;
  setenv("CPTRACEPATH", traceDir.path().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The Qt image plug-in, driven through the real Qt library: QImageReader and
// QImageWriter load it from a library path that holds nothing else (so no
// other Targa plug-in of the machine, such as KDE's, can answer), and what
// they read is compared with the module's own decode through its C
// interface. Peers (Pillow, ImageMagick) write files for it to read and read
// back what it writes.
#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QIODevice>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cprc.h"
#include "ifftga.h"
#include "support/peers.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::TempDir;

// The Qt plug-in path of the test: TGAQT_TEST_PLUGIN_DIR (the installed
// plug-in) or the build's directory.
std::string g_pluginDir;

QString Q(const std::string &s) { return QString::fromStdString(s); }

// ---- The reference: the module's decode ------------------------------------

// Every image as 32-bit pixels (blue, green, red, alpha: the memory layout
// of QImage's 32-bit formats), top row first, with what the module says of
// the file.
struct Decoded {
  bool checked = false;  // IffCheck takes the header: a host's sign that the file is Targa
  bool empty = false;    // the header's width or height is 0 (the module's queries then answer 1)
  CPRC rc = CP_OK;
  bool truncated = false;
  int w = 0;
  int h = 0;
  int32_t colorType = 0;
  int32_t bits = 0;
  int32_t alphaKind = 0;
  QByteArray bgra;
};

int32_t QueryInt(IFFHANDLE *h, uint32_t id) {
  int32_t v = -1;
  EXPECT_EQ(TgaQueryAttr(h, id, sizeof v, &v), CP_OK) << "attribute " << id;
  return v;
}

std::string QueryText(IFFHANDLE *h, uint32_t id) {
  char buf[400] = {};
  if (TgaQueryAttr(h, id, sizeof buf, buf) != CP_OK) return "(none)";
  return buf;
}

// Opens path with the module and calls f(handle); false when it does not open.
template <typename F>
bool WithHandle(const std::string &path, F f, CPRC *pRc = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  IFFHANDLE *h = nullptr;
  const CPRC rc = IffOpen(fd, &h, IFFMODE_READ, 0);
  if (pRc != nullptr) *pRc = rc;
  if (rc == CP_OK) {
    f(h);
    EXPECT_EQ(TgaClose(h), CP_OK);
  }
  close(fd);
  return rc == CP_OK;
}

Decoded ModuleDecode(const std::string &path) {
  Decoded d;
  const Bytes head = testutil::ReadFile(path);
  d.checked = IffCheck(head.data(), static_cast<uint32_t>(std::min<size_t>(head.size(), 18))) != 0;
  d.empty = head.size() < 18 || (head[12] | head[13]) == 0 || (head[14] | head[15]) == 0;
  d.rc = CPERR_FILE_OPEN;
  WithHandle(
      path,
      [&](IFFHANDLE *h) {
        d.w = QueryInt(h, IFFATTR_WIDTH);
        d.h = QueryInt(h, IFFATTR_HEIGHT);
        d.colorType = QueryInt(h, IFFATTR_COLOR_TYPE);
        d.bits = QueryInt(h, IFFATTR_BITS_PER_PIXEL);
        d.alphaKind = QueryInt(h, IFFATTR_TGA_ALPHA_KIND);
        const int32_t origin = QueryInt(h, IFFATTR_TGA_ORIGIN);
        const bool mirror = origin == IFFTGA_ORIGIN_BOTTOM_RIGHT || origin == IFFTGA_ORIGIN_TOP_RIGHT;
        const int32_t expand = IFFTGA_ALPHA_EXPAND;
        ASSERT_EQ(TgaSetAttr(h, IFFATTR_TGA_ALPHA, sizeof expand, &expand), CP_OK);
        const int32_t stride = QueryInt(h, IFFATTR_BYTES_PER_LINE);
        if (stride == 0 && d.w > 0) {
          d.rc = IFFERR_NOT_SUPPORTED;  // a pixel depth the module does not decode
          return;
        }
        ASSERT_EQ(stride, d.w * 4);
        Bytes buf(static_cast<size_t>(stride) * d.h);
        d.rc = TgaRead(h, buf.data());
        d.truncated = QueryInt(h, IFFATTR_TGA_TRUNCATED) != 0;
        // Rows top first; columns right to left where the origin says so
        // (the module leaves that to its host).
        for (int y = d.h; y-- > 0;) {
          const char *row = reinterpret_cast<const char *>(buf.data()) + static_cast<size_t>(y) * stride;
          if (!mirror) {
            d.bgra.append(row, d.w * 4);
            continue;
          }
          for (int x = d.w; x-- > 0;) d.bgra.append(row + static_cast<size_t>(x) * 4, 4);
        }
      },
      &d.rc);
  return d;
}

// The QImage format the plug-in gives for what the module says of a file.
QImage::Format ExpectedFormat(const Decoded &d) {
  if (d.colorType == IFFCOLOR_GRAY && d.bits == 8) return QImage::Format_Grayscale8;
  if (d.alphaKind == IFFTGA_ALPHAKIND_STRAIGHT) return QImage::Format_ARGB32;
  if (d.alphaKind == IFFTGA_ALPHAKIND_PREMULTIPLIED) return QImage::Format_ARGB32_Premultiplied;
  return QImage::Format_RGB32;
}

// ---- Qt's side ----------------------------------------------------------------

// A QImage's pixels as blue, green, red, alpha, top row first: premultiplied
// images as stored, the rest through Format_ARGB32.
QByteArray Bgra(const QImage &image) {
  const QImage c = image.format() == QImage::Format_ARGB32_Premultiplied ? image
                                                                         : image.convertToFormat(QImage::Format_ARGB32);
  QByteArray out;
  for (int y = 0; y < c.height(); ++y) out.append(reinterpret_cast<const char *>(c.constScanLine(y)), c.width() * 4);
  return out;
}

// The same pixels as red, green, blue, alpha (Pillow's and the peers' order).
peers::Rgba RgbaOf(const QByteArray &bgra) {
  const auto *p = reinterpret_cast<const uint8_t *>(bgra.constData());
  peers::Rgba out(static_cast<size_t>(bgra.size()));
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    out[i] = p[i + 2];
    out[i + 1] = p[i + 1];
    out[i + 2] = p[i];
    out[i + 3] = p[i + 3];
  }
  return out;
}

std::string FirstDiff(const QByteArray &want, const QByteArray &got, int w) {
  return peers::FirstDiff(RgbaOf(want), RgbaOf(got), w);
}

// Qt's warnings while a test runs, collected.
struct Warnings {
  static std::mutex &Lock() {
    static std::mutex m;
    return m;
  }
  static QStringList &List() {
    static QStringList l;
    return l;
  }
  static void Handler(QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
    const std::lock_guard<std::mutex> g(Lock());
    List().append(QString::fromLatin1(ctx.category != nullptr ? ctx.category : "") + QStringLiteral(": ") + msg);
  }
  Warnings() {
    List().clear();
    qInstallMessageHandler(Handler);
  }
  ~Warnings() { qInstallMessageHandler(nullptr); }
  Warnings(const Warnings &) = delete;
  Warnings &operator=(const Warnings &) = delete;
  QString Joined() const {
    const std::lock_guard<std::mutex> g(Lock());
    return List().join(QStringLiteral(" | "));
  }
};

// Reads path through QImageReader (format from the suffix) and expects the
// module's pixels, size and the documented format, the last two answered
// before the decode.
void ExpectSameAsModule(const std::string &path) {
  SCOPED_TRACE(path);
  const Decoded want = ModuleDecode(path);
  QImageReader reader(Q(path));
  if (!want.checked || want.empty || want.rc != CP_OK || want.truncated) {
    // What the module refuses, the plug-in refuses as well.
    const QImage image = reader.read();
    EXPECT_TRUE(image.isNull()) << "the module says rc=" << want.rc << " truncated=" << want.truncated;
    return;
  }
  EXPECT_TRUE(reader.canRead());
  EXPECT_EQ(reader.format(), QByteArray("tga"));
  const QSize size = reader.size();
  const QImage::Format format = reader.imageFormat();
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(size, QSize(want.w, want.h));
  EXPECT_EQ(format, ExpectedFormat(want));
  EXPECT_EQ(image.format(), format);
  EXPECT_EQ(image.size(), size);
  const QByteArray got = Bgra(image);
  EXPECT_TRUE(got == want.bgra) << FirstDiff(want.bgra, got, want.w);
}

std::vector<std::string> ConformanceFiles() {
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(testutil::TestData()))
    if (e.path().extension() == ".tga") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// ---- The plug-in is Qt's only Targa handler ---------------------------------

TEST(Plugin, OnlyOursIsLoaded) {
  REQUIRE_TESTDATA();
  EXPECT_EQ(QCoreApplication::libraryPaths(), QStringList{Q(g_pluginDir)});
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("tga"));
  EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("tga"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-tga"));
  const QImage image(Q((testutil::TestData() / "ctc24.tga").string()));
  ASSERT_FALSE(image.isNull());
  // The plug-in mapped into the process is ours, and KDE's is not.
  const std::string maps = testutil::ReadText("/proc/self/maps");
  const std::string ours =
      std::filesystem::canonical(std::filesystem::path(g_pluginDir) / "imageformats" / "ifftga_qt.so").string();
  EXPECT_NE(maps.find(ours), std::string::npos) << ours << " is not loaded";
  EXPECT_EQ(maps.find("kimg_tga"), std::string::npos) << "KDE's Targa plug-in is loaded";
}

TEST(Plugin, FormatFromTheHeaderBytes) {
  REQUIRE_TESTDATA();
  // No file name, no format: Qt asks the plug-ins about the bytes.
  for (const char *name : {"ctc24.tga", "ucm8.tga", "cbw8.tga", "rgb32_top_left_rle_colormap.tga"}) {
    SCOPED_TRACE(name);
    QFile file(Q((testutil::TestData() / name).string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImageReader::imageFormat(&file), QByteArray("tga"));
    EXPECT_EQ(file.pos(), 0);
    QImageReader reader(&file);
    EXPECT_FALSE(reader.read().isNull()) << reader.errorString().toStdString();
  }
  // Bytes that are not Targa stay with their own handler.
  QFile png(Q((testutil::TestData() / "color.png").string()));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  EXPECT_EQ(QImageReader::imageFormat(&png), QByteArray("png"));
  QByteArray junk("not an image at all, just some text bytes");
  QBuffer buffer(&junk);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  QImageReader reader(&buffer, "tga");
  EXPECT_FALSE(reader.canRead());
  EXPECT_TRUE(reader.read().isNull());
}

// Size and format come from the header: a file cut right after its image
// ID still answers them, and only the decode fails.
TEST(Plugin, SizeAndFormatBeforeDecoding) {
  REQUIRE_TESTDATA();
  const TempDir tmp;
  for (const auto &[name, format] : {std::pair{"utc24.tga", QImage::Format_RGB32},
                                     std::pair{"rgb32_bottom_left.tga", QImage::Format_ARGB32},
                                     std::pair{"ubw8.tga", QImage::Format_Grayscale8}}) {
    SCOPED_TRACE(name);
    Bytes b = testutil::ReadFile((testutil::TestData() / name).string());
    ASSERT_GT(b.size(), 18u + b[0]);
    b.resize(18u + b[0] + 1);
    const std::string path = tmp.file(name);
    testutil::WriteFile(path, b);
    const Decoded want = ModuleDecode((testutil::TestData() / name).string());
    const Warnings warnings;
    QImageReader reader(Q(path));
    EXPECT_EQ(reader.size(), QSize(want.w, want.h));
    EXPECT_EQ(reader.imageFormat(), format);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_NE(reader.error(), QImageReader::UnknownError);
    EXPECT_TRUE(warnings.Joined().contains(QStringLiteral("ends inside the pixel data")))
        << warnings.Joined().toStdString();
  }
}

// ---- Reading -------------------------------------------------------------------

TEST(Conformance, EveryFileAsTheModuleDecodesIt) {
  REQUIRE_TESTDATA();
  int n = 0;
  for (const std::string &path : ConformanceFiles()) {
    ExpectSameAsModule(path);
    ++n;
  }
  EXPECT_GE(n, 20);
}

// The cases where other Targa plug-ins go wrong, stated on their own.
TEST(Conformance, AlphaWhereTheFileHasIt) {
  REQUIRE_TESTDATA();
  const struct {
    const char *name;
    QImage::Format format;
  } cases[] = {
      {"ctc32.tga", QImage::Format_RGB32},  // alpha bits all 0, declared undefined: opaque
      {"utc32.tga", QImage::Format_RGB32},
      {"rgb32_top_left_rle_colormap.tga", QImage::Format_ARGB32},  // 32-bit colour map entries
      {"rgb32_bottom_left.tga", QImage::Format_ARGB32},
      {"monochrome16_top_left.tga", QImage::Format_ARGB32},  // grey and alpha
      {"ccm8.tga", QImage::Format_RGB32},
      {"monochrome8_bottom_left.tga", QImage::Format_Grayscale8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image(Q((testutil::TestData() / c.name).string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), c.format);
    if (c.format == QImage::Format_RGB32) {
      EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
    }
  }
  // ccm8: 16-bit colour map entries, white is 255 and not 248.
  const QImage ccm8(Q((testutil::TestData() / "ccm8.tga").string()));
  bool fWhite = false;
  for (int y = 0; y < ccm8.height() && !fWhite; ++y)
    for (int x = 0; x < ccm8.width(); ++x)
      if (ccm8.pixel(x, y) == qRgb(255, 255, 255)) fWhite = true;
  EXPECT_TRUE(fWhite);
}

TEST(Conformance, PillowFiles) {
  REQUIRE_PILLOW();
  const TempDir tmp;
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
w, h = 37, 11
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 7) % 256, (y * 50) % 256, (x * y) % 256, (x * 13 + y * 40) % 256)
              for y in range(h) for x in range(w)])
images = {
    'rgba': rgba, 'rgb': rgba.convert('RGB'), 'l': rgba.convert('L'), 'la': rgba.convert('LA'),
    'p': rgba.convert('RGB').quantize(40), 'bw': rgba.convert('L').point(lambda v: 255 if v > 100 else 0).convert('1'),
}
for name, im in images.items():
    for rle in (False, True):
        for orientation in (-1, 1):
            kw = {'compression': 'tga_rle'} if rle else {}
            out = '%s/%s_%s_%s.tga' % (d, name, 'rle' if rle else 'raw', 'top' if orientation == 1 else 'bottom')
            im.save(out, orientation=orientation, id_section=b'written by Pillow', **kw)
)";
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c", script, tmp.path().string()}), 0);
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(tmp.path())) {
    ExpectSameAsModule(e.path().string());
    ++n;
  }
  EXPECT_EQ(n, 24);
  const QImage la(Q(tmp.file("la_rle_top.tga")));
  EXPECT_EQ(la.format(), QImage::Format_ARGB32);  // grey with alpha keeps its alpha
  EXPECT_EQ(la.text(QStringLiteral("ImageID")), QStringLiteral("written by Pillow"));
}

// Origins on the right (descriptor bit 4), which the module leaves to its
// host: the plug-in mirrors the columns, as Pillow does.
TEST(Conformance, MirrorsFilesWhoseOriginIsOnTheRight) {
  REQUIRE_PILLOW();
  const TempDir tmp;
  const std::string script = R"(
import sys
from PIL import Image
im = Image.new('RGBA', (23, 9))
im.putdata([(x * 11, y * 28, 7, 40 + x * 9) for y in range(9) for x in range(23)])
for o in (-1, 1):
    im.save('%s/rgba_%d.tga' % (sys.argv[1], o), orientation=o, compression='tga_rle')
    im.convert('RGB').save('%s/rgb_%d.tga' % (sys.argv[1], o), orientation=o)
)";
  ASSERT_EQ(peers::RunTool({peers::kPython, "-c", script, tmp.path().string()}), 0);
  for (const char *name : {"rgba_-1", "rgba_1", "rgb_-1", "rgb_1"}) {
    SCOPED_TRACE(name);
    Bytes file = testutil::ReadFile(tmp.file(std::string(name) + ".tga"));
    ASSERT_GE(file.size(), 18u);
    file[17] |= 0x10;
    const std::string path = tmp.file(std::string(name) + "_right.tga");
    testutil::WriteFile(path, file);
    ExpectSameAsModule(path);
    const QImage image(Q(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(peers::FirstDiff(peers::PillowRgba(path, tmp), RgbaOf(Bgra(image)), image.width()), "")
        << "against Pillow";
  }
}

TEST(Conformance, ImageMagickFiles) {
  REQUIRE_IMAGEMAGICK();
  const TempDir tmp;
  ASSERT_TRUE(peers::MagickWriteRgbaFiles(tmp));
  const std::string src = tmp.file("src.pam");
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"rgb", {"-alpha", "off"}},
      {"grey", {"-alpha", "off", "-colorspace", "Gray"}},
      {"palette", {"-alpha", "off", "-type", "Palette"}},
  };
  for (const auto &[name, args] : variants)
    for (const bool rle : {false, true}) {
      std::vector<std::string> argv = {peers::kConvert, src};
      argv.insert(argv.end(), args.begin(), args.end());
      if (rle) argv.insert(argv.end(), {"-compress", "RLE"});
      argv.push_back(tmp.file(name + (rle ? "_rle.tga" : ".tga")));
      ASSERT_EQ(peers::RunTool(argv), 0) << name;
    }
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(tmp.path()))
    if (e.path().extension() == ".tga") {
      ExpectSameAsModule(e.path().string());
      ++n;
    }
  EXPECT_EQ(n, 8);
  EXPECT_EQ(QImage(Q(tmp.file("raw.tga"))).format(), QImage::Format_ARGB32);
}

// The image ID and the extension area's text fields as text keys, in the
// image and through QImageReader before the decode.
TEST(Conformance, TextKeys) {
  REQUIRE_TESTDATA();
  const std::string path = (testutil::TestData() / "cbw8.tga").string();
  std::string author, comments, job, software, id;
  ASSERT_TRUE(WithHandle(path, [&](IFFHANDLE *h) {
    id = QueryText(h, IFFATTR_TGA_IMAGE_ID);
    author = QueryText(h, IFFATTR_TGA_AUTHOR);
    comments = QueryText(h, IFFATTR_TGA_COMMENTS);
    job = QueryText(h, IFFATTR_TGA_JOB);
    software = QueryText(h, IFFATTR_TGA_SOFTWARE);
  }));
  QImageReader reader(Q(path));
  const QStringList keys = reader.textKeys();
  for (const char *key : {"ImageID", "Author", "Comment", "Job", "Software"})
    EXPECT_TRUE(keys.contains(QLatin1String(key))) << key << " in " << keys.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(reader.text(QStringLiteral("Author")).toStdString(), author);
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.text(QStringLiteral("ImageID")).toStdString(), id);
  EXPECT_EQ(image.text(QStringLiteral("ImageID")), QStringLiteral("Truevision(R) Sample Image"));
  EXPECT_EQ(image.text(QStringLiteral("Author")).toStdString(), author);
  EXPECT_EQ(image.text(QStringLiteral("Comment")).toStdString(), comments);
  EXPECT_EQ(image.text(QStringLiteral("Job")).toStdString(), job);
  EXPECT_EQ(image.text(QStringLiteral("Software")).toStdString(), software);
  // A file without them has no keys.
  EXPECT_TRUE(QImage(Q((testutil::TestData() / "rgb24_top_left.tga").string())).textKeys().isEmpty());
}

// ---- Devices -------------------------------------------------------------------

// A device that cannot seek (a pipe, a socket): reads come in small pieces,
// writes are collected.
class SequentialDevice : public QIODevice {
 public:
  explicit SequentialDevice(QByteArray data = {}) : m_data(std::move(data)) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
  QByteArray written;

 protected:
  qint64 readData(char *pb, qint64 cbMax) override {
    const qint64 n = std::min<qint64>({cbMax, 1000, m_data.size() - m_pos});
    std::memcpy(pb, m_data.constData() + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return n;
  }
  qint64 writeData(const char *pb, qint64 cb) override {
    written.append(pb, static_cast<qsizetype>(cb));
    return cb;
  }

 private:
  QByteArray m_data;
  qint64 m_pos = 0;
};

QByteArray FileBytes(const std::string &path) {
  QFile f(Q(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Devices, SequentialAndOffsetDevicesReadTheSame) {
  REQUIRE_TESTDATA();
  for (const char *name : {"ctc24.tga", "rgb32_top_left_rle.tga", "ubw8.tga", "cbw8.tga"}) {
    SCOPED_TRACE(name);
    const std::string path = (testutil::TestData() / name).string();
    const QImage want(Q(path));
    ASSERT_FALSE(want.isNull());
    const QByteArray bytes = FileBytes(path);

    SequentialDevice pipe(bytes);
    ASSERT_TRUE(pipe.open(QIODevice::ReadOnly));
    QImageReader fromPipe(&pipe, "tga");
    EXPECT_EQ(fromPipe.size(), want.size());
    const QImage got = fromPipe.read();
    EXPECT_EQ(got, want) << fromPipe.errorString().toStdString();
    EXPECT_EQ(got.text(QStringLiteral("Author")), want.text(QStringLiteral("Author")));

    // An image that begins inside a device: positions are counted from there.
    QByteArray padded = QByteArray(777, 'x') + bytes + QByteArray(50, 'y');
    QBuffer buffer(&padded);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buffer.seek(777));
    QImageReader fromBuffer(&buffer, "tga");
    EXPECT_EQ(fromBuffer.imageFormat(), want.format());
    EXPECT_EQ(fromBuffer.read(), want) << fromBuffer.errorString().toStdString();

    EXPECT_EQ(QImage::fromData(bytes, "tga"), want);
  }
}

// ---- Writing -------------------------------------------------------------------

// A test image: colours by position, alpha varying (or 255 for formats
// without alpha), 8-bit indices with 40 table entries, some translucent.
QImage MakeImage(QImage::Format format, bool fAlpha = true, int w = 45, int h = 13) {
  if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
    const bool fMono = format == QImage::Format_Mono;
    QImage image(w, h, format);
    QVector<QRgb> table;
    const int n = fMono ? 2 : 40;
    for (int i = 0; i < n; ++i) table.append(qRgba(i * 6, 255 - i * 6, i * 3, fAlpha && i % 3 == 0 ? i * 6 : 255));
    image.setColorTable(table);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.setPixel(x, y, static_cast<uint>((x * 3 + y * 7) % n));
    return image;
  }
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgba((x * 7) % 256, (y * 31) % 256, (x * y) % 256, (x * 13 + y * 40) % 256));
  return image.convertToFormat(format);
}

// A flat picture (one colour, a few stripes): run-length data is smaller.
QImage FlatImage(QImage::Format format) {
  QImage image(200, 30, QImage::Format_ARGB32);
  image.fill(qRgba(10, 200, 30, 255));
  for (int x = 0; x < image.width(); x += 50)
    for (int y = 0; y < image.height(); ++y) image.setPixel(x, y, qRgba(250, 0, 0, 255));
  return image.convertToFormat(format);
}

// Noise: run-length data is larger.
QImage NoiseImage(QImage::Format format) {
  std::mt19937 rng(7);
  QImage image(64, 20, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, rng() | 0xFF000000u);
  return image.convertToFormat(format);
}

struct WriteCase {
  const char *name;
  QImage image;
  int compression;  // QImageWriter::setCompression: -1 (default) automatic, 0 raw, 1 run-length
  uint8_t imageType;
  int pixelDepth;
};

std::vector<WriteCase> WriteCases() {
  using F = QImage;
  std::vector<WriteCase> cases;
  for (const int c : {-1, 0, 1}) {
    cases.push_back({"argb32", MakeImage(F::Format_ARGB32), c, 0, 32});
    cases.push_back({"argb32 premultiplied", MakeImage(F::Format_ARGB32_Premultiplied), c, 0, 32});
    cases.push_back({"rgb32", MakeImage(F::Format_RGB32), c, 0, 24});
    cases.push_back({"rgb888", MakeImage(F::Format_RGB888), c, 0, 24});
    cases.push_back({"grayscale8", MakeImage(F::Format_Grayscale8), c, 0, 8});
    cases.push_back({"indexed8", MakeImage(F::Format_Indexed8, false), c, 0, 8});
    cases.push_back({"indexed8 with alpha", MakeImage(F::Format_Indexed8), c, 0, 32});
    cases.push_back({"mono", MakeImage(F::Format_Mono, false), c, 0, 8});
    cases.push_back({"flat rgb32", FlatImage(F::Format_RGB32), c, static_cast<uint8_t>(c == 0 ? 2 : 10), 24});
    cases.push_back({"noise rgb32", NoiseImage(F::Format_RGB32), c, static_cast<uint8_t>(c == 1 ? 10 : 2), 24});
    cases.push_back({"noise argb32", NoiseImage(F::Format_ARGB32), c, static_cast<uint8_t>(c == 1 ? 10 : 2), 32});
  }
  return cases;
}

// The file type a case gets when the case leaves it open (0): from the
// image's kind and the compression; the automatic choice takes raw data for
// the pattern images, which have few runs.
uint8_t ExpectedType(const WriteCase &c) {
  if (c.imageType != 0) return c.imageType;
  const uint8_t base = c.image.hasAlphaChannel()                        ? 2
                       : c.image.format() == QImage::Format_Grayscale8 ? 3
                       : c.image.format() == QImage::Format_RGB32 || c.image.format() == QImage::Format_RGB888 ? 2
                                                                                                              : 1;
  return static_cast<uint8_t>(c.compression == 1 ? base + 8 : base);
}

TEST(Write, ReadBackByTheModulePillowAndThePlugin) {
  const TempDir tmp;
  int i = 0;
  for (const WriteCase &c : WriteCases()) {
    SCOPED_TRACE(std::string(c.name) + ", compression " + std::to_string(c.compression));
    const std::string path = tmp.file("w" + std::to_string(i++) + ".tga");
    QImageWriter writer(Q(path));
    writer.setCompression(c.compression);
    ASSERT_TRUE(writer.write(c.image)) << writer.errorString().toStdString();
    const Bytes file = testutil::ReadFile(path);
    ASSERT_GT(file.size(), 18u);
    EXPECT_EQ(+file[2], +ExpectedType(c));
    EXPECT_EQ(+file[16], c.pixelDepth);

    // What was written: the image with straight alpha.
    const QByteArray want = Bgra(c.image.convertToFormat(QImage::Format_ARGB32));
    const Decoded module = ModuleDecode(path);
    ASSERT_EQ(module.rc, CP_OK);
    EXPECT_FALSE(module.truncated);
    EXPECT_TRUE(module.bgra == want) << "module: " << FirstDiff(want, module.bgra, c.image.width());
    if (c.image.hasAlphaChannel()) {
      EXPECT_EQ(module.alphaKind, IFFTGA_ALPHAKIND_STRAIGHT);
    }

    const QImage back(Q(path));
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(Bgra(back) == want) << "plug-in: " << FirstDiff(want, Bgra(back), c.image.width());
    EXPECT_EQ(back.hasAlphaChannel(), c.image.hasAlphaChannel());

    if (peers::HavePillow()) {
      const peers::Rgba pil = peers::PillowRgba(path, tmp);
      EXPECT_EQ(peers::FirstDiff(RgbaOf(want), pil, c.image.width()), "") << "Pillow";
    }
  }
}

// The same bytes whatever the device: a file, a buffer written from the
// middle, a device that cannot seek.
TEST(Write, EveryDeviceGetsTheSameBytes) {
  const TempDir tmp;
  for (const QImage &image : {MakeImage(QImage::Format_ARGB32), MakeImage(QImage::Format_Grayscale8)}) {
    const std::string path = tmp.file("x.tga");
    ASSERT_TRUE(image.save(Q(path)));
    const QByteArray want = FileBytes(path);

    QByteArray bytes(100, 'z');
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    ASSERT_TRUE(buffer.seek(100));
    ASSERT_TRUE(image.save(&buffer, "tga"));
    EXPECT_EQ(bytes.left(100), QByteArray(100, 'z'));
    EXPECT_EQ(bytes.mid(100), want);

    SequentialDevice pipe;
    ASSERT_TRUE(pipe.open(QIODevice::WriteOnly));
    QImageWriter writer(&pipe, "tga");
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    EXPECT_EQ(pipe.written, want);
  }
}

TEST(Write, TextKeysReachTheFile) {
  const TempDir tmp;
  const std::string path = tmp.file("text.tga");
  QImage image = MakeImage(QImage::Format_RGB32);
  const QString longLine = QString(100, QLatin1Char('c'));
  image.setText(QStringLiteral("Author"), QStringLiteral("J\u00f6rg Example"));
  image.setText(QStringLiteral("Comment"), longLine + QStringLiteral("\nsecond line"));
  image.setText(QStringLiteral("Software"), QString(60, QLatin1Char('s')));
  image.setText(QStringLiteral("Title"), QStringLiteral("no field of its own"));
  QImageWriter writer(Q(path));
  writer.setText(QStringLiteral("ImageID"), QStringLiteral("id from the writer"));
  writer.setText(QStringLiteral("Job"), QStringLiteral("job 7"));
  ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();

  ASSERT_TRUE(WithHandle(path, [&](IFFHANDLE *h) {
    EXPECT_EQ(QueryText(h, IFFATTR_TGA_IMAGE_ID), "id from the writer");
    EXPECT_EQ(QueryText(h, IFFATTR_TGA_AUTHOR), "J\xc3\xb6rg Example");
    // Comments are lines of at most 80 characters: the long one is wrapped.
    EXPECT_EQ(QueryText(h, IFFATTR_TGA_COMMENTS), std::string(80, 'c') + "\n" + std::string(20, 'c') + "\nsecond line");
    EXPECT_EQ(QueryText(h, IFFATTR_TGA_SOFTWARE), std::string(40, 's'));
    EXPECT_EQ(QueryText(h, IFFATTR_TGA_JOB), "job 7");
  }));
  const QImage back(Q(path));
  EXPECT_EQ(back.text(QStringLiteral("Author")), QStringLiteral("J\u00f6rg Example"));
  EXPECT_EQ(back.text(QStringLiteral("Job")), QStringLiteral("job 7"));
  EXPECT_TRUE(back.text(QStringLiteral("Title")).isEmpty());
}

// Writes a 2 x 2 image through the module: the integer attributes, then
// the byte fields (id, bytes), then the pixels.
void WriteThroughModule(const std::string &path, std::initializer_list<std::pair<uint32_t, int32_t>> ints,
                        std::initializer_list<std::pair<uint32_t, std::string_view>> fields, const uint8_t *px) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(IffOpen(fd, &h, IFFMODE_WRITE, 0), CP_OK);
  for (const auto &[id, v] : ints) ASSERT_EQ(TgaSetAttr(h, id, sizeof v, &v), CP_OK) << id;
  for (const auto &[id, bytes] : fields)
    ASSERT_EQ(TgaSetAttr(h, id, static_cast<uint32_t>(bytes.size()), bytes.data()), CP_OK) << id;
  ASSERT_EQ(TgaWrite(h, px), CP_OK);
  ASSERT_EQ(TgaClose(h), CP_OK);
  close(fd);
}

// A file whose extension area says its colours are multiplied by alpha:
// Format_ARGB32_Premultiplied, the bytes as stored.
TEST(Conformance, PremultipliedAlpha) {
  const TempDir tmp;
  const std::string path = tmp.file("premultiplied.tga");
  // Rows bottom-up: blue, green, red, alpha, each colour at most its alpha.
  const uint8_t px[16] = {10, 20, 30, 40, 0, 0, 0, 0, 50, 60, 70, 200, 255, 255, 255, 255};
  ASSERT_NO_FATAL_FAILURE(WriteThroughModule(
      path,
      {{IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON}, {IFFATTR_WIDTH, 2}, {IFFATTR_HEIGHT, 2}, {IFFATTR_BITS_PER_PIXEL, 32},
       {IFFATTR_COLOR_TYPE, IFFCOLOR_RGB}, {IFFATTR_COMPRESSION, static_cast<int32_t>(IFFCOMP_NONE)},
       {IFFATTR_TGA_ATTRIBUTES_TYPE, IFFTGA_ALPHAKIND_PREMULTIPLIED}},
      {}, px));
  const QImage image(Q(path));
  ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  const QByteArray want(reinterpret_cast<const char *>(px) + 8, 8);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constScanLine(0)), 8), want);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constScanLine(1)), 8),
            QByteArray(reinterpret_cast<const char *>(px), 8));
  ExpectSameAsModule(path);
}

// Bytes that are not UTF-8 read as Latin-1, none lost.
TEST(Conformance, Latin1FieldsReadAsLatin1) {
  const TempDir tmp;
  const std::string path = tmp.file("latin1.tga");
  const uint8_t px[16] = {};
  ASSERT_NO_FATAL_FAILURE(WriteThroughModule(path,
                                             {{IFFATTR_WIDTH, 2}, {IFFATTR_HEIGHT, 2}, {IFFATTR_BITS_PER_PIXEL, 24},
                                              {IFFATTR_COLOR_TYPE, IFFCOLOR_RGB},
                                              {IFFATTR_COMPRESSION, static_cast<int32_t>(IFFCOMP_NONE)}},
                                             {{IFFATTR_TGA_AUTHOR, std::string_view("J\xf6rg", 4)}}, px));
  EXPECT_EQ(QImage(Q(path)).text(QStringLiteral("Author")), QStringLiteral("J\u00f6rg"));
}

TEST(Write, RefusedImages) {
  const TempDir tmp;
  const Warnings warnings;
  QImageWriter tooWide(Q(tmp.file("wide.tga")));
  EXPECT_FALSE(tooWide.write(QImage(65536, 1, QImage::Format_RGB32)));
  EXPECT_TRUE(warnings.Joined().contains(QStringLiteral("65535"))) << warnings.Joined().toStdString();
  QImageWriter nothing(Q(tmp.file("null.tga")));
  EXPECT_FALSE(nothing.write(QImage()));
}

// ---- Bad files -----------------------------------------------------------------

// A damaged or truncated file is an error of QImageReader with the filter's
// reason in the warning, never a crash and never a half image.
TEST(BadFiles, DamagedAndTruncatedFilesAreErrors) {
  REQUIRE_TESTDATA();
  const TempDir tmp;
  const Bytes utc24 = testutil::ReadFile((testutil::TestData() / "utc24.tga").string());
  const Bytes ctc24 = testutil::ReadFile((testutil::TestData() / "ctc24.tga").string());
  const Bytes ucm8 = testutil::ReadFile((testutil::TestData() / "ucm8.tga").string());
  const Bytes cbw8 = testutil::ReadFile((testutil::TestData() / "cbw8.tga").string());
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  auto patch = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const struct {
    const char *name;
    Bytes bytes;
    const char *reason = nullptr;  // the module's text of the code, in the warning
  } cases[] = {
      {"empty", {}},
      {"header cut", cut(utc24, 10)},
      {"raw pixels cut", cut(utc24, 18 + 26 + 128 * 64 * 3)},
      {"run-length pixels cut", cut(ctc24, 18 + 26 + 3000)},
      {"grey run-length cut", cut(cbw8, 18 + 26 + 100)},
      {"colour map cut", cut(ucm8, 18 + 26 + 100)},
      {"colour-mapped without a map", patch(ucm8, 1, {0}),
       "IFFERR_NO_COLOR_MAP colour-mapped image without colour map (0x100a)"},
      {"pixel depth 7", patch(utc24, 16, {7})},
      {"no pixels", patch(utc24, 12, {0, 0})},
      {"colour map past the 16384-entry table", patch(ucm8, 3, {0xFF, 0xFF, 0x00, 0x01}),
       "IFFERR_BUFFER_TOO_SMALL buffer or colour map table too small (0x100b)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.file("bad.tga");
    testutil::WriteFile(path, c.bytes);
    const Warnings warnings;
    QImageReader reader(Q(path));
    const QImage image = reader.read();
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(reader.error() == QImageReader::InvalidDataError ||
                reader.error() == QImageReader::UnsupportedFormatError)
        << reader.error();
    EXPECT_FALSE(reader.errorString().isEmpty());
    // Either the plug-in took the file and says why it fails, or the
    // header already told Qt that this is no Targa data.
    if (reader.error() == QImageReader::InvalidDataError) {
      EXPECT_TRUE(warnings.Joined().startsWith(QStringLiteral("ifftga.qt: "))) << warnings.Joined().toStdString();
    }
    if (c.reason != nullptr) {
      EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
      EXPECT_TRUE(warnings.Joined().contains(QLatin1String(c.reason))) << warnings.Joined().toStdString();
    }
    QImage into(3, 3, QImage::Format_RGB32);
    into.fill(Qt::red);
    QImageReader again(Q(path));
    EXPECT_FALSE(again.read(&into));
  }
}

// Damaged copies of every file of the set: the plug-in gives the module's
// pixels exactly when IffCheck takes the header, the header has pixels and
// the module decodes the copy whole, an error otherwise.
TEST(BadFiles, MutatedFilesAgreeWithTheModule) {
  REQUIRE_TESTDATA();
  const TempDir tmp;
  std::mt19937 rng(20);
  int decoded = 0, refused = 0;
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  for (const std::string &src : ConformanceFiles()) {
    const Bytes orig = testutil::ReadFile(src);
    for (int k = 0; k < 40; ++k) {
      Bytes b = orig;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // Mostly the header, the colour map and the first packets.
        const size_t span = std::min<size_t>(b.size(), rng() % 2 ? 64 : b.size());
        b[rng() % span] = static_cast<uint8_t>(rng());
      }
      if (k % 5 == 0) b.resize(rng() % b.size());
      // Sizes the reference decode would need gigabytes for are skipped.
      if (b.size() >= 18 && static_cast<uint64_t>(b[12] | b[13] << 8) * static_cast<uint64_t>(b[14] | b[15] << 8) > (1u << 22))
        continue;
      const std::string path = tmp.file("m.tga");
      testutil::WriteFile(path, b);
      const Decoded want = ModuleDecode(path);
      QImageReader reader(Q(path));
      const QImage image = reader.read();
      SCOPED_TRACE(src + " mutant " + std::to_string(k));
      if (want.checked && !want.empty && want.rc == CP_OK && !want.truncated) {
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_TRUE(Bgra(image) == want.bgra) << FirstDiff(want.bgra, Bgra(image), want.w);
        ++decoded;
      } else {
        EXPECT_TRUE(image.isNull());
        ++refused;
      }
    }
  }
  qInstallMessageHandler(nullptr);
  EXPECT_GT(decoded, 50);
  EXPECT_GT(refused, 50);
}

}  // namespace

int main(int argc, char **argv) {
  const char *dir = std::getenv("TGAQT_TEST_PLUGIN_DIR");
  g_pluginDir = dir != nullptr && *dir != '\0' ? dir : TGAQT_PLUGIN_DIR;
  QCoreApplication app(argc, argv);
  // Qt's library path holds our plug-in alone: no Targa plug-in installed
  // on the machine (KDE's kimageformats) can take the files.
  QCoreApplication::setLibraryPaths({QString::fromStdString(g_pluginDir)});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

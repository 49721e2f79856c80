// The Targa image handler and plug-in for Qt's image I/O: reads every image
// the filter reads (as Format_Grayscale8 for 8-bit grey, otherwise 32-bit
// pixels: Format_ARGB32 where the file has alpha, Format_ARGB32_Premultiplied
// where it says its colours are multiplied by alpha, else Format_RGB32),
// answers size and format from the header before decoding, hands out the
// image ID and the extension area's text as text keys, and writes grey,
// palette, true colour and true colour with alpha, raw or run-length (the
// CompressionRatio option, QImageWriter::setCompression: 0 raw, 1 or more
// run-length, -1, the default, run-length only where it makes the data
// smaller).
#include <QByteArrayList>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cprc.h"
#include "tgaqt.h"

namespace {

Q_LOGGING_CATEGORY(lcTga, "ifftga.qt", QtWarningMsg)

// The text keys and the fields of the file behind them. Comments run to four
// lines of 80 characters; the other extension fields to 40, the image ID
// to 255 bytes.
struct TextField {
  const char *pszKey;
  uint32_t ulAttr;
  int cbMax;
};
constexpr TextField kTextFields[] = {
    {"ImageID", IFFATTR_TGA_IMAGE_ID, 255},  {"Author", IFFATTR_TGA_AUTHOR, 40},
    {"Comment", IFFATTR_TGA_COMMENTS, 323},  {"Job", IFFATTR_TGA_JOB, 40},
    {"Software", IFFATTR_TGA_SOFTWARE, 40},
};
constexpr int kCommentLines = 4;
constexpr int kCommentLineBytes = 80;
constexpr int kMaxSide = 65535;

// What a failed call of the filter means, for the warning: the module's text
// of the code (IffQueryRcName: the name padded to 27 places, then what it
// means), and the code's number.
QString RcText(CPRC rc) {
  QString text = QString::fromLatin1(IffQueryRcName(rc)).simplified();
  if (rc == CPERR_NO_MORE_DATA) text += QStringLiteral(": the file ends early");
  return text + QStringLiteral(" (0x%1)").arg(rc, 0, 16);
}

bool QueryInt(IFFHANDLE *pHandle, uint32_t ulAttr, int32_t *plValue) {
  return TgaQueryAttr(pHandle, ulAttr, sizeof *plValue, plValue) == CP_OK;
}

CPRC SetInt(IFFHANDLE *pHandle, uint32_t ulAttr, int32_t lValue) {
  return TgaSetAttr(pHandle, ulAttr, sizeof lValue, &lValue);
}

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsUtf8(const QByteArray &bytes) {
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    const uint8_t b = p[i];
    int cb = 0;
    uint32_t u = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cb = 2, u = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cb = 3, u = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cb = 4, u = b & 0x07u;
    } else {
      return false;
    }
    if (n - i < cb) return false;
    for (int k = 1; k < cb; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      u = (u << 6) | (p[i + k] & 0x3Fu);
    }
    if ((cb == 3 && (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))) || (cb == 4 && (u < 0x10000 || u > 0x10FFFF)))
      return false;
    i += cb;
  }
  return true;
}

// A field's bytes as text: UTF-8 where they are that (ASCII is), else each
// byte as its Latin-1 character, so no byte is lost.
QString FieldText(const QByteArray &bytes) {
  return IsUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// The UTF-8 form of text cut to at most cbMax bytes, never inside a
// character; a NUL ends it (the fields are read up to their first NUL).
QByteArray FieldBytes(const QString &text, int cbMax) {
  QByteArray bytes = text.toUtf8();
  const qsizetype iNul = bytes.indexOf('\0');
  if (iNul >= 0) bytes.truncate(iNul);
  if (bytes.size() > cbMax) {
    qsizetype n = cbMax;
    while (n > 0 && (static_cast<uint8_t>(bytes.constData()[n]) & 0xC0) == 0x80) --n;
    bytes.truncate(n);
  }
  return bytes;
}

// Comments as the extension area holds them: at most four lines of at most
// 80 bytes; longer lines are wrapped, what does not fit is dropped.
QByteArray CommentBytes(const QString &text) {
  QByteArray all = FieldBytes(text, INT32_MAX);
  all.replace("\r", "");
  QByteArrayList lines;
  for (QByteArray line : all.split('\n')) {
    do {
      qsizetype n = std::min<qsizetype>(line.size(), kCommentLineBytes);
      while (n > 0 && n < line.size() && (static_cast<uint8_t>(line.constData()[n]) & 0xC0) == 0x80) --n;
      lines.append(line.left(n));
      line.remove(0, n);
    } while (!line.isEmpty());
  }
  while (lines.size() > kCommentLines || (!lines.isEmpty() && lines.last().isEmpty())) lines.removeLast();
  return lines.join('\n');
}

// "key: value" pairs separated by empty lines, as QImageWriter::setText
// hands them over in the Description option.
QList<QPair<QString, QString>> ParseDescription(const QString &description) {
  QList<QPair<QString, QString>> pairs;
  for (const QString &pair : description.split(QStringLiteral("\n\n"))) {
    const qsizetype i = pair.indexOf(QStringLiteral(": "));
    if (i > 0) pairs.append({pair.left(i).trimmed(), pair.mid(i + 2)});
  }
  return pairs;
}

// Rows in the opposite order, in place: the filter's buffer starts with the
// bottom row, a QImage with the top one.
void FlipRows(QImage *pImage) {
  const qsizetype cbLine = pImage->bytesPerLine();
  for (int y = 0, z = pImage->height() - 1; y < z; ++y, --z)
    std::swap_ranges(pImage->scanLine(y), pImage->scanLine(y) + cbLine, pImage->scanLine(z));
}

// The filter's row length for a width and pixel size: whole 32-bit words.
qint64 FilterStride(int iWidth, int iBitsPerPixel) { return (qint64{iWidth} * iBitsPerPixel + 31) / 32 * 4; }

}  // namespace

// ---- Reading ----------------------------------------------------------------

TgaQtHandler::~TgaQtHandler() { CloseRead(); }

bool TgaQtHandler::canRead(QIODevice *pDevice) {
  if (pDevice == nullptr || !pDevice->isReadable()) return false;
  // The header is 18 bytes; IffCheck decides from its first 17.
  const QByteArray head = pDevice->peek(18);
  return IffCheck(head.constData(), static_cast<uint32_t>(head.size())) != 0;
}

bool TgaQtHandler::canRead() const {
  if (m_state == State::kOpen || (m_state == State::kNew && canRead(device()))) {
    setFormat("tga");
    return true;
  }
  return false;
}

void TgaQtHandler::CloseRead() const {
  if (m_pHandle != nullptr) (void)TgaClose(m_pHandle);
  if (m_hXio != nullptr) (void)XioClose(m_hXio);
  m_pHandle = nullptr;
  m_hXio = nullptr;
  m_source.data.clear();
}

bool TgaQtHandler::OpenRead() const {
  if (m_state == State::kOpen) return true;
  if (m_state != State::kNew) return false;
  m_state = State::kFailed;
  QIODevice *pDevice = device();
  if (!canRead(pDevice)) {
    qCWarning(lcTga, "not Targa data: the header is not one the filter takes (IffCheck)");
    return false;
  }
  // A width or height of 0 holds no pixels, though the filter's size
  // queries answer 1 for it; refused as the command-line program does.
  const QByteArray head = pDevice->peek(18);
  const auto *pbHead = reinterpret_cast<const uint8_t *>(head.constData());
  if (head.size() < 18 || (pbHead[12] == 0 && pbHead[13] == 0) || (pbHead[14] == 0 && pbHead[15] == 0)) {
    qCWarning(lcTga, "the image has no pixels (a width or height of 0)");
    return false;
  }
  try {
    if (pDevice->isSequential()) {
      m_source.data = pDevice->readAll();
    } else {
      m_source.pDevice = pDevice;
      m_source.llBase = pDevice->pos();
    }
  } catch (...) {
    qCWarning(lcTga, "cannot hold the image file in memory");
    return false;
  }
  m_hXio = TgaQtOpenStream(&m_source, XIOF_READ);
  if (m_hXio == nullptr) {
    qCWarning(lcTga, "cannot make a stream over the device");
    return false;
  }
  CPRC rc = IffOpenXio(m_hXio, &m_pHandle, IFFMODE_READ, 0);
  if (rc != CP_OK) {
    m_pHandle = nullptr;
    qCWarning(lcTga, "not a readable Targa file: %s", qPrintable(RcText(rc)));
    CloseRead();
    return false;
  }
  int32_t lWidth = 0, lHeight = 0, lColorType = 0, lBits = 0, lAlphaKind = IFFTGA_ALPHAKIND_NONE,
          lOrigin = IFFTGA_ORIGIN_BOTTOM_LEFT;
  if (!QueryInt(m_pHandle, IFFATTR_WIDTH, &lWidth) || !QueryInt(m_pHandle, IFFATTR_HEIGHT, &lHeight) ||
      !QueryInt(m_pHandle, IFFATTR_COLOR_TYPE, &lColorType) || !QueryInt(m_pHandle, IFFATTR_BITS_PER_PIXEL, &lBits) ||
      !QueryInt(m_pHandle, IFFATTR_TGA_ALPHA_KIND, &lAlphaKind) || !QueryInt(m_pHandle, IFFATTR_TGA_ORIGIN, &lOrigin)) {
    qCWarning(lcTga, "the filter does not describe the image");
    CloseRead();
    return false;
  }
  // 8-bit grey stays one byte per pixel; everything else arrives as 32-bit
  // pixels (blue, green, red, alpha: QImage's 32-bit layout in memory), with
  // alpha 255 where the file's alpha bits hold no alpha.
  if (lColorType == IFFCOLOR_GRAY && lBits == 8) {
    m_format = QImage::Format_Grayscale8;
  } else {
    m_format = lAlphaKind == IFFTGA_ALPHAKIND_STRAIGHT        ? QImage::Format_ARGB32
               : lAlphaKind == IFFTGA_ALPHAKIND_PREMULTIPLIED ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32;
    rc = SetInt(m_pHandle, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_EXPAND);
    if (rc != CP_OK) {
      qCWarning(lcTga, "the filter refuses 32-bit pixels: %s", qPrintable(RcText(rc)));
      CloseRead();
      return false;
    }
  }
  m_size = QSize(lWidth, lHeight);
  m_fMirror = lOrigin == IFFTGA_ORIGIN_BOTTOM_RIGHT || lOrigin == IFFTGA_ORIGIN_TOP_RIGHT;
  m_text.clear();
  for (const TextField &f : kTextFields) {
    char ach[400] = {};
    if (TgaQueryAttr(m_pHandle, f.ulAttr, sizeof ach, ach) != CP_OK) continue;
    const QByteArray bytes(ach, static_cast<qsizetype>(strnlen(ach, sizeof ach)));
    if (!bytes.isEmpty()) m_text.append({QString::fromLatin1(f.pszKey), FieldText(bytes)});
  }
  // The open read the footer at the end; the stream finds its place again
  // by itself, the device goes back to the image's start.
  if (m_source.pDevice != nullptr) (void)m_source.pDevice->seek(m_source.llBase);
  m_state = State::kOpen;
  return true;
}

bool TgaQtHandler::read(QImage *pImage) {
  if (pImage == nullptr || !OpenRead()) return false;
  m_state = State::kFailed;
  QImage image;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Qt's allocation limit (QImageReader::allocationLimit) applies.
  if (!QImageIOHandler::allocateImage(m_size, m_format, &image)) {
    qCWarning(lcTga, "no memory for a %d x %d image", m_size.width(), m_size.height());
    CloseRead();
    return false;
  }
#else
  if (!m_size.isEmpty()) image = QImage(m_size, m_format);
  if (image.isNull()) {
    qCWarning(lcTga, "no memory for a %d x %d image", m_size.width(), m_size.height());
    CloseRead();
    return false;
  }
#endif
  // The filter fills whole rows of its own length; QImage's rows have the
  // same length (32-bit aligned) for these formats, so it decodes in place.
  int32_t lStride = 0;
  if (!QueryInt(m_pHandle, IFFATTR_BYTES_PER_LINE, &lStride) || lStride != image.bytesPerLine()) {
    qCWarning(lcTga, "row length %d differs from the image's %d", lStride, static_cast<int>(image.bytesPerLine()));
    CloseRead();
    return false;
  }
  const CPRC rc = TgaRead(m_pHandle, image.bits());
  int32_t fTruncated = 0;
  if (rc == CP_OK) (void)QueryInt(m_pHandle, IFFATTR_TGA_TRUNCATED, &fTruncated);
  CloseRead();
  if (rc != CP_OK) {
    qCWarning(lcTga, "cannot decode the image: %s", qPrintable(RcText(rc)));
    return false;
  }
  if (fTruncated != 0) {
    qCWarning(lcTga, "the file ends inside the pixel data");
    return false;
  }
  FlipRows(&image);
  if (m_fMirror) image = image.mirrored(true, false);
  for (const auto &kv : m_text) image.setText(kv.first, kv.second);
  *pImage = image;
  m_state = State::kDone;
  return true;
}

QVariant TgaQtHandler::option(ImageOption opt) const {
  switch (opt) {
    case Size:
      if (m_state == State::kDone || OpenRead()) return m_size;
      return {};
    case ImageFormat:
      if (m_state == State::kDone || OpenRead()) return m_format;
      return {};
    case Description: {
      if (m_state != State::kDone && !OpenRead()) return {};
      // Pairs are separated by an empty line, so a value keeps none.
      QStringList pairs;
      for (const auto &kv : m_text) pairs.append(kv.first + QStringLiteral(": ") + kv.second.simplified());
      return pairs.join(QStringLiteral("\n\n"));
    }
    case CompressionRatio:
      return m_iCompression;
    default:
      return {};
  }
}

void TgaQtHandler::setOption(ImageOption opt, const QVariant &value) {
  if (opt == CompressionRatio) {
    bool fOk = false;
    const int i = value.toInt(&fOk);
    m_iCompression = fOk ? i : -1;
  } else if (opt == Description) {
    m_description = value.toString();
  }
}

bool TgaQtHandler::supportsOption(ImageOption opt) const {
  return opt == Size || opt == ImageFormat || opt == Description || opt == CompressionRatio;
}

// ---- Writing ----------------------------------------------------------------

bool TgaQtHandler::write(const QImage &image) {
  QIODevice *pDevice = device();
  if (pDevice == nullptr || !pDevice->isWritable() || image.isNull()) return false;
  if (image.width() > kMaxSide || image.height() > kMaxSide) {
    qCWarning(lcTga, "%d x %d is larger than a Targa image can be (65535 x 65535)", image.width(), image.height());
    return false;
  }
  // What the filter writes: 8-bit grey without a colour map (which every
  // reader opens), 8-bit indices with their colour table where it is
  // opaque, 32-bit pixels with straight alpha where the image has an alpha
  // channel (translucent colour tables included: few readers take colour
  // maps with alpha), else 24-bit.
  QImage rows;
  int32_t lColorType = IFFCOLOR_RGB;
  int32_t lBits = 24;
  bool fAlpha = false;
  QByteArray map;
  const QImage::Format format = image.format();
  if (image.hasAlphaChannel()) {
    rows = image.convertToFormat(QImage::Format_ARGB32);
    lBits = 32;
    fAlpha = true;
  } else if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8) {
    rows = image.convertToFormat(QImage::Format_Indexed8);
    lColorType = IFFCOLOR_PALETTE;
    lBits = 8;
    map.fill('\0', 1024);
    const QVector<QRgb> table = rows.colorTable();
    for (int i = 0; i < 256; ++i) {
      const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
      uint8_t *e = reinterpret_cast<uint8_t *>(map.data()) + i * 4;
      e[0] = static_cast<uint8_t>(qBlue(c));
      e[1] = static_cast<uint8_t>(qGreen(c));
      e[2] = static_cast<uint8_t>(qRed(c));
      e[3] = 255;
    }
  } else if (format == QImage::Format_Grayscale8
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
             || format == QImage::Format_Grayscale16
#endif
  ) {
    rows = image.convertToFormat(QImage::Format_Grayscale8);
    lColorType = IFFCOLOR_GRAY;
    lBits = 8;
    map.fill('\0', 1024);
    for (int i = 0; i < 256; ++i) {
      uint8_t *e = reinterpret_cast<uint8_t *>(map.data()) + i * 4;
      e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
      e[3] = 255;
    }
  } else {
    rows = image.convertToFormat(QImage::Format_BGR888);
  }
  rows = rows.mirrored(false, true);
  if (rows.isNull()) {
    qCWarning(lcTga, "no memory to convert the image");
    return false;
  }
  if (rows.bytesPerLine() != FilterStride(rows.width(), lBits)) {
    qCWarning(lcTga, "row length %d differs from the filter's", static_cast<int>(rows.bytesPerLine()));
    return false;
  }

  // The text keys of the image, and those given to QImageWriter::setText,
  // which win.
  QList<QPair<QString, QString>> text;
  for (const QString &key : image.textKeys()) text.append({key, image.text(key)});
  text += ParseDescription(m_description);

  TgaQtSource sink;
  sink.pDevice = pDevice;
  sink.llBase = pDevice->isSequential() ? 0 : pDevice->pos();
  const HXIO hXio = TgaQtOpenStream(&sink, XIOF_WRITE);
  if (hXio == nullptr) {
    qCWarning(lcTga, "cannot make a stream over the device");
    return false;
  }
  IFFHANDLE *pHandle = nullptr;
  CPRC rc = IffOpenXio(hXio, &pHandle, IFFMODE_WRITE, 0);
  if (rc != CP_OK) {
    qCWarning(lcTga, "cannot open a write handle: %s", qPrintable(RcText(rc)));
    (void)XioClose(hXio);
    return false;
  }
  const struct {
    uint32_t ulAttr;
    int32_t lValue;
    bool fWanted;
  } sets[] = {
      // Alpha first: it lets the bits per pixel be 32.
      {IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON, fAlpha},
      {IFFATTR_WIDTH, rows.width(), true},
      {IFFATTR_HEIGHT, rows.height(), true},
      {IFFATTR_BITS_PER_PIXEL, lBits, true},
      {IFFATTR_COLOR_TYPE, lColorType, true},
      {IFFATTR_COMPRESSION, static_cast<int32_t>(m_iCompression == 0 ? IFFCOMP_NONE : IFFCOMP_RLE), true},
      {IFFATTR_TGA_COMPRESSION_AUTO, 1, m_iCompression < 0},
      {IFFATTR_TGA_GREY_NO_MAP, 1, lColorType == IFFCOLOR_GRAY},
      // The footer with the extension area says what the alpha means.
      {IFFATTR_TGA_WRITE_FOOTER, 1, fAlpha},
  };
  for (const auto &s : sets) {
    if (rc != CP_OK) break;
    if (s.fWanted) rc = SetInt(pHandle, s.ulAttr, s.lValue);
  }
  if (rc == CP_OK && !map.isEmpty()) rc = TgaSetAttr(pHandle, IFFATTR_COLOR_MAP, 1024, map.constData());
  if (rc == CP_OK) {
    for (const auto &kv : text)
      for (const TextField &f : kTextFields) {
        if (kv.first != QLatin1String(f.pszKey)) continue;
        const QByteArray bytes =
            f.ulAttr == IFFATTR_TGA_COMMENTS ? CommentBytes(kv.second) : FieldBytes(kv.second, f.cbMax);
        const CPRC rcText = TgaSetAttr(pHandle, f.ulAttr, static_cast<uint32_t>(bytes.size()), bytes.constData());
        if (rcText != CP_OK) qCWarning(lcTga, "text key %s not written: %s", f.pszKey, qPrintable(RcText(rcText)));
      }
  }
  if (rc == CP_OK) rc = TgaWrite(pHandle, rows.constBits());
  // The close writes what the filter still buffers.
  const CPRC rcClose = TgaClose(pHandle);
  if (rc == CP_OK) rc = rcClose;
  (void)XioClose(hXio);
  if (rc != CP_OK) {
    qCWarning(lcTga, "cannot write the image: %s", qPrintable(RcText(rc)));
    return false;
  }
  auto *pFile = qobject_cast<QFileDevice *>(pDevice);
  if (pFile != nullptr && !pFile->flush()) {
    qCWarning(lcTga, "cannot write the file: %s", qPrintable(pFile->errorString()));
    return false;
  }
  return true;
}

// ---- Plug-in ----------------------------------------------------------------

QImageIOPlugin::Capabilities TgaQtPlugin::capabilities(QIODevice *pDevice, const QByteArray &format) const {
  if (format == "tga") return CanRead | CanWrite;
  if (!format.isEmpty() || pDevice == nullptr || !pDevice->isOpen()) return {};
  Capabilities caps;
  if (pDevice->isReadable() && TgaQtHandler::canRead(pDevice)) caps |= CanRead;
  return caps;
}

QImageIOHandler *TgaQtPlugin::create(QIODevice *pDevice, const QByteArray &format) const {
  auto *pHandler = new TgaQtHandler;
  pHandler->setDevice(pDevice);
  pHandler->setFormat(format.isEmpty() ? QByteArray("tga") : format);
  return pHandler;
}

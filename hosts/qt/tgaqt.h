// Qt image-format plug-in for Targa files (key "tga"), a host of the filter
// module like the command-line program: it reaches the module only through
// its public headers and links the shared module. Qt loads it from the
// "imageformats" directory of its plug-in path; every QImageReader and
// QImageWriter of the process then reads and writes Targa through it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVariant>

#include "ifftga.h"
#include "xio.h"

// The bytes a handle reads or writes: the handler's device itself where it
// can seek, or, for a sequential device being read, all its bytes read into
// memory first (the filter seeks: to the footer at the end and back to the
// start before it decodes). Positions are relative to where the image began.
struct TgaQtSource {
  QIODevice *pDevice = nullptr;  // a device that can seek, or nullptr
  QByteArray data;               // the bytes of a sequential device
  qint64 llBase = 0;             // the device position where the image starts
  qint64 llPos = 0;              // the current position, from llBase
};

// An XIO stream (XIOF_READ or XIOF_WRITE) with one layer over the source,
// which the caller keeps alive until the stream is closed; nullptr when the
// stream could not be made.
HXIO TgaQtOpenStream(TgaQtSource *pSource, uint32_t ulMode);

class TgaQtHandler : public QImageIOHandler {
 public:
  TgaQtHandler() = default;
  ~TgaQtHandler() override;
  TgaQtHandler(const TgaQtHandler &) = delete;
  TgaQtHandler &operator=(const TgaQtHandler &) = delete;

  bool canRead() const override;
  bool read(QImage *pImage) override;
  bool write(const QImage &image) override;
  QVariant option(ImageOption opt) const override;
  void setOption(ImageOption opt, const QVariant &value) override;
  bool supportsOption(ImageOption opt) const override;

  // True when the next bytes of the device look like a Targa header (the
  // filter's IffCheck); reads nothing off the device.
  static bool canRead(QIODevice *pDevice);

 private:
  enum class State { kNew, kOpen, kDone, kFailed };

  // Opens the read handle once: header, colour map and footer, so that the
  // size, the image format and the text are known before the decode. The
  // device is back where the image starts afterwards.
  bool OpenRead() const;
  void CloseRead() const;

  mutable State m_state = State::kNew;
  mutable TgaQtSource m_source;
  mutable HXIO m_hXio = nullptr;
  mutable IFFHANDLE *m_pHandle = nullptr;
  mutable QSize m_size;
  mutable QImage::Format m_format = QImage::Format_Invalid;
  mutable bool m_fMirror = false;  // columns stored right to left, which the filter leaves to its host
  mutable QList<QPair<QString, QString>> m_text;  // text keys in file order

  int m_iCompression = -1;  // CompressionRatio: -1 automatic, 0 raw, 1 and more run-length
  QString m_description;    // Description set by QImageWriter::setText
};

class TgaQtPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tgaqt.json")

 public:
  Capabilities capabilities(QIODevice *pDevice, const QByteArray &format) const override;
  QImageIOHandler *create(QIODevice *pDevice, const QByteArray &format = QByteArray()) const override;
};

// PNG files for the program's image: the fast reader and writer of
// tools/png (libdeflate) behind ReadPng, InfoPng and WritePng. Alpha and
// transparency are kept unless the caller asks to drop them; what the
// module's buffer cannot hold (16-bit samples, low bit depths) is reduced on
// reading and listed in the image's notes.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tga_image.h"
#include "tga_io.h"
#include "tga_size.h"

#ifdef TGA_HAVE_PNG
#include "tga_png.h"

namespace tga {
namespace {

Status FromPng(const png::Result &r) {
  switch (r.error) {
    case png::Error::kNone: return Status::Ok();
    case png::Error::kTruncated: return Status::Fail(Exit::kTruncated, "truncated PNG data");
    case png::Error::kRead: return Status::Fail(Exit::kUnreadable, r.message);
    case png::Error::kInterrupted: return Status::Fail(Exit::kInterrupted, "interrupted");
    case png::Error::kNotPng:
    case png::Error::kCorrupt: return Status::Fail(Exit::kUnreadable, r.message);
    default: return Status::Fail(Exit::kFailure, r.message);
  }
}

// What the file's colour type becomes and what the conversion reduces.
// With keepAlpha, an alpha channel stays, tRNS of a palette becomes the
// entries' alpha and tRNS of grey or true colour an alpha channel.
void Plan(const png::Header &h, bool keepAlpha, ForeignInfo *fi) {
  fi->format = FileFormat::kPng;
  fi->width = h.width;
  fi->height = h.height;
  fi->bitDepth = h.bitDepth;
  switch (h.colourType) {
    case png::kGray: fi->colour = "grey"; fi->kind = Kind::kGray; break;
    case png::kGrayAlpha: fi->colour = "grey+alpha"; fi->kind = Kind::kGray; break;
    case png::kPalette: fi->colour = "palette"; fi->kind = Kind::kPalette; break;
    case png::kRgba: fi->colour = "rgb+alpha"; fi->kind = Kind::kRgb; break;
    default: fi->colour = "rgb"; fi->kind = Kind::kRgb; break;
  }
  if (h.hasTrns) fi->colour += "+tRNS";
  const bool hasAlpha = (h.colourType & 4) != 0;
  fi->alpha = keepAlpha && (hasAlpha || h.hasTrns);
  if (hasAlpha && !keepAlpha) fi->notes.push_back("alpha channel dropped");
  if (h.bitDepth == 16) fi->notes.push_back("16-bit samples reduced to 8 bits");
  if (h.hasTrns && !keepAlpha) fi->notes.push_back("transparency (tRNS) dropped");
}

bool ToWriter(void *ctx, const uint8_t *p, size_t n) {
  auto *w = static_cast<FdWriter *>(ctx);
  w->Write(p, n);
  return w->error() == 0;
}

}  // namespace

Status InfoPng(int fd, ForeignInfo *fi, bool keepAlpha) {
  png::Reader reader;
  reader.SetKeepAlpha(keepAlpha);
  if (Status st = FromPng(reader.ReadHeader(fd)); !st.ok()) return st;
  Plan(reader.header(), keepAlpha, fi);
  return Status::Ok();
}

Status ReadPng(int fd, Image *img, const Limits &limits, bool keepAlpha) {
  png::Reader reader;
  reader.SetInterrupt(&Interrupted);
  reader.SetKeepAlpha(keepAlpha);
  if (Status st = FromPng(reader.ReadHeader(fd)); !st.ok()) return st;
  const png::Header &h = reader.header();
  ForeignInfo fi;
  Plan(h, keepAlpha, &fi);
  // The header's size is checked before a row is decoded or a byte allocated.
  if (Status size = CheckImageSize(h.width, h.height, fi.kind, limits, fi.alpha); !size.ok()) return size;
  img->width = h.width;
  img->height = h.height;
  img->kind = fi.kind;
  img->alpha = fi.alpha;
  img->notes = fi.notes;
  if (img->kind == Kind::kPalette) {
    img->palette = h.palette;
    if (img->alpha) {
      img->paletteAlpha = h.paletteAlpha;
      img->paletteAlpha.resize(img->palette.size(), 255);
    }
  }
  if (static_cast<uint64_t>(img->Channels()) != static_cast<uint64_t>(h.OutChannels()))
    return Status::Fail(Exit::kFailure, "unexpected PNG row layout");
  // Before the pixels' block is taken, a file with too little image data
  // for its header's size is refused: its data read (or, for a regular file
  // decoded by rows, its size checked, the data then read as it inflates).
  if (Status st = FromPng(reader.PrepareData()); !st.ok()) return st;
  // One block: the decoded image, room to inflate it in place, and room for
  // the module's padded rows.
  uint64_t room = 0;
  size_t cbRoom = 0, cb = 0;
  if (!CheckedProduct(img->ModuleStride(), img->height, 1, &room) || !ToSize(std::max(room, h.DecodeBufferBytes()), &cbRoom) ||
      !ToSize(h.OutBytes(), &cb))
    return Status::Fail(Exit::kFailure, Format("a %ux%u image does not fit this program's address space", h.width, h.height));
  // For a Targa output the rows go straight into the module's layout
  // (bottom up, blue-green-red, padded), so the writer turns nothing around;
  // grey with alpha, which the module takes as 32-bit colour, is left to it.
  if (limits.targaOutput && reader.CanDecodeRows() && !(img->kind == Kind::kGray && img->alpha)) {
    png::Reader::RowLayout layout;
    layout.bottomUp = true;
    layout.bgr = true;
    layout.stride = static_cast<size_t>(img->ModuleStride());
    size_t cbModule = 0;
    if (!ToSize(room, &cbModule))
      return Status::Fail(Exit::kFailure, Format("a %ux%u image does not fit this program's address space", h.width, h.height));
    if (!img->pixels.Allocate(cbModule))
      return Status::Fail(Exit::kFailure, Format("out of memory for a %ux%u image", h.width, h.height));
    if (Status st = FromPng(reader.DecodeRows(img->pixels.data(), img->pixels.size(), layout)); !st.ok()) return st;
    img->moduleLayout = true;
    return Status::Ok();
  }
  if (!img->pixels.Allocate(cbRoom))
    return Status::Fail(Exit::kFailure, Format("out of memory for a %ux%u image", h.width, h.height));
  if (Status st = FromPng(reader.Decode(img->pixels.data(), img->pixels.size())); !st.ok()) return st;
  img->pixels.Resize(cb);  // the same block, at the image's size
  return Status::Ok();
}

Status WritePng(int fd, const Image &img, const std::string &what, const PngSettings &settings) {
  FdWriter writer(fd);
  png::Image pi;
  pi.width = img.width;
  pi.height = img.height;
  pi.colourType = img.kind == Kind::kGray      ? (img.alpha ? png::kGrayAlpha : png::kGray)
                  : img.kind == Kind::kPalette ? png::kPalette
                                               : (img.alpha ? png::kRgba : png::kRgb);
  pi.pixels = img.pixels.data();
  pi.stride = img.RowBytes();
  pi.palette = img.palette.data();
  pi.paletteEntries = img.palette.size();
  if (img.alpha && img.kind == Kind::kPalette) {
    pi.paletteAlpha = img.paletteAlpha.data();
    pi.paletteAlphaEntries = img.paletteAlpha.size();
  }
  png::WriteOptions o;
  o.level = settings.level;
  o.threads = settings.threads;
  o.interrupted = &Interrupted;
  png::Result r = png::Write(pi, o, ToWriter, &writer);
  writer.Flush();
  if (writer.error() != 0) return WriteError(writer.error(), what);
  if (!r.ok()) return FromPng(r);
  return Status::Ok();
}

}  // namespace tga

#else  // built without libdeflate or zlib: PNG files are refused, PNM and Targa work

namespace tga {
namespace {
Status NoPng() {
  return Status::Fail(Exit::kUnsupported, "PNG is not supported: this tga was built without libdeflate (use .pnm)");
}
}  // namespace

Status InfoPng(int, ForeignInfo *, bool) { return NoPng(); }
Status ReadPng(int, Image *, const Limits &, bool) { return NoPng(); }
Status WritePng(int, const Image &, const std::string &, const PngSettings &) { return NoPng(); }

}  // namespace tga
#endif

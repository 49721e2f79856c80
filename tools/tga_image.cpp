// Image buffers, file formats by name and content, size checks, and PNM
// reading and writing for the command-line host (PNG is in
// tga_png_image.cpp). What the module's buffer cannot hold (16-bit samples)
// is reduced on reading and listed in the image's notes.
#include "tga_image.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/mman.h>

#include "tga_io.h"
#include "tga_size.h"

namespace tga {

const char *FormatName(FileFormat f) {
  switch (f) {
    case FileFormat::kTga: return "Targa";
    case FileFormat::kPng: return "PNG";
    case FileFormat::kPnm: return "PNM";
    default: return "unknown";
  }
}

const char *KindName(Kind k) {
  switch (k) {
    case Kind::kGray: return "grey";
    case Kind::kPalette: return "palette";
    default: return "rgb";
  }
}

FileFormat SniffFormat(const uint8_t *p, size_t cb) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (cb >= 8 && std::memcmp(p, kPng, 8) == 0) return FileFormat::kPng;
  if (cb >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6' &&
      (p[2] == ' ' || p[2] == '\t' || p[2] == '\n' || p[2] == '\r' || p[2] == '#'))
    return FileFormat::kPnm;
  return FileFormat::kUnknown;
}

FileFormat FormatFromName(const std::string &name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FileFormat::kUnknown;
  const char *ext = name.c_str() + dot + 1;
  for (const char *e : {"tga", "targa", "icb", "vda", "vst"})
    if (strcasecmp(ext, e) == 0) return FileFormat::kTga;
  if (strcasecmp(ext, "png") == 0) return FileFormat::kPng;
  for (const char *e : {"pnm", "pgm", "ppm"})
    if (strcasecmp(ext, e) == 0) return FileFormat::kPnm;
  return FileFormat::kUnknown;
}

namespace {

// Asks for transparent huge pages on a large block: a fresh 48 MiB image
// otherwise costs some 12000 page faults, a good part of a conversion's time.
void AdviseHugePages(void *p, size_t cb) {
  constexpr size_t kPage = 4096;
  if (cb < (size_t{4} << 20)) return;
  uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~uintptr_t{kPage - 1};
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + cb) & ~uintptr_t{kPage - 1};
  if (end > a) madvise(reinterpret_cast<void *>(a), end - a, MADV_HUGEPAGE);
}

}  // namespace

bool ByteBuffer::Allocate(size_t cb) {
  if (cb > capacity_) {
    p_.reset();
    size_ = capacity_ = 0;
    p_.reset(new (std::nothrow) uint8_t[cb]);
    if (p_ == nullptr) return false;
    AdviseHugePages(p_.get(), cb);
    capacity_ = cb;
  }
  size_ = cb;
  return true;
}

bool ByteBuffer::Resize(size_t cb) {
  if (cb <= capacity_) {
    size_ = cb;
    return true;
  }
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[cb]);
  if (p == nullptr) return false;
  AdviseHugePages(p.get(), cb);
  if (size_ > 0) std::memcpy(p.get(), p_.get(), size_);
  p_ = std::move(p);
  size_ = capacity_ = cb;
  return true;
}

Status CheckImageSize(uint32_t w, uint32_t h, Kind kind, const Limits &limits) {
  const uint64_t pixels = uint64_t{w} * h;
  if (pixels > limits.maxPixels)
    return Status::Fail(Exit::kRefused,
                        Format("refused: %u x %u is %llu pixels, more than the limit of %llu (--max-pixels)", w, h,
                               static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(limits.maxPixels)));
  if (limits.targaOutput && (w > 65535 || h > 65535))
    return Status::Fail(Exit::kRefused, Format("refused: %ux%u exceeds the Targa limit of 65535x65535", w, h));
  const uint64_t stride = (uint64_t{w} * (kind == Kind::kRgb ? 3 : 1) + 3) / 4 * 4;
  uint64_t bytes = 0;
  if (!CheckedProduct(stride, h, 1, &bytes))
    return Status::Fail(Exit::kFailure, Format("a %ux%u image does not fit this program's address space", w, h));
  return Status::Ok();
}

Status AllocatePixels(Image *img) {
  uint64_t bytes = 0, room = 0;
  size_t cb = 0, cbRoom = 0;
  if (!CheckedProduct(img->width, img->height, static_cast<uint64_t>(img->Channels()), &bytes) ||
      !CheckedProduct(img->ModuleStride(), img->height, 1, &room) || !ToSize(bytes, &cb) || !ToSize(room, &cbRoom))
    return Status::Fail(Exit::kFailure, Format("a %ux%u image does not fit this program's address space", img->width,
                                               img->height));
  if (!img->pixels.Allocate(cbRoom) || !img->pixels.Resize(cb))
    return Status::Fail(Exit::kFailure, Format("out of memory for a %ux%u image", img->width, img->height));
  return Status::Ok();
}

// ---- PNM ------------------------------------------------------------------

namespace {

// Next header number, skipping blanks and comments; -1 when there is none.
long PnmNumber(FdReader *r) {
  int c = r->Get();
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = r->Get();
    if (c != '#') break;
    while (c != '\n' && c != '\r' && c != -1) c = r->Get();
  }
  if (c < '0' || c > '9') return -1;
  long v = 0;
  while (c >= '0' && c <= '9') {
    if (v > 100000000) return -1;
    v = v * 10 + (c - '0');
    c = r->Get();
  }
  // The single blank after the last header number ends the header.
  return v;
}

struct PnmHeader {
  char type = 0;
  long width = 0, height = 0, maxval = 0;
};

Status PnmReadHeader(FdReader *r, PnmHeader *h, ForeignInfo *fi) {
  uint8_t magic[2];
  if (r->Read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
    return Status::Fail(Exit::kNotTarga, "not Targa data (nor PNG or PNM)");
  h->type = static_cast<char>(magic[1]);
  if (h->type == '1' || h->type == '4')
    return Status::Fail(Exit::kUnsupported, "unsupported image: PBM bitmaps cannot be converted (use PGM)");
  h->width = PnmNumber(r);
  h->height = PnmNumber(r);
  h->maxval = PnmNumber(r);
  if (h->width < 0 || h->height < 0 || h->maxval < 0) {
    if (r->error() != 0) return Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(r->error()));
    return Status::Fail(Exit::kTruncated, "truncated or invalid PNM header");
  }
  if (h->width == 0 || h->height == 0 || h->maxval == 0 || h->maxval > 65535)
    return Status::Fail(Exit::kUnreadable, "invalid PNM header (zero size or maxval out of 1..65535)");
  bool gray = h->type == '2' || h->type == '5';
  fi->format = FileFormat::kPnm;
  fi->width = static_cast<uint32_t>(h->width);
  fi->height = static_cast<uint32_t>(h->height);
  fi->bitDepth = h->maxval > 255 ? 16 : 8;
  fi->colour = gray ? "grey" : "rgb";
  fi->kind = gray ? Kind::kGray : Kind::kRgb;
  if (h->maxval > 255)
    fi->notes.push_back("16-bit samples reduced to 8 bits");
  else if (h->maxval != 255)
    fi->notes.push_back(Format("samples scaled from maxval %ld to 255", h->maxval));
  return Status::Ok();
}

}  // namespace

Status InfoPnm(int fd, ForeignInfo *fi) {
  FdReader r(fd);
  PnmHeader h;
  return PnmReadHeader(&r, &h, fi);
}

Status ReadPnm(int fd, Image *img, const Limits &limits) {
  FdReader r(fd);
  PnmHeader h;
  ForeignInfo fi;
  Status st = PnmReadHeader(&r, &h, &fi);
  if (!st.ok()) return st;
  st = CheckImageSize(fi.width, fi.height, fi.kind, limits);
  if (!st.ok()) return st;
  img->width = fi.width;
  img->height = fi.height;
  img->kind = fi.kind;
  img->notes = fi.notes;
  st = AllocatePixels(img);
  if (!st.ok()) return st;
  const bool ascii = h.type == '2' || h.type == '3';
  const bool wide = h.maxval > 255;
  const uint32_t maxval = static_cast<uint32_t>(h.maxval);
  const size_t rowSamples = img->RowBytes();
  std::vector<uint8_t> raw(rowSamples * (wide ? 2 : 1));
  for (uint32_t y = 0; y < img->height; ++y) {
    if (Interrupted()) return Status::Fail(Exit::kInterrupted, "interrupted");
    uint8_t *out = img->pixels.data() + static_cast<size_t>(y) * rowSamples;
    for (size_t i = 0; i < rowSamples;) {
      uint32_t v = 0;
      if (ascii) {
        long n = PnmNumber(&r);
        if (n < 0) goto short_data;
        v = static_cast<uint32_t>(n);
        out[i++] = static_cast<uint8_t>((v > maxval ? maxval : v) * 255u / maxval);
        continue;
      }
      size_t want = raw.size();
      if (r.Read(raw.data(), want) != want) goto short_data;
      for (size_t k = 0; k < rowSamples; ++k) {
        v = wide ? (static_cast<uint32_t>(raw[2 * k]) << 8 | raw[2 * k + 1]) : raw[k];
        if (v > maxval) v = maxval;
        out[k] = static_cast<uint8_t>(maxval == 255 ? v : (v * 255u + maxval / 2) / maxval);
      }
      i = rowSamples;
    }
  }
  return Status::Ok();
short_data:
  if (r.error() != 0) return Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(r.error()));
  return Status::Fail(Exit::kTruncated, "truncated PNM data");
}

Status WritePnm(int fd, const Image &img, const std::string &what) {
  FdWriter w(fd);
  bool gray = img.kind == Kind::kGray;
  std::string header = Format("P%c\n%u %u\n255\n", gray ? '5' : '6', img.width, img.height);
  w.Write(header.data(), header.size());
  uint64_t rowBytes = 0;
  size_t cbRow = 0;
  if (!CheckedProduct(img.width, 3, 1, &rowBytes) || !ToSize(rowBytes, &cbRow))
    return Status::Fail(Exit::kFailure, "image row too large for this program's address space");
  std::vector<uint8_t> row(cbRow);
  for (uint32_t y = 0; y < img.height && w.error() == 0; ++y) {
    if (Interrupted()) return Status::Fail(Exit::kInterrupted, "interrupted");
    const uint8_t *src = img.pixels.data() + static_cast<size_t>(y) * img.RowBytes();
    if (img.kind == Kind::kPalette) {
      for (uint32_t x = 0; x < img.width; ++x) {
        std::array<uint8_t, 3> c = src[x] < img.palette.size() ? img.palette[src[x]] : std::array<uint8_t, 3>{0, 0, 0};
        std::memcpy(&row[3 * x], c.data(), 3);
      }
      w.Write(row.data(), row.size());
    } else {
      w.Write(src, img.RowBytes());
    }
  }
  w.Flush();
  if (w.error() != 0) return WriteError(w.error(), what);
  return Status::Ok();
}

}  // namespace tga

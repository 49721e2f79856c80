// Targa reading and writing through the module's handle. The module reads a
// file without noticing when it ends early and delivers whatever it can for
// any depth, so the program checks the header and the data length itself
// before it lets the module decode.
#include "tga_targa.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tga_io.h"
#include "tga_module.h"
#include "tga_progress.h"
#include "tga_size.h"

namespace tga {
namespace {

bool KnownImageType(int t) {
  return t == 0 || t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11 || t == 32 || t == 33;
}
bool ColorMapped(int t) { return t == 1 || t == 9 || t == 32 || t == 33; }
bool Gray(int t) { return t == 3 || t == 11; }
bool Rle(int t) { return t == 9 || t == 10 || t == 11; }
int BytesPerPixel(int depth) {
  switch (depth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads single bytes at arbitrary offsets through a block buffer (pread, so
// the descriptor's position stays where the module expects it).
class PreadBytes {
 public:
  explicit PreadBytes(int fd) : fd_(fd), buf_(1 << 16) {}
  int At(uint64_t off) {
    if (off < start_ || off >= start_ + len_) {
      ssize_t n;
      do n = pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(off));
      while (n < 0 && errno == EINTR);
      if (n < 0) err_ = errno;
      start_ = off;
      len_ = n > 0 ? static_cast<uint64_t>(n) : 0;
      if (len_ == 0) return -1;
    }
    return buf_[off - start_];
  }
  int error() const { return err_; }

 private:
  int fd_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0, len_ = 0;
  int err_ = 0;
};

// The module's buffer holds rows bottom up, blue-green-red(-alpha), each
// padded to 4 bytes; the program's image rows top down, red-green-blue
// (-alpha), packed. Both directions convert in place in the one block of
// the image (which AllocatePixels makes large enough for the padded form),
// so a conversion holds one copy of the image.

// Mirrors a row of pixels of bpp bytes in place.
void MirrorRow(uint8_t *row, size_t width, size_t bpp) {
  if (width < 2) return;
  if (bpp == 1) {
    std::reverse(row, row + width);
    return;
  }
  for (size_t l = 0, r = width - 1; l < r; ++l, --r)
    for (size_t k = 0; k < bpp; ++k) std::swap(row[bpp * l + k], row[bpp * r + k]);
}

// One row as the module delivered it, turned into the program's byte order
// (and mirrored for a right-to-left origin): for 3-byte pixels, reversing
// the whole row swaps the pixels' order and their first and third bytes at
// once.
void FixRow(uint8_t *row, size_t width, size_t bpp, bool mirror) {
  if (bpp == 3 && mirror) {
    std::reverse(row, row + 3 * width);
    return;
  }
  if (bpp >= 3)
    for (size_t x = 0; x < width; ++x) std::swap(row[bpp * x], row[bpp * x + 2]);
  if (mirror) MirrorRow(row, width, bpp);
}

// Reverses the order of the rows, fixing each.
void ReverseRows(uint8_t *data, size_t width, size_t height, size_t stride, size_t rowBytes, size_t bpp, bool mirror) {
  for (size_t top = 0; top < height / 2; ++top) {
    uint8_t *a = data + top * stride;
    uint8_t *b = data + (height - 1 - top) * stride;
    FixRow(a, width, bpp, mirror);
    FixRow(b, width, bpp, mirror);
    std::swap_ranges(a, a + rowBytes, b);
  }
  if (height % 2 != 0) FixRow(data + height / 2 * stride, width, bpp, mirror);
}

// Module layout to program layout.
void ModuleToProgram(uint8_t *data, size_t width, size_t height, size_t stride, size_t rowBytes, size_t bpp, bool mirror) {
  ReverseRows(data, width, height, stride, rowBytes, bpp, mirror);
  // Close up the padding: each row moves down to a lower address.
  if (stride != rowBytes)
    for (size_t y = 1; y < height; ++y) std::memmove(data + y * rowBytes, data + y * stride, rowBytes);
}

// Program layout to module layout; the padding is zeroed so that nothing
// undefined reaches the file.
void ProgramToModule(uint8_t *data, size_t width, size_t height, size_t stride, size_t rowBytes, size_t bpp) {
  // Open up the padding from the last row on: each row moves to a higher address.
  for (size_t y = height; y-- > 0;) {
    if (stride != rowBytes) {
      std::memmove(data + y * stride, data + y * rowBytes, rowBytes);
      std::memset(data + y * stride + rowBytes, 0, stride - rowBytes);
    }
  }
  ReverseRows(data, width, height, stride, rowBytes, bpp, false);
}

// 32-bit pixels of the module's layout to 24 bits, in place (each row and
// pixel moves to a lower address or stays).
void ModuleDropAlpha(Image *img) {
  const size_t w = img->width;
  const size_t from = w * 4;
  img->alpha = false;
  img->premultiplied = false;
  if (img->kind == Kind::kPalette) {
    img->paletteAlpha.clear();
    return;
  }
  img->kind = Kind::kRgb;
  const size_t to = static_cast<size_t>(img->ModuleStride());
  uint8_t *p = img->pixels.data();
  for (size_t y = 0; y < img->height; ++y) {
    uint8_t *s = p + y * from;
    uint8_t *d = p + y * to;
    for (size_t x = 0; x < w; ++x) std::memmove(d + 3 * x, s + 4 * x, 3);
    std::memset(d + 3 * w, 0, to - 3 * w);
  }
  img->pixels.Resize(to * img->height);
}

uint8_t MaxByte(const uint8_t *p, size_t cb) {
  uint8_t m = 0;
  for (size_t i = 0; i < cb; ++i) m = p[i] > m ? p[i] : m;
  return m;
}

// Why writes to a regular file failed (the module reports a failed write by
// a code of its own, not by errno): a probe byte written at the file's end,
// then cut off again, gets the system's reason (ENOSPC, EDQUOT, EFBIG, EIO).
// When the probe fits (the last block had room for it) a file system
// without a free block still counts as full. 0 when nothing tells.
int WriteFailureReason(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) != 0) return errno;
  static const char kProbe = 0;
  ssize_t n;
  do n = pwrite(fd, &kProbe, 1, sb.st_size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (n > 0 && ftruncate(fd, sb.st_size) != 0) return errno;
  struct statvfs vs;
  if (fstatvfs(fd, &vs) == 0 && vs.f_bavail == 0) return ENOSPC;
  return 0;
}

bool ModuleRefusal(CPRC rc) { return (rc & 0xF000u) == 0x1000u; }

Status Unreadable(int err) { return Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(err)); }

Status Refused(const char *what, CPRC rc) {
  return Status::Fail(Exit::kRefused, Format("the module refused %s (%s)", what, RcText(rc).c_str()));
}

}  // namespace

const char *TgaImageTypeName(int type) {
  switch (type) {
    case 0: return "no image data";
    case 1: return "colour-mapped";
    case 2: return "true colour";
    case 3: return "grey";
    case 9: return "colour-mapped, run-length";
    case 10: return "true colour, run-length";
    case 11: return "grey, run-length";
    case 32:
    case 33: return "colour-mapped (read as uncompressed indices)";
    default: return "unknown";
  }
}

const char *ColorTypeName(int32_t c) {
  switch (c) {
    case IFFCOLOR_BILEVEL: return "bilevel";
    case IFFCOLOR_GRAY: return "grey";
    case IFFCOLOR_PALETTE: return "palette";
    case IFFCOLOR_RGB: return "rgb";
    case IFFCOLOR_RGB2: return "rgb2";
    case IFFCOLOR_RGB3: return "rgb3";
    default: return "none";
  }
}

Status CheckTgaFile(int fd, TgaHeader *h, bool walkRle, std::string *pImageId) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Unreadable(errno);
  if (S_ISDIR(st.st_mode)) return Unreadable(EISDIR);
  uint8_t b[18] = {};
  ptrdiff_t n;
  do n = pread(fd, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return Unreadable(errno);
  const bool looksTarga = n >= 3 && KnownImageType(b[2]) && b[1] <= 1;
  if (n < 18) {
    if (looksTarga && n > 0)
      return Status::Fail(Exit::kTruncated, Format("truncated Targa header (%zd of 18 bytes)", n));
    return Status::Fail(Exit::kNotTarga, "not Targa data");
  }
  h->idLength = b[0];
  h->colorMapType = b[1];
  h->imageType = b[2];
  h->colorMapFirst = Le16(b + 3);
  h->colorMapLength = Le16(b + 5);
  h->colorMapEntrySize = b[7];
  h->xOrigin = Le16(b + 8);
  h->yOrigin = Le16(b + 10);
  h->width = Le16(b + 12);
  h->height = Le16(b + 14);
  h->pixelDepth = b[16];
  h->descriptor = b[17];
  const bool checked = g_module.pfnCheck(b, sizeof b) != 0;
  h->read = checked || looksTarga;

  if (!checked) {
    if (looksTarga && BytesPerPixel(h->pixelDepth) == 0)
      return Status::Fail(Exit::kUnsupported, Format("unsupported pixel depth %d", h->pixelDepth));
    return Status::Fail(Exit::kNotTarga, "not Targa data");
  }
  const int t = h->imageType;
  if (t == 0) return Status::Fail(Exit::kUnsupported, "image type 0 holds no image data");
  // 16-bit grey (grey and alpha) is decided once the module says whether it reads it.
  if (Gray(t) && h->pixelDepth != 8 && h->pixelDepth != 16)
    return Status::Fail(Exit::kUnsupported,
                        Format("unsupported pixel depth %d for a grey image (8, or 16 for grey and alpha)", h->pixelDepth));
  if (ColorMapped(t) && h->pixelDepth != 8 && h->pixelDepth != 15 && h->pixelDepth != 16)
    return Status::Fail(Exit::kUnsupported,
                        Format("unsupported pixel depth %d for a colour-mapped image (8, 15 or 16)", h->pixelDepth));
  if (!ColorMapped(t) && !Gray(t) && h->pixelDepth == 8)
    return Status::Fail(Exit::kUnsupported, "unsupported pixel depth 8 for a true-colour image");
  if (h->colorMapType == 1 && h->colorMapLength > 0 && BytesPerPixel(h->colorMapEntrySize) == 0)
    return Status::Fail(Exit::kUnsupported, Format("unsupported colour map entry size %d", h->colorMapEntrySize));
  if (h->width == 0 || h->height == 0)
    return Status::Fail(Exit::kUnsupported, Format("image has no pixels (%ux%u)", h->width, h->height));

  // The data must be all there: ID field, colour map, then every pixel
  // (every packet, in run-length data).
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t off = 18 + uint64_t{h->idLength};
  if (h->colorMapType == 1) off += uint64_t{h->colorMapLength} * static_cast<uint64_t>(BytesPerPixel(h->colorMapEntrySize));
  if (off > size) return Status::Fail(Exit::kTruncated, "truncated: the file ends inside its ID field or colour map");
  if (pImageId != nullptr && h->idLength > 0) {
    char id[255];
    do n = pread(fd, id, h->idLength, 18);
    while (n < 0 && errno == EINTR);
    if (n != h->idLength) return n < 0 ? Unreadable(errno) : Status::Fail(Exit::kTruncated, "truncated: the file ends inside its ID field");
    pImageId->assign(id, h->idLength);
  }
  const uint64_t bpp = static_cast<uint64_t>(BytesPerPixel(h->pixelDepth));
  uint64_t pixels = uint64_t{h->width} * h->height;
  if (!Rle(t)) {
    if (size - off < pixels * bpp)
      return Status::Fail(Exit::kTruncated, Format("truncated: %llu bytes of pixel data, %llu expected",
                                                   static_cast<unsigned long long>(size - off),
                                                   static_cast<unsigned long long>(pixels * bpp)));
    return Status::Ok();
  }
  // A packet holds at most 128 pixels in at least 1 + bpp bytes: data
  // shorter than that for every pixel ends early whatever it holds, and is
  // refused before a buffer for the header's size is taken.
  if (size - off < (pixels + 127) / 128 * (1 + bpp))
    return Status::Fail(Exit::kTruncated, "truncated: run-length data ends before the last pixel");
  if (!walkRle) return Status::Ok();
  // The module reads no byte beyond the image's last pixel: a raw packet
  // that runs past it needs only the bytes of the pixels the image takes,
  // as it does for a module that reports truncated data itself.
  PreadBytes in(fd);
  while (pixels > 0) {
    int hb = in.At(off);
    if (hb < 0) break;
    const uint64_t count = static_cast<uint64_t>(hb & 0x7F) + 1;
    const uint64_t taken = count < pixels ? count : pixels;
    off += 1 + ((hb & 0x80) ? bpp : taken * bpp);
    if (off > size) break;
    pixels -= taken;
    if ((pixels & 0xFFFF) == 0 && Interrupted()) return Status::Fail(Exit::kInterrupted, "interrupted");
  }
  if (in.error() != 0) return Unreadable(in.error());
  if (pixels > 0) return Status::Fail(Exit::kTruncated, "truncated: run-length data ends before the last pixel");
  return Status::Ok();
}

namespace {

// A string attribute of the filter's own block, up to 400 bytes.
bool QueryText(IFFHANDLE *hd, uint32_t id, std::string *out) {
  char buf[400] = {};
  if (hd->pfnQueryAttr(hd, id, sizeof buf, buf) != 0) return false;
  buf[sizeof buf - 1] = '\0';
  *out = buf;
  return true;
}

template <typename T>
bool QueryRecord(IFFHANDLE *hd, uint32_t id, T *out) {
  T v = {};
  if (hd->pfnQueryAttr(hd, id, sizeof v, &v) != 0) return false;
  *out = v;
  return true;
}

// The alpha kind, the origin and what the end of the file holds; with
// fields, the extension area's fields too, when the module found a usable
// area (it refuses them otherwise, and refuses a date, job time, aspect
// ratio or gamma that the file leaves unset, each refusal leaving an error
// record in the trace: so they are asked only where they are shown or
// carried over).
void QueryMeta(IFFHANDLE *hd, TgaMeta *m, bool fields) {
  int32_t v = 0;
  if (CapState(Cap::kReadAlpha) == 0) return;
  CPRC rc = QueryInt(hd, IFFATTR_TGA_ALPHA_KIND, &v);
  if (rc == IFFERR_INVALID_ATTRIBUTE) {
    CapLearn(Cap::kReadAlpha, false);
    return;
  }
  if (rc != 0) return;
  CapLearn(Cap::kReadAlpha, true);
  m->alphaKind = v;
  if (QueryInt(hd, IFFATTR_TGA_ORIGIN, &v) == 0) m->origin = v;
  if (QueryInt(hd, IFFATTR_TGA_FOOTER, &v) == 0) m->footer = v != 0;
  if (QueryInt(hd, IFFATTR_TGA_EXTENSION, &v) != 0 || v == 0) return;
  m->extension = true;
  if (!fields) return;
  QueryText(hd, IFFATTR_TGA_AUTHOR, &m->author);
  QueryText(hd, IFFATTR_TGA_COMMENTS, &m->comments);
  QueryText(hd, IFFATTR_TGA_JOB, &m->job);
  QueryText(hd, IFFATTR_TGA_SOFTWARE, &m->software);
  m->hasDateTime = QueryRecord(hd, IFFATTR_TGA_DATE_TIME, &m->dateTime);
  m->hasJobTime = QueryRecord(hd, IFFATTR_TGA_JOB_TIME, &m->jobTime);
  m->hasSoftwareVersion = QueryRecord(hd, IFFATTR_TGA_SOFTWARE_VERSION, &m->softwareVersion);
  m->hasKeyColor = hd->pfnQueryAttr(hd, IFFATTR_TGA_KEY_COLOR, 4, m->keyColor) == 0;
  m->hasPixelAspect = QueryRecord(hd, IFFATTR_TGA_PIXEL_ASPECT, &m->pixelAspect);
  m->hasGamma = QueryRecord(hd, IFFATTR_TGA_GAMMA, &m->gamma);
  if (QueryInt(hd, IFFATTR_TGA_ATTRIBUTES_TYPE, &v) == 0) m->attributesType = v;
}

// Alpha bits the file's pixels or colour map entries carry.
bool FileHasAlphaBits(const TgaHeader &h) {
  if (ColorMapped(h.imageType)) return h.colorMapType == 1 && (h.colorMapEntrySize == 32 || h.colorMapEntrySize == 16);
  return h.pixelDepth == 32 || h.pixelDepth == 16;
}

}  // namespace

Status LoadTga(int fd, int slot, TgaHeader *h, TgaAttrs *a, Image *img, const Limits *limits, bool moduleLayout,
               bool keepAlpha) {
  // A module that reports truncated data itself spares the walk over the
  // run-length packets before decoding; `info` decodes nothing and walks.
  const bool walk = img == nullptr || CapState(Cap::kTruncated) != 1;
  Status st = CheckTgaFile(fd, h, walk, &a->meta.imageId);
  if (!st.ok()) return st;
  const bool grey16 = Gray(h->imageType) && h->pixelDepth == 16;
  if (img != nullptr && limits != nullptr) {
    const Kind kind = h->pixelDepth == 8 && !ColorMapped(h->imageType) ? Kind::kGray
                      : ColorMapped(h->imageType)                      ? Kind::kPalette
                                                                       : Kind::kRgb;
    st = CheckImageSize(h->width, h->height, kind, *limits, h->pixelDepth == 32 || grey16);
    if (!st.ok()) return st;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) return Unreadable(errno);

  IFFHANDLE *hd = nullptr;
  CPRC rc = ModuleOpen(fd, IFFMODE_READ, &hd);
  if (rc == IFFERR_NO_COLOR_MAP)
    return Status::Fail(Exit::kRefused, Format("the module refused a colour-mapped image (type %d) without a colour map (%s)",
                                               h->imageType, RcText(rc).c_str()));
  if (rc == IFFERR_BUFFER_TOO_SMALL)
    return Status::Fail(Exit::kRefused,
                        Format("the module refused a colour map of %u entries from index %u: it holds 16383 at most (%s)",
                               h->colorMapLength, h->colorMapFirst, RcText(rc).c_str()));
  if (rc == IFFERR_INVALID_HANDLE) return Status::Fail(Exit::kModule, "the module returned an invalid handle");
  if (rc != 0) return Status::Fail(Exit::kUnreadable, "the module cannot open the file (" + RcText(rc) + ")");

  struct Closer {
    IFFHANDLE *h;
    ~Closer() { ModuleClose(h); }
  } closer{hd};

  QueryMeta(hd, &a->meta, img == nullptr || moduleLayout);
  // A module that does not report the origin leaves it to the header.
  if (a->meta.alphaKind < 0)
    a->meta.origin = (h->TopToBottom() ? IFFTGA_ORIGIN_TOP_LEFT : IFFTGA_ORIGIN_BOTTOM_LEFT) | (h->RightToLeft() ? 1 : 0);
  const bool moduleAlpha = a->meta.alphaKind >= 0;
  if (grey16 && !moduleAlpha)
    return Status::Fail(Exit::kUnsupported, "unsupported pixel depth 16 for a grey image (only 8)");
  const bool alphaUsed =
      a->meta.alphaKind == IFFTGA_ALPHAKIND_STRAIGHT || a->meta.alphaKind == IFFTGA_ALPHAKIND_PREMULTIPLIED;
  // 16-bit grey is grey and alpha only under the alpha attribute.
  a->alphaDelivered = moduleAlpha && ((keepAlpha && alphaUsed) || grey16);
  if (a->alphaDelivered) {
    rc = SetInt(hd, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON);
    if (rc != 0) return Refused("alpha", rc);
  }

  struct {
    uint32_t id;
    int32_t *p;
    const char *name;
  } ints[] = {
      {IFFATTR_WIDTH, &a->width, "the width query"},
      {IFFATTR_HEIGHT, &a->height, "the height query"},
      {IFFATTR_BITS_PER_PIXEL, &a->bitsPerPixel, "the bits-per-pixel query"},
      {IFFATTR_COLOR_TYPE, &a->colorType, "the colour type query"},
      {IFFATTR_COMPRESSION, &a->compression, "the compression query"},
      {IFFATTR_BYTES_PER_LINE, &a->bytesPerLine, "the bytes-per-line query"},
  };
  for (auto &q : ints) {
    rc = QueryInt(hd, q.id, q.p);
    if (rc != 0) return Refused(q.name, rc);
  }
  a->compressionName = QueryString(hd, IFFATTR_COMPRESSION_NAME, &rc);
  if (rc != 0) return Refused("the compression name query", rc);
  a->compressionDescription = QueryString(hd, IFFATTR_COMPRESSION_DESCRIPTION, &rc);
  if (rc != 0) return Refused("the compression description query", rc);

  if (a->bitsPerPixel != 8 && a->bitsPerPixel != 24 && !(a->bitsPerPixel == 32 && a->alphaDelivered))
    return Status::Fail(Exit::kUnsupported, Format("the module delivers %d bits per pixel for this file", a->bitsPerPixel));
  if (a->width != h->width || a->height != h->height)
    return Status::Fail(Exit::kFailure, Format("the module reports %dx%d for a %ux%u image", a->width, a->height, h->width, h->height));

  // What the image does not keep of the file.
  const bool fileAlpha = FileHasAlphaBits(*h) && (!moduleAlpha || alphaUsed);
  if (fileAlpha && !keepAlpha)
    a->notes.push_back("alpha channel dropped");
  else if (fileAlpha && !moduleAlpha)
    a->notes.push_back(Format("%d-bit %s: alpha channel dropped (the module does not deliver alpha)",
                              ColorMapped(h->imageType) ? h->colorMapEntrySize : h->pixelDepth,
                              ColorMapped(h->imageType) ? "colour map entries" : "pixels"));
  if ((h->pixelDepth == 15 || h->pixelDepth == 16) && !ColorMapped(h->imageType) && !grey16)
    a->notes.push_back(Format("%d-bit pixels expanded to %d bits", h->pixelDepth, a->bitsPerPixel));
  if (a->meta.alphaKind == IFFTGA_ALPHAKIND_PREMULTIPLIED && a->alphaDelivered && !moduleLayout)
    a->notes.push_back("premultiplied alpha: colours kept as stored");
  if (h->RightToLeft()) a->notes.push_back("right-to-left origin: rows mirrored");

  uint8_t map[256 * 4] = {};
  if (a->bitsPerPixel == 8) {
    if (a->colorType != IFFCOLOR_GRAY && a->colorType != IFFCOLOR_PALETTE)
      return Status::Fail(Exit::kRefused, Format("the module reports 8 bits per pixel with colour type %d", a->colorType));
    rc = hd->pfnQueryAttr(hd, IFFATTR_COLOR_MAP, sizeof map, map);
    if (rc != 0) return Refused("the colour map query", rc);
    a->colorMapEntries = 256;
  }
  const uint64_t stride = (static_cast<uint64_t>(a->width) * static_cast<uint64_t>(a->bitsPerPixel) + 31) / 32 * 4;
  if (static_cast<uint64_t>(static_cast<uint32_t>(a->bytesPerLine)) != stride)
    return Status::Fail(Exit::kFailure, Format("the module reports %d bytes per line, %llu expected", a->bytesPerLine,
                                               static_cast<unsigned long long>(stride)));
  if (img == nullptr) return Status::Ok();

  img->width = static_cast<uint32_t>(a->width);
  img->height = static_cast<uint32_t>(a->height);
  img->kind = a->bitsPerPixel >= 24 ? Kind::kRgb : a->colorType == IFFCOLOR_GRAY ? Kind::kGray : Kind::kPalette;
  img->alpha = a->bitsPerPixel == 32 || (img->kind == Kind::kPalette && a->alphaDelivered);
  img->premultiplied = img->alpha && a->meta.alphaKind == IFFTGA_ALPHAKIND_PREMULTIPLIED;
  img->moduleLayout = moduleLayout;
  img->meta = a->meta;
  img->fromTarga = true;
  // The module reads straight into the image's block; for other outputs the
  // rows are then turned around in place.
  st = AllocatePixels(img);
  if (!st.ok()) return st;
  uint64_t moduleBytes = 0;
  size_t cbModule = 0;
  if (!CheckedProduct(stride, static_cast<uint64_t>(a->height), 1, &moduleBytes) || !ToSize(moduleBytes, &cbModule) ||
      !img->pixels.Resize(cbModule))
    return Status::Fail(Exit::kFailure, Format("out of memory for a %dx%d image", a->width, a->height));
  ByteBuffer &buf = img->pixels;
  rc = InstallProgress(hd, slot, 0);
  if (rc != 0) return Refused("the progress callback", rc);
  rc = hd->pfnRead(hd, buf.data());
  if (rc == IFFERR_ABORTED) return Status::Fail(Exit::kInterrupted, "interrupted");
  if (rc != 0) return Status::Fail(Exit::kUnreadable, "the module failed to read the image (" + RcText(rc) + ")");
  if (CapState(Cap::kTruncated) != 0) {
    int32_t truncated = 0;
    rc = QueryInt(hd, IFFATTR_TGA_TRUNCATED, &truncated);
    if (rc == 0) CapLearn(Cap::kTruncated, true);
    if (rc == IFFERR_INVALID_ATTRIBUTE) CapLearn(Cap::kTruncated, false);
    // Said as the walk over the packets says it: a file gets the same
    // message whichever of the two found the end.
    if (rc == 0 && truncated != 0)
      return Status::Fail(Exit::kTruncated, Rle(h->imageType) ? "truncated: run-length data ends before the last pixel"
                                                              : "truncated: the pixel data ends before the last pixel");
  }

  const size_t bpp = static_cast<size_t>(a->bitsPerPixel / 8);
  const size_t rowBytes = img->width * bpp;
  const size_t width = img->width;
  const bool mirror = h->RightToLeft();
  if (moduleLayout) {
    const size_t pad = static_cast<size_t>(stride) - rowBytes;
    for (uint32_t y = 0; y < img->height; ++y) {
      uint8_t *row = buf.data() + static_cast<size_t>(y) * (rowBytes + pad);
      if (mirror) MirrorRow(row, width, bpp);
      if (pad > 0) std::memset(row + rowBytes, 0, pad);
    }
  } else {
    ModuleToProgram(buf.data(), width, img->height, static_cast<size_t>(stride), rowBytes, bpp, mirror);
    buf.Resize(rowBytes * img->height);
  }
  img->notes = a->notes;
  if (img->kind == Kind::kPalette) {
    // Only the entries the pixels use go into the palette of the output.
    const int maxIndex = MaxByte(img->pixels.data(), img->pixels.size());
    img->palette.resize(static_cast<size_t>(maxIndex + 1));
    for (int i = 0; i <= maxIndex; ++i) img->palette[static_cast<size_t>(i)] = {map[4 * i + 2], map[4 * i + 1], map[4 * i]};
    if (img->alpha) {
      img->paletteAlpha.resize(img->palette.size());
      bool any = false;
      for (int i = 0; i <= maxIndex; ++i) any |= (img->paletteAlpha[static_cast<size_t>(i)] = map[4 * i + 3]) != 255;
      if (!any) StripAlpha(img);
    }
  }
  // 16-bit grey arrives as 32-bit pixels with equal colours: grey and alpha
  // again for the program's outputs (grey+alpha PNG, GRAYSCALE_ALPHA PAM).
  if (!moduleLayout && a->colorType == IFFCOLOR_GRAY && img->kind == Kind::kRgb && img->alpha) {
    uint8_t *p = img->pixels.data();
    const size_t n = static_cast<size_t>(img->width) * img->height;
    for (size_t i = 0; i < n; ++i) {
      p[2 * i] = p[4 * i];
      p[2 * i + 1] = p[4 * i + 3];
    }
    img->kind = Kind::kGray;
    img->pixels.Resize(n * 2);
  }
  // Alpha that the program asked for only to read 16-bit grey as grey.
  if (img->alpha && !(keepAlpha && alphaUsed)) {
    if (moduleLayout)
      ModuleDropAlpha(img);
    else
      StripAlpha(img);
  }
  return Status::Ok();
}

namespace {

// Bytes a row takes as run-length packets: runs of 1 to 128 equal pixels
// found greedily from the left, runs of 2 or more as repeat packets, the
// single pixels between them as raw packets of up to 128 pixels.
uint64_t RleRowSize(const uint8_t *row, size_t n, size_t bpp) {
  uint64_t size = 0, singles = 0;
  for (size_t s = 0; s < n;) {
    const uint8_t *ps = row + s * bpp;
    size_t e = s + 1;
    while (e < n && e - s < 128 && std::memcmp(row + e * bpp, ps, bpp) == 0) ++e;
    if (e - s == 1) {
      ++singles;
    } else {
      size += (singles + 127) / 128 + singles * bpp + 1 + bpp;
      singles = 0;
    }
    s = e;
  }
  return size + (singles + 127) / 128 + singles * bpp;
}

void NoteOnce(std::atomic<bool> *said, const std::string &what, const std::string &text) {
  if (!said->exchange(true)) PrintErrorLine("tga: " + what + ": note: " + text);
}

std::atomic<bool> g_saidNoAlpha{false}, g_saidNoMeta{false}, g_saidNoOrigin{false};

// The image ID and extension fields carried over from a Targa input, and
// the footer that says what the alpha of an alpha image means (the writer
// stores attributes type 3, or 4 when set). False: the module lacks them.
bool SetMeta(IFFHANDLE *hd, const Image &img) {
  auto set = [&](uint32_t id, uint32_t cb, const void *p) {
    if (CapState(Cap::kWriteMeta) == 0) return false;
    CPRC rc = hd->pfnSetAttr(hd, id, cb, p);
    if (rc == 0) CapLearn(Cap::kWriteMeta, true);
    if (rc == IFFERR_INVALID_ATTRIBUTE && CapState(Cap::kWriteMeta) != 1) CapLearn(Cap::kWriteMeta, false);
    return rc == 0;
  };
  bool ok = true;
  if (img.alpha) {
    const int32_t one = 1;
    ok &= set(IFFATTR_TGA_WRITE_FOOTER, sizeof one, &one);
    if (img.premultiplied) {
      const int32_t four = IFFTGA_ALPHAKIND_PREMULTIPLIED;
      ok &= set(IFFATTR_TGA_ATTRIBUTES_TYPE, sizeof four, &four);
    }
  }
  if (!img.fromTarga) return ok;
  const TgaMeta &m = img.meta;
  if (!m.imageId.empty()) ok &= set(IFFATTR_TGA_IMAGE_ID, static_cast<uint32_t>(m.imageId.size()), m.imageId.data());
  if (!m.extension) return ok;
  for (auto [id, text] : {std::pair{IFFATTR_TGA_AUTHOR, &m.author}, std::pair{IFFATTR_TGA_COMMENTS, &m.comments},
                          std::pair{IFFATTR_TGA_JOB, &m.job}, std::pair{IFFATTR_TGA_SOFTWARE, &m.software}})
    if (!text->empty()) ok &= set(id, static_cast<uint32_t>(text->size()), text->data());
  if (m.hasDateTime) ok &= set(IFFATTR_TGA_DATE_TIME, sizeof m.dateTime, &m.dateTime);
  if (m.hasJobTime) ok &= set(IFFATTR_TGA_JOB_TIME, sizeof m.jobTime, &m.jobTime);
  if (m.hasSoftwareVersion) ok &= set(IFFATTR_TGA_SOFTWARE_VERSION, sizeof m.softwareVersion, &m.softwareVersion);
  if (m.hasKeyColor) ok &= set(IFFATTR_TGA_KEY_COLOR, 4, m.keyColor);
  if (m.hasPixelAspect) ok &= set(IFFATTR_TGA_PIXEL_ASPECT, sizeof m.pixelAspect, &m.pixelAspect);
  if (m.hasGamma) ok &= set(IFFATTR_TGA_GAMMA, sizeof m.gamma, &m.gamma);
  // The rest of the extension area is written even when no field is set.
  const int32_t one = 1;
  ok &= set(IFFATTR_TGA_WRITE_FOOTER, sizeof one, &one);
  return ok;
}

// Everything of a write handle up to its close: attributes, colour map,
// progress, the image, the close. *pRc receives the module's code when
// writing or finishing the file failed (0 otherwise). An image whose alpha
// the module cannot write loses it here (in place, with a note).
Status WriteThroughModule(int fd, Image &img, uint8_t *pMap, const TgaWriteOptions &wo, int slot,
                          const std::string &what, CPRC *pRc) {
  *pRc = 0;
  IFFHANDLE *hd = nullptr;
  CPRC rc = ModuleOpen(fd, IFFMODE_WRITE, &hd);
  if (rc != 0)
    return Status::Fail(rc == IFFERR_INVALID_HANDLE ? Exit::kModule : Exit::kFailure,
                        "the module cannot open a write handle (" + RcText(rc) + ")");
  Status result;
  if (img.alpha) {
    rc = CapState(Cap::kWriteAlpha) == 0 ? IFFERR_INVALID_ATTRIBUTE
                                         : SetIntCap(hd, Cap::kWriteAlpha, IFFATTR_TGA_ALPHA, IFFTGA_ALPHA_ON);
    if (rc == IFFERR_INVALID_ATTRIBUTE && CapState(Cap::kWriteAlpha) == 0) {
      NoteOnce(&g_saidNoAlpha, what, "alpha dropped: the module does not write alpha");
      ModuleDropAlpha(&img);
    } else if (rc != 0) {
      result = Refused("alpha", rc);
    }
  }
  const int32_t bpp = img.kind == Kind::kPalette ? 8 : img.ModuleBytesPerPixel() * 8;
  // The program's own count of the run-length data, for a module that does
  // not choose the compression itself.
  const auto programChoosesRle = [&img] {
    uint64_t rleBytes = 0, rawBytes = 0;
    TgaDataSizes(img, &rleBytes, &rawBytes);
    return rleBytes < rawBytes;
  };
  const bool autoCompress = wo.compress == TgaWriteOptions::Compress::kAuto;
  bool rle = wo.compress == TgaWriteOptions::Compress::kRle;
  if (autoCompress && CapState(Cap::kCompressionAuto) == 0) rle = programChoosesRle();
  struct {
    uint32_t id;
    int32_t v;
    const char *name;
  } sets[] = {
      {IFFATTR_WIDTH, static_cast<int32_t>(img.width), "the width"},
      {IFFATTR_HEIGHT, static_cast<int32_t>(img.height), "the height"},
      {IFFATTR_BITS_PER_PIXEL, bpp, "the bits per pixel"},
      {IFFATTR_COLOR_TYPE, img.kind == Kind::kPalette ? IFFCOLOR_PALETTE : bpp == 8 ? IFFCOLOR_GRAY : IFFCOLOR_RGB,
       "the colour type"},
      {IFFATTR_COMPRESSION, static_cast<int32_t>(rle ? IFFCOMP_RLE : IFFCOMP_NONE), "the compression"},
  };
  for (auto &s : sets) {
    if (!result.ok()) break;
    rc = SetInt(hd, s.id, s.v);
    if (rc != 0) result = Refused(s.name, rc);
  }
  // The module's own choice of run-length data. The module is asked first,
  // so the program counts the rows only where the module turns the
  // attribute down (the first write of a run does not know yet).
  if (result.ok() && autoCompress && CapState(Cap::kCompressionAuto) != 0 &&
      SetIntCap(hd, Cap::kCompressionAuto, IFFATTR_TGA_COMPRESSION_AUTO, 1) != 0 && programChoosesRle()) {
    rc = SetInt(hd, IFFATTR_COMPRESSION, static_cast<int32_t>(IFFCOMP_RLE));
    if (rc != 0) result = Refused("the compression", rc);
  }
  // Grey without a colour map, which every reader opens; a module without
  // the attribute writes the grey ramp as before.
  if (result.ok() && bpp == 8 && img.kind == Kind::kGray && !wo.greyMap && CapState(Cap::kGreyNoMap) != 0)
    SetIntCap(hd, Cap::kGreyNoMap, IFFATTR_TGA_GREY_NO_MAP, 1);
  if (result.ok() && wo.topLeft) {
    rc = CapState(Cap::kOrigin) == 0 ? IFFERR_INVALID_ATTRIBUTE
                                     : SetIntCap(hd, Cap::kOrigin, IFFATTR_TGA_ORIGIN, IFFTGA_ORIGIN_TOP_LEFT);
    if (rc == IFFERR_INVALID_ATTRIBUTE && !wo.originAsked)
      NoteOnce(&g_saidNoOrigin, what, "top-left origin of the input not kept: the module writes rows bottom-up only");
    else if (rc != 0)
      result = Refused("the top-left origin (--origin top-left)", rc);
  }
  if (result.ok() && !SetMeta(hd, img))
    NoteOnce(&g_saidNoMeta, what, "image ID and extension area not written: the module does not write them");
  if (result.ok() && bpp == 8) {
    rc = hd->pfnSetAttr(hd, IFFATTR_COLOR_MAP, 256 * 4, pMap);
    if (rc != 0) result = Refused("the colour map", rc);
  }
  if (result.ok()) {
    rc = InstallProgress(hd, slot, 1);
    if (rc != 0) result = Refused("the progress callback", rc);
  }
  if (result.ok()) {
    rc = hd->pfnWrite(hd, img.pixels.data());
    if (rc == IFFERR_ABORTED)
      result = Status::Fail(Exit::kInterrupted, "interrupted");
    else if (rc != 0) {
      result = Status::Fail(Exit::kFailure, "the module failed to write the image (" + RcText(rc) + ")");
      *pRc = rc;
    }
  }
  // The close writes what the module still buffers and reports a failed
  // final write. A module that did not count the image it wrote reports
  // IFFERR_NO_IMAGE; the data is complete all the same.
  rc = ModuleClose(hd);
  if (result.ok() && rc != 0 && rc != IFFERR_NO_IMAGE) {
    result = Status::Fail(Exit::kFailure, "the module failed to finish the file (" + RcText(rc) + ")");
    *pRc = rc;
  }
  return result;
}

}  // namespace

void TgaDataSizes(const Image &img, uint64_t *pRle, uint64_t *pRaw) {
  const size_t bpp = static_cast<size_t>(img.ModuleBytesPerPixel());
  const size_t stride = static_cast<size_t>(img.ModuleStride());
  uint64_t rle = 0;
  for (uint32_t y = 0; y < img.height; ++y) rle += RleRowSize(img.pixels.data() + y * stride, img.width, bpp);
  *pRle = rle;
  *pRaw = uint64_t{img.width} * img.height * bpp;
}

Status SaveTga(int outFd, Image &img, const TgaWriteOptions &wo, int slot, const std::string &what) {
  if (img.width > 65535 || img.height > 65535)
    return Status::Fail(Exit::kRefused, Format("refused: %ux%u exceeds the Targa limit of 65535x65535", img.width, img.height));
  if (img.kind == Kind::kPalette && img.palette.size() > 256)
    return Status::Fail(Exit::kRefused, "refused: a Targa colour map written by the module holds 256 entries");
  if (!img.moduleLayout) {
    // Grey with alpha is written as 32-bit true colour.
    if (!GreyAlphaToRgba(&img))
      return Status::Fail(Exit::kFailure, Format("out of memory for a %ux%u image", img.width, img.height));
    // Rows bottom up and padded, in the image's own block.
    const uint64_t stride = img.ModuleStride();
    uint64_t bytes = 0;
    size_t cb = 0;
    if (!CheckedProduct(stride, img.height, 1, &bytes) || !ToSize(bytes, &cb) || !img.pixels.Resize(cb))
      return Status::Fail(Exit::kFailure, Format("out of memory for a %ux%u image", img.width, img.height));
    ProgramToModule(img.pixels.data(), img.width, img.height, static_cast<size_t>(stride), img.RowBytes(),
                    static_cast<size_t>(img.ModuleBytesPerPixel()));
    img.moduleLayout = true;
  }
  // Grey files written with a colour map (--grey-map, or a module that
  // writes one into every grey file) get the grey ramp, so readers that
  // apply it see the right levels. Entries carry their alpha in the fourth
  // byte; the module writes 32-bit entries only when one is not opaque.
  uint8_t map[256 * 4] = {};
  for (int i = 0; i < 256; ++i) {
    const size_t e = static_cast<size_t>(i);
    map[4 * i + 3] = 255;
    if (img.kind == Kind::kPalette) {
      if (e < img.palette.size()) {
        map[4 * i] = img.palette[e][2];
        map[4 * i + 1] = img.palette[e][1];
        map[4 * i + 2] = img.palette[e][0];
        if (img.alpha && e < img.paletteAlpha.size()) map[4 * i + 3] = img.paletteAlpha[e];
      }
    } else {
      map[4 * i] = map[4 * i + 1] = map[4 * i + 2] = static_cast<uint8_t>(i);
    }
  }

  // A regular file (the temporary file of the output) is written by the
  // module itself; when a write fails, the file tells why.
  struct stat sb;
  CPRC rcIo = 0;
  if (fstat(outFd, &sb) == 0 && S_ISREG(sb.st_mode)) {
    Status st = WriteThroughModule(outFd, img, map, wo, slot, what, &rcIo);
    if (!st.ok() && rcIo != 0 && !ModuleRefusal(rcIo)) {
      const int err = WriteFailureReason(outFd);
      if (err != 0) return WriteError(err, what);
      return Status::Fail(Exit::kUnwritable, "cannot write: the module reports " + RcText(rcIo));
    }
    return st;
  }

  // Anything else (standard output, a pipe, a device such as /dev/full) gets
  // the data through a pipe that the program drains itself, so that the
  // errno of a failed write (ENOSPC: "disk full") is seen.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Status::Fail(Exit::kFailure, std::string("pipe: ") + std::strerror(errno));
  int drainErr = 0;
  std::thread drain;
  try {
    drain = std::thread([&] {
      // On the thread's stack: an allocation that failed here would end
      // the program, as nothing could catch it.
      uint8_t chunk[1 << 16];
      for (;;) {
        ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (drainErr == 0 && !WriteAll(outFd, chunk, static_cast<size_t>(n))) drainErr = errno;
      }
      close(pipeFds[0]);
    });
  } catch (const std::system_error &e) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return Status::Fail(Exit::kFailure, std::string("cannot start a thread: ") + e.what());
  }
  Status result = WriteThroughModule(pipeFds[1], img, map, wo, slot, what, &rcIo);
  close(pipeFds[1]);
  drain.join();
  if (result.ok() && drainErr != 0) return WriteError(drainErr, what);
  return result;
}

}  // namespace tga

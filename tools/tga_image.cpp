// Image buffers, file formats by name and content, size checks, and PNM
// (PBM, PGM, PPM, PAM) reading and writing for the command-line host (PNG
// is in tga_png_image.cpp). Alpha is kept unless the caller asks to drop
// it; what the module's buffer cannot hold (16-bit samples, bitmaps) is
// reduced on reading and listed in the image's notes.
#include "tga_image.h"
#include "png/tga_hugepages.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tga_io.h"
#include "tga_size.h"

namespace tga {

const char *FormatName(FileFormat f) {
  switch (f) {
    case FileFormat::kTga: return "Targa";
    case FileFormat::kPng: return "PNG";
    case FileFormat::kPnm: return "PNM";
    case FileFormat::kPam: return "PAM";
    case FileFormat::kPbm: return "PBM";
    case FileFormat::kPgm: return "PGM";
    case FileFormat::kPpm: return "PPM";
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
  if (cb >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '7' &&
      (p[2] == ' ' || p[2] == '\t' || p[2] == '\n' || p[2] == '\r' || p[2] == '#'))
    return FileFormat::kPnm;
  return FileFormat::kUnknown;
}

FileFormat FormatFromExtension(const std::string &name) {
  const char *ext = name.c_str();
  for (const char *e : {"tga", "targa", "icb", "vda", "vst"})
    if (strcasecmp(ext, e) == 0) return FileFormat::kTga;
  if (strcasecmp(ext, "png") == 0) return FileFormat::kPng;
  if (strcasecmp(ext, "pnm") == 0) return FileFormat::kPnm;
  if (strcasecmp(ext, "pbm") == 0) return FileFormat::kPbm;
  if (strcasecmp(ext, "pgm") == 0) return FileFormat::kPgm;
  if (strcasecmp(ext, "ppm") == 0) return FileFormat::kPpm;
  if (strcasecmp(ext, "pam") == 0) return FileFormat::kPam;
  return FileFormat::kUnknown;
}

FileFormat FormatFromName(const std::string &name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FileFormat::kUnknown;
  return FormatFromExtension(name.substr(dot + 1));
}

bool ByteBuffer::Allocate(size_t cb) {
  if (cb > capacity_) {
    p_.reset();
    size_ = capacity_ = 0;
    p_.reset(static_cast<uint8_t *>(std::malloc(cb)));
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
  uint8_t *p = static_cast<uint8_t *>(std::realloc(p_.get(), cb));
  if (p == nullptr) return false;
  (void)p_.release();
  p_.reset(p);
  AdviseHugePages(p, cb);
  size_ = capacity_ = cb;
  return true;
}

Status CheckImageSize(uint32_t w, uint32_t h, Kind kind, const Limits &limits, bool alpha) {
  const uint64_t pixels = uint64_t{w} * h;
  if (pixels > limits.maxPixels)
    return Status::Fail(Exit::kRefused,
                        Format("refused: %u x %u is %llu pixels, more than the limit of %llu (--max-pixels)", w, h,
                               static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(limits.maxPixels)));
  if (limits.targaOutput && (w > 65535 || h > 65535))
    return Status::Fail(Exit::kRefused, Format("refused: %ux%u exceeds the Targa limit of 65535x65535", w, h));
  const uint64_t stride = (uint64_t{w} * (alpha && kind != Kind::kPalette ? 4 : kind == Kind::kRgb ? 3 : 1) + 3) / 4 * 4;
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

bool PnmBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next character that is neither a blank nor inside a comment; -1 at
// the end of the file.
int PnmSkipBlanks(FdReader *r) {
  int c = r->Get();
  for (;;) {
    while (PnmBlank(c)) c = r->Get();
    if (c != '#') return c;
    while (c != '\n' && c != '\r' && c != -1) c = r->Get();
  }
}

// Next header number, skipping blanks and comments; -1 when there is none.
long PnmNumber(FdReader *r) {
  int c = PnmSkipBlanks(r);
  if (c < '0' || c > '9') return -1;
  long v = 0;
  while (c >= '0' && c <= '9') {
    if (v > 100000000) return -1;
    v = v * 10 + (c - '0');
    c = r->Get();
  }
  // The single blank after the last header number ends the header. A
  // comment may follow a number directly: it ends with its line end.
  if (c == '#')
    while (c != '\n' && c != '\r' && c != -1) c = r->Get();
  return v;
}

// Next sample of a plain PBM: '0' or '1', blanks and comments between them
// optional; -1 when there is none.
int PbmPlainBit(FdReader *r) {
  const int c = PnmSkipBlanks(r);
  return c == '0' ? 0 : c == '1' ? 1 : -1;
}

struct PnmHeader {
  char type = 0;
  long width = 0, height = 0, maxval = 0;
  int depth = 1;           // samples per pixel as stored
  bool fileAlpha = false;  // the last sample is alpha (PAM _ALPHA tuple types)
  bool bitmap = false;     // PBM: 1 bit, 1 is black
};

// One PAM header line: up to 255 bytes, without the line end; false at the
// end of the file.
bool PamLine(FdReader *r, std::string *line) {
  line->clear();
  for (int c = r->Get(); c != '\n'; c = r->Get()) {
    if (c == -1) return !line->empty();
    if (line->size() < 256) line->push_back(static_cast<char>(c));
  }
  return true;
}

Status PamHeader(FdReader *r, PnmHeader *h, std::string *tuple) {
  std::string line;
  long width = -1, height = -1, depth = -1, maxval = -1;
  // The line end after "P7".
  if (int c = r->Get(); c != '\n') {
    if (c == -1) return Status::Fail(Exit::kTruncated, "truncated or invalid PAM header");
    return Status::Fail(Exit::kUnreadable, "invalid PAM header");
  }
  for (;;) {
    if (!PamLine(r, &line)) return Status::Fail(Exit::kTruncated, "truncated or invalid PAM header");
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string::npos || line[i] == '#') continue;
    size_t e = line.find_first_of(" \t\r", i);
    std::string key = line.substr(i, e == std::string::npos ? std::string::npos : e - i);
    std::string value;
    if (e != std::string::npos) {
      size_t v = line.find_first_not_of(" \t\r", e);
      size_t ve = line.find_last_not_of(" \t\r");
      if (v != std::string::npos) value = line.substr(v, ve - v + 1);
    }
    if (key == "ENDHDR") break;
    auto number = [&](long *out) {
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      *out = std::strtol(value.c_str(), nullptr, 10);
      return true;
    };
    bool ok = true;
    if (key == "WIDTH") ok = number(&width);
    else if (key == "HEIGHT") ok = number(&height);
    else if (key == "DEPTH") ok = number(&depth);
    else if (key == "MAXVAL") ok = number(&maxval);
    else if (key == "TUPLTYPE") *tuple = *tuple + (tuple->empty() ? "" : " ") + value;
    if (!ok) return Status::Fail(Exit::kUnreadable, "invalid PAM header (" + key + " " + value + ")");
  }
  if (width < 0 || height < 0 || depth < 0 || maxval < 0)
    return Status::Fail(Exit::kUnreadable, "invalid PAM header (WIDTH, HEIGHT, DEPTH and MAXVAL are required)");
  h->width = width;
  h->height = height;
  h->maxval = maxval;
  h->depth = static_cast<int>(depth);
  const bool alphaType = tuple->size() > 6 && tuple->compare(tuple->size() - 6, 6, "_ALPHA") == 0;
  // Without a tuple type the depth tells: 1 grey, 2 grey+alpha, 3 RGB, 4 RGB+alpha.
  if (depth < 1 || depth > 4 || (alphaType && depth != 2 && depth != 4) ||
      (!tuple->empty() && *tuple != "BLACKANDWHITE" && *tuple != "GRAYSCALE" && *tuple != "RGB" &&
       *tuple != "BLACKANDWHITE_ALPHA" && *tuple != "GRAYSCALE_ALPHA" && *tuple != "RGB_ALPHA"))
    return Status::Fail(Exit::kUnsupported, Format("unsupported PAM image (tuple type '%s', depth %ld)", tuple->c_str(), depth));
  h->fileAlpha = depth == 2 || depth == 4;
  return Status::Ok();
}

Status PnmReadHeader(FdReader *r, PnmHeader *h, ForeignInfo *fi, bool keepAlpha) {
  uint8_t magic[2];
  if (r->Read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
    return Status::Fail(Exit::kNotTarga, "not Targa data (nor PNG or PNM)");
  h->type = static_cast<char>(magic[1]);
  std::string tuple;
  if (h->type == '7') {
    Status st = PamHeader(r, h, &tuple);
    if (!st.ok()) {
      if (r->error() != 0) return Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(r->error()));
      return st;
    }
  } else {
    h->bitmap = h->type == '1' || h->type == '4';
    h->depth = h->type == '3' || h->type == '6' ? 3 : 1;
    h->width = PnmNumber(r);
    h->height = PnmNumber(r);
    h->maxval = h->bitmap ? 1 : PnmNumber(r);
  }
  if (h->width < 0 || h->height < 0 || h->maxval < 0) {
    if (r->error() != 0) return Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(r->error()));
    return Status::Fail(Exit::kTruncated, "truncated or invalid PNM header");
  }
  if (h->width == 0 || h->height == 0 || h->maxval == 0 || h->maxval > 65535)
    return Status::Fail(Exit::kUnreadable, "invalid PNM header (zero size or maxval out of 1..65535)");
  const bool gray = h->depth <= 2;
  fi->format = h->type == '7' ? FileFormat::kPam : FileFormat::kPnm;
  fi->width = static_cast<uint32_t>(h->width);
  fi->height = static_cast<uint32_t>(h->height);
  fi->bitDepth = h->bitmap ? 1 : h->maxval > 255 ? 16 : 8;
  fi->colour = h->bitmap ? "bilevel" : gray ? (h->fileAlpha ? "grey+alpha" : "grey") : (h->fileAlpha ? "rgb+alpha" : "rgb");
  fi->kind = gray ? Kind::kGray : Kind::kRgb;
  fi->alpha = h->fileAlpha && keepAlpha;
  if (h->fileAlpha && !keepAlpha) fi->notes.push_back("alpha channel dropped");
  if (h->bitmap)
    fi->notes.push_back("1-bit pixels expanded to 8-bit grey");
  else if (h->maxval == 65535)
    fi->notes.push_back("16-bit samples reduced to 8 bits");
  else if (h->maxval > 255)
    fi->notes.push_back(Format("samples scaled from maxval %ld (2 bytes each) to 8 bits", h->maxval));
  else if (h->maxval != 255)
    fi->notes.push_back(Format("samples scaled from maxval %ld to 255", h->maxval));
  return Status::Ok();
}

}  // namespace

namespace {

// Pixels decoded (or written) between the checks for room and for an
// interrupt: rows can be wider than anything worth holding twice.
constexpr size_t kPnmChunk = 8192;
// The first block of an image whose data may not all be there.
constexpr size_t kPnmFirstBlock = size_t{1} << 20;

// Bytes from the descriptor's position to the end of a regular file;
// UINT64_MAX when that cannot be told (a pipe, a device).
uint64_t BytesLeft(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return UINT64_MAX;
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return UINT64_MAX;
  return pos >= sb.st_size ? 0 : static_cast<uint64_t>(sb.st_size - pos);
}

uint64_t MulSat(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// At most how many bytes of the program's image `left` bytes of a file
// (header included) can fill: raw samples take 1 or 2 bytes each, raw bits
// an eighth, a plain bit at least one character and a plain number at
// least two (digit and blank).
uint64_t PnmFillable(const PnmHeader &h, uint64_t left, size_t channels) {
  const uint64_t depth = static_cast<uint64_t>(h.depth);
  uint64_t pixels = 0;
  switch (h.type) {
    case '4': pixels = MulSat(left, 8); break;
    case '1': pixels = left; break;
    case '2':
    case '3': pixels = (left / 2 + 1) / depth + 1; break;
    default: pixels = left / (depth * (h.maxval > 255 ? 2 : 1)); break;
  }
  return MulSat(pixels, channels);
}

}  // namespace

Status InfoPnm(int fd, ForeignInfo *fi, bool keepAlpha) {
  FdReader r(fd);
  PnmHeader h;
  return PnmReadHeader(&r, &h, fi, keepAlpha);
}

Status ReadPnm(int fd, Image *img, const Limits &limits, bool keepAlpha) {
  const uint64_t left = BytesLeft(fd);
  FdReader r(fd);
  PnmHeader h;
  ForeignInfo fi;
  Status st = PnmReadHeader(&r, &h, &fi, keepAlpha);
  if (!st.ok()) return st;
  st = CheckImageSize(fi.width, fi.height, fi.kind, limits, fi.alpha);
  if (!st.ok()) return st;
  img->width = fi.width;
  img->height = fi.height;
  img->kind = fi.kind;
  img->alpha = fi.alpha;
  img->notes = fi.notes;
  const size_t channels = static_cast<size_t>(img->Channels());
  uint64_t bytes = 0, room = 0;
  size_t cb = 0, cbRoom = 0;
  if (!CheckedProduct(img->width, img->height, channels, &bytes) ||
      !CheckedProduct(img->ModuleStride(), img->height, 1, &room) || !ToSize(bytes, &cb) || !ToSize(room, &cbRoom))
    return Status::Fail(Exit::kFailure, Format("a %ux%u image does not fit this program's address space", img->width,
                                               img->height));
  const Status noMemory = Status::Fail(Exit::kFailure, Format("out of memory for a %ux%u image", img->width, img->height));
  // The header's size is believed only as far as the file has the data for
  // it: a file that holds it all gets the whole block at once, anything
  // else (a short file, a pipe) a first block that grows as pixels arrive.
  if (left != UINT64_MAX && PnmFillable(h, left, channels) >= cb) {
    st = AllocatePixels(img);
    if (!st.ok()) return st;
  } else if (!img->pixels.Allocate(std::min(cb, kPnmFirstBlock))) {
    return noMemory;
  }
  // Room for the first `need` bytes of the image: the block at least
  // doubles, and at the image's size takes the room the Targa writer's
  // layout needs as well.
  auto grow = [&](size_t need) {
    ByteBuffer &px = img->pixels;
    if (need <= px.size()) return true;
    size_t next = px.size() >= cb / 2 ? cb : std::max(need, 2 * px.size());
    if (next >= cb) {
      if (px.Resize(cbRoom)) return px.Resize(cb);
      next = cb;
    }
    return px.Resize(next);
  };

  const bool ascii = h.type == '1' || h.type == '2' || h.type == '3';
  const bool wide = h.maxval > 255;
  const uint32_t maxval = static_cast<uint32_t>(h.maxval);
  const size_t depth = static_cast<size_t>(h.depth);
  const size_t fileBpp = depth * (wide ? 2 : 1);
  // Raw 8-bit samples of maxval 255 that the image keeps all of are the
  // image's bytes as they stand.
  const bool direct = !ascii && !h.bitmap && !wide && maxval == 255 && depth == channels;
  const size_t outBytes = img->RowBytes();
  std::vector<uint8_t> raw(kPnmChunk * 8);
  auto scale = [&](uint32_t v) {
    if (v > maxval) v = maxval;
    return static_cast<uint8_t>(maxval == 255 ? v : (v * 255u + maxval / 2) / maxval);
  };
  auto shortData = [&] {
    if (r.error() != 0) return Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(r.error()));
    return Status::Fail(Exit::kTruncated, "truncated PNM data");
  };
  for (uint32_t y = 0; y < img->height; ++y) {
    const size_t rowStart = static_cast<size_t>(y) * outBytes;
    for (size_t x0 = 0, n = 0; x0 < img->width; x0 += n) {
      if (Interrupted()) return Status::Fail(Exit::kInterrupted, "interrupted");
      n = std::min<size_t>(kPnmChunk, img->width - x0);
      if (!grow(rowStart + (x0 + n) * channels)) return noMemory;
      uint8_t *out = img->pixels.data() + rowStart + x0 * channels;
      if (h.bitmap) {
        // PBM: 1 is black. Chunks start on a byte of a raw row.
        if (ascii) {
          for (size_t i = 0; i < n; ++i) {
            const int bit = PbmPlainBit(&r);
            if (bit < 0) return shortData();
            out[i] = bit ? 0 : 255;
          }
        } else {
          const size_t nb = (n + 7) / 8;
          if (r.Read(raw.data(), nb) != nb) return shortData();
          for (size_t i = 0; i < n; ++i) out[i] = (raw[i / 8] >> (7 - i % 8) & 1) ? 0 : 255;
        }
        continue;
      }
      if (direct) {
        if (r.Read(out, n * channels) != n * channels) return shortData();
        continue;
      }
      if (!ascii && r.Read(raw.data(), n * fileBpp) != n * fileBpp) return shortData();
      // Where alpha is dropped, the colour samples of each pixel.
      for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < depth; ++c) {
          const size_t k = i * depth + c;
          uint32_t v = 0;
          if (ascii) {
            const long number = PnmNumber(&r);
            if (number < 0) return shortData();
            v = static_cast<uint32_t>(number);
          } else {
            v = wide ? (static_cast<uint32_t>(raw[2 * k]) << 8 | raw[2 * k + 1]) : raw[k];
          }
          if (c < channels) out[i * channels + c] = scale(v);
        }
      }
    }
  }
  return Status::Ok();
}

namespace {

// Luma with the weights of ITU-R BT.601 (as netpbm's ppmtopgm), rounded.
inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// The colour of pixel x of a row in program layout, as red, green, blue,
// alpha (255 without alpha).
inline void PixelRgba(const Image &img, const uint8_t *row, size_t x, uint8_t *out) {
  if (img.kind == Kind::kPalette) {
    const uint8_t i = row[x];
    const std::array<uint8_t, 3> c = i < img.palette.size() ? img.palette[i] : std::array<uint8_t, 3>{0, 0, 0};
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = img.alpha && i < img.paletteAlpha.size() ? img.paletteAlpha[i] : 255;
  } else if (img.kind == Kind::kGray) {
    const uint8_t *p = row + x * (img.alpha ? 2 : 1);
    out[0] = out[1] = out[2] = p[0];
    out[3] = img.alpha ? p[1] : 255;
  } else {
    const uint8_t *p = row + x * (img.alpha ? 4 : 3);
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = img.alpha ? p[3] : 255;
  }
}

// The PNM kind WritePnm writes for the image: P4, P5, P6 or P7.
char PnmType(const Image &img, FileFormat kind) {
  switch (kind) {
    case FileFormat::kPam: return '7';
    case FileFormat::kPbm: return '4';
    case FileFormat::kPgm: return '5';
    case FileFormat::kPpm: return '6';
    default: return img.kind == Kind::kGray ? '5' : '6';
  }
}

}  // namespace

std::vector<std::string> PnmReductions(const Image &img, FileFormat kind) {
  const char type = PnmType(img, kind);
  std::vector<std::string> notes;
  if (type != '4' && (type != '5' || img.kind == Kind::kGray)) return notes;
  bool colour = false, levels = false;
  uint8_t px[4];
  for (uint32_t y = 0; y < img.height && !(colour && levels); ++y) {
    const uint8_t *row = img.pixels.data() + static_cast<size_t>(y) * img.RowBytes();
    for (uint32_t x = 0; x < img.width; ++x) {
      PixelRgba(img, row, x, px);
      colour |= px[0] != px[1] || px[1] != px[2];
      const uint8_t l = Luma(px[0], px[1], px[2]);
      levels |= l != 0 && l != 255;
    }
  }
  if (colour) notes.push_back("colours reduced to grey (luma: 0.299 red + 0.587 green + 0.114 blue)");
  if (type == '4' && levels) notes.push_back("grey levels reduced to a bitmap (below 128 black, else white)");
  return notes;
}

Status WritePnm(int fd, const Image &img, const std::string &what, FileFormat kind) {
  FdWriter w(fd);
  const char type = PnmType(img, kind);
  const bool pam = type == '7';
  const bool gray = pam ? img.kind == Kind::kGray : type == '4' || type == '5';
  const bool alpha = pam && img.alpha;
  const int depth = (gray ? 1 : 3) + (alpha ? 1 : 0);
  std::string header =
      pam ? Format("P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s%s\nENDHDR\n", img.width, img.height, depth,
                   gray ? "GRAYSCALE" : "RGB", alpha ? "_ALPHA" : "")
      : type == '4' ? Format("P4\n%u %u\n", img.width, img.height)
                    : Format("P%c\n%u %u\n255\n", type, img.width, img.height);
  w.Write(header.data(), header.size());
  uint64_t rowBytes = 0;
  size_t cbRow = 0;
  if (!CheckedProduct(img.width, 4, 1, &rowBytes) || !ToSize(rowBytes, &cbRow))
    return Status::Fail(Exit::kFailure, "image row too large for this program's address space");
  std::vector<uint8_t> row(cbRow);
  // The image's rows go out as they are when they hold what the file does.
  const bool asIs = img.kind != Kind::kPalette && !img.alpha && type != '4' && (img.kind == Kind::kGray) == gray;
  const bool asIsPam = pam && img.kind != Kind::kPalette;
  for (uint32_t y = 0; y < img.height && w.error() == 0; ++y) {
    if (Interrupted()) return Status::Fail(Exit::kInterrupted, "interrupted");
    const uint8_t *src = img.pixels.data() + static_cast<size_t>(y) * img.RowBytes();
    if (asIs || asIsPam) {
      w.Write(src, img.RowBytes());
      continue;
    }
    uint8_t *d = row.data();
    uint8_t px[4];
    if (type == '4') {
      // 1 is black; the last byte of a row is padded with 0 bits.
      std::memset(d, 0, (img.width + 7) / 8);
      for (uint32_t x = 0; x < img.width; ++x) {
        PixelRgba(img, src, x, px);
        if (Luma(px[0], px[1], px[2]) < 128) d[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      w.Write(d, (img.width + 7) / 8);
      continue;
    }
    for (uint32_t x = 0; x < img.width; ++x) {
      PixelRgba(img, src, x, px);
      if (gray) {
        *d++ = Luma(px[0], px[1], px[2]);
      } else {
        std::memcpy(d, px, 3);
        d += 3;
      }
      if (alpha) *d++ = px[3];
    }
    w.Write(row.data(), static_cast<size_t>(d - row.data()));
  }
  w.Flush();
  if (w.error() != 0) return WriteError(w.error(), what);
  return Status::Ok();
}

void FlipFlop(Image *img, bool flip, bool flop) {
  const size_t bpp = static_cast<size_t>(img->moduleLayout ? img->ModuleBytesPerPixel() : img->Channels());
  const size_t stride = img->moduleLayout ? static_cast<size_t>(img->ModuleStride()) : img->RowBytes();
  const size_t rowBytes = img->width * bpp;
  uint8_t *p = img->pixels.data();
  if (flip)
    for (size_t top = 0, bottom = img->height; top + 1 < bottom; ++top, --bottom)
      std::swap_ranges(p + top * stride, p + top * stride + rowBytes, p + (bottom - 1) * stride);
  if (flop && img->width > 1) {
    for (size_t y = 0; y < img->height; ++y) {
      uint8_t *row = p + y * stride;
      for (size_t l = 0, r = img->width - 1; l < r; ++l, --r) std::swap_ranges(row + l * bpp, row + (l + 1) * bpp, row + r * bpp);
    }
  }
}

void StripAlpha(Image *img) {
  if (!img->alpha) return;
  img->alpha = false;
  img->premultiplied = false;
  if (img->kind == Kind::kPalette) {
    img->paletteAlpha.clear();
    return;
  }
  const size_t n = static_cast<size_t>(img->width) * img->height;
  const size_t keep = static_cast<size_t>(img->Channels());
  uint8_t *p = img->pixels.data();
  for (size_t i = 0; i < n; ++i) std::memmove(p + i * keep, p + i * (keep + 1), keep);
  img->pixels.Resize(n * keep);
}

bool GreyAlphaToRgba(Image *img) {
  if (img->kind != Kind::kGray || !img->alpha) return true;
  const size_t n = static_cast<size_t>(img->width) * img->height;
  if (!img->pixels.Resize(n * 4)) return false;
  uint8_t *p = img->pixels.data();
  // From the last pixel down: each lands at or above where it came from.
  for (size_t i = n; i-- > 0;) {
    const uint8_t g = p[2 * i], a = p[2 * i + 1];
    p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = g;
    p[4 * i + 3] = a;
  }
  img->kind = Kind::kRgb;
  return true;
}

}  // namespace tga

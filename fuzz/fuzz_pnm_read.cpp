// Fuzz target: the program's PNM reader (PBM, PGM, PPM plain and raw, PAM of
// every tuple type, maxval up to 65535) and its header-only info, on the
// input as a whole file and, for small inputs, through a pipe. The reader
// has no pixel limit: headers as large as the formats allow reach the
// decoder, which must allocate only what the data can fill. Checks: the
// info and the read agree on the header; the pixel block stays within a
// small multiple of the input's size; a read through a pipe (which cannot
// tell the size ahead, so its block grows as pixels arrive) ends as the
// read of the file does; a read that succeeds has the header's size and
// writes every byte of its buffer (two reads into blocks filled with
// different patterns give the same pixels); reading without alpha gives the
// colour samples of reading with it; the PBM, PGM, PPM and PAM forms decode
// to the pixels of reference decoders written out here; and what the program's PNM and PAM
// writers make of the image reads back to the same pixels.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz_util.h"
#include "tga_image.h"

namespace {

// Images up to this size are also decoded by the reference decoders here
// and read into blocks filled with a pattern beforehand.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;

// The largest pixel block a read of `size` bytes may leave: a block for the
// whole image when the file holds its data (at most 8 pixels a byte, 4
// bytes of room each, and the rows' padding), else a first block of 1 MiB
// that at most doubles past what the decoded pixels need.
uint64_t MaxBlock(size_t size) { return (uint64_t{4} << 20) + uint64_t{1024} * size; }

// Reads the file from its start into an image whose pixel block was filled
// with `fill` beforehand (the reader keeps a block that is large enough).
tga::Status ReadFilled(int fd, tga::Image *img, size_t cbRoom, uint8_t fill, bool keepAlpha) {
  if (cbRoom > 0) {
    FZ_CHECK(img->pixels.Allocate(cbRoom));
    std::memset(img->pixels.data(), fill, cbRoom);
  }
  lseek(fd, 0, SEEK_SET);
  tga::Limits limits;
  limits.maxPixels = UINT64_MAX;
  return tga::ReadPnm(fd, img, limits, keepAlpha);
}

// Reads the input through a pipe; false when it does not fit the pipe's
// buffer in one write.
bool ReadPiped(const uint8_t *data, size_t size, tga::Image *img, tga::Status *st) {
  if (size > 32768) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const bool written = size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size);
  close(fds[1]);
  if (written) {
    tga::Limits limits;
    limits.maxPixels = UINT64_MAX;
    *st = tga::ReadPnm(fds[0], img, limits, true);
  }
  close(fds[0]);
  return written;
}

// An independent decoder of the P1 to P6 forms: header numbers between
// blanks and comments, one character after each (a comment there runs to
// its line end), samples scaled to 8 bits
// by rounding (values above maxval count as maxval), PBM's 1 is black.
// False when it cannot decode the file; then nothing is compared.
bool ReferencePnm(const uint8_t *pb, size_t cb, std::vector<uint8_t> *out, uint32_t *pw, uint32_t *ph) {
  size_t i = 2;
  auto blank = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  auto number = [&](uint64_t *v) {
    for (;;) {
      while (i < cb && blank(pb[i])) ++i;
      if (i < cb && pb[i] == '#') {
        while (i < cb && pb[i] != '\n' && pb[i] != '\r') ++i;
        continue;
      }
      break;
    }
    if (i >= cb || pb[i] < '0' || pb[i] > '9') return false;
    *v = 0;
    while (i < cb && pb[i] >= '0' && pb[i] <= '9') {
      *v = *v * 10 + (pb[i++] - '0');
      if (*v > 1000000000) return false;
    }
    // The character after the number goes with it; a comment, to its line end.
    if (i < cb && pb[i] == '#') {
      while (i < cb && pb[i] != '\n' && pb[i] != '\r') ++i;
    }
    ++i;
    return true;
  };
  if (cb < 3 || pb[0] != 'P' || pb[1] < '1' || pb[1] > '6') return false;
  const char t = static_cast<char>(pb[1]);
  const bool bitmap = t == '1' || t == '4', plain = t <= '3';
  const size_t depth = t == '3' || t == '6' ? 3 : 1;
  uint64_t w = 0, h = 0, maxval = 1;
  if (!number(&w) || !number(&h) || (!bitmap && !number(&maxval))) return false;
  if (w == 0 || h == 0 || maxval == 0 || maxval > 65535 || w * h > kMaxPixels) return false;
  out->assign(w * h * depth, 0);
  for (uint64_t y = 0; y < h; ++y) {
    if (t == '4') {
      const uint64_t rowBytes = (w + 7) / 8;
      if (i > cb || cb - i < rowBytes) return false;
      for (uint64_t x = 0; x < w; ++x) (*out)[y * w + x] = (pb[i + x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
      i += rowBytes;
      continue;
    }
    for (uint64_t k = 0; k < w * depth; ++k) {
      uint64_t v = 0;
      if (t == '1') {
        while (i < cb && (blank(pb[i]) || pb[i] == '#')) {
          if (pb[i] == '#')
            while (i < cb && pb[i] != '\n' && pb[i] != '\r') ++i;
          else
            ++i;
        }
        if (i >= cb || (pb[i] != '0' && pb[i] != '1')) return false;
        (*out)[y * w + k] = pb[i++] == '1' ? 0 : 255;
        continue;
      }
      if (plain) {
        if (!number(&v)) return false;
      } else if (maxval > 255) {
        if (i > cb || cb - i < 2) return false;
        v = uint64_t{pb[i]} << 8 | pb[i + 1];
        i += 2;
      } else {
        if (i >= cb) return false;
        v = pb[i++];
      }
      if (v > maxval) v = maxval;
      (*out)[y * w * depth + k] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
  }
  *pw = static_cast<uint32_t>(w);
  *ph = static_cast<uint32_t>(h);
  return true;
}

// An independent decoder of PAM: "P7" and a line end, header lines of a
// keyword and a value (blank lines and comments skipped) up to ENDHDR, then
// WIDTH x HEIGHT tuples of DEPTH samples, big-endian above maxval 255, all
// kept (alpha too) and scaled as above. The tuple type is not looked at: it
// only decides whether the program takes the file.
bool ReferencePam(const uint8_t *pb, size_t cb, std::vector<uint8_t> *out, uint32_t *pw, uint32_t *ph, int *pDepth) {
  if (cb < 3 || pb[0] != 'P' || pb[1] != '7' || pb[2] != '\n') return false;
  size_t i = 3;
  long long field[4] = {-1, -1, -1, -1};  // width, height, depth, maxval
  static const char *const kKeys[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  for (;;) {
    size_t e = i;
    while (e < cb && pb[e] != '\n') ++e;
    if (e >= cb) return false;
    std::string line(reinterpret_cast<const char *>(pb + i), e - i);
    i = e + 1;
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
      if (c == ' ' || c == '\t' || c == '\r') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "ENDHDR") break;
    for (int k = 0; k < 4; ++k) {
      if (words[0] != kKeys[k]) continue;
      if (words.size() != 2 || words[1].size() > 9 || words[1].find_first_not_of("0123456789") != std::string::npos)
        return false;
      field[k] = std::stoll(words[1]);
    }
  }
  const long long w = field[0], h = field[1], depth = field[2], maxval = field[3];
  if (w <= 0 || h <= 0 || depth < 1 || depth > 4 || maxval < 1 || maxval > 65535) return false;
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels) return false;
  const size_t n = static_cast<size_t>(w * h * depth);
  const size_t bytes = maxval > 255 ? 2 : 1;
  if (cb - i < n * bytes) return false;
  out->resize(n);
  for (size_t k = 0; k < n; ++k) {
    uint64_t v = bytes == 2 ? (uint64_t{pb[i + 2 * k]} << 8 | pb[i + 2 * k + 1]) : pb[i + k];
    if (v > static_cast<uint64_t>(maxval)) v = static_cast<uint64_t>(maxval);
    (*out)[k] = static_cast<uint8_t>((v * 255 + static_cast<uint64_t>(maxval) / 2) / static_cast<uint64_t>(maxval));
  }
  *pw = static_cast<uint32_t>(w);
  *ph = static_cast<uint32_t>(h);
  *pDepth = static_cast<int>(depth);
  return true;
}

bool SamePixels(const tga::Image &a, const tga::Image &b) {
  return a.width == b.width && a.height == b.height && a.kind == b.kind && a.alpha == b.alpha &&
         a.pixels.size() == b.pixels.size() && std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// Writes the image with the program's writer and reads it back.
void RoundTrip(const tga::Image &img, bool pam) {
  const int fd = memfd_create("fuzz-out", MFD_CLOEXEC);
  FZ_CHECK(fd >= 0);
  FZ_CHECK(tga::WritePnm(fd, img, "output", pam ? tga::FileFormat::kPam : tga::FileFormat::kPnm).ok());
  tga::Image back;
  const tga::Status st = ReadFilled(fd, &back, 0, 0, true);
  if (!st.ok()) {
    std::fprintf(stderr, "re-read failed: %s\n", st.reason.c_str());
    FZ_CHECK(st.ok());
  }
  close(fd);
  if (pam || !img.alpha) {
    FZ_CHECK(SamePixels(img, back));
    return;
  }
  // PGM and PPM drop the alpha.
  FZ_CHECK(back.kind == img.kind && !back.alpha && back.width == img.width && back.height == img.height);
  const size_t n = size_t{img.width} * img.height;
  const size_t keep = static_cast<size_t>(back.Channels());
  for (size_t i = 0; i < n; ++i)
    FZ_CHECK(std::memcmp(back.pixels.data() + i * keep, img.pixels.data() + i * (keep + 1), keep) == 0);
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int fd = FzMemFile(data, size);
  if (fd < 0) return 0;

  tga::ForeignInfo info;
  const tga::Status ist = tga::InfoPnm(fd, &info, true);
  tga::ForeignInfo infoNoAlpha;
  lseek(fd, 0, SEEK_SET);
  const tga::Status istNoAlpha = tga::InfoPnm(fd, &infoNoAlpha, false);
  FZ_CHECK(ist.code == istNoAlpha.code);
  size_t cbRoom = 0;
  if (ist.ok()) {
    FZ_CHECK(info.format == tga::FileFormat::kPnm || info.format == tga::FileFormat::kPam);
    FZ_CHECK(info.width > 0 && info.height > 0);
    FZ_CHECK(infoNoAlpha.width == info.width && infoNoAlpha.height == info.height && !infoNoAlpha.alpha);
    FZ_CHECK(info.bitDepth == 1 || info.bitDepth == 8 || info.bitDepth == 16);
    const uint64_t pixels = uint64_t{info.width} * info.height;
    if (pixels <= kMaxPixels) cbRoom = static_cast<size_t>(pixels) * 4 + 4 * info.height;
  }

  tga::Image a, b;
  const tga::Status st = ReadFilled(fd, &a, cbRoom, 0xA5, true);
  FZ_CHECK(a.pixels.capacity() <= std::max<uint64_t>(cbRoom, MaxBlock(size)));
  {
    tga::Image piped;
    tga::Status pst;
    if (ReadPiped(data, size, &piped, &pst)) {
      FZ_CHECK(pst.code == st.code);
      FZ_CHECK(piped.pixels.capacity() <= MaxBlock(size));
      if (st.ok()) FZ_CHECK(SamePixels(a, piped));
    }
  }
  if (!ist.ok()) {
    // The read stops at the same header fault.
    FZ_CHECK(!st.ok() && st.code == ist.code);
    close(fd);
    return 0;
  }
  if (!st.ok()) {
    FZ_CHECK(st.code != tga::Exit::kOk && !st.reason.empty());
    close(fd);
    return 0;
  }
  FZ_CHECK(a.width == info.width && a.height == info.height && a.kind == info.kind && a.alpha == info.alpha);
  FZ_CHECK(a.kind == tga::Kind::kGray || a.kind == tga::Kind::kRgb);
  FZ_CHECK(a.pixels.size() == a.RowBytes() * a.height);

  // The same pixels as the reference decoder.
  std::vector<uint8_t> ref;
  uint32_t rw = 0, rh = 0;
  if (ReferencePnm(data, size, &ref, &rw, &rh)) {
    FZ_CHECK(rw == a.width && rh == a.height && !a.alpha);
    FZ_CHECK(ref.size() == a.pixels.size() && std::memcmp(ref.data(), a.pixels.data(), ref.size()) == 0);
  }

  int depth = 0;
  if (ReferencePam(data, size, &ref, &rw, &rh, &depth)) {
    FZ_CHECK(rw == a.width && rh == a.height && depth == a.Channels());
    FZ_CHECK(ref.size() == a.pixels.size() && std::memcmp(ref.data(), a.pixels.data(), ref.size()) == 0);
  }

  // Every byte written: a second read into a block of another pattern.
  FZ_CHECK(ReadFilled(fd, &b, cbRoom, 0x5A, true).ok());
  FZ_CHECK(SamePixels(a, b));

  // Without alpha: the colour samples of each pixel.
  tga::Image c;
  FZ_CHECK(ReadFilled(fd, &c, 0, 0, false).ok());
  FZ_CHECK(!c.alpha && c.kind == a.kind && c.width == a.width && c.height == a.height);
  if (!a.alpha) {
    FZ_CHECK(SamePixels(a, c));
  } else {
    const size_t n = size_t{a.width} * a.height;
    const size_t keep = static_cast<size_t>(c.Channels());
    FZ_CHECK(c.pixels.size() == n * keep);
    for (size_t i = 0; i < n; ++i)
      FZ_CHECK(std::memcmp(c.pixels.data() + i * keep, a.pixels.data() + i * (keep + 1), keep) == 0);
  }

  RoundTrip(a, true);
  RoundTrip(a, false);
  close(fd);
  return 0;
}

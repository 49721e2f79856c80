// Fuzz target: the program's own reading of Targa files, on the input as a
// whole file: its header check and the walk over the data that the module
// does not make (ID field, colour map, raw data size, run-length packets),
// then the load through the module (here the static library's IffCheck and
// IffOpen in place of the run-time loaded module) for `info` and with the
// pixels, turned into the program's layout or kept in the module's. The
// load has no pixel limit: headers up to 65535 x 65535 reach it.
// Checks: the check's verdict on the data length matches a walk written out
// independently here; the check without the packet walk never refuses what
// the walk accepts; a load of a file that the check refuses without the
// walk fails, and no load takes a buffer beyond what the file's data can
// fill; the pixel loads, which leave truncation to the module (as the
// program does once it knows the module reports it), accept only what the
// walk accepts and never call truncated what the walk accepts, so that a
// file gets the same verdict first in a run and after other files; a load
// that succeeds has the header's size, a buffer of the layout's size and
// palette indices inside the palette, and the program's layout holds the
// module's pixels turned around.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fuzz_util.h"
#include "ifftga.h"
#include "tga_module.h"
#include "tga_targa.h"

namespace {

// The largest buffer a load of `size` bytes may take: run-length packets
// of 128 pixels in 2 bytes, at most 4 bytes of buffer each and the rows'
// padding.
uint64_t MaxBlock(size_t size) { return (uint64_t{1} << 20) + uint64_t{512} * size; }

int Bpp(int depth) {
  switch (depth) {
    case 8: return 1;
    case 15: case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// Whether the data behind a header that passed the check is all there: the
// bytes of every pixel the image takes (a packet that runs past the image's
// last pixel needs no bytes for the pixels beyond it).
bool DataComplete(const uint8_t *pb, size_t cb, const tga::TgaHeader &h) {
  uint64_t off = 18 + uint64_t{h.idLength};
  if (h.colorMapType == 1) off += uint64_t{h.colorMapLength} * static_cast<uint64_t>(Bpp(h.colorMapEntrySize));
  if (off > cb) return false;
  const uint64_t bpp = static_cast<uint64_t>(Bpp(h.pixelDepth));
  uint64_t left = uint64_t{h.width} * h.height;
  const bool rle = h.imageType == 9 || h.imageType == 10 || h.imageType == 11;
  if (!rle) return cb - off >= left * bpp;
  while (left > 0) {
    if (off >= cb) return false;
    const uint8_t head = pb[off];
    const uint64_t count = (head & 0x7Fu) + 1u;
    const uint64_t taken = count < left ? count : left;
    const uint64_t body = (head & 0x80u) != 0 ? bpp : taken * bpp;
    if (cb - off - 1 < body) return false;
    off += 1 + body;
    left -= taken;
  }
  return true;
}

void CheckLoaded(const tga::TgaHeader &h, const tga::Image &img, bool moduleLayout) {
  FZ_CHECK(img.width == h.width && img.height == h.height);
  FZ_CHECK(img.moduleLayout == moduleLayout && img.fromTarga);
  const uint64_t expect = moduleLayout ? img.ModuleStride() * img.height : uint64_t{img.RowBytes()} * img.height;
  FZ_CHECK(img.pixels.size() == expect);
  if (img.kind == tga::Kind::kPalette) {
    FZ_CHECK(!img.palette.empty() && img.palette.size() <= 256);
    if (img.alpha) FZ_CHECK(img.paletteAlpha.size() == img.palette.size());
    if (!moduleLayout)
      for (size_t i = 0; i < img.pixels.size(); ++i) FZ_CHECK(img.pixels.data()[i] < img.palette.size());
  }
}

// The program's layout (rows top down, red first, packed) against the
// module's (rows bottom up, blue first, padded) of the same file, where both
// hold the same kind of pixel.
void CompareLayouts(const tga::Image &prog, const tga::Image &mod) {
  if (prog.kind != mod.kind || prog.alpha != mod.alpha || prog.Channels() != mod.ModuleBytesPerPixel()) return;
  FZ_CHECK(prog.width == mod.width && prog.height == mod.height);
  const size_t bpp = static_cast<size_t>(prog.Channels());
  const size_t stride = static_cast<size_t>(mod.ModuleStride());
  for (size_t y = 0; y < prog.height; ++y) {
    const uint8_t *p = prog.pixels.data() + y * prog.RowBytes();
    const uint8_t *m = mod.pixels.data() + (prog.height - 1 - y) * stride;
    for (size_t x = 0; x < prog.width; ++x)
      for (size_t k = 0; k < bpp; ++k) {
        const size_t mk = bpp >= 3 && k < 3 ? 2 - k : k;
        FZ_CHECK(p[x * bpp + k] == m[x * bpp + mk]);
      }
    for (size_t k = bpp * prog.width; k < stride; ++k) FZ_CHECK(m[k] == 0);
  }
  FZ_CHECK(prog.palette == mod.palette && prog.paletteAlpha == mod.paletteAlpha);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FzQuietTrace();
  tga::g_module.pfnCheck = IffCheck;
  tga::g_module.pfnOpen = IffOpen;
  // The static library reports truncated data: the pixel loads take the
  // program's path after its first Targa file from the first input on.
  tga::CapLearn(tga::Cap::kTruncated, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int fd = FzMemFile(data, size);
  if (fd < 0) return 0;

  tga::TgaHeader h, hQuick;
  std::string id;
  const tga::Status st = tga::CheckTgaFile(fd, &h, true, &id);
  const tga::Status quick = tga::CheckTgaFile(fd, &hQuick, false);
  if (st.ok()) {
    FZ_CHECK(h.read);
    FZ_CHECK(DataComplete(data, size, h));
    FZ_CHECK(id.size() == h.idLength && std::memcmp(id.data(), data + 18, id.size()) == 0);
    FZ_CHECK(quick.ok());
  } else {
    FZ_CHECK(!st.reason.empty());
    if (!quick.ok()) FZ_CHECK(quick.code == st.code);
    // The only fault the walk adds is run-length data that ends early.
    if (quick.ok()) FZ_CHECK(st.code == tga::Exit::kTruncated && !DataComplete(data, size, h));
    if (st.code == tga::Exit::kTruncated && size >= 18 && h.width > 0 && h.height > 0 && Bpp(h.pixelDepth) != 0)
      FZ_CHECK(!DataComplete(data, size, h));
  }

  // `info`: the header and the module's attributes, no pixels.
  {
    tga::TgaHeader hi;
    tga::TgaAttrs attrs;
    const tga::Status si = tga::LoadTga(fd, 0, &hi, &attrs, nullptr);
    if (!st.ok()) FZ_CHECK(!si.ok() && si.code == st.code);
    if (si.ok()) FZ_CHECK(attrs.width == h.width && attrs.height == h.height);
  }
  // Pixels are loaded from files that passed the check and from files whose
  // data ends early (which the load must refuse as well).
  if (!st.ok() && st.code != tga::Exit::kTruncated) {
    close(fd);
    return 0;
  }

  tga::Limits limits;
  limits.maxPixels = UINT64_MAX;
  tga::Image loaded[3];
  bool ok[3] = {};
  for (int variant = 0; variant < 3; ++variant) {
    const bool moduleLayout = variant == 2;
    const bool keepAlpha = variant != 1;
    tga::TgaHeader hl;
    tga::TgaAttrs attrs;
    tga::Image &img = loaded[variant];
    const tga::Status sl = tga::LoadTga(fd, 0, &hl, &attrs, &img, &limits, moduleLayout, keepAlpha);
    FZ_CHECK(img.pixels.capacity() <= MaxBlock(size));
    // What the check refuses without walking the packets (raw data or
    // run-length data too short for the pixel count) the load refuses too.
    // The module's verdict on truncation (the walk skipped) is the walk's.
    if (!quick.ok()) FZ_CHECK(!sl.ok());
    if (sl.ok()) FZ_CHECK(st.ok());
    if (st.ok()) FZ_CHECK(sl.code != tga::Exit::kTruncated);
    if (!sl.ok()) {
      FZ_CHECK(!sl.reason.empty());
      continue;
    }
    CheckLoaded(hl, img, moduleLayout);
    if (!keepAlpha) FZ_CHECK(!img.alpha);
    ok[variant] = true;
  }
  if (ok[0] && ok[2]) CompareLayouts(loaded[0], loaded[2]);
  close(fd);
  return 0;
}

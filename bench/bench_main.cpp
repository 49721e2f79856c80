// Benchmarks of the Targa filter, through the module's public calls only
// (open, read or write, close), on images of 4096 x 4096 pixels. Beside each
// decode the same run measures stb_image on the same file, memcpy of the
// decoded size and the floor of any reader with a 64 KiB buffer (the file
// read once in 64 KiB blocks, each block copied to the destination); beside
// each encode stb_image_write writing the same pixels as TGA. A summary with
// the ratios and the targets is printed at the end.
//
// Two ways into the filter are measured:
//  tga_mem:  IffOpenXio over an XIO stream whose backend (the in-memory
//            file of the tests) serves the file from memory;
//  tga_file: TgaOpen over a memfd holding the file (page cache, no disk),
//            through the module's system-file backend.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_pixels.h"
#include "cprc.h"
#include "ifftga.h"
#include "support/memstream.h"
#include "xio.h"

using bench::AllocCounts;
using bench::AllocSnapshot;
using bench::Case;
using bench::Content;

namespace {

constexpr int32_t kBlock = 65536;

// The host's stream over a block of memory (support/memstream.h): it takes
// no heap block on any call, so the allocation counts are the filter's own;
// the filter never closes it.
using memstream::MemFile;
using memstream::MemStream;

int MemFd(const std::vector<uint8_t> &file) {
  const int fd = memfd_create("ifftga-bench", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < file.size()) {
    const ssize_t n = write(fd, file.data() + done, file.size() - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

// A page-aligned block, touched so that no page fault lands in a
// measurement. Every source and destination of the measurements is one, so
// that the copies of filter, floor and memcpy see the same alignment (glibc's
// large copies on this CPU slow down for some relative page offsets of
// source and destination, which otherwise made results depend on where the
// heap happened to place a vector).
class Block {
 public:
  explicit Block(size_t cb, uint8_t fill = 0x5A) : cb_(cb) {
    const size_t cbRound = (cb + 4095) / 4096 * 4096 + 4096;
    pb_ = static_cast<uint8_t *>(std::aligned_alloc(4096, cbRound));
    if (pb_ == nullptr) throw std::bad_alloc();
    std::memset(pb_, fill, cbRound);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  Block(Block &&o) noexcept : pb_(o.pb_), cb_(o.cb_) { o.pb_ = nullptr; }
  ~Block() { std::free(pb_); }
  uint8_t *data() const { return pb_; }
  size_t size() const { return cb_; }

 private:
  uint8_t *pb_;
  size_t cb_;
};

Block Faulted(size_t cb) { return Block(cb); }

Block CopyOf(const std::vector<uint8_t> &v) {
  Block b(v.size());
  std::memcpy(b.data(), v.data(), v.size());
  return b;
}

// ---- Allocation bookkeeping ---------------------------------------------

struct PhaseAllocs {
  AllocCounts open, work, close;
};

// What the latest run of each filter benchmark allocated, for the summary.
std::map<std::string, PhaseAllocs> g_allocs;

void SetAllocCounters(benchmark::State &state, const PhaseAllocs &a) {
  state.counters["allocs_open"] = static_cast<double>(a.open.ullAllocs);
  state.counters["allocs_work"] = static_cast<double>(a.work.ullAllocs);
  state.counters["frees_close"] = static_cast<double>(a.close.ullFrees);
}

// ---- What the decoded pixels must be --------------------------------------

std::vector<uint8_t> Expected(const Case &c) {
  const Content k = c.name.find("/flat") != std::string::npos ? Content::kFlat : Content::kPhoto;
  if (c.outBits == 8) return bench::Pixels8(k);
  if (c.outBits == 32) return bench::Pixels32(k);
  const auto &p = bench::Pixels24(k);
  if (c.depth != 16) return p;
  // 16-bit pixels keep 5 bits of each component, scaled back by 255 / 31.
  std::vector<uint8_t> e(p.size());
  for (size_t i = 0; i < p.size(); ++i) e[i] = static_cast<uint8_t>((p[i] >> 3) * 255 / 31);
  return e;
}

// ---- Decode through the filter --------------------------------------------

// Open (by the given call), read and close, counting the allocations of
// each phase.
// With fAlpha the alpha attribute is set after the open (counted with it).
template <typename Open>
CPRC DecodeCounted(Open open, uint8_t *pbDest, PhaseAllocs *pa, bool fAlpha) {
  IFFHANDLE *ph = nullptr;
  const AllocCounts a0 = AllocSnapshot();
  CPRC rc = open(&ph);
  if (rc == CP_OK && fAlpha) {
    const int32_t v = IFFTGA_ALPHA_ON;
    rc = TgaSetAttr(ph, IFFATTR_TGA_ALPHA, sizeof v, &v);
    if (rc != CP_OK) (void)TgaClose(ph);
  }
  const AllocCounts a1 = AllocSnapshot();
  if (rc != CP_OK) return rc;
  rc = TgaRead(ph, pbDest);
  const AllocCounts a2 = AllocSnapshot();
  const CPRC rcClose = TgaClose(ph);
  const AllocCounts a3 = AllocSnapshot();
  if (pa != nullptr) *pa = {a1 - a0, a2 - a1, a3 - a2};
  return rc != CP_OK ? rc : rcClose;
}

CPRC DecodeXio(HXIO h, MemFile *m, uint8_t *pbDest, PhaseAllocs *pa, bool fAlpha = false) {
  m->pos = 0;
  return DecodeCounted([h](IFFHANDLE **pph) { return IffOpenXio(h, pph, IFFMODE_READ, 0); }, pbDest, pa, fAlpha);
}

CPRC DecodeFile(int fd, uint8_t *pbDest, PhaseAllocs *pa, bool fAlpha = false) {
  lseek(fd, 0, SEEK_SET);
  return DecodeCounted([fd](IFFHANDLE **pph) { return TgaOpen(fd, pph, IFFMODE_READ, 0); }, pbDest, pa, fAlpha);
}

bool CheckDecoded(benchmark::State &state, const Case &c, const Block &out) {
  const std::vector<uint8_t> e = Expected(c);
  if (e.size() != c.decodedBytes || std::memcmp(e.data(), out.data(), e.size()) != 0) {
    state.SkipWithError("decoded pixels differ from the image");
    return false;
  }
  return true;
}

void BM_TgaDecodeMem(benchmark::State &state, std::string name) {
  const Case &c = bench::GetCase(name);
  const Block file = CopyOf(c.file);
  MemFile m = MemFile::OverBlock(file.data(), static_cast<int64_t>(file.size()), static_cast<int64_t>(file.size()));
  HXIO h = MemStream(&m, XIOF_READ);
  if (h == nullptr) {
    state.SkipWithError("cannot create the memory stream");
    return;
  }
  Block out = Faulted(c.decodedBytes);
  PhaseAllocs pa;
  CPRC rc = DecodeXio(h, &m, out.data(), &pa, c.alpha);
  if (rc != CP_OK) {
    state.SkipWithError(("decode failed, rc=" + std::to_string(rc)).c_str());
    XioClose(h);
    return;
  }
  if (!CheckDecoded(state, c, out)) {
    XioClose(h);
    return;
  }
  for (auto _ : state) {
    rc = DecodeXio(h, &m, out.data(), &pa, c.alpha);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  XioClose(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.decodedBytes));
  state.counters["file_MiB"] = static_cast<double>(c.file.size()) / (1 << 20);
  SetAllocCounters(state, pa);
  g_allocs["decode/" + name + "/tga_mem"] = pa;
}

void BM_TgaDecodeFile(benchmark::State &state, std::string name) {
  const Case &c = bench::GetCase(name);
  const int fd = MemFd(c.file);
  if (fd < 0) {
    state.SkipWithError("memfd_create failed");
    return;
  }
  Block out = Faulted(c.decodedBytes);
  PhaseAllocs pa;
  CPRC rc = DecodeFile(fd, out.data(), &pa, c.alpha);
  if (rc != CP_OK) {
    state.SkipWithError(("decode failed, rc=" + std::to_string(rc)).c_str());
    close(fd);
    return;
  }
  if (!CheckDecoded(state, c, out)) {
    close(fd);
    return;
  }
  for (auto _ : state) {
    rc = DecodeFile(fd, out.data(), &pa, c.alpha);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.decodedBytes));
  SetAllocCounters(state, pa);
  g_allocs["decode/" + name + "/tga_file"] = pa;
}

void BM_StbDecode(benchmark::State &state, std::string name) {
  const Case &c = bench::GetCase(name);
  int w = 0, hgt = 0, comp = 0;
  const Block file = CopyOf(c.file);
  if (bench::StbDecode(file.data(), file.size(), &w, &hgt, &comp) == 0 || w != c.width || hgt != c.height) {
    state.SkipWithError("stb_image cannot decode the file");
    return;
  }
  size_t n = 0;
  for (auto _ : state) {
    n = bench::StbDecode(file.data(), file.size(), &w, &hgt, &comp);
    benchmark::DoNotOptimize(n);
  }
  // Bytes of the filter's output, so that throughputs compare per image.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.decodedBytes));
  state.counters["stb_comp"] = comp;
}

// The floor from memory: the file copied in 64 KiB blocks into a buffer
// (what the stream delivers into the handle's buffer), each block then
// copied to the destination.
void BM_FloorMem(benchmark::State &state, std::string name) {
  const Case &c = bench::GetCase(name);
  const Block file = CopyOf(c.file);
  Block buf = Faulted(kBlock);
  Block out = Faulted(file.size());
  for (auto _ : state) {
    for (size_t off = 0; off < file.size(); off += kBlock) {
      const size_t n = std::min<size_t>(kBlock, file.size() - off);
      std::memcpy(buf.data(), file.data() + off, n);
      benchmark::ClobberMemory();
      std::memcpy(out.data() + off, buf.data(), n);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.decodedBytes));
}

// The floor from a file: read(2) of 64 KiB blocks from the memfd, each block
// copied to the destination.
void BM_FloorFile(benchmark::State &state, std::string name) {
  const Case &c = bench::GetCase(name);
  const int fd = MemFd(c.file);
  if (fd < 0) {
    state.SkipWithError("memfd_create failed");
    return;
  }
  Block buf = Faulted(kBlock);
  Block out = Faulted(c.file.size() + kBlock);
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    size_t off = 0;
    for (;;) {
      const ssize_t n = read(fd, buf.data(), kBlock);
      if (n <= 0) break;
      std::memcpy(out.data() + off, buf.data(), static_cast<size_t>(n));
      off += static_cast<size_t>(n);
    }
    benchmark::ClobberMemory();
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.decodedBytes));
}

void BM_Memcpy(benchmark::State &state, size_t cb) {
  Block src = Faulted(cb);
  Block dst = Faulted(cb);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), cb);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cb));
}

// ---- Encode ---------------------------------------------------------------

struct EncodeCase {
  const char *name;
  Content content;
  int bits;        // 8, 24, or 32 (blue, green, red, alpha under the alpha attribute)
  int colorType;   // IFFCOLOR_*
  bool rle;        // with autoComp: the compression the choice must come to
  bool peer;       // stb_image_write writes the same kind of file
  bool autoComp = false;  // IFFATTR_TGA_COMPRESSION_AUTO 1 instead of IFFATTR_COMPRESSION
  // kMixed: the upper half the content, the lower half the flat image;
  // kGrain: the content with noise of -8..+8 more per byte (a grainy photo,
  // on which run-length loses).
  enum Variant { kAsIs, kMixed, kGrain } variant = kAsIs;
};

constexpr EncodeCase kEncodeCases[] = {
    {"rgb24_raw/photo", Content::kPhoto, 24, IFFCOLOR_RGB, false, true},
    {"rgb24_rle/photo", Content::kPhoto, 24, IFFCOLOR_RGB, true, true},
    {"rgb24_rle/flat", Content::kFlat, 24, IFFCOLOR_RGB, true, true},
    {"grey8_raw/photo", Content::kPhoto, 8, IFFCOLOR_GRAY, false, true},
    {"grey8_rle/photo", Content::kPhoto, 8, IFFCOLOR_GRAY, true, true},
    {"grey8_rle/flat", Content::kFlat, 8, IFFCOLOR_GRAY, true, true},
    {"pal8_rle/flat", Content::kFlat, 8, IFFCOLOR_PALETTE, true, false},
    {"rgba32_raw/photo", Content::kPhoto, 32, IFFCOLOR_RGB, false, true},
    {"rgba32_rle/photo", Content::kPhoto, 32, IFFCOLOR_RGB, true, true},
    {"rgba32_rle/flat", Content::kFlat, 32, IFFCOLOR_RGB, true, true},
    // The automatic compression, each beside the fixed form it must choose:
    // the grainy photo raw (run-length 0.25 % larger), the photo run-length
    // (0.10 % smaller in 24 bits, 0.27 % in 32: the exact count decides), the
    // grey photo raw (6 % larger), flat images and a photo above a flat half
    // run-length.
    {"rgb24_raw/grain", Content::kPhoto, 24, IFFCOLOR_RGB, false, false, false, EncodeCase::kGrain},
    {"rgb24_auto/grain", Content::kPhoto, 24, IFFCOLOR_RGB, false, false, true, EncodeCase::kGrain},
    {"rgb24_auto/photo", Content::kPhoto, 24, IFFCOLOR_RGB, true, false, true},
    {"rgb24_auto/flat", Content::kFlat, 24, IFFCOLOR_RGB, true, false, true},
    {"rgb24_rle/mixed", Content::kPhoto, 24, IFFCOLOR_RGB, true, false, false, EncodeCase::kMixed},
    {"rgb24_auto/mixed", Content::kPhoto, 24, IFFCOLOR_RGB, true, false, true, EncodeCase::kMixed},
    {"grey8_auto/photo", Content::kPhoto, 8, IFFCOLOR_GRAY, false, false, true},
    {"rgba32_raw/grain", Content::kPhoto, 32, IFFCOLOR_RGB, false, false, false, EncodeCase::kGrain},
    {"rgba32_auto/grain", Content::kPhoto, 32, IFFCOLOR_RGB, false, false, true, EncodeCase::kGrain},
    {"rgba32_auto/photo", Content::kPhoto, 32, IFFCOLOR_RGB, true, false, true},
    {"rgba32_auto/flat", Content::kFlat, 32, IFFCOLOR_RGB, true, false, true},
};

// Bottom-up rows: the lower half from the flat image, the upper half from
// the content (a photo above a flat band, as in a picture with a caption
// area).
std::vector<uint8_t> Mixed(const std::vector<uint8_t> &top, const std::vector<uint8_t> &flat) {
  std::vector<uint8_t> v(top);
  std::memcpy(v.data(), flat.data(), v.size() / 2);
  return v;
}

// The pixels with noise of -8..+8 added to every byte (alpha too: it stays
// a function of nothing in particular, which the check does not mind).
std::vector<uint8_t> Grain(const std::vector<uint8_t> &px) {
  std::vector<uint8_t> v(px);
  bench::Rng rng(77);
  for (uint8_t &b : v) b = bench::Clamp(b + static_cast<int>(rng.Next() % 17) - 8);
  return v;
}

const std::vector<uint8_t> &EncodePixels(const EncodeCase &e) {
  if (e.variant == EncodeCase::kMixed) {
    static const std::vector<uint8_t> m32 = Mixed(bench::Pixels32(Content::kPhoto), bench::Pixels32(Content::kFlat));
    static const std::vector<uint8_t> m24 = Mixed(bench::Pixels24(Content::kPhoto), bench::Pixels24(Content::kFlat));
    return e.bits == 32 ? m32 : m24;
  }
  if (e.variant == EncodeCase::kGrain) {
    static const std::vector<uint8_t> g32 = Grain(bench::Pixels32(Content::kPhoto));
    static const std::vector<uint8_t> g24 = Grain(bench::Pixels24(Content::kPhoto));
    return e.bits == 32 ? g32 : g24;
  }
  return e.bits == 32 ? bench::Pixels32(e.content) : e.bits == 24 ? bench::Pixels24(e.content) : bench::Pixels8(e.content);
}

// Bottom-up blue, green, red (and alpha) rows as stb_image delivers them:
// top-down red, green, blue (alpha).
std::vector<uint8_t> TopDownRgb(const std::vector<uint8_t> &s, int bytes) {
  std::vector<uint8_t> d(s.size());
  const size_t row = static_cast<size_t>(bench::kWidth) * bytes;
  for (int y = 0; y < bench::kHeight; ++y) {
    const uint8_t *ps = s.data() + static_cast<size_t>(bench::kHeight - 1 - y) * row;
    uint8_t *pd = d.data() + static_cast<size_t>(y) * row;
    for (size_t x = 0; x < row; x += bytes) {
      std::memcpy(pd + x, ps + x, bytes);
      std::swap(pd[x], pd[x + 2]);
    }
  }
  return d;
}

size_t EncodedPixelBytes(const EncodeCase &e) {
  return static_cast<size_t>(bench::kWidth) * bench::kHeight * (e.bits / 8);
}

CPRC EncodeXio(HXIO h, MemFile *m, const EncodeCase &e, const uint8_t *pixels, PhaseAllocs *pa,
               int32_t *plComp = nullptr) {
  m->pos = 0;
  m->cbBlock = 0;
  IFFHANDLE *ph = nullptr;
  const AllocCounts a0 = AllocSnapshot();
  CPRC rc = IffOpenXio(h, &ph, IFFMODE_WRITE, 0);
  if (rc != CP_OK) return rc;
  const int32_t w = bench::kWidth, hh = bench::kHeight, bits = e.bits, ct = e.colorType;
  const int32_t comp = static_cast<int32_t>(e.rle ? IFFCOMP_RLE : IFFCOMP_NONE);
  const int32_t alpha = IFFTGA_ALPHA_ON;
  if (e.bits == 32) rc = TgaSetAttr(ph, IFFATTR_TGA_ALPHA, 4, &alpha);
  if (rc == CP_OK) rc = TgaSetAttr(ph, IFFATTR_WIDTH, 4, &w);
  if (rc == CP_OK) rc = TgaSetAttr(ph, IFFATTR_HEIGHT, 4, &hh);
  if (rc == CP_OK) rc = TgaSetAttr(ph, IFFATTR_BITS_PER_PIXEL, 4, &bits);
  if (rc == CP_OK) rc = TgaSetAttr(ph, IFFATTR_COLOR_TYPE, 4, &ct);
  const int32_t on = 1;
  if (rc == CP_OK)
    rc = e.autoComp ? TgaSetAttr(ph, IFFATTR_TGA_COMPRESSION_AUTO, 4, &on) : TgaSetAttr(ph, IFFATTR_COMPRESSION, 4, &comp);
  const AllocCounts a1 = AllocSnapshot();
  if (rc == CP_OK) rc = TgaWrite(ph, pixels);
  const AllocCounts a2 = AllocSnapshot();
  if (rc == CP_OK && plComp != nullptr) rc = TgaQueryAttr(ph, IFFATTR_COMPRESSION, 4, plComp);
  const CPRC rcClose = TgaClose(ph);
  const AllocCounts a3 = AllocSnapshot();
  if (pa != nullptr) *pa = {a1 - a0, a2 - a1, a3 - a2};
  return rc != CP_OK ? rc : rcClose;
}

void BM_TgaEncodeMem(benchmark::State &state, EncodeCase e) {
  const auto &pixels = EncodePixels(e);
  Block block = Faulted(EncodedPixelBytes(e) * 2 + (1 << 20));
  MemFile m = MemFile::OverBlock(block.data(), 0, static_cast<int64_t>(block.size()));
  HXIO h = MemStream(&m, XIOF_WRITE);
  if (h == nullptr) {
    state.SkipWithError("cannot create the memory stream");
    return;
  }
  PhaseAllocs pa;
  const Block src = CopyOf(pixels);
  int32_t lComp = -1;
  CPRC rc = EncodeXio(h, &m, e, src.data(), &pa, &lComp);
  if (rc != CP_OK) {
    state.SkipWithError(("encode failed, rc=" + std::to_string(rc)).c_str());
    XioClose(h);
    return;
  }
  if (lComp != static_cast<int32_t>(e.rle ? IFFCOMP_RLE : IFFCOMP_NONE)) {
    state.SkipWithError(e.autoComp ? "the automatic compression chose otherwise" : "wrong compression reported");
    XioClose(h);
    return;
  }
  // The file must decode back to the pixels (stb_image as the oracle for
  // colour; grey files by their pixel bytes after header and colour map).
  bool ok = true;
  if (e.variant != EncodeCase::kAsIs) {
    const std::vector<uint8_t> want = TopDownRgb(pixels, e.bits / 8);
    ok = bench::StbDecodeEquals(m.pbBlock, static_cast<size_t>(m.cbBlock), want.data(), want.size());
  } else if (e.bits == 32) {
    const auto &rgba = bench::PixelsRgbaTopDown(e.content);
    ok = bench::StbDecodeEquals(m.pbBlock, static_cast<size_t>(m.cbBlock), rgba.data(), rgba.size());
  } else if (e.bits == 24) {
    const auto &rgb = bench::PixelsRgbTopDown(e.content);
    ok = bench::StbDecodeEquals(m.pbBlock, static_cast<size_t>(m.cbBlock), rgb.data(), rgb.size());
  } else if (!e.rle) {
    ok = m.cbBlock == static_cast<int64_t>(18 + 768 + EncodedPixelBytes(e)) &&
         std::memcmp(m.pbBlock + 18 + 768, pixels.data(), pixels.size()) == 0;
  }
  if (!ok) {
    state.SkipWithError("encoded file does not hold the image");
    XioClose(h);
    return;
  }
  int64_t cbOut = m.cbBlock;
  for (auto _ : state) {
    rc = EncodeXio(h, &m, e, src.data(), &pa);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  XioClose(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EncodedPixelBytes(e)));
  state.counters["file_MiB"] = static_cast<double>(cbOut) / (1 << 20);
  SetAllocCounters(state, pa);
  g_allocs[std::string("encode/") + e.name + "/tga_mem"] = pa;
}

void BM_StbEncode(benchmark::State &state, EncodeCase e) {
  const auto &pixels = e.bits == 32   ? bench::PixelsRgbaTopDown(e.content)
                       : e.bits == 24 ? bench::PixelsRgbTopDown(e.content)
                                      : bench::Pixels8(e.content);
  const Block src = CopyOf(pixels);
  std::vector<uint8_t> out(EncodedPixelBytes(e) * 2 + (1 << 20), 0x5A);
  size_t n = bench::StbWriteTga(src.data(), bench::kWidth, bench::kHeight, e.bits / 8, e.rle, out);
  if (n == 0) {
    state.SkipWithError("stb_image_write failed");
    return;
  }
  for (auto _ : state) {
    n = bench::StbWriteTga(src.data(), bench::kWidth, bench::kHeight, e.bits / 8, e.rle, out);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EncodedPixelBytes(e)));
  state.counters["file_MiB"] = static_cast<double>(n) / (1 << 20);
}

// ---- Results and the summary ------------------------------------------------

// Seconds per iteration of every benchmark, by name: each repetition's
// value, and the median aggregate where Google Benchmark computed one (with
// --benchmark_report_aggregates_only only the aggregates reach a reporter).
std::map<std::string, std::vector<double>> g_seconds;
std::map<std::string, double> g_median;

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const double s = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        g_seconds[r.run_name.function_name].push_back(s);
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        g_median[r.run_name.function_name] = s;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double Seconds(const std::string &name) {
  if (auto m = g_median.find(name); m != g_median.end()) return m->second;
  auto it = g_seconds.find(name);
  if (it == g_seconds.end() || it->second.empty()) return NAN;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string MemcpyName(size_t cb) { return "memcpy/" + std::to_string(cb >> 20) + "MiB"; }

// Throughput in MB/s (10^6 bytes per second) of `bytes` in t seconds.
double MBps(double bytes, double t) { return bytes / t / 1e6; }

struct Verdict {
  int pass = 0, fail = 0, missing = 0;
  void Check(const char *what, const std::string &name, double ratio, double target) {
    const char *v;
    if (std::isnan(ratio)) {
      ++missing;  // not measured in this run (filtered out or failed)
      return;
    }
    if (ratio >= target) {
      v = "PASS";
      ++pass;
    } else {
      v = "FAIL";
      ++fail;
    }
    std::printf("  %s  %-42s %-22s %6.2f (target >= %.2f)\n", v, what, name.c_str(), ratio, target);
  }
};

std::string Sizes(const std::vector<size_t> &v) {
  std::string s;
  for (size_t n : v) {
    if (!s.empty()) s.push_back(' ');
    s.append(std::to_string(n));
  }
  return s.empty() ? "none" : s;
}

// Which blocks each phase takes, by size, on a tiny image through both ways
// in: what the allocation counters of the benchmarks count.
void PrintAllocBreakdown() {
  // 4 x 2 pixels, 24-bit run-length: one repeat packet of 4, one raw of 4.
  std::vector<uint8_t> f = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0, 0x83, 1, 2, 3, 0x03};
  for (int i = 0; i < 12; ++i) f.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> out(2 * 12);
  std::printf("\nAllocations (block sizes in bytes) on a 4x2 image, second run of each way in:\n");
  MemFile m = MemFile::OverBlock(f.data(), static_cast<int64_t>(f.size()), static_cast<int64_t>(f.size()));
  HXIO h = MemStream(&m, XIOF_READ);
  const int fd = MemFd(f);
  for (int way = 0; way < 2; ++way) {
    for (int pass = 0; pass < 2; ++pass) {
      IFFHANDLE *ph = nullptr;
      std::vector<size_t> open, read, close;
      bench::AllocLogStart();
      CPRC rc;
      if (way == 0) {
        m.pos = 0;
        rc = IffOpenXio(h, &ph, IFFMODE_READ, 0);
      } else {
        lseek(fd, 0, SEEK_SET);
        rc = TgaOpen(fd, &ph, IFFMODE_READ, 0);
      }
      open = bench::AllocLogStop();
      if (rc != CP_OK) break;
      bench::AllocLogStart();
      rc = TgaRead(ph, out.data());
      read = bench::AllocLogStop();
      bench::AllocLogStart();
      TgaClose(ph);
      close = bench::AllocLogStop();
      if (pass == 1)
        std::printf("  %-32s open: %s | TgaRead: %s | close: %s\n",
                    way == 0 ? "IffOpenXio over a memory stream" : "TgaOpen over a memfd", Sizes(open).c_str(),
                    Sizes(read).c_str(), Sizes(close).c_str());
    }
  }
  // Blocks still held after many cycles: what open and close leave behind.
  for (int way = 0; way < 2; ++way) {
    const AllocCounts a0 = AllocSnapshot();
    for (int i = 0; i < 100; ++i) {
      PhaseAllocs pa;
      if (way == 0)
        (void)DecodeXio(h, &m, out.data(), &pa);
      else
        (void)DecodeFile(fd, out.data(), &pa);
    }
    const AllocCounts d = AllocSnapshot() - a0;
    std::printf("  %-32s 100 open/read/close cycles: %" PRIu64 " blocks taken, %" PRIu64 " released\n",
                way == 0 ? "IffOpenXio over a memory stream" : "TgaOpen over a memfd", d.ullAllocs, d.ullFrees);
  }
  if (h != nullptr) XioClose(h);
  if (fd >= 0) close(fd);
}

void PrintSummary() {
  std::printf("\n==== Summary (throughput in MB/s = 10^6 bytes of decoded/encoded pixels per second) ====\n");
  std::printf("%-18s %8s %8s %8s %8s %8s %8s | %6s %6s %6s %6s %6s %6s | %s\n", "decode", "tga_mem", "tga_file",
              "stb", "floor_m", "floor_f", "memcpy", "m/stb", "f/stb", "m/flr", "f/flr", "m/mcp", "f/mcp",
              "allocs open/read/close-frees (mem; file)");
  for (const std::string &name : bench::DecodeCaseNames()) {
    const std::string p = "decode/" + name + "/";
    const double tm = Seconds(p + "tga_mem"), tf = Seconds(p + "tga_file"), ts = Seconds(p + "stb");
    const double fm = Seconds(p + "floor_mem"), ff = Seconds(p + "floor_file");
    const size_t cb = static_cast<size_t>(bench::kWidth) * bench::kHeight * (bench::GetCase(name).outBits / 8);
    const double tc = Seconds(MemcpyName(cb));
    if (std::isnan(tm) && std::isnan(tf) && std::isnan(ts) && std::isnan(fm) && std::isnan(ff)) continue;
    std::string allocs;
    for (const char *k : {"tga_mem", "tga_file"}) {
      auto it = g_allocs.find(p + k);
      if (it == g_allocs.end()) continue;
      char s[96];
      std::snprintf(s, sizeof s, "%s%" PRIu64 "/%" PRIu64 "/%" PRIu64, allocs.empty() ? "" : "; ",
                    it->second.open.ullAllocs, it->second.work.ullAllocs, it->second.close.ullFrees);
      allocs += s;
    }
    std::printf("%-18s %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f | %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f | %s\n",
                name.c_str(), MBps(cb, tm), MBps(cb, tf), MBps(cb, ts), MBps(cb, fm), MBps(cb, ff), MBps(cb, tc),
                ts / tm, ts / tf, fm / tm, ff / tf, tc / tm, tc / tf, allocs.c_str());
  }
  std::printf("(floor_m/floor_f: the file read in 64 KiB blocks from memory / from the memfd, each block copied\n"
              " to the destination; ratios are time(peer)/time(filter), above 1 means the filter is faster)\n\n");

  std::printf("%-18s %8s %8s | %6s %6s | %s\n", "encode", "tga_mem", "stbiw", "t/stbw", "t/mcp",
              "allocs open+attrs/write/close-frees");
  for (const auto &e : kEncodeCases) {
    const std::string p = std::string("encode/") + e.name + "/";
    const double tt = Seconds(p + "tga_mem"), ts = Seconds(p + "stbiw");
    const size_t cb = EncodedPixelBytes(e);
    const double tc = Seconds(MemcpyName(cb));
    if (std::isnan(tt) && std::isnan(ts)) continue;
    std::string allocs;
    auto it = g_allocs.find(p + "tga_mem");
    if (it != g_allocs.end()) {
      char s[96];
      std::snprintf(s, sizeof s, "%" PRIu64 "/%" PRIu64 "/%" PRIu64, it->second.open.ullAllocs,
                    it->second.work.ullAllocs, it->second.close.ullFrees);
      allocs = s;
    }
    std::printf("%-18s %8.0f %8.0f | %6.2f %6.2f | %s\n", e.name, MBps(cb, tt), MBps(cb, ts), ts / tt, tc / tt,
                allocs.c_str());
  }

  // The automatic compression against writing its choice directly: what
  // the decision costs.
  std::printf("\n%-18s %8s %-18s %8s | %s\n", "automatic", "tga_mem", "fixed choice", "tga_mem", "auto/fixed time");
  for (const auto &e : kEncodeCases) {
    if (!e.autoComp) continue;
    std::string fixed(e.name);
    fixed.replace(fixed.find("auto"), 4, e.rle ? "rle" : "raw");
    const double ta = Seconds(std::string("encode/") + e.name + "/tga_mem");
    const double tf = Seconds("encode/" + fixed + "/tga_mem");
    if (std::isnan(ta)) continue;
    const size_t cb = EncodedPixelBytes(e);
    std::printf("%-18s %8.0f %-18s %8.0f | %6.2f\n", e.name, MBps(cb, ta), fixed.c_str(), MBps(cb, tf), ta / tf);
  }

  std::printf("\n==== Targets ====\n");
  Verdict v;
  {
    const std::string p = "decode/rgb24_raw/photo/";
    const double tc = Seconds(MemcpyName(static_cast<size_t>(bench::kWidth) * bench::kHeight * 3));
    v.Check("24-bit raw decode / floor (memory)", "rgb24_raw/photo", Seconds(p + "floor_mem") / Seconds(p + "tga_mem"),
            0.8);
    v.Check("24-bit raw decode / floor (memfd)", "rgb24_raw/photo",
            Seconds(p + "floor_file") / Seconds(p + "tga_file"), 0.8);
    v.Check("24-bit raw decode / memcpy (memory)", "rgb24_raw/photo", tc / Seconds(p + "tga_mem"), 0.5);
    v.Check("24-bit raw decode / memcpy (memfd)", "rgb24_raw/photo", tc / Seconds(p + "tga_file"), 0.5);
  }
  for (const std::string &name : bench::DecodeCaseNames()) {
    const bool alpha = name.rfind("rgba32", 0) == 0;
    const bool rle = name.find("_rle") != std::string::npos;
    if (!rle && !alpha) continue;
    const std::string p = "decode/" + name + "/";
    if (!rle) {
      // Raw 32-bit pixels are a copy: from memory against stb_image, and
      // through the memfd against the floor of reading the file, which
      // stb_image (decoding from memory) does not pay.
      v.Check("32-bit alpha raw decode / stb_image (memory)", name, Seconds(p + "stb") / Seconds(p + "tga_mem"), 1.5);
      v.Check("32-bit alpha raw decode / floor (memfd)", name, Seconds(p + "floor_file") / Seconds(p + "tga_file"),
              0.8);
      continue;
    }
    const char *what = alpha ? "32-bit alpha decode / stb_image (memory)" : "run-length decode / stb_image (memory)";
    v.Check(what, name, Seconds(p + "stb") / Seconds(p + "tga_mem"), 1.5);
    what = alpha ? "32-bit alpha decode / stb_image (memfd)" : "run-length decode / stb_image (memfd)";
    v.Check(what, name, Seconds(p + "stb") / Seconds(p + "tga_file"), 1.5);
  }
  for (const auto &e : kEncodeCases) {
    if (!e.rle || !e.peer) continue;
    const std::string p = std::string("encode/") + e.name + "/";
    v.Check("run-length encode / stb_image_write", e.name, Seconds(p + "stbiw") / Seconds(p + "tga_mem"), 1.5);
  }
  int allocFail = 0, allocSeen = 0;
  for (const auto &[k, a] : g_allocs) {
    if (k.rfind("decode/", 0) != 0) continue;
    ++allocSeen;
    if (a.work.ullAllocs != 0) {
      ++allocFail;
      std::printf("  FAIL  no allocation during decode             %-22s %" PRIu64 " blocks in TgaRead\n", k.c_str(),
                  a.work.ullAllocs);
    }
  }
  if (allocSeen > 0 && allocFail == 0)
    std::printf("  PASS  no allocation during decode             (%d decode benchmarks, 0 blocks in TgaRead)\n",
                allocSeen);
  if (allocFail > 0) ++v.fail; else if (allocSeen > 0) ++v.pass;
  std::printf("\ntargets met: %d, missed: %d, not measured in this run: %d\n", v.pass, v.fail, v.missing);
}

void Tune(benchmark::internal::Benchmark *b) { b->UseRealTime()->Unit(benchmark::kMillisecond); }

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!bench::AllocInterposed()) std::fprintf(stderr, "warning: the allocation counter is not in force\n");

  std::vector<size_t> memcpySizes;
  for (const std::string &name : bench::DecodeCaseNames()) {
    const std::string p = "decode/" + name + "/";
    Tune(benchmark::RegisterBenchmark((p + "tga_mem").c_str(), BM_TgaDecodeMem, name));
    Tune(benchmark::RegisterBenchmark((p + "tga_file").c_str(), BM_TgaDecodeFile, name));
    Tune(benchmark::RegisterBenchmark((p + "stb").c_str(), BM_StbDecode, name));
    Tune(benchmark::RegisterBenchmark((p + "floor_mem").c_str(), BM_FloorMem, name));
    Tune(benchmark::RegisterBenchmark((p + "floor_file").c_str(), BM_FloorFile, name));
  }
  for (const auto &e : kEncodeCases) {
    const std::string p = std::string("encode/") + e.name + "/";
    Tune(benchmark::RegisterBenchmark((p + "tga_mem").c_str(), BM_TgaEncodeMem, e));
    if (e.peer) Tune(benchmark::RegisterBenchmark((p + "stbiw").c_str(), BM_StbEncode, e));
  }
  for (size_t cb : {static_cast<size_t>(bench::kWidth) * bench::kHeight * 4,
                    static_cast<size_t>(bench::kWidth) * bench::kHeight * 3,
                    static_cast<size_t>(bench::kWidth) * bench::kHeight})
    Tune(benchmark::RegisterBenchmark(MemcpyName(cb).c_str(), BM_Memcpy, cb));

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintAllocBreakdown();
  PrintSummary();
  return 0;
}

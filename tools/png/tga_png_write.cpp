// The PNG writer: rows filtered band by band, each band deflated on its own
// thread, the bands joined into the one zlib stream that PNG requires.
//
// Every band is coded first by the fast deflate (tga_png_fastdeflate.cpp),
// whose pieces end on a byte boundary without a final block, ready to be
// joined. Where libdeflate codes the band too, it compresses whole buffers
// only and ends every buffer with a final block: the writer finds the last
// block header of such a piece (zlib's inflate reports block boundaries with
// Z_BLOCK), clears its final bit, and byte-aligns the end with an empty
// stored block (what zlib's Z_SYNC_FLUSH writes). Each band starts without
// history, which costs a few hundred bytes per band. The Adler-32 of the
// whole stream is combined from the bands'.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "tga_png.h"
#include "tga_png_fastdeflate.h"
#include "tga_png_filter.h"

namespace tga::png {
namespace {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t[], FreeDeleter>;

Block AllocBlock(size_t cb) { return Block(static_cast<uint8_t *>(std::malloc(cb == 0 ? 1 : cb))); }

void Put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ---- filters ------------------------------------------------------------------

int FilterType(Filter f) {
  return f == Filter::kSub ? 1 : f == Filter::kUp ? 2 : f == Filter::kAverage ? 3 : f == Filter::kPaeth ? 4 : 0;
}

// Writes the type byte and the filtered row to out[0..n]. prev is the row
// above, or null for the first row of the image. scratch holds n bytes for
// the adaptive choice.
void FilterOne(Filter f, int bpp, const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out, uint8_t *scratch) {
  if (f != Filter::kAdaptive) {
    out[0] = static_cast<uint8_t>(FilterType(f));
    FilterRowWith(FilterPath::kBest, out[0], bpp, cur, prev, n, out + 1);
    return;
  }
  // The usual heuristic: the filter whose bytes, read as signed, sum to the
  // least magnitude. The best so far stays in out, the candidate in scratch.
  uint64_t best = SumAbsWith(FilterPath::kBest, cur, n);
  out[0] = 0;
  std::memcpy(out + 1, cur, n);
  for (int t = 1; t <= 4; ++t) {
    FilterRowWith(FilterPath::kBest, t, bpp, cur, prev, n, scratch);
    const uint64_t s = SumAbsWith(FilterPath::kBest, scratch, n);
    if (s < best) {
      best = s;
      out[0] = static_cast<uint8_t>(t);
      std::memcpy(out + 1, scratch, n);
    }
  }
}

// ---- joining deflate pieces -----------------------------------------------------

// Finds, in a complete raw deflate stream, the bit offset of the last
// block's header and the bit offset just after that block's end code.
bool FindLastBlock(const uint8_t *p, size_t n, uint64_t *pHeaderBit, uint64_t *pEndBit) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  static thread_local uint8_t sink[1 << 16];
  z.next_in = const_cast<Bytef *>(p);
  z.avail_in = static_cast<uInt>(n);
  uint64_t header = 0;
  bool found = false;
  for (;;) {
    z.next_out = sink;
    z.avail_out = sizeof sink;
    int rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // stream ends without a final block
    if (z.data_type & 128) {
      uint64_t bit = static_cast<uint64_t>(n - z.avail_in) * 8 - static_cast<uint64_t>(z.data_type & 7);
      if (z.data_type & 64) {  // just past the end of the final block
        *pHeaderBit = header;
        *pEndBit = bit;
        found = true;
        break;
      }
      header = bit;
    }
  }
  inflateEnd(&z);
  return found;
}

// Turns a complete deflate stream into a piece that another can follow:
// clears the final bit and appends an empty stored block to reach a byte
// boundary. piece has room for 5 more bytes; returns the new size or 0.
size_t OpenPiece(uint8_t *piece, size_t n) {
  uint64_t header = 0, end = 0;
  if (!FindLastBlock(piece, n, &header, &end)) return 0;
  piece[header / 8] &= static_cast<uint8_t>(~(1u << (header % 8)));
  // The stored block's three header bits (0: not final, 00: stored) go
  // right after the end code; the padding to the byte boundary is zero.
  size_t used = static_cast<size_t>((end + 7) / 8);
  if (end % 8 != 0) piece[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
  size_t size = static_cast<size_t>((end + 3 + 7) / 8);
  for (size_t i = used; i < size; ++i) piece[i] = 0;
  piece[size++] = 0x00;
  piece[size++] = 0x00;
  piece[size++] = 0xFF;
  piece[size++] = 0xFF;
  return size;
}

// ---- output -----------------------------------------------------------------------

class ChunkWriter {
 public:
  ChunkWriter(Sink sink, void *ctx) : sink_(sink), ctx_(ctx) {}
  bool ok() const { return ok_; }
  void Raw(const uint8_t *p, size_t n) {
    if (ok_ && n > 0 && !sink_(ctx_, p, n)) ok_ = false;
  }
  void Begin(const char *type, uint32_t length) {
    uint8_t h[8];
    Put32(h, length);
    std::memcpy(h + 4, type, 4);
    Raw(h, 8);
    crc_ = libdeflate_crc32(0, h + 4, 4);
  }
  void Data(const uint8_t *p, size_t n) {
    if (n == 0) return;  // an empty piece changes neither the CRC nor the output
    crc_ = libdeflate_crc32(crc_, p, n);
    Raw(p, n);
  }
  void End() {
    uint8_t c[4];
    Put32(c, crc_);
    Raw(c, 4);
  }
  void Chunk(const char *type, const uint8_t *p, uint32_t n) {
    Begin(type, n);
    Data(p, n);
    End();
  }

 private:
  Sink sink_;
  void *ctx_;
  bool ok_ = true;
  uint32_t crc_ = 0;
};

struct Band {
  uint32_t firstRow = 0;
  uint32_t rows = 0;
  Block data;      // the band's deflate piece
  size_t size = 0;
  uint32_t adler = 1;
  uint64_t rawBytes = 0;
  std::atomic<bool> done{false};  // data, size and adler are set
};

// Level 0: the rows go to the sink as stored deflate blocks straight from
// the image (none filtered unless a filter is asked for), with no band
// buffers and no deflate: the one pass over the pixels computes the Adler-32
// and the chunks' CRC. Blocks hold 65535 bytes of the filtered stream,
// whatever the row boundaries; IDAT chunks hold whole blocks, up to 16384
// of them (about 1 GiB).
Result WriteStored(const Image &img, Filter filter, int bpp, size_t rowBytes, const uint8_t zhead[2],
                   InterruptFn interrupted, ChunkWriter &w) {
  constexpr uint64_t kBlock = 65535;
  constexpr uint64_t kBlocksPerChunk = 16384;
  const uint64_t raw = uint64_t{img.height} * (uint64_t{rowBytes} + 1);
  const uint64_t blocks = (raw + kBlock - 1) / kBlock;
  Block row;
  if (filter != Filter::kNone) {
    row = AllocBlock(2 * rowBytes + 1);
    if (row == nullptr) return Result::Fail(Error::kNoMemory, "out of memory for PNG encoding");
  }
  uint64_t block = 0;        // blocks begun
  uint64_t blockLeft = 0;    // bytes still to come in the current block
  uint32_t adler = 1;
  auto beginBlock = [&]() {
    if (block % kBlocksPerChunk == 0) {
      if (block > 0) w.End();
      const uint64_t first = block, end = std::min(blocks, block + kBlocksPerChunk);
      const uint64_t dataBytes = std::min(raw, end * kBlock) - first * kBlock;
      w.Begin("IDAT", static_cast<uint32_t>(dataBytes + 5 * (end - first) + (first == 0 ? 2 : 0) + (end == blocks ? 4 : 0)));
      if (first == 0) w.Data(zhead, 2);
    }
    const uint64_t size = std::min(kBlock, raw - block * kBlock);
    const uint8_t h[5] = {static_cast<uint8_t>(block + 1 == blocks ? 1 : 0), static_cast<uint8_t>(size),
                          static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(~size), static_cast<uint8_t>(~size >> 8)};
    w.Data(h, 5);
    blockLeft = size;
    ++block;
  };
  auto emit = [&](const uint8_t *p, size_t n) {
    adler = libdeflate_adler32(adler, p, n);
    while (n > 0) {
      if (blockLeft == 0) beginBlock();
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, blockLeft));
      w.Data(p, take);
      blockLeft -= take;
      p += take;
      n -= take;
    }
  };
  for (uint32_t y = 0; y < img.height; ++y) {
    if ((y & 255) == 0) {
      if (interrupted != nullptr && interrupted()) return Result::Fail(Error::kInterrupted, "interrupted");
      if (!w.ok()) return Result::Fail(Error::kWrite, "write failed");
    }
    const uint8_t *cur = img.pixels + static_cast<size_t>(y) * img.stride;
    if (filter == Filter::kNone) {
      static const uint8_t kNoFilter = 0;
      emit(&kNoFilter, 1);
      emit(cur, rowBytes);
    } else {
      FilterOne(filter, bpp, cur, y == 0 ? nullptr : cur - img.stride, rowBytes, row.get(), row.get() + rowBytes + 1);
      emit(row.get(), rowBytes + 1);
    }
  }
  uint8_t trailer[4];
  Put32(trailer, adler);
  w.Data(trailer, 4);
  w.End();
  if (!w.ok()) return Result::Fail(Error::kWrite, "write failed");
  return Result::Ok();
}

}  // namespace

Filter DefaultFilter(uint8_t colourType) {
  // Palette indices have no numeric order for a predictor to follow. For
  // grey and colour the per-row choice gave the smallest files in the
  // benchmark (3 to 4 % below Paeth on every row, photo and flat alike) for
  // a filter pass that costs a fraction of the deflate.
  return colourType == kPalette ? Filter::kNone : Filter::kAdaptive;
}

Result Write(const Image &img, const WriteOptions &opt, Sink sink, void *ctx) {
  if (img.width == 0 || img.height == 0 || img.width > 0x7FFFFFFFu || img.height > 0x7FFFFFFFu)
    return Result::Fail(Error::kUsage, "PNG size out of range");
  if (img.colourType != kGray && img.colourType != kRgb && img.colourType != kPalette && img.colourType != kGrayAlpha &&
      img.colourType != kRgba)
    return Result::Fail(Error::kUsage, "unsupported colour type for writing");
  if (opt.level < kMinLevel || opt.level > kMaxLevel) return Result::Fail(Error::kUsage, "compression level out of range");
  const int bpp = img.colourType == kRgb ? 3 : img.colourType == kRgba ? 4 : img.colourType == kGrayAlpha ? 2 : 1;
  const uint64_t rowBytes64 = uint64_t{img.width} * static_cast<uint64_t>(bpp);
  if (img.stride < rowBytes64 || img.pixels == nullptr) return Result::Fail(Error::kUsage, "rows shorter than the width");
  if (rowBytes64 + 1 > SIZE_MAX / 2) return Result::Fail(Error::kTooLarge, "rows too long");
  const size_t rowBytes = static_cast<size_t>(rowBytes64);
  // Stored data gains nothing from filtering, so level 0 filters only when
  // asked to; the fast level takes Paeth, the best single filter, without
  // trials.
  Filter filter = opt.filter;
  if (filter == Filter::kDefault)
    filter = opt.level == 0 ? Filter::kNone
             : opt.level == 1 && img.colourType != kPalette ? Filter::kPaeth
                                                             : DefaultFilter(img.colourType);

  // Bands: a few per thread so that threads finish together, not so small
  // that restarting without history costs, nor so large that the per-thread
  // buffers grow like the image.
  const uint64_t total = rowBytes64 * img.height;
  const int threadsWanted = std::max(1, opt.threads);
  uint64_t bandBytes = opt.bandBytes;
  if (bandBytes == 0) bandBytes = std::clamp<uint64_t>(total / (static_cast<uint64_t>(threadsWanted) * 3), 256u << 10, 4u << 20);
  uint64_t rowsPerBand64 = std::max<uint64_t>(1, (bandBytes + rowBytes64 - 1) / rowBytes64);
  // A band's piece must fit its IDAT chunk; the bound exceeds the input a little.
  const uint64_t maxRows = std::max<uint64_t>(1, (uint64_t{1} << 30) / (rowBytes64 + 1));
  rowsPerBand64 = std::min<uint64_t>({rowsPerBand64, maxRows, img.height});
  const uint32_t rowsPerBand = static_cast<uint32_t>(rowsPerBand64);
  const uint32_t bandCount = static_cast<uint32_t>((uint64_t{img.height} + rowsPerBand - 1) / rowsPerBand);
  const int threads = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threadsWanted), bandCount));

  std::unique_ptr<Band[]> bands(new (std::nothrow) Band[bandCount]);
  if (bands == nullptr) return Result::Fail(Error::kNoMemory, "out of memory for the PNG bands");
  for (uint32_t b = 0; b < bandCount; ++b) {
    bands[b].firstRow = b * rowsPerBand;
    bands[b].rows = std::min(rowsPerBand, img.height - bands[b].firstRow);
    bands[b].rawBytes = uint64_t{bands[b].rows} * (rowBytes64 + 1);
  }

  ChunkWriter w(sink, ctx);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  w.Raw(kSignature, 8);
  uint8_t ihdr[13];
  Put32(ihdr, img.width);
  Put32(ihdr + 4, img.height);
  ihdr[8] = 8;
  ihdr[9] = img.colourType;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  w.Chunk("IHDR", ihdr, 13);
  if (img.colourType == kPalette) {
    uint8_t plte[256 * 3] = {};
    size_t n = std::min<size_t>(img.paletteEntries, 256);
    for (size_t i = 0; i < n; ++i) std::memcpy(plte + 3 * i, img.palette[i].data(), 3);
    if (n == 0) n = 1;  // a palette image needs a PLTE chunk; one black entry
    w.Chunk("PLTE", plte, static_cast<uint32_t>(3 * n));
    size_t trns = 0;
    for (size_t i = 0; i < n && i < img.paletteAlphaEntries; ++i)
      if (img.paletteAlpha[i] != 255) trns = i + 1;
    if (trns > 0) w.Chunk("tRNS", img.paletteAlpha, static_cast<uint32_t>(trns));
  }
  // The zlib header names the level class (FLEVEL) the way zlib does.
  const uint8_t zhead[2] = {0x78, static_cast<uint8_t>(opt.level <= 1 ? 0x01 : opt.level <= 5 ? 0x5E
                                                       : opt.level == 6 ? 0x9C : 0xDA)};
  if (!w.ok()) return Result::Fail(Error::kWrite, "write failed");

  if (opt.level == 0) {
    Result r = WriteStored(img, filter, bpp, rowBytes, zhead, opt.interrupted, w);
    if (!r.ok()) return r;
    w.Chunk("IEND", nullptr, 0);
    if (!w.ok()) return Result::Fail(Error::kWrite, "write failed");
    return Result::Ok();
  }
  const bool fast = opt.level == 1;

  // Bands are written in order as soon as they and all before them are
  // done, by whichever thread finishes one, so that the compressed output
  // does not pile up and the output is written while others compress. A
  // band that is next in line when it is done is written straight from the
  // thread's buffer (always so on one thread); others wait in a copy.
  std::mutex writeLock;
  uint32_t nextWrite = 0;  // under writeLock
  uLong adler = 1;         // under writeLock
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failure{0};  // 1 no memory, 2 interrupted, 4 write failed
  // Writes band b's piece (writeLock held); false on a write failure.
  auto writeBand = [&](uint32_t b, const uint8_t *data, size_t size) {
    Band &band = bands[b];
    adler = b == 0 ? band.adler : adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes));
    const bool first = b == 0, last = b + 1 == bandCount;
    uint8_t trailer[4];
    Put32(trailer, static_cast<uint32_t>(adler));
    w.Begin("IDAT", static_cast<uint32_t>(size + (first ? 2 : 0) + (last ? 4 : 0)));
    if (first) w.Data(zhead, 2);
    w.Data(data, size);
    if (last) w.Data(trailer, 4);
    w.End();
    if (!w.ok()) {
      failure.store(4);
      stop.store(true);
      return false;
    }
    ++nextWrite;
    return true;
  };
  auto flushLocked = [&]() {
    while (nextWrite < bandCount && bands[nextWrite].done.load(std::memory_order_acquire)) {
      Band &band = bands[nextWrite];
      const bool ok = writeBand(nextWrite, band.data.get(), band.size);
      band.data.reset();
      if (!ok) return;
    }
  };
  auto flush = [&]() {
    std::lock_guard<std::mutex> guard(writeLock);
    flushLocked();
  };
  auto worker = [&]() {
    libdeflate_compressor *comp = fast ? nullptr : libdeflate_alloc_compressor(opt.level);
    const size_t filteredCap = static_cast<size_t>(uint64_t{rowsPerBand} * (rowBytes64 + 1));
    Block filtered = AllocBlock(filteredCap);
    Block scratch = AllocBlock(rowBytes);
    const size_t fastCap = FastDeflateBound(filteredCap) + 8;
    Block fastOut = AllocBlock(fastCap);
    size_t boundCap = comp != nullptr ? libdeflate_deflate_compress_bound(comp, filteredCap) + 8 : 0;
    Block bound = fast ? Block() : AllocBlock(boundCap);
    if ((!fast && (comp == nullptr || bound == nullptr)) || filtered == nullptr || scratch == nullptr || fastOut == nullptr) {
      failure.store(1);
      stop.store(true);
    }
    while (!stop.load(std::memory_order_relaxed)) {
      uint32_t b = next.fetch_add(1);
      if (b >= bandCount) break;
      if (opt.interrupted != nullptr && opt.interrupted()) {
        failure.store(2);
        stop.store(true);
        break;
      }
      Band &band = bands[b];
      uint8_t *out = filtered.get();
      for (uint32_t r = 0; r < band.rows; ++r) {
        const uint32_t y = band.firstRow + r;
        const uint8_t *cur = img.pixels + static_cast<size_t>(y) * img.stride;
        const uint8_t *prev = y == 0 ? nullptr : cur - img.stride;
        FilterOne(filter, bpp, cur, prev, rowBytes, out, scratch.get());
        out += rowBytes + 1;
      }
      const size_t n = static_cast<size_t>(band.rawBytes);
      band.adler = libdeflate_adler32(1, filtered.get(), n);
      const bool lastBand = b + 1 == bandCount;
      // Every level codes the band with the fast deflate first. Where that
      // leaves between 0.5 % and 25 % of the band (levels 10 to 12: always),
      // libdeflate's matches can pay and it codes the band too; the smaller
      // piece is kept. Above 25 % the band is noise-like (photographs), where
      // matches gain little (in the benchmark libdeflate's pieces were
      // larger); below 0.5 % there is little left to gain.
      const uint8_t *piece = fastOut.get();
      size_t size = FastDeflate(filtered.get(), n, lastBand, fastOut.get());
      const bool tryMatches = !fast && (opt.level >= 10 || (size * 200 > n && size * 4 < n));
      if (tryMatches) {
        size_t other = libdeflate_deflate_compress(comp, filtered.get(), n, bound.get(), boundCap - 8);
        if (other != 0 && !lastBand) other = OpenPiece(bound.get(), other);
        if (other != 0 && other < size) {
          piece = bound.get();
          size = other;
        }
      }
      {
        std::lock_guard<std::mutex> guard(writeLock);
        if (nextWrite == b) {
          if (writeBand(b, piece, size)) flushLocked();
          continue;
        }
      }
      band.data = AllocBlock(size);
      if (band.data == nullptr) {
        failure.store(1);
        stop.store(true);
        break;
      }
      std::memcpy(band.data.get(), piece, size);
      band.size = size;
      band.done.store(true, std::memory_order_release);
      flush();
    }
    if (comp != nullptr) libdeflate_free_compressor(comp);
  };
  {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(worker);
      } catch (...) {
        break;  // fewer threads: the others take the bands
      }
    }
    worker();
    for (auto &t : pool) t.join();
  }
  switch (failure.load()) {
    case 1: return Result::Fail(Error::kNoMemory, "out of memory for PNG encoding");
    case 2: return Result::Fail(Error::kInterrupted, "interrupted");
    case 4: return Result::Fail(Error::kWrite, "write failed");
    default: break;
  }

  flush();
  if (nextWrite != bandCount) return Result::Fail(Error::kWrite, "write failed");
  w.Chunk("IEND", nullptr, 0);
  if (!w.ok()) return Result::Fail(Error::kWrite, "write failed");
  return Result::Ok();
}

}  // namespace tga::png

// Shared pieces of the benchmark program: the allocation counter, the test
// images and their Targa files, and the thin wrappers around the peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// ---- Allocation counter (bench_alloc.cpp) ------------------------------
// Every malloc, calloc, realloc and aligned allocation of the process,
// counted by the interposed allocator of this executable.
struct AllocCounts {
  uint64_t ullAllocs = 0;  // blocks obtained (malloc, calloc, realloc to a new block, aligned)
  uint64_t ullFrees = 0;   // blocks released (free of a non-NULL pointer)
  uint64_t ullBytes = 0;   // bytes requested
};
AllocCounts AllocSnapshot();
inline AllocCounts operator-(const AllocCounts &a, const AllocCounts &b) {
  return {a.ullAllocs - b.ullAllocs, a.ullFrees - b.ullFrees, a.ullBytes - b.ullBytes};
}
// Records the sizes of the blocks taken between start and stop (at most 64).
void AllocLogStart();
std::vector<size_t> AllocLogStop();
// Whether the interposition reaches the module (checked once at start).
bool AllocInterposed();

// ---- Images (bench_images.cpp) -----------------------------------------
enum class Content { kPhoto, kFlat };

// One test case: a Targa file in memory and what the filter decodes it to.
struct Case {
  std::string name;      // e.g. "rgb24_rle/photo"
  int width = 0;
  int height = 0;
  int depth = 0;         // Targa pixel depth of the file: 8, 16, 24, 32
  bool rle = false;
  bool colorMapped = false;
  std::vector<uint8_t> file;  // the whole Targa file
  bool alpha = false;         // 32-bit file with varying alpha, read under IFFATTR_TGA_ALPHA
  int outBits = 0;            // 8, 24, or 32 under the alpha attribute: the filter's output depth
  size_t decodedBytes = 0;    // stride x height of the filter's output
};

// The image size of every case.
constexpr int kWidth = 4096;
constexpr int kHeight = 4096;

// Pixels of the content, bottom-up rows, blue green red (3 bytes) or one
// grey/index byte, no padding (4096 is a multiple of 4).
const std::vector<uint8_t> &Pixels24(Content c);
const std::vector<uint8_t> &Pixels8(Content c);
// The same pixels as stb_image_write wants them: top-down, red green blue.
const std::vector<uint8_t> &PixelsRgbTopDown(Content c);
// Alpha of a pixel of the content: a function of its colour, so that runs
// of one colour keep one alpha.
inline uint8_t AlphaOf(const uint8_t *pbBgr) {
  return static_cast<uint8_t>(pbBgr[0] * 3 + pbBgr[1] * 5 + pbBgr[2] * 7);
}
// The colour pixels with that alpha: bottom-up blue, green, red, alpha (the
// filter's 32-bit buffer), and top-down red, green, blue, alpha (stb's).
const std::vector<uint8_t> &Pixels32(Content c);
const std::vector<uint8_t> &PixelsRgbaTopDown(Content c);
// A 256-entry palette (blue, green, red) for colour-mapped files.
const std::vector<uint8_t> &Palette();

// The decode cases, built on first use.
const Case &GetCase(const std::string &name);
std::vector<std::string> DecodeCaseNames();

// ---- Peers (bench_stb.cpp) ---------------------------------------------
// stb_image decode from memory; returns decoded bytes (0 on failure). The
// output block is kept and reused between calls, as a host that decodes many
// images would, so that page faults of a fresh 48 MiB block are not counted
// against the peer.
size_t StbDecode(const uint8_t *pb, size_t cb, int *pw, int *ph, int *pcomp);
// Whether stb_image decodes the file to exactly these bytes.
bool StbDecodeEquals(const uint8_t *pb, size_t cb, const uint8_t *pbExpected, size_t cbExpected);
// stb_image_write TGA into memory (rle 0 or 1); returns the bytes written.
size_t StbWriteTga(const uint8_t *pbRgbTopDown, int w, int h, int comp, bool rle, std::vector<uint8_t> &out);

}  // namespace bench

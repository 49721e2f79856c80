// The PNG writer's row filters: a portable path and SIMD paths (SSE2, and
// AVX2 where the processor has it, chosen at run time). Encoding filters
// have no chain from byte to byte (every prediction uses the unfiltered
// rows), so each type vectorises for any pixel size: the pixel size is only
// the distance to the left neighbour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tga::png {

enum class FilterPath {
  kPortable,
  kSse2,
  kAvx2,
  kBest,  // the fastest this processor runs
};

// Whether this build and processor run the path (kPortable and kBest always).
bool FilterPathAvailable(FilterPath path);

// Filters one row of n bytes with PNG filter type 0 (none) to 4 (Paeth)
// into out (without the type byte). prev is the row above, or null for the
// first row of an image (taken as zeros); bpp is 1 to 4. An unavailable
// path runs as kBest.
void FilterRowWith(FilterPath path, int type, int bpp, const uint8_t *cur, const uint8_t *prev, size_t n,
                   uint8_t *out);

// The sum of the bytes of p, each read as a signed value, in magnitude
// (the usual measure for choosing a row's filter).
uint64_t SumAbsWith(FilterPath path, const uint8_t *p, size_t n);

}  // namespace tga::png

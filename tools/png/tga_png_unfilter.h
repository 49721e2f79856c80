// Reversing PNG's row filters (None, Sub, Up, Average, Paeth) for 1 to 8
// bytes per pixel: a portable path, and on x86 SSE2, SSSE3 and AVX2 paths
// chosen at run time by what the processor has. Every path gives the same
// bytes; the tests compare them on random rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tga::png {

enum class UnfilterPath { kPortable, kSse2, kSsse3, kAvx2 };

// Reverses one row's filter. src and dst may be the same, or dst may lie
// before src (each byte is read before its place is written, and nothing
// past dst[n - 1] is written); prev is the unfiltered row above, or null for
// the first row of an image or pass. bpp is 1, 2, 3, 4, 6 or 8. False for a
// filter type above 4.
using UnfilterFn = bool (*)(uint8_t type, const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n);

// The fastest path this processor runs, for bpp bytes per pixel (resolved
// once per image; the call per row is then one indirect call).
UnfilterFn ChooseUnfilter(size_t bpp);

// A given path (tests and benchmarks); null when the processor lacks it.
UnfilterFn UnfilterWith(UnfilterPath path, size_t bpp);

// Copies a row of 3- or 4-byte pixels (red, green, blue[, alpha]) to dst
// with red and blue swapped, as the Targa writer's blue-green-red wants
// them; src and dst do not overlap. SSSE3 where the processor has it.
void CopySwapRedBlue(const uint8_t *src, uint8_t *dst, size_t pixels, size_t channels);
// The portable form (tests).
void CopySwapRedBluePortable(const uint8_t *src, uint8_t *dst, size_t pixels, size_t channels);

}  // namespace tga::png

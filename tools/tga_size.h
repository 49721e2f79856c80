// Checked size arithmetic of the command-line host: image sizes arrive as
// 32-bit fields of a file and are multiplied in 64 bits; a byte count is
// used as a size_t (allocation, indexing, pointer differences) only when
// both size_t and ptrdiff_t hold it, so a 32-bit build refuses what a 64-bit
// build can allocate instead of truncating it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tga {

constexpr uint64_t kMaxObjectSize =
    uint64_t{SIZE_MAX} < uint64_t{PTRDIFF_MAX} ? uint64_t{SIZE_MAX} : uint64_t{PTRDIFF_MAX};

// a * b * c, false when the product does not fit 64 bits or exceeds limit.
constexpr bool CheckedProduct(uint64_t a, uint64_t b, uint64_t c, uint64_t *pOut, uint64_t limit = kMaxObjectSize) {
  uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc) || abc > limit) return false;
  *pOut = abc;
  return true;
}

// The byte count as a size_t, false above limit (by default what size_t and
// ptrdiff_t of this build hold).
constexpr bool ToSize(uint64_t cb, size_t *pOut, uint64_t limit = kMaxObjectSize) {
  if (cb > limit || cb > kMaxObjectSize) return false;
  *pOut = static_cast<size_t>(cb);
  return true;
}

}  // namespace tga

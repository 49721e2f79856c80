// Internal: byte order of 8-, 16- and 32-bit integers, shared by the typed
// reads and writes of the file I/O primitives and of the XIO streams.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

enum class CpByteOrder { kHost, kLittle, kBig };

// The value with its bytes reversed.
template <typename T>
constexpr T CpByteSwap(T v) noexcept {
  static_assert(std::is_unsigned_v<T>);
  T r = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    r = static_cast<T>((r << 8) | (v & 0xFF));
    v = static_cast<T>(v >> 8);
  }
  return r;
}

// The value whose bytes in memory are those of v in the given order, or back
// (the conversion is its own inverse).
template <CpByteOrder kOrder, typename T>
constexpr T CpToByteOrder(T v) noexcept {
  if constexpr (kOrder == CpByteOrder::kHost) {
    return v;
  } else if constexpr (kOrder == CpByteOrder::kLittle) {
    return std::endian::native == std::endian::little ? v : CpByteSwap(v);
  } else {
    return std::endian::native == std::endian::big ? v : CpByteSwap(v);
  }
}

// Internal: the code page module's generated tables (src/cp/gen/
// gen_unctables.py writes uncbase_cptab.cpp and uncbase_chartab.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace unctab {

// The built-in maps, byte value to code point (0 = no character).
extern const uint16_t kCp437[256];
extern const uint16_t kCp850[256];
extern const uint16_t kCp500[256];
extern const uint16_t kCp437Glyphs[256];
extern const uint16_t kCp850Glyphs[256];

struct UncRange {
  uint16_t usFirst;
  uint16_t usLast;
};
struct UncCaseEntry {
  uint16_t usCode;
  uint16_t usUpper;
  uint16_t usLower;
};

// The Unicode version that filled the case table.
extern const char kUnicodeVersion[];

// XML 1.0 BaseChar, ascending.
inline constexpr size_t kLetterRangeCount = 202;
extern const UncRange kLetterRanges[kLetterRangeCount];

// Simple case mappings, sorted by code point.
extern const UncCaseEntry kCaseTable[];
extern const size_t kCaseCount;

}  // namespace unctab

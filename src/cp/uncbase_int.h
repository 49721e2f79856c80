// Internal: what the code page module offers the text layer of the streams
// (and shares with its own files): reading a map in place, code point to
// byte through a map, and the lenient UTF-8 of the text conversions. The
// text layer keeps a map from UncQueryCpMap in its layer and calls only
// these; the module's record layout and tables stay behind them. Nothing
// here writes a trace record.
//
// A registered map lives as long as the process, but registering its number
// again rewrites it in place while other threads may read it: every entry is
// therefore read and written as a relaxed atomic, so a reader sees each
// entry either before or after the rewrite, never torn.
#pragma once

#include <cstdint>

// A relaxed atomic load or store of one field of a definition that a
// registration may rewrite (GCC and Clang builtins: they also take the
// const objects of the built-in tables and whole small records).
template <typename T>
inline T UncLoad(const T &ref) noexcept {
  T value;
  __atomic_load(&ref, &value, __ATOMIC_RELAXED);
  return value;
}
template <typename T>
inline void UncStore(T &ref, T value) noexcept {
  __atomic_store(&ref, &value, __ATOMIC_RELAXED);
}

// The code point of byte b in a map of 256 code points (0: no character).
inline uint16_t UncMapCode(const uint16_t *pMap, uint8_t b) noexcept { return UncLoad(pMap[b]); }

// Code point to byte through a map: the first byte whose entry holds the
// code point. A registered map answers from its sorted pairs and direct
// range; any other map is searched from byte 0 upwards. False when no entry
// holds it. Code points U+F700 to U+F7FF are looked up like any other.
bool UncMapByte(const uint16_t *pMap, uint16_t usCode, uint8_t *pbByte) noexcept;

// The map of the strings of XioPutStringCp: the registered map of a number,
// and for 437 the built-in map as long as nobody registered that number.
// nullptr when there is none.
const uint16_t *UncStringMap(int32_t lNumber) noexcept;

// ---- Lenient UTF-8 ----------------------------------------------------------
// A first byte 1110xxxx takes two more bytes, 110xxxxx one more, any other
// byte is the code point of its own value; continuation bytes are not
// checked. No byte order mark is written or expected.

// The bytes of the character whose first byte is b0: 1, 2 or 3.
constexpr int UncUtf8Size(uint8_t b0) noexcept {
  return (b0 & 0xF0u) == 0xE0u ? 3 : ((b0 & 0xE0u) == 0xC0u ? 2 : 1);
}

// The code point of the UncUtf8Size(pb[0]) bytes at pb.
constexpr uint16_t UncUtf8Decode(const uint8_t *pb) noexcept {
  switch (UncUtf8Size(pb[0])) {
    case 3:
      return static_cast<uint16_t>(((pb[0] & 0x0Fu) << 12) | ((pb[1] & 0x3Fu) << 6) | (pb[2] & 0x3Fu));
    case 2:
      return static_cast<uint16_t>(((pb[0] & 0x1Fu) << 6) | (pb[1] & 0x3Fu));
    default:
      return pb[0];
  }
}

// Decodes one character of a NUL-terminated string at p and advances p.
// False at the terminating NUL or at a sequence that the NUL cuts short,
// leaving p where it was.
inline bool UncUtf8Next(const char *&p, uint16_t &usCode) noexcept {
  const auto *pb = reinterpret_cast<const uint8_t *>(p);
  const int cb = UncUtf8Size(pb[0]);
  for (int i = 0; i < cb; ++i)
    if (pb[i] == 0) return false;
  usCode = UncUtf8Decode(pb);
  p += cb;
  return true;
}

// Writes the UTF-8 bytes of a code point (one to three) at pb and returns
// their number.
inline int UncUtf8Put(uint16_t c, uint8_t *pb) noexcept {
  if (c < 0x80) {
    pb[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    pb[0] = static_cast<uint8_t>(0xC0u + (c >> 6));
    pb[1] = static_cast<uint8_t>(0x80u + (c & 0x3Fu));
    return 2;
  }
  pb[0] = static_cast<uint8_t>(0xE0u + (c >> 12));
  pb[1] = static_cast<uint8_t>(0x80u + ((c >> 6) & 0x3Fu));
  pb[2] = static_cast<uint8_t>(0x80u + (c & 0x3Fu));
  return 3;
}

// Byte-order helpers of the Targa filter: 16- and 32-bit integers and single
// bytes read and written through an XIO stream in a chosen byte order. Each
// reports success as a flag (writes) or gives 0 (reads) instead of a code.
#include <cstddef>

#include "cprc.h"
#include "xio.h"

namespace {

// Builds the whole value in a local buffer and hands it over in one XioWrite call. The shifts work
// on the value, not on its memory, so the result doesn't depend on the host's own byte order.
template <typename T>
uint32_t TgWriteValue(HXIO hXio, T value, bool fBigEndian) noexcept {
  constexpr int32_t kBytes = static_cast<int32_t>(sizeof(T));
  uint8_t ab[sizeof(T)];
  for (int32_t i = 0; i < kBytes; ++i) {
    // For the 16-bit value 0x1234, big-endian shifts by 8 and then 0, giving 12 34; little-endian
    // shifts by 0 and then 8, giving 34 12.
    int32_t iShift = 8 * (fBigEndian ? kBytes - 1 - i : i);
    ab[i] = static_cast<uint8_t>((value >> iShift) & 0xFFu);
  }
  // Starts at 0 so that a write that leaves the count untouched is reported as failed; the flag
  // rests on this count alone.
  int32_t cbWritten = 0;
  XioWrite(hXio, ab, kBytes, &cbWritten);
  return cbWritten == kBytes ? 1u : 0u;
}

template <typename T>
T TgReadValue(HXIO hXio, bool fBigEndian) noexcept {
  constexpr int32_t kBytes = static_cast<int32_t>(sizeof(T));
  uint8_t ab[sizeof(T)] = {};
  int32_t cbRead = 0;
  XioRead(hXio, ab, kBytes, &cbRead);
  // A partly filled buffer is never decoded. The caller sees the same 0 for a short read as for a
  // stored zero.
  if (cbRead != kBytes) return 0;
  uint32_t ulValue = 0;
  for (int32_t i = 0; i < kBytes; ++i) {
    int32_t iShift = 8 * (fBigEndian ? kBytes - 1 - i : i);
    // The byte is widened to unsigned before the shift: as a promoted int, 0x80 or more shifted by
    // 24 would reach the sign bit.
    ulValue |= static_cast<uint32_t>(ab[i]) << iShift;
  }
  return static_cast<T>(ulValue);
}

}  // namespace

extern "C" CPAPI uint32_t XioWriteLongLE(HXIO hXio, uint32_t ulValue) noexcept {
  return TgWriteValue<uint32_t>(hXio, ulValue, false);
}

extern "C" CPAPI uint32_t XioWriteLongBE(HXIO hXio, uint32_t ulValue) noexcept {
  return TgWriteValue<uint32_t>(hXio, ulValue, true);
}

// Any nonzero flag selects big-endian, not just 1.
extern "C" CPAPI uint32_t XioWriteLongEndian(HXIO hXio, uint32_t ulValue, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioWriteLongBE(hXio, ulValue) : XioWriteLongLE(hXio, ulValue);
}

extern "C" CPAPI uint32_t XioWriteShortLE(HXIO hXio, uint16_t usValue) noexcept {
  return TgWriteValue<uint16_t>(hXio, usValue, false);
}

extern "C" CPAPI uint32_t XioWriteShortBE(HXIO hXio, uint16_t usValue) noexcept {
  return TgWriteValue<uint16_t>(hXio, usValue, true);
}

extern "C" CPAPI uint32_t XioWriteShortEndian(HXIO hXio, uint16_t usValue, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioWriteShortBE(hXio, usValue) : XioWriteShortLE(hXio, usValue);
}

// With a single byte the shift is 0 in either order, so the order passed here has no effect.
extern "C" CPAPI uint32_t XioWriteOctet(HXIO hXio, uint8_t bValue) noexcept {
  return TgWriteValue<uint8_t>(hXio, bValue, false);
}

extern "C" CPAPI uint32_t XioReadLongLE(HXIO hXio) noexcept { return TgReadValue<uint32_t>(hXio, false); }

extern "C" CPAPI uint32_t XioReadLongBE(HXIO hXio) noexcept { return TgReadValue<uint32_t>(hXio, true); }

extern "C" CPAPI uint32_t XioReadLongEndian(HXIO hXio, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioReadLongBE(hXio) : XioReadLongLE(hXio);
}

extern "C" CPAPI uint16_t XioReadShortLE(HXIO hXio) noexcept { return TgReadValue<uint16_t>(hXio, false); }

extern "C" CPAPI uint16_t XioReadShortBE(HXIO hXio) noexcept { return TgReadValue<uint16_t>(hXio, true); }

// Stream bytes 12 34 give 0x1234 with a nonzero flag and 0x3412 with 0.
extern "C" CPAPI uint16_t XioReadShortEndian(HXIO hXio, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioReadShortBE(hXio) : XioReadShortLE(hXio);
}

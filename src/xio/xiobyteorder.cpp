// Byte-order helpers of the XIO streams: 16- and 32-bit integers and single
// bytes read and written through a stream in a chosen byte order. Each
// reports success as a flag (writes) or gives 0 (reads) instead of a code;
// the stream's own code is not passed on.
#include <cstring>

#include "cp/cpbyteorder.h"
#include "cprc.h"
#include "xio.h"

namespace {

// One XioWrite of the value's bytes in the given order: 1 when all arrived.
template <CpByteOrder kOrder, typename T>
uint32_t XiWriteValue(HXIO hXio, T value) noexcept {
  const T v = CpToByteOrder<kOrder>(value);
  uint8_t ab[sizeof(T)];
  std::memcpy(ab, &v, sizeof ab);
  int32_t cbWritten = 0;
  (void)XioWrite(hXio, ab, sizeof ab, &cbWritten);
  return cbWritten == static_cast<int32_t>(sizeof ab) ? 1u : 0u;
}

// One XioRead of the value's bytes in the given order: 0 unless all arrived.
template <CpByteOrder kOrder, typename T>
T XiReadValue(HXIO hXio) noexcept {
  uint8_t ab[sizeof(T)] = {};
  int32_t cbRead = 0;
  (void)XioRead(hXio, ab, sizeof ab, &cbRead);
  if (cbRead != static_cast<int32_t>(sizeof ab)) return 0;
  T v;
  std::memcpy(&v, ab, sizeof v);
  return CpToByteOrder<kOrder>(v);
}

}  // namespace

extern "C" CPAPI uint32_t XioWriteLongLE(HXIO hXio, uint32_t ulValue) noexcept {
  return XiWriteValue<CpByteOrder::kLittle>(hXio, ulValue);
}

extern "C" CPAPI uint32_t XioWriteLongBE(HXIO hXio, uint32_t ulValue) noexcept {
  return XiWriteValue<CpByteOrder::kBig>(hXio, ulValue);
}

extern "C" CPAPI uint32_t XioWriteLongEndian(HXIO hXio, uint32_t ulValue, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioWriteLongBE(hXio, ulValue) : XioWriteLongLE(hXio, ulValue);
}

extern "C" CPAPI uint32_t XioWriteShortLE(HXIO hXio, uint16_t usValue) noexcept {
  return XiWriteValue<CpByteOrder::kLittle>(hXio, usValue);
}

extern "C" CPAPI uint32_t XioWriteShortBE(HXIO hXio, uint16_t usValue) noexcept {
  return XiWriteValue<CpByteOrder::kBig>(hXio, usValue);
}

extern "C" CPAPI uint32_t XioWriteShortEndian(HXIO hXio, uint16_t usValue, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioWriteShortBE(hXio, usValue) : XioWriteShortLE(hXio, usValue);
}

extern "C" CPAPI uint32_t XioWriteOctet(HXIO hXio, uint8_t bValue) noexcept {
  return XiWriteValue<CpByteOrder::kHost>(hXio, bValue);
}

extern "C" CPAPI uint32_t XioReadLongLE(HXIO hXio) noexcept { return XiReadValue<CpByteOrder::kLittle, uint32_t>(hXio); }

extern "C" CPAPI uint32_t XioReadLongBE(HXIO hXio) noexcept { return XiReadValue<CpByteOrder::kBig, uint32_t>(hXio); }

extern "C" CPAPI uint32_t XioReadLongEndian(HXIO hXio, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioReadLongBE(hXio) : XioReadLongLE(hXio);
}

extern "C" CPAPI uint16_t XioReadShortLE(HXIO hXio) noexcept { return XiReadValue<CpByteOrder::kLittle, uint16_t>(hXio); }

extern "C" CPAPI uint16_t XioReadShortBE(HXIO hXio) noexcept { return XiReadValue<CpByteOrder::kBig, uint16_t>(hXio); }

extern "C" CPAPI uint16_t XioReadShortEndian(HXIO hXio, uint32_t fBigEndian) noexcept {
  return fBigEndian != 0 ? XioReadShortBE(hXio) : XioReadShortLE(hXio);
}

// Shared helpers of the stream tests: the position of a stream beyond what
// the 32-bit interface can report.
#pragma once

#include <cstdint>

#include "xio.h"
#include "xio/xio_pvt.h"

namespace xiotest {

// The top layer's 64-bit position less its origin base: what XioTell reports
// before it is cut to 32 bits, for streams without text-layer pushback.
inline int64_t Tell64(HXIO hXio) {
  PXIOLAYER pLayer = XiTopLayer(hXio);
  if (pLayer == nullptr || pLayer->pfnTell == nullptr) return -1;
  const int64_t ll = pLayer->pfnTell(pLayer);
  return ll < 0 ? -1 : ll - pLayer->lOriginBase;
}

}  // namespace xiotest

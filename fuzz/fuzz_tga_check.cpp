// Fuzz target: the format test a host runs on the first bytes of any file.
// The block is handed over in a heap allocation of exactly its size, so a
// read behind it is a sanitizer report; for blocks that hold a whole header
// the answer is compared with the rule written out independently here.
#include <cstring>

#include "fuzz_util.h"
#include "ifftga.h"

namespace {

int ExpectedCheck(const uint8_t *pb) {
  int candidate = 0;
  switch (pb[2]) {
    case 0: case 1: case 2: case 3: case 9: case 10: case 11: case 32: case 33:
      candidate = 1;
      break;
    default:
      break;
  }
  static const char *const kForeign[] = {"MM", "II", "BM", "BA", "  "};
  for (const char *psz : kForeign)
    if (pb[0] == static_cast<uint8_t>(psz[0]) && pb[1] == static_cast<uint8_t>(psz[1])) candidate = 0;
  if (pb[1] > 1) candidate = 0;
  switch (pb[16]) {
    case 8: case 15: case 16: case 24: case 32:
      return candidate;
    default:
      return 0;
  }
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint32_t cb = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  const int r1 = TgaCheck(data, cb);
  FZ_CHECK(r1 == 0 || r1 == 1);
  FZ_CHECK(IffCheck(data, cb) == r1);
  FZ_CHECK(_IffCheck(data, cb) == r1);
  if (size < 4) FZ_CHECK(r1 == 0);
  if (size >= 17) FZ_CHECK(r1 == ExpectedCheck(data));
  // Every shorter prefix is a block of its own, again exactly sized.
  if (size > 0 && size <= 32) {
    for (size_t n = 0; n < size; ++n) {
      auto *pb = new uint8_t[n == 0 ? 1 : n];
      std::memcpy(pb, data, n);
      const int r = TgaCheck(n == 0 ? nullptr : pb, static_cast<uint32_t>(n));
      FZ_CHECK(r == 0 || r == 1);
      if (n < 4) FZ_CHECK(r == 0);
      delete[] pb;
    }
  }
  return 0;
}

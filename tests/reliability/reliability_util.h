// Helpers shared by the reliability tests: 32-bit attributes of a filter
// handle and the whole content of a file descriptor.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "cprc.h"
#include "ifftga.h"

namespace reliability {

inline CPRC SetInt(IFFHANDLE *h, uint32_t id, int32_t v) { return TgaSetAttr(h, id, sizeof v, &v); }

// The attribute's value, -1 when the query fails.
inline int32_t QueryInt(IFFHANDLE *h, uint32_t id) {
  int32_t v = -1;
  return TgaQueryAttr(h, id, sizeof v, &v) == CP_OK ? v : -1;
}

// Everything the file holds, read without moving its position.
inline std::vector<uint8_t> FdContent(int fd) {
  std::vector<uint8_t> v;
  uint8_t ab[16384];
  off_t off = 0;
  ssize_t n;
  while ((n = pread(fd, ab, sizeof ab, off)) > 0) {
    v.insert(v.end(), ab, ab + n);
    off += n;
  }
  return v;
}

}  // namespace reliability

// Asks for transparent huge pages on a large block: a fresh 48 MiB image
// otherwise costs some 12000 page faults, a good part of a conversion's time.
// Only advice: the block works the same where the kernel declines.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tga {

inline void AdviseHugePages(void *p, size_t cb) {
  constexpr size_t kPage = 4096;
  if (cb < (size_t{4} << 20)) return;
  uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~uintptr_t{kPage - 1};
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + cb) & ~uintptr_t{kPage - 1};
  if (end > a) madvise(reinterpret_cast<void *>(a), end - a, MADV_HUGEPAGE);
}

}  // namespace tga

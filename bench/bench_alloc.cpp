// Counting allocator: the malloc family of this executable, which preempts
// the C library's for the whole process (the module included, since it takes
// its blocks through calloc/malloc/realloc behind its memory hooks). Each
// call is passed to glibc's own entry points and counted, so a benchmark can
// tell how many blocks a decode or an encode took.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t m);
void *__libc_realloc(void *p, size_t n);
void __libc_free(void *p);
void *__libc_memalign(size_t a, size_t n);
}

namespace {
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_frees{0};
std::atomic<uint64_t> g_bytes{0};

// Sizes of the blocks taken while the log is on (single-threaded use).
std::atomic<bool> g_logOn{false};
size_t g_logSizes[64];
std::atomic<size_t> g_logCount{0};

inline void CountAlloc(void *p, size_t n) {
  if (p == nullptr) return;
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(n, std::memory_order_relaxed);
  if (g_logOn.load(std::memory_order_relaxed)) {
    const size_t i = g_logCount.fetch_add(1, std::memory_order_relaxed);
    if (i < sizeof g_logSizes / sizeof g_logSizes[0]) g_logSizes[i] = n;
  }
}
}  // namespace

extern "C" {

void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  CountAlloc(p, n);
  return p;
}

void *calloc(size_t n, size_t m) {
  void *p = __libc_calloc(n, m);
  CountAlloc(p, n * m);
  return p;
}

void *realloc(void *p, size_t n) {
  void *q = __libc_realloc(p, n);
  // A realloc counts as an allocation: it may move and copy the block.
  if (q != nullptr) CountAlloc(q, n);
  if (p != nullptr && (q != nullptr || n == 0)) g_frees.fetch_add(1, std::memory_order_relaxed);
  return q;
}

void free(void *p) {
  if (p != nullptr) g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}

void *memalign(size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  CountAlloc(p, n);
  return p;
}

void *aligned_alloc(size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  CountAlloc(p, n);
  return p;
}

int posix_memalign(void **pp, size_t a, size_t n) {
  if (a < sizeof(void *) || (a & (a - 1)) != 0) return EINVAL;
  void *p = __libc_memalign(a, n);
  if (p == nullptr) return ENOMEM;
  CountAlloc(p, n);
  *pp = p;
  return 0;
}

}  // extern "C"

namespace bench {

AllocCounts AllocSnapshot() {
  return {g_allocs.load(std::memory_order_relaxed), g_frees.load(std::memory_order_relaxed),
          g_bytes.load(std::memory_order_relaxed)};
}

void AllocLogStart() {
  g_logCount.store(0);
  g_logOn.store(true);
}

std::vector<size_t> AllocLogStop() {
  g_logOn.store(false);
  const size_t n = std::min<size_t>(g_logCount.load(), sizeof g_logSizes / sizeof g_logSizes[0]);
  return std::vector<size_t>(g_logSizes, g_logSizes + n);
}

bool AllocInterposed() {
  // The call goes through the PLT like the module's; when this executable's
  // malloc is the one in force, the counter moves.
  const AllocCounts before = AllocSnapshot();
  void *volatile p = std::malloc(64);
  std::free(p);
  const AllocCounts after = AllocSnapshot();
  return after.ullAllocs == before.ullAllocs + 1;
}

}  // namespace bench

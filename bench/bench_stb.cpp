// The peers: stb_image (decode) and stb_image_write (TGA, raw and
// run-length), compiled into this file from Debian's libstb-dev headers.
// stb_image returns a fresh block for every image; its allocator here keeps
// large blocks and hands them out again, so that the peer is measured on
// decoding rather than on the page faults of a new 48 MiB block (the filter
// decodes into a buffer that the host provides and keeps).
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_common.h"

namespace {

constexpr size_t kKeepFrom = 1u << 20;

struct Kept {
  void *p;
  size_t cb;
  bool used;
};
Kept g_kept[8];

void *KeepAlloc(size_t cb) {
  if (cb >= kKeepFrom) {
    for (auto &k : g_kept) {
      if (k.p != nullptr && !k.used && k.cb >= cb && k.cb <= 2 * cb) {
        k.used = true;
        return k.p;
      }
    }
    void *p = std::malloc(cb);
    if (p == nullptr) return nullptr;
    for (auto &k : g_kept) {
      if (k.p == nullptr) {
        k = {p, cb, true};
        return p;
      }
    }
    return p;
  }
  return std::malloc(cb);
}

Kept *FindKept(void *p) {
  if (p == nullptr) return nullptr;
  for (auto &k : g_kept)
    if (k.p == p) return &k;
  return nullptr;
}

void KeepFree(void *p) {
  if (Kept *k = FindKept(p)) {
    k->used = false;
    return;
  }
  std::free(p);
}

void *KeepRealloc(void *p, size_t cb) {
  Kept *k = FindKept(p);
  if (k == nullptr && cb < kKeepFrom) return std::realloc(p, cb);
  if (k != nullptr && k->cb >= cb) return p;
  void *q = KeepAlloc(cb);
  if (q == nullptr) return nullptr;
  if (p != nullptr) {
    const size_t cbOld = k != nullptr ? k->cb : malloc_usable_size(p);
    std::memcpy(q, p, cbOld < cb ? cbOld : cb);
    KeepFree(p);
  }
  return q;
}

}  // namespace

#define STBI_MALLOC(sz) KeepAlloc(sz)
#define STBI_REALLOC(p, newsz) KeepRealloc(p, newsz)
#define STBI_FREE(p) KeepFree(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include "stb_image.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace bench {

size_t StbDecode(const uint8_t *pb, size_t cb, int *pw, int *ph, int *pcomp) {
  stbi_uc *out = stbi_load_from_memory(pb, static_cast<int>(cb), pw, ph, pcomp, 0);
  if (out == nullptr) return 0;
  const size_t n = static_cast<size_t>(*pw) * *ph * *pcomp;
  // Touch the result so that nothing of the decode can be left out.
  volatile stbi_uc sink = out[n - 1];
  (void)sink;
  stbi_image_free(out);
  return n;
}

bool StbDecodeEquals(const uint8_t *pb, size_t cb, const uint8_t *pbExpected, size_t cbExpected) {
  int w = 0, h = 0, comp = 0;
  stbi_uc *out = stbi_load_from_memory(pb, static_cast<int>(cb), &w, &h, &comp, 0);
  if (out == nullptr) return false;
  const bool ok = static_cast<size_t>(w) * h * comp == cbExpected && std::memcmp(out, pbExpected, cbExpected) == 0;
  stbi_image_free(out);
  return ok;
}

namespace {
struct Sink {
  std::vector<uint8_t> *out;
  size_t used;
};
void SinkWrite(void *ctx, void *data, int size) {
  auto *s = static_cast<Sink *>(ctx);
  if (s->used + static_cast<size_t>(size) > s->out->size()) s->out->resize((s->used + size) * 2);
  std::memcpy(s->out->data() + s->used, data, static_cast<size_t>(size));
  s->used += static_cast<size_t>(size);
}
}  // namespace

size_t StbWriteTga(const uint8_t *pbRgbTopDown, int w, int h, int comp, bool rle, std::vector<uint8_t> &out) {
  stbi_write_tga_with_rle = rle ? 1 : 0;
  Sink s{&out, 0};
  if (stbi_write_tga_to_func(SinkWrite, &s, w, h, comp, pbRgbTopDown) == 0) return 0;
  return s.used;
}

}  // namespace bench

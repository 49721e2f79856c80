// PNG unfiltering, portable and in SIMD. Sub, Average and Paeth depend on
// the pixel to the left, so the SIMD forms run along the row one pixel at a
// time with the pixel's bytes side by side in a register (Sub of 1, 2, 4 and
// 8 bytes per pixel adds up 16 bytes at once as a prefix sum); Up has no
// such chain and takes 16 (SSE2) or 32 (AVX2) bytes a step.
//
// In-place use: dst may equal src or lie before it. Every form reads a
// pixel's (or block's) source bytes before it writes the same number of
// bytes at an address no higher, and writes nothing past dst[n - 1].
#include "tga_png_unfilter.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#define TGA_PNG_X86 1
#include <immintrin.h>
#endif

namespace tga::png {
namespace {

// ---- portable ----------------------------------------------------------------

template <size_t kBpp>
void SubP(const uint8_t *src, uint8_t *dst, size_t n) {
  const size_t head = n < kBpp ? n : kBpp;
  for (size_t i = 0; i < head; ++i) dst[i] = src[i];
  for (size_t i = kBpp; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - kBpp]);
}

void UpP(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

void NoneP(const uint8_t *src, uint8_t *dst, size_t n) {
  if (dst != src) std::memmove(dst, src, n);
}

template <size_t kBpp>
void AverageP(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  const size_t head = n < kBpp ? n : kBpp;
  if (prev == nullptr) {
    for (size_t i = 0; i < head; ++i) dst[i] = src[i];
    for (size_t i = kBpp; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + (dst[i - kBpp] >> 1));
    return;
  }
  for (size_t i = 0; i < head; ++i) dst[i] = static_cast<uint8_t>(src[i] + (prev[i] >> 1));
  for (size_t i = kBpp; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + ((dst[i - kBpp] + prev[i]) >> 1));
}

template <size_t kBpp>
void PaethP(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  const size_t head = n < kBpp ? n : kBpp;
  for (size_t i = 0; i < head; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
  for (size_t i = kBpp; i < n; ++i) {
    const int a = dst[i - kBpp], b = prev[i], c = prev[i - kBpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    dst[i] = static_cast<uint8_t>(src[i] + pred);
  }
}

// The row above the first is zero: Up is None, Paeth is Sub, Average adds
// half the left neighbour.
template <size_t kBpp>
bool UnfilterPortable(uint8_t type, const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  switch (type) {
    case 0: NoneP(src, dst, n); return true;
    case 1: SubP<kBpp>(src, dst, n); return true;
    case 2:
      if (prev == nullptr)
        NoneP(src, dst, n);
      else
        UpP(src, dst, prev, n);
      return true;
    case 3: AverageP<kBpp>(src, dst, prev, n); return true;
    case 4:
      if (prev == nullptr)
        SubP<kBpp>(src, dst, n);
      else
        PaethP<kBpp>(src, dst, prev, n);
      return true;
    default: return false;
  }
}

#ifdef TGA_PNG_X86

// ---- SSE2 / SSSE3 / AVX2 -----------------------------------------------------

// One pixel of kBpp bytes in the low bytes of a register. Pixels of 3 and
// 6 bytes are put together from loads of their exact size in a general
// register: a wider load would read past the row, and a copy through memory
// would stall on store forwarding.
template <size_t kBpp>
inline __m128i LoadPx(const uint8_t *p) {
  if constexpr (kBpp == 1) return _mm_cvtsi32_si128(p[0]);
  if constexpr (kBpp == 2 || kBpp == 3) {
    uint16_t lo;
    std::memcpy(&lo, p, 2);
    if constexpr (kBpp == 2) return _mm_cvtsi32_si128(lo);
    return _mm_cvtsi32_si128(static_cast<int>(lo | uint32_t{p[2]} << 16));
  }
  if constexpr (kBpp == 4 || kBpp == 6) {
    uint32_t lo;
    std::memcpy(&lo, p, 4);
    if constexpr (kBpp == 4) return _mm_cvtsi32_si128(static_cast<int>(lo));
    uint16_t hi;
    std::memcpy(&hi, p + 4, 2);
    return _mm_cvtsi64_si128(static_cast<long long>(lo | uint64_t{hi} << 32));
  }
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));  // kBpp == 8
}
template <size_t kBpp>
inline void StorePx(uint8_t *p, __m128i x) {
  if constexpr (kBpp <= 4) {
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    if constexpr (kBpp == 1) p[0] = static_cast<uint8_t>(v);
    if constexpr (kBpp == 2 || kBpp == 3) {
      const uint16_t lo = static_cast<uint16_t>(v);
      std::memcpy(p, &lo, 2);
      if constexpr (kBpp == 3) p[2] = static_cast<uint8_t>(v >> 16);
    }
    if constexpr (kBpp == 4) std::memcpy(p, &v, 4);
  } else if constexpr (kBpp == 6) {
    const uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
    const uint32_t lo = static_cast<uint32_t>(v);
    const uint16_t hi = static_cast<uint16_t>(v >> 32);
    std::memcpy(p, &lo, 4);
    std::memcpy(p + 4, &hi, 2);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), x);
  }
}

// The last pixel of a 16-byte block, repeated over the register.
template <size_t kBpp>
inline __m128i LastPx(__m128i r) {
  if constexpr (kBpp == 8) return _mm_unpackhi_epi64(r, r);
  if constexpr (kBpp == 4) return _mm_shuffle_epi32(r, 0xFF);
  if constexpr (kBpp == 2) return _mm_shuffle_epi32(_mm_shufflehi_epi16(r, 0xFF), 0xFF);
  r = _mm_unpackhi_epi8(r, r);  // kBpp == 1
  return _mm_shuffle_epi32(_mm_shufflehi_epi16(r, 0xFF), 0xFF);
}

// Sub of 1, 2, 4 or 8 bytes per pixel: each 16-byte block is a prefix sum
// over its pixels plus the last pixel of the block before.
template <size_t kBpp>
void SubPrefix(const uint8_t *src, uint8_t *dst, size_t n) {
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, kBpp));
    if constexpr (kBpp < 8) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * kBpp));
    if constexpr (kBpp < 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * kBpp));
    if constexpr (kBpp < 2) x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), x);
    carry = LastPx<kBpp>(x);
  }
  if (i == n) return;
  if (i == 0) {
    SubP<kBpp>(src, dst, n);
    return;
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - kBpp]);
}

// Sub of 3 or 6 bytes per pixel, a pixel at a time.
template <size_t kBpp>
void SubPixel(const uint8_t *src, uint8_t *dst, size_t n) {
  __m128i a = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kBpp <= n; i += kBpp) {
    a = _mm_add_epi8(a, LoadPx<kBpp>(src + i));
    StorePx<kBpp>(dst + i, a);
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + (i >= kBpp ? dst[i - kBpp] : 0));
}

template <size_t kBpp>
void SubSse2(const uint8_t *src, uint8_t *dst, size_t n) {
  if constexpr (kBpp == 3 || kBpp == 6)
    SubPixel<kBpp>(src, dst, n);
  else
    SubPrefix<kBpp>(src, dst, n);
}

void UpSse2(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_add_epi8(x, b));
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

__attribute__((target("avx2"))) void UpAvx2(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_add_epi8(x, b));
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

// Average: (a + b) >> 1 is the rounded-up mean of pavgb less the low bit
// that rounding added. With a = 0 for the first pixel this is b >> 1.
template <size_t kBpp>
void AverageSse2(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kBpp <= n; i += kBpp) {
    const __m128i b = LoadPx<kBpp>(prev + i);
    // x + pavgb(a, b) - ((a ^ b) & 1): three steps from a to the next a.
    const __m128i up = _mm_add_epi8(LoadPx<kBpp>(src + i), _mm_avg_epu8(a, b));
    a = _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), one));
    StorePx<kBpp>(dst + i, a);
  }
  for (; i < n; ++i)
    dst[i] = static_cast<uint8_t>(src[i] + (((i >= kBpp ? dst[i - kBpp] : 0) + prev[i]) >> 1));
}

// |x| of 16-bit lanes: SSE2 has no instruction for it, SSSE3 has pabsw.
struct AbsSse2 {
  __m128i operator()(__m128i x) const { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
};
struct AbsSsse3 {
  __attribute__((target("ssse3"))) __m128i operator()(__m128i x) const { return _mm_abs_epi16(x); }
};

// Paeth on 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; the
// predictor is a where pa is the least, else b where pb is, else c. With
// a = c = 0 for the first pixel the predictor is b.
template <size_t kBpp, class Abs>
inline __attribute__((always_inline)) void PaethLoop(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n,
                                                     Abs abs) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  size_t i = 0;
  for (; i + kBpp <= n; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(LoadPx<kBpp>(prev + i), zero);
    const __m128i da = _mm_sub_epi16(b, c);  // p - a
    const __m128i db = _mm_sub_epi16(a, c);  // p - b
    const __m128i pa = abs(da), pb = abs(db), pc = abs(_mm_add_epi16(da, db));
    const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
    const __m128i isA = _mm_cmpeq_epi16(pa, least), isB = _mm_cmpeq_epi16(pb, least);
    const __m128i bc = _mm_or_si128(_mm_and_si128(isB, b), _mm_andnot_si128(isB, c));
    const __m128i pred = _mm_or_si128(_mm_and_si128(isA, a), _mm_andnot_si128(isA, bc));
    const __m128i out = _mm_add_epi8(LoadPx<kBpp>(src + i), _mm_packus_epi16(pred, pred));
    StorePx<kBpp>(dst + i, out);
    a = _mm_unpacklo_epi8(out, zero);
    c = b;
  }
  // The bytes of a last partial pixel (a row of fewer bytes than a pixel).
  for (; i < n; ++i) {
    if (i < kBpp) {
      dst[i] = static_cast<uint8_t>(src[i] + prev[i]);
      continue;
    }
    const int pa0 = dst[i - kBpp], pb0 = prev[i], pc0 = prev[i - kBpp];
    const int pa = std::abs(pb0 - pc0), pb = std::abs(pa0 - pc0), pc = std::abs(pa0 + pb0 - 2 * pc0);
    dst[i] = static_cast<uint8_t>(src[i] + ((pa <= pb && pa <= pc) ? pa0 : (pb <= pc ? pb0 : pc0)));
  }
}

template <size_t kBpp>
void PaethSse2(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  PaethLoop<kBpp>(src, dst, prev, n, AbsSse2{});
}
template <size_t kBpp>
__attribute__((target("ssse3"))) void PaethSsse3(const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  PaethLoop<kBpp>(src, dst, prev, n, AbsSsse3{});
}

// Where the portable loop is as fast or faster (tga_png_bench unfilter):
// Sub of 3-byte pixels, whose scalar loop the compiler already pipelines,
// and Average and Paeth of 1 and 2 bytes, where a pixel is too small to
// pay for moving it into a vector register and back.
template <size_t kBpp>
constexpr bool kPortableSub = kBpp == 3;
template <size_t kBpp>
constexpr bool kPortableAverage = kBpp <= 2;
template <size_t kBpp>
constexpr bool kPortablePaeth = kBpp == 1;

template <size_t kBpp, UnfilterPath kPath>
bool UnfilterSimd(uint8_t type, const uint8_t *src, uint8_t *dst, const uint8_t *prev, size_t n) {
  if ((type == 1 && kPortableSub<kBpp>) || (type == 3 && kPortableAverage<kBpp>) ||
      (type == 4 && kPortablePaeth<kBpp>))
    return UnfilterPortable<kBpp>(type, src, dst, prev, n);
  switch (type) {
    case 0: NoneP(src, dst, n); return true;
    case 1: SubSse2<kBpp>(src, dst, n); return true;
    case 2:
      if (prev == nullptr)
        NoneP(src, dst, n);
      else if constexpr (kPath == UnfilterPath::kAvx2)
        UpAvx2(src, dst, prev, n);
      else
        UpSse2(src, dst, prev, n);
      return true;
    case 3:
      if (prev == nullptr)
        AverageP<kBpp>(src, dst, nullptr, n);
      else
        AverageSse2<kBpp>(src, dst, prev, n);
      return true;
    case 4:
      if (prev == nullptr)
        SubSse2<kBpp>(src, dst, n);
      else
        if constexpr (kPath == UnfilterPath::kSse2)
          PaethSse2<kBpp>(src, dst, prev, n);
        else
          PaethSsse3<kBpp>(src, dst, prev, n);
      return true;
    default: return false;
  }
}

bool Has(UnfilterPath path) {
  __builtin_cpu_init();
  switch (path) {
    case UnfilterPath::kPortable: return true;
    case UnfilterPath::kSse2: return __builtin_cpu_supports("sse2");
    case UnfilterPath::kSsse3: return __builtin_cpu_supports("ssse3");
    case UnfilterPath::kAvx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
  }
  return false;
}

#endif  // TGA_PNG_X86

template <size_t kBpp>
UnfilterFn ForBpp(UnfilterPath path) {
  switch (path) {
    case UnfilterPath::kPortable: return &UnfilterPortable<kBpp>;
#ifdef TGA_PNG_X86
    case UnfilterPath::kSse2: return Has(path) ? &UnfilterSimd<kBpp, UnfilterPath::kSse2> : nullptr;
    case UnfilterPath::kSsse3: return Has(path) ? &UnfilterSimd<kBpp, UnfilterPath::kSsse3> : nullptr;
    case UnfilterPath::kAvx2: return Has(path) ? &UnfilterSimd<kBpp, UnfilterPath::kAvx2> : nullptr;
#endif
    default: return nullptr;
  }
}

#ifdef TGA_PNG_X86
// Five 3-byte pixels (or four 4-byte ones) a step through pshufb; a 3-byte
// step stores 16 bytes of which the last is the next step's first, so the
// loop stops while 16 bytes remain in the row.
__attribute__((target("ssse3"))) void CopySwapSsse3(const uint8_t *src, uint8_t *dst, size_t pixels, size_t channels) {
  const size_t n = pixels * channels;
  size_t i = 0;
  if (channels == 3) {
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    for (; i + 16 <= n; i += 15)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                       _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), m));
  } else {
    const __m128i m = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                       _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), m));
  }
  CopySwapRedBluePortable(src + i, dst + i, (n - i) / channels, channels);
}
#endif

}  // namespace

void CopySwapRedBluePortable(const uint8_t *src, uint8_t *dst, size_t pixels, size_t channels) {
  for (size_t x = 0; x < pixels; ++x, src += channels, dst += channels) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    if (channels == 4) dst[3] = src[3];
  }
}

void CopySwapRedBlue(const uint8_t *src, uint8_t *dst, size_t pixels, size_t channels) {
#ifdef TGA_PNG_X86
  static const bool ssse3 = Has(UnfilterPath::kSsse3);
  if (ssse3) {
    CopySwapSsse3(src, dst, pixels, channels);
    return;
  }
#endif
  CopySwapRedBluePortable(src, dst, pixels, channels);
}

UnfilterFn UnfilterWith(UnfilterPath path, size_t bpp) {
  switch (bpp) {
    case 1: return ForBpp<1>(path);
    case 2: return ForBpp<2>(path);
    case 3: return ForBpp<3>(path);
    case 4: return ForBpp<4>(path);
    case 6: return ForBpp<6>(path);
    case 8: return ForBpp<8>(path);
    default: return nullptr;
  }
}

UnfilterFn ChooseUnfilter(size_t bpp) {
  for (UnfilterPath p : {UnfilterPath::kAvx2, UnfilterPath::kSsse3, UnfilterPath::kSse2})
    if (UnfilterFn f = UnfilterWith(p, bpp)) return f;
  return UnfilterWith(UnfilterPath::kPortable, bpp);
}

}  // namespace tga::png

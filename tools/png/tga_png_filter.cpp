// Row filters for the PNG writer: the portable loops, and the same
// arithmetic 16 (SSE2) or 32 (AVX2) bytes at a time. Paeth's predictor is
// computed in bytes: |b - c| and |a - c| fit a byte, and |a + b - 2c| is
// their sum when the two differences have the same sign and their
// difference otherwise; the sum saturated at 255 orders the same against
// the other two (which never exceed 255), so no widening is needed.
#include "tga_png_filter.h"

#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
// SSE2 is settled here at compile time, so the SSE2 functions need no run-time test; AVX2 alone is
// asked of the processor, in HaveAvx2.
#define TGA_PNG_X86 1
#else
#define TGA_PNG_X86 0
#endif

namespace tga::png {
namespace {

// The predictor of one byte from its left (a), upper (b) and upper-left (c)
// neighbours.
inline int Paeth(int a, int b, int c) {
  // These are the distances of a + b - c from a, b and c. With a = 10, b = 20, c = 12 they are 8,
  // 2 and 6, so b is the prediction.
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  // Ties go to a, then b, then c. The PNG format fixes this order, and a reader that broke ties
  // differently would rebuild other bytes.
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Bytes [from, to) of a row; prev null is a row of zeros.
template <int kBpp>
void FilterRange(int type, const uint8_t *cur, const uint8_t *prev, size_t from, size_t to, uint8_t *out) {
  for (size_t i = from; i < to; ++i) {
    // The first kBpp bytes have no left neighbour and take zero; the test also keeps i - kBpp from
    // wrapping below zero.
    const int a = i >= kBpp ? cur[i - kBpp] : 0;
    const int b = prev != nullptr ? prev[i] : 0;
    const int c = prev != nullptr && i >= kBpp ? prev[i - kBpp] : 0;
    int pred = 0;
    switch (type) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      // The sum is taken in int, so it keeps its ninth bit: 255 and 254 give 509 >> 1 = 254.
      case 3: pred = (a + b) >> 1; break;
      case 4: pred = Paeth(a, b, c); break;
      default: break;
    }
    // The difference wraps modulo 256: 3 predicted as 5 is stored as 254, and adding 5 back gives
    // 3 again.
    out[i] = static_cast<uint8_t>(cur[i] - pred);
  }
}

// Turns the run-time pixel size into a template constant. The SIMD paths call this for the bytes
// at both ends of a row; offsets count from the row's start, so the pointers are passed unshifted.
void FilterRangeAny(int type, int bpp, const uint8_t *cur, const uint8_t *prev, size_t from, size_t to, uint8_t *out) {
  switch (bpp) {
    case 4: FilterRange<4>(type, cur, prev, from, to, out); break;
    case 3: FilterRange<3>(type, cur, prev, from, to, out); break;
    case 2: FilterRange<2>(type, cur, prev, from, to, out); break;
    default: FilterRange<1>(type, cur, prev, from, to, out); break;
  }
}

// The portable path, one loop per type so that each compiles to a plain
// (and, where the compiler can, vectorised) loop.
template <int kBpp>
void FilterPortable(int type, const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  // Bytes without a left neighbour go through FilterRange, so the loops below can read cur[i -
  // kBpp] unchecked. A row shorter than a pixel is all head.
  const size_t head = n < kBpp ? n : kBpp;
  // FilterRowWith has turned Up and Paeth over the first row into None and Sub.
  if (type == 0) {
    std::memcpy(out, cur, n);
    return;
  }
  FilterRange<kBpp>(type, cur, prev, 0, head, out);
  switch (type) {
    case 1:
      for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - kBpp]);
      break;
    case 2:
      for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case 3:
      // Average is the one type that reads the row above and can still arrive with prev null; b is
      // then 0 and the mean is a >> 1.
      if (prev == nullptr) {
        for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - (cur[i - kBpp] >> 1));
      } else {
        for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - kBpp] + prev[i]) >> 1));
      }
      break;
    default:
      for (size_t i = head; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - Paeth(cur[i - kBpp], prev[i], prev[i - kBpp]));
      break;
  }
}

void FilterPortableAny(int type, int bpp, const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  switch (bpp) {
    case 4: FilterPortable<4>(type, cur, prev, n, out); break;
    case 3: FilterPortable<3>(type, cur, prev, n, out); break;
    case 2: FilterPortable<2>(type, cur, prev, n, out); break;
    default: FilterPortable<1>(type, cur, prev, n, out); break;
  }
}

// Takes each byte as its distance from zero modulo 256: 1 and 255 both count 1, and 128 counts
// 128, which fits because the magnitude is taken in int.
uint64_t SumAbsPortable(const uint8_t *p, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(p[i]))));
  return s;
}

#if TGA_PNG_X86

// ---- SSE2 -----------------------------------------------------------------------

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// A saturated subtraction gives 0 where the result would be negative, so the OR keeps the one real
// difference: for 5 and 9, 0 | 4 = 4.
inline __m128i AbsDiff16(__m128i x, __m128i y) { return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)); }
// 0xFF where x <= y (unsigned).
inline __m128i Le16(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_subs_epu8(x, y), _mm_setzero_si128()); }
// Each mask byte must be 0x00 or 0xFF, since the choice is made bit by bit.
inline __m128i Select16(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

inline __m128i PaethPred16(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = AbsDiff16(b, c), pb = AbsDiff16(a, c);
  // A zero difference counts as positive here, which does no harm: when pa or pb is 0, their sum
  // and their difference are equal.
  const __m128i same = _mm_cmpeq_epi8(Le16(c, b), Le16(c, a));  // b - c and a - c of one sign
  // For a = 10, b = 20, c = 12 the signs differ, so pc = |8 - 2| = 6, the same as |10 + 20 - 24|.
  const __m128i pc = Select16(same, _mm_adds_epu8(pa, pb), AbsDiff16(pa, pb));
  // Both comparisons include equality, which keeps the tie order of the scalar Paeth.
  const __m128i useA = _mm_and_si128(Le16(pa, pb), Le16(pa, pc));
  return Select16(useA, a, Select16(Le16(pb, pc), b, c));
}

// The averaging instruction rounds up, but PNG's filter rounds down. The lowest bit of a ^ b is
// set just when a + b is odd, and taking it off corrects the result: 3 and 4 average to 4, less 1
// is 3.
inline __m128i AvgFloor16(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// prev is not null; type is 1 to 4.
void FilterSse2(int type, int bpp, const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  // Doing the first pixel in scalar code keeps the loads at i - bpp from starting before the row.
  const size_t head = n < static_cast<size_t>(bpp) ? n : static_cast<size_t>(bpp);
  FilterRangeAny(type, bpp, cur, prev, 0, head, out);
  size_t i = head;
  switch (type) {
    case 1:
      for (; i + 16 <= n; i += 16) Store16(out + i, _mm_sub_epi8(Load16(cur + i), Load16(cur + i - bpp)));
      break;
    case 2:
      for (; i + 16 <= n; i += 16) Store16(out + i, _mm_sub_epi8(Load16(cur + i), Load16(prev + i)));
      break;
    case 3:
      for (; i + 16 <= n; i += 16)
        Store16(out + i, _mm_sub_epi8(Load16(cur + i), AvgFloor16(Load16(cur + i - bpp), Load16(prev + i))));
      break;
    default:
      for (; i + 16 <= n; i += 16)
        Store16(out + i,
                _mm_sub_epi8(Load16(cur + i), PaethPred16(Load16(cur + i - bpp), Load16(prev + i), Load16(prev + i - bpp))));
      break;
  }
  // Fewer than 16 bytes are left, or none. They are done singly, so nothing is read or written
  // past n.
  FilterRangeAny(type, bpp, cur, prev, i, n, out);
}

// |x| of signed bytes is min(x, -x) read unsigned; psadbw sums them.
uint64_t SumAbsSse2(const uint8_t *p, size_t n) {
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = Load16(p + i);
    // For 0xFE the minimum of 254 and 2 is 2; 0x80 negates to itself and counts 128. The sums land
    // in two 64-bit lanes, so they do not overflow a narrow counter.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)), _mm_setzero_si128()));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
  return lanes[0] + lanes[1] + SumAbsPortable(p + i, n - i);
}

// ---- AVX2 -----------------------------------------------------------------------

#define TGA_AVX2 __attribute__((target("avx2")))

// Code with this attribute may run only once HaveAvx2 has returned true; the helpers carry it as
// well so that they can use AVX2 intrinsics and be inlined into the loops.
TGA_AVX2 inline __m256i Load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
TGA_AVX2 inline void Store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
TGA_AVX2 inline __m256i AbsDiff32(__m256i x, __m256i y) {
  return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
}
TGA_AVX2 inline __m256i Le32(__m256i x, __m256i y) {
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, y), _mm256_setzero_si256());
}
// The blend takes its second operand where the mask is set, hence y before x.
TGA_AVX2 inline __m256i Select32(__m256i mask, __m256i x, __m256i y) { return _mm256_blendv_epi8(y, x, mask); }
TGA_AVX2 inline __m256i PaethPred32(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = AbsDiff32(b, c), pb = AbsDiff32(a, c);
  const __m256i same = _mm256_cmpeq_epi8(Le32(c, b), Le32(c, a));
  const __m256i pc = Select32(same, _mm256_adds_epu8(pa, pb), AbsDiff32(pa, pb));
  const __m256i useA = _mm256_and_si256(Le32(pa, pb), Le32(pa, pc));
  return Select32(useA, a, Select32(Le32(pb, pc), b, c));
}
TGA_AVX2 inline __m256i AvgFloor32(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

TGA_AVX2 void FilterAvx2(int type, int bpp, const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  const size_t head = n < static_cast<size_t>(bpp) ? n : static_cast<size_t>(bpp);
  FilterRangeAny(type, bpp, cur, prev, 0, head, out);
  size_t i = head;
  switch (type) {
    case 1:
      for (; i + 32 <= n; i += 32) Store32(out + i, _mm256_sub_epi8(Load32(cur + i), Load32(cur + i - bpp)));
      break;
    case 2:
      for (; i + 32 <= n; i += 32) Store32(out + i, _mm256_sub_epi8(Load32(cur + i), Load32(prev + i)));
      break;
    case 3:
      for (; i + 32 <= n; i += 32)
        Store32(out + i, _mm256_sub_epi8(Load32(cur + i), AvgFloor32(Load32(cur + i - bpp), Load32(prev + i))));
      break;
    default:
      for (; i + 32 <= n; i += 32)
        Store32(out + i, _mm256_sub_epi8(Load32(cur + i),
                                         PaethPred32(Load32(cur + i - bpp), Load32(prev + i), Load32(prev + i - bpp))));
      break;
  }
  FilterRangeAny(type, bpp, cur, prev, i, n, out);
}

TGA_AVX2 uint64_t SumAbsAvx2(const uint8_t *p, size_t n) {
  __m256i acc = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = Load32(p + i);
    // The absolute value of -128 stays 0x80, which the sum reads as unsigned 128, in agreement
    // with the other paths.
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256()));
  }
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), acc);
  // Up to 31 bytes remain; the SSE2 version takes 16 of them if it can and passes the rest to the
  // portable loop.
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + SumAbsSse2(p + i, n - i);
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

#endif  // TGA_PNG_X86

// Gives a path that can run here, never kBest. A request for AVX2 on a processor without it
// becomes SSE2, and without x86 everything becomes portable.
FilterPath Resolve(FilterPath path) {
  if (path == FilterPath::kPortable) return path;
#if TGA_PNG_X86
  if (path == FilterPath::kSse2) return path;
  if (HaveAvx2()) return FilterPath::kAvx2;
  return FilterPath::kSse2;
#else
  return FilterPath::kPortable;
#endif
}

}  // namespace

// A path is available when it resolves to itself; kBest never does, so it is tested apart.
bool FilterPathAvailable(FilterPath path) { return path == FilterPath::kBest || Resolve(path) == path; }

// out must not overlap cur: Sub, Average and Paeth read cur[i - bpp] after out[i - bpp] has been
// written.
void FilterRowWith(FilterPath path, int type, int bpp, const uint8_t *cur, const uint8_t *prev, size_t n,
                   uint8_t *out) {
  // This comes before the paths split, so that the SIMD offsets use the same pixel size as the
  // templates' default case.
  if (bpp < 1 || bpp > 4) bpp = 1;
  path = Resolve(path);
  // Over the first row (a row of zeros above) Paeth is Sub and Up a copy.
  if (prev == nullptr && type == 4) type = 1;
  if (prev == nullptr && type == 2) type = 0;
  // Sub may go on to SIMD without a row above, since its vector loop does not touch prev and
  // FilterRange accepts null. Average would load from prev, so it takes the portable path.
  if (path == FilterPath::kPortable || type <= 0 || type > 4 || (prev == nullptr && type != 1)) {
    FilterPortableAny(type, bpp, cur, prev, n, out);
    return;
  }
#if TGA_PNG_X86
  if (path == FilterPath::kAvx2) FilterAvx2(type, bpp, cur, prev, n, out);
  else FilterSse2(type, bpp, cur, prev, n, out);
#else
  FilterPortableAny(type, bpp, cur, prev, n, out);
#endif
}

// The paths give equal sums, so a filter chosen by them does not depend on the processor.
uint64_t SumAbsWith(FilterPath path, const uint8_t *p, size_t n) {
  path = Resolve(path);
#if TGA_PNG_X86
  if (path == FilterPath::kAvx2) return SumAbsAvx2(p, n);
  if (path == FilterPath::kSse2) return SumAbsSse2(p, n);
#endif
  return SumAbsPortable(p, n);
}

}  // namespace tga::png

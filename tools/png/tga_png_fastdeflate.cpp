// A deflate for filtered PNG rows built for speed (see tga_png_fastdeflate.h).
//
// Two passes over the band: the first counts literals and run lengths, the
// Huffman codes are built from the counts (limited to 15 bits, the code
// length code to 7), the second writes the block. Runs are found with one
// 32-bit comparison per byte: four bytes equal to the byte before start a
// match of distance 1, extended 8 bytes at a time.
#include "tga_png_fastdeflate.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tga::png {
namespace {

constexpr int kLitLenSymbols = 286;
constexpr int kMinRun = 4;
constexpr int kMaxRun = 258;

inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Length symbols 257 to 285: for each match length 3 to 258, its symbol,
// extra bit count and extra bits.
struct LengthTable {
  uint16_t symbol[kMaxRun + 1];
  uint8_t extraBits[kMaxRun + 1];
  uint8_t extra[kMaxRun + 1];
  LengthTable() {
    static const uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int s = 0; s < 29; ++s) {
      const int end = s == 28 ? 259 : kBase[s + 1];
      for (int len = kBase[s]; len < end && len <= kMaxRun; ++len) {
        symbol[len] = static_cast<uint16_t>(257 + s);
        extraBits[len] = kExtra[s];
        extra[len] = static_cast<uint8_t>(len - kBase[s]);
      }
    }
    symbol[0] = symbol[1] = symbol[2] = 0;
    extraBits[0] = extraBits[1] = extraBits[2] = 0;
    extra[0] = extra[1] = extra[2] = 0;
  }
};
const LengthTable kLengths;

// Length of the run of bytes equal to in[i - 1] from in[i] on, at least 4
// known, at most kMaxRun and to the end n.
inline size_t RunEnd(const uint8_t *in, size_t n, size_t i) {
  const size_t limit = std::min(n, i + kMaxRun);
  const uint64_t pattern = uint64_t{in[i - 1]} * 0x0101010101010101ull;
  size_t j = i + 4;
  while (j + 8 <= limit) {
    const uint64_t x = Load64(in + j) ^ pattern;
    if (x != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      return j + static_cast<size_t>(__builtin_clzll(x)) / 8;
#else
      return j + static_cast<size_t>(__builtin_ctzll(x)) / 8;
#endif
    }
    j += 8;
  }
  while (j < limit && in[j] == in[i - 1]) ++j;
  return j;
}

// Calls lits(p, count) for literals and run(length) for runs of 4 to 258
// bytes equal to the byte before, in the order of in[0, n). On x86 sixteen
// bytes are compared with their left neighbours at once: where no four
// equal neighbours start among the first 13, those 13 are literals.
template <class Lits, class Run>
inline void Scan(const uint8_t *in, size_t n, Lits &&lits, Run &&run) {
  if (n == 0) return;
  lits(in, 1);
  size_t i = 1;
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i - 1));
    const unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    const unsigned starts = eq & (eq >> 1) & (eq >> 2) & (eq >> 3) & 0x1FFFu;
    if (starts == 0) {
      lits(in + i, 13);
      i += 13;
      continue;
    }
    const size_t k = static_cast<size_t>(__builtin_ctz(starts));
    if (k > 0) lits(in + i, k);
    i += k;
    const size_t j = RunEnd(in, n, i);
    run(static_cast<int>(j - i));
    i = j;
  }
#endif
  while (i + 4 <= n) {
    if (Load32(in + i) != Load32(in + i - 1)) {
      lits(in + i, 1);
      ++i;
      continue;
    }
    const size_t j = RunEnd(in, n, i);
    run(static_cast<int>(j - i));
    i = j;
  }
  if (i < n) lits(in + i, n - i);
}

// Huffman code lengths for freq[0, count), at most maxBits long; symbols
// with count 0 get length 0. At least two symbols get a length (a code of
// one symbol is incomplete, which inflaters refuse for some codes).
void BuildLengths(const uint32_t *freq, int count, int maxBits, uint8_t *lens) {
  struct Leaf {
    uint32_t freq;
    uint16_t symbol;
  };
  Leaf leaves[kLitLenSymbols + 2];
  int m = 0;
  for (int s = 0; s < count; ++s) {
    lens[s] = 0;
    if (freq[s] != 0) leaves[m++] = {freq[s], static_cast<uint16_t>(s)};
  }
  for (int s = 0; m < 2 && s < count; ++s)  // pad to two symbols
    if (freq[s] == 0) leaves[m++] = {1, static_cast<uint16_t>(s)};
  std::sort(leaves, leaves + m, [](const Leaf &x, const Leaf &y) { return x.freq < y.freq || (x.freq == y.freq && x.symbol < y.symbol); });

  // Two-queue Huffman: leaves in order, internal nodes made in order.
  uint64_t weight[2 * (kLitLenSymbols + 2)];
  int parent[2 * (kLitLenSymbols + 2)];
  for (int i = 0; i < m; ++i) weight[i] = leaves[i].freq;
  int nextLeaf = 0, nextNode = m, made = m;
  auto take = [&]() {
    if (nextLeaf < m && (nextNode >= made || weight[nextLeaf] <= weight[nextNode])) return nextLeaf++;
    return nextNode++;
  };
  while (made < 2 * m - 1) {
    const int x = take(), y = take();
    weight[made] = weight[x] + weight[y];
    parent[x] = parent[y] = made;
    ++made;
  }
  const int root = 2 * m - 2;
  int depth[2 * (kLitLenSymbols + 2)];
  depth[root] = 0;
  for (int i = root - 1; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

  // Limit the lengths: lengths above maxBits become maxBits, then leaves are
  // moved down until the code is complete again (Kraft sum exactly 1).
  int lengthCount[2 * (kLitLenSymbols + 2)] = {};
  for (int i = 0; i < m; ++i) ++lengthCount[std::min(depth[i], maxBits)];
  uint64_t total = 0;
  for (int b = 1; b <= maxBits; ++b) total += static_cast<uint64_t>(lengthCount[b]) << (maxBits - b);
  while (total > (uint64_t{1} << maxBits)) {
    --lengthCount[maxBits];
    for (int b = maxBits - 1; b > 0; --b) {
      if (lengthCount[b] != 0) {
        --lengthCount[b];
        lengthCount[b + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The most frequent symbols (the end of leaves) get the shortest lengths.
  int i = m - 1;
  for (int b = 1; b <= maxBits; ++b)
    for (int k = 0; k < lengthCount[b]; ++k) lens[leaves[i--].symbol] = static_cast<uint8_t>(b);
}

// Canonical codes for lens, bit-reversed for a writer that puts the first
// bit lowest.
void BuildCodes(const uint8_t *lens, int count, uint16_t *codes) {
  int blCount[16] = {};
  for (int s = 0; s < count; ++s) ++blCount[lens[s]];
  blCount[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int b = 1; b < 16; ++b) {
    code = (code + blCount[b - 1]) << 1;
    next[b] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int len = lens[s];
    if (len == 0) {
      codes[s] = 0;
      continue;
    }
    int c = next[len]++, r = 0;
    for (int k = 0; k < len; ++k) r |= ((c >> k) & 1) << (len - 1 - k);
    codes[s] = static_cast<uint16_t>(r);
  }
}

// Bits go into a 64-bit word, lowest first; Flush writes its whole bytes
// with one 8-byte store (the output has room for the overshoot), so that up
// to 56 bits can be added between flushes.
class BitWriter {
 public:
  explicit BitWriter(uint8_t *out) : out_(out) {}
  // bits < 2^n; at most 56 bits since the last Flush.
  void Add(uint64_t bits, int n) {
    buf_ |= bits << count_;
    count_ += n;
  }
  void Flush() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int k = 0; k < 8; ++k) out_[k] = static_cast<uint8_t>(buf_ >> (8 * k));
#else
    std::memcpy(out_, &buf_, 8);
#endif
    out_ += count_ >> 3;
    buf_ = (count_ & ~7) == 64 ? 0 : buf_ >> (count_ & ~7);
    count_ &= 7;
  }
  void Put(uint64_t bits, int n) {
    Add(bits, n);
    Flush();
  }
  // Pads to the byte boundary with zeros and writes out what is pending.
  uint8_t *Align() {
    Flush();
    if (count_ > 0) {
      *out_++ = static_cast<uint8_t>(buf_);
      buf_ = 0;
      count_ = 0;
    }
    return out_;
  }

 private:
  uint8_t *out_;
  uint64_t buf_ = 0;
  int count_ = 0;
};

// Stored blocks of in[0, n) from a byte boundary; the last is final when
// `last`. Returns the end.
uint8_t *Stored(const uint8_t *in, size_t n, bool last, uint8_t *out) {
  do {
    const size_t take = std::min<size_t>(n, 65535);
    n -= take;
    *out++ = static_cast<uint8_t>(last && n == 0 ? 1 : 0);
    out[0] = static_cast<uint8_t>(take);
    out[1] = static_cast<uint8_t>(take >> 8);
    out[2] = static_cast<uint8_t>(~take);
    out[3] = static_cast<uint8_t>(~take >> 8);
    out += 4;
    std::memcpy(out, in, take);
    out += take;
    in += take;
  } while (n > 0);
  return out;
}

}  // namespace

size_t FastDeflateBound(size_t n) { return n + 5 * (n / 65535 + 1) + 64; }  // 8 of the 64 for the last store

size_t FastDeflate(const uint8_t *in, size_t n, bool last, uint8_t *out) {
  // Counts.
  // Four tables for the literals, so that a photo's few frequent values do
  // not wait on one counter.
  uint32_t freq[kLitLenSymbols] = {};
  uint32_t litFreq[4][256] = {};
  uint64_t runs = 0, extraBits = 0;
  Scan(
      in, n,
      [&](const uint8_t *p, size_t count) {
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
          ++litFreq[0][p[k]];
          ++litFreq[1][p[k + 1]];
          ++litFreq[2][p[k + 2]];
          ++litFreq[3][p[k + 3]];
        }
        for (; k < count; ++k) ++litFreq[0][p[k]];
      },
      [&](int len) {
        ++freq[kLengths.symbol[len]];
        extraBits += kLengths.extraBits[len];
        ++runs;
      });
  for (int v = 0; v < 256; ++v) freq[v] = litFreq[0][v] + litFreq[1][v] + litFreq[2][v] + litFreq[3][v];
  freq[256] = 1;

  uint8_t lens[kLitLenSymbols + 2];
  BuildLengths(freq, kLitLenSymbols, 15, lens);
  int nlit = kLitLenSymbols;
  while (nlit > 257 && lens[nlit - 1] == 0) --nlit;
  // Distance code: two codes of one bit (a complete code), 0 for distance 1.
  constexpr int kDist = 2;
  const uint8_t distLens[kDist] = {1, 1};

  // The code lengths, run-length coded with symbols 16 (repeat the last
  // 3 to 6 times), 17 (3 to 10 zeros) and 18 (11 to 138 zeros).
  uint8_t all[kLitLenSymbols + kDist];
  std::memcpy(all, lens, static_cast<size_t>(nlit));
  std::memcpy(all + nlit, distLens, kDist);
  const int nall = nlit + kDist;
  uint8_t clSym[kLitLenSymbols + kDist];
  uint8_t clExtra[kLitLenSymbols + kDist];
  int ncl = 0;
  uint32_t clFreq[19] = {};
  for (int i = 0; i < nall;) {
    const uint8_t v = all[i];
    int r = 1;
    while (i + r < nall && all[i + r] == v) ++r;
    if (v == 0 && r >= 3) {
      int left = r;
      while (left >= 3) {
        const int take = std::min(left, 138);
        if (take >= 11) {
          clSym[ncl] = 18;
          clExtra[ncl++] = static_cast<uint8_t>(take - 11);
        } else {
          clSym[ncl] = 17;
          clExtra[ncl++] = static_cast<uint8_t>(take - 3);
        }
        ++clFreq[take >= 11 ? 18 : 17];
        left -= take;
      }
      for (; left > 0; --left) {
        clSym[ncl] = 0;
        clExtra[ncl++] = 0;
        ++clFreq[0];
      }
    } else if (r >= 4) {
      clSym[ncl] = v;
      clExtra[ncl++] = 0;
      ++clFreq[v];
      int left = r - 1;
      while (left >= 3) {
        const int take = std::min(left, 6);
        clSym[ncl] = 16;
        clExtra[ncl++] = static_cast<uint8_t>(take - 3);
        ++clFreq[16];
        left -= take;
      }
      for (; left > 0; --left) {
        clSym[ncl] = v;
        clExtra[ncl++] = 0;
        ++clFreq[v];
      }
    } else {
      for (int k = 0; k < r; ++k) {
        clSym[ncl] = v;
        clExtra[ncl++] = 0;
        ++clFreq[v];
      }
    }
    i += r;
  }
  uint8_t clLens[19];
  BuildLengths(clFreq, 19, 7, clLens);
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int nclen = 19;
  while (nclen > 4 && clLens[kOrder[nclen - 1]] == 0) --nclen;

  // The block's size in bits, against stored blocks.
  uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(nclen);
  for (int i = 0; i < ncl; ++i) {
    const int s = clSym[i];
    bits += clLens[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
  }
  for (int s = 0; s < nlit; ++s) bits += static_cast<uint64_t>(freq[s]) * lens[s];
  bits += extraBits + runs * distLens[0];
  const uint64_t storedBits = 8 * (static_cast<uint64_t>(n) + 5 * (n / 65535 + 1));
  if (bits >= storedBits) return static_cast<size_t>(Stored(in, n, last, out) - out);

  uint16_t codes[kLitLenSymbols];
  BuildCodes(lens, nlit, codes);
  uint16_t clCodes[19];
  BuildCodes(clLens, 19, clCodes);
  uint16_t distCodes[kDist];
  BuildCodes(distLens, kDist, distCodes);

  BitWriter w(out);
  w.Put(last ? 1 : 0, 1);
  w.Put(2, 2);  // dynamic Huffman codes
  w.Put(static_cast<uint64_t>(nlit - 257), 5);
  w.Put(kDist - 1, 5);
  w.Put(static_cast<uint64_t>(nclen - 4), 4);
  for (int i = 0; i < nclen; ++i) w.Put(clLens[kOrder[i]], 3);
  for (int i = 0; i < ncl; ++i) {
    const int s = clSym[i];
    w.Put(clCodes[s], clLens[s]);
    if (s == 16) w.Put(clExtra[i], 2);
    else if (s == 17) w.Put(clExtra[i], 3);
    else if (s == 18) w.Put(clExtra[i], 7);
  }

  // A run's length code, extra bits and distance code in one piece (at most
  // 15 + 5 + 1 bits).
  uint32_t runCode[kMaxRun + 1];
  uint8_t runBits[kMaxRun + 1];
  for (int len = kMinRun; len <= kMaxRun; ++len) {
    const int s = kLengths.symbol[len];
    const int eb = kLengths.extraBits[len];
    runCode[len] = codes[s] | (uint32_t{kLengths.extra[len]} << lens[s]) | (uint32_t{distCodes[0]} << (lens[s] + eb));
    runBits[len] = static_cast<uint8_t>(lens[s] + eb + distLens[0]);
  }
  // Literals three at a time (at most 45 bits) between flushes.
  uint32_t litCode[256];
  for (int v = 0; v < 256; ++v) litCode[v] = uint32_t{codes[v]} | uint32_t{lens[v]} << 16;
  Scan(
      in, n,
      [&](const uint8_t *p, size_t count) {
        size_t k = 0;
        for (; k + 3 <= count; k += 3) {
          const uint32_t a = litCode[p[k]], b = litCode[p[k + 1]], c = litCode[p[k + 2]];
          w.Add(a & 0xFFFF, static_cast<int>(a >> 16));
          w.Add(b & 0xFFFF, static_cast<int>(b >> 16));
          w.Add(c & 0xFFFF, static_cast<int>(c >> 16));
          w.Flush();
        }
        for (; k < count; ++k) w.Put(litCode[p[k]] & 0xFFFF, static_cast<int>(litCode[p[k]] >> 16));
      },
      [&](int len) { w.Put(runCode[len], runBits[len]); });
  w.Put(codes[256], lens[256]);
  if (last) return static_cast<size_t>(w.Align() - out);
  // An empty stored block brings a piece that another follows to a byte
  // boundary (what zlib's sync flush writes).
  w.Put(0, 3);
  uint8_t *end = w.Align();
  end[0] = 0x00;
  end[1] = 0x00;
  end[2] = 0xFF;
  end[3] = 0xFF;
  return static_cast<size_t>(end + 4 - out);
}

}  // namespace tga::png

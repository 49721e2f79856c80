// The two kinds of generated content the benchmarks measure, as 24-bit
// pixels (blue, green, red; rows top down), at any size:
//  photo: smooth gradients with a little sensor-like noise, so neighbours
//         rarely repeat in colour;
//  flat:  rectangles of one colour each, 8 to 200 pixels wide, in bands of
//         16 to 96 rows, like a screenshot or a drawing.
// Both are the same for the same size on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace bench {

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
};

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

inline std::vector<uint8_t> MakePhotoBgr(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  // Separable smooth fields plus noise of -2..+2 per channel.
  std::vector<int> colB(w), colG(w), colR(w), rowB(h), rowG(h), rowR(h);
  for (int x = 0; x < w; ++x) {
    colB[x] = static_cast<int>(60 * std::sin(x * 0.0031));
    colG[x] = static_cast<int>(50 * std::cos(x * 0.0023 + 1.0));
    colR[x] = static_cast<int>(70 * std::sin(x * 0.0017 + 2.0));
  }
  for (int y = 0; y < h; ++y) {
    rowB[y] = static_cast<int>(50 * std::cos(y * 0.0027));
    rowG[y] = static_cast<int>(60 * std::sin(y * 0.0019 + 0.5));
    rowR[y] = static_cast<int>(40 * std::cos(y * 0.0041 + 1.5));
  }
  Rng rng(0x9E3779B97F4A7C15ull);
  uint8_t *p = px.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t r = rng.Next();
      *p++ = Clamp(128 + colB[x] + rowB[y] + static_cast<int>(r % 5) - 2);
      *p++ = Clamp(128 + colG[x] + rowG[y] + static_cast<int>((r >> 8) % 5) - 2);
      *p++ = Clamp(128 + colR[x] + rowR[y] + static_cast<int>((r >> 16) % 5) - 2);
    }
  }
  return px;
}

inline std::vector<uint8_t> MakeFlatBgr(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  Rng rng(12345);
  int y = 0;
  while (y < h) {
    const int yEnd = std::min(h, y + 16 + static_cast<int>(rng.Next() % 81));
    std::vector<std::pair<int, uint32_t>> rects;  // end x, colour
    for (int x = 0; x < w;) {
      x = std::min(w, x + 8 + static_cast<int>(rng.Next() % 193));
      rects.emplace_back(x, rng.Next());
    }
    for (; y < yEnd; ++y) {
      uint8_t *p = px.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
      int x = 0;
      for (auto [xEnd, c] : rects) {
        for (; x < xEnd; ++x) {
          *p++ = static_cast<uint8_t>(c);
          *p++ = static_cast<uint8_t>(c >> 8);
          *p++ = static_cast<uint8_t>(c >> 16);
        }
      }
    }
  }
  return px;
}

}  // namespace bench

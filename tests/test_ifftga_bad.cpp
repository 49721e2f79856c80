// Hostile input: random and mutated headers, impossible colour maps,
// truncated files and zero sizes. Every open either fails cleanly or yields
// a handle whose image decodes into a buffer of exactly the size the
// attributes describe (AddressSanitizer watches its ends).
#include <random>

#include "test_ifftga_util.h"

using namespace tgatest;

namespace {

constexpr int64_t kMaxBuffer = 4 << 20;

// Opens, decodes into an exact-size buffer when it is small enough, and
// closes; returns the open's code.
CPRC Exercise(const Bytes &file) {
  MemTga m(file);
  if (m.rcOpen != CP_OK) {
    EXPECT_EQ(m.h, nullptr);
    return m.rcOpen;
  }
  const int32_t stride = Query(m.h, IFFATTR_BYTES_PER_LINE);
  const int32_t height = Query(m.h, IFFATTR_HEIGHT);
  const int64_t size = static_cast<int64_t>(stride) * height;
  if (size <= kMaxBuffer) {
    std::vector<uint8_t> img(static_cast<size_t>(std::max<int64_t>(size, 1)));
    const CPRC rc = TgaRead(m.h, img.data());
    EXPECT_TRUE(rc == CP_OK || rc == IFFERR_NOT_SUPPORTED || rc == IFFERR_BUFFER_TOO_SMALL) << rc;
    if (m.h->lBitsPerPixel == 0) {
      EXPECT_EQ(rc, IFFERR_NOT_SUPPORTED);
    }
  }
  EXPECT_EQ(m.Close(), CP_OK);
  return CP_OK;
}

TEST(BadInput, RandomHeaders) {
  std::mt19937 rng(12345);
  const uint8_t types[] = {0, 1, 2, 3, 9, 10, 11, 32, 33, 5, 255};
  const uint8_t depths[] = {0, 1, 8, 15, 16, 24, 32, 12, 255};
  for (int i = 0; i < 3000; ++i) {
    Header hd;
    hd.idLength = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
    hd.colorMapType = static_cast<uint8_t>(rng() % 3);
    hd.imageType = types[rng() % std::size(types)];
    hd.colorMapFirst = static_cast<uint16_t>(rng() % 4 == 0 ? rng() : rng() % 300);
    hd.colorMapLength = static_cast<uint16_t>(rng() % 4 == 0 ? rng() : rng() % 300);
    hd.colorMapEntrySize = depths[rng() % std::size(depths)];
    hd.width = static_cast<uint16_t>(rng() % 8 == 0 ? rng() : rng() % 40);
    hd.height = static_cast<uint16_t>(rng() % 8 == 0 ? rng() : rng() % 40);
    hd.depth = depths[rng() % std::size(depths)];
    hd.descriptor = static_cast<uint8_t>(rng());
    Bytes body(rng() % 3000);
    for (auto &b : body) b = static_cast<uint8_t>(rng());
    Exercise(Cat(hd.bytes(), body));
  }
}

TEST(BadInput, MutatedAndTruncatedRealFiles) {
  REQUIRE_TESTDATA();
  std::mt19937 rng(99);
  for (const auto &entry : std::filesystem::directory_iterator(testutil::TestData())) {
    if (entry.path().extension() != ".tga") continue;
    const Bytes original = testutil::ReadFile(entry.path().string());
    for (size_t cut : {size_t{0}, size_t{1}, size_t{17}, size_t{18}, size_t{30}, original.size() / 2,
                       original.size() - 1}) {
      Bytes file(original.begin(), original.begin() + static_cast<long>(std::min(cut, original.size())));
      Exercise(file);
    }
    for (int i = 0; i < 60; ++i) {
      Bytes file = original;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t at = rng() % 2 ? rng() % 18 : rng() % file.size();
        file[at] = static_cast<uint8_t>(rng());
      }
      Exercise(file);
    }
  }
}

TEST(BadInput, ImpossibleColourMaps) {
  struct Case {
    uint16_t first, length;
    CPRC rc;
  };
  const Case cases[] = {
      {16383, 0, IFFERR_BUFFER_TOO_SMALL}, {16382, 1, IFFERR_BUFFER_TOO_SMALL}, {0, 65535, IFFERR_BUFFER_TOO_SMALL},
      {65535, 65535, IFFERR_BUFFER_TOO_SMALL}, {16382, 0, CP_OK}, {8000, 8381, CP_OK},
  };
  for (const auto &c : cases) {
    Header hd;
    hd.imageType = 1;
    hd.depth = 8;
    hd.colorMapType = 1;
    hd.colorMapFirst = c.first;
    hd.colorMapLength = c.length;
    hd.colorMapEntrySize = 32;
    EXPECT_EQ(Exercise(hd.bytes()), c.rc) << c.first << "+" << c.length;
  }
}

TEST(BadInput, ZeroSizes) {
  for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 0}, {0, 5}, {5, 0}}) {
    for (uint8_t type : {2, 10, 3, 11}) {
      Header hd;
      hd.imageType = type;
      hd.depth = type == 3 || type == 11 ? 8 : 24;
      hd.width = w;
      hd.height = h;
      EXPECT_EQ(Exercise(hd.bytes()), CP_OK);
    }
  }
}

TEST(BadInput, LargeClaimOnTinyFileDecodesZeros) {
  Header hd;
  hd.imageType = 10;
  hd.width = 1000;
  hd.height = 1000;
  MemTga m(Cat(hd.bytes(), {0x81, 1, 2, 3}));
  ASSERT_EQ(m.rcOpen, CP_OK);
  CPRC rc;
  const Bytes img = Decode(m.h, &rc);
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(img.size(), 3000u * 1000u);
  EXPECT_EQ(Bytes(img.begin(), img.begin() + 9), (Bytes{1, 2, 3, 1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(img.back(), 0);
}

}  // namespace

// The pixel formats the Targa reader knows: for each, its converters (a row
// converter for raw rows, a pixel converter for run-length packets) and its
// line in the table that the reader looks formats up in; the colour map
// entry formats likewise; and the writer's alpha kernels.
//
// To add or mend a format: write its converters as a struct below (bytes in
// and out per pixel, whether a raw row or a pixel is the file's bytes
// unchanged, Row and Pixel) and give it a line in kFormats. The row drivers
// (ifftga_rows.h) find the bytes in the handle's buffer, raw or run-length;
// a format only says what its pixel bytes become.
//
// Plain loops over whole rows without allocation; the compiler keeps the
// fixed per-pixel work in registers and vectorises where the layout allows.
// Pixels that are moved as one 32-bit word are built with TgWordOfBytes, so
// their bytes land in memory order on either host byte order.
#include "iff/ifftga_formats.h"

#include <cstring>

#include "iff/ifftga_ext.h"
#include "iff/ifftga_rows.h"

namespace {

constexpr uint32_t kEntries = kTgaColorMapEntries;

// ---- Shared pieces ------------------------------------------------------------

// 15/16-bit pixel, low byte first, scaled to 8 bits per component.
inline void Scale16(const uint8_t *s, uint8_t *d) { Tg16Bit(s[0], s[1], d); }

// The classic table's entry for a 16-bit index: blue, green, red; indices
// beyond the table give black.
inline void ClassicEntry(const uint8_t *pbMap, uint32_t ulIndex, uint8_t *d) {
  if (ulIndex < kEntries) {
    std::memcpy(d, pbMap + static_cast<size_t>(ulIndex) * 4, 3);
  } else {
    d[0] = d[1] = d[2] = 0;
  }
}

// The alpha table's entry for an index: blue, green, red, alpha; indices
// beyond the table give opaque black.
inline void AlphaEntry(const uint8_t *pbMap, uint32_t ulIndex, uint8_t *d) {
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  const uint8_t *e = ulIndex < kEntries ? pbMap + static_cast<size_t>(ulIndex) * 4 : kBlack;
  std::memcpy(d, e, 4);
}

inline uint32_t Index16(const uint8_t *s) { return static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8); }

// 15/16-bit pixel as blue, green, red, alpha: bit 15 gives alpha 255 when
// set, 0 when clear; kAlpha false stores 255.
template <bool kAlpha>
inline void Alpha16(const uint8_t *s, uint8_t *d) {
  Scale16(s, d);
  d[3] = (!kAlpha || (s[1] & 0x80) != 0) ? 255 : 0;
}

// ---- Classic output: 8-bit indices or grey levels, 24-bit blue, green, red ----

// 8 bits of any class: the byte unchanged (an index is not looked up).
struct Byte8 {
  static constexpr int kIn = 1, kOut = 1;
  static constexpr bool kRowCopy = true, kPixelCopy = true;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    std::memcpy(d, s, static_cast<size_t>(n));
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) { d[0] = s[0]; }
};

// 15/16-bit indices through the classic table.
struct Mapped16To24 {
  static constexpr int kIn = 2, kOut = 3;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *pbMap) { ClassicEntry(pbMap, Index16(s), d); }
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap) {
    for (int32_t i = 0; i < n; ++i, s += 2, d += 3) Pixel(s, d, pbMap);
  }
};

// 15/16-bit colour (grey images of these depths too), bit 15 ignored.
struct Colour16To24 {
  static constexpr int kIn = 2, kOut = 3;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) { Scale16(s, d); }
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, s += 2, d += 3) Scale16(s, d);
  }
};

// 24/32-bit pixels of colour-mapped images: raw rows take the pixels' first
// three bytes as they stand, run-length pixels all stand for table entry 0.
template <int kBytes>
struct MappedTrueTo24 {
  static constexpr int kIn = kBytes, kOut = 3;
  static constexpr bool kRowCopy = kBytes == 3, kPixelCopy = false;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, s += kBytes, d += 3) std::memcpy(d, s, 3);
  }
  static void Pixel(const uint8_t *, uint8_t *d, const uint8_t *pbMap) { std::memcpy(d, pbMap, 3); }
};

// 24/32-bit colour: blue, green, red as they stand; a fourth byte dropped.
template <int kBytes>
struct TrueTo24 {
  static constexpr int kIn = kBytes, kOut = 3;
  static constexpr bool kRowCopy = kBytes == 3, kPixelCopy = kBytes == 3;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, s += kBytes, d += 3) std::memcpy(d, s, 3);
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) { std::memcpy(d, s, 3); }
};

// ---- 32-bit output: blue, green, red, alpha ----------------------------------

// 8-bit indices through the alpha table: every byte index lies inside it.
struct Mapped8To32 {
  static constexpr int kIn = 1, kOut = 4;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static_assert(kEntries >= 256);
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap) {
    for (int32_t i = 0; i < n; ++i, d += 4) std::memcpy(d, pbMap + static_cast<size_t>(s[i]) * 4, 4);
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *pbMap) {
    std::memcpy(d, pbMap + static_cast<size_t>(s[0]) * 4, 4);
  }
};

// 8-bit grey (and 8-bit pixels of other unmapped images), opaque.
struct Grey8To32 {
  static constexpr int kIn = 1, kOut = 4;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, d += 4) {
      const uint32_t v = TgWordOfBytes(s[i], s[i], s[i], 255);
      std::memcpy(d, &v, 4);
    }
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
  }
};

// 15/16-bit indices through the alpha table.
struct Mapped16To32 {
  static constexpr int kIn = 2, kOut = 4;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *pbMap) { AlphaEntry(pbMap, Index16(s), d); }
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap) {
    for (int32_t i = 0; i < n; ++i, s += 2, d += 4) Pixel(s, d, pbMap);
  }
};

// 16-bit grey: the grey level, then the alpha byte (kAlpha false: 255).
template <bool kAlpha>
struct Grey16To32 {
  static constexpr int kIn = 2, kOut = 4;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, s += 2, d += 4) {
      const uint32_t v = TgWordOfBytes(s[0], s[0], s[0], kAlpha ? s[1] : 255);
      std::memcpy(d, &v, 4);
    }
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = kAlpha ? s[1] : 255;
  }
};

// 15/16-bit colour: components scaled, bit 15 as alpha (kAlpha false: 255).
template <bool kAlpha>
struct Colour16To32 {
  static constexpr int kIn = 2, kOut = 4;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, s += 2, d += 4) {
      const uint32_t v = Index16(s);
      d[0] = kTgScale5.ab[v & 0x1F];
      d[1] = kTgScale5.ab[(v >> 5) & 0x1F];
      d[2] = kTgScale5.ab[(v >> 10) & 0x1F];
      // Bit 15 set gives 255, clear gives 0: its sign spread over a byte.
      d[3] = kAlpha ? static_cast<uint8_t>(0u - (v >> 15)) : 255;
    }
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) { Alpha16<kAlpha>(s, d); }
};

// 24-bit colour, opaque.
struct True24To32 {
  static constexpr int kIn = 3, kOut = 4;
  static constexpr bool kRowCopy = false, kPixelCopy = false;
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 4) Pixel(s, d, nullptr);
  }
};

// 32-bit colour: the file's bytes unchanged (kAlpha), or the fourth made 255.
template <bool kAlpha>
struct True32To32 {
  static constexpr int kIn = 4, kOut = 4;
  static constexpr bool kRowCopy = kAlpha, kPixelCopy = kAlpha;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *) {
    if constexpr (kAlpha) {
      std::memcpy(d, s, static_cast<size_t>(n) * 4);
    } else {
      constexpr uint32_t ulOpaque = TgWordOfBytes(0, 0, 0, 255);
      for (int32_t i = 0; i < n; ++i, s += 4, d += 4) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        v |= ulOpaque;
        std::memcpy(d, &v, 4);
      }
    }
  }
  static void Pixel(const uint8_t *s, uint8_t *d, const uint8_t *) {
    if constexpr (kAlpha) {
      std::memcpy(d, s, 4);
    } else {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
};

// 24/32-bit pixels of colour-mapped images: raw rows take the pixels' bytes
// as 24/32-bit colour does, run-length pixels all stand for table entry 0.
template <typename Raw>
struct MappedTrueTo32 {
  static constexpr int kIn = Raw::kIn, kOut = 4;
  static constexpr bool kRowCopy = Raw::kRowCopy, kPixelCopy = false;
  static void Row(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap) { Raw::Row(s, d, n, pbMap); }
  static void Pixel(const uint8_t *, uint8_t *d, const uint8_t *pbMap) { std::memcpy(d, pbMap, 4); }
};

// ---- The row drivers for a format ---------------------------------------------

template <typename F>
void ReadRaw(TGAHANDLE *p, uint8_t *pbRow, int32_t n, const uint8_t *pbMap, TGARUNSTATE *) noexcept {
  if (n <= 0) return;
  if constexpr (F::kRowCopy) {
    static_assert(F::kIn == F::kOut);
    TgaGetBlock(p, pbRow, static_cast<int64_t>(n) * F::kIn);
  } else {
    TgBufferedPixels<F::kIn, F::kOut>(p, pbRow, n,
                                      [pbMap](const uint8_t *s, uint8_t *d, int32_t k) { F::Row(s, d, k, pbMap); });
  }
}

template <typename F>
void ReadRle(TGAHANDLE *p, uint8_t *pbRow, int32_t n, const uint8_t *pbMap, TGARUNSTATE *pRun) noexcept {
  static_assert(!F::kPixelCopy || F::kIn == F::kOut);
  TgReadRleRowOf<F::kIn, F::kOut, F::kPixelCopy>(p, pbRow, n, pRun,
                                                 [pbMap](const uint8_t *s, uint8_t *d) { F::Pixel(s, d, pbMap); });
}

template <typename F>
void RowOf(const uint8_t *s, uint8_t *d, int32_t n, const uint8_t *pbMap) noexcept {
  if (n > 0) F::Row(s, d, n, pbMap);
}

template <typename F>
void PixelOf(const uint8_t *s, uint8_t *d, const uint8_t *pbMap) noexcept {
  F::Pixel(s, d, pbMap);
}

template <typename F>
constexpr TGAPIXELFORMAT Format(const char *pszName, uint8_t fbClasses, uint8_t fbDepths, uint8_t fbOut) {
  return {pszName, fbClasses, fbDepths, fbOut, F::kIn, F::kOut, &RowOf<F>, &PixelOf<F>, &ReadRaw<F>, &ReadRle<F>};
}

constexpr uint8_t kD8 = TgDepthBit(8), kD15 = TgDepthBit(15), kD16 = TgDepthBit(16), kD24 = TgDepthBit(24),
                  kD32 = TgDepthBit(32);
constexpr uint8_t kMapped = kTgClassMapped, kGrey = kTgClassGrey, kUnmapped = kTgClassUnmapped;

// ---- The table ------------------------------------------------------------------
//
// The first entry that takes a class, a depth and an output decodes them,
// so 16-bit grey comes before 15/16-bit colour of the same output.
constexpr TGAPIXELFORMAT kFormats[] = {
    // Classic output.
    Format<Byte8>("8-bit index or grey level", kTgClassAny, kD8, kTgOutClassic),
    Format<Mapped16To24>("15/16-bit index to 24-bit colour", kMapped, kD15 | kD16, kTgOutClassic),
    Format<Colour16To24>("15/16-bit colour to 24-bit colour", kUnmapped, kD15 | kD16, kTgOutClassic),
    Format<MappedTrueTo24<3>>("24-bit pixel of a colour-mapped image to 24 bits", kMapped, kD24, kTgOutClassic),
    Format<MappedTrueTo24<4>>("32-bit pixel of a colour-mapped image to 24 bits", kMapped, kD32, kTgOutClassic),
    Format<TrueTo24<3>>("24-bit colour", kUnmapped, kD24, kTgOutClassic),
    Format<TrueTo24<4>>("32-bit colour to 24 bits", kUnmapped, kD32, kTgOutClassic),
    // 32-bit blue, green, red, alpha.
    Format<Mapped8To32>("8-bit index through the alpha table", kMapped, kD8, kTgOut32),
    Format<Grey8To32>("8-bit grey to opaque 32 bits", kUnmapped, kD8, kTgOut32),
    Format<Mapped16To32>("15/16-bit index through the alpha table", kMapped, kD15 | kD16, kTgOut32),
    Format<Grey16To32<true>>("16-bit grey and alpha", kGrey, kD16, kTgOutAlpha),
    Format<Grey16To32<false>>("16-bit grey, alpha ignored", kGrey, kD16, kTgOutOpaque),
    Format<Colour16To32<true>>("15/16-bit colour, bit 15 as alpha", kUnmapped, kD15 | kD16, kTgOutAlpha),
    Format<Colour16To32<false>>("15/16-bit colour, opaque", kUnmapped, kD15 | kD16, kTgOutOpaque),
    Format<MappedTrueTo32<True24To32>>("24-bit pixel of a colour-mapped image to 32 bits", kMapped, kD24, kTgOut32),
    Format<MappedTrueTo32<True32To32<true>>>("32-bit pixel of a colour-mapped image, its alpha", kMapped, kD32,
                                             kTgOutAlpha),
    Format<MappedTrueTo32<True32To32<false>>>("32-bit pixel of a colour-mapped image, opaque", kMapped, kD32,
                                              kTgOutOpaque),
    Format<True24To32>("24-bit colour to opaque 32 bits", kUnmapped, kD24, kTgOut32),
    Format<True32To32<true>>("32-bit colour and alpha", kUnmapped, kD32, kTgOutAlpha),
    Format<True32To32<false>>("32-bit colour, alpha ignored", kUnmapped, kD32, kTgOutOpaque),
};

// ---- Colour map entries ------------------------------------------------------------

void EntryGrey8(const uint8_t *s, uint8_t *d) noexcept { d[0] = d[1] = d[2] = s[0]; }
void Entry16(const uint8_t *s, uint8_t *d) noexcept { Scale16(s, d); }
void Entry24(const uint8_t *s, uint8_t *d) noexcept { std::memcpy(d, s, 3); }

void AlphaEntryGrey8(const uint8_t *s, uint8_t *d, bool) noexcept { Grey8To32::Pixel(s, d, nullptr); }
void AlphaEntry15(const uint8_t *s, uint8_t *d, bool) noexcept { Alpha16<false>(s, d); }
void AlphaEntry16(const uint8_t *s, uint8_t *d, bool fAlpha) noexcept {
  if (fAlpha)
    Alpha16<true>(s, d);
  else
    Alpha16<false>(s, d);
}
void AlphaEntry24(const uint8_t *s, uint8_t *d, bool) noexcept { True24To32::Pixel(s, d, nullptr); }
void AlphaEntry32(const uint8_t *s, uint8_t *d, bool fAlpha) noexcept {
  if (fAlpha)
    True32To32<true>::Pixel(s, d, nullptr);
  else
    True32To32<false>::Pixel(s, d, nullptr);
}

// 15-bit entries carry no attribute bit: always opaque.
constexpr TGAMAPENTRYFORMAT kMapEntryFormats[] = {
    {8, 1, EntryGrey8, AlphaEntryGrey8},
    {15, 2, Entry16, AlphaEntry15},
    {16, 2, Entry16, AlphaEntry16},
    {24, 3, Entry24, AlphaEntry24},
    {32, 4, Entry24, AlphaEntry32},
};

}  // namespace

std::span<const TGAPIXELFORMAT> TgPixelFormats() noexcept { return kFormats; }

const TGAPIXELFORMAT *TgPixelFormatFor(uint8_t bClass, int32_t lDepth, uint8_t bOut) noexcept {
  const uint8_t bDepth = TgDepthBit(lDepth);
  if (bDepth == 0) return nullptr;
  for (const TGAPIXELFORMAT &f : kFormats)
    if ((f.fbClasses & bClass) != 0 && (f.fbDepths & bDepth) != 0 && (f.fbOut & bOut) != 0) return &f;
  return nullptr;
}

const TGAMAPENTRYFORMAT *TgMapEntryFormatFor(int32_t lEntrySize) noexcept {
  for (const TGAMAPENTRYFORMAT &f : kMapEntryFormats)
    if (f.lEntrySize == lEntrySize) return &f;
  return nullptr;
}

int32_t TgAlphaMapEntry(const uint8_t *s, int32_t lEntrySize, bool fAlpha, uint8_t *d) noexcept {
  const TGAMAPENTRYFORMAT *pf = TgMapEntryFormatFor(lEntrySize);
  if (pf == nullptr) {
    d[0] = d[1] = d[2] = 0;
    d[3] = 255;
    return 0;
  }
  pf->pfnAlpha(s, d, fAlpha);
  return pf->cbIn;
}

// ---- Writer -------------------------------------------------------------------------

void TgAlphaPackRow32(const uint8_t *s, uint8_t *d, int32_t n) noexcept {
  if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * 4);
}

bool TgAlphaMapHasAlpha(const uint8_t *pbMap, uint32_t ulEntries) noexcept {
  uint32_t ulAnd = 0xFF;
  for (uint32_t i = 0; i < ulEntries; ++i) ulAnd &= pbMap[static_cast<size_t>(i) * 4 + 3];
  return ulAnd != 0xFF;
}

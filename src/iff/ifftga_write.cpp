// Targa writer: emits the header, a 256-entry colour map for colour-mapped
// and grey images, and the rows of the host's buffer (bottom-up, padded to 4
// bytes), uncompressed or as run-length packets that never cross a row, all
// through the handle's 64 KiB write buffer.
#include <algorithm>
#include <bit>

#include "cp/cperr.h"
#include "iff/ifftga_pvt.h"

namespace {

// n bytes into the write buffer; full buffers go to the stream as they fill.
inline void TgPutBlock(TGAHANDLE *p, const uint8_t *pbSrc, int64_t n) {
  while (n > 0) {
    if (p->lCount >= kTgaBufferSize) TgWriteOut(p);
    const int64_t k = std::min<int64_t>(n, kTgaBufferSize - p->lCount);
    std::memcpy(p->pbCursor, pbSrc, static_cast<size_t>(k));
    p->pbCursor += k;
    p->lCount += static_cast<int32_t>(k);
    pbSrc += k;
    n -= k;
  }
}

inline int32_t TgPixelBytes(int32_t lImageType) {
  switch (lImageType) {
    case kTgaTypeMapped:
    case kTgaTypeGray:
    case kTgaTypeRleMapped:
    case kTgaTypeRleGray: return 1;
    case kTgaTypeTrueColor:
    case kTgaTypeRleTrueColor: return 3;
    default: return 0;
  }
}

int32_t TgImageType(int32_t lColorType, bool fRle) {
  switch (lColorType) {
    case IFFCOLOR_PALETTE: return fRle ? kTgaTypeRleMapped : kTgaTypeMapped;
    case IFFCOLOR_GRAY: return fRle ? kTgaTypeRleGray : kTgaTypeGray;
    case IFFCOLOR_RGB: return fRle ? kTgaTypeRleTrueColor : kTgaTypeTrueColor;
    default: return kTgaTypeNone;
  }
}

// Eight row bytes as one word, the first byte in the lowest bits, so that
// the lowest set bit of a compare marks the first pixel that differs.
inline uint64_t TgLoad8(const uint8_t *pb) {
  uint64_t v;
  std::memcpy(&v, pb, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Index (0 to 7) of the lowest zero byte of v, or 8 when none is zero.
inline int32_t TgFirstZeroByte(uint64_t v) {
  const uint64_t z = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  return z == 0 ? 8 : std::countr_zero(z) / 8;
}

// Index (0 to 7) of the lowest non-zero byte of v, or 8 when v is 0.
inline int32_t TgFirstNonZeroByte(uint64_t v) { return v == 0 ? 8 : std::countr_zero(v) / 8; }

// One row as run-length packets, emitted as they are found: runs of 1 to 128 equal pixels found greedily from
// the left; runs of 2 or more become repeat packets, and each stretch of
// single pixels between them becomes raw packets of up to 128 pixels. The
// bytes go straight into the write buffer while the largest packet fits,
// and through the byte operations when it may fill the buffer.
template <int kBpp>
void TgWriteRleRow(TGAHANDLE *p, const uint8_t *pbRow, int32_t lPixels) {
  uint8_t *pbOut = p->pbCursor;
  int32_t lCount = p->lCount;
  const uint8_t *const pbRowEnd = pbRow + static_cast<ptrdiff_t>(lPixels) * kBpp;
  // Room for the largest packet and the slack of a 16-byte move.
  constexpr int32_t kRoom = 1 + 128 * kBpp + 16;

  auto emit = [&](uint8_t bHeader, const uint8_t *pbSrc, int32_t cb) {
    if (kTgaBufferSize - lCount >= kRoom) {
      pbOut[0] = bHeader;
      if (cb <= 16 && pbRowEnd - pbSrc >= 16)
        std::memcpy(pbOut + 1, pbSrc, 16);
      else if (cb >= 16)
        TgCopyAtLeast16(pbOut + 1, pbSrc, cb);
      else
        std::memcpy(pbOut + 1, pbSrc, static_cast<size_t>(cb));
      pbOut += 1 + cb;
      lCount += 1 + cb;
      return;
    }
    p->pbCursor = pbOut;
    p->lCount = lCount;
    TgaPutByte(p, bHeader);
    TgPutBlock(p, pbSrc, cb);
    pbOut = p->pbCursor;
    lCount = p->lCount;
  };
  auto pixel = [pbRow](int32_t i) { return pbRow + static_cast<ptrdiff_t>(i) * kBpp; };
  auto same = [&](int32_t i, int32_t j) {
    if constexpr (kBpp == 1) {
      return pbRow[i] == pbRow[j];
    } else {
      const uint8_t *a = pixel(i);
      const uint8_t *b = pixel(j);
      return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
    }
  };

  int32_t x = 0;
  while (x < lPixels) {
    // Every pixel from x that differs from its right neighbour is a run of
    // one; j is the first that starts a run of two or more (or the last
    // pixel of the row).
    int32_t j = x;
    if constexpr (kBpp == 1) {
      while (j + 9 <= lPixels) {
        const int32_t k = TgFirstZeroByte(TgLoad8(pbRow + j) ^ TgLoad8(pbRow + j + 1));
        j += k;
        if (k < 8) break;
      }
    }
    while (j + 1 < lPixels && !same(j, j + 1)) ++j;
    if (j + 1 >= lPixels) j = lPixels;  // the last pixel stands alone
    for (int32_t s = x; s < j;) {
      const int32_t n = std::min(j - s, 128);
      emit(static_cast<uint8_t>(n - 1), pixel(s), n * kBpp);
      s += n;
    }
    if (j >= lPixels) break;

    // The run at j: at least two equal pixels, at most 128.
    const int32_t lLimit = std::min(lPixels, j + 128);
    int32_t e = j + 2;
    if constexpr (kBpp == 1) {
      const uint64_t v = 0x0101010101010101ull * pbRow[j];
      while (e + 8 <= lLimit) {
        const int32_t k = TgFirstNonZeroByte(TgLoad8(pbRow + e) ^ v);
        e += k;
        if (k < 8) break;
      }
    } else {
      // Equal 3-byte pixels repeat every third byte: eight bytes from pixel
      // e against the same from pixel e - 1 decide two pixels at a time.
      while (e + 2 <= lLimit && pbRowEnd - pixel(e) >= 8) {
        const int32_t k = TgFirstNonZeroByte(TgLoad8(pixel(e)) ^ TgLoad8(pixel(e - 1)));
        if (k < 6) {
          e += k / 3;
          break;
        }
        e += 2;
      }
    }
    while (e < lLimit && same(e, j)) ++e;
    emit(static_cast<uint8_t>(e - j + 127), pixel(j), kBpp);
    x = e;
  }

  p->pbCursor = pbOut;
  p->lCount = lCount;
}

}  // namespace

extern "C" void TgaWriteHeader(TGAHANDLE *p, uint8_t bColorMapType, uint8_t bImageType, uint16_t usColorMapLength,
                               uint8_t bColorMapEntrySize, uint16_t usWidth, uint16_t usHeight,
                               uint8_t bPixelDepth) noexcept {
  const uint8_t ab[18] = {0,
                          bColorMapType,
                          bImageType,
                          0,
                          0,
                          static_cast<uint8_t>(usColorMapLength & 0xFF),
                          static_cast<uint8_t>(usColorMapLength >> 8),
                          bColorMapEntrySize,
                          0,
                          0,
                          0,
                          0,
                          static_cast<uint8_t>(usWidth & 0xFF),
                          static_cast<uint8_t>(usWidth >> 8),
                          static_cast<uint8_t>(usHeight & 0xFF),
                          static_cast<uint8_t>(usHeight >> 8),
                          bPixelDepth,
                          0};
  TgPutBlock(p, ab, sizeof ab);
}

extern "C" CPAPI CPRC TgaWrite(IFFHANDLE *pHandle, const void *pImage) noexcept {
  if (!TgHandleValid(pHandle)) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_HANDLE);
  if (!TgIsWriteHandle(pHandle)) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_MODE);
  TGAHANDLE *p = TgFromIff(pHandle);
  IFFHANDLE &h = p->Iff;

  // Refuse what the header cannot describe or the buffer does not hold,
  // before a byte is emitted.
  if (h.lWidth < 0 || h.lWidth > 65535 || h.lHeight < 0 || h.lHeight > 65535)
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const int32_t lImageType = TgImageType(h.lColorType, h.lCompression != static_cast<int32_t>(IFFCOMP_NONE));
  if (lImageType == kTgaTypeNone) return CpErrRecord(kTgaModule, __LINE__, IFFERR_NOT_SUPPORTED);
  const int32_t lPixelBytes = TgPixelBytes(lImageType);
  if (h.lBitsPerPixel != lPixelBytes * 8) return CpErrRecord(kTgaModule, __LINE__, IFFERR_INVALID_COMBINATION);
  if (pImage == nullptr && h.lWidth > 0 && h.lHeight > 0)
    return CpErrRecord(kTgaModule, __LINE__, IFFERR_BUFFER_TOO_SMALL);

  p->lImageWidth = h.lWidth;
  p->lImageHeight = h.lHeight;
  p->lOutBitsPerPixel = h.lBitsPerPixel;
  h.Progress.lLinesDone = 0;
  TgStoreAbort(&h, 0);
  h.Progress.lTotalLines = h.lHeight;

  const bool fRle = TgIsRleType(lImageType);
  const int32_t lWidth = h.lWidth;
  p->rcIo = CP_OK;

  const bool fColorMap = !TgIsTrueColorType(lImageType);
  TgaWriteHeader(p, fColorMap ? 1 : 0, static_cast<uint8_t>(lImageType), fColorMap ? 256 : 0, fColorMap ? 24 : 0,
                 static_cast<uint16_t>(lWidth), static_cast<uint16_t>(h.lHeight), fColorMap ? 8 : 24);
  if (fColorMap)
    for (int32_t i = 0; i < 256; ++i) TgPutBlock(p, &p->abColorMap[static_cast<size_t>(i) * 4], 3);

  CPRC rc = CP_OK;
  const int64_t llStride = TgStride(lWidth, h.lBitsPerPixel);
  const auto *pbImage = static_cast<const uint8_t *>(pImage);
  const int32_t lHeight = h.lHeight;
  int32_t r = 0;
  for (; r < lHeight; ++r) {
    const uint8_t *pbRow = pbImage + r * llStride;
    if (!fRle) {
      TgPutBlock(p, pbRow, static_cast<int64_t>(lWidth) * lPixelBytes);
    } else if (lPixelBytes == 1) {
      TgWriteRleRow<1>(p, pbRow, lWidth);
    } else {
      TgWriteRleRow<3>(p, pbRow, lWidth);
    }
    ++h.Progress.lLinesDone;
    if (h.pfnProgress != nullptr) TgStoreAbort(&h, h.pfnProgress(&h.Progress));
    if (p->rcIo != CP_OK) break;
    if (TgLoadAbort(&h) != 0) {
      rc = IFFERR_ABORTED;
      break;
    }
  }
  if (p->rcIo != CP_OK) return CpErrRecord(kTgaModule, __LINE__, p->rcIo);
  // A write that delivered every row counts as the handle's image.
  if (rc == CP_OK) h.lImageCount = 1;
  return rc;
}

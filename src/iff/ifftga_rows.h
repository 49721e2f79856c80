// Internal: the row drivers of the Targa reader. They find a row's pixel
// bytes in the handle's 64 KiB buffer, raw or as run-length packets, and
// hand them to a pixel format's converters (ifftga_formats.cpp), which say
// what the bytes become. Templates over the bytes in and out per pixel, so
// that each format gets its own loop with the pixel sizes known to the
// compiler.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iff/ifftga_pvt.h"

// n pixels of kIn file bytes each to kOut bytes each by the row converter
// fn(source, destination, count): whole pixels straight from the buffer while
// they are there, and one pixel assembled through the byte operations at a
// buffer boundary.
template <int kIn, int kOut, typename Fn>
inline void TgBufferedPixels(TGAHANDLE *p, uint8_t *pbDest, int32_t n, Fn fn) {
  while (n > 0) {
    const int32_t k = std::min(n, p->lCount / kIn);
    if (k == 0) {
      uint8_t ab[kIn];
      TgaGetBlock(p, ab, kIn);
      fn(ab, pbDest, 1);
      pbDest += kOut;
      --n;
      continue;
    }
    fn(p->pbCursor, pbDest, k);
    p->pbCursor += static_cast<ptrdiff_t>(k) * kIn;
    p->lCount -= k * kIn;
    pbDest += static_cast<ptrdiff_t>(k) * kOut;
    n -= k;
  }
}

// Fixed-size moves for the small packets of grey run-length data, which
// average about two pixels: a call to memset or memcpy would cost more than
// the packet. They may write up to 16 bytes, so callers use them only where
// the row has that much room left; the pixels beyond the packet are written
// again by the packets that follow.
inline void TgFill16(uint8_t *pbDest, uint8_t b) {
  const uint64_t v = 0x0101010101010101ull * b;
  std::memcpy(pbDest, &v, 8);
  std::memcpy(pbDest + 8, &v, 8);
}

// The fast path of 8-bit run-length rows: whole packets straight from the
// buffer while the largest packet and the slack of a 16-byte move are there,
// and the row has room for a 16-byte move. Stops at the first packet that
// does not fit, with the cursor, count and destination moved past the
// packets it decoded; the caller decodes the rest of the row.
inline void TgReadWholePackets8(uint8_t *&pbCur, int32_t &lCount, uint8_t *&pbDest, uint8_t *const pbEnd) {
  while (lCount >= 1 + 128 + 16 && pbEnd - pbDest >= 16) {
    const uint32_t h = pbCur[0];
    const int32_t n = static_cast<int32_t>(h & 0x7F) + 1;
    if (n <= 16) {
      // Repeat or raw alike, without a branch on the packet type.
      uint64_t a0, a1;
      std::memcpy(&a0, pbCur + 1, 8);
      std::memcpy(&a1, pbCur + 9, 8);
      const uint64_t m = 0 - static_cast<uint64_t>(h >> 7);
      const uint64_t v = 0x0101010101010101ull * pbCur[1];
      a0 = (a0 & ~m) | (v & m);
      a1 = (a1 & ~m) | (v & m);
      std::memcpy(pbDest, &a0, 8);
      std::memcpy(pbDest + 8, &a1, 8);
      const int32_t lAdvance = (h & 0x80) ? 2 : 1 + n;
      pbCur += lAdvance;
      lCount -= lAdvance;
      pbDest += n;
    } else if (pbEnd - pbDest >= n) {
      if (h & 0x80) {
        TgFillAtLeast16(pbDest, pbCur[1], n);
        pbCur += 2;
        lCount -= 2;
      } else {
        TgCopyAtLeast16(pbDest, pbCur + 1, n);
        pbCur += 1 + n;
        lCount -= 1 + n;
      }
      pbDest += n;
    } else {
      return;
    }
  }
}

// One row of run-length data for one pixel format: kIn bytes of file data
// per pixel, kOut bytes (1, 3 or 4) stored per pixel by fn; kCopy when fn
// stores the file's bytes unchanged, so that raw packets are copied whole.
// The cursor, count and run state stay in locals for the row and go back to
// the handle around every byte operation that may refill, and at the row's
// end. Packets carry on into the next row through the run state.
template <int kIn, int kOut, bool kCopy, typename Fn>
void TgReadRleRowOf(TGAHANDLE *p, uint8_t *pbRow, int32_t lPixels, TGARUNSTATE *pRun, Fn fn) {
  uint8_t *pbCur = p->pbCursor;
  int32_t lCount = p->lCount;
  int32_t lRemaining = pRun->lRemaining;
  bool fRepeat = pRun->fRepeat != 0;
  uint8_t abValue[4] = {pRun->abValue[0], pRun->abValue[1], pRun->abValue[2], pRun->abValue[3]};

  auto sync = [&] {
    p->pbCursor = pbCur;
    p->lCount = lCount;
  };
  auto reload = [&] {
    pbCur = p->pbCursor;
    lCount = p->lCount;
  };
  auto getByte = [&]() -> uint8_t {
    if (lCount > 0) {
      --lCount;
      return *pbCur++;
    }
    sync();
    const uint8_t b = TgaGetByte(p);
    reload();
    return b;
  };
  // One pixel value, from the buffer or, at its end, through the byte path.
  auto getPixel = [&](uint8_t *pbDest) {
    if (lCount >= kIn) {
      fn(pbCur, pbDest);
      pbCur += kIn;
      lCount -= kIn;
      return;
    }
    uint8_t ab[kIn];
    sync();
    TgaGetBlock(p, ab, kIn);
    reload();
    fn(ab, pbDest);
  };

  uint8_t *pbDest = pbRow;
  uint8_t *const pbEnd = pbRow + static_cast<ptrdiff_t>(lPixels) * kOut;
  while (pbDest < pbEnd) {
    if (lRemaining == 0) {
      if constexpr (kIn == 1 && kOut == 1 && kCopy) {
        TgReadWholePackets8(pbCur, lCount, pbDest, pbEnd);
        if (pbDest >= pbEnd) break;
      }
      const uint8_t h = getByte();
      fRepeat = (h & 0x80) != 0;
      lRemaining = (h & 0x7F) + 1;
      if (fRepeat) getPixel(abValue);
    }
    const int32_t k = static_cast<int32_t>(std::min<ptrdiff_t>(lRemaining, (pbEnd - pbDest) / kOut));
    if (fRepeat) {
      if constexpr (kOut == 1) {
        if (k >= 16)
          TgFillAtLeast16(pbDest, abValue[0], k);
        else if (pbEnd - pbDest >= 16)
          TgFill16(pbDest, abValue[0]);
        else
          std::memset(pbDest, abValue[0], static_cast<size_t>(k));
      } else if constexpr (kOut == 4) {
        uint32_t v;
        std::memcpy(&v, abValue, 4);
        for (int32_t i = 0; i < k; ++i) std::memcpy(pbDest + static_cast<ptrdiff_t>(i) * 4, &v, 4);
      } else {
        int32_t i = 0;
        if (k >= 16) {
          // Eight pixels are 24 bytes: three words of the repeating pattern.
          uint8_t abPattern[24];
          for (int32_t j = 0; j < 8; ++j) std::memcpy(abPattern + j * 3, abValue, 3);
          for (; i + 8 <= k; i += 8) std::memcpy(pbDest + static_cast<ptrdiff_t>(i) * 3, abPattern, 24);
        }
        for (; i < k; ++i) std::memcpy(pbDest + static_cast<ptrdiff_t>(i) * 3, abValue, 3);
      }
    } else if constexpr (kCopy) {
      // Pixels stored as they stand in the file: one copy.
      const int64_t cb = static_cast<int64_t>(k) * kIn;
      if (lCount >= cb && cb >= 16) {
        TgCopyAtLeast16(pbDest, pbCur, cb);
        pbCur += cb;
        lCount -= static_cast<int32_t>(cb);
      } else if (lCount >= cb) {
        std::memcpy(pbDest, pbCur, static_cast<size_t>(cb));
        pbCur += cb;
        lCount -= static_cast<int32_t>(cb);
      } else {
        sync();
        TgaGetBlock(p, pbDest, cb);
        reload();
      }
    } else {
      uint8_t *pb = pbDest;
      for (int32_t left = k; left > 0;) {
        const int32_t m = std::min(left, lCount / kIn);
        if (m == 0) {
          getPixel(pb);
          pb += kOut;
          --left;
          continue;
        }
        const uint8_t *pbSrc = pbCur;
        for (int32_t i = 0; i < m; ++i, pbSrc += kIn, pb += kOut) fn(pbSrc, pb);
        pbCur += static_cast<ptrdiff_t>(m) * kIn;
        lCount -= m * kIn;
        left -= m;
      }
    }
    lRemaining -= k;
    pbDest += static_cast<ptrdiff_t>(k) * kOut;
  }

  sync();
  pRun->lRemaining = lRemaining;
  pRun->fRepeat = fRepeat ? 0x80 : 0;
  std::memcpy(pRun->abValue, abValue, 4);
}

// Fuzz target: lengths with units, paper names and rotations over arbitrary
// input. The length is compared with a plain re-statement of the rule in
// 128-bit arithmetic, so any wrap-around, rounding slip or misread unit
// shows; paper names and rotations must stay in bounds and consistent.
#include <cmath>
#include <cstring>
#include <string>

#include "cpbutil.h"
#include "cprc.h"
#include "fuzz_util.h"

namespace {

using Wide = __int128;

// Fixed set of space, tab, line feed, vertical tab, form feed and carriage return, so the result
// does not depend on the locale.
bool IsSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Only s is folded to lower case, so pszWord must be given in lower case.
bool EqualNoCase(const std::string &s, const char *pszWord) {
  if (s.size() != std::strlen(pszWord)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != pszWord[i]) return false;
  }
  return true;
}

Wide Div(Wide a, Wide b) { return a / b; }  // C++ division already cuts toward zero

// Recomputes the result step by step in 128 bits and compares return code and both outputs. The
// 0x5A5A5A5A fill shows whether an output was left untouched.
void CheckLength(const std::string &s, int32_t lCpi, int32_t lLpi, int32_t lDpi) {
  FzCString c(s);
  int32_t lLength = 0x5A5A5A5A, lPixels = 0x5A5A5A5A;
  const CPRC rc = UtlParseLength(c.get(), lCpi, lLpi, lDpi, &lLength, &lPixels);

  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool fNegative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    fNegative = s[i] == '-';
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
  }
  const size_t start = i;
  Wide value = 0;
  bool fHuge = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // Capping at 2^80 keeps any number of digits, and the later multiplication by up to 100000,
    // inside 128 bits. fHuge remembers that the true value was lost.
    if (value > (Wide(1) << 80)) {
      fHuge = true;
      value = Wide(1) << 80;
    }
  }
  // Without digits the call succeeds with length 0 whatever text follows, and the pixel output is
  // not written.
  if (i == start) {
    FZ_CHECK_RC(rc, CP_OK);
    FZ_CHECK(lLength == 0);
    FZ_CHECK(lPixels == 0x5A5A5A5A);
    return;
  }
  while (i < s.size() && IsSpace(s[i])) ++i;
  const std::string unit = s.substr(i);
  // The library works in 64 bits: any step beyond them is an overflow, as is
  // a result beyond 32 bits.
  auto Beyond64 = [](Wide v) { return v > INT64_MAX || v < INT64_MIN; };
  bool fFail = fHuge || Beyond64(value);
  // A length becomes (value * mul + add) / div in thousandths of a centimetre, with add as half
  // the divisor for rounding. "12pt" gives (30480 + 36) / 72 = 423.
  Wide mul = 1, add = 0, div = 1;
  bool fKnown = true;
  if (EqualNoCase(unit, "tcm")) {
  } else if (EqualNoCase(unit, "mm")) {
    mul = 100;
  } else if (EqualNoCase(unit, "cm")) {
    mul = 1000;
  } else if (EqualNoCase(unit, "dm")) {
    mul = 10000;
  } else if (EqualNoCase(unit, "m")) {
    mul = 100000;
  } else if (EqualNoCase(unit, "in") || EqualNoCase(unit, "inch")) {
    mul = 2540;
  } else if (EqualNoCase(unit, "pt")) {
    mul = 2540, add = 36, div = 72;
  } else if (EqualNoCase(unit, "tw")) {
    mul = 2540, add = 720, div = 1440;
  } else if (lCpi != 0 && EqualNoCase(unit, "ch")) {
    // A zero per-inch value makes the unit unknown, which also keeps div from being 0.
    mul = 2540, add = lCpi / 2, div = lCpi;
  } else if (lLpi != 0 && EqualNoCase(unit, "ln")) {
    mul = 2540, add = lLpi / 2, div = lLpi;
  } else {
    fKnown = false;
  }
  CPRC want = CP_OK;
  if (fKnown) {
    fFail = fFail || Beyond64(value * mul) || Beyond64(value * mul + add);
    value = Div(value * mul + add, div);
  } else if (value != 0) {
    // A missing or unknown unit is an error only for a nonzero number. The outputs are still
    // written then: "5" yields length 5 together with CPERR_SYNTAX.
    want = CPERR_SYNTAX;
  }
  // The sign is applied after rounding, so "-12pt" gives -423, the mirror of "12pt".
  if (fNegative) value = -value;
  Wide pixels = 0;
  // dpm is dots per metre: 300 dpi gives 3000127 / 254 = 11811, and one inch (2540) then gives
  // 30049940 / 100000 = 300 pixels. Skipping this after a failure keeps a capped value from
  // overflowing even 128 bits.
  if (lDpi != 0 && !fFail) {
    const Wide dpm = Div(Wide(lDpi) * 10000 + 127, 254);
    const Wide round = value < 0 ? -50000 : 50000;
    fFail = Beyond64(value * dpm) || Beyond64(value * dpm + round);
    pixels = Div(value * dpm + round, 100000);
  }
  fFail = fFail || value < INT32_MIN || value > INT32_MAX || pixels < INT32_MIN || pixels > INT32_MAX;
  // Overflow in either result outranks a syntax error and leaves both outputs unwritten.
  if (fFail) {
    FZ_CHECK_RC(rc, CPERR_OUT_OF_RANGE);
    FZ_CHECK(lLength == 0x5A5A5A5A && lPixels == 0x5A5A5A5A);
    return;
  }
  FZ_CHECK_RC(rc, want);
  FZ_CHECK(lLength == static_cast<int32_t>(value));
  FZ_CHECK(lPixels == (lDpi != 0 ? static_cast<int32_t>(pixels) : 0x5A5A5A5A));
}

void CheckPaper(const std::string &s, uint8_t bId) {
  FzCString c(s);
  int32_t lWidth = -1, lHeight = -1;
  uint8_t bFound = 0;
  const CPRC rc = UtlQueryPaperSize(&lWidth, &lHeight, &bFound, c.get());
  if (rc == CP_OK) {
    FZ_CHECK(bFound >= 1 && bFound <= 115);
    int32_t lWidth2 = -1, lHeight2 = -1;
    // The id found by name must lead to the same size when looked up directly.
    FZ_CHECK_RC(UtlQueryPaperSizeById(&lWidth2, &lHeight2, bFound), CP_OK);
    FZ_CHECK(lWidth2 == lWidth && lHeight2 == lHeight && lWidth > 0 && lHeight > 0);
  } else {
    FZ_CHECK(rc == (s.empty() ? CPERR_ILLEGAL_PARAMETER : CPERR_NOT_FOUND));
    FZ_CHECK(lWidth == -1 && lHeight == -1 && bFound == 0);
  }
  lWidth = -1;
  // The height pointer may be null; bId comes straight from the input, so ids outside 1 to 115 are
  // tried too.
  FZ_CHECK_RC(UtlQueryPaperSizeById(&lWidth, nullptr, bId), (bId >= 1 && bId <= 115) ? CP_OK : CPERR_NOT_FOUND);
}

void CheckRotate(int32_t x, int32_t y, double dAngle) {
  POINT pt = {x, y};
  UtlRotatePoint(&pt, dAngle);
  SIZE size = {x, y};
  UtlRotateSize(&size, dAngle);
  // An angle that is not finite must leave point and size unchanged.
  if (std::isnan(dAngle) || std::isinf(dAngle)) {
    FZ_CHECK(pt.x == x && pt.y == y && size.cx == x && size.cy == y);
    return;
  }
  // True for odd multiples of 90 such as 270 or -90, where width and height swap. For angles off
  // the quarter turns the calls merely have to run through.
  const bool fOddQuarter = std::fmod(dAngle, 90.0) == 0.0 && std::fmod(std::fabs(dAngle), 180.0) == 90.0;
  if (!fOddQuarter && std::fmod(dAngle, 180.0) == 0.0) FZ_CHECK(size.cx == x && size.cy == y);
  if (fOddQuarter) FZ_CHECK(size.cx == y && size.cy == x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Called on each run because this target has no initialize function; once the directory exists,
  // further calls return at once.
  FzQuietTrace();
  FzInput in(data, size);
  const uint8_t sel = in.Byte();
  switch (sel % 3) {
    case 0: {
      // Small per-inch values most of the time, any 32-bit value sometimes.
      const uint8_t flWide = in.Byte();
      const int32_t lCpi = (flWide & 1) ? in.I32() : static_cast<int8_t>(in.Byte());
      const int32_t lLpi = (flWide & 2) ? in.I32() : static_cast<int8_t>(in.Byte());
      const int32_t lDpi = (flWide & 4) ? in.I32() : static_cast<int16_t>(in.U16());
      CheckLength(in.String(200), lCpi, lLpi, lDpi);
      break;
    }
    case 1: {
      const uint8_t bId = in.Byte();
      CheckPaper(in.String(40), bId);
      break;
    }
    default: {
      const int32_t x = in.I32(), y = in.I32();
      double dAngle = 0;
      // With the top bit of sel set, the raw bits become the double, which reaches NaN, infinities
      // and extreme values. Otherwise the angle is a multiple of 45, 22.5, 15 or 11.25 degrees, so
      // exact quarter turns come up often: 6 * 45 / 3 = 90.
      const uint64_t bits = static_cast<uint64_t>(in.U32()) | (static_cast<uint64_t>(in.U32()) << 32);
      if (sel & 0x80)
        std::memcpy(&dAngle, &bits, sizeof dAngle);
      else
        dAngle = static_cast<int16_t>(bits) * 45.0 / static_cast<double>(1 + (bits >> 16) % 4);
      CheckRotate(x, y, dAngle);
      break;
    }
  }
  return 0;
}

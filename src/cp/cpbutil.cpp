// Basic utilities: lengths written with a unit, turning points and sizes by
// an angle, and the small helpers of the geometry records. Lengths come
// from users' text, so the parser checks every step of its arithmetic.
#include "cpbutil.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

#include "cp/cpbutil_pvt.h"
#include "cp/cperr.h"
#include "cprc.h"
#include "cpstring.h"
#include "cptrace.h"

// The template behind both functions would compile for any size of int, so only this check ties
// them to 32 bits.
static_assert(sizeof(int) == 4 && sizeof(unsigned int) == 4, "UtlExchangeInt and UtlExchangeUInt take 32-bit variables");

namespace {

constexpr const char kModule[] = "cpbutil.c";

// Lines of the records this module writes.
constexpr int32_t kLineDumpRect = 488;
constexpr int32_t kLineNoValue = 785;
constexpr int32_t kLineIllegalUnit = 827;

// A unit as (value × lMul + lAdd) / lDiv, the division cutting toward zero.
struct CpUnit {
  const char *pszName;
  int64_t lMul;
  int64_t lAdd;
  int64_t lDiv;
};

// Each unit is converted to hundredths of a millimetre. Where lDiv is not 1, lAdd is half of it,
// so that the cutting division rounds to the nearest: 12 pt gives (12 × 2540 + 36) / 72 = 30516 /
// 72 = 423. This holds only for values that are not negative, which is why UtlParseLength applies
// the sign after scaling.
constexpr CpUnit kUnits[] = {
    {"tcm", 1, 0, 1},         {"mm", 100, 0, 1},        {"cm", 1000, 0, 1},     {"dm", 10000, 0, 1},
    {"m", 100000, 0, 1},      {"in", 2540, 0, 1},       {"inch", 2540, 0, 1},   {"pt", 2540, 36, 72},
    {"tw", 2540, 720, 1440},
};

// (llValue × lMul + lAdd) / lDiv, false when an intermediate leaves 64 bits.
bool CpScale(int64_t llValue, int64_t lMul, int64_t lAdd, int64_t lDiv, int64_t *pllResult) {
  int64_t ll = 0;
  // The result is left untouched on overflow. llValue is a copy, so a caller may pass the address
  // of the same variable for the result.
  if (__builtin_mul_overflow(llValue, lMul, &ll) || __builtin_add_overflow(ll, lAdd, &ll)) return false;
  *pllResult = ll / lDiv;
  return true;
}

bool CpFitsLong(int64_t ll) { return ll >= INT32_MIN && ll <= INT32_MAX; }

// Cuts toward zero and saturates at the 32-bit limits.
int32_t CpToLong(double d) {
  // Converting a double outside the 32-bit range is undefined, so the limits come before the cast.
  // NaN would pass both tests; the callers rule out angles that are not finite beforehand.
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// The negative of INT32_MIN does not fit 32 bits, so it becomes INT32_MAX, matching the saturation
// in CpToLong.
int32_t CpNegate(int32_t l) { return l == INT32_MIN ? INT32_MAX : -l; }

// The quarter turn of an angle that is an exact multiple of 90 degrees (0 to
// 3, also for 360, -90 and the like, whose sine and cosine are not exact),
// -1 for any other finite angle and -2 for NaN or infinity.
int CpQuarterTurns(double dAngle) {
  if (!std::isfinite(dAngle)) return -2;
  if (std::fmod(dAngle, 90.0) != 0.0) return -1;
  // fmod keeps the sign of the angle, so negative ones are lifted by a full turn: -90 becomes 270
  // and yields 3, while 450 leaves 90 and yields 1.
  double d = std::fmod(dAngle, 360.0);
  if (d < 0) d += 360.0;
  return static_cast<int>(d / 90.0) % 4;
}

// Infinite for angles so large that the product leaves the double range;
// their sine and cosine would be NaN.
double CpRadians(double dAngle) { return dAngle * std::numbers::pi / 180.0; }

}  // namespace

// Reads an optional sign, whole digits and a unit, and gives the length in hundredths of a
// millimetre and, on request, in pixels. "-2 cm" gives -2000. Both outputs are optional, and
// neither is written when the result is CPERR_OUT_OF_RANGE.
extern "C" CPAPI CPRC UtlParseLength(const char *pszText, int32_t lCharsPerInch, int32_t lLinesPerInch,
                                     int32_t lDotsPerInch, int32_t *plLength, int32_t *plPixels) noexcept {
  if (pszText == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  const char *psz = StrSkipSpace(pszText);
  bool fNegative = false;
  if (*psz == '+' || *psz == '-') {
    fNegative = *psz == '-';
    psz = StrSkipSpace(psz + 1);
  }
  const char *pszDigits = psz;
  int64_t llValue = 0;
  bool fOverflow = false;
  // After an overflow the loop still consumes the remaining digits, so that psz ends at the unit;
  // only the arithmetic stops.
  for (; *psz >= '0' && *psz <= '9'; ++psz)
    if (!fOverflow)
      fOverflow = __builtin_mul_overflow(llValue, 10, &llValue) || __builtin_add_overflow(llValue, *psz - '0', &llValue);
  // Text without digits is not an error for the caller: it is recorded, the length becomes 0 and
  // the result is CP_OK.
  if (psz == pszDigits) {
    CpErrText(kModule, kLineNoValue, "No value was given in '%s' ... defaulting to %d\n", pszText, 0);
    if (plLength != nullptr) *plLength = 0;
    return CP_OK;
  }

  const char *pszUnit = StrSkipSpace(psz);
  const CpUnit *pUnit = nullptr;
  for (const CpUnit &unit : kUnits)
    if (cpbutil::EqualNoCase(pszUnit, unit.pszName)) pUnit = &unit;
  // Declared outside the two blocks below because pUnit may point to it until the scaling is done.
  CpUnit perInch{};
  // "ch" and "ln" exist only when the caller gives their pitch, which is the divisor and so must
  // not be 0. At 12 characters per inch, 5 ch gives (5 × 2540 + 6) / 12 = 1058.
  if (pUnit == nullptr && lCharsPerInch != 0 && cpbutil::EqualNoCase(pszUnit, "ch")) {
    perInch = {"ch", 2540, lCharsPerInch / 2, lCharsPerInch};
    pUnit = &perInch;
  }
  if (pUnit == nullptr && lLinesPerInch != 0 && cpbutil::EqualNoCase(pszUnit, "ln")) {
    perInch = {"ln", 2540, lLinesPerInch / 2, lLinesPerInch};
    pUnit = &perInch;
  }

  CPRC rc = CP_OK;
  // A missing or unknown unit is refused only for a number other than 0. The number is then taken
  // unscaled and still stored: "3 xx" returns CPERR_SYNTAX with a length of 3.
  if (pUnit != nullptr) {
    if (!fOverflow) fOverflow = !CpScale(llValue, pUnit->lMul, pUnit->lAdd, pUnit->lDiv, &llValue);
  } else if (fOverflow || llValue != 0) {
    CpErrText(kModule, kLineIllegalUnit, "Illegal unit '%s', allowed inputs are %s%s%s.\n", pszDigits,
              "tcm, mm, cm, in, pt, tw", lCharsPerInch != 0 ? ", ch" : "", lLinesPerInch != 0 ? ", ln" : "");
    rc = CPERR_SYNTAX;
  }
  if (fNegative) llValue = -llValue;

  int64_t llPixels = 0;
  const bool fPixels = plPixels != nullptr && lDotsPerInch != 0;
  if (fPixels && !fOverflow) {
    // Going through whole dots per metre keeps the scaling in integers. 300 dots per inch give
    // (3000000 + 127) / 254 = 11811.
    const int64_t llDotsPerMetre = (static_cast<int64_t>(lDotsPerInch) * 10000 + 127) / 254;
    // The sign is already applied here, so the rounding term has to follow it. One inch, 2540, at
    // 11811 dots per metre gives (29999940 + 50000) / 100000 = 300 pixels.
    fOverflow = !CpScale(llValue, llDotsPerMetre, llValue < 0 ? -50000 : 50000, 100000, &llPixels);
  }
  // Both results are checked before either is stored, so a length that fits is not delivered when
  // its pixels do not. llPixels is still 0 and passes when no pixels were asked for.
  if (fOverflow || !CpFitsLong(llValue) || !CpFitsLong(llPixels))
    return CpErrRecord(kModule, __LINE__, CPERR_OUT_OF_RANGE);

  if (fPixels) *plPixels = static_cast<int32_t>(llPixels);
  if (plLength != nullptr) *plLength = static_cast<int32_t>(llValue);
  return rc;
}

// Half turns leave the size alone and odd quarter turns swap its sides exactly, without sine and
// cosine. Null and angles that are not finite change nothing.
extern "C" CPAPI void UtlRotateSize(PSIZE pSize, double dAngle) noexcept {
  if (pSize == nullptr) return;
  const int iQuarter = CpQuarterTurns(dAngle);
  if (iQuarter == -2 || iQuarter == 0 || iQuarter == 2) return;
  if (iQuarter == 1 || iQuarter == 3) {
    UtlExchangeSIZE(pSize);
    return;
  }
  const double dRad = CpRadians(dAngle);
  if (!std::isfinite(dRad)) return;
  const double dCos = std::cos(dRad), dSin = std::sin(dRad);
  // Both sides are copied first, because the second formula needs the old cx after it has been
  // overwritten.
  const double dCx = pSize->cx, dCy = pSize->cy;
  // The turned value can be negative, for instance at 180 degrees and near it, but a size must not
  // be. 300 by 200 at 45 degrees gives 353 for both sides, cut from 353.55.
  pSize->cx = CpToLong(std::fabs(dCx * dCos + dCy * dSin));
  pSize->cy = CpToLong(std::fabs(dCx * dSin + dCy * dCos));
}

extern "C" CPAPI void UtlRotatePoint(PPOINT pPoint, double dAngle) noexcept {
  if (pPoint == nullptr) return;
  const int32_t x = pPoint->x, y = pPoint->y;
  // The exact cases agree with the general formula below: at 90 degrees the sine is 1 and the
  // cosine 0, so (10, 0) becomes (0, -10). Handling them apart avoids a result such as 9.999 being
  // cut to 9.
  switch (CpQuarterTurns(dAngle)) {
    case -2:
    case 0:
      return;
    case 1:
      pPoint->x = y;
      pPoint->y = CpNegate(x);
      return;
    case 2:
      pPoint->x = CpNegate(x);
      pPoint->y = CpNegate(y);
      return;
    case 3:
      pPoint->x = CpNegate(y);
      pPoint->y = x;
      return;
    default:
      break;
  }
  const double dRad = CpRadians(dAngle);
  if (!std::isfinite(dRad)) return;
  const double dCos = std::cos(dRad), dSin = std::sin(dRad);
  pPoint->x = CpToLong(x * dCos + y * dSin);
  pPoint->y = CpToLong(y * dCos - x * dSin);
}

extern "C" CPAPI CPRC UtlDumpRECT(const RECT *pRect, const char *pszLabel) noexcept {
  if (pRect == nullptr) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  // The casts make the arguments match %ld on platforms where int32_t is not long, and the empty
  // label avoids a null pointer for %s.
  return TrcInfo(nullptr, kModule, kLineDumpRect, "UtlDumpRECT '%s' x=%ld, y=%ld, cx=%ld, cy=%ld",
                 pszLabel != nullptr ? pszLabel : "", static_cast<long>(pRect->x), static_cast<long>(pRect->y),
                 static_cast<long>(pRect->cx), static_cast<long>(pRect->cy));
}

extern "C" CPAPI int32_t *UtlDigitSum(int32_t lNumber, int32_t *plSum) noexcept {
  if (plSum == nullptr) return nullptr;
  int32_t lSum = 0;
  // 1234 gives 4 + 3 + 2 + 1 = 10; zero and negative numbers give 0.
  for (; lNumber > 0; lNumber /= 10) lSum += lNumber % 10;
  *plSum = lSum;
  return plSum;
}

extern "C" CPAPI PPOINT UtlSetPOINT(PPOINT pPoint, int32_t x, int32_t y) noexcept {
  if (pPoint != nullptr) *pPoint = {x, y};
  return pPoint;
}

extern "C" CPAPI PSIZE UtlSetSIZE(PSIZE pSize, int32_t cx, int32_t cy) noexcept {
  if (pSize != nullptr) *pSize = {cx, cy};
  return pSize;
}

extern "C" CPAPI int32_t *UtlSetPair(int32_t *alPair, int32_t lValue1, int32_t lValue2) noexcept {
  if (alPair != nullptr) {
    alPair[0] = lValue1;
    alPair[1] = lValue2;
  }
  return alPair;
}

extern "C" CPAPI PPOINT UtlExchangePOINT(PPOINT pPoint) noexcept {
  // The braced value is built completely before it is assigned, so the swap needs no temporary
  // variable.
  if (pPoint != nullptr) *pPoint = {pPoint->y, pPoint->x};
  return pPoint;
}

extern "C" CPAPI PSIZE UtlExchangeSIZE(PSIZE pSize) noexcept {
  if (pSize != nullptr) *pSize = {pSize->cy, pSize->cx};
  return pSize;
}

extern "C" CPAPI int32_t *UtlExchangePair(int32_t *alPair) noexcept {
  if (alPair != nullptr) UtlExchangeLong(&alPair[0], &alPair[1]);
  return alPair;
}

extern "C" CPAPI PRECT UtlSetRECT(PRECT pRect, int32_t x, int32_t y, int32_t cx, int32_t cy) noexcept {
  if (pRect != nullptr) *pRect = {x, y, cx, cy};
  return pRect;
}

extern "C" CPAPI int32_t UtlCompareRECT(const RECT *pRect1, const RECT *pRect2) noexcept {
  // A null pointer counts as unequal, even when both are null.
  if (pRect1 == nullptr || pRect2 == nullptr) return 0;
  return (pRect1->x == pRect2->x && pRect1->y == pRect2->y && pRect1->cx == pRect2->cx && pRect1->cy == pRect2->cy)
             ? 1
             : 0;
}

extern "C" CPAPI PUTLVAL2B UtlSetVAL2B(PUTLVAL2B pVal, int32_t lValue1, int32_t lValue2, uint8_t bValue) noexcept {
  if (pVal != nullptr) {
    pVal->lValue1 = lValue1;
    pVal->lValue2 = lValue2;
    pVal->bValue = bValue;
  }
  return pVal;
}

extern "C" CPAPI PUTLVAL8 UtlSetVAL8(PUTLVAL8 pVal, int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5,
                                     int32_t l6, int32_t l7, int32_t l8) noexcept {
  if (pVal != nullptr) *pVal = {{l1, l2, l3, l4, l5, l6, l7, l8}};
  return pVal;
}

namespace {

template <typename T>
T *CpExchange(T *p1, T *p2) {
  // With either pointer null nothing is exchanged and null is returned, unlike the setters above,
  // which return the pointer they were given. Passing the same address twice leaves the value
  // unchanged.
  if (p1 == nullptr || p2 == nullptr) return nullptr;
  const T t = *p1;
  *p1 = *p2;
  *p2 = t;
  return p1;
}

}  // namespace

extern "C" CPAPI int32_t *UtlExchangeLong(int32_t *pl1, int32_t *pl2) noexcept { return CpExchange(pl1, pl2); }
extern "C" CPAPI uint32_t *UtlExchangeULong(uint32_t *pul1, uint32_t *pul2) noexcept { return CpExchange(pul1, pul2); }
extern "C" CPAPI int *UtlExchangeInt(int *pi1, int *pi2) noexcept { return CpExchange(pi1, pi2); }
extern "C" CPAPI unsigned int *UtlExchangeUInt(unsigned int *pui1, unsigned int *pui2) noexcept {
  return CpExchange(pui1, pui2);
}

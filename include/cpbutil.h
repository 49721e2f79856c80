/* Basic utilities for hosts that lay out pages, print or scale images:
 * lengths written with a unit, the sizes of named paper formats, points and
 * sizes turned by an angle, and small helpers for the geometry records.
 *
 * Every length is held in hundredths of a millimetre ("tcm"); one inch is
 * 2540 of them. The record helpers return the address of the record they
 * changed, or NULL (changing nothing) when given a NULL record. */
#ifndef CPBUTIL_H
#define CPBUTIL_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

/* ---- Geometry records --------------------------------------------------- */

typedef struct _POINT {
  int32_t x;
  int32_t y;
} POINT, *PPOINT;

typedef struct _SIZE {
  int32_t cx;
  int32_t cy;
} SIZE, *PSIZE;

/* A position and an extent. */
typedef struct _RECT {
  int32_t x;
  int32_t y;
  int32_t cx;
  int32_t cy;
} RECT, *PRECT;

/* Two 32-bit values and a byte, for example a size with its unit. */
typedef struct _UTLVAL2B {
  int32_t lValue1;
  int32_t lValue2;
  uint8_t bValue;
} UTLVAL2B, *PUTLVAL2B;

/* Eight 32-bit values, for example two rectangles or four margins and a
 * rectangle's position and extent. */
typedef struct _UTLVAL8 {
  int32_t alValue[8];
} UTLVAL8, *PUTLVAL8;

/* ---- Lengths ------------------------------------------------------------ */

/* Parses an optionally signed decimal value followed by a unit, ignoring
 * case: "tcm", "mm", "cm", "dm", "m", "in" or "inch", "pt" (1/72 in), "tw"
 * (1/1440 in), "ch" (1/lCharsPerInch in, when that is not 0) and "ln"
 * (1/lLinesPerInch in, when that is not 0). Blanks may stand around the
 * sign and between value and unit; the unit runs to the end of the text.
 * A value of 0 needs no unit.
 *
 * Stores the length in hundredths of a millimetre in *plLength and, when
 * lDotsPerInch is not 0, the length in dots in *plPixels (either may be
 * NULL). A text without digits stores 0 in *plLength and returns CP_OK.
 * An unknown or missing unit with a non-zero value returns CPERR_SYNTAX and
 * stores the value unconverted (and the dots computed from it). A length or
 * dot count beyond 32 bits returns CPERR_OUT_OF_RANGE and stores nothing; a NULL text returns
 * CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC UtlParseLength(const char *pszText, int32_t lCharsPerInch, int32_t lLinesPerInch, int32_t lDotsPerInch,
                          int32_t *plLength, int32_t *plPixels) CP_NOEXCEPT;

/* ---- Paper formats ------------------------------------------------------ */

/* The 115 formats: ISO 216/269/217 series (4A0, 2A0, A0..A10, B0..B10,
 * C0..C10, C65, DL, RA0..RA4, SRA0..SRA4), ID-1..ID-3, North American and
 * British sizes (LETTER, LEGAL, TABLOID, ..., DEMYOCTAVO) and Japanese
 * envelopes (CHOU1.., KAKUA3.., YOU0..). Sizes are in hundredths of a
 * millimetre, sizes defined in inches rounded half away from zero. */

/* Looks the name up ignoring case. CPERR_ILLEGAL_PARAMETER for a NULL or
 * empty name, CPERR_NOT_FOUND for an unknown one (the outs are left). */
CPAPI CPRC UtlQueryPaperSize(int32_t *plWidth, int32_t *plHeight, uint8_t *pbId, const char *pszName) CP_NOEXCEPT;
/* The same by id, 1 to 115; CPERR_NOT_FOUND for any other id. */
CPAPI CPRC UtlQueryPaperSizeById(int32_t *plWidth, int32_t *plHeight, uint8_t bId) CP_NOEXCEPT;

/* ---- Rotations ---------------------------------------------------------- */

/* Multiples of 90 degrees are exact: 0 and 180 leave the size, 90 and 270
 * exchange cx and cy. Other angles: cx' = |cx cos a + cy sin a|,
 * cy' = |cx sin a + cy cos a|, each cut toward zero. A NaN or infinite
 * angle, or one too large to turn into radians (beyond about 5.7e307),
 * leaves the size; results beyond 32 bits saturate. */
CPAPI void UtlRotateSize(PSIZE pSize, double dAngle) CP_NOEXCEPT;
/* Multiples of 90 degrees are exact: 90 turns (x, y) into (y, -x), 180 into
 * (-x, -y), 270 into (-y, x). Other angles: x' = x cos a + y sin a,
 * y' = y cos a - x sin a, each cut toward zero. A NaN or infinite angle,
 * or one too large to turn into radians, leaves the point; results beyond
 * 32 bits saturate. */
CPAPI void UtlRotatePoint(PPOINT pPoint, double dAngle) CP_NOEXCEPT;

/* ---- Record helpers ----------------------------------------------------- */

/* Writes "UtlDumpRECT '<label>' x=.., y=.., cx=.., cy=.." to the default
 * trace at the information level and returns the trace's result;
 * CPERR_ILLEGAL_PARAMETER for a NULL record. */
CPAPI CPRC UtlDumpRECT(const RECT *pRect, const char *pszLabel) CP_NOEXCEPT;
/* The sum of the decimal digits of lNumber, 0 for 0 or a negative number;
 * returns plSum (NULL stores nothing). */
CPAPI int32_t *UtlDigitSum(int32_t lNumber, int32_t *plSum) CP_NOEXCEPT;

/* Setters of the two-member records. UtlSetPair sets any two adjacent
 * 32-bit values (alPair[0], alPair[1]). */
CPAPI PPOINT UtlSetPOINT(PPOINT pPoint, int32_t x, int32_t y) CP_NOEXCEPT;
CPAPI PSIZE UtlSetSIZE(PSIZE pSize, int32_t cx, int32_t cy) CP_NOEXCEPT;
CPAPI int32_t *UtlSetPair(int32_t *alPair, int32_t lValue1, int32_t lValue2) CP_NOEXCEPT;

/* Exchange the two members of a two-member record in place. */
CPAPI PPOINT UtlExchangePOINT(PPOINT pPoint) CP_NOEXCEPT;
CPAPI PSIZE UtlExchangeSIZE(PSIZE pSize) CP_NOEXCEPT;
CPAPI int32_t *UtlExchangePair(int32_t *alPair) CP_NOEXCEPT;

/* Setters of the larger records, every member in field order. */
CPAPI PRECT UtlSetRECT(PRECT pRect, int32_t x, int32_t y, int32_t cx, int32_t cy) CP_NOEXCEPT;
/* 1 when all four fields are equal, else 0 (also when either is NULL). */
CPAPI int32_t UtlCompareRECT(const RECT *pRect1, const RECT *pRect2) CP_NOEXCEPT;

CPAPI PUTLVAL2B UtlSetVAL2B(PUTLVAL2B pVal, int32_t lValue1, int32_t lValue2, uint8_t bValue) CP_NOEXCEPT;
CPAPI PUTLVAL8 UtlSetVAL8(PUTLVAL8 pVal, int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6,
                          int32_t l7, int32_t l8) CP_NOEXCEPT;

/* Exchange the contents of two 32-bit variables; return the first address
 * (NULL, changing nothing, when either is NULL). */
CPAPI int32_t *UtlExchangeLong(int32_t *pl1, int32_t *pl2) CP_NOEXCEPT;
CPAPI uint32_t *UtlExchangeULong(uint32_t *pul1, uint32_t *pul2) CP_NOEXCEPT;
CPAPI int *UtlExchangeInt(int *pi1, int *pi2) CP_NOEXCEPT;
CPAPI unsigned int *UtlExchangeUInt(unsigned int *pui1, unsigned int *pui2) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPBUTIL_H */

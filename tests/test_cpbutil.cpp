// Tests of the basic utilities: lengths with units and their rounding, the
// paper formats against the sizes their standards publish, rotations, the
// record helpers and the trace records they write.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cpbutil.h"
#include "cprc.h"
#include "cptrace.h"
#include "testutil.h"

namespace {

// Loaded into out variables before a call, so that finding it afterwards shows the callee did not
// write there. No row in the tables below expects this number as a real result, which has to stay
// so when rows are added.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// ---- UtlParseLength ---------------------------------------------------------

struct LengthCase {
  const char *pszText;
  // Characters, lines and dots per inch, with 0 for not given. Without lCpi the unit ch is
  // refused, without lLpi the unit ln, and without lDpi no pixels are written. "2 ch" at 10 per
  // inch is 2 * 2540 / 10 = 508.
  int32_t lCpi, lLpi, lDpi;
  // The result alone does not tell whether the outs were written. CPERR_SYNTAX still stores the
  // bare number ("12" gives 12), while CPERR_OUT_OF_RANGE leaves both outs as they were.
  CPRC rc;
  int32_t lLength;  // kUntouched: the out length is left
  int32_t lPixels;  // kUntouched: the out pixels are left
};

// Adds nothing to the gtest base and exists to carry the parameter. Several instantiations share
// it, so each needs a prefix of its own.
class ParseLength : public ::testing::TestWithParam<LengthCase> {};

// Runs once per table row. The checks are EXPECT rather than ASSERT, so a failing row shows its
// result, length and pixels together.
TEST_P(ParseLength, GivesLengthPixelsAndResult) {
  const LengthCase &c = GetParam();
  // Both outs are preset for each row; otherwise a row that expects an out to be left could not be
  // told from one that wrote something.
  int32_t lLength = kUntouched, lPixels = kUntouched;
  EXPECT_EQ(UtlParseLength(c.pszText, c.lCpi, c.lLpi, c.lDpi, &lLength, &lPixels), c.rc);
  EXPECT_EQ(lLength, c.lLength);
  // Pixels are derived from the length through whole dots per metre, as the 1 dpi row below spells
  // out. For "1 in" at 300 dpi that is 11811 dots per metre, and 2540 * 11811 / 100000 = 299.9994,
  // so the expected 300 relies on rounding the pixels instead of cutting them.
  EXPECT_EQ(lPixels, c.lPixels);
}

// Short alias that keeps the table rows readable; in a row it means that this out must not be
// written.
constexpr int32_t U = kUntouched;

// Lengths are in hundredths of a millimetre, so an inch is 2540. A point is 1/72 inch: 10 * 2540 /
// 72 = 352.8, stored as 353. A twip is 1/1440 inch, which makes 1440 tw exactly one inch. Text
// without digits counts as 0 and succeeds, but a nonzero number without a unit is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    LengthTexts, ParseLength,
    ::testing::Values(
        LengthCase{"12 mm", 0, 0, 0, CP_OK, 1200, U}, LengthCase{" - 3 in", 0, 0, 0, CP_OK, -7620, U},
        LengthCase{"1 inch", 0, 0, 0, CP_OK, 2540, U}, LengthCase{"10 pt", 0, 0, 0, CP_OK, 353, U},
        LengthCase{"1440 tw", 0, 0, 0, CP_OK, 2540, U}, LengthCase{"12", 0, 0, 0, CPERR_SYNTAX, 12, U},
        LengthCase{"0", 0, 0, 0, CP_OK, 0, U}, LengthCase{"abc", 0, 0, 0, CP_OK, 0, U},
        LengthCase{"2 ch", 10, 0, 0, CP_OK, 508, U}, LengthCase{"2 ch", 0, 0, 0, CPERR_SYNTAX, 2, U},
        LengthCase{"1 in", 0, 0, 300, CP_OK, 2540, 300}));

// Covers each metric step (1, 100, 1000, 10000 and 100000 hundredths for tcm, mm, cm, dm and m)
// and shows that the case of a unit does not matter. Blanks and tabs may come before the sign,
// after it and before the unit, but not after the unit. "3 ln" at 6 lines per inch is 3 * 2540 / 6
// = 1270.
INSTANTIATE_TEST_SUITE_P(
    Units, ParseLength,
    ::testing::Values(LengthCase{"7 tcm", 0, 0, 0, CP_OK, 7, U}, LengthCase{"7 cm", 0, 0, 0, CP_OK, 7000, U},
                      LengthCase{"7 dm", 0, 0, 0, CP_OK, 70000, U}, LengthCase{"7 m", 0, 0, 0, CP_OK, 700000, U},
                      LengthCase{"+5 MM", 0, 0, 0, CP_OK, 500, U}, LengthCase{"2 In", 0, 0, 0, CP_OK, 5080, U},
                      LengthCase{"2 INCH", 0, 0, 0, CP_OK, 5080, U}, LengthCase{"\t12mm", 0, 0, 0, CP_OK, 1200, U},
                      LengthCase{"3 ln", 0, 6, 0, CP_OK, 1270, U}, LengthCase{"3 LN", 0, 0, 0, CPERR_SYNTAX, 3, U},
                      LengthCase{"2 CH", 10, 0, 0, CP_OK, 508, U},
                      // The unit is the whole rest of the text.
                      LengthCase{"12 mm ", 0, 0, 0, CPERR_SYNTAX, 12, U},
                      LengthCase{"12 mmx", 0, 0, 0, CPERR_SYNTAX, 12, U},
                      LengthCase{"- 12 furlong", 0, 0, 0, CPERR_SYNTAX, -12, U},
                      // A zero needs no unit, and any unit is accepted for it.
                      LengthCase{"0 furlong", 0, 0, 0, CP_OK, 0, U}, LengthCase{"-0", 0, 0, 0, CP_OK, 0, U},
                      LengthCase{"000", 0, 0, 0, CP_OK, 0, U},
                      // No digits: 0 and the pixels left, even with dots per inch.
                      LengthCase{"", 0, 0, 300, CP_OK, 0, U}, LengthCase{"  -  ", 0, 0, 300, CP_OK, 0, U},
                      LengthCase{"mm 12", 0, 0, 300, CP_OK, 0, U}));

// Rounding: pt, tw, ch and ln round half up on the magnitude (so half away
// from zero once the sign is applied); pixels round half away from zero.
INSTANTIATE_TEST_SUITE_P(
    Rounding, ParseLength,
    ::testing::Values(
        LengthCase{"9 pt", 0, 0, 0, CP_OK, 318, U},      // 317.5
        LengthCase{"-9 pt", 0, 0, 0, CP_OK, -318, U},    // -317.5
        LengthCase{"16 pt", 0, 0, 0, CP_OK, 564, U},     // 564.44
        LengthCase{"2 pt", 0, 0, 0, CP_OK, 71, U},       // 70.56
        LengthCase{"36 tw", 0, 0, 0, CP_OK, 64, U},      // 63.5
        LengthCase{"-36 tw", 0, 0, 0, CP_OK, -64, U},    // -63.5
        LengthCase{"1 tw", 0, 0, 0, CP_OK, 2, U},        // 1.76
        LengthCase{"1 ch", 8, 0, 0, CP_OK, 318, U},      // 317.5
        LengthCase{"-1 ch", 8, 0, 0, CP_OK, -318, U},    // -317.5
        LengthCase{"1 ch", 3, 0, 0, CP_OK, 847, U},      // 846.67
        LengthCase{"1 ln", 0, 7, 0, CP_OK, 363, U},      // 362.86
        LengthCase{"5 tcm", 0, 0, 254, CP_OK, 5, 1},     // 10000 dots per metre: 0.5 dot
        LengthCase{"-5 tcm", 0, 0, 254, CP_OK, -5, -1},  // -0.5 dot
        LengthCase{"4 tcm", 0, 0, 254, CP_OK, 4, 0},     // 0.4 dot
        LengthCase{"-4 tcm", 0, 0, 254, CP_OK, -4, 0},   // -0.4 dot
        LengthCase{"254 mm", 0, 0, 1, CP_OK, 25400, 10},  // 1 dpi: (10127 / 254 =) 39 dots per metre, 9.906 dots
        LengthCase{"-1 in", 0, 0, 300, CP_OK, -2540, -300},
        // An unknown unit leaves the value unconverted, and so the dots.
        LengthCase{"5 qq", 0, 0, 254, CPERR_SYNTAX, 5, 1}));

// Values beyond 32 bits fail instead of wrapping and leave both outs.
INSTANTIATE_TEST_SUITE_P(
    Range, ParseLength,
    ::testing::Values(LengthCase{"2147483647 tcm", 0, 0, 0, CP_OK, INT32_MAX, U},
                      LengthCase{"-2147483648 tcm", 0, 0, 0, CP_OK, INT32_MIN, U},
                      LengthCase{"2147483648 tcm", 0, 0, 0, CPERR_OUT_OF_RANGE, U, U},
                      LengthCase{"21474 m", 0, 0, 0, CP_OK, 2147400000, U},
                      LengthCase{"21475 m", 0, 0, 0, CPERR_OUT_OF_RANGE, U, U},
                      LengthCase{"-21475 m", 0, 0, 0, CPERR_OUT_OF_RANGE, U, U},
                      LengthCase{"99999999999999999999999999 mm", 0, 0, 0, CPERR_OUT_OF_RANGE, U, U},
                      LengthCase{"99999999999999999999999999", 0, 0, 0, CPERR_OUT_OF_RANGE, U, U},
                      // Large values divided back into range by a coarse unit.
                      LengthCase{"1690000000000 ch", INT32_MAX, 0, 0, CP_OK, 1998898, U},
                      LengthCase{"2147483647 tcm", 0, 0, INT32_MAX, CPERR_OUT_OF_RANGE, U, U},
                      LengthCase{"1 m", 0, 0, INT32_MAX, CPERR_OUT_OF_RANGE, U, U},
                      LengthCase{"1 tcm", 0, 0, INT32_MAX, CP_OK, 1, 845466},
                      LengthCase{"1 in", 0, 0, INT32_MIN, CP_OK, 2540, -INT32_MAX}));

// Each out pointer is optional on its own, but the text is not: a null text is refused before the
// length is stored.
TEST(ParseLengthArgs, NullOutsAndNullText) {
  EXPECT_EQ(UtlParseLength("12 mm", 0, 0, 300, nullptr, nullptr), CP_OK);
  int32_t lPixels = kUntouched;
  EXPECT_EQ(UtlParseLength("1 in", 0, 0, 300, nullptr, &lPixels), CP_OK);
  EXPECT_EQ(lPixels, 300);
  int32_t lLength = kUntouched;
  // Reset because the call above stored 300 here; the check that no pixels are written would
  // otherwise compare against that old value.
  lPixels = kUntouched;
  EXPECT_EQ(UtlParseLength("1 in", 0, 0, 0, &lLength, &lPixels), CP_OK);  // no dots per inch: no pixels
  EXPECT_EQ(lLength, 2540);
  EXPECT_EQ(lPixels, kUntouched);
  // Reset again, since the 2540 from the previous call would hide whether the refused call wrote
  // to the length.
  lLength = kUntouched;
  EXPECT_EQ(UtlParseLength(nullptr, 0, 0, 300, &lLength, &lPixels), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(lLength, kUntouched);
}

// ---- Paper formats -----------------------------------------------------------

// Sizes as their standards publish them, independently of the library's
// table: millimetres (ISO 216, 217, 269, ISO/IEC 7810, JIS S 5502) or inches
// (ANSI/ASME Y14.1, North American envelopes and fanfold, British book sizes).
struct PublishedSize {
  const char *pszName;  // as listed, in the order of the ids 1 to 115
  // kNone marks a row without an independent reference. Its zero sizes are placeholders and must
  // not be compared; the test then asks only for positive sizes.
  enum { kNone, kMm, kIn } unit;
  // Floating point because inch sizes have fractions such as 4.125 and the ID-1 card is given as
  // 85.60 mm. Width is not always the shorter side: LEDGER is 17 by 11 where TABLOID is 11 by 17.
  double dWidth, dHeight;
};

// The position of a row is part of the test: index + 1 must be the id the library returns. A4
// stands at index 6 and has id 7, ID-1 at index 47 has id 48. Inserting or reordering a row shifts
// the expected id of the rows behind it. Sizes may repeat (LETTER and NOTE), so a size does not
// identify a format.
constexpr PublishedSize kPublished[] = {
    // ISO 216 A series with the 4A0 and 2A0 multiples
    {"4A0", PublishedSize::kMm, 1682, 2378}, {"2A0", PublishedSize::kMm, 1189, 1682},
    {"A0", PublishedSize::kMm, 841, 1189}, {"A1", PublishedSize::kMm, 594, 841}, {"A2", PublishedSize::kMm, 420, 594},
    {"A3", PublishedSize::kMm, 297, 420}, {"A4", PublishedSize::kMm, 210, 297}, {"A5", PublishedSize::kMm, 148, 210},
    {"A6", PublishedSize::kMm, 105, 148}, {"A7", PublishedSize::kMm, 74, 105}, {"A8", PublishedSize::kMm, 52, 74},
    {"A9", PublishedSize::kMm, 37, 52}, {"A10", PublishedSize::kMm, 26, 37},
    // ISO 216 B series
    {"B0", PublishedSize::kMm, 1000, 1414}, {"B1", PublishedSize::kMm, 707, 1000}, {"B2", PublishedSize::kMm, 500, 707},
    {"B3", PublishedSize::kMm, 353, 500}, {"B4", PublishedSize::kMm, 250, 353}, {"B5", PublishedSize::kMm, 176, 250},
    {"B6", PublishedSize::kMm, 125, 176}, {"B7", PublishedSize::kMm, 88, 125}, {"B8", PublishedSize::kMm, 62, 88},
    {"B9", PublishedSize::kMm, 44, 62}, {"B10", PublishedSize::kMm, 31, 44},
    // ISO 269 C series (envelopes), C6/5 and DL
    {"C0", PublishedSize::kMm, 917, 1297}, {"C1", PublishedSize::kMm, 648, 917}, {"C2", PublishedSize::kMm, 458, 648},
    {"C3", PublishedSize::kMm, 324, 458}, {"C4", PublishedSize::kMm, 229, 324}, {"C5", PublishedSize::kMm, 162, 229},
    {"C6", PublishedSize::kMm, 114, 162}, {"C65", PublishedSize::kMm, 114, 229}, {"C7", PublishedSize::kMm, 81, 114},
    {"C8", PublishedSize::kMm, 57, 81}, {"C9", PublishedSize::kMm, 40, 57}, {"C10", PublishedSize::kMm, 28, 40},
    {"DL", PublishedSize::kMm, 110, 220},
    // ISO 217 RA and SRA untrimmed sizes
    {"RA0", PublishedSize::kMm, 860, 1220}, {"RA1", PublishedSize::kMm, 610, 860}, {"RA2", PublishedSize::kMm, 430, 610},
    {"RA3", PublishedSize::kMm, 305, 430}, {"RA4", PublishedSize::kMm, 215, 305},
    {"SRA0", PublishedSize::kMm, 900, 1280}, {"SRA1", PublishedSize::kMm, 640, 900},
    {"SRA2", PublishedSize::kMm, 450, 640}, {"SRA3", PublishedSize::kMm, 320, 450},
    {"SRA4", PublishedSize::kMm, 225, 320},
    // ISO/IEC 7810 identification cards
    {"ID-1", PublishedSize::kMm, 85.60, 53.98}, {"ID-2", PublishedSize::kMm, 105, 74},
    {"ID-3", PublishedSize::kMm, 125, 88},
    // North American sizes, ANSI C to E
    {"LETTER", PublishedSize::kIn, 8.5, 11}, {"LEGAL", PublishedSize::kIn, 8.5, 14},
    {"CSHEET", PublishedSize::kIn, 17, 22}, {"DSHEET", PublishedSize::kIn, 22, 34},
    {"ESHEET", PublishedSize::kIn, 34, 44}, {"TABLOID", PublishedSize::kIn, 11, 17},
    {"LEDGER", PublishedSize::kIn, 17, 11}, {"STATEMENT", PublishedSize::kIn, 5.5, 8.5},
    {"EXECUTIVE", PublishedSize::kIn, 7.25, 10.5}, {"FOLIO", PublishedSize::kIn, 8.5, 13},
    {"QUARTO", PublishedSize::kMm, 215, 275}, {"10X14", PublishedSize::kIn, 10, 14},
    {"11X17", PublishedSize::kIn, 11, 17}, {"NOTE", PublishedSize::kIn, 8.5, 11},
    // North American envelopes #9 to #14, Monarch, Personal (6 3/4)
    {"ENV9", PublishedSize::kIn, 3.875, 8.875}, {"ENV10", PublishedSize::kIn, 4.125, 9.5},
    {"ENV11", PublishedSize::kIn, 4.5, 10.375}, {"ENV12", PublishedSize::kIn, 4.75, 11},
    {"ENV14", PublishedSize::kIn, 5, 11.5}, {"MONARCH", PublishedSize::kIn, 3.875, 7.5},
    {"PERSONAL", PublishedSize::kIn, 3.625, 6.5},
    // Continuous fanfold
    {"FANFOLDUS", PublishedSize::kIn, 14.875, 11}, {"FANFOLDSTDGERMAN", PublishedSize::kIn, 8.5, 12},
    {"FANFOLDLGLGERMAN", PublishedSize::kIn, 8.5, 13},
    // British book sizes
    {"IMPERIALFOLIO", PublishedSize::kIn, 22, 15}, {"IMPERIALQUARTO", PublishedSize::kIn, 15, 11},
    {"IMPERIALOCTAVO", PublishedSize::kIn, 11, 7.5}, {"ROYALFOLIO", PublishedSize::kIn, 20, 12.5},
    {"ROYALQUARTO", PublishedSize::kIn, 12.5, 10}, {"ROYALOCTAVO", PublishedSize::kIn, 10, 6.25},
    {"CROWNFOLIO", PublishedSize::kIn, 15, 10}, {"CROWNQUARTO", PublishedSize::kIn, 10, 7.5},
    {"CROWNOCTAVO", PublishedSize::kIn, 7.5, 5}, {"FOOLSCAPFOLIO", PublishedSize::kIn, 13.5, 8.5},
    {"FOOLSCAPQUARTO", PublishedSize::kIn, 8.5, 6.75}, {"FOOLSCAPOCTAVO", PublishedSize::kIn, 6.75, 4.25},
    {"MEDIUMQUARTO", PublishedSize::kIn, 11.5, 9}, {"DEMYQUARTO", PublishedSize::kIn, 11.25, 8.75},
    {"DEMYOCTAVO", PublishedSize::kIn, 8.75, 5.625},
    // JIS S 5502 envelopes: Chou (long), Kaku (square), You (western)
    {"CHOU1", PublishedSize::kMm, 142, 332}, {"CHOU2", PublishedSize::kMm, 119, 277},
    {"CHOU3", PublishedSize::kMm, 120, 235}, {"CHOU31", PublishedSize::kMm, 105, 235},
    {"CHOU30", PublishedSize::kMm, 92, 235}, {"CHOU40", PublishedSize::kMm, 90, 225},
    {"CHOU4", PublishedSize::kMm, 90, 205}, {"KAKUA3", PublishedSize::kMm, 320, 440},
    {"KAKU0", PublishedSize::kMm, 287, 382}, {"KAKU1", PublishedSize::kMm, 270, 382},
    {"KAKU2", PublishedSize::kMm, 240, 332}, {"KAKU3", PublishedSize::kMm, 216, 277},
    {"KAKU4", PublishedSize::kMm, 197, 267}, {"KAKU5", PublishedSize::kMm, 190, 240},
    {"KAKU6", PublishedSize::kMm, 162, 229}, {"KAKU7", PublishedSize::kMm, 142, 205},
    {"KAKU8", PublishedSize::kMm, 119, 197},
    // No published size at hand to check these three against.
    {"FURUSU10", PublishedSize::kNone, 0, 0}, {"YOU0", PublishedSize::kNone, 0, 0},
    {"YOU1", PublishedSize::kNone, 0, 0},
    {"YOU2", PublishedSize::kMm, 162, 114}, {"YOU3", PublishedSize::kMm, 148, 98},
    {"YOU4", PublishedSize::kMm, 235, 105}, {"YOU5", PublishedSize::kMm, 217, 95},
    {"YOU6", PublishedSize::kMm, 190, 98}, {"YOU7", PublishedSize::kMm, 165, 92},
};
// Catches a lost or extra row at compile time. Swapped rows keep the count and are found only by
// the id check in the test. The bad id 116 tested further down depends on this number as well.
static_assert(sizeof(kPublished) / sizeof(kPublished[0]) == 115);

// Hundredths of a millimetre, rounded half away from zero.
int32_t ToTcm(int unit, double d) {
  // An inch is 25.4 mm, hence 2540 hundredths. Rounding is needed twice over: 85.60 has no exact
  // binary form, so its product could fall just below 8560 and be cut to 8559, and 4.125 in gives
  // 10477.5, a true half that must become 10478. Any unit other than kMm takes the inch factor, so
  // callers must keep kNone rows away.
  return static_cast<int32_t>(std::llround(d * (unit == PublishedSize::kMm ? 100.0 : 2540.0)));
}

// Builds the lower-case spelling of a listed name, "A4" to "a4", to show that the lookup ignores
// case. The pointer must not be null, because std::string is built from it.
std::string Lower(const char *psz) {
  std::string s(psz);
  // std::tolower is defined only for values of unsigned char and EOF, so a plain char that may be
  // negative has to be converted first.
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Looks up each row by name, by id and by its lower-case name, and requires the three answers to
// agree. Rows without a published size thus still get a consistency check.
TEST(PaperFormats, EveryFormatHasItsPublishedSize) {
  for (size_t i = 0; i < std::size(kPublished); ++i) {
    const PublishedSize &p = kPublished[i];
    // Adds the format name to any failure inside this pass of the loop, which otherwise would show
    // just numbers.
    SCOPED_TRACE(p.pszName);
    int32_t lWidth = kUntouched, lHeight = kUntouched;
    uint8_t bId = 0;
    // A failed ASSERT leaves the whole test, so formats after the first one not found are not
    // checked in that run.
    ASSERT_EQ(UtlQueryPaperSize(&lWidth, &lHeight, &bId, p.pszName), CP_OK);
    // Ties the library's numbering to the table order; the id of the first row is 1, not 0.
    EXPECT_EQ(bId, i + 1);
    if (p.unit != PublishedSize::kNone) {
      EXPECT_EQ(lWidth, ToTcm(p.unit, p.dWidth));
      EXPECT_EQ(lHeight, ToTcm(p.unit, p.dHeight));
    } else {
      // Without a reference size, it can only be shown that something was stored and that it makes
      // sense as a length; the zero in the table row would fail here.
      EXPECT_GT(lWidth, 0);
      EXPECT_GT(lHeight, 0);
    }
    // The same row by id, and by the name in lower case.
    int32_t lWidthById = kUntouched, lHeightById = kUntouched;
    // The cast loses nothing, since the highest id is 115 and fits in a byte.
    ASSERT_EQ(UtlQueryPaperSizeById(&lWidthById, &lHeightById, static_cast<uint8_t>(i + 1)), CP_OK);
    EXPECT_EQ(lWidthById, lWidth);
    EXPECT_EQ(lHeightById, lHeight);
    int32_t lWidthLower = kUntouched, lHeightLower = kUntouched;
    uint8_t bIdLower = 0;
    // The temporary string from Lower lives until the end of the full expression, so the pointer
    // from c_str() stays valid during the call.
    ASSERT_EQ(UtlQueryPaperSize(&lWidthLower, &lHeightLower, &bIdLower, Lower(p.pszName).c_str()), CP_OK);
    EXPECT_EQ(bIdLower, bId);
    EXPECT_EQ(lWidthLower, lWidth);
    EXPECT_EQ(lHeightLower, lHeight);
  }
}

// Repeats a few formats with literal expectations, so an error in ToTcm or in the table cannot
// hide here. It also passes null for outs that are not wanted, in different combinations.
TEST(PaperFormats, NamesAndIdsGiveTheirSizes) {
  int32_t lWidth = 0, lHeight = 0;
  uint8_t bId = 0;
  ASSERT_EQ(UtlQueryPaperSize(&lWidth, &lHeight, &bId, "a4"), CP_OK);
  EXPECT_EQ(lWidth, 21000);
  EXPECT_EQ(lHeight, 29700);
  EXPECT_EQ(bId, 7);
  ASSERT_EQ(UtlQueryPaperSize(&lWidth, &lHeight, nullptr, "LETTER"), CP_OK);
  // 8.5 in * 2540 = 21590, and 11 in * 2540 = 27940 for the height; both are exact, with no
  // rounding involved.
  EXPECT_EQ(lWidth, 21590);
  EXPECT_EQ(lHeight, 27940);
  // Only the id is asked for, and the mixed-case name shows that case is ignored in names
  // containing a digit and a hyphen too.
  ASSERT_EQ(UtlQueryPaperSize(nullptr, nullptr, &bId, "Id-1"), CP_OK);
  EXPECT_EQ(bId, 48);
  ASSERT_EQ(UtlQueryPaperSizeById(&lWidth, nullptr, 66), CP_OK);  // ENV10, 4 1/8 in: 104.775 mm
  // 10477.5 hundredths of a millimetre, rounded half up.
  EXPECT_EQ(lWidth, 10478);
}

// Names must match in full apart from case: blanks are not trimmed, "LETTERS" does not match by
// its beginning, and the punctuation counts, since the listed names are "C65" and "ID-1".
TEST(PaperFormats, BadNamesAndIdsLeaveTheOuts) {
  // The empty name has its own result, CPERR_ILLEGAL_PARAMETER, as has a null one; the other names
  // are well formed but unknown and give CPERR_NOT_FOUND.
  for (const char *pszName : {"", "A11", "A4 ", " A4", "LETTERS", "C6/5", "ID1"}) {
    SCOPED_TRACE(pszName);
    int32_t lWidth = kUntouched, lHeight = kUntouched;
    // 0xA5 is 165, above the highest id of 115, so it cannot be mistaken for an id the lookup
    // stored.
    uint8_t bId = 0xA5;
    EXPECT_EQ(UtlQueryPaperSize(&lWidth, &lHeight, &bId, pszName),
              *pszName == 0 ? CPERR_ILLEGAL_PARAMETER : CPERR_NOT_FOUND);
    EXPECT_EQ(lWidth, kUntouched);
    EXPECT_EQ(lHeight, kUntouched);
    EXPECT_EQ(bId, 0xA5);
  }
  EXPECT_EQ(UtlQueryPaperSize(nullptr, nullptr, nullptr, nullptr), CPERR_ILLEGAL_PARAMETER);
  // 0 and 116 lie just outside the valid ids 1 to 115, and 255 is the largest value a byte can
  // pass. The loop variable is an int so that a failure message prints a number; a uint8_t would
  // be streamed as a character.
  for (int id : {0, 116, 255}) {
    int32_t lWidth = kUntouched, lHeight = kUntouched;
    EXPECT_EQ(UtlQueryPaperSizeById(&lWidth, &lHeight, static_cast<uint8_t>(id)), CPERR_NOT_FOUND) << id;
    EXPECT_EQ(lWidth, kUntouched);
    EXPECT_EQ(lHeight, kUntouched);
  }
}

// ---- Rotations ----------------------------------------------------------------

struct RotateCase {
  int32_t x, y;
  double dAngle;
  // The expected point is x * cos + y * sin and y * cos - x * sin. For (10, 20) at 90 degrees this
  // gives (20, -10).
  int32_t xPoint, yPoint;  // UtlRotatePoint of (x, y)
  // At quarter turns a size is kept or has its sides exchanged, with signs untouched. At other
  // angles it is the magnitude of x * cos + y * sin and of x * sin + y * cos: (10, 20) at 45
  // degrees gives 21.21 twice, stored as 21 and 21.
  int32_t cxSize, cySize;  // UtlRotateSize of (x, y)
};

class Rotate : public ::testing::TestWithParam<RotateCase> {};

// Feeds the same pair to both functions, each with its own record, because they overwrite their
// input in place and the second would otherwise start from a rotated pair.
TEST_P(Rotate, PointAndSize) {
  const RotateCase &c = GetParam();
  POINT pt = {c.x, c.y};
  UtlRotatePoint(&pt, c.dAngle);
  EXPECT_EQ(pt.x, c.xPoint);
  EXPECT_EQ(pt.y, c.yPoint);
  SIZE size = {c.x, c.y};
  UtlRotateSize(&size, c.dAngle);
  EXPECT_EQ(size.cx, c.cxSize);
  EXPECT_EQ(size.cy, c.cySize);
}

// A NaN or infinite angle has no usable sine, so the functions must leave the record alone. These
// constants serve both the table below and the null record test near the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// INT32_MIN at 180 degrees shows how the two functions differ: the point has to negate it, and
// 2147483648 does not fit, so it becomes INT32_MAX, whereas the size is unchanged by a half turn
// and keeps INT32_MIN. Results at other angles are cut, not rounded, so -86.6 becomes -86.
INSTANTIATE_TEST_SUITE_P(
    Angles, Rotate,
    ::testing::Values(
        RotateCase{10, 0, 90, 0, -10, 0, 10}, RotateCase{10, 20, 90, 20, -10, 20, 10},
        RotateCase{10, 20, 0, 10, 20, 10, 20}, RotateCase{10, 20, 180, -10, -20, 10, 20},
        RotateCase{10, 20, 270, -20, 10, 20, 10},
        // Other multiples of 90 degrees are as exact as the four named ones.
        RotateCase{10, 20, 360, 10, 20, 10, 20}, RotateCase{10, 20, -90, -20, 10, 20, 10},
        RotateCase{10, 20, 450, 20, -10, 20, 10}, RotateCase{10, 20, -720, 10, 20, 10, 20},
        RotateCase{10, 20, -0.0, 10, 20, 10, 20},
        // Other angles: each result cut toward zero.
        RotateCase{10, 0, 45, 7, -7, 7, 7},        // 7.07
        RotateCase{10, 20, 45, 21, 7, 21, 21},     // point: 21.21, 7.07
        RotateCase{100, 0, 60, 50, -86, 50, 86},   // 50.0, 86.6
        RotateCase{10, 20, 135, 7, -21, 7, 7},     // |-7.07 + 14.14|
        RotateCase{-10, -20, 45, -21, -7, 21, 21},
        // NaN and infinity leave both records.
        RotateCase{10, 20, kNaN, 10, 20, 10, 20}, RotateCase{10, 20, kInf, 10, 20, 10, 20},
        RotateCase{10, 20, -kInf, 10, 20, 10, 20},
        // So do angles whose radians leave the double range (NaN sine).
        RotateCase{10, 20, 1e308, 10, 20, 10, 20}, RotateCase{10, 20, -1.7e308, 10, 20, 10, 20},
        // Results beyond 32 bits saturate.
        RotateCase{INT32_MIN, 0, 180, INT32_MAX, 0, INT32_MIN, 0},
        RotateCase{INT32_MIN, INT32_MIN, 90, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN},
        RotateCase{INT32_MAX, INT32_MAX, 45, INT32_MAX, 0, INT32_MAX, INT32_MAX},
        RotateCase{INT32_MIN, INT32_MIN, 45, INT32_MIN, 0, INT32_MAX, INT32_MAX}));

// ---- Record helpers -------------------------------------------------------------

TEST(RecordHelpers, SettersAndExchangers) {
  POINT pt{};
  // The setters and exchangers return the pointer they were given, so that a call can be used
  // inside an expression; the test checks the address as well as the contents.
  EXPECT_EQ(UtlSetPOINT(&pt, 3, -4), &pt);
  EXPECT_EQ(pt.x, 3);
  EXPECT_EQ(pt.y, -4);
  EXPECT_EQ(UtlExchangePOINT(&pt), &pt);
  EXPECT_EQ(pt.x, -4);
  EXPECT_EQ(pt.y, 3);
  SIZE size{};
  EXPECT_EQ(UtlSetSIZE(&size, 5, 6), &size);
  EXPECT_EQ(UtlExchangeSIZE(&size), &size);
  EXPECT_EQ(size.cx, 6);
  EXPECT_EQ(size.cy, 5);
  // The third element is a guard: a pair function may touch only the first two, and 99 must still
  // be there at the end.
  int32_t al[3] = {0, 0, 99};
  EXPECT_EQ(UtlSetPair(al, 7, 8), al);
  EXPECT_EQ(UtlExchangePair(al), al);
  EXPECT_EQ(al[0], 8);
  EXPECT_EQ(al[1], 7);
  EXPECT_EQ(al[2], 99);

  RECT rc1{}, rc2{};
  EXPECT_EQ(UtlSetRECT(&rc1, 1, 2, 3, 4), &rc1);
  EXPECT_EQ(rc1.x, 1);
  EXPECT_EQ(rc1.y, 2);
  EXPECT_EQ(rc1.cx, 3);
  EXPECT_EQ(rc1.cy, 4);
  UtlSetRECT(&rc2, 1, 2, 3, 4);
  // Equality is reported as exactly 1, not merely as nonzero, and holds for two separate records
  // with the same contents.
  EXPECT_EQ(UtlCompareRECT(&rc1, &rc2), 1);
  EXPECT_EQ(UtlCompareRECT(&rc1, &rc1), 1);
  // Changes one field at a time, so a comparison that overlooked x, y, cx or cy fails for that
  // index.
  for (int i = 0; i < 4; ++i) {
    RECT rc3 = rc1;
    (&rc3.x)[i] += 1;
    EXPECT_EQ(UtlCompareRECT(&rc1, &rc3), 0) << i;
  }
  // A null record compares as different whichever side it is on.
  EXPECT_EQ(UtlCompareRECT(&rc1, nullptr), 0);
  EXPECT_EQ(UtlCompareRECT(nullptr, &rc1), 0);

  UTLVAL2B v2b{};
  // 0xFE has its top bit set; if it passed through a signed byte it would come back as -2 and fail
  // the check below.
  EXPECT_EQ(UtlSetVAL2B(&v2b, -1, 2, 0xFE), &v2b);
  EXPECT_EQ(v2b.lValue1, -1);
  EXPECT_EQ(v2b.lValue2, 2);
  EXPECT_EQ(v2b.bValue, 0xFE);
  UTLVAL8 v8{};
  EXPECT_EQ(UtlSetVAL8(&v8, 1, 2, 3, 4, 5, 6, 7, 8), &v8);
  // Eight different values in rising order show that no two arguments are mixed up on the way into
  // the array.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v8.alValue[i], i + 1);

  int32_t l1 = 1, l2 = 2;
  EXPECT_EQ(UtlExchangeLong(&l1, &l2), &l1);
  EXPECT_EQ(l1, 2);
  EXPECT_EQ(l2, 1);
  uint32_t ul1 = 1, ul2 = 0xFFFFFFFFu;
  EXPECT_EQ(UtlExchangeULong(&ul1, &ul2), &ul1);
  EXPECT_EQ(ul1, 0xFFFFFFFFu);
  EXPECT_EQ(ul2, 1u);
  int i1 = INT_MIN, i2 = 0;
  EXPECT_EQ(UtlExchangeInt(&i1, &i2), &i1);
  EXPECT_EQ(i1, 0);
  EXPECT_EQ(i2, INT_MIN);
  unsigned u1 = 3, u2 = 4;
  EXPECT_EQ(UtlExchangeUInt(&u1, &u2), &u1);
  EXPECT_EQ(u1, 4u);
  EXPECT_EQ(u2, 3u);
  // l1 holds 2 after the exchange above. Swapping a variable with itself must keep it; a swap by
  // exclusive or without a temporary would leave 0.
  EXPECT_EQ(UtlExchangeLong(&l1, &l1), &l1);  // the same variable twice
  EXPECT_EQ(l1, 2);
}

// Null is passed back as null, which lets a caller recognise that nothing was done.
TEST(RecordHelpers, NullRecordsChangeNothing) {
  EXPECT_EQ(UtlSetPOINT(nullptr, 1, 2), nullptr);
  EXPECT_EQ(UtlSetSIZE(nullptr, 1, 2), nullptr);
  EXPECT_EQ(UtlSetPair(nullptr, 1, 2), nullptr);
  EXPECT_EQ(UtlExchangePOINT(nullptr), nullptr);
  EXPECT_EQ(UtlExchangeSIZE(nullptr), nullptr);
  EXPECT_EQ(UtlExchangePair(nullptr), nullptr);
  EXPECT_EQ(UtlSetRECT(nullptr, 1, 2, 3, 4), nullptr);
  EXPECT_EQ(UtlSetVAL2B(nullptr, 1, 2, 3), nullptr);
  EXPECT_EQ(UtlSetVAL8(nullptr, 1, 2, 3, 4, 5, 6, 7, 8), nullptr);
  int32_t l = 5;
  // One null pointer is enough for a null result, even if the first argument is valid, and the
  // variable that was passed must keep its 5.
  EXPECT_EQ(UtlExchangeLong(&l, nullptr), nullptr);
  EXPECT_EQ(UtlExchangeLong(nullptr, &l), nullptr);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(UtlExchangeULong(nullptr, nullptr), nullptr);
  EXPECT_EQ(UtlExchangeInt(nullptr, nullptr), nullptr);
  EXPECT_EQ(UtlExchangeUInt(nullptr, nullptr), nullptr);
  EXPECT_EQ(UtlDigitSum(123, nullptr), nullptr);
}

// Negative numbers have the sum 0 rather than that of their magnitude, which also avoids negating
// INT32_MIN. The largest input, 2147483647, adds up to 46.
TEST(RecordHelpers, DigitSum) {
  const struct {
    int32_t lNumber, lSum;
  } cases[] = {{0, 0}, {-5, 0}, {INT32_MIN, 0}, {7, 7}, {12345, 15}, {1000000, 1}, {INT32_MAX, 46}};
  for (const auto &c : cases) {
    int32_t lSum = kUntouched;
    EXPECT_EQ(UtlDigitSum(c.lNumber, &lSum), &lSum);
    EXPECT_EQ(lSum, c.lSum) << c.lNumber;
  }
}

// ---- Trace records ----------------------------------------------------------------

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Blank lines inside the text are kept as empty strings, which the trace tests rely on. A
  // newline at the very end does not add another entry.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts the default trace on "u.trc" in a temporary directory without
// stamps; the thread field is blanked so that lines compare as text.
class UtilTrace : public ::testing::Test {
 protected:
  // The default trace is shared by the whole process, so a test that ran earlier may have left it
  // open or at another level. It is therefore reset and terminated until it reports itself closed
  // before a new one is started.
  void SetUp() override {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    // Has to come before the trace is initialised, so that "u.trc" ends up in the directory
    // Records reads from.
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
    // If this fails, gtest skips the test body but still runs TearDown, so the level and the
    // environment are restored in that case too.
    ASSERT_EQ(TrcInitExtended("util", nullptr, 0, "u.trc"), CP_OK);
  }
  // Closes the trace while dir_ still exists, since members are destroyed only after TearDown, and
  // removes the variable so that later tests do not inherit this path.
  void TearDown() override {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    unsetenv("CPTRACEPATH");
  }
  // Reads the whole file on each call and clears nothing, so the result holds all records since
  // SetUp, not just those of the latest call.
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (std::string line : Lines(testutil::ReadText(dir_.file("u.trc")))) {
      // Finds the thread field by its blank and "T". In "785 T1234 No value", pos is the blank
      // before the T, and the four characters from pos + 2 up to the next blank are erased,
      // leaving "785 T No value". Lines without such a field, blank ones included, pass unchanged.
      const size_t pos = line.find(" T");
      if (pos != std::string::npos) {
        const size_t end = line.find(' ', pos + 1);
        // Keeps the "T" and drops the thread number after it (erase, not
        // replace: GCC 12 at -O3 misreads the replace as an overlapping copy).
        if (end != std::string::npos) line.erase(pos + 2, end - pos - 2);
      }
      out.push_back(line);
    }
    return out;
  }
  // Belongs to the fixture, so each test gets a directory object of its own, constructed before
  // SetUp needs its path.
  testutil::TempDir dir_;
};

// Builds the text by which an error record shows a result: hexadecimal, decimal and name.
// Searching for it pins the code without fixing the rest of the line. Text longer than the buffer
// would be cut, and the return copies it into a string before the buffer goes away.
std::string Rc(CPRC rc) {
  char sz[160];
  std::snprintf(sz, sizeof sz, "rc=(0x%x,%d,%s)", rc, static_cast<int>(rc), RcQueryName(rc));
  return sz;
}

// A missing number is no error for the caller, who gets CP_OK and 0, yet it is recorded at the
// FATAL level and so appears at the level set by SetUp. The record quotes the text with its
// leading blank and is followed by an empty line.
TEST_F(UtilTrace, MissingValueIsReported) {
  int32_t lLength = kUntouched;
  EXPECT_EQ(UtlParseLength(" abc", 0, 0, 0, &lLength, nullptr), CP_OK);
  EXPECT_EQ(lLength, 0);
  EXPECT_EQ(Records(), (std::vector<std::string>{
                           "FATAL cpbutil.c      785 T No value was given in ' abc' ... defaulting to 0", ""}));
}

// The list in the message depends on the call: ch is offered only if lCpi was given, ln only if
// lLpi was. The quoted text begins at the first digit, so " - 12 foo" appears as '12 foo'.
TEST_F(UtilTrace, IllegalUnitListsTheUnitsInUse) {
  int32_t lLength = 0;
  EXPECT_EQ(UtlParseLength(" - 12 foo", 0, 0, 0, &lLength, nullptr), CPERR_SYNTAX);
  EXPECT_EQ(UtlParseLength("2 ch", 0, 6, 0, &lLength, nullptr), CPERR_SYNTAX);
  EXPECT_EQ(UtlParseLength("3", 10, 6, 0, &lLength, nullptr), CPERR_SYNTAX);
  EXPECT_EQ(UtlParseLength("4 ln", 10, 0, 0, &lLength, nullptr), CPERR_SYNTAX);
  // Writes no record, because a zero is accepted with any unit; five calls therefore leave four
  // messages, each followed by an empty line.
  EXPECT_EQ(UtlParseLength("0 foo", 10, 0, 0, &lLength, nullptr), CP_OK);
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                "FATAL cpbutil.c      827 T Illegal unit '12 foo', allowed inputs are tcm, mm, cm, in, pt, tw.", "",
                "FATAL cpbutil.c      827 T Illegal unit '2 ch', allowed inputs are tcm, mm, cm, in, pt, tw, ln.", "",
                "FATAL cpbutil.c      827 T Illegal unit '3', allowed inputs are tcm, mm, cm, in, pt, tw, ch, ln.",
                "",
                "FATAL cpbutil.c      827 T Illegal unit '4 ln', allowed inputs are tcm, mm, cm, in, pt, tw, ch.",
                ""}));
}

TEST_F(UtilTrace, OutOfRangeAndBadArgumentsWriteErrorRecords) {
  int32_t lLength = 0;
  // This call leaves three lines: the number has no unit, so the unit message and its empty line
  // come first, and then the error record, because 3000000000 exceeds 2147483647. The other three
  // calls add one line each, which makes six.
  EXPECT_EQ(UtlParseLength("3000000000", 0, 0, 0, &lLength, nullptr), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(UtlParseLength(nullptr, 0, 0, 0, &lLength, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(UtlQueryPaperSize(nullptr, nullptr, nullptr, "A99"), CPERR_NOT_FOUND);
  EXPECT_EQ(UtlDumpRECT(nullptr, "x"), CPERR_ILLEGAL_PARAMETER);
  const std::vector<std::string> recs = Records();
  // ASSERT, because the checks below index up to recs[5] and must not run on a shorter vector.
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_NE(recs[0].find("Illegal unit '3000000000'"), std::string::npos) << recs[0];
  EXPECT_NE(recs[2].find("FATAL cpbutil.c "), std::string::npos) << recs[2];
  EXPECT_NE(recs[2].find(Rc(CPERR_OUT_OF_RANGE)), std::string::npos) << recs[2];
  EXPECT_NE(recs[3].find(Rc(CPERR_ILLEGAL_PARAMETER)), std::string::npos) << recs[3];
  EXPECT_NE(recs[4].find(Rc(CPERR_NOT_FOUND)), std::string::npos) << recs[4];
  EXPECT_NE(recs[5].find(Rc(CPERR_ILLEGAL_PARAMETER)), std::string::npos) << recs[5];
}

// A NULL record is ignored on every path the angle can take (no rotation,
// quarter turns either way, exchange, the general formula, angles without a
// finite sine): nothing is read or written through it, and nothing is
// reported, at any trace level.
class RotateArgs : public UtilTrace {};

TEST_F(RotateArgs, NullRecordsAreIgnored) {
  // Lowers the threshold so that a record written at a detailed level would show up in the file as
  // well.
  TrcSetLevel(nullptr, TRCLVL_LOW);
  // Taken after the level change, so that the comparison covers only what the rotation calls
  // themselves add.
  const std::vector<std::string> before = Records();
  const double adAngles[] = {0, -0.0, 90, 180, 270, -90, 360, 450, 45, 135, -30, kNaN, kInf, -kInf, 1e308};
  for (const double dAngle : adAngles) {
    UtlRotatePoint(nullptr, dAngle);
    UtlRotateSize(nullptr, dAngle);
  }
  EXPECT_EQ(Records(), before);
}

TEST_F(UtilTrace, DumpRectAtTheInformationLevel) {
  // The two 32-bit extremes check that the width and height are printed as signed numbers and in
  // full.
  const RECT rc = {1, -2, INT32_MAX, INT32_MIN};
  EXPECT_EQ(UtlDumpRECT(&rc, "page"), CP_OK);  // below the initial level: nothing written
  TrcSetLevel(nullptr, TRCLVL_INFO);
  EXPECT_EQ(UtlDumpRECT(&rc, "page"), CP_OK);
  // A null title is allowed and printed as empty quotes, whereas a null record is refused, as the
  // error record test above shows.
  EXPECT_EQ(UtlDumpRECT(&rc, nullptr), CP_OK);
  // Only two records for three calls, since the first was made while the level was still FATAL.
  // Unlike the unit messages, these are not followed by an empty line.
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                "INFO  cpbutil.c      488 T UtlDumpRECT 'page' x=1, y=-2, cx=2147483647, cy=-2147483648",
                "INFO  cpbutil.c      488 T UtlDumpRECT '' x=1, y=-2, cx=2147483647, cy=-2147483648"}));
}

}  // namespace

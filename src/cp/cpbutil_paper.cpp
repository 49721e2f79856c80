// The paper-format table and its two look-ups. Formats defined in inches
// are held in thousandths of an inch, as published, and turned into
// hundredths of a millimetre when they are queried.
#include <cstddef>

#include "cp/cpbutil_pvt.h"
#include "cp/cperr.h"
#include "cpbutil.h"
#include "cprc.h"
#include "cptrace.h"

namespace {

// The same module name as in cpbutil.cpp, so the records of both files appear under one name.
constexpr const char kModule[] = "cpbutil.c";

// Lines of the records that report a row with an unknown unit.
constexpr int32_t kLineBadUnitById = 913;
// One id per look-up; CpStoreSize receives it as a parameter, so that its record shows whether the
// search was by name or by id.
constexpr int32_t kLineBadUnitByName = 995;

// The table rows carry these values as bare 0 and 1. Changing a constant means changing the rows
// too, and CpTableIsSound would not notice if the two values were merely swapped.
constexpr uint8_t kUnitTcm = 0;   // hundredths of a millimetre
constexpr uint8_t kUnitMil = 1;   // thousandths of an inch

// lWidth and lHeight mean nothing without bUnit: 21000 with unit 0 is 210 mm, while 8500 with unit
// 1 is 8.5 inches. Width is not necessarily the shorter side, as TABLOID and LEDGER show, which
// differ only in orientation.
struct PAPERFORMAT {
  uint8_t bId;
  const char *pszName;
  int32_t lWidth;
  int32_t lHeight;
  uint8_t bUnit;
};

// A row's id is its place counted from 1, and callers receive and pass these ids. New formats
// therefore belong at the end; a row inserted in between would renumber all that follow. Sizes are
// not unique (LETTER and NOTE are equal, as are TABLOID and 11X17), so a size cannot be turned
// back into one name. bId has 8 bits, which limits this scheme to 255 rows.
constexpr PAPERFORMAT kPaperFormats[] = {
    {1, "4A0", 168200, 237800, 0},
    {2, "2A0", 118900, 168200, 0},
    {3, "A0", 84100, 118900, 0},
    {4, "A1", 59400, 84100, 0},
    {5, "A2", 42000, 59400, 0},
    {6, "A3", 29700, 42000, 0},
    {7, "A4", 21000, 29700, 0},
    {8, "A5", 14800, 21000, 0},
    {9, "A6", 10500, 14800, 0},
    {10, "A7", 7400, 10500, 0},
    {11, "A8", 5200, 7400, 0},
    {12, "A9", 3700, 5200, 0},
    {13, "A10", 2600, 3700, 0},
    {14, "B0", 100000, 141400, 0},
    {15, "B1", 70700, 100000, 0},
    {16, "B2", 50000, 70700, 0},
    {17, "B3", 35300, 50000, 0},
    {18, "B4", 25000, 35300, 0},
    {19, "B5", 17600, 25000, 0},
    {20, "B6", 12500, 17600, 0},
    {21, "B7", 8800, 12500, 0},
    {22, "B8", 6200, 8800, 0},
    {23, "B9", 4400, 6200, 0},
    {24, "B10", 3100, 4400, 0},
    {25, "C0", 91700, 129700, 0},
    {26, "C1", 64800, 91700, 0},
    {27, "C2", 45800, 64800, 0},
    {28, "C3", 32400, 45800, 0},
    {29, "C4", 22900, 32400, 0},
    {30, "C5", 16200, 22900, 0},
    {31, "C6", 11400, 16200, 0},
    {32, "C65", 11400, 22900, 0},
    {33, "C7", 8100, 11400, 0},
    {34, "C8", 5700, 8100, 0},
    {35, "C9", 4000, 5700, 0},
    {36, "C10", 2800, 4000, 0},
    {37, "DL", 11000, 22000, 0},
    {38, "RA0", 86000, 122000, 0},
    {39, "RA1", 61000, 86000, 0},
    {40, "RA2", 43000, 61000, 0},
    {41, "RA3", 30500, 43000, 0},
    {42, "RA4", 21500, 30500, 0},
    {43, "SRA0", 90000, 128000, 0},
    {44, "SRA1", 64000, 90000, 0},
    {45, "SRA2", 45000, 64000, 0},
    {46, "SRA3", 32000, 45000, 0},
    {47, "SRA4", 22500, 32000, 0},
    {48, "ID-1", 8560, 5398, 0},
    {49, "ID-2", 10500, 7400, 0},
    {50, "ID-3", 12500, 8800, 0},
    {51, "LETTER", 8500, 11000, 1},
    {52, "LEGAL", 8500, 14000, 1},
    {53, "CSHEET", 17000, 22000, 1},
    {54, "DSHEET", 22000, 34000, 1},
    {55, "ESHEET", 34000, 44000, 1},
    {56, "TABLOID", 11000, 17000, 1},
    {57, "LEDGER", 17000, 11000, 1},
    {58, "STATEMENT", 5500, 8500, 1},
    {59, "EXECUTIVE", 7250, 10500, 1},
    {60, "FOLIO", 8500, 13000, 1},
    {61, "QUARTO", 21500, 27500, 0},
    {62, "10X14", 10000, 14000, 1},
    {63, "11X17", 11000, 17000, 1},
    {64, "NOTE", 8500, 11000, 1},
    {65, "ENV9", 3875, 8875, 1},
    {66, "ENV10", 4125, 9500, 1},
    {67, "ENV11", 4500, 10375, 1},
    {68, "ENV12", 4750, 11000, 1},
    {69, "ENV14", 5000, 11500, 1},
    {70, "MONARCH", 3875, 7500, 1},
    {71, "PERSONAL", 3625, 6500, 1},
    {72, "FANFOLDUS", 14875, 11000, 1},
    {73, "FANFOLDSTDGERMAN", 8500, 12000, 1},
    {74, "FANFOLDLGLGERMAN", 8500, 13000, 1},
    {75, "IMPERIALFOLIO", 22000, 15000, 1},
    {76, "IMPERIALQUARTO", 15000, 11000, 1},
    {77, "IMPERIALOCTAVO", 11000, 7500, 1},
    {78, "ROYALFOLIO", 20000, 12500, 1},
    {79, "ROYALQUARTO", 12500, 10000, 1},
    {80, "ROYALOCTAVO", 10000, 6250, 1},
    {81, "CROWNFOLIO", 15000, 10000, 1},
    {82, "CROWNQUARTO", 10000, 7500, 1},
    {83, "CROWNOCTAVO", 7500, 5000, 1},
    {84, "FOOLSCAPFOLIO", 13500, 8500, 1},
    {85, "FOOLSCAPQUARTO", 8500, 6750, 1},
    {86, "FOOLSCAPOCTAVO", 6750, 4250, 1},
    {87, "MEDIUMQUARTO", 11500, 9000, 1},
    {88, "DEMYQUARTO", 11250, 8750, 1},
    {89, "DEMYOCTAVO", 8750, 5625, 1},
    {90, "CHOU1", 14200, 33200, 0},
    {91, "CHOU2", 11900, 27700, 0},
    {92, "CHOU3", 12000, 23500, 0},
    {93, "CHOU31", 10500, 23500, 0},
    {94, "CHOU30", 9200, 23500, 0},
    {95, "CHOU40", 9000, 22500, 0},
    {96, "CHOU4", 9000, 20500, 0},
    {97, "KAKUA3", 32000, 44000, 0},
    {98, "KAKU0", 28700, 38200, 0},
    {99, "KAKU1", 27000, 38200, 0},
    {100, "KAKU2", 24000, 33200, 0},
    {101, "KAKU3", 21600, 27700, 0},
    {102, "KAKU4", 19700, 26700, 0},
    {103, "KAKU5", 19000, 24000, 0},
    {104, "KAKU6", 16200, 22900, 0},
    {105, "KAKU7", 14200, 20500, 0},
    {106, "KAKU8", 11900, 19700, 0},
    {107, "FURUSU10", 23500, 12000, 0},
    {108, "YOU0", 19700, 13600, 0},
    {109, "YOU1", 17300, 11800, 0},
    {110, "YOU2", 16200, 11400, 0},
    {111, "YOU3", 14800, 9800, 0},
    {112, "YOU4", 23500, 10500, 0},
    {113, "YOU5", 21700, 9500, 0},
    {114, "YOU6", 19000, 9800, 0},
    {115, "YOU7", 16500, 9200, 0},
};

constexpr size_t kPaperFormatCount = sizeof(kPaperFormats) / sizeof(kPaperFormats[0]);
// Adding or dropping a row stops the build until this number is changed as well.
static_assert(kPaperFormatCount == 115);

// Evaluated by the compiler through the assertion below, so it costs nothing at run time and a
// broken row never gets into a program. Names are not checked: of two rows with an equal name, the
// look-up by name would only ever find the first.
constexpr bool CpTableIsSound() {
  for (size_t i = 0; i < kPaperFormatCount; ++i) {
    const PAPERFORMAT &row = kPaperFormats[i];
    // The id rule is what allows UtlQueryPaperSizeById to index the table directly instead of
    // searching it.
    if (row.bId != i + 1 || row.lWidth <= 0 || row.lHeight <= 0) return false;
    if (row.bUnit != kUnitTcm && row.bUnit != kUnitMil) return false;
  }
  return true;
}
static_assert(CpTableIsSound(), "ids equal their places, sizes are positive, units are known");

// Thousandths of an inch to hundredths of a millimetre, rounding half away
// from zero.
int32_t CpMilToTcm(int32_t lMil) {
  // One thousandth of an inch is 2.54 hundredths of a millimetre, hence times 254 and divided by
  // 100. The product is formed in 64 bits, so it cannot overflow for any 32-bit input.
  const int64_t ll = static_cast<int64_t>(lMil) * 254;
  // Adding half the divisor before the cutting division does the rounding. The width of ENV9 falls
  // exactly on a half: 3875 × 254 = 984250, plus 50 is 984300, which gives 9843. The largest side
  // in the table, 44000, gives 111760, far inside 32 bits.
  return static_cast<int32_t>((ll + (ll < 0 ? -50 : 50)) / 100);
}

// Converts copies, since the table is constant and keeps the inch sizes as they are. The outputs
// are written only after the unit has been recognised, and each may be null when the caller does
// not want it.
void CpStoreSize(const PAPERFORMAT &row, int32_t lLine, int32_t *plWidth, int32_t *plHeight) {
  int32_t lWidth = row.lWidth, lHeight = row.lHeight;
  if (row.bUnit == kUnitMil) {
    lWidth = CpMilToTcm(lWidth);
    lHeight = CpMilToTcm(lHeight);
  } else if (row.bUnit != kUnitTcm) {
    // The compile-time check admits only the two known units, so this guards against a unit that
    // is added to that check but not to the conversion here.
    CpErrText(kModule, lLine, "Invalid unit in table: '%d'", row.bUnit);
    return;
  }
  if (plWidth != nullptr) *plWidth = lWidth;
  if (plHeight != nullptr) *plHeight = lHeight;
}

}  // namespace

// Walks the table from the start and stops at the first row whose name matches. "LETTER" gives
// 21590 by 27940 and id 51. A null or empty name is refused as CPERR_ILLEGAL_PARAMETER, an unknown
// one as CPERR_NOT_FOUND; both are recorded and leave the outputs as they were.
extern "C" CPAPI CPRC UtlQueryPaperSize(int32_t *plWidth, int32_t *plHeight, uint8_t *pbId,
                                        const char *pszName) noexcept {
  if (pszName == nullptr || *pszName == 0) return CpErrRecord(kModule, __LINE__, CPERR_ILLEGAL_PARAMETER);
  for (const PAPERFORMAT &row : kPaperFormats) {
    if (!cpbutil::EqualNoCase(pszName, row.pszName)) continue;
    CpStoreSize(row, kLineBadUnitByName, plWidth, plHeight);
    // The id can be kept and passed to UtlQueryPaperSizeById later, which saves the search by
    // name.
    if (pbId != nullptr) *pbId = row.bId;
    return CP_OK;
  }
  return CpErrRecord(kModule, __LINE__, CPERR_NOT_FOUND);
}

extern "C" CPAPI CPRC UtlQueryPaperSizeById(int32_t *plWidth, int32_t *plHeight, uint8_t bId) noexcept {
  // Must come before the subtraction below: id 0 would index in front of the table and 116 behind
  // its end.
  if (bId == 0 || bId > kPaperFormatCount) return CpErrRecord(kModule, __LINE__, CPERR_NOT_FOUND);
  // Ids start at 1 and the array at 0: id 7 reads row 6, A4, and the last id, 115, reads row 114.
  CpStoreSize(kPaperFormats[bId - 1], kLineBadUnitById, plWidth, plHeight);
  return CP_OK;
}

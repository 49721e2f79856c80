// Internal: texts for codes beyond the library's own. A module above the base
// library (the filter, with its IFFERR_ codes) registers a table of texts for
// its code range, so that error records name those codes although the base
// never calls up into the module. RcQueryName keeps its fixed table; the
// error records ask CpRcText.
#pragma once

#include "cpbase.h"

// Texts of the codes rcFirst to rcFirst + cCodes - 1, each the code's name
// padded to 27 characters and its description, or NULL for a code without a
// name. The table must live as long as the process (a constant table).
struct CPRCTEXTS {
  CPRC rcFirst;
  uint32_t cCodes;
  const char *const *apszTexts;
};

// Enters a table; true when it is entered (or was already). A few tables
// fit; their ranges must not overlap the library's codes 0 to 52.
bool CpRcRegisterTexts(const CPRCTEXTS *pTexts) noexcept;

// The text of a code: RcQueryName's for the library's codes, a registered
// table's where one names the code, else "CPERR...UNKNOWN...". Never NULL.
const char *CpRcText(CPRC rc) noexcept;

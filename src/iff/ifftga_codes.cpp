// The texts of the filter's own return codes (IFFERR_, 0x1001 to 0x1012),
// which the entry points register with the base library's code texts when
// the module is loaded, so that every error record names the code it carries,
// and the export that names every code a host can receive.
#include "cp/cprctext.h"
#include "iff/ifftga_pvt.h"

namespace {

// Name padded to 27 characters, then the description, as the library's own.
constexpr const char *kTgaRcTexts[] = {
    "IFFERR_INVALID_HANDLE      invalid filter handle",            // 0x1001
    "IFFERR_INVALID_ATTRIBUTE   attribute not handled or value refused",
    "IFFERR_ATTRIBUTE_MISSING   colour type or bits per pixel not set",
    "IFFERR_INVALID_COMBINATION bits per pixel and colour type do not fit",
    "IFFERR_OUT_OF_MEMORY       filter handle could not be allocated",
    nullptr,
    nullptr,
    nullptr,
    "IFFERR_INVALID_MODE        invalid open mode",                // 0x1009
    "IFFERR_NO_COLOR_MAP        colour-mapped image without colour map",
    "IFFERR_BUFFER_TOO_SMALL    buffer or colour map table too small",
    nullptr,
    "IFFERR_NO_IMAGE            no image written",                 // 0x100D
    "IFFERR_UNKNOWN_COMPRESSION unknown compression",
    nullptr,
    "IFFERR_NOT_SUPPORTED       not supported by the filter",      // 0x1010
    nullptr,
    "IFFERR_ABORTED             aborted by the progress callback",  // 0x1012
};
static_assert(sizeof kTgaRcTexts / sizeof kTgaRcTexts[0] == IFFERR_ABORTED - IFFERR_INVALID_HANDLE + 1);

constexpr CPRCTEXTS kTgaRcTable = {IFFERR_INVALID_HANDLE, sizeof kTgaRcTexts / sizeof kTgaRcTexts[0], kTgaRcTexts};

}  // namespace

const CPRCTEXTS *TgCodeTexts() noexcept { return &kTgaRcTable; }

// Looks at the filter's table itself rather than at what was registered, so
// that it answers in a static link too, whichever objects the host pulled in.
extern "C" CPAPI const char *IffQueryRcName(CPRC rc) noexcept {
  if (rc >= kTgaRcTable.rcFirst && rc - kTgaRcTable.rcFirst < kTgaRcTable.cCodes) {
    const char *psz = kTgaRcTable.apszTexts[rc - kTgaRcTable.rcFirst];
    if (psz != nullptr) return psz;
  }
  return CpRcText(rc);
}

// Targa image attributes: the handle's set and query methods. Queries go to
// the generic attribute query first; the Targa-specific answers (open modes,
// compressions) are added here.
#include "cp/cperr.h"
#include "iff/ifftga_pvt.h"

namespace {

constexpr int32_t kLineInvalidQuery = 827;
constexpr int32_t kLineBitsPerPixel = 891;

void TgStoreLong(void *pv, int32_t l) { std::memcpy(pv, &l, sizeof l); }

// The attributes whose value TgaSetAttr takes as a 32-bit integer.
bool TgIsSettableLong(uint32_t ulAttr) {
  switch (ulAttr) {
    case IFFATTR_WIDTH:
    case IFFATTR_HEIGHT:
    case IFFATTR_BITS_PER_PIXEL:
    case IFFATTR_COMPRESSION:
    case IFFATTR_IMAGE_INDEX:
    case IFFATTR_X_RESOLUTION:
    case IFFATTR_Y_RESOLUTION:
    case IFFATTR_COLOR_TYPE:
    case IFFATTR_USER_DATA:
    case IFFATTR_ABORT: return true;
    default: return false;
  }
}

}  // namespace

extern "C" CPAPI CPRC TgaSetAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbValue, const void *pValue) noexcept {
  if (!TgHandleValid(pHandle)) return IFFERR_INVALID_HANDLE;
  if (pValue == nullptr) return IFFERR_INVALID_ATTRIBUTE;
  TGAHANDLE *p = TgFromIff(pHandle);
  IFFHANDLE &h = p->Iff;
  // The colour map and the callback have sizes of their own; every other
  // settable value is a 32-bit integer, never read from a shorter value.
  int32_t v = 0;
  if (ulAttr != IFFATTR_COLOR_MAP && ulAttr != IFFATTR_PROGRESS_CALLBACK) {
    if (!TgIsSettableLong(ulAttr)) return IFFERR_INVALID_ATTRIBUTE;
    if (cbValue < sizeof v) return IFFERR_BUFFER_TOO_SMALL;
    std::memcpy(&v, pValue, sizeof v);
  }

  switch (ulAttr) {
    case IFFATTR_WIDTH: h.lWidth = v; break;
    case IFFATTR_HEIGHT: h.lHeight = v; break;
    case IFFATTR_BITS_PER_PIXEL:
      if (v != 8 && v != 24) {
        CpErrText(kTgaModule, kLineBitsPerPixel, "TGA supports currently only 8 bit and 24 bit color depth (not '%d')",
                  v);
        return IFFERR_NOT_SUPPORTED;
      }
      h.lBitsPerPixel = v;
      break;
    case IFFATTR_COMPRESSION:
      if (v != static_cast<int32_t>(IFFCOMP_NONE) && v != static_cast<int32_t>(IFFCOMP_RLE))
        return IFFERR_INVALID_ATTRIBUTE;
      h.lCompression = v;
      break;
    case IFFATTR_IMAGE_INDEX:
      if (v != 1) return IFFERR_INVALID_ATTRIBUTE;
      h.lImageIndex = v;
      break;
    case IFFATTR_X_RESOLUTION: h.lXResolution = 0; break;
    case IFFATTR_Y_RESOLUTION: h.lYResolution = 0; break;
    case IFFATTR_COLOR_TYPE: h.lColorType = v; break;
    case IFFATTR_COLOR_MAP:
      if (cbValue > sizeof p->abColorMap || cbValue % 4 != 0) return IFFERR_INVALID_ATTRIBUTE;
      std::memcpy(p->abColorMap, pValue, cbValue);
      break;
    case IFFATTR_USER_DATA: h.Progress.lUserData = v; break;
    case IFFATTR_ABORT: TgStoreAbort(&h, v); break;
    case IFFATTR_PROGRESS_CALLBACK:
      // The value is a whole function pointer; a shorter one cannot be read.
      if (cbValue < sizeof(PFNIFFPROGRESS)) return IFFERR_INVALID_ATTRIBUTE;
      std::memcpy(&h.pfnProgress, pValue, sizeof(PFNIFFPROGRESS));
      break;
    default: return IFFERR_INVALID_ATTRIBUTE;
  }
  return CP_OK;
}

extern "C" CPAPI CPRC TgaQueryAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer) noexcept {
  if (!TgHandleValid(pHandle)) return IFFERR_INVALID_HANDLE;
  TGAHANDLE *p = TgFromIff(pHandle);
  const CPRC rc = IffQueryAttr(pHandle, ulAttr, cbBuffer, pBuffer, p->abColorMap);
  if (rc != IFFERR_INVALID_ATTRIBUTE) return rc;

  // The generic query has checked the buffer for these 32-bit answers.
  const IFFHANDLE &h = p->Iff;
  switch (ulAttr) {
    case IFFATTR_OPEN_MODES:
    case IFFATTR_OPEN_MODES_2: TgStoreLong(pBuffer, 3); return CP_OK;
    case IFFATTR_DEFAULT_COMPRESSION: TgStoreLong(pBuffer, static_cast<int32_t>(IFFCOMP_NONE)); return CP_OK;
    case IFFATTR_SUPPORTED_COMPRESSIONS: {
      const bool fBoth = h.lBitsPerPixel == 24 || (h.lBitsPerPixel == 8 && h.lColorType == IFFCOLOR_GRAY);
      TgStoreLong(pBuffer, fBoth ? static_cast<int32_t>(IFFCOMP_NONE | IFFCOMP_RLE) : 0);
      return CP_OK;
    }
    case IFFATTR_COLOR_INFO: TgStoreLong(pBuffer, 0); return CP_OK;
    default:
      CpErrText(kTgaModule, kLineInvalidQuery, "Invalid attribute index: '%d'", static_cast<int32_t>(ulAttr));
      return IFFERR_INVALID_ATTRIBUTE;
  }
}

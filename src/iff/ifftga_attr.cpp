// Targa image attributes: the handle's set and query methods. Queries go to
// the generic attribute query first; the Targa-specific answers (open modes,
// compressions) are added here.
#include "cp/cperr.h"
#include "iff/ifftga_ext.h"
#include "iff/ifftga_pvt.h"

namespace {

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

// ---- The filter's own range: alpha, origin and TGA 2.0 metadata -----------

bool TgIsOwnAttr(uint32_t ulAttr) { return ulAttr >= IFFATTR_TGA_FIRST && ulAttr <= IFFATTR_TGA_LAST; }

CPRC TgSetOwnAttr(TGAHANDLE *p, uint32_t ulAttr, uint32_t cbValue, const void *pValue) {
  IFFHANDLE &h = p->Iff;
  const bool fRead = (h.flMode & IFFMODE_READ) != 0;
  const bool fWrite = TgIsWriteHandle(&h);
  if (!fRead && !fWrite) return IFFERR_INVALID_ATTRIBUTE;
  int32_t v = 0;
  switch (ulAttr) {
    case IFFATTR_TGA_ALPHA:
      if (!TgExtGetRecord(cbValue, pValue, &v) || v < IFFTGA_ALPHA_OFF || v > IFFTGA_ALPHA_EXPAND) break;
      if (fWrite && v == IFFTGA_ALPHA_EXPAND) break;
      // The read side answers alpha from its own colour map table, made now.
      if (fRead && v != IFFTGA_ALPHA_OFF && TgAlphaMapEnsure(p) != CP_OK) return IFFERR_OUT_OF_MEMORY;
      p->lAlpha = v;
      if (fRead) {
        TgEnsureExt(p);
        h.lBitsPerPixel = TgAlphaOutBits(p);
      }
      return CP_OK;
    case IFFATTR_TGA_ORIGIN:
      if (!fWrite || !TgExtGetRecord(cbValue, pValue, &v)) break;
      if (v != IFFTGA_ORIGIN_BOTTOM_LEFT && v != IFFTGA_ORIGIN_TOP_LEFT) break;
      p->lOrigin = v;
      return CP_OK;
    case IFFATTR_TGA_WRITE_FOOTER:
    case IFFATTR_TGA_GREY_NO_MAP:
    case IFFATTR_TGA_COMPRESSION_AUTO:
      if (!fWrite || !TgExtGetRecord(cbValue, pValue, &v) || (v != 0 && v != 1)) break;
      (ulAttr == IFFATTR_TGA_WRITE_FOOTER  ? p->fWriteFooter
       : ulAttr == IFFATTR_TGA_GREY_NO_MAP ? p->fGreyNoMap
                                           : p->fCompressionAuto) = static_cast<uint32_t>(v);
      return CP_OK;
    case IFFATTR_TGA_IMAGE_ID:
      if (!fWrite) break;
      return TgExtSetImageId(p->abImageId, &p->bImageIdLength, cbValue, pValue);
    default:
      if (!fWrite || !TgExtIsAreaAttr(ulAttr)) break;
      {
        const CPRC rc = TgExtSetAreaAttr(&p->Ext.Ext, ulAttr, cbValue, pValue);
        if (rc != CP_OK) return rc;
      }
      p->fExtFieldSet = 1;
      if (ulAttr == IFFATTR_TGA_ATTRIBUTES_TYPE) p->fAttrTypeSet = 1;
      return CP_OK;
  }
  return IFFERR_INVALID_ATTRIBUTE;
}

CPRC TgQueryOwnAttr(TGAHANDLE *p, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer) {
  const IFFHANDLE &h = p->Iff;
  const bool fRead = (h.flMode & IFFMODE_READ) != 0;
  const bool fWrite = TgIsWriteHandle(&h);
  if (!fRead && !fWrite) return IFFERR_INVALID_ATTRIBUTE;
  if (pBuffer == nullptr && cbBuffer > 0) return IFFERR_INVALID_ATTRIBUTE;

  // The 32-bit answers: which handles have them, and the value.
  bool fLong = true;
  bool fApplies = false;
  int32_t v = 0;
  switch (ulAttr) {
    case IFFATTR_TGA_ALPHA:
      fApplies = true;
      v = p->lAlpha;
      break;
    case IFFATTR_TGA_ALPHA_KIND:
    case IFFATTR_TGA_EXTENSION:
    case IFFATTR_TGA_FOOTER:
      fApplies = fRead;
      if (!fApplies) break;
      TgEnsureExt(p);
      v = ulAttr == IFFATTR_TGA_ALPHA_KIND ? p->lAlphaKind
          : ulAttr == IFFATTR_TGA_EXTENSION ? (p->Ext.fExtArea ? 1 : 0)
                                            : (p->Ext.fFooter ? 1 : 0);
      break;
    case IFFATTR_TGA_ORIGIN:
      fApplies = true;
      v = fRead ? (p->Header.bTopToBottom ? 2 : 0) | (p->Header.bRightToLeft ? 1 : 0) : p->lOrigin;
      break;
    case IFFATTR_TGA_TRUNCATED:
      fApplies = fRead;
      v = p->fTruncated ? 1 : 0;
      break;
    case IFFATTR_TGA_WRITE_FOOTER:
    case IFFATTR_TGA_GREY_NO_MAP:
    case IFFATTR_TGA_COMPRESSION_AUTO:
      fApplies = fWrite;
      v = static_cast<int32_t>(ulAttr == IFFATTR_TGA_WRITE_FOOTER  ? p->fWriteFooter
                               : ulAttr == IFFATTR_TGA_GREY_NO_MAP ? p->fGreyNoMap
                                                                   : p->fCompressionAuto);
      break;
    case IFFATTR_TGA_IMAGE_ID_LENGTH:
      fApplies = true;
      v = p->bImageIdLength;
      break;
    default:
      fLong = false;
      break;
  }
  if (fLong) {
    if (!fApplies) return IFFERR_INVALID_ATTRIBUTE;
    if (cbBuffer < sizeof v) return IFFERR_BUFFER_TOO_SMALL;
    TgStoreLong(pBuffer, v);
    return CP_OK;
  }
  if (ulAttr == IFFATTR_TGA_IMAGE_ID) return TgExtQueryImageId(p->abImageId, p->bImageIdLength, cbBuffer, pBuffer);
  if (!TgExtIsAreaAttr(ulAttr)) return IFFERR_INVALID_ATTRIBUTE;
  if (fWrite) return TgExtQueryAreaAttr(p->Ext.Ext, false, ulAttr, cbBuffer, pBuffer);
  TgEnsureExt(p);
  // A bad or truncated area reads as none.
  if (!p->Ext.fExtArea) return IFFERR_INVALID_ATTRIBUTE;
  return TgExtQueryAreaAttr(p->Ext.Ext, true, ulAttr, cbBuffer, pBuffer);
}

}  // namespace

extern "C" CPAPI CPRC TgaSetAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbValue, const void *pValue) noexcept {
  if (!TgHandleValid(pHandle)) return IFFERR_INVALID_HANDLE;
  TGAHANDLE *p = TgFromIff(pHandle);
  // The filter's own ids take values of their own sizes (an empty image ID
  // may come without an address), so they go before the 32-bit read below.
  if (TgIsOwnAttr(ulAttr)) return TgSetOwnAttr(p, ulAttr, cbValue, pValue);
  if (pValue == nullptr) return IFFERR_INVALID_ATTRIBUTE;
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
      // 32 bits: blue, green, red, alpha, for a write under the alpha attribute.
      if (v == 32 && TgIsWriteHandle(pHandle) && p->lAlpha == IFFTGA_ALPHA_ON) {
        h.lBitsPerPixel = v;
        break;
      }
      if (v != 8 && v != 24) {
        CpErrText(kTgaModule, kTgaRecordBitsPerPixel,
                  "TGA supports currently only 8 bit and 24 bit color depth (not '%d')", v);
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
  if (TgIsOwnAttr(ulAttr)) {
    const CPRC rc = TgQueryOwnAttr(p, ulAttr, cbBuffer, pBuffer);
    // A metadata field that the file does not carry (no extension area, or
    // the field left unset) is an answer, not a fault: hosts ask for every
    // field to show what is there, so that refusal leaves no error record.
    const bool fAbsent = (p->Iff.flMode & IFFMODE_READ) != 0 && TgExtIsAreaAttr(ulAttr) &&
                         (pBuffer != nullptr || cbBuffer == 0);
    if (rc == IFFERR_INVALID_ATTRIBUTE && !fAbsent)
      CpErrText(kTgaModule, kTgaRecordInvalidQuery, "Invalid attribute index: '%d'", static_cast<int32_t>(ulAttr));
    return rc;
  }
  IFFHANDLE &h = p->Iff;
  // Under the alpha attribute the buffer has 32 bits per pixel; the colour
  // check of the compression and colour map queries judges the image's own
  // depth, and the colour map comes with its alpha.
  const bool fAlpha32 = p->lAlpha != IFFTGA_ALPHA_OFF && h.lBitsPerPixel == 32 &&
                        (ulAttr == IFFATTR_DEFAULT_COMPRESSION || ulAttr == IFFATTR_SUPPORTED_COMPRESSIONS ||
                         ulAttr == IFFATTR_COLOR_MAP);
  const int32_t lDepth = !fAlpha32 ? h.lBitsPerPixel : (h.flMode & IFFMODE_READ) ? p->lOutBitsPerPixel : 24;
  const bool fAlphaMap = p->lAlpha != IFFTGA_ALPHA_OFF && (h.flMode & IFFMODE_READ) != 0;
  const CPRC rc =
      IfQueryAttrAtDepth(pHandle, ulAttr, cbBuffer, pBuffer, fAlphaMap ? p->pbAlphaMap : p->abColorMap, lDepth);
  const bool fSupportsBoth = lDepth == 24 || (lDepth == 8 && h.lColorType == IFFCOLOR_GRAY);
  if (rc != IFFERR_INVALID_ATTRIBUTE) return rc;

  // The generic query has checked the buffer for these 32-bit answers.
  switch (ulAttr) {
    case IFFATTR_OPEN_MODES:
    case IFFATTR_OPEN_MODES_2: TgStoreLong(pBuffer, 3); return CP_OK;
    case IFFATTR_DEFAULT_COMPRESSION: TgStoreLong(pBuffer, static_cast<int32_t>(IFFCOMP_NONE)); return CP_OK;
    case IFFATTR_SUPPORTED_COMPRESSIONS: {
      TgStoreLong(pBuffer, fSupportsBoth ? static_cast<int32_t>(IFFCOMP_NONE | IFFCOMP_RLE) : 0);
      return CP_OK;
    }
    case IFFATTR_COLOR_INFO: TgStoreLong(pBuffer, 0); return CP_OK;
    default:
      CpErrText(kTgaModule, kTgaRecordInvalidQuery, "Invalid attribute index: '%d'", static_cast<int32_t>(ulAttr));
      return IFFERR_INVALID_ATTRIBUTE;
  }
}

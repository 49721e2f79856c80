// Values of the Targa filter's own attributes that live in a TGA 2.0
// extension area and in the image ID: checked sizes and ranges on set, the
// generic string copy and record sizes on query. The functions report codes
// only; the attribute methods that call them write the error records, as
// they do for the generic ids.
#include <cstring>
#include <string_view>

#include "iff/ifftga_ext.h"
#include "ifftga.h"

namespace {

// The generic string answer: at most cb bytes of the text, NUL-filled
// after it, the last byte of the buffer NUL.
void CopyText(void *pv, uint32_t cb, const char *psz, size_t cbText) {
  auto *pch = static_cast<char *>(pv);
  // Text longer than the buffer is cut without an error: with cb 4, "TARGA" copies "TARG" and the
  // final store turns that into "TAR". Text of exactly cb bytes loses its last character in the
  // same way.
  const size_t cbCopy = cbText < cb ? cbText : cb;
  std::memcpy(pch, psz, cbCopy);
  std::memset(pch + cbCopy, 0, cb - cbCopy);
  // Needs cb of at least 1, because cb - 1 would wrap at 0; each caller refuses an empty buffer
  // first.
  pch[cb - 1] = '\0';
}

// psz must end in NUL, since its length is measured rather than passed.
CPRC QueryText(const char *psz, uint32_t cb, void *pv) {
  if (cb < 1) return IFFERR_BUFFER_TOO_SMALL;
  CopyText(pv, cb, psz, std::strlen(psz));
  return CP_OK;
}

template <typename T>
CPRC QueryRecord(const T &v, uint32_t cb, void *pv) {
  // A larger buffer is accepted, and the bytes past the record stay as they were, unlike the text
  // answers, which fill the rest with NUL.
  if (cb < sizeof(T)) return IFFERR_BUFFER_TOO_SMALL;
  std::memcpy(pv, &v, sizeof(T));
  return CP_OK;
}

// A text value: cb bytes, or fewer when a NUL ends it earlier.
std::string_view TextValue(uint32_t cb, const void *pv) {
  if (pv == nullptr) return {};
  const auto *pch = static_cast<const char *>(pv);
  const void *pNul = std::memchr(pch, 0, cb);
  // The view points into the caller's memory, so it has to be used before the caller's buffer goes
  // away.
  return {pch, pNul != nullptr ? static_cast<size_t>(static_cast<const char *>(pNul) - pch) : cb};
}

}  // namespace

// A plain range test: it relies on the area's ids being numbered together, with author lowest and
// attributes type highest.
bool TgExtIsAreaAttr(uint32_t ulAttr) noexcept {
  return ulAttr >= IFFATTR_TGA_AUTHOR && ulAttr <= IFFATTR_TGA_ATTRIBUTES_TYPE;
}

CPRC TgExtQueryAreaAttr(const TGAEXTAREA &ext, bool fFromFile, uint32_t ulAttr, uint32_t cbBuffer,
                        void *pBuffer) noexcept {
  // A null buffer of size 0 passes on to the size checks below, which answer before anything is
  // written.
  if (pBuffer == nullptr && cbBuffer > 0) return IFFERR_INVALID_ATTRIBUTE;
  switch (ulAttr) {
    case IFFATTR_TGA_AUTHOR: return QueryText(ext.szAuthor, cbBuffer, pBuffer);
    case IFFATTR_TGA_JOB: return QueryText(ext.szJob, cbBuffer, pBuffer);
    case IFFATTR_TGA_SOFTWARE: return QueryText(ext.szSoftware, cbBuffer, pBuffer);
    case IFFATTR_TGA_COMMENTS: {
      if (cbBuffer < 1) return IFFERR_BUFFER_TOO_SMALL;
      // The comments are first put together in a local buffer, so the host may ask with a smaller
      // one and get the beginning of the text.
      char sz[kTgaExtCommentsTextMax + 1];
      const size_t cb = TgExtCommentsText(ext, sz, sizeof sz);
      CopyText(pBuffer, cbBuffer, sz, cb);
      return CP_OK;
    }
    case IFFATTR_TGA_DATE_TIME:
      // Only values read from a file are tested here, as the setter has already refused bad ones.
      // The test comes before the size check, so an invalid date answers as an invalid attribute
      // even when the buffer is too small.
      if (fFromFile && !TgExtDateTimeValid(ext.DateTime)) return IFFERR_INVALID_ATTRIBUTE;
      return QueryRecord(ext.DateTime, cbBuffer, pBuffer);
    case IFFATTR_TGA_JOB_TIME:
      if (fFromFile && !TgExtJobTimeValid(ext.JobTime)) return IFFERR_INVALID_ATTRIBUTE;
      return QueryRecord(ext.JobTime, cbBuffer, pBuffer);
    case IFFATTR_TGA_SOFTWARE_VERSION:
      return QueryRecord(ext.SoftwareVersion, cbBuffer, pBuffer);
    case IFFATTR_TGA_KEY_COLOR:
      if (cbBuffer < 4) return IFFERR_BUFFER_TOO_SMALL;
      std::memcpy(pBuffer, ext.abKeyColor, 4);
      return CP_OK;
    case IFFATTR_TGA_PIXEL_ASPECT:
      if (fFromFile && !TgExtRatioSet(ext.PixelAspect)) return IFFERR_INVALID_ATTRIBUTE;
      return QueryRecord(ext.PixelAspect, cbBuffer, pBuffer);
    case IFFATTR_TGA_GAMMA:
      if (fFromFile && !TgExtGammaValid(ext.Gamma)) return IFFERR_INVALID_ATTRIBUTE;
      return QueryRecord(ext.Gamma, cbBuffer, pBuffer);
    case IFFATTR_TGA_ATTRIBUTES_TYPE:
      // The stored byte is widened, so the host needs four bytes here, the same size the setter
      // reads.
      return QueryRecord(static_cast<int32_t>(ext.bAttributesType), cbBuffer, pBuffer);
    default:
      return IFFERR_INVALID_ATTRIBUTE;
  }
}

CPRC TgExtSetAreaAttr(TGAEXTAREA *pExt, uint32_t ulAttr, uint32_t cbValue, const void *pValue) noexcept {
  // Null is refused even with size 0; an empty text is passed as a non-null pointer with size 0 or
  // a leading NUL.
  if (pValue == nullptr) return IFFERR_INVALID_ATTRIBUTE;
  switch (ulAttr) {
    case IFFATTR_TGA_AUTHOR:
      return TgExtSetText(TextValue(cbValue, pValue), pExt->szAuthor) ? CP_OK : IFFERR_INVALID_ATTRIBUTE;
    case IFFATTR_TGA_JOB:
      return TgExtSetText(TextValue(cbValue, pValue), pExt->szJob) ? CP_OK : IFFERR_INVALID_ATTRIBUTE;
    case IFFATTR_TGA_SOFTWARE:
      return TgExtSetText(TextValue(cbValue, pValue), pExt->szSoftware) ? CP_OK : IFFERR_INVALID_ATTRIBUTE;
    case IFFATTR_TGA_COMMENTS:
      return TgExtSetCommentsText(TextValue(cbValue, pValue), pExt) ? CP_OK : IFFERR_INVALID_ATTRIBUTE;
    case IFFATTR_TGA_DATE_TIME: {
      TGADATETIME dt;
      // The value is read into a local and tested there, so a refused one leaves the area
      // unchanged. The other record cases work the same way.
      if (!TgExtGetRecord(cbValue, pValue, &dt) || !TgExtDateTimeValid(dt)) return IFFERR_INVALID_ATTRIBUTE;
      pExt->DateTime = dt;
      return CP_OK;
    }
    case IFFATTR_TGA_JOB_TIME: {
      TGAJOBTIME jt;
      if (!TgExtGetRecord(cbValue, pValue, &jt) || !TgExtJobTimeValid(jt)) return IFFERR_INVALID_ATTRIBUTE;
      pExt->JobTime = jt;
      return CP_OK;
    }
    case IFFATTR_TGA_SOFTWARE_VERSION: {
      TGASOFTWAREVERSION v;
      if (!TgExtGetRecord(cbValue, pValue, &v) || v.bReserved != 0) return IFFERR_INVALID_ATTRIBUTE;
      pExt->SoftwareVersion = v;
      return CP_OK;
    }
    case IFFATTR_TGA_KEY_COLOR:
      // The size must match exactly here, while the query also takes larger buffers.
      if (cbValue != 4) return IFFERR_INVALID_ATTRIBUTE;
      std::memcpy(pExt->abKeyColor, pValue, 4);
      return CP_OK;
    case IFFATTR_TGA_PIXEL_ASPECT: {
      TGARATIO r;
      if (!TgExtGetRecord(cbValue, pValue, &r) || !TgExtRatioSet(r)) return IFFERR_INVALID_ATTRIBUTE;
      pExt->PixelAspect = r;
      return CP_OK;
    }
    case IFFATTR_TGA_GAMMA: {
      TGARATIO r;
      if (!TgExtGetRecord(cbValue, pValue, &r) || !TgExtGammaValid(r)) return IFFERR_INVALID_ATTRIBUTE;
      pExt->Gamma = r;
      return CP_OK;
    }
    case IFFATTR_TGA_ATTRIBUTES_TYPE: {
      int32_t v;
      // The range is tested on the full 32 bits before narrowing; otherwise 256 would be stored as
      // 0.
      if (!TgExtGetRecord(cbValue, pValue, &v) || v < 0 || v > 4) return IFFERR_INVALID_ATTRIBUTE;
      pExt->bAttributesType = static_cast<uint8_t>(v);
      return CP_OK;
    }
    default:
      return IFFERR_INVALID_ATTRIBUTE;
  }
}

CPRC TgExtQueryImageId(const uint8_t *pbId, uint32_t cbId, uint32_t cbBuffer, void *pBuffer) noexcept {
  if (cbBuffer < 1) return IFFERR_BUFFER_TOO_SMALL;
  if (pBuffer == nullptr) return IFFERR_INVALID_ATTRIBUTE;
  const auto *pch = reinterpret_cast<const char *>(pbId);
  // The ID is counted bytes that need not end in NUL, so the search is bounded by cbId and the
  // whole ID is used when none is found.
  const void *pNul = cbId > 0 ? std::memchr(pch, 0, cbId) : nullptr;
  CopyText(pBuffer, cbBuffer, pch, pNul != nullptr ? static_cast<size_t>(static_cast<const char *>(pNul) - pch) : cbId);
  return CP_OK;
}

CPRC TgExtSetImageId(uint8_t (&abId)[255], uint8_t *pbIdLength, uint32_t cbValue, const void *pValue) noexcept {
  // The 255-byte limit also keeps the length within the single byte that stores it.
  if (cbValue > sizeof abId || (cbValue > 0 && pValue == nullptr)) return IFFERR_INVALID_ATTRIBUTE;
  // Clearing the whole array first keeps the tail of a longer earlier ID from surviving behind a
  // shorter one.
  std::memset(abId, 0, sizeof abId);
  // Bytes after a NUL are stored and counted too: "ab", NUL, "cd" gives length 5, though the query
  // answers only "ab".
  if (cbValue > 0) std::memcpy(abId, pValue, cbValue);
  *pbIdLength = static_cast<uint8_t>(cbValue);
  return CP_OK;
}

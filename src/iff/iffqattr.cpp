// Generic attribute query: answers the attributes of any filter handle from
// its generic header (sizes, depth, compression and its names, colour type,
// progress, colour map), with the filter's colour map passed in.
#include <cstdint>
#include <cstring>

#include "cp/cperr.h"
#include "cprc.h"
#include "iff/ifftga_pvt.h"
#include "ifftga.h"

namespace {

constexpr const char *kModule = "iffqattr";
// Ids between the image count and the compression names that the query
// sizes as strings although it has no answer for them.
constexpr uint32_t kAttrReservedString24 = 24;
constexpr uint32_t kAttrReservedString25 = 25;

struct IfCompressionName {
  uint32_t ulValue;
  const char *pszShort;
  const char *pszLong;
};

constexpr IfCompressionName kCompressionNames[] = {
    {IFFCOMP_NONE, "NONE", "- uncompressed -"},
    {IFFCOMP_RLE, "RLE", "Run Length Encoding"},
    {IFFCOMP_LZW, "LZW", "Lempel-Ziv & Welch"},
    {IFFCOMP_PACKBITS, "PACKBITS", "Packbits"},
    {IFFCOMP_CCITT, "CCITT", "CCITT RLE Modified Huffman"},
    {IFFCOMP_FAXG3, "FAXG3", "FAX Group 3"},
    {IFFCOMP_FAXG4, "FAXG4", "FAX Group 4"},
    {IFFCOMP_MMR, "MMR", "IBM MMR"},
    {IFFCOMP_IPFIX, "IPFIX", "Info Process Fix"},
    {IFFCOMP_JPEG, "JPEG", "JPEG"},
    {IFFCOMP_PCD, "PCD", "Kodak Photo-CD"},
    {IFFCOMP_JPEG2, "JPEG", "JPEG"},
};

bool IfIsStringAttr(uint32_t id) {
  switch (id) {
    case IFFATTR_FORMAT_NAME:
    case IFFATTR_FORMAT_DESCRIPTION:
    case kAttrReservedString24:
    case kAttrReservedString25:
    case IFFATTR_COMPRESSION_DESCRIPTION:
    case IFFATTR_COMPRESSION_NAME: return true;
    default: return false;
  }
}

// Whether a number of bits per pixel fits a colour type.
bool IfDepthFits(int32_t lBpp, int32_t lColorType) {
  switch (lBpp) {
    case 1: return lColorType == IFFCOLOR_BILEVEL || lColorType == IFFCOLOR_GRAY || lColorType == IFFCOLOR_PALETTE;
    case 4:
    case 8: return lColorType == IFFCOLOR_PALETTE || lColorType == IFFCOLOR_GRAY;
    case 24: return lColorType == IFFCOLOR_RGB || lColorType == IFFCOLOR_RGB2 || lColorType == IFFCOLOR_RGB3;
    default: return false;
  }
}

// At most cb bytes of the source, NUL-filled after its end, and the last
// byte always NUL, so a long text arrives cut to cb - 1 characters.
void IfCopyString(void *pv, uint32_t cb, const char *psz) {
  auto *pch = static_cast<char *>(pv);
  const size_t cbSrc = std::strlen(psz);
  const size_t cbCopy = cbSrc < cb ? cbSrc : cb;
  std::memcpy(pch, psz, cbCopy);
  std::memset(pch + cbCopy, 0, cb - cbCopy);
  pch[cb - 1] = '\0';
}

void IfStoreLong(void *pv, int32_t l) { std::memcpy(pv, &l, sizeof l); }

// Bytes per row, rows padded to 4 bytes. The width and the depth count as
// unsigned 32-bit values, the product in 64 bits: a stride that a 32-bit
// product would wrap must not reach the host as a small number it sizes its
// buffer by. A stride beyond the signed 32-bit answer is refused.
CPRC IfStoreStride(void *pv, int32_t lWidth, int32_t lBpp) {
  const uint64_t ullStride =
      ((static_cast<uint64_t>(static_cast<uint32_t>(lWidth)) * static_cast<uint32_t>(lBpp) + 31) / 32) * 4;
  if (ullStride > static_cast<uint64_t>(INT32_MAX)) return IFFERR_NOT_SUPPORTED;
  IfStoreLong(pv, static_cast<int32_t>(ullStride));
  return CP_OK;
}

int32_t IfReportedColorType(int32_t lColorType) {
  return lColorType == IFFCOLOR_RGB2 || lColorType == IFFCOLOR_RGB3 ? IFFCOLOR_RGB : lColorType;
}

// Size check: strings need a byte, the callback a pointer, the rest a
// 32-bit value, each cleared once it passes; the colour map is sized by its
// own rule later.
CPRC IfCheckSize(uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer) {
  if (IfIsStringAttr(ulAttr)) {
    if (cbBuffer < 1) return IFFERR_BUFFER_TOO_SMALL;
    static_cast<char *>(pBuffer)[0] = '\0';
  } else if (ulAttr == IFFATTR_PROGRESS_CALLBACK) {
    if (cbBuffer < sizeof(PFNIFFPROGRESS)) return IFFERR_BUFFER_TOO_SMALL;
    std::memset(pBuffer, 0, sizeof(PFNIFFPROGRESS));
  } else if (ulAttr != IFFATTR_COLOR_MAP) {
    if (cbBuffer < 4) return IFFERR_BUFFER_TOO_SMALL;
    IfStoreLong(pBuffer, 0);
  }
  return CP_OK;
}

// Colour check of the compression and colour map queries: colour type and
// bits per pixel set, and fitting together.
CPRC IfCheckColour(const IFFHANDLE &h, uint32_t ulAttr, int32_t lDepth) {
  if (ulAttr != IFFATTR_DEFAULT_COMPRESSION && ulAttr != IFFATTR_SUPPORTED_COMPRESSIONS &&
      ulAttr != IFFATTR_COLOR_MAP)
    return CP_OK;
  if (h.lColorType == 0) {
    CpErrText(kModule, kIffRecordColorTypeMissing,
              "Image type has to be specified to query IFFATTR_SUPPORTED_COMPRESSIONS / "
              "IFFATTR_DEFAULT_COMPRESSION / IFFATTR_COLOR_MAP");
    return IFFERR_ATTRIBUTE_MISSING;
  }
  if (lDepth == 0) {
    CpErrText(kModule, kIffRecordBppMissing,
              "Bpp have to be specified to query IFFATTR_SUPPORTED_COMPRESSIONS / "
              "IFFATTR_DEFAULT_COMPRESSION / IFFATTR_COLOR_MAP");
    return IFFERR_ATTRIBUTE_MISSING;
  }
  if (!IfDepthFits(lDepth, h.lColorType)) return IFFERR_INVALID_COMBINATION;
  return CP_OK;
}

CPRC IfQueryColorMap(const IFFHANDLE *pHandle, uint32_t cb, void *pv, const uint8_t *pColorMap, int32_t lBpp) {
  if (pHandle->lColorType == IFFCOLOR_RGB) return IFFERR_NOT_SUPPORTED;
  // lBpp is 1, 4, 8 or 24 after the colour check.
  const uint32_t n = 1u << lBpp;
  const bool fRamp = pHandle->lColorType == IFFCOLOR_BILEVEL || pHandle->lColorType == IFFCOLOR_GRAY;
  // A map larger than the filter's table cannot be answered from it.
  if (!fRamp && n > static_cast<uint32_t>(kTgaColorMapEntries)) return IFFERR_NOT_SUPPORTED;
  if (pv == nullptr || static_cast<uint64_t>(cb) < 4ull * n) return IFFERR_BUFFER_TOO_SMALL;
  auto *pb = static_cast<uint8_t *>(pv);
  if (fRamp) {
    const uint32_t ulStep = 255 / (n - 1);
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, v += ulStep) pb[i * 4] = pb[i * 4 + 1] = pb[i * 4 + 2] = static_cast<uint8_t>(v);
    return CP_OK;
  }
  if (pColorMap == nullptr) return IFFERR_NOT_SUPPORTED;
  std::memcpy(pb, pColorMap, static_cast<size_t>(n) * 4);
  return CP_OK;
}

}  // namespace

extern "C" CPAPI CPRC IffQueryAttr(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer,
                                   const uint8_t *pColorMap) noexcept {
  if (pHandle == nullptr) return IFFERR_INVALID_HANDLE;
  return IfQueryAttrAtDepth(pHandle, ulAttr, cbBuffer, pBuffer, pColorMap, pHandle->lBitsPerPixel);
}

CPRC IfQueryAttrAtDepth(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer,
                        const uint8_t *pColorMap, int32_t lColourDepth) noexcept {
  if (pHandle == nullptr) return IFFERR_INVALID_HANDLE;
  IFFHANDLE &h = *pHandle;
  if (pBuffer == nullptr) cbBuffer = 0;

  CPRC rc = IfCheckSize(ulAttr, cbBuffer, pBuffer);
  if (rc == CP_OK) rc = IfCheckColour(h, ulAttr, lColourDepth);
  if (rc != CP_OK) return rc;

  if (h.lWidth == 0) h.lWidth = 1;
  if (h.lHeight == 0) h.lHeight = 1;

  switch (ulAttr) {
    case IFFATTR_VERSION: IfStoreLong(pBuffer, h.lVersion); return CP_OK;
    case IFFATTR_FORMAT_NAME: {
      char sz[sizeof h.achName + 1] = {};
      std::memcpy(sz, h.achName, sizeof h.achName);
      IfCopyString(pBuffer, cbBuffer, sz);
      return CP_OK;
    }
    case IFFATTR_FORMAT_DESCRIPTION: {
      char sz[sizeof h.achDescription + 1] = {};
      std::memcpy(sz, h.achDescription, sizeof h.achDescription);
      IfCopyString(pBuffer, cbBuffer, sz);
      return CP_OK;
    }
    case IFFATTR_BYTES_PER_LINE: {
      const int32_t w = h.lWidthOverride != 0 ? h.lWidthOverride : h.lWidth;
      return IfStoreStride(pBuffer, w, h.lBitsPerPixel);
    }
    case IFFATTR_IMAGE_COUNT: IfStoreLong(pBuffer, h.lImageCount); return CP_OK;
    case IFFATTR_COMPRESSION_DESCRIPTION:
    case IFFATTR_COMPRESSION_NAME: {
      const bool fLong = ulAttr == IFFATTR_COMPRESSION_DESCRIPTION;
      for (const auto &name : kCompressionNames) {
        if (static_cast<uint32_t>(h.lCompression) == name.ulValue) {
          IfCopyString(pBuffer, cbBuffer, fLong ? name.pszLong : name.pszShort);
          return CP_OK;
        }
      }
      IfCopyString(pBuffer, cbBuffer, fLong ? "- unknown -" : "");
      return IFFERR_UNKNOWN_COMPRESSION;
    }
    case IFFATTR_LINES_DONE: IfStoreLong(pBuffer, h.Progress.lLinesDone); return CP_OK;
    case IFFATTR_WIDTH: IfStoreLong(pBuffer, h.lWidthOverride != 0 ? h.lWidthOverride : h.lWidth); return CP_OK;
    case IFFATTR_HEIGHT: IfStoreLong(pBuffer, h.lHeightOverride != 0 ? h.lHeightOverride : h.lHeight); return CP_OK;
    case IFFATTR_WIDTH_OVERRIDE: IfStoreLong(pBuffer, h.lWidthOverride); return CP_OK;
    case IFFATTR_HEIGHT_OVERRIDE: IfStoreLong(pBuffer, h.lHeightOverride); return CP_OK;
    case IFFATTR_BITS_PER_PIXEL:
    case IFFATTR_IMAGE_BITS_PER_PIXEL: IfStoreLong(pBuffer, h.lBitsPerPixel); return CP_OK;
    case IFFATTR_COMPRESSION: IfStoreLong(pBuffer, h.lCompression); return CP_OK;
    case IFFATTR_IMAGE_INDEX: IfStoreLong(pBuffer, h.lImageIndex); return CP_OK;
    case IFFATTR_X_RESOLUTION:
    case IFFATTR_IMAGE_X_RESOLUTION: IfStoreLong(pBuffer, h.lXResolution); return CP_OK;
    case IFFATTR_Y_RESOLUTION:
    case IFFATTR_IMAGE_Y_RESOLUTION: IfStoreLong(pBuffer, h.lYResolution); return CP_OK;
    case IFFATTR_COLOR_TYPE:
    case IFFATTR_IMAGE_COLOR_TYPE: IfStoreLong(pBuffer, IfReportedColorType(h.lColorType)); return CP_OK;
    case IFFATTR_COLOR_MAP: return IfQueryColorMap(pHandle, cbBuffer, pBuffer, pColorMap, lColourDepth);
    case IFFATTR_IMAGE_BYTES_PER_LINE: return IfStoreStride(pBuffer, h.lWidth, h.lBitsPerPixel);
    case IFFATTR_IMAGE_WIDTH: IfStoreLong(pBuffer, h.lWidth < 1 ? 1 : h.lWidth); return CP_OK;
    case IFFATTR_IMAGE_HEIGHT: IfStoreLong(pBuffer, h.lHeight < 1 ? 1 : h.lHeight); return CP_OK;
    case IFFATTR_USER_DATA: IfStoreLong(pBuffer, h.Progress.lUserData); return CP_OK;
    case IFFATTR_PROGRESS_CALLBACK: std::memcpy(pBuffer, &h.pfnProgress, sizeof h.pfnProgress); return CP_OK;
    case IFFATTR_FILE_HANDLE: IfStoreLong(pBuffer, h.hFile); return CP_OK;
    default: return IFFERR_INVALID_ATTRIBUTE;
  }
}

// Internal: the Targa filter's private handle state, the Targa header as the
// handle keeps it, and the byte operations on the handle's 64 KiB I/O buffer.
// The byte operations are inline so that the decoders and encoders that call
// them per byte pay only for a compare and a copy; the refill and the write
// out of a full buffer are the only calls into the stream layer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cp/cphandle.h"
#include "cprc.h"
#include "ifftga.h"

inline constexpr const char *kTgaModule = "ifftga";
inline constexpr int32_t kTgaBufferSize = 65536;
inline constexpr int32_t kTgaColorMapEntries = 16384;  // entries of the handle's colour map table

// Targa image types (header byte 2).
inline constexpr uint8_t kTgaTypeNone = 0;
inline constexpr uint8_t kTgaTypeMapped = 1;
inline constexpr uint8_t kTgaTypeTrueColor = 2;
inline constexpr uint8_t kTgaTypeGray = 3;
inline constexpr uint8_t kTgaTypeRleMapped = 9;
inline constexpr uint8_t kTgaTypeRleTrueColor = 10;
inline constexpr uint8_t kTgaTypeRleGray = 11;
// Huffman/delta and quadtree colour-mapped types, which the filter reads as
// uncompressed colour indices.
inline constexpr uint8_t kTgaTypeMappedHuffman = 32;
inline constexpr uint8_t kTgaTypeMappedQuadtree = 33;

inline constexpr bool TgIsRleType(int32_t t) {
  return t == kTgaTypeRleMapped || t == kTgaTypeRleTrueColor || t == kTgaTypeRleGray;
}
inline constexpr bool TgIsTrueColorType(int32_t t) { return t == kTgaTypeTrueColor || t == kTgaTypeRleTrueColor; }

// Each 5-bit colour component scaled to 8 bits, c * 255 / 31 (31 gives 255),
// as a table: a lookup costs less than the division in a pixel loop.
struct TgScale5Table {
  uint8_t ab[32];
  constexpr TgScale5Table() : ab() {
    for (uint32_t c = 0; c < 32; ++c) ab[c] = static_cast<uint8_t>(c * 255 / 31);
  }
};
inline constexpr TgScale5Table kTgScale5{};

// A 15/16-bit pixel or colour map entry, low byte first: bits 0 to 4 blue,
// 5 to 9 green, 10 to 14 red, each scaled to 8 bits; bit 15 is ignored.
inline void Tg16Bit(uint32_t lo, uint32_t hi, uint8_t *pbDest) {
  const uint32_t v = lo | (hi << 8);
  pbDest[0] = kTgScale5.ab[v & 0x1F];
  pbDest[1] = kTgScale5.ab[(v >> 5) & 0x1F];
  pbDest[2] = kTgScale5.ab[(v >> 10) & 0x1F];
}

// Bytes in memory order and words: every kernel that moves pixel bytes as
// one word goes through these, so that the bytes land in their order on a
// host of either byte order.
//
// The 32-bit word whose bytes in memory are b0, b1, b2, b3.
inline constexpr uint32_t TgWordOfBytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  if constexpr (std::endian::native == std::endian::big) return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// Eight bytes at pb as one word, the first byte in the lowest bits, so that
// the lowest set bit of a compare marks the first byte that differs.
inline uint64_t TgLoadLe64(const uint8_t *pb) {
  uint64_t v;
  std::memcpy(&v, pb, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The first 17 header bytes as read, then the descriptor byte unpacked.
struct TGAHEADER {
  uint8_t bIdLength;
  uint8_t bColorMapType;
  uint8_t bImageType;
  uint8_t abColorMapFirst[2];
  uint8_t abColorMapLength[2];
  uint8_t bColorMapEntrySize;
  uint8_t abXOrigin[2];
  uint8_t abYOrigin[2];
  uint8_t abWidth[2];
  uint8_t abHeight[2];
  uint8_t bPixelDepth;
  uint8_t bAttributeBits;  // descriptor bits 0 to 3
  uint8_t bRightToLeft;    // descriptor bit 4
  uint8_t bTopToBottom;    // descriptor bit 5
  uint8_t bInterleave;     // descriptor bits 6 and 7
};
static_assert(sizeof(TGAHEADER) == 21);

inline uint16_t TgLe16(const uint8_t *pb) { return static_cast<uint16_t>(pb[0] | (pb[1] << 8)); }

// ---- TGA 2.0 footer and extension area, as a read handle finds them and a
// write handle builds them ----

inline constexpr size_t kTgaFooterSize = 26;
inline constexpr size_t kTgaExtAreaSize = 495;
inline constexpr size_t kTgaExtTextSize = 41;      // author, job, software: 40 chars and a NUL
inline constexpr size_t kTgaExtCommentLines = 4;
inline constexpr size_t kTgaExtCommentLineSize = 81;  // 80 chars and a NUL
// Longest comment text: four full lines and three "\n".
inline constexpr size_t kTgaExtCommentsTextMax = kTgaExtCommentLines * (kTgaExtCommentLineSize - 1) + 3;
inline constexpr size_t kTgaHeaderSize = 18;

// The footer's two offsets, from the start of the file; 0 means none.
struct TGAFOOTER {
  uint32_t ulExtOffset;
  uint32_t ulDevOffset;
};

// An extension area as the filter keeps it: texts NUL-terminated whatever
// the file held, records in native byte order. The offsets of the tables
// the area points to are kept for a host that wants to know of them; the
// filter neither reads nor writes those tables.
struct TGAEXTAREA {
  char szAuthor[kTgaExtTextSize];
  char aszComments[kTgaExtCommentLines][kTgaExtCommentLineSize];
  TGADATETIME DateTime;
  char szJob[kTgaExtTextSize];
  TGAJOBTIME JobTime;
  char szSoftware[kTgaExtTextSize];
  TGASOFTWAREVERSION SoftwareVersion;
  uint8_t abKeyColor[4];  // blue, green, red, alpha
  TGARATIO PixelAspect;
  TGARATIO Gamma;
  uint32_t ulColorCorrectionOffset;
  uint32_t ulPostageStampOffset;
  uint32_t ulScanLineOffset;
  uint8_t bAttributesType;
};

// What the end of a file holds.
struct TGAEXTINFO {
  bool fFooter;   // a footer with the signature
  bool fExtArea;  // and a usable extension area, in Ext
  TGAFOOTER Footer;
  TGAEXTAREA Ext;
};

// The whole allocation behind an IFFHANDLE: the generic header the host sees,
// then the filter's own state.
struct TGAHANDLE {
  IFFHANDLE Iff;
  HXIO hXio;                 // NULL for a handle opened on file handle -1
  int32_t lImageWidth;
  int32_t lImageHeight;
  int32_t lOutBitsPerPixel;  // 8 or 24, 0 for an unusable pixel depth
  uint32_t fColorMapped;
  uint8_t abColorMap[kTgaColorMapEntries * 4];  // blue, green, red, fourth byte
  uint8_t *pbBuffer;         // 64 KiB I/O buffer, NULL for a query handle
  uint8_t *pbCursor;
  int32_t lCount;            // read: bytes not yet delivered; write: bytes waiting
  int32_t lDataPos;          // stream position after the header and the colour map
  TGAHEADER Header;
  uint32_t fOwnStream;
  CPRC rcIo;                 // first stream failure (other than end of data) since it was last cleared

  // Alpha, origin and TGA 2.0 metadata, all opt-in (the filter's own
  // attribute range): a host that never asks reads and writes the classic
  // form (8 or 24 bits, no alpha, bottom-left, nothing at the file's end).
  uint8_t abImageId[255];    // read: the file's image ID; write: the host's
  uint8_t bImageIdLength;
  int32_t lAlpha;            // IFFTGA_ALPHA_*
  // Read: the end of the file, looked at on first use of an id that needs
  // it (a look at the open would add stream traffic every host sees).
  uint32_t fExtLooked;
  int32_t lAlphaKind;        // IFFTGA_ALPHAKIND_*, once looked
  TGAEXTINFO Ext;            // read: what the file's end holds; write: Ext.Ext holds what the host set
  // Read: truncation of the last TgaRead. A refill that delivered less than
  // a buffer is the end of the data; a further refill, or a cursor beyond
  // the bytes it delivered, means the image wanted more.
  int32_t lValid;            // bytes the last refill delivered
  uint32_t fShortFill;
  uint32_t fTruncated;
  // Write: what the host asked for.
  uint32_t fExtFieldSet;     // an extension area field was set
  uint32_t fAttrTypeSet;     // the attributes type among them
  uint32_t fWriteFooter;
  uint32_t fGreyNoMap;
  uint32_t fCompressionAuto;
  int32_t lOrigin;           // IFFTGA_ORIGIN_BOTTOM_LEFT or _TOP_LEFT
  uint64_t ullEmitted;       // bytes handed to the stream so far
  // Read: the file's colour map as blue, green, red, alpha (entries the file
  // does not fill are opaque black), for the alpha attribute; kTgaColorMapEntries
  // entries from the memory hooks, freed at close. It is made while the open
  // reads a map whose entries carry alpha (16 and 32 bits), else when the
  // alpha attribute is first set, from abColorMap; NULL until then.
  uint8_t *pbAlphaMap;
};
static_assert(offsetof(TGAHANDLE, Iff) == 0);

// Layout of the generic header on this platform: everything before the
// progress record at the interface's offsets, pointer fields pointer-sized.
static_assert(offsetof(IFFHANDLE, achName) == 0x0C);
static_assert(offsetof(IFFHANDLE, achDescription) == 0x10);
static_assert(offsetof(IFFHANDLE, hFile) == 0x50);
static_assert(offsetof(IFFHANDLE, lVersion) == 0x54);
static_assert(offsetof(IFFHANDLE, flMode) == 0x58);
static_assert(offsetof(IFFHANDLE, lImageCount) == 0x5C);
static_assert(offsetof(IFFHANDLE, lImageIndex) == 0x60);
static_assert(offsetof(IFFHANDLE, lWidth) == 0x64);
static_assert(offsetof(IFFHANDLE, lHeight) == 0x68);
static_assert(offsetof(IFFHANDLE, lBitsPerPixel) == 0x6C);
static_assert(offsetof(IFFHANDLE, lCompression) == 0x70);
static_assert(offsetof(IFFHANDLE, lColorType) == 0x74);
static_assert(offsetof(IFFHANDLE, lXResolution) == 0x78);
static_assert(offsetof(IFFHANDLE, lYResolution) == 0x7C);
static_assert(offsetof(IFFHANDLE, lWidthOverride) == 0x80);
static_assert(offsetof(IFFHANDLE, lHeightOverride) == 0x84);
static_assert(offsetof(IFFHANDLE, abReserved1) == 0x88);
static_assert(offsetof(IFFHANDLE, Progress) == 0x90);
static_assert(offsetof(IFFHANDLE, pfnProgress) == 0x90 + sizeof(IFFPROGRESS));
static_assert(offsetof(IFFHANDLE, pfnRead) == offsetof(IFFHANDLE, pfnClose) + sizeof(void *));

inline TGAHANDLE *TgFromIff(IFFHANDLE *p) { return reinterpret_cast<TGAHANDLE *>(p); }

// The signature of a filter handle, with its terminating NUL.
inline constexpr char kTgaSignature[8] = "IFF TGA";

// The handle check of every method: a live filter handle in the registry of
// live handles (so a closed or foreign one is refused without reading its
// memory) whose signature is "IFF TGA" including its terminating NUL.
inline bool TgHandleValid(const IFFHANDLE *p) {
  return CpHandleIsLive(p, CpHandleKind::kFilter) && std::memcmp(p->achSignature, kTgaSignature, 8) == 0;
}

// A handle with both mode bits is a read handle; only a pure write handle
// writes and flushes.
inline bool TgIsWriteHandle(const IFFHANDLE *p) {
  return (p->flMode & IFFMODE_WRITE) != 0 && (p->flMode & IFFMODE_READ) == 0;
}

// The abort flag may be written by another thread while a row loop runs.
inline int32_t TgLoadAbort(const IFFHANDLE *p) { return __atomic_load_n(&p->Progress.fAbort, __ATOMIC_RELAXED); }
inline void TgStoreAbort(IFFHANDLE *p, int32_t v) { __atomic_store_n(&p->Progress.fAbort, v, __ATOMIC_RELAXED); }

// Moves of 16 to a few hundred bytes, the sizes of run-length packets, as
// 16-byte moves, the last one ending exactly at n bytes (n >= 16). A memset
// or memcpy whose size the compiler knows to be small may become a string
// instruction, whose start-up costs more than such a packet.
inline void TgCopyAtLeast16(uint8_t *pbDest, const uint8_t *pbSrc, int64_t n) noexcept {
  for (int64_t i = 0; i + 16 < n; i += 16) std::memcpy(pbDest + i, pbSrc + i, 16);
  std::memcpy(pbDest + n - 16, pbSrc + n - 16, 16);
}

inline void TgFillAtLeast16(uint8_t *pbDest, uint8_t b, int64_t n) noexcept {
  uint8_t ab[16];
  std::memset(ab, b, sizeof ab);
  for (int64_t i = 0; i + 16 < n; i += 16) std::memcpy(pbDest + i, ab, 16);
  std::memcpy(pbDest + n - 16, ab, 16);
}

// Stable record ids of the filter (modules "ifftga" and "iffqattr"). An
// error record carries a module name and a line number that hosts, logs and
// tests match on. The numbers below are fixed ids, not the lines of the
// sources they stand in: they stay as they are whatever those files become,
// so do not "correct" them to the current line. Every other record takes
// __LINE__.
inline constexpr int32_t kTgaRecordOpenXioCreate = 143;     // ifftga.cpp: the stream could not be made
inline constexpr int32_t kTgaRecordOpenSysHandle = 147;     // ifftga.cpp: the file handle could not be taken
inline constexpr int32_t kTgaRecordOpenFailed = 152;        // ifftga.cpp: the open failed
inline constexpr int32_t kTgaRecordInvalidQuery = 827;      // ifftga_attr.cpp: "Invalid attribute index"
inline constexpr int32_t kTgaRecordBitsPerPixel = 891;      // ifftga_attr.cpp: a depth TgaSetAttr refuses
inline constexpr int32_t kIffRecordColorTypeMissing = 142;  // iffqattr.cpp: colour type not set
inline constexpr int32_t kIffRecordBppMissing = 149;        // iffqattr.cpp: bits per pixel not set

// The generic attribute query (IffQueryAttr) with the depth that the colour
// check of the compression and colour map queries judges, and that the
// colour map query sizes its answer by: a filter whose buffer depth differs
// from the image's (32 bits under the alpha attribute) passes the image's.
CPRC IfQueryAttrAtDepth(IFFHANDLE *pHandle, uint32_t ulAttr, uint32_t cbBuffer, void *pBuffer,
                        const uint8_t *pColorMap, int32_t lColourDepth) noexcept;

// The texts of the filter's codes, for the error records.
struct CPRCTEXTS;
const CPRCTEXTS *TgCodeTexts() noexcept;

// Buffer refill and write-out: the only places that call the stream.
void TgRefill(TGAHANDLE *p) noexcept;
void TgWriteOut(TGAHANDLE *p) noexcept;

extern "C" {

// Next byte of the file. Bytes past its end read as 0.
inline uint8_t TgaGetByte(TGAHANDLE *p) noexcept {
  if (p->lCount <= 0) TgRefill(p);
  --p->lCount;
  return *p->pbCursor++;
}

// n bytes of the file into pbDest.
inline void TgaGetBlock(TGAHANDLE *p, uint8_t *pbDest, int64_t n) noexcept {
  while (p->lCount < n) {
    if (p->lCount > 0) {
      std::memcpy(pbDest, p->pbCursor, static_cast<size_t>(p->lCount));
      pbDest += p->lCount;
      n -= p->lCount;
    }
    p->lCount = 0;
    TgRefill(p);
  }
  if (n > 0) {
    std::memcpy(pbDest, p->pbCursor, static_cast<size_t>(n));
    p->pbCursor += n;
    p->lCount -= static_cast<int32_t>(n);
  }
}

// One byte into the write buffer; a full buffer goes to the stream first.
inline void TgaPutByte(TGAHANDLE *p, uint8_t b) noexcept {
  if (p->lCount >= kTgaBufferSize) TgWriteOut(p);
  *p->pbCursor++ = b;
  ++p->lCount;
}

// Writes the waiting bytes to the stream. Always CP_OK; a stream failure is
// kept in rcIo.
CPRC TgaFlush(TGAHANDLE *p) noexcept;

// Header and colour map (reading).
void TgaReadHeader(TGAHANDLE *p) noexcept;
CPRC TgaReadColorMap(TGAHANDLE *p) noexcept;
// Makes pbAlphaMap from abColorMap (every entry opaque) unless it is there.
CPRC TgAlphaMapEnsure(TGAHANDLE *p) noexcept;
void TgaReadColorMapEntry(TGAHANDLE *p, int32_t lEntrySize, uint8_t *pbEntry) noexcept;

// Reader.
struct TGARUNSTATE {
  int32_t lRemaining;
  uint32_t fRepeat;
  uint8_t abValue[4];
};
void TgaReadRawRow(TGAHANDLE *p, uint8_t *pbRow, int32_t lPixels, int32_t lDepth, const uint8_t *pbColorMap) noexcept;

// Writer.
void TgaWriteHeader(TGAHANDLE *p, uint8_t bColorMapType, uint8_t bImageType, uint16_t usColorMapLength,
                    uint8_t bColorMapEntrySize, uint16_t usWidth, uint16_t usHeight, uint8_t bPixelDepth) noexcept;

}  // extern "C"

// Emits the 18 header bytes with an image ID length and a descriptor byte
// (TgaWriteHeader writes both as 0).
void TgWriteHeaderEx(TGAHANDLE *p, uint8_t bIdLength, uint8_t bColorMapType, uint8_t bImageType,
                     uint16_t usColorMapLength, uint8_t bColorMapEntrySize, uint16_t usWidth, uint16_t usHeight,
                     uint8_t bPixelDepth, uint8_t bDescriptor) noexcept;

// Header interpretation of a read open: sizes, colour type, compression,
// output depth and the colour map. IFFERR_NO_COLOR_MAP or
// IFFERR_BUFFER_TOO_SMALL fail the open.
CPRC TgInterpretHeader(TGAHANDLE *p) noexcept;

// Read handles: looks at the end of the file once (footer, extension area)
// and decides the alpha kind; the stream's position is kept.
void TgEnsureExt(TGAHANDLE *p) noexcept;

// Bits per pixel of the host's buffer for a read under the alpha attribute:
// 32 for images of 24 output bits (and of 8 with IFFTGA_ALPHA_EXPAND),
// else the open's output bits.
inline int32_t TgAlphaOutBits(const TGAHANDLE *p) {
  if (p->lAlpha == IFFTGA_ALPHA_OFF) return p->lOutBitsPerPixel;
  if (p->lOutBitsPerPixel == 24 || (p->lOutBitsPerPixel == 8 && p->lAlpha == IFFTGA_ALPHA_EXPAND)) return 32;
  return p->lOutBitsPerPixel;
}

// Output bits per pixel for a Targa pixel depth: 8, 24 or 0.
inline int32_t TgOutBitsForDepth(int32_t lDepth) {
  switch (lDepth) {
    case 8: return 8;
    case 15: case 16: case 24: case 32: return 24;
    default: return 0;
  }
}

// Bytes per row of the host's buffer, rows padded to 4 bytes, in 64-bit.
inline int64_t TgStride(int64_t lWidth, int64_t lBitsPerPixel) { return ((lWidth * lBitsPerPixel + 31) / 32) * 4; }

// ---- The automatic compression's choice (ifftga_rlecost.cpp) ---------------

// The margin of the sampled choice, in sixteenths of a raw row: raw is
// chosen from a sample when the sampled rows' run-length data exceed their
// raw pixels by more than this.
inline constexpr int32_t kTgRleMarginSixteenths = 16;

// What the packets of one row of w >= 1 pixels of bpp (1, 3 or 4) bytes
// can take more than its raw pixels, and fewer. A row is stretches of
// single pixels (ceil(t / 128) raw packets each: one header more than the
// raw pixels per packet) and repeat packets of k >= 2 pixels (1 + bpp bytes
// for k * bpp), with at most one stretch more than repeat packets. With 3
// or 4 bytes a repeat packet gains at least the header of the stretch after
// it, which leaves one header per 128 pixels: 1 + (w - 1) / 128. With 1
// byte a repeat packet of 2 gains nothing, so each stretch may cost its
// header: at most (w + 2) / 3 stretches (a pixel and a pair each). Every
// packet takes at least 1 + bpp bytes for at most 128 pixels.
inline int64_t TgRleRowMaxLoss(int64_t w, int64_t bpp) { return (bpp == 1 ? (w + 2) / 3 : 1) + (w - 1) / 128; }
inline int64_t TgRleRowMaxGain(int64_t w, int64_t bpp) { return w * bpp - (w + 127) / 128 * (1 + bpp); }

struct TGRLECHOICE {
  bool fRle;            // run-length data: exactly smaller than raw pixels
  bool fSampled;        // raw chosen from a sample of the rows (not proven)
  int32_t lRowsSeen;    // rows whose run-length size was counted
  int64_t llExcess;     // run-length bytes less raw bytes over those rows
};

// Whether an image of lHeight rows of lWidth pixels of lBytesPerPixel (1, 3
// or 4) bytes, rows llStride bytes apart, is written run-length: only when
// its packets (TgRleRowSize over every row) take fewer bytes than its raw
// pixels. The rows are visited in a spread order; the visit stops as soon
// as the bytes counted and the bounds of what each row left can gain or
// lose prove the outcome, or (raw only) when the rows seen make run-length
// lose by more than lMarginSixteenths / 16 of a raw row. Other pixel sizes
// and empty images: raw.
TGRLECHOICE TgRleChoose(const uint8_t *pbImage, int32_t lWidth, int32_t lHeight, int64_t llStride,
                        int32_t lBytesPerPixel, int32_t lMarginSixteenths = kTgRleMarginSixteenths) noexcept;

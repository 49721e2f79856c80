// Internal: the code page definition and the lookups that the code page
// module's files share, and through which other layers (the text layer of
// the streams) map bytes of a registered code page.
//
// Mapping a byte via a registered page, for a reader:
//   const UNCCODEPAGE *pCp = UncCpRegistered(lNumber);   // nullptr: none
//   uint16_t usCode = pCp->ausMap[b];                   // 0: no character
//   bool fEbcdic = pCp->fEbcdic != 0;
// and back, for a writer:
//   uint8_t b; bool fHit = UncCpCodeToByte(pCp, usCode, &b);
// A registered definition is never freed or changed once published, so the
// pointer may be kept for the life of the process (a later registration of
// the same number publishes a new definition, seen by later lookups).
// None of these write trace records.
#pragma once

#include <cstdint>

#include "cpbso.h"
#include "uncbase.h"

struct UncCpAlias;

// One of the sorted (code point, byte) pairs of a map.
struct UncCpPair {
  uint16_t usCode;
  uint8_t bByte;
};

// The definition of one single-byte code page, shared by the registry and
// the code page objects.
struct UNCCODEPAGE {
  int32_t lRefs;             // handles sharing it (objects only)
  const CPMEMHOOKS *pHooks;  // table it was made through (objects only)
  char *pszName;             // owned (objects only)
  uint16_t ausMap[256];      // byte to code point, 0 = no character
  UncCpPair aPairs[256];     // the map's pairs sorted by code point, then byte
  HCPBSO hAliases;           // alias entries by name, or NULL (objects only)
  int32_t lDirectLow;        // first code point of the direct range
  int32_t lDirectHigh;       // last code point of the direct range
  int32_t lDirectBase;       // direct low minus the index of its pair
  int32_t fEbcdic;
  uint8_t bFlag;                 // the caller's (objects only)
  UncCpAlias *apAliases[256];    // last alias given to each byte (objects only)
  uint16_t usDefault;            // default character, 0 = none (objects only)
  const UNCCODEPAGE *pReplaced;  // the registry's earlier definition of the number
};

// An alias: a name for one byte value of a definition.
struct UncCpAlias {
  UNCCODEPAGE *pDef;  // owner, through whose hooks it is released
  char *pszName;
  uint8_t bByte;
};

// The record a code page handle points to.
struct _UNCCPHANDLE {
  uint32_t ulSignature;  // UNC_CODEPAGE_SIGNATURE while valid
  UNCCODEPAGE *pDef;
};

namespace uncbase {
inline constexpr const char kModule[] = "uncbase";
}

// Copies a map into a definition and builds its sorted pairs and direct
// range (a NULL map leaves all three 0).
void UncCpBuildMap(UNCCODEPAGE *pDef, const uint16_t *pusMap) noexcept;

// The registered definition of a number, or nullptr.
const UNCCODEPAGE *UncCpRegistered(int32_t lNumber) noexcept;

// The definition of a live code page handle, or nullptr (no record).
UNCCODEPAGE *UncCpOfHandle(HCODEPAGE hCp) noexcept;

// Code point to byte: a raw-byte code point gives its low 8 bits, then the
// direct range, then a binary search of the pairs (the smallest byte of
// equal pairs). False when the page has no byte for it.
bool UncCpCodeToByte(const UNCCODEPAGE *pDef, uint16_t usCode, uint8_t *pbByte) noexcept;

// Decodes one lenient UTF-8 character at p (1110xxxx takes two more bytes,
// 110xxxxx one, any other byte is its own value) and advances p. False at
// the terminating NUL or at a sequence that the NUL cuts short, leaving p
// where it was.
inline bool UncUtf8Next(const char *&p, uint16_t &usCode) noexcept {
  const auto *pb = reinterpret_cast<const uint8_t *>(p);
  const uint8_t b0 = pb[0];
  if (b0 == 0) return false;
  if ((b0 & 0xF0u) == 0xE0u) {
    if (pb[1] == 0 || pb[2] == 0) return false;
    usCode = static_cast<uint16_t>(((b0 & 0x0Fu) << 12) | ((pb[1] & 0x3Fu) << 6) | (pb[2] & 0x3Fu));
    p += 3;
    return true;
  }
  if ((b0 & 0xE0u) == 0xC0u) {
    if (pb[1] == 0) return false;
    usCode = static_cast<uint16_t>(((b0 & 0x1Fu) << 6) | (pb[1] & 0x3Fu));
    p += 2;
    return true;
  }
  usCode = b0;
  p += 1;
  return true;
}

// Writes the UTF-8 bytes of a code point (one to three) at pb and returns
// their number.
inline int UncUtf8Put(uint16_t c, uint8_t *pb) noexcept {
  if (c < 0x80) {
    pb[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    pb[0] = static_cast<uint8_t>(0xC0u + (c >> 6));
    pb[1] = static_cast<uint8_t>(0x80u + (c & 0x3Fu));
    return 2;
  }
  pb[0] = static_cast<uint8_t>(0xE0u + (c >> 12));
  pb[1] = static_cast<uint8_t>(0x80u + ((c >> 6) & 0x3Fu));
  pb[2] = static_cast<uint8_t>(0x80u + (c & 0x3Fu));
  return 3;
}

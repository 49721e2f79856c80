// Private to the code page module: the definition of a code page and the
// lookups that the module's files share. Other rooms use uncbase_int.h.
//
// A registered definition is made once, when its number is first
// registered, and never freed or moved: a registration of the same number
// with replacement overwrites it in place, field by field, as relaxed
// atomics (UncLoad, UncStore), while other threads may be converting
// through it. A conversion that runs during such a rewrite may meet a mix
// of the old and the new page, but every entry it reads is one of them and
// no lookup leaves the tables. Registering before converting on other
// threads, as callers are expected to, never shows a mix. None of these
// write trace records.
//
// Record lines: the error records of the module name the fixed lines that
// are given as kLine... constants (594, 748, 804, 1430, ...). They are the
// stable record ids that readers of trace files search for, not positions
// in these sources, and stay as they are when the code moves; sites
// without such an id use __LINE__.
#pragma once

#include <cstdint>

#include "cp/uncbase_int.h"
#include "cpbso.h"
#include "uncbase.h"

struct UncCpAlias;

// One of the sorted (code point, byte) pairs of a map; read and written as
// one 4-byte unit, so a reader never pairs one map's code point with
// another's byte.
struct alignas(4) UncCpPair {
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
  int32_t fEbcdic;           // read and written through UncLoad, UncStore
  uint8_t bFlag;                 // the caller's (objects only)
  UncCpAlias *apAliases[256];    // last alias given to each byte (objects only)
  uint16_t usDefault;            // default character, 0 = none (objects only)
};
static_assert(sizeof(UncCpPair) == 4 && __atomic_always_lock_free(sizeof(UncCpPair), 0));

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
// range (a NULL map leaves all three 0). Every field is stored as a relaxed
// atomic, so this also rewrites a registered definition in place; the map
// is read the same way, so it may be a registered one.
void UncCpBuildMap(UNCCODEPAGE *pDef, const uint16_t *pusMap) noexcept;

// The registered definition of a number, or nullptr.
const UNCCODEPAGE *UncCpRegistered(int32_t lNumber) noexcept;

// The definition of a live code page handle, or nullptr (no record).
UNCCODEPAGE *UncCpOfHandle(HCODEPAGE hCp) noexcept;

// Code point to byte through a definition's direct range, else a binary
// search of its pairs: the smallest byte whose entry holds the code point.
// False when there is none.
bool UncCpFirstByte(const UNCCODEPAGE *pDef, uint16_t usCode, uint8_t *pbByte) noexcept;

// As UncCpFirstByte, but a raw-byte code point (U+F700 to U+F7FF) gives its
// low 8 bits: the lookup of the conversions from code points to bytes.
bool UncCpCodeToByte(const UNCCODEPAGE *pDef, uint16_t usCode, uint8_t *pbByte) noexcept;

/* Code page conversion: a process-wide registry of single-byte code pages
 * (five built in), conversions between bytes, 16-bit code points and UTF-8,
 * shareable code page objects with aliases and a default character, and
 * helpers on wide strings (arrays of 16-bit code points ending in 0).
 *
 * Code points U+F700 to U+F7FF stand for raw bytes: converting such a code
 * point to a byte yields its low 8 bits, so bytes without a character
 * survive a round trip. Unmappable characters never fail a conversion; they
 * become the call's default byte or code point.
 *
 * Registration may run while other threads convert: a registration is
 * published only once complete and registrations are serialised. A map
 * handed out by UncQueryCpMap stays valid for the life of the process; a
 * later registration of the same number with a different map publishes a
 * new map, which later lookups see. Code page handles are not locked: handles
 * that share a definition are used by one thread at a time. */
#ifndef UNCBASE_H
#define UNCBASE_H

#include "cpbase.h"
#include "cpmem.h"

CP_EXTERN_C_BEGIN

/* Slots of the registry. */
#define UNC_MAX_CODEPAGES 128
/* The first and last code point that stands for a raw byte. */
#define UNC_RAW_FIRST 0xF700u
#define UNC_RAW_LAST 0xF7FFu
/* Bytes an entity reference needs with its NUL ("&nbsp;"). */
#define UNC_ENTITY_MAX 8

/* Numbers of the built-in code pages. */
#define UNC_CP_437 437
#define UNC_CP_850 850
#define UNC_CP_500 500
#define UNC_CP_437_GLYPHS (-51)
#define UNC_CP_850_GLYPHS (-309)

/* "CCDP" read as a little-endian 32-bit value: the signature of a code page
 * handle. */
#define UNC_CODEPAGE_SIGNATURE 0x50444343u

/* Handle of a code page object. */
typedef struct _UNCCPHANDLE *HCODEPAGE;

/* ---- Registry and single-byte conversion -------------------------------- */

/* Registers (or, with fReplace, replaces) the 256-entry map of a number:
 * CPERR_EXISTS, CPERR_OUT_OF_RESOURCES when all slots are used. */
CPAPI CPRC UncRegisterCodePage(int32_t lNumber, const uint16_t *pusMap, int32_t fEbcdic, int32_t fReplace) CP_NOEXCEPT;
/* Register (or register again) one built-in page: 437, 850, 500 (EBCDIC),
 * and the glyph forms of 437 and 850 (numbers -51, -309), whose control
 * positions map to the pictures the PC shows. */
CPAPI CPRC UncAddCodePage437(void) CP_NOEXCEPT;
CPAPI CPRC UncAddCodePage850(void) CP_NOEXCEPT;
CPAPI CPRC UncAddCodePage500(void) CP_NOEXCEPT;
CPAPI CPRC UncAddCodePage437Glyphs(void) CP_NOEXCEPT;
CPAPI CPRC UncAddCodePage850Glyphs(void) CP_NOEXCEPT;
/* Registers code page 437. */
CPAPI CPRC UncInitDefault(void) CP_NOEXCEPT;
/* The registered map of a number (256 code points), or NULL. */
CPAPI const uint16_t *UncQueryCpMap(int32_t lNumber) CP_NOEXCEPT;
/* The EBCDIC flag of a registered number; 0 when not registered. */
CPAPI int32_t UncIsEbcdic(int32_t lNumber) CP_NOEXCEPT;

/* In the conversions a code page handle, when not NULL, takes the place of
 * the number. Those that return a CPRC refuse a foreign or destroyed handle
 * with CPERR_ILLEGAL_HANDLE, a number that is not registered with
 * CPERR_ILLEGAL_USAGE and a NULL output with CPERR_ILLEGAL_PARAMETER. The
 * caller owns every buffer. */

/* cbSrc bytes to code points, a byte without a character to usDefault, then
 * a 0: pusDest holds cbSrc + 1 code points. */
CPAPI CPRC UncBytesToUcs(uint16_t *pusDest, const uint8_t *pbSrc, int32_t cbSrc, int32_t lNumber, HCODEPAGE hCp,
                         uint16_t usDefault) CP_NOEXCEPT;
/* As UncBytesToUcs up to the NUL; a handle's default character, when set,
 * takes the place of usDefault. pusDest holds strlen + 1 code points. */
CPAPI CPRC UncStrToUcs(uint16_t *pusDest, const char *pszSrc, int32_t lNumber, HCODEPAGE hCp,
                       uint16_t usDefault) CP_NOEXCEPT;
/* At most lCount code points (stopping at a 0) to bytes, then a NUL:
 * pszDest holds lCount + 1 bytes. */
CPAPI CPRC UncUcsToStr(const uint16_t *pusSrc, int32_t lCount, char *pszDest, int32_t lNumber, HCODEPAGE hCp,
                       uint8_t bDefault) CP_NOEXCEPT;
/* One code point to a byte; 0 for one without a byte. */
CPAPI CPRC UncCharToByte(uint16_t usCode, int32_t lNumber, HCODEPAGE hCp, uint8_t *pbByte) CP_NOEXCEPT;
/* UTF-8 to the bytes of a registered code page: at most lLength characters
 * (negative: all) within cbDest bytes including the NUL. Returns the bytes
 * produced. Reading never goes past the source's terminating NUL. */
CPAPI int32_t UncUtf8ToStr(char *pszDest, int32_t cbDest, const char *pszSrc, int32_t lNumber, int32_t lLength,
                           uint8_t bDefault) CP_NOEXCEPT;
/* Bytes of a registered code page (cbSrc bytes, negative: up to the NUL) as
 * a new UTF-8 string, released through the hooks' Free; NULL on failure. */
CPAPI char *UncStrToUtf8Dup(const char *pszSrc, int32_t lNumber, int32_t cbSrc) CP_NOEXCEPT;
/* Fills the 256 bytes of pbTable so that it turns bytes of the source map
 * into bytes of the target map; a byte without a character in the target,
 * bDefault. A NULL map is CPERR_NOT_FOUND. */
CPAPI CPRC UncBuildXlateTable(const uint16_t *pusTarget, const uint16_t *pusSource, uint8_t *pbTable,
                              uint8_t bDefault) CP_NOEXCEPT;
/* As UncBuildXlateTable between two registered numbers (CPERR_NOT_FOUND
 * when either is not registered). */
CPAPI CPRC UncQueryXlateTable(int32_t lTarget, int32_t lSource, uint8_t *pbTable, uint8_t bDefault) CP_NOEXCEPT;
/* The entity reference of a code point ("&amp;") in the bytes of a code
 * page; pszDest holds UNC_ENTITY_MAX bytes. Needs code page 437 registered. */
CPAPI CPRC UncQueryEntity(char *pszDest, uint16_t usCode, int32_t lNumber) CP_NOEXCEPT;
/* Sets the control entries of a map (ASCII or EBCDIC positions). */
CPAPI uint16_t *UncInitControlMap(uint16_t *pusMap, int32_t fEbcdic) CP_NOEXCEPT;

/* ---- Code page objects --------------------------------------------------- */

/* Makes a code page object in *phCp over a copy of pusMap (256 code points)
 * and pszName, either of which may be NULL; the caller releases it with
 * UncCpDestroy. Every operation on an object refuses a foreign or destroyed
 * handle with CPERR_ILLEGAL_HANDLE and a NULL out pointer with
 * CPERR_ILLEGAL_PARAMETER. */
CPAPI CPRC UncCpCreate(HCODEPAGE *phCp, const uint16_t *pusMap, const char *pszName, int32_t fEbcdic) CP_NOEXCEPT;
/* The new handle shares the definition; a change through either handle
 * (name, flag, aliases) first gives that handle its own copy. */
CPAPI CPRC UncCpDuplicate(HCODEPAGE hCp, HCODEPAGE *phNew) CP_NOEXCEPT;
/* Releases the handle, and the definition with its last handle; NULL is
 * accepted. */
CPAPI CPRC UncCpDestroy(HCODEPAGE hCp) CP_NOEXCEPT;
/* Stores a copy of a non-empty name (else CPERR_ILLEGAL_PARAMETER); on
 * CPERR_OUT_OF_MEMORY the old name stays. */
CPAPI CPRC UncCpSetName(HCODEPAGE hCp, const char *pszName) CP_NOEXCEPT;
/* The definition's own name, valid until it changes. */
CPAPI CPRC UncCpQueryName(HCODEPAGE hCp, const char **ppszName) CP_NOEXCEPT;
/* Shared by every handle of the definition; 0 means none. */
CPAPI CPRC UncCpSetDefaultChar(HCODEPAGE hCp, uint16_t usDefault) CP_NOEXCEPT;
CPAPI CPRC UncCpQueryDefaultChar(HCODEPAGE hCp, uint16_t *pusDefault) CP_NOEXCEPT;
/* A byte of the caller's, kept with this handle's definition. */
CPAPI CPRC UncCpSetFlag(HCODEPAGE hCp, uint8_t bFlag) CP_NOEXCEPT;
CPAPI CPRC UncCpQueryFlag(HCODEPAGE hCp, uint8_t *pbFlag) CP_NOEXCEPT;
/* The EBCDIC flag given at creation. */
CPAPI CPRC UncCpQueryEbcdic(HCODEPAGE hCp, int32_t *pfEbcdic) CP_NOEXCEPT;
/* The definition's 256 code points, owned by it and valid while it lives. */
CPAPI CPRC UncCpQueryMap(HCODEPAGE hCp, const uint16_t **ppusMap) CP_NOEXCEPT;
/* A table that turns bytes of the numbered page into bytes of this one. */
CPAPI CPRC UncCpQueryXlateTable(HCODEPAGE hCp, int32_t lNumber, uint8_t *pbTable, uint8_t bDefault) CP_NOEXCEPT;
/* Names a byte value; a name already in use is refused with CPERR_EXISTS. */
CPAPI CPRC UncCpAddAlias(HCODEPAGE hCp, const char *pszName, uint8_t bByte) CP_NOEXCEPT;
/* The byte of an alias: CPERR_NOT_FOUND without a record when there is none. */
CPAPI CPRC UncCpQueryAliasByte(HCODEPAGE hCp, const char *pszName, uint8_t *pbByte) CP_NOEXCEPT;
/* As UncCpQueryAliasByte, storing 0 when there is none; CPERR_ILLEGAL_USAGE
 * before the first alias. */
CPAPI CPRC UncCpAliasToByte(HCODEPAGE hCp, const char *pszName, uint8_t *pbByte) CP_NOEXCEPT;
/* The last alias given to a byte, copied with its NUL into cbBuffer bytes. */
CPAPI CPRC UncCpByteToAlias(HCODEPAGE hCp, uint8_t bByte, char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;

/* ---- Wide strings and UTF-8 ---------------------------------------------- */

/* Code points before the 0; 0 for NULL. */
CPAPI int32_t UncStrLen(const uint16_t *pusz) CP_NOEXCEPT;
/* Copies through the hooks' AllocZero (released through Free), or NULL;
 * UncStrDupHooks through the given hooks. */
CPAPI uint16_t *UncStrDup(const uint16_t *pusz) CP_NOEXCEPT;
CPAPI uint16_t *UncStrDupHooks(const CPMEMHOOKS *pHooks, const uint16_t *pusz) CP_NOEXCEPT;
/* Differences of the first differing code points (UncStrICmp after
 * UncToUpper of both); NULL sorts first. */
CPAPI int32_t UncStrCmp(const uint16_t *pusz1, const uint16_t *pusz2) CP_NOEXCEPT;
CPAPI int32_t UncStrICmp(const uint16_t *pusz1, const uint16_t *pusz2) CP_NOEXCEPT;
/* Indexes of the first code point, the first occurrence (UncStrIStr
 * ignoring case) or the first code point of the set; -1 when none or NULL. */
CPAPI int32_t UncStrChr(const uint16_t *pusz, uint16_t usCode) CP_NOEXCEPT;
CPAPI int32_t UncStrStr(const uint16_t *pusz, const uint16_t *puszFind) CP_NOEXCEPT;
CPAPI int32_t UncStrIStr(const uint16_t *pusz, const uint16_t *puszFind) CP_NOEXCEPT;
CPAPI int32_t UncStrFirstOf(const uint16_t *pusz, const uint16_t *puszSet) CP_NOEXCEPT;
/* 1 for NULL, empty or blank code points only (U+0020, U+00A0, U+2000-200D). */
CPAPI int32_t UncIsBlank(const uint16_t *pusz) CP_NOEXCEPT;
/* Overwrites trailing U+0020 with 0; returns how many. */
CPAPI int32_t UncStrTrimRight(uint16_t *pusz) CP_NOEXCEPT;
/* The digits that end at the first lCount code units after blanks there are
 * overwritten with 0 (never beyond the string's end). */
CPAPI CPRC UncStrParseDecimal(uint16_t *pusz, int32_t lCount, int32_t *plValue) CP_NOEXCEPT;
/* 1 for an ASCII decimal (or hex: 0-9, A-F, a-f) digit, its value in
 * *plValue (may be NULL; -1 for no digit); else 0. */
CPAPI int32_t UncDigitValue(uint16_t usCode, int32_t *plValue) CP_NOEXCEPT;
CPAPI int32_t UncHexDigitValue(uint16_t usCode, int32_t *plValue) CP_NOEXCEPT;
/* 1 for a decimal digit of ASCII or of another script in the built-in table
 * (Arabic, the Indic scripts, Thai, Lao, fullwidth). */
CPAPI int32_t UncIsDigit(uint16_t usCode) CP_NOEXCEPT;
/* XML 1.0 BaseChar. */
CPAPI int32_t UncIsLetter(uint16_t usCode) CP_NOEXCEPT;
/* The case partner from the built-in table; a code point without one
 * comes back unchanged. */
CPAPI uint16_t UncToUpper(uint16_t usCode) CP_NOEXCEPT;
CPAPI uint16_t UncToLower(uint16_t usCode) CP_NOEXCEPT;
/* -1, 0 or 1 for two addresses of code points (a qsort compare function). */
CPAPI int32_t UncCompareChars(const void *pv1, const void *pv2) CP_NOEXCEPT;
/* strcmp over unsigned bytes; NULL sorts first. */
CPAPI int32_t UncByteStrCmp(const char *psz1, const char *psz2) CP_NOEXCEPT;
/* Characters of a UTF-8 string; a sequence cut by the NUL is not counted. */
CPAPI int32_t UncUtf8Len(const char *pszUtf8) CP_NOEXCEPT;
/* At most lChars characters (negative: all) within lDestSize code units
 * including the 0; a source that does not fit is cut. */
CPAPI CPRC UncUtf8ToUcs(uint16_t *pusDest, int32_t lDestSize, const char *pszUtf8, int32_t lChars) CP_NOEXCEPT;
/* lCount code units (negative: all) into cbDest bytes including the NUL;
 * CPERR_BUFFER_TOO_SMALL cuts between characters. */
CPAPI CPRC UncUcsToUtf8(char *pszDest, int32_t cbDest, const uint16_t *pusSrc, int32_t lCount) CP_NOEXCEPT;
/* As UncUcsToUtf8 with "&amp;", "&lt;" and "&gt;" for & < >. */
CPAPI CPRC UncUcsToUtf8Xml(char *pszDest, int32_t cbDest, const uint16_t *pusSrc, int32_t lCount) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* UNCBASE_H */

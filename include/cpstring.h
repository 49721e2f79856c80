/* String utilities on NUL-terminated byte strings: a re-entrant tokenizer,
 * boolean words, integer parsing, escape sequences, case-insensitive search,
 * replacement, trimming, bounded copies and heap strings made through the
 * memory hooks. Every operation works on single bytes.
 *
 * NULL strings never crash an operation: predicates and scanners treat them
 * as described per function, operations that return a CPRC refuse them with
 * CPERR_ILLEGAL_PARAMETER. Operations that write into a caller's buffer
 * without being told its size state the room the caller must provide. */
#ifndef CPSTRING_H
#define CPSTRING_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

/* ---- Tokenizer ---------------------------------------------------------- */

/* Tokens are heap copies and the tokenized string is left unchanged. */
#define STRTOK_COPY 0x01u
/* Leading delimiters are not skipped: two adjacent delimiters give an empty
 * token. */
#define STRTOK_EMPTY 0x02u

/* Tokenizer state, allocated zero-filled through the memory hooks by
 * StrTokCreate and owned by its creator until StrTokDestroy. */
typedef struct _STRTOKDATA {
  char *pszPos;     /* where the next search starts, inside the string */
  char *pszToken;   /* heap copy of the current token (STRTOK_COPY only) */
  uint32_t flFlags; /* STRTOK_COPY, STRTOK_EMPTY */
} STRTOKDATA, *PSTRTOKDATA;

CPAPI CPRC StrTokCreate(PSTRTOKDATA *ppTok, char *pszString, uint32_t flFlags) CP_NOEXCEPT;
/* Stores the next token, or NULL when the string is exhausted. A NULL
 * delimiter set means that only the end of the string delimits. Without
 * STRTOK_COPY the string is changed (delimiters become terminators). With
 * STRTOK_COPY a copied token stays valid until the next call or
 * StrTokDestroy. */
CPAPI CPRC StrTokNext(PSTRTOKDATA pTok, const char *pszDelimiters, char **ppszToken) CP_NOEXCEPT;
/* Stores the current position: the untokenized rest of the string. */
CPAPI CPRC StrTokRest(PSTRTOKDATA pTok, char **ppszRest) CP_NOEXCEPT;
/* Frees the token copy and the record, and sets *ppTok to NULL. */
CPAPI CPRC StrTokDestroy(PSTRTOKDATA *ppTok) CP_NOEXCEPT;

/* ---- Heap strings (all through the memory hooks) ------------------------ */

/* A copy made by the hooks' StrDup entry, or NULL (also for NULL). */
CPAPI char *StrDuplicate(const char *psz) CP_NOEXCEPT;
/* CPERR_OUT_OF_MEMORY when no copy results (also for a NULL string). */
CPAPI CPRC StrDuplicateRc(const char *psz, char **ppszCopy) CP_NOEXCEPT;
/* Replaces the heap string *ppsz by a copy of pszNew (NULL leaves NULL).
 * pszNew may be the old string itself. */
CPAPI CPRC StrReplace(char **ppsz, const char *pszNew) CP_NOEXCEPT;
/* Frees *ppsz (NULL allowed) and sets it to NULL. */
CPAPI CPRC StrFree(char **ppsz) CP_NOEXCEPT;

/* ---- Values ------------------------------------------------------------- */

/* Whole-word match, ignoring case, against TRUE/FALSE, YES/NO, ON/OFF, 1/0,
 * SI/NO, DA/NU, ENABLE/DISABLE, OUI/NON, JA/NEIN, HIGH/LOW, +/-, X/O.
 * CPERR_NOT_FOUND when nothing matches (the flag is left as it was). */
CPAPI CPRC StrParseBool(const char *psz, int32_t *pfFlag) CP_NOEXCEPT;
/* 1 when the string begins, ignoring case, with "YES", "TRUE" or "1". */
CPAPI int32_t StrIsTrue(const char *psz) CP_NOEXCEPT;
/* "true" or "false". */
CPAPI const char *StrBoolName(int32_t fFlag) CP_NOEXCEPT;
/* Parses an integer in base 8, 10 or 16, or with base 0 from its form
 * (optional sign, "0x" hexadecimal, leading "0" octal, else decimal).
 * Leading blanks and tabs are skipped. Returns the position after the last
 * digit, or psz itself when no digit was read (then the value is 0).
 * Out-of-range input never fails: decimal values saturate at INT32_MIN and
 * INT32_MAX; octal and hexadecimal digits form a 32-bit pattern (0xFFFFFFFF
 * gives -1) that saturates at all ones. All digits are consumed. */
CPAPI char *StrToLong(const char *psz, int32_t *plValue, int32_t lBase) CP_NOEXCEPT;
/* Copies pszSrc to pszDst up to a double quote or the terminator, resolving
 * backslash escapes, and terminates pszDst. *ppszEnd (if given) becomes the
 * position after the closing quote, or the terminator. Returns the count of
 * characters written without the terminator. pszDst must hold
 * strlen(pszSrc) + 1 bytes (the result is never longer than the source). */
CPAPI int32_t StrUnescape(const char *pszSrc, char *pszDst, const char **ppszEnd) CP_NOEXCEPT;

/* ---- Search, compare and change ----------------------------------------- */

/* First position of pszPattern in pszText ignoring case, or NULL. An empty
 * pattern matches at the start. */
CPAPI char *StrFindNoCase(const char *pszText, const char *pszPattern) CP_NOEXCEPT;
/* NULL and "" are empty; empty sorts after non-empty: both empty 0, only the
 * first empty 1, only the second -1, else the difference of the first
 * differing bytes as unsigned values. */
CPAPI int32_t StrCompare(const char *psz1, const char *psz2) CP_NOEXCEPT;
/* 1 when psz begins with pszPrefix (exactly when fExact, else ignoring
 * case); NULL counts as empty. */
CPAPI int32_t StrStartsWith(const char *psz, const char *pszPrefix, int32_t fExact) CP_NOEXCEPT;
CPAPI int32_t StrEndsWithChar(const char *psz, char ch) CP_NOEXCEPT;
CPAPI int32_t StrIsEmpty(const char *psz) CP_NOEXCEPT;
CPAPI const char *StrOrEmpty(const char *psz) CP_NOEXCEPT;
CPAPI const char *StrNullIfEmpty(const char *psz) CP_NOEXCEPT;
/* 1 when every character is the first character or in pszSet (NULL: none);
 * 1 for NULL and "". */
CPAPI int32_t StrIsUniform(const char *psz, const char *pszSet) CP_NOEXCEPT;
/* First character not in pszSet (NULL set: psz itself); NULL for NULL. */
CPAPI char *StrSpan(const char *psz, const char *pszSet) CP_NOEXCEPT;
/* First blank, tab, form feed, line feed or carriage return, or the
 * terminator; NULL for NULL. */
CPAPI char *StrToBlank(const char *psz) CP_NOEXCEPT;
/* First white-space character, or the terminator; NULL for NULL. */
CPAPI char *StrToSpace(const char *psz) CP_NOEXCEPT;
/* First character that is not white space; NULL for NULL. */
CPAPI char *StrSkipSpace(const char *psz) CP_NOEXCEPT;
/* Ends the string at the first ch, if any. */
CPAPI char *StrCut(char *psz, char ch) CP_NOEXCEPT;
/* Appends ch; the buffer must hold strlen(psz) + 2 bytes. */
CPAPI char *StrAppendChar(char *psz, char ch) CP_NOEXCEPT;
/* Pads with blanks to lLength, or cuts to it; writes psz[0..lLength], so the
 * buffer must hold lLength + 1 bytes. A negative length does nothing. */
CPAPI char *StrPad(char *psz, int32_t lLength) CP_NOEXCEPT;
/* Copies pszSrc to pszDst writing ch for every member of pszSet; returns the
 * count replaced. pszDst may be pszSrc and must hold strlen(pszSrc) + 1. */
CPAPI int32_t StrReplaceChars(char *pszDst, const char *pszSrc, const char *pszSet, char ch) CP_NOEXCEPT;
/* Removes every member of pszSet; returns the count removed. */
CPAPI int32_t StrRemoveChars(char *psz, const char *pszSet) CP_NOEXCEPT;
/* Replaces the first occurrence of pszOld by pszNew, searching again from
 * the start each time, at most 100 times; returns the count. When pszNew is
 * longer than pszOld the buffer must hold the grown result: prefer
 * StrReplaceAllSized where the size is known. An empty pszOld does nothing.
 * pszOld and pszNew must not lie inside psz. */
CPAPI int32_t StrReplaceAll(char *psz, const char *pszOld, const char *pszNew) CP_NOEXCEPT;
/* StrReplaceAll within a buffer of cbSize bytes: a replacement that would
 * not fit (with the terminator) is not made and CPERR_BUFFER_TOO_SMALL is
 * returned; the replacements made so far stay and are counted in *plCount
 * (if given). */
CPAPI CPRC StrReplaceAllSized(char *psz, int32_t cbSize, const char *pszOld, const char *pszNew,
                              int32_t *plCount) CP_NOEXCEPT;
/* White-space trimming; return the count removed (0 for NULL). */
CPAPI int32_t StrTrimLeft(char *psz) CP_NOEXCEPT;
CPAPI int32_t StrTrimRight(char *psz) CP_NOEXCEPT;
CPAPI int32_t StrTrim(char *psz) CP_NOEXCEPT;
/* The same for blanks only. */
CPAPI int32_t StrTrimLeftBlanks(char *psz) CP_NOEXCEPT;
CPAPI int32_t StrTrimRightBlanks(char *psz) CP_NOEXCEPT;
CPAPI int32_t StrTrimBlanks(char *psz) CP_NOEXCEPT;
/* Removes a trailing line feed or carriage return, then one more; returns
 * 0, 1 or 2. */
CPAPI int32_t StrChomp(char *psz) CP_NOEXCEPT;
/* Copies with the terminator when strlen(pszSrc) < cbSize, else
 * CPERR_OUT_OF_RANGE and nothing is copied. */
CPAPI CPRC StrCopyIfFits(char *pszDst, int32_t cbSize, const char *pszSrc) CP_NOEXCEPT;
/* Copies at most cbSize - 1 characters and terminates; cbSize <= 0 does
 * nothing. */
CPAPI void StrCopyBounded(char *pszDst, int32_t cbSize, const char *pszSrc) CP_NOEXCEPT;
/* Copies up to n characters (fewer when pszSrc ends first) and terminates
 * behind them; pszDst must hold n + 1 bytes. A negative n does nothing. */
CPAPI char *StrCopyN(char *pszDst, const char *pszSrc, int32_t n) CP_NOEXCEPT;
/* Fills lWidth bytes with chFill, then copies the first characters of
 * pszSrc over them (at most lWidth, no terminator). */
CPAPI char *StrToField(char *pszDst, const char *pszSrc, int32_t lWidth, char chFill) CP_NOEXCEPT;
/* Sum of the bytes as unsigned values; 0 for NULL or n <= 0. */
CPAPI uint32_t StrByteSum(const char *psz) CP_NOEXCEPT;
CPAPI uint32_t MemByteSum(const void *pBuffer, int32_t n) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPSTRING_H */

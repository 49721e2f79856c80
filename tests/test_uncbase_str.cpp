// Wide strings and UTF-8: the examples of the conversions with their limits
// and escaping, every 16-bit code point through UTF-8 and back (glibc's
// iconv as the oracle), strings cut inside a sequence, comparisons, search,
// parsing, digit and letter classes and case mapping.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cp/uncbase_tables.h"
#include "cprc.h"
#include "support/tracerecord.h"
#include "uncbase.h"

namespace {

using testutil::RcText;
using U16 = std::u16string;

// The pointer refers to the string's own buffer, so with a temporary, as in W(u"abc"), it is valid
// only to the end of the full expression and must not be stored. c_str() guarantees the closing
// zero unit on which calls with a count of -1 rely.
const uint16_t *W(const U16 &s) { return reinterpret_cast<const uint16_t *>(s.c_str()); }

std::string Bytes(const char *psz) { return std::string(psz); }

TEST(UncUtf8, EncodesWithinTheBuffer) {
  // The three characters take one, two and three bytes in UTF-8, so the text needs 6 bytes and a
  // seventh for the terminator. Sizes 7 and 6 below are thus the exact fit and one byte short of
  // it.
  const U16 s = u"\u0041\u00E9\u2000";
  char sz[8];
  // The fill makes a missing terminator or an unwanted write show up, because leftover bytes are
  // neither zero nor part of the expected text.
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(UncUcsToUtf8(sz, 7, W(s), -1), CP_OK);
  EXPECT_EQ(Bytes(sz), "\x41\xC3\xA9\xE2\x80\x80");
  std::memset(sz, 'x', sizeof sz);
  // With the terminator, 6 bytes leave 5 for text. After 1 + 2 bytes only 2 are free, so the
  // three-byte character is left out whole rather than split, and the result stays terminated.
  EXPECT_EQ(UncUcsToUtf8(sz, 6, W(s), -1), CPERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(Bytes(sz), "\x41\xC3\xA9");
  EXPECT_EQ(UncUcsToUtf8(sz, 8, W(s), 2), CP_OK);  // a count of code units
  EXPECT_EQ(Bytes(sz), "\x41\xC3\xA9");
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(UncUcsToUtf8(sz, 0, W(s), -1), CP_OK);  // nothing written
  EXPECT_EQ(sz[0], 'x');
  // A null pointer on either side counts as nothing to do, not as an error, and the 'x' placed
  // above must survive both calls.
  EXPECT_EQ(UncUcsToUtf8(nullptr, 8, W(s), -1), CP_OK);
  EXPECT_EQ(UncUcsToUtf8(sz, 8, nullptr, -1), CP_OK);
  EXPECT_EQ(sz[0], 'x');
  // One byte has room for the terminator alone: the call reports the shortage but still leaves an
  // empty string, unlike size 0, which succeeds and touches nothing.
  EXPECT_EQ(UncUcsToUtf8(sz, 1, W(s), -1), CPERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(sz[0], 0);
}

TEST(UncUtf8, EscapesForXml) {
  char sz[16];
  // The escape is 5 bytes long, so 6 is the smallest buffer that holds it with its terminator. At
  // size 5 no part of the escape may appear.
  EXPECT_EQ(UncUcsToUtf8Xml(sz, 6, W(u"&"), -1), CP_OK);
  EXPECT_EQ(Bytes(sz), "&amp;");
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(UncUcsToUtf8Xml(sz, 5, W(u"&"), -1), CPERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(Bytes(sz), "");
  // Only the ampersand and the angle brackets are replaced; the double quote passes through as it
  // is.
  EXPECT_EQ(UncUcsToUtf8Xml(sz, 16, W(u"<a>\u00E9\""), -1), CP_OK);
  EXPECT_EQ(Bytes(sz), "&lt;a&gt;\xC3\xA9\"");
  EXPECT_EQ(UncUcsToUtf8(sz, 16, W(u"<&>"), -1), CP_OK);
  EXPECT_EQ(Bytes(sz), "<&>");
}

TEST(UncUtf8, DecodesWithinTheBuffer) {
  uint16_t aus[8];
  // The length is in 16-bit units, not bytes: these 6 bytes decode to 3 units.
  EXPECT_EQ(UncUtf8Len("\x41\xC3\xA9\xE2\x80\x80"), 3);
  // The capacity includes the terminator, so 3 units hold two characters. Unlike the encoder, the
  // decoder cuts the text short and still returns CP_OK.
  EXPECT_EQ(UncUtf8ToUcs(aus, 3, "\x41\xC3\xA9\xE2\x80\x80", -1), CP_OK);
  EXPECT_EQ(U16(reinterpret_cast<char16_t *>(aus)), u"\u0041\u00E9");
  // The last argument limits characters, not source bytes: 2 yields two characters, which take up
  // three bytes of the input.
  EXPECT_EQ(UncUtf8ToUcs(aus, 8, "\x41\xC3\xA9\xE2\x80\x80", 2), CP_OK);
  EXPECT_EQ(U16(reinterpret_cast<char16_t *>(aus)), u"\u0041\u00E9");
  EXPECT_EQ(UncUtf8ToUcs(aus, 8, "\x41\xC3\xA9\xE2\x80\x80", -1), CP_OK);
  EXPECT_EQ(U16(reinterpret_cast<char16_t *>(aus)), u"\u0041\u00E9\u2000");
  // Lenient: a stray continuation byte or a four-byte lead is its own value.
  EXPECT_EQ(UncUtf8ToUcs(aus, 8, "\x80\xF0Z", -1), CP_OK);
  EXPECT_EQ(U16(reinterpret_cast<char16_t *>(aus)), u"\u0080\u00F0Z");
  aus[0] = 7;
  EXPECT_EQ(UncUtf8ToUcs(aus, 1, "A", -1), CP_OK);
  EXPECT_EQ(aus[0], 0);
  aus[0] = 7;
  EXPECT_EQ(UncUtf8ToUcs(aus, 0, "A", -1), CP_OK);
  EXPECT_EQ(aus[0], 7);
}

// A sequence that the terminating NUL cuts short ends the string there:
// nothing past the NUL is read (the sanitizer build sees a read beyond).
TEST(UncUtf8, NeverStepsOverTheTerminator) {
  struct Case {
    const char *psz;
    int32_t lChars;
  };
  for (const Case &c : {Case{"A\xE2\x80", 1}, Case{"A\xE2", 1}, Case{"AB\xC3", 2}, Case{"\xE2", 0}}) {
    const size_t cb = std::strlen(c.psz) + 1;
    // The heap block is exactly as long as the string with its NUL, so a read one byte further
    // leaves the allocation. Reading the literal directly would give no such sharp edge.
    char *pExact = static_cast<char *>(std::malloc(cb));
    std::memcpy(pExact, c.psz, cb);
    EXPECT_EQ(UncUtf8Len(pExact), c.lChars) << c.psz;
    uint16_t aus[8];
    // The count of 5 is more than any of the strings holds, so the terminator, not the count, has
    // to stop the decoder.
    EXPECT_EQ(UncUtf8ToUcs(aus, 8, pExact, 5), CP_OK);
    EXPECT_EQ(UncStrLen(aus), c.lChars);
    // This runs once per case, so adding the code page again must also return CP_OK.
    ASSERT_EQ(UncAddCodePage437(), CP_OK);
    char sz[8];
    EXPECT_EQ(UncUtf8ToStr(sz, 8, pExact, 437, 5, '?'), c.lChars);
    std::free(pExact);
  }
}

TEST(UncUtf8, NullStringLengthIsReported) {
  testutil::TraceCapture trace;
  EXPECT_EQ(UncUtf8Len(nullptr), 0);
  // The whole record is compared, including its module name and number, so a change to either in
  // the library needs the same change here.
  EXPECT_EQ(trace.Records(), (std::vector<std::string>{"uncbase 679 Null string passed to UTF8 strlen function"}));
}

// Every code point of the 16-bit range goes to UTF-8 as iconv writes it and
// comes back unchanged (surrogates, which iconv refuses, only round trip).
TEST(UncUtf8, EveryCodePointThereAndBack) {
  std::vector<uint16_t> all;
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would never end. It starts at 1 since a zero unit would end the string.
  for (uint32_t c = 1; c <= 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<uint16_t>(c));
  all.push_back(0);
  // A 16-bit unit needs at most three bytes in UTF-8, which bounds the buffer.
  std::vector<char> utf8(all.size() * 3 + 1);
  ASSERT_EQ(UncUcsToUtf8(utf8.data(), static_cast<int32_t>(utf8.size()), all.data(), -1), CP_OK);

  // Naming the byte order keeps iconv from treating U+FEFF as a byte order mark. The units are
  // passed as they lie in memory, so the comparison presumes a little-endian host.
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::vector<char> expected(utf8.size());
  char *pIn = reinterpret_cast<char *>(all.data());
  // iconv takes a length in bytes and does not stop at a zero, so the terminator is left out of
  // the input and the output is terminated by hand through the advanced pOut.
  size_t cbIn = (all.size() - 1) * 2;
  char *pOut = expected.data();
  size_t cbOut = expected.size();
  ASSERT_NE(iconv(cd, &pIn, &cbIn, &pOut, &cbOut), static_cast<size_t>(-1));
  iconv_close(cd);
  *pOut = 0;
  EXPECT_EQ(std::strcmp(utf8.data(), expected.data()), 0);

  std::vector<uint16_t> back(all.size());
  ASSERT_EQ(UncUtf8Len(utf8.data()), static_cast<int32_t>(all.size() - 1));
  ASSERT_EQ(UncUtf8ToUcs(back.data(), static_cast<int32_t>(back.size()), utf8.data(), -1), CP_OK);
  EXPECT_EQ(back, all);

  for (uint16_t c = 0xD800; c <= 0xDFFF; ++c) {
    const uint16_t aus[2] = {c, 0};
    // Three bytes for one surrogate plus the terminator fill this buffer exactly.
    char sz[4];
    uint16_t ausBack[2];
    ASSERT_EQ(UncUcsToUtf8(sz, 4, aus, 1), CP_OK);
    ASSERT_EQ(UncUtf8ToUcs(ausBack, 2, sz, -1), CP_OK);
    EXPECT_EQ(ausBack[0], c);
  }
}

TEST(UncStrings, LengthCopiesAndComparisons) {
  EXPECT_EQ(UncStrLen(nullptr), 0);
  EXPECT_EQ(UncStrLen(W(u"abc")), 3);
  uint16_t *pus = UncStrDup(W(u"h\u00E9"));
  ASSERT_NE(pus, nullptr);
  EXPECT_EQ(UncStrCmp(pus, W(u"h\u00E9")), 0);
  // The copies are released through the memory hooks' Free, not through free().
  MemGetHooks()->Free(pus);
  pus = UncStrDupHooks(MemGetHooks(), W(u""));
  ASSERT_NE(pus, nullptr);
  EXPECT_EQ(pus[0], 0);
  MemGetHooks()->Free(pus);
  // A null source gives null, whereas the empty string above gives a real, empty copy that has to
  // be freed.
  EXPECT_EQ(UncStrDup(nullptr), nullptr);

  struct Case {
    const char16_t *a, *b;
    int32_t lCmp, lICmp;
  };
  // The result is the difference of the first units that differ, not just a sign: "abc" against
  // "ab" gives 'c' - 0. The case-blind result there is 'C', which shows that folding goes to upper
  // case. Null sorts before the empty string.
  for (const Case &c : {Case{u"abc", u"abc", 0, 0}, Case{u"abc", u"abd", -1, -1}, Case{u"abc", u"ab", 'c', 'C'},
                        Case{u"Stra\u00DFe", u"STRA\u00DFE", 't' - 'T', 0}, Case{u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0x20, 0},
                        Case{nullptr, nullptr, 0, 0}, Case{nullptr, u"", -1, -1}, Case{u"", nullptr, 1, 1}}) {
    const auto *a = reinterpret_cast<const uint16_t *>(c.a);
    const auto *b = reinterpret_cast<const uint16_t *>(c.b);
    EXPECT_EQ(UncStrCmp(a, b), c.lCmp);
    EXPECT_EQ(UncStrICmp(a, b), c.lICmp);
  }
  // Bytes compare as unsigned: 0xE9 - 0x41 is 168, while signed characters would give a negative
  // result.
  EXPECT_EQ(UncByteStrCmp("a\xE9", "a\x41"), 0xE9 - 0x41);
  EXPECT_EQ(UncByteStrCmp(nullptr, nullptr), 0);
  EXPECT_EQ(UncByteStrCmp(nullptr, "a"), -1);
  EXPECT_EQ(UncByteStrCmp("a", nullptr), 1);
  // 0x8000 and 0xFFFF would sort first if the comparison took the units as signed.
  uint16_t aus[] = {5, 0xFFFF, 1, 0x8000};
  std::qsort(aus, 4, sizeof aus[0], [](const void *a, const void *b) { return static_cast<int>(UncCompareChars(a, b)); });
  EXPECT_EQ(std::vector<uint16_t>(aus, aus + 4), (std::vector<uint16_t>{1, 5, 0x8000, 0xFFFF}));
}

TEST(UncStrings, Search) {
  // Searching for 0 finds the terminator, so the result equals the length.
  EXPECT_EQ(UncStrChr(W(u"abc"), 0), 3);
  EXPECT_EQ(UncStrChr(W(u"abc"), 'c'), 2);
  EXPECT_EQ(UncStrChr(W(u"abc"), 'x'), -1);
  EXPECT_EQ(UncStrChr(nullptr, 'a'), -1);
  // An empty search string is never found, unlike with strstr, which would return the start.
  EXPECT_EQ(UncStrStr(W(u"abcabc"), W(u"")), -1);
  EXPECT_EQ(UncStrStr(W(u"abcabc"), W(u"ca")), 2);
  EXPECT_EQ(UncStrStr(W(u"abcabc"), W(u"abcd")), -1);
  EXPECT_EQ(UncStrStr(W(u"ab"), W(u"b")), 1);
  EXPECT_EQ(UncStrStr(nullptr, nullptr), -1);
  EXPECT_EQ(UncStrIStr(W(u"x\u00E9T\u00C9"), W(u"\u00C9t\u00E9")), 1);
  EXPECT_EQ(UncStrStr(W(u"x\u00E9T\u00C9"), W(u"\u00C9t\u00E9")), -1);
  // The first code point of the set (in the set's order) that occurs.
  EXPECT_EQ(UncStrFirstOf(W(u"abcdef"), W(u"fa")), 5);
  EXPECT_EQ(UncStrFirstOf(W(u"abcdef"), W(u"xyc")), 2);
  EXPECT_EQ(UncStrFirstOf(W(u"abcdef"), W(u"")), -1);
  EXPECT_EQ(UncStrFirstOf(W(u""), W(u"a")), -1);
}

TEST(UncStrings, BlanksTrimmingAndParsing) {
  EXPECT_EQ(UncIsBlank(nullptr), 1);
  EXPECT_EQ(UncIsBlank(W(u"")), 1);
  // Besides the space, the no-break space and U+2000 and U+200D count as blank; U+200E and the tab
  // do not.
  EXPECT_EQ(UncIsBlank(W(u" \u00A0\u2000\u200D")), 1);
  EXPECT_EQ(UncIsBlank(W(u" \u200E")), 0);
  EXPECT_EQ(UncIsBlank(W(u"\t")), 0);
  U16 s = u"ab  ";
  EXPECT_EQ(UncStrTrimRight(reinterpret_cast<uint16_t *>(s.data())), 2);
  // Trimming works in place and overwrites the blanks with zeros. The explicit length of 4 makes
  // the comparison cover those zeros, too.
  EXPECT_EQ(s, U16(u"ab\0\0", 4));
  EXPECT_EQ(UncStrTrimRight(nullptr), 0);

  U16 d = u"123  ";
  int32_t lValue = -1;
  EXPECT_EQ(UncStrParseDecimal(reinterpret_cast<uint16_t *>(d.data()), 5, &lValue), CP_OK);
  EXPECT_EQ(lValue, 123);
  // Parsing also trims the caller's buffer, so the text must be writable.
  EXPECT_EQ(d, U16(u"123\0\0", 5));
  d = u"42";
  EXPECT_EQ(UncStrParseDecimal(reinterpret_cast<uint16_t *>(d.data()), 1000, &lValue), CP_OK);  // bounded by the string
  EXPECT_EQ(lValue, 42);
  d = u"x7";
  // A non-digit in front does not make the call fail; the value is still 7.
  EXPECT_EQ(UncStrParseDecimal(reinterpret_cast<uint16_t *>(d.data()), 2, &lValue), CP_OK);
  EXPECT_EQ(lValue, 7);
  // A count of 0 succeeds and stores 0, replacing the 7 from the call before.
  EXPECT_EQ(UncStrParseDecimal(reinterpret_cast<uint16_t *>(d.data()), 0, &lValue), CP_OK);
  EXPECT_EQ(lValue, 0);
  testutil::TraceCapture trace;
  EXPECT_EQ(UncStrParseDecimal(nullptr, 3, &lValue), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(trace.Records(), (std::vector<std::string>{"uncbase 987 " + RcText(CPERR_ILLEGAL_PARAMETER)}));
}

TEST(UncClasses, DigitsAndHexDigits) {
  int32_t l = 0;
  EXPECT_EQ(UncDigitValue('7', &l), 1);
  EXPECT_EQ(l, 7);
  // U+0661 is a digit to UncIsDigit's range but has no value here: the call returns 0 and stores
  // -1.
  EXPECT_EQ(UncDigitValue(0x0661, &l), 0);
  EXPECT_EQ(l, -1);
  EXPECT_EQ(UncDigitValue('0', nullptr), 1);
  struct Hex {
    uint16_t c;
    int32_t lValue;
  };
  // The rejected characters include the direct neighbours '/' and 'G', and 0xFF21, the full-width
  // A.
  for (const Hex &h : {Hex{'0', 0}, Hex{'9', 9}, Hex{'A', 10}, Hex{'F', 15}, Hex{'a', 10}, Hex{'f', 15},
                       Hex{'G', -1}, Hex{'g', -1}, Hex{'/', -1}, Hex{0xFF21, -1}}) {
    EXPECT_EQ(UncHexDigitValue(h.c, &l), h.lValue >= 0 ? 1 : 0) << h.c;
    EXPECT_EQ(l, h.lValue) << h.c;
  }
  struct Digit {
    uint16_t c;
    int32_t fDigit;
  };
  // The pairs probe range edges, such as 0x0669 and 0x066A. Not every Unicode digit counts: 0x0F25
  // and 0x0BE6 are refused.
  for (const Digit &d : {Digit{0xFF15, 1}, Digit{0x0F25, 0}, Digit{'0', 1}, Digit{'9', 1}, Digit{'/', 0},
                         Digit{0x0660, 1}, Digit{0x0669, 1}, Digit{0x066A, 0}, Digit{0x0BE6, 0}, Digit{0x0BE7, 1},
                         Digit{0x0ED9, 1}, Digit{0xFF19, 1}, Digit{0xFF1A, 0}, Digit{0xFFFF, 0}})
    EXPECT_EQ(UncIsDigit(d.c), d.fDigit) << std::hex << d.c;
}

TEST(UncClasses, LettersAreXmlBaseChars) {
  // This must be an ASSERT, since the checks below index entry 201 directly.
  ASSERT_EQ(unctab::kLetterRangeCount, 202u);
  EXPECT_EQ(unctab::kLetterRanges[0].usFirst, 0x41);
  EXPECT_EQ(unctab::kLetterRanges[201].usFirst, 0xAC00);
  EXPECT_EQ(unctab::kLetterRanges[201].usLast, 0xD7A3);
  struct Case {
    uint16_t c;
    int32_t fLetter;
  };
  // 0xD7 and 0xF7 are the multiplication and division signs among the Latin letters. The
  // ideographs 0x3007 and 0x4E00 are not letters here, while Hangul syllables are.
  for (const Case &c : {Case{'A', 1}, Case{'Z', 1}, Case{'[', 0}, Case{'z', 1}, Case{0xC0, 1}, Case{0xD7, 0},
                        Case{0xF7, 0}, Case{0xFF, 1}, Case{0x0131, 1}, Case{0x0132, 0}, Case{0x0386, 1},
                        Case{0x0387, 0}, Case{0x3007, 0}, Case{0x4E00, 0}, Case{0xAC00, 1}, Case{0xD7A3, 1},
                        Case{0xD7A4, 0}, Case{'5', 0}, Case{0, 0}, Case{0xFFFF, 0}})
    EXPECT_EQ(UncIsLetter(c.c), c.fLetter) << std::hex << c.c;
}

TEST(UncClasses, CaseMapping) {
  struct Case {
    uint16_t c, usUpper, usLower;
  };
  // Title-case letters such as 0x01C5 differ from both of their mapped forms. Mapping need not be
  // reversible: 0x0131 goes up to 0x49, and 0x017F to 'S'. Characters without a single-unit
  // counterpart, such as 0xDF and 0xFB01, map to themselves.
  for (const Case &c : {Case{0xE9, 0xC9, 0xE9}, Case{0x31, 0x31, 0x31}, Case{'a', 'A', 'a'}, Case{'Z', 'Z', 'z'},
                        Case{0x01C5, 0x01C4, 0x01C6}, Case{0x01C8, 0x01C7, 0x01C9}, Case{0x01CB, 0x01CA, 0x01CC},
                        Case{0x01F2, 0x01F1, 0x01F3}, Case{0xDF, 0xDF, 0xDF}, Case{0x0130, 0x0130, 0x69},
                        Case{0x0131, 0x49, 0x0131}, Case{0x017F, 0x53, 0x017F}, Case{0x03C2, 0x03A3, 0x03C2},
                        Case{0x1F80, 0x1F88, 0x1F80}, Case{0x1F88, 0x1F88, 0x1F80}, Case{0xFB01, 0xFB01, 0xFB01},
                        Case{0xFF41, 0xFF21, 0xFF41}, Case{0xFF3A, 0xFF3A, 0xFF5A}, Case{0x4E00, 0x4E00, 0x4E00}}) {
    EXPECT_EQ(UncToUpper(c.c), c.usUpper) << std::hex << c.c;
    EXPECT_EQ(UncToLower(c.c), c.usLower) << std::hex << c.c;
  }
  // The table is sorted, and each entry holds itself as one of its forms
  // unless it is a title-case letter.
  for (size_t i = 1; i < unctab::kCaseCount; ++i)
    ASSERT_LT(unctab::kCaseTable[i - 1].usCode, unctab::kCaseTable[i].usCode);
  EXPECT_EQ(unctab::kCaseTable[0].usCode, 0x41);
  EXPECT_EQ(unctab::kCaseTable[unctab::kCaseCount - 1].usCode, 0xFF5A);
  // A table built from another Unicode version has to update this string, and perhaps the end
  // codes checked above.
  EXPECT_STREQ(unctab::kUnicodeVersion, "14.0.0");
}

}  // namespace

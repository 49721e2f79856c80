// String utilities: tokenizer, heap strings, value parsers, search and
// in-place change. Buffers that an operation writes into are allocated with
// their exact size, so that a write past them shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cprc.h"
#include "cpstring.h"

namespace {

// A heap buffer of exactly cb bytes holding psz (and garbage behind it).
struct ExactBuf {
  // The array is freed with the struct, so callers must not keep pointers into it longer.
  std::unique_ptr<char[]> p;
  // Copies the terminator too, if it fits. With a cb no larger than the text, the contents are cut
  // and stay unterminated. The filler is nonzero so that a missing terminator isn't hidden by a
  // zero that happens to follow.
  explicit ExactBuf(const std::string &s, size_t cb) : p(new char[cb]) {
    std::memset(p.get(), 'Z', cb);
    std::memcpy(p.get(), s.c_str(), std::min(cb, s.size() + 1));
  }
  // Leaves room for the text and its terminator only, for operations that must not lengthen the
  // string.
  explicit ExactBuf(const std::string &s) : ExactBuf(s, s.size() + 1) {}
  char *get() { return p.get(); }
};

// Collects all tokens of a text. It works on a writable copy, because without STRTOK_COPY the
// tokenizer puts terminators into the string it is given.
std::vector<std::string> Tokens(std::string text, const char *delims, uint32_t fl) {
  std::vector<std::string> out;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  PSTRTOKDATA pTok = nullptr;
  EXPECT_EQ(StrTokCreate(&pTok, buf.data(), fl), CP_OK);
  // Starts as a non-null value that must not be dereferenced, so the loop ends only if the
  // tokenizer itself stores null.
  char *pszToken = reinterpret_cast<char *>(1);
  // The bound keeps a tokenizer that never reports the end from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    EXPECT_EQ(StrTokNext(pTok, delims, &pszToken), CP_OK);
    if (pszToken == nullptr) break;
    out.emplace_back(pszToken);
    // In copy mode the source must stay intact after every token, not just at the end.
    if (fl & STRTOK_COPY) {
      EXPECT_STREQ(buf.data(), text.c_str());
    }
  }
  EXPECT_EQ(StrTokDestroy(&pTok), CP_OK);
  // Destroying also sets the caller's handle to null.
  EXPECT_EQ(pTok, nullptr);
  return out;
}

using SV = std::vector<std::string>;

TEST(StrTok, Table) {
  // STRTOK_EMPTY reports empty tokens before and between delimiters, but not after the last: ",a,"
  // gives "" and "a". An empty text has no tokens in either mode, and null or empty delimiters
  // yield the whole text. The 0xff literals are split because a following a or b would be read as
  // part of the hex escape.
  struct Case {
    const char *text;
    const char *delims;
    uint32_t fl;
    SV expected;
  } cases[] = {
      {"a,,b", ",", 0, {"a", "b"}},
      {"a,,b", ",", STRTOK_EMPTY, {"a", "", "b"}},
      {"a,,b", ",", STRTOK_COPY, {"a", "b"}},
      {"a,,b", ",", STRTOK_COPY | STRTOK_EMPTY, {"a", "", "b"}},
      {",,a, b;c,,", ",; ", 0, {"a", "b", "c"}},
      {",a,", ",", STRTOK_EMPTY, {"", "a"}},
      {"", ",", 0, {}},
      {"", ",", STRTOK_EMPTY, {}},
      {",,,", ",", 0, {}},
      {"abc", nullptr, 0, {"abc"}},
      {"abc", "", STRTOK_COPY, {"abc"}},
      {"\xff" "a\xff" "b", "\xff", 0, {"a", "b"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Tokens(c.text, c.delims, c.fl), c.expected) << c.text << " fl=" << c.fl;
}

TEST(StrTok, CopyLeavesStringAndLastTokenPointsIntoIt) {
  char text[] = "one two three";
  PSTRTOKDATA pTok = nullptr;
  ASSERT_EQ(StrTokCreate(&pTok, text, STRTOK_COPY), CP_OK);
  char *pszTok = nullptr;
  ASSERT_EQ(StrTokNext(pTok, " ", &pszTok), CP_OK);
  EXPECT_STREQ(pszTok, "one");
  // The token must lie outside the source array, since it can't be terminated there without
  // changing the text.
  EXPECT_TRUE(pszTok < text || pszTok >= text + sizeof text);
  ASSERT_EQ(StrTokNext(pTok, " ", &pszTok), CP_OK);
  EXPECT_STREQ(pszTok, "two");
  char *pszRest = nullptr;
  // Asking for the rest doesn't advance: "three" starts at offset 8, and the next token begins at
  // that same address.
  ASSERT_EQ(StrTokRest(pTok, &pszRest), CP_OK);
  EXPECT_EQ(pszRest, text + 8);
  ASSERT_EQ(StrTokNext(pTok, " ", &pszTok), CP_OK);
  // The last token already ends at the string's own terminator, so it is returned in place even in
  // copy mode.
  EXPECT_EQ(pszTok, text + 8);
  ASSERT_EQ(StrTokNext(pTok, " ", &pszTok), CP_OK);
  // Running out of tokens is not an error: the call returns CP_OK with a null token.
  EXPECT_EQ(pszTok, nullptr);
  EXPECT_STREQ(text, "one two three");
  ASSERT_EQ(StrTokRest(pTok, &pszRest), CP_OK);
  // After the last token the rest is the empty string at the terminator, not null.
  EXPECT_EQ(pszRest, text + std::strlen(text));
  EXPECT_EQ(StrTokDestroy(&pTok), CP_OK);
}

// Each tokenizer keeps its own position, so two texts can be read alternately without disturbing
// each other.
TEST(StrTok, InPlaceAndInterleaved) {
  char a[] = "x=1;y=2";
  char b[] = "p q";
  PSTRTOKDATA pA = nullptr, pB = nullptr;
  ASSERT_EQ(StrTokCreate(&pA, a, 0), CP_OK);
  ASSERT_EQ(StrTokCreate(&pB, b, 0), CP_OK);
  char *t = nullptr;
  ASSERT_EQ(StrTokNext(pA, ";", &t), CP_OK);
  EXPECT_STREQ(t, "x=1");
  ASSERT_EQ(StrTokNext(pB, " ", &t), CP_OK);
  EXPECT_STREQ(t, "p");
  char *pszRest = nullptr;
  ASSERT_EQ(StrTokRest(pA, &pszRest), CP_OK);
  EXPECT_STREQ(pszRest, "y=2");
  ASSERT_EQ(StrTokNext(pA, "=", &t), CP_OK);  // delimiters may change per call
  EXPECT_STREQ(t, "y");
  // The semicolon at index 3 was overwritten by the terminator of "x=1".
  EXPECT_EQ(a[3], '\0');
  EXPECT_EQ(StrTokDestroy(&pA), CP_OK);
  EXPECT_EQ(StrTokDestroy(&pB), CP_OK);
}

TEST(StrTok, Errors) {
  char text[] = "a";
  PSTRTOKDATA pTok = nullptr;
  char *t = nullptr;
  EXPECT_EQ(StrTokCreate(nullptr, text, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrTokCreate(&pTok, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  // A failed creation leaves the handle null, so there is nothing to destroy.
  EXPECT_EQ(pTok, nullptr);
  EXPECT_EQ(StrTokNext(nullptr, ",", &t), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrTokRest(nullptr, &t), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrTokDestroy(nullptr), CPERR_ILLEGAL_PARAMETER);
  // A null handle is refused. As destroying nulls the handle, a second destroy of the same
  // variable reports an error.
  EXPECT_EQ(StrTokDestroy(&pTok), CPERR_ILLEGAL_PARAMETER);
  ASSERT_EQ(StrTokCreate(&pTok, text, 0), CP_OK);
  EXPECT_EQ(StrTokNext(pTok, ",", nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrTokRest(pTok, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrTokDestroy(&pTok), CP_OK);
}

TEST(StrHeap, DuplicateReplaceFree) {
  // The duplicate belongs to the caller, who passes it on to StrReplace and finally to StrFree.
  char *psz = StrDuplicate("abc");
  ASSERT_NE(psz, nullptr);
  EXPECT_STREQ(psz, "abc");
  EXPECT_EQ(StrDuplicate(nullptr), nullptr);

  EXPECT_EQ(StrReplace(&psz, "longer value"), CP_OK);
  EXPECT_STREQ(psz, "longer value");
  // Offset 7 of "longer value" is "value". The new copy has to be made before the old string is
  // freed, or the source would be gone.
  EXPECT_EQ(StrReplace(&psz, psz + 7), CP_OK);  // the new value lies in the old string
  EXPECT_STREQ(psz, "value");
  // Replacing by null frees the old string and leaves the pointer null, which the next call
  // accepts as a starting point.
  EXPECT_EQ(StrReplace(&psz, nullptr), CP_OK);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(StrReplace(&psz, ""), CP_OK);
  EXPECT_STREQ(psz, "");
  EXPECT_EQ(StrFree(&psz), CP_OK);
  EXPECT_EQ(psz, nullptr);
  // Freeing a string that is already null succeeds; only a null address of the pointer itself is
  // refused.
  EXPECT_EQ(StrFree(&psz), CP_OK);

  char *pszCopy = nullptr;
  EXPECT_EQ(StrDuplicateRc("x", &pszCopy), CP_OK);
  EXPECT_STREQ(pszCopy, "x");
  EXPECT_EQ(StrFree(&pszCopy), CP_OK);
  // A marker address that is compared but never read, to show that a failed duplicate doesn't
  // touch the target.
  char *pszKeep = reinterpret_cast<char *>(8);
  // A null source gives the out-of-memory code and not the illegal-parameter code, which is
  // reserved for a null target.
  EXPECT_EQ(StrDuplicateRc(nullptr, &pszKeep), CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(pszKeep, reinterpret_cast<char *>(8));
  EXPECT_EQ(StrDuplicateRc("x", nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrFree(nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrReplace(nullptr, "x"), CPERR_ILLEGAL_PARAMETER);
}

TEST(StrValues, ParseBool) {
  // The whole text must match a known word, ignoring case. "tru", "yess" and " yes" are therefore
  // not found, and the flag keeps its starting value 7.
  struct Case {
    const char *text;
    CPRC rc;
    int32_t flag;
  } cases[] = {
      {"TRUE", CP_OK, 1},   {"false", CP_OK, 0},   {"Yes", CP_OK, 1},     {"no", CP_OK, 0},
      {"oN", CP_OK, 1},     {"OFF", CP_OK, 0},     {"1", CP_OK, 1},       {"0", CP_OK, 0},
      {"si", CP_OK, 1},     {"Da", CP_OK, 1},      {"nu", CP_OK, 0},      {"Enable", CP_OK, 1},
      {"DISABLE", CP_OK, 0}, {"oui", CP_OK, 1},    {"non", CP_OK, 0},     {"ja", CP_OK, 1},
      {"NeIn", CP_OK, 0},   {"nEIN", CP_OK, 0},    {"high", CP_OK, 1},    {"Low", CP_OK, 0},
      {"+", CP_OK, 1},      {"-", CP_OK, 0},       {"x", CP_OK, 1},       {"o", CP_OK, 0},
      {"", CPERR_NOT_FOUND, 7}, {"yess", CPERR_NOT_FOUND, 7}, {"tru", CPERR_NOT_FOUND, 7},
      {" yes", CPERR_NOT_FOUND, 7}, {"2", CPERR_NOT_FOUND, 7}, {"maybe", CPERR_NOT_FOUND, 7},
  };
  for (const Case &c : cases) {
    int32_t f = 7;
    EXPECT_EQ(StrParseBool(c.text, &f), c.rc) << c.text;
    EXPECT_EQ(f, c.flag) << c.text;
  }
  int32_t f = 7;
  // A null text is an illegal parameter, while an empty one is merely not found; neither changes
  // the flag.
  EXPECT_EQ(StrParseBool(nullptr, &f), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrParseBool("yes", nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(f, 7);
}

TEST(StrValues, IsTrueAndBoolName) {
  // Looser than StrParseBool at the end and stricter in its words: the text only has to begin with
  // yes, true or 1. "Yesterday" and "10" count as true, while "on" and "truthy" don't.
  struct Case {
    const char *text;
    int32_t expected;
  } cases[] = {
      {"yes", 1},  {"Yesterday", 1}, {"TRUE", 1}, {"truthy", 0}, {"1", 1},  {"10", 1},
      {"Y", 0},    {"", 0},          {nullptr, 0}, {"on", 0},    {"ye", 0}, {" yes", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(StrIsTrue(c.text), c.expected) << (c.text ? c.text : "(null)");
  EXPECT_STREQ(StrBoolName(1), "true");
  // Any nonzero value is named true, not just 1.
  EXPECT_STREQ(StrBoolName(-5), "true");
  EXPECT_STREQ(StrBoolName(0), "false");
}

TEST(StrValues, ToLong) {
  // Base 0 accepts a sign and picks hex for 0x and octal for a leading 0, so "08" stops after the
  // zero. An explicit base takes neither sign nor prefix: "0x10" in base 16 reads just "0". Spaces
  // and tabs are skipped, a newline isn't. Bases 2, 36 and -1 convert nothing.
  struct Case {
    const char *text;
    int32_t base;
    // Decimal values are limited to the int32 range. Hex and octal digits give a 32-bit pattern
    // instead, so FFFFFFFF and octal 37777777777 become -1, and a number wider than 32 bits ends
    // as all ones, again -1.
    int32_t value;
    // Blanks skipped in front are included: "  \t42abc" consumes three blanks and two digits,
    // hence 5. When no digits follow, the skipped blanks are given back too.
    ptrdiff_t consumed;  // 0: the original position came back
  } cases[] = {
      {"0x1F", 0, 31, 4},
      {"0X1f", 0, 31, 4},
      {"017", 0, 15, 3},
      {"-12", 0, -12, 3},
      {"+12", 0, 12, 3},
      {"-12", 10, 0, 0},
      {"  \t42abc", 10, 42, 5},
      {"0", 0, 0, 1},
      {"08", 0, 0, 1},
      {"0x", 0, 0, 0},
      {"0xg", 0, 0, 0},
      {"-", 0, 0, 0},
      {"", 0, 0, 0},
      {"   ", 10, 0, 0},
      {"\n5", 10, 0, 0},
      {"777", 8, 511, 3},
      {"789", 8, 7, 1},
      {"ffZ", 16, 255, 2},
      {"0x10", 16, 0, 1},
      {"12", 2, 0, 0},
      {"12", -1, 0, 0},
      {"12", 36, 0, 0},
      {"2147483647", 10, INT32_MAX, 10},
      {"2147483648", 10, INT32_MAX, 10},
      {"99999999999999999999999", 10, INT32_MAX, 23},
      {"-2147483648", 0, INT32_MIN, 11},
      {"-99999999999999999999", 0, INT32_MIN, 21},
      {"FFFFFFFF", 16, -1, 8},
      {"0x80000000", 0, INT32_MIN, 10},
      {"123456789abcdef0", 16, -1, 16},
      {"-0x1", 0, -1, 4},
      {"37777777777", 8, -1, 11},
  };
  for (const Case &c : cases) {
    // The odd starting value shows that 0 is really stored when nothing could be converted.
    int32_t v = 12345;
    char *pEnd = StrToLong(c.text, &v, c.base);
    EXPECT_EQ(v, c.value) << c.text << " base " << c.base;
    EXPECT_EQ(pEnd - c.text, c.consumed) << c.text << " base " << c.base;
  }
  const char *pszNum = "12";
  // The value pointer is optional; the end position is still computed.
  EXPECT_EQ(StrToLong(pszNum, nullptr, 10), pszNum + 2);
  int32_t v = 5;
  EXPECT_EQ(StrToLong(nullptr, &v, 10), nullptr);
  // A null text still stores 0, so the caller doesn't go on with the old value.
  EXPECT_EQ(v, 0);
}

TEST(StrValues, Unescape) {
  struct Case {
    // A std::string can hold the zero byte that the escape \0 produces in the fourth case.
    std::string src;
    std::string expected;
    // A closing quote is consumed, so for ab"rest the end is 3, just behind the quote. Without a
    // quote the end is the offset of the terminator. An escaped quote doesn't stop the scan.
    ptrdiff_t end;  // offset of *ppszEnd in src
  } cases[] = {
      {"plain", "plain", 5},
      {"ab\"rest", "ab", 3},
      {"\\\"q\\'\\\\\"", "\"q'\\", 8},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v", 14},
      {"\\101\\x41\\x4a\\0x", std::string("AAJ\0x", 5), 15},
      {"\\x414", "\x14", 5},  // every hex digit belongs to the number; the low byte stays
      {"\\477", "\x3f", 4},
      {"\\q\\8\\9", "q89", 6},
      {"\\xZ", "xZ", 3},
      {"\\x", "x", 2},
      {"\\x \x31", "x 1", 4},
      {"end\\", "end", 4},
      {"\\", "", 1},
      {"", "", 0},
      {"\"", "", 1},
  };
  for (const Case &c : cases) {
    // No case grows: an escape takes at least as many bytes as it produces. A buffer the size of
    // the source plus terminator is therefore enough.
    ExactBuf dst("", c.src.size() + 1);
    const char *pEnd = nullptr;
    int32_t n = StrUnescape(c.src.c_str(), dst.get(), &pEnd);
    // Compares by the returned length, since the result may contain a zero byte in the middle.
    // Octal 477 is 0x13f, of which the low byte 0x3f remains.
    EXPECT_EQ(std::string(dst.get(), static_cast<size_t>(n)), c.expected) << c.src;
    EXPECT_EQ(dst.get()[n], '\0') << c.src;
    EXPECT_EQ(pEnd - c.src.c_str(), c.end) << c.src;
  }
  char buf[4] = "xyz";
  const char *pEnd = buf;
  // A null source produces an empty string and a null end pointer, replacing the values set above.
  EXPECT_EQ(StrUnescape(nullptr, buf, &pEnd), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(pEnd, nullptr);
  // Without a target nothing is converted and the length is 0; the end pointer is optional in both
  // calls.
  EXPECT_EQ(StrUnescape("abc", nullptr, nullptr), 0);
  EXPECT_EQ(StrUnescape("ab", buf, nullptr), 2);
}

TEST(StrSearch, FindNoCase) {
  // 300 characters are more than a one-byte length can count. The match lies behind ten other
  // characters, so the search also has to advance before it succeeds.
  const std::string longPattern(300, 'Q');
  const std::string longText = std::string(10, 'x') + std::string(300, 'q') + "tail";
  struct Case {
    const char *text;
    const char *pattern;
    // Offset of the match in the text. An empty pattern matches at 0 even in an empty text,
    // whereas a null text or pattern finds nothing.
    ptrdiff_t at;  // -1: NULL
  } cases[] = {
      {"Hello World", "WORLD", 6},
      {"Hello World", "o w", 4},
      {"Hello World", "", 0},
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abcd", -1},
      {"aab", "ab", 1},
      {"ABC", "abc", 0},
      {"x[Y", "[y", 1},
      {"\xc4\xe4", "\xe4", 1},  // only A to Z fold
      {"\xc4", "\xe4", -1},
      {longText.c_str(), longPattern.c_str(), 10},
      {longPattern.c_str(), longText.c_str(), -1},
      {nullptr, "a", -1},
      {"a", nullptr, -1},
  };
  for (const Case &c : cases) {
    char *p = StrFindNoCase(c.text, c.pattern);
    if (c.at < 0) {
      EXPECT_EQ(p, nullptr) << (c.text ? c.text : "(null)");
    } else {
      // Compares addresses, because the result must point into the text that was passed in.
      EXPECT_EQ(p, c.text + c.at) << c.text;
    }
  }
}

TEST(StrSearch, CompareAndPredicates) {
  // Null and empty are equal and sort after any other text, the reverse of strcmp. Otherwise the
  // result is the difference of the first unequal bytes taken as unsigned: 0xff against 'a' gives
  // 255 - 97 = 158, and "ab" against "abc" gives 0 - 99.
  struct Cmp {
    const char *a;
    const char *b;
    int32_t expected;
  } cmps[] = {
      {nullptr, "a", 1}, {"a", "", -1}, {"", nullptr, 0}, {nullptr, nullptr, 0}, {"abc", "abc", 0},
      {"abc", "abd", 'c' - 'd'}, {"ab", "abc", -'c'}, {"abc", "ab", 'c'}, {"\xff", "a", 0xff - 'a'},
  };
  for (const Cmp &c : cmps) EXPECT_EQ(StrCompare(c.a, c.b), c.expected);

  // With exact set to 0 case is ignored. A null or empty prefix matches every text, even a null
  // one.
  struct Starts {
    const char *s;
    const char *prefix;
    int32_t exact;
    int32_t expected;
  } starts[] = {
      {"Hello", "he", 0, 1}, {"Hello", "he", 1, 0}, {"Hello", "He", 1, 1}, {"He", "Hello", 0, 0},
      {"", "", 1, 1},        {nullptr, nullptr, 0, 1}, {"abc", "", 1, 1},  {"", "a", 0, 0},
      {nullptr, "a", 0, 0},  {"abc", nullptr, 1, 1},
  };
  for (const Starts &c : starts) EXPECT_EQ(StrStartsWith(c.s, c.prefix, c.exact), c.expected);

  EXPECT_EQ(StrEndsWithChar("path/", '/'), 1);
  EXPECT_EQ(StrEndsWithChar("path", '/'), 0);
  // An empty string has no last character, so its terminator doesn't count as one.
  EXPECT_EQ(StrEndsWithChar("", '\0'), 0);
  EXPECT_EQ(StrEndsWithChar(nullptr, '/'), 0);

  EXPECT_EQ(StrIsEmpty(nullptr), 1);
  EXPECT_EQ(StrIsEmpty(""), 1);
  EXPECT_EQ(StrIsEmpty(" "), 0);
  EXPECT_STREQ(StrOrEmpty(nullptr), "");
  const char *psz = "x";
  // A text that isn't empty comes back as the same pointer, not as a copy.
  EXPECT_EQ(StrOrEmpty(psz), psz);
  EXPECT_EQ(StrNullIfEmpty(""), nullptr);
  EXPECT_EQ(StrNullIfEmpty(nullptr), nullptr);
  EXPECT_EQ(StrNullIfEmpty(psz), psz);

  // Every character must equal the first, except those in the set, which are skipped. The first
  // character is the reference even if it is in the set: "-a" with set "-" fails because 'a'
  // differs from '-'.
  struct Uniform {
    const char *s;
    const char *set;
    int32_t expected;
  } uniforms[] = {
      {"aaaa", nullptr, 1}, {"aaba", nullptr, 0}, {"aaba", "b", 1}, {"", nullptr, 1},
      {nullptr, nullptr, 1}, {"a-a-", "-", 1},   {"-a", "-", 0},   {"x", "", 1},
  };
  for (const Uniform &c : uniforms) EXPECT_EQ(StrIsUniform(c.s, c.set), c.expected) << (c.s ? c.s : "(null)");
}

TEST(StrSearch, Scanners) {
  const char *s = " \t\v\f\r\nword rest";
  // All six white-space characters are skipped, vertical tab and form feed included.
  EXPECT_EQ(StrSkipSpace(s), s + 6);
  const char *w = "word\vrest";
  EXPECT_EQ(StrToSpace(w), w + 4);
  // The vertical tab at index 4 is passed over, so the scan runs to the terminator at index 9.
  EXPECT_EQ(StrToBlank(w), w + 9);  // vertical tab is not a blank stop
  const char *b = "ab\fc";
  // A form feed, in contrast, does stop StrToBlank.
  EXPECT_EQ(StrToBlank(b), b + 2);
  const char *e = "abc";
  EXPECT_EQ(StrToSpace(e), e + 3);
  const char *sp = "   ";
  // Scanners stop at the terminator when they find nothing else to stop at, so the result can be
  // dereferenced.
  EXPECT_EQ(StrSkipSpace(sp), sp + 3);
  const char *d = "0012x";
  EXPECT_EQ(StrSpan(d, "012"), d + 4);
  // A null set contains no characters, so the scan doesn't move.
  EXPECT_EQ(StrSpan(d, nullptr), d);
  EXPECT_EQ(StrSpan(d, "0123x"), d + 5);
  EXPECT_EQ(StrSpan(nullptr, "a"), nullptr);
  EXPECT_EQ(StrSkipSpace(nullptr), nullptr);
  EXPECT_EQ(StrToSpace(nullptr), nullptr);
  EXPECT_EQ(StrToBlank(nullptr), nullptr);
}

TEST(StrChange, Trim) {
  using Fn = int32_t (*)(char *);
  struct Case {
    // Holding the function in the table lets one loop cover all six trim functions, which share
    // this signature.
    Fn fn;
    const char *name;
    const char *in;
    const char *out;
    // Characters removed at both ends together: Trim takes three in front and four behind from the
    // third text, hence 7. The Blanks variants remove only spaces, so a tab or newline stops them.
    int32_t removed;
  } cases[] = {
      {StrTrimLeft, "TrimLeft", " \t\nab c \n", "ab c \n", 3},
      {StrTrimRight, "TrimRight", " \t\nab c \n", " \t\nab c", 2},
      {StrTrim, "Trim", " \t\nab c \v\f\r", "ab c", 7},
      {StrTrimRight, "TrimRight", "     ", "", 5},
      {StrTrimLeft, "TrimLeft", "     ", "", 5},
      {StrTrim, "Trim", "  ", "", 2},
      {StrTrim, "Trim", "", "", 0},
      {StrTrimRight, "TrimRight", "x", "x", 0},
      {StrTrimLeftBlanks, "TrimLeftBlanks", " \t a ", "\t a ", 1},
      {StrTrimRightBlanks, "TrimRightBlanks", " a \t  ", " a \t", 2},
      {StrTrimBlanks, "TrimBlanks", "  a\n  ", "a\n", 4},
      {StrTrimBlanks, "TrimBlanks", "   ", "", 3},
  };
  for (const Case &c : cases) {
    ExactBuf buf(c.in);
    EXPECT_EQ(c.fn(buf.get()), c.removed) << c.name << " '" << c.in << "'";
    EXPECT_STREQ(buf.get(), c.out) << c.name << " '" << c.in << "'";
  }
  // Runs through the table again merely to call each function with null.
  for (const Case &c : cases) EXPECT_EQ(c.fn(nullptr), 0) << c.name;
}

TEST(StrChange, Chomp) {
  // At most two line-end characters are removed from the end, so three newlines leave one. Line
  // ends inside the text stay.
  struct Case {
    const char *in;
    const char *out;
    int32_t removed;
  } cases[] = {
      {"line\r\n", "line", 2}, {"line\n", "line", 1}, {"line\n\n\n", "line\n", 2},
      {"line", "line", 0},     {"\r", "", 1},         {"", "", 0}, {"a\n\rb", "a\n\rb", 0},
  };
  for (const Case &c : cases) {
    ExactBuf buf(c.in);
    EXPECT_EQ(StrChomp(buf.get()), c.removed) << c.in;
    EXPECT_STREQ(buf.get(), c.out);
  }
  EXPECT_EQ(StrChomp(nullptr), 0);
}

TEST(StrChange, CutAppendPad) {
  {
    ExactBuf buf("key=value=x");
    // Cuts at the first '=' and changes the buffer, so the calls below already work on "key".
    EXPECT_STREQ(StrCut(buf.get(), '='), "key");
    EXPECT_STREQ(StrCut(buf.get(), '#'), "key");
    // The terminator isn't a character to cut at: the text remains as it is.
    EXPECT_STREQ(StrCut(buf.get(), '\0'), "key");
    EXPECT_EQ(StrCut(nullptr, 'a'), nullptr);
  }
  {
    // Four bytes hold "ab", one more character and the terminator, so the append fills the buffer
    // completely.
    ExactBuf buf("ab", 4);
    EXPECT_STREQ(StrAppendChar(buf.get(), 'c'), "abc");
    // Appending a zero must not lengthen the text; the buffer has no byte left for a second
    // terminator.
    EXPECT_STREQ(StrAppendChar(buf.get(), '\0'), "abc");
    EXPECT_EQ(StrAppendChar(nullptr, 'c'), nullptr);
  }
  // The length is a target, not a minimum: shorter texts are filled with spaces and longer ones
  // are cut, down to the empty string for 0.
  struct Pad {
    const char *in;
    int32_t len;
    const char *out;
  } pads[] = {
      {"abc", 5, "abc  "}, {"abc", 2, "ab"}, {"abc", 3, "abc"}, {"", 3, "   "}, {"abc", 0, ""},
  };
  for (const Pad &c : pads) {
    // Exactly len + 1 bytes when padding: the string's terminator is not needed
    // inside the buffer beyond that.
    size_t cb = std::max<size_t>(std::strlen(c.in), static_cast<size_t>(c.len)) + 1;
    ExactBuf buf(c.in, cb);
    EXPECT_STREQ(StrPad(buf.get(), c.len), c.out);
  }
  {
    ExactBuf buf("abc", 4);
    // A negative length leaves the text alone, whereas 0 empties it.
    EXPECT_STREQ(StrPad(buf.get(), -1), "abc");
    EXPECT_EQ(StrPad(nullptr, 3), nullptr);
  }
}

TEST(StrChange, ReplaceAndRemoveChars) {
  struct Case {
    const char *src;
    const char *set;
    char ch;
    const char *out;
    int32_t count;
  } cases[] = {
      {"a\\b/c\\", "\\", '/', "a/b/c/", 2},
      {"a.b,c", ".,", '_', "a_b_c", 2},
      {"abc", nullptr, '_', "abc", 0},
      {"", "a", '_', "", 0},
  };
  for (const Case &c : cases) {
    // Replacing is one character for one, so the target never needs more room than the source.
    ExactBuf dst("", std::strlen(c.src) + 1);
    EXPECT_EQ(StrReplaceChars(dst.get(), c.src, c.set, c.ch), c.count);
    EXPECT_STREQ(dst.get(), c.out);
    ExactBuf inPlace(c.src);
    // Source and target may be the same buffer; the result and the count must match those of the
    // separate copy.
    EXPECT_EQ(StrReplaceChars(inPlace.get(), inPlace.get(), c.set, c.ch), c.count);
    EXPECT_STREQ(inPlace.get(), c.out);
  }
  EXPECT_EQ(StrReplaceChars(nullptr, "a", "a", 'b'), 0);

  // The remaining characters close up and keep their order. An empty or null set removes nothing.
  struct Rm {
    const char *in;
    const char *set;
    const char *out;
    int32_t count;
  } rms[] = {
      {"a-b-c", "-", "abc", 2}, {"  x y ", " ", "xy", 4}, {"abc", "", "abc", 0}, {"abc", nullptr, "abc", 0},
      {"aaa", "a", "", 3},
  };
  for (const Rm &c : rms) {
    ExactBuf buf(c.in);
    EXPECT_EQ(StrRemoveChars(buf.get(), c.set), c.count);
    EXPECT_STREQ(buf.get(), c.out);
  }
  EXPECT_EQ(StrRemoveChars(nullptr, "a"), 0);
}

// The search starts again at the beginning after each replacement, so text that was just inserted
// can match again: "aaa" becomes "aa" and then "a", a count of 2. Replacing "b" by "ab" would
// never end this way, and the limit of 100 replacements stops it with 100 a's before the b.
TEST(StrChange, ReplaceAll) {
  struct Case {
    const char *in;
    const char *oldText;
    const char *newText;
    std::string out;
    int32_t count;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c", 2},
      {"a--b", "--", "", "ab", 1},
      {"%d and %d", "%d", "{0}", "{0} and {0}", 2},
      {"xyz", "q", "long", "xyz", 0},
      {"abc", "", "x", "abc", 0},
      {"b", "b", "ab", std::string(100, 'a') + "b", 100},  // every search restarts at the start
      {"aaa", "aa", "a", "a", 2},
  };
  for (const Case &c : cases) {
    // The function isn't told the buffer size, so the caller must provide room for the longer of
    // input and result.
    ExactBuf buf(c.in, c.out.size() + 1 > std::strlen(c.in) + 1 ? c.out.size() + 1 : std::strlen(c.in) + 1);
    EXPECT_EQ(StrReplaceAll(buf.get(), c.oldText, c.newText), c.count) << c.in;
    EXPECT_EQ(std::string(buf.get()), c.out) << c.in;
  }
  char buf[4] = "abc";
  EXPECT_EQ(StrReplaceAll(nullptr, "a", "b"), 0);
  EXPECT_EQ(StrReplaceAll(buf, nullptr, "b"), 0);
  // A null replacement does nothing; deleting the matches takes an empty string.
  EXPECT_EQ(StrReplaceAll(buf, "a", nullptr), 0);
  EXPECT_STREQ(buf, "abc");
}

TEST(StrChange, ReplaceAllSized) {
  // The size includes the terminator. "a++b++c" needs 8 bytes; with 7 the first replacement still
  // fits as "a++b-c" and is kept, and the second is refused. With 6 not even the first fits. Each
  // step is checked before it is made, so the text stays terminated and the count tells how many
  // were done.
  struct Case {
    const char *in;
    int32_t cb;
    const char *oldText;
    const char *newText;
    CPRC rc;
    const char *out;
    int32_t count;
  } cases[] = {
      {"a-b-c", 8, "-", "++", CP_OK, "a++b++c", 2},
      {"a-b-c", 7, "-", "++", CPERR_BUFFER_TOO_SMALL, "a++b-c", 1},
      {"a-b-c", 6, "-", "++", CPERR_BUFFER_TOO_SMALL, "a-b-c", 0},
      {"a-b-c", 6, "-", "+", CP_OK, "a+b+c", 2},
      {"a-b-c", 8, "-", "", CP_OK, "abc", 2},
      {"ab", 3, "b", "bb", CPERR_BUFFER_TOO_SMALL, "ab", 0},
      {"ab", 4, "b", "bb", CPERR_BUFFER_TOO_SMALL, "abb", 1},
      {"ab", 3, "", "x", CPERR_ILLEGAL_PARAMETER, "ab", 0},
  };
  for (const Case &c : cases) {
    ExactBuf buf(c.in, static_cast<size_t>(c.cb));
    // Starting at -1 shows that the count is stored on failure too.
    int32_t lCount = -1;
    EXPECT_EQ(StrReplaceAllSized(buf.get(), c.cb, c.oldText, c.newText, &lCount), c.rc) << c.in << " " << c.cb;
    EXPECT_STREQ(buf.get(), c.out) << c.in << " " << c.cb;
    EXPECT_EQ(lCount, c.count) << c.in << " " << c.cb;
  }
  // Not terminated inside the buffer, zero and negative sizes, NULL arguments.
  char raw[3] = {'a', 'b', 'c'};
  int32_t lCount = -1;
  EXPECT_EQ(StrReplaceAllSized(raw, 3, "a", "b", &lCount), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(lCount, 0);
  EXPECT_EQ(std::memcmp(raw, "abc", 3), 0);
  // The count pointer may be null.
  EXPECT_EQ(StrReplaceAllSized(raw, 0, "a", "b", nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrReplaceAllSized(raw, -5, "a", "b", nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrReplaceAllSized(nullptr, 3, "a", "b", nullptr), CPERR_ILLEGAL_PARAMETER);
}

TEST(StrCopy, IfFitsBoundedN) {
  // All or nothing: the size must include the terminator, so "abc" needs 4. If it doesn't fit, the
  // old contents stay whole instead of being cut.
  struct Fits {
    const char *src;
    int32_t cb;
    CPRC rc;
  } fits[] = {
      {"abc", 4, CP_OK}, {"abc", 3, CPERR_OUT_OF_RANGE}, {"", 1, CP_OK}, {"", 0, CPERR_OUT_OF_RANGE},
      {"a", -1, CPERR_OUT_OF_RANGE},
  };
  for (const Fits &c : fits) {
    ExactBuf dst("old", 4);
    EXPECT_EQ(StrCopyIfFits(dst.get(), c.cb, c.src), c.rc) << c.src << " " << c.cb;
    EXPECT_STREQ(dst.get(), c.rc == CP_OK ? c.src : "old");
  }
  char buf[4];
  EXPECT_EQ(StrCopyIfFits(nullptr, 4, "a"), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(StrCopyIfFits(buf, 4, nullptr), CPERR_ILLEGAL_PARAMETER);

  // Cuts instead of refusing: at most cb - 1 characters are copied and a terminator is added, so
  // "abcdef" in 4 bytes becomes "abc". A null source gives an empty string.
  struct Bounded {
    const char *src;
    int32_t cb;
    const char *out;
  } bounded[] = {
      {"abc", 4, "abc"}, {"abcdef", 4, "abc"}, {"abc", 1, ""}, {nullptr, 2, ""},
  };
  for (const Bounded &c : bounded) {
    ExactBuf dst("", static_cast<size_t>(c.cb));
    StrCopyBounded(dst.get(), c.cb, c.src);
    EXPECT_STREQ(dst.get(), c.out);
  }
  {
    ExactBuf dst("old", 4);
    // With a size of zero or less there is no room even for a terminator, so nothing may be
    // written.
    StrCopyBounded(dst.get(), 0, "abc");
    StrCopyBounded(dst.get(), -3, "abc");
    StrCopyBounded(nullptr, 4, "abc");
    EXPECT_STREQ(dst.get(), "old");
  }

  // Here n counts characters without the terminator, unlike the sizes above, so the target needs n
  // + 1 bytes.
  struct CopyN {
    const char *src;
    int32_t n;
    const char *out;
  } copyNs[] = {
      {"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {nullptr, 2, ""},
  };
  for (const CopyN &c : copyNs) {
    ExactBuf dst("", static_cast<size_t>(c.n) + 1);
    EXPECT_STREQ(StrCopyN(dst.get(), c.src, c.n), c.out);
  }
  {
    // A short source is not read past its terminator.
    ExactBuf src("ab");
    // The target has room for all 8 characters asked for, while the source block ends after 3
    // bytes, so reading on behind its terminator would leave the block.
    ExactBuf dst("", 9);
    EXPECT_STREQ(StrCopyN(dst.get(), src.get(), 8), "ab");
    ExactBuf keep("old", 4);
    // A negative count leaves the target unchanged, whereas 0 would make it empty.
    EXPECT_STREQ(StrCopyN(keep.get(), "abc", -1), "old");
  }
}

TEST(StrCopy, ToFieldAndSums) {
  // Fields have a fixed width and no terminator: short texts are filled up, longer ones cut. A
  // null source gives nothing but fill characters.
  struct Field {
    const char *src;
    int32_t width;
    char fill;
    std::string out;
  } fields[] = {
      {"ab", 5, '.', "ab..."}, {"abcdef", 3, ' ', "abc"}, {"", 2, '0', "00"}, {nullptr, 2, '-', "--"},
  };
  for (const Field &c : fields) {
    // Exactly width bytes, so that a terminator written behind the field would leave the block.
    // The check below compares by length for the same reason.
    ExactBuf dst("", static_cast<size_t>(c.width));
    StrToField(dst.get(), c.src, c.width, c.fill);
    EXPECT_EQ(std::string(dst.get(), static_cast<size_t>(c.width)), c.out);
  }
  char keep[2] = "k";
  // A width of zero or less returns the target untouched.
  EXPECT_EQ(StrToField(keep, "x", 0, '.'), keep);
  EXPECT_EQ(StrToField(keep, "x", -2, '.'), keep);
  EXPECT_STREQ(keep, "k");

  EXPECT_EQ(StrByteSum("ab"), static_cast<uint32_t>('a' + 'b'));
  // Bytes are added as unsigned values, 255 + 255 = 510; as signed ones they would give -2.
  EXPECT_EQ(StrByteSum("\xff\xff"), 510u);
  EXPECT_EQ(StrByteSum(""), 0u);
  EXPECT_EQ(StrByteSum(nullptr), 0u);
  const unsigned char bytes[] = {0xff, 0, 1};
  // The length decides where the sum ends, not a zero byte: 255 + 0 + 1 = 256, which also shows
  // that the sum isn't cut to one byte.
  EXPECT_EQ(MemByteSum(bytes, 3), 256u);
  EXPECT_EQ(MemByteSum(bytes, 0), 0u);
  // A negative length counts as empty and must not turn into a huge unsigned one.
  EXPECT_EQ(MemByteSum(bytes, -1), 0u);
  EXPECT_EQ(MemByteSum(nullptr, 3), 0u);
}

}  // namespace

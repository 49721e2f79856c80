// Code page registry and code page objects: the built-in maps against the
// published mappings (Python's codecs as the oracle) and their departures,
// round trips of every byte, the conversions' examples and messages,
// registration limits and concurrency, copy on write and aliases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cp/cphandle.h"
#include "cp/uncbase_pvt.h"
#include "cprc.h"
#include "support/tracerecord.h"
#include "uncbase.h"

namespace {

using testutil::RcText;

// Drives both the parameterised suite and the direct range test. The two negative numbers reuse
// the codec names of 437 and 850, so what sets them apart from those pages comes only from
// Departures.
struct BuiltIn {
  int32_t lNumber;
  CPRC (*pfnAdd)();
  const char *pszCodec;  // Python codec of the published mapping
  int32_t fEbcdic;
};
// Test names are built from the row index, so a row inserted in the middle renames the tests of
// the rows after it.
const BuiltIn kBuiltIns[] = {{437, UncAddCodePage437, "cp437", 0},
                             {850, UncAddCodePage850, "cp850", 0},
                             {500, UncAddCodePage500, "cp500", 1},
                             {-51, UncAddCodePage437Glyphs, "cp437", 0},
                             {-309, UncAddCodePage850Glyphs, "cp850", 0}};

// Code points for bytes 1 to 31, indexed by byte minus one: byte 1 is kGlyphs[0] = 0x263A and byte
// 0x1F is kGlyphs[30] = 0x25BC. Byte 0 has no entry.
const uint16_t kGlyphs[31] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
                              0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC,
                              0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Where each built-in departs from its published mapping, typed from the
// definition of the built-ins (not from the generator).
std::map<int, uint16_t> Departures(int32_t lNumber) {
  // Keys are bytes and values are the code points expected there, with 0 for a byte that has no
  // character. An entry may equal the published value, as the control bytes of 437 do; listing it
  // only means the byte is checked without Python.
  std::map<int, uint16_t> d;
  if (lNumber == 437 || lNumber == 850) {
    for (int b = 0; b < 0x20; ++b) d[b] = static_cast<uint16_t>(b);
    d[0x7F] = 0x2302;
    if (lNumber == 437) d[0xED] = 0x2205, d[0xEE] = 0x2208;
  } else if (lNumber == -51 || lNumber == -309) {
    d[0] = 0;
    for (int b = 1; b < 0x20; ++b) d[b] = kGlyphs[b - 1];
    d[0x7F] = 0x2302;
    if (lNumber == -51) d[0xE4] = 0x2211, d[0xE6] = 0x03BC, d[0xEA] = 0x2126, d[0xFA] = 0x2219;
  } else {
    // With the ranges, the pairs and the single assignments below, this settles each byte under
    // 0x40 except 0x00, 0x01, 0x02, 0x05 and 0x0D, which are left to the published mapping.
    for (int b : {0x04, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0E, 0x0F, 0x14, 0x24, 0x34, 0xFF}) d[b] = 0;
    for (int b = 0x16; b <= 0x20; ++b) d[b] = 0;
    for (int b = 0x28; b <= 0x2F; ++b) d[b] = 0;
    for (int b = 0x37; b <= 0x3F; ++b) d[b] = 0;
    // Byte 0x02 also stands for 0x0002, so this code point has two bytes in page 500. The round
    // trip test has to allow for that.
    d[0x03] = 0x0002;
    // Two bytes for the line feed: text converted back can hold only one of them, whichever byte
    // it came from.
    d[0x0A] = d[0x15] = 0x000A;
    // Byte 0x27 takes 0x00B7 here, the code point the published page has at 0xB3, and 0xB3 gets
    // 0x22C5 instead. The two entries belong together; changing one alone would give a code point
    // two bytes or none.
    const std::pair<int, uint16_t> boxes[] = {{0x10, 0x250C}, {0x11, 0x2502}, {0x12, 0x2514}, {0x13, 0x252C},
                                              {0x21, 0x253C}, {0x22, 0x2534}, {0x23, 0x2524}, {0x25, 0x25C0},
                                              {0x26, 0x2191}, {0x27, 0x00B7}, {0x30, 0x2510}, {0x31, 0x251C},
                                              {0x32, 0x2518}, {0x33, 0x2500}, {0x35, 0x25B6}, {0x36, 0x2193},
                                              {0xB3, 0x22C5}};
    for (const auto &[b, c] : boxes) d[b] = c;
  }
  return d;
}

// The published mapping of a codec, decoded by the system's Python; empty
// when no Python is at hand.
std::vector<uint16_t> PublishedMap(const char *pszCodec) {
  // Prints the 256 code points as decimal numbers separated by blanks, which the fscanf loop below
  // reads back. Error output is dropped so that a missing interpreter or codec simply yields no
  // numbers.
  const std::string cmd = std::string("/usr/bin/python3 -c \"import sys; sys.stdout.write(' '.join(str(ord(c)) for c in "
                                      "bytes(range(256)).decode('") +
                          pszCodec + "')))\" 2>/dev/null";
  std::vector<uint16_t> out;
  FILE *p = popen(cmd.c_str(), "r");
  // Covers only a pipe that can't be opened. If the shell starts but Python is missing, the output
  // is empty and the size check below handles it.
  if (p == nullptr) return out;
  unsigned v = 0;
  while (std::fscanf(p, "%u", &v) == 1) out.push_back(static_cast<uint16_t>(v));
  pclose(p);
  // A partial list would shift or cut the comparison, so anything but exactly 256 numbers counts
  // as no mapping at all.
  if (out.size() != 256) out.clear();
  return out;
}

class BuiltInTest : public ::testing::TestWithParam<BuiltIn> {
 protected:
  // Runs before each test, so the same number is added many times in one process and must report
  // CP_OK each time. A failure here keeps the test body from running on a missing page.
  void SetUp() override { ASSERT_EQ(GetParam().pfnAdd(), CP_OK); }
  const uint16_t *Map() const { return UncQueryCpMap(GetParam().lNumber); }
};

INSTANTIATE_TEST_SUITE_P(AllFive, BuiltInTest, ::testing::ValuesIn(kBuiltIns),
                         [](const auto &info) { return "cp" + std::to_string(info.index); });

// Departures are compared first, because they need no Python. Without an interpreter the test is
// then marked as skipped, yet a wrong departure has already been reported as a failure.
TEST_P(BuiltInTest, FollowsThePublishedMappingWithItsDepartures) {
  const uint16_t *pusMap = Map();
  ASSERT_NE(pusMap, nullptr);
  EXPECT_EQ(UncIsEbcdic(GetParam().lNumber), GetParam().fEbcdic);
  const std::map<int, uint16_t> departures = Departures(GetParam().lNumber);
  for (const auto &[b, c] : departures) EXPECT_EQ(pusMap[b], c) << "byte " << b;
  const std::vector<uint16_t> published = PublishedMap(GetParam().pszCodec);
  if (published.empty()) GTEST_SKIP() << "no /usr/bin/python3 for the published mapping";
  for (int b = 0; b < 256; ++b) {
    // Bytes listed as departures were compared above and would mostly disagree with the codec, so
    // only the remaining ones are held against it.
    if (departures.count(b) == 0) {
      EXPECT_EQ(pusMap[b], published[b]) << "byte " << b;
    }
  }
}

// bytes -> code points -> bytes for every byte; bytes without a character
// travel as raw-byte code points.
TEST_P(BuiltInTest, RoundTripsEveryByte) {
  const uint16_t *pusMap = Map();
  uint16_t ausCodes[257];
  uint8_t abBytes[256];
  for (int b = 0; b < 256; ++b) {
    abBytes[b] = static_cast<uint8_t>(b);
    // Byte 0 maps to 0 in all five pages and therefore goes the raw way too. No element before the
    // terminator is 0, and each of the 256 bytes is really converted.
    ausCodes[b] = pusMap[b] != 0 ? pusMap[b] : static_cast<uint16_t>(UNC_RAW_FIRST + b);
  }
  ausCodes[256] = 0;
  // One more than the 256 bytes, because the conversion writes a NUL after the last one.
  char szBack[257];
  ASSERT_EQ(UncUcsToStr(ausCodes, 256, szBack, GetParam().lNumber, nullptr, '?'), CP_OK);
  for (int b = 0; b < 256; ++b) {
    const auto bBack = static_cast<uint8_t>(szBack[b]);
    // Two bytes may share a code point; the round trip then lands on one of
    // them with the same meaning.
    EXPECT_TRUE(bBack == b || pusMap[bBack] == pusMap[b]) << "byte " << b;
    // Entries of 0 are left out, since UncCharToByte answers 0 for code point 0 without looking at
    // the page and would show nothing about the byte.
    if (pusMap[b] != 0) {
      uint8_t bOne = 0;
      EXPECT_EQ(UncCharToByte(pusMap[b], GetParam().lNumber, nullptr, &bOne), CP_OK);
      EXPECT_EQ(pusMap[bOne], pusMap[b]) << "byte " << b;
    }
  }
  uint16_t ausFromBytes[257];
  ASSERT_EQ(UncBytesToUcs(ausFromBytes, abBytes, 256, GetParam().lNumber, nullptr, 0xFFFD), CP_OK);
  // A map entry of 0 yields the caller's default, byte 0 included: with an explicit count a zero
  // byte is data and does not end the input. The terminator is written behind the 256 results.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(ausFromBytes[b], pusMap[b] != 0 ? pusMap[b] : 0xFFFD);
  EXPECT_EQ(ausFromBytes[256], 0);
}

// The range covers a run of bytes that map to themselves. In 437 it ends at 0x7E because 0x7F is
// 0x2302; in -51 it can't start below 0x20, where the glyphs are; in 500 it ends at 2 because byte
// 3 maps to 2.
TEST(UncRegistry, DirectRangesOfTheBuiltIns) {
  for (const BuiltIn &b : kBuiltIns) ASSERT_EQ(b.pfnAdd(), CP_OK);
  struct Case {
    int32_t lNumber, lLow, lHigh, lBase;
  };
  for (const Case &c : {Case{437, 0, 0x7E, 0}, Case{850, 0, 0x7E, 0}, Case{-51, 0x20, 0x7E, 31},
                        Case{-309, 0x20, 0x7E, 31}, Case{500, 0, 2, -41}}) {
    const UNCCODEPAGE *pDef = UncCpRegistered(c.lNumber);
    ASSERT_NE(pDef, nullptr);
    EXPECT_EQ(pDef->lDirectLow, c.lLow) << c.lNumber;
    EXPECT_EQ(pDef->lDirectHigh, c.lHigh) << c.lNumber;
    EXPECT_EQ(pDef->lDirectBase, c.lBase) << c.lNumber;
  }
  // The default setup has to succeed as well when the built-ins are already registered.
  EXPECT_EQ(UncInitDefault(), CP_OK);
}

TEST(UncRegistry, ConversionsMapOrSubstituteEachCharacter) {
  // Opened before the first call and checked at the very end: substitutions, a null source and a
  // truncated result are ordinary outcomes and must leave no trace record.
  testutil::TraceCapture trace;
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  ASSERT_EQ(UncAddCodePage500(), CP_OK);
  // One element per case for page 437: 0x00E9 is byte 0x82, 0xF741 is the raw byte 0x41, 0x4E00
  // has no byte and becomes '?', 0xF700 is the raw byte 0, and 0x41 is itself.
  const uint16_t aus[] = {0x00E9, 0xF741, 0x4E00, 0xF700, 0x41, 0};
  char sz[8];
  ASSERT_EQ(UncUcsToStr(aus, 5, sz, 437, nullptr, '?'), CP_OK);
  // The length is given because the fourth byte is a real 0. The literal is split after \x82,
  // since a following A would be read as part of the hex escape.
  EXPECT_EQ(std::string(sz, 5), std::string("\x82" "A?\0A", 5));
  EXPECT_EQ(sz[5], 0);
  ASSERT_EQ(UncUcsToStr(aus, 2, sz, 437, nullptr, '?'), CP_OK);  // at most the count
  EXPECT_EQ(std::string(sz), "\x82" "A");
  EXPECT_EQ(UncUcsToStr(nullptr, 2, sz, 437, nullptr, '?'), CP_OK);

  uint8_t b = 9;
  // An unmappable character is no error here: the call returns CP_OK with byte 0, where
  // UncUcsToStr writes the default character. Callers can't tell it from a real byte 0 by the
  // return code.
  EXPECT_EQ(UncCharToByte(0x4E00, 437, nullptr, &b), CP_OK);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(UncCharToByte(0x00E9, 437, nullptr, &b), CP_OK);
  EXPECT_EQ(b, 0x82);
  EXPECT_EQ(UncCharToByte(0, 12345, nullptr, &b), CP_OK);  // no lookup for 0
  EXPECT_EQ(b, 0);

  const uint8_t abEbcdic[] = {0x04, 0xC1};
  uint16_t ausOut[4];
  EXPECT_EQ(UncBytesToUcs(ausOut, abEbcdic, 2, 500, nullptr, 0xFFFD), CP_OK);
  EXPECT_EQ(ausOut[0], 0xFFFD);
  EXPECT_EQ(ausOut[1], 0x41);
  EXPECT_EQ(ausOut[2], 0);
  EXPECT_EQ(UncStrToUcs(ausOut, "\x04\xC1", 500, nullptr, 0xFFFD), CP_OK);
  EXPECT_EQ(ausOut[0], 0xFFFD);
  HCODEPAGE hCp = nullptr;
  // The object holds the map of page 500, and the calls below pass number 0 along with the handle,
  // so the page they use comes from the object.
  ASSERT_EQ(UncCpCreate(&hCp, UncQueryCpMap(500), "ebcdic", 1), CP_OK);
  ASSERT_EQ(UncCpSetDefaultChar(hCp, 0x2022), CP_OK);
  // With a handle, UncStrToUcs takes the object's default 0x2022 for byte 0x04 and ignores the
  // 0xFFFD passed in. UncBytesToUcs does the opposite, as the next call shows.
  EXPECT_EQ(UncStrToUcs(ausOut, "\x04\xC1", 0, hCp, 0xFFFD), CP_OK);
  EXPECT_EQ(ausOut[0], 0x2022);
  EXPECT_EQ(ausOut[1], 0x41);
  EXPECT_EQ(UncBytesToUcs(ausOut, abEbcdic, 2, 0, hCp, 0xFFFD), CP_OK);  // the call's default
  EXPECT_EQ(ausOut[0], 0xFFFD);
  EXPECT_EQ(UncUcsToStr(aus + 4, 1, sz, 0, hCp, '?'), CP_OK);
  EXPECT_EQ(std::string(sz), "\xC1");
  EXPECT_EQ(UncCpDestroy(hCp), CP_OK);

  // Filled with 'x' so that a missing terminator would show up in the comparison.
  char szSmall[4] = {'x', 'x', 'x', 'x'};
  // Size 4 leaves room for three bytes and the NUL: 0x82, A and B fit, C and D are dropped. The
  // result counts the bytes without the NUL, and length -1 takes the text up to its end.
  EXPECT_EQ(UncUtf8ToStr(szSmall, 4, "\xC3\xA9" "ABCD", 437, -1, '?'), 3);
  EXPECT_EQ(std::string(szSmall), "\x82" "AB");
  // The length counts characters, not UTF-8 bytes: 1 consumes the whole three-byte sequence and
  // stops before the A.
  EXPECT_EQ(UncUtf8ToStr(sz, 8, "\xE4\xB8\x80" "A", 437, 1, '?'), 1);  // one character, unmappable
  EXPECT_EQ(std::string(sz), "?");

  char *psz = UncStrToUtf8Dup("\x82", 437, -1);
  ASSERT_NE(psz, nullptr);
  EXPECT_EQ(std::string(psz), "\xC3\xA9");
  // The returned string belongs to the caller and is released through the memory hooks, not with
  // free or delete.
  MemGetHooks()->Free(psz);
  // With count 3 the NUL in the middle is converted like the other bytes. It has no character in
  // the map, and a space keeps the result from ending after the A.
  psz = UncStrToUtf8Dup("A\0B", 437, 3);  // a byte without a character becomes a space
  ASSERT_NE(psz, nullptr);
  EXPECT_EQ(std::string(psz), "A B");
  MemGetHooks()->Free(psz);
  EXPECT_TRUE(trace.Records().empty());
}

TEST(UncRegistry, EntityReferencesInTheTargetBytes) {
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  ASSERT_EQ(UncAddCodePage500(), CP_OK);
  char sz[UNC_ENTITY_MAX];
  const std::pair<uint16_t, const char *> refs[] = {{9, "&tab;"}, {38, "&amp;"}, {34, "&quot;"},
                                                    {60, "&lt;"}, {62, "&gt;"},  {160, "&nbsp;"}};
  for (const auto &[c, ref] : refs) {
    ASSERT_EQ(UncQueryEntity(sz, c, 437), CP_OK) << c;
    EXPECT_EQ(std::string(sz), ref);
  }
  // Same reference as above, but each of its characters is translated to the target page, so the
  // result can be placed directly into EBCDIC text.
  ASSERT_EQ(UncQueryEntity(sz, 38, 500), CP_OK);
  EXPECT_EQ(std::string(sz), "\x50\x81\x94\x97\x5E");  // & a m p ; in EBCDIC 500
  // CPERR_NOT_FOUND has two causes: a character without a reference, as here, or a page that is
  // not registered, as below. The capture starts only after this call, so the records checked
  // belong to the second cause.
  EXPECT_EQ(UncQueryEntity(sz, 39, 437), CPERR_NOT_FOUND);
  testutil::TraceCapture trace;
  EXPECT_EQ(UncQueryEntity(sz, 38, 4711), CPERR_NOT_FOUND);
  EXPECT_EQ(trace.Records(), (std::vector<std::string>{"uncbase 2219 Error querying conversion table : " +
                                                       RcText(CPERR_NOT_FOUND)}));
}

TEST(UncRegistry, UnregisteredNumbersReportTheirLines) {
  testutil::TraceCapture trace;
  const uint16_t aus[] = {0x41, 0};
  uint16_t ausOut[4];
  char sz[4];
  uint8_t b = 7;
  // The return code for an unknown page depends on the function: this one reports
  // CPERR_ILLEGAL_PARAMETER, while the three conversions below report CPERR_ILLEGAL_USAGE. Callers
  // that test for one value must know which function they called.
  EXPECT_EQ(UncUcsToStr(aus, 1, sz, 4711, nullptr, '?'), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(UncCharToByte(0x41, 4711, nullptr, &b), CPERR_ILLEGAL_USAGE);
  // The output byte is reset to 0 on failure, so the 7 from before doesn't survive.
  EXPECT_EQ(b, 0);
  EXPECT_EQ(UncBytesToUcs(nullptr, reinterpret_cast<const uint8_t *>("A"), 1, 437, nullptr, 0),
            CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(UncBytesToUcs(ausOut, reinterpret_cast<const uint8_t *>("A"), 1, 4711, nullptr, 0), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(UncStrToUcs(nullptr, "A", 437, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(UncStrToUcs(ausOut, "A", 4711, nullptr, 0), CPERR_ILLEGAL_USAGE);
  // Nothing is produced, and the destination still ends in a NUL; a
  // destination of size 0 is not written.
  sz[0] = 'x';
  EXPECT_EQ(UncUtf8ToStr(sz, 4, "A", 4711, -1, '?'), 0);
  EXPECT_EQ(sz[0], '\0');
  sz[0] = 'x';
  EXPECT_EQ(UncUtf8ToStr(sz, 0, "A", 4711, -1, '?'), 0);
  EXPECT_EQ(sz[0], 'x');
  EXPECT_EQ(UncStrToUtf8Dup("A", 4711, -1), nullptr);
  EXPECT_EQ(UncQueryCpMap(4711), nullptr);
  EXPECT_EQ(UncIsEbcdic(4711), 0);
  uint8_t abTable[256];
  // One known page is not enough; 437 is registered by other tests at most, and 4711 not at all.
  EXPECT_EQ(UncQueryXlateTable(437, 4711, abTable, '?'), CPERR_NOT_FOUND);
  EXPECT_EQ(UncBuildXlateTable(nullptr, nullptr, abTable, '?'), CPERR_NOT_FOUND);
  const std::vector<std::string> recs = trace.Records();
  // The first six records belong to the first six failing calls, in order. The later calls add
  // only two more, so most of them fail silently. A tracing call inserted in between shifts the
  // indexes below.
  ASSERT_EQ(recs.size(), 8u);
  EXPECT_EQ(recs[0], "uncbase 748 Code page '4711' not found");
  EXPECT_EQ(recs[1], "uncbase 804 Codepage not found='4711' rc = 16");
  EXPECT_EQ(recs[2], "uncbase 1510 Output buffer == NULL, rc = 2");
  // Only the start is compared because the text goes on with a handle value that is printed as an
  // address.
  EXPECT_EQ(recs[3].rfind("uncbase 1530 Codepage not found handle='0x", 0), 0u) << recs[3];
  EXPECT_NE(recs[3].find("number='4711"), std::string::npos);
  EXPECT_EQ(recs[4], "uncbase 1430 Output buffer == NULL, rc = 2");
  EXPECT_EQ(recs[5].rfind("uncbase 1450 Codepage not found handle='0x", 0), 0u) << recs[5];
  EXPECT_EQ(recs[6], "uncbase 594 Error getting codepage '4711'");
  EXPECT_EQ(recs[7], recs[6]);
}

TEST(UncRegistry, TranslationTables) {
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  ASSERT_EQ(UncAddCodePage850(), CP_OK);
  ASSERT_EQ(UncAddCodePage500(), CP_OK);
  uint8_t ab[256];
  // The target page comes first and the source second: the table is indexed by a byte of 437 and
  // gives the byte of 850.
  ASSERT_EQ(UncQueryXlateTable(850, 437, ab, '?'), CP_OK);
  EXPECT_EQ(ab[0x82], 0x82);  // e acute in both
  EXPECT_EQ(ab[0xE1], 0xE1);  // sharp s in both
  EXPECT_EQ(ab[0xE3], '?');   // pi has no place in 850
  EXPECT_EQ(ab[0x41], 'A');
  ASSERT_EQ(UncQueryXlateTable(500, 437, ab, '?'), CP_OK);
  EXPECT_EQ(ab[0x41], 0xC1);
  EXPECT_EQ(ab[0x61], 0x81);
  EXPECT_EQ(ab[0x20], 0x40);
  // Page 500 has 0x000A at both 0x0A and 0x15; the table settles on 0x0A.
  EXPECT_EQ(ab[0x0A], 0x0A);
  EXPECT_EQ(ab[0], '?');  // a source entry of 0 has no character
  EXPECT_EQ(UncBuildXlateTable(UncQueryCpMap(437), UncQueryCpMap(437), nullptr, '?'), CPERR_ILLEGAL_PARAMETER);
}

TEST(UncRegistry, ControlMaps) {
  uint16_t aus[256];
  // A filler that no control map entry uses, so entries the call leaves alone can be told from
  // those it writes.
  for (auto &c : aus) c = 0xABCD;
  EXPECT_EQ(UncInitControlMap(aus, 0), aus);
  // Entry 21 is the one control position that is not written; the other 31 map to themselves.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(aus[i], i == 21 ? 0xABCD : i) << i;
  EXPECT_EQ(aus[32], 32);
  EXPECT_EQ(aus[127], 127);
  EXPECT_EQ(aus[255], 160);
  EXPECT_EQ(aus[33], 0xABCD);
  // Filled again, otherwise values left from the first call could pass for results of the EBCDIC
  // variant.
  for (auto &c : aus) c = 0xABCD;
  UncInitControlMap(aus, 1);
  const std::pair<int, uint16_t> ebcdic[] = {
      {0, 0},    {1, 1},    {2, 2},    {3, 3},    {0x37, 4},  {0x2D, 5},  {0x2E, 6},  {0x2F, 7},  {0x16, 8},
      {0x05, 9}, {0x15, 10}, {0x0B, 11}, {0x13, 19}, {0x3C, 20}, {0x3D, 21}, {0x32, 22}, {0x26, 23}, {0x18, 24},
      {0x19, 25}, {0x3F, 26}, {0x27, 27}, {0x1C, 28}, {0x1F, 31}, {0x07, 127}, {0x40, 32}, {0x41, 160}};
  for (const auto &[b, c] : ebcdic) EXPECT_EQ(aus[b], c) << b;
  EXPECT_EQ(aus[0x42], 0xABCD);
  EXPECT_EQ(UncInitControlMap(nullptr, 1), nullptr);
}

TEST(UncRegistry, RegistrationReplacesInPlaceAndRefusesWithoutReplace) {
  uint16_t ausA[256] = {}, ausB[256] = {};
  // Byte 5 is 0x105 in the first map and 0x2FB in the second. The maps share no code point (0x100
  // to 0x1FF against 0x201 to 0x300), so a pair left over from the replaced page would be noticed.
  for (int i = 0; i < 256; ++i) ausA[i] = static_cast<uint16_t>(0x100 + i), ausB[i] = static_cast<uint16_t>(0x300 - i);
  // The replace flag is 0, so this succeeds only while 9001 is still free in the process.
  ASSERT_EQ(UncRegisterCodePage(9001, ausA, 0, 0), CP_OK);
  const uint16_t *pusOld = UncQueryCpMap(9001);
  const UNCCODEPAGE *pDefOld = UncCpRegistered(9001);
  // A refused registration must change nothing; the next line finds the first map's entry still in
  // place.
  EXPECT_EQ(UncRegisterCodePage(9001, ausB, 0, 0), CPERR_EXISTS);
  EXPECT_EQ(UncQueryCpMap(9001)[5], 0x105);
  EXPECT_EQ(UncRegisterCodePage(9001, ausB, 1, 1), CP_OK);
  // The slot is overwritten in place: the same map at the same address,
  // and a map handed out earlier shows the new contents.
  EXPECT_EQ(UncQueryCpMap(9001), pusOld);
  EXPECT_EQ(UncCpRegistered(9001), pDefOld);
  EXPECT_EQ(pusOld[5], 0x2FB);
  EXPECT_EQ(UncIsEbcdic(9001), 1);
  // Pairs and direct range are those of the new map alone.
  uint8_t b = 0;
  EXPECT_EQ(UncCharToByte(0x2FB, 9001, nullptr, &b), CP_OK);
  EXPECT_EQ(b, 5);
  // 0x105 was byte 5 of the replaced map. Finding no byte for it now shows that the reverse lookup
  // was rebuilt and not merely added to.
  EXPECT_EQ(UncCharToByte(0x105, 9001, nullptr, &b), CP_OK);
  EXPECT_EQ(b, 0);
  char sz[4] = {};
  const uint16_t ausText[] = {0x300, 0x201, 0x105, 0};
  EXPECT_EQ(UncUcsToStr(ausText, 3, sz, 9001, nullptr, '?'), CP_OK);
  EXPECT_STREQ(sz, "\x00");  // 0x300 is byte 0, which ends the string
  // Starts behind 0x300, so the text is visible: 0x201 is byte 0xFF, as 0x300 - 0xFF = 0x201, and
  // 0x105 is gone from the page and becomes '?'.
  EXPECT_EQ(UncUcsToStr(ausText + 1, 2, sz, 9001, nullptr, '?'), CP_OK);
  EXPECT_STREQ(sz, "\xFF?");
  EXPECT_EQ(UncRegisterCodePage(9001, ausA, 0, 1), CP_OK);
  EXPECT_EQ(UncIsEbcdic(9001), 0);
  EXPECT_EQ(pusOld[5], 0x105);
  EXPECT_EQ(UncRegisterCodePage(9002, nullptr, 0, 1), CPERR_ILLEGAL_PARAMETER);
}

// Threads that convert through a number while another registers it again
// and again with one of two maps: the map's address never changes, and
// every entry and every byte found is one of the two pages' (run under the
// thread sanitizer by the CI).
TEST(UncRegistry, ReRegistrationWhileOthersConvertThroughTheSameMap) {
  uint16_t ausA[256], ausB[256];
  for (int i = 0; i < 256; ++i) {
    ausA[i] = static_cast<uint16_t>(0x4000 + i);
    // 3 and 256 have no common factor, so this is a permutation and each code point has exactly
    // one byte. For example 0x5001 sits at byte 171, because 171 * 3 = 513 = 2 * 256 + 1.
    ausB[i] = static_cast<uint16_t>(0x5000 + (i * 3) % 256);  // another order of bytes
  }
  ASSERT_EQ(UncRegisterCodePage(9003, ausA, 0, 1), CP_OK);
  const uint16_t *pusMap = UncQueryCpMap(9003);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop changes it while the threads already run. It gives
    // each reader its own starting byte; the cast below wraps the counter to 0..255.
    readers.emplace_back([&, t] {
      int i = t;
      for (; !stop.load(); ++rounds) {
        const auto bByte = static_cast<uint8_t>(i++);
        if (UncQueryCpMap(9003) != pusMap) ++wrong;
        uint16_t aus[2] = {};
        // The page may be replaced at any moment, so either map's entry for this byte is right; a
        // value from neither would mean a torn or mixed read.
        if (UncBytesToUcs(aus, &bByte, 1, 9003, nullptr, 0) != CP_OK || (aus[0] != ausA[bByte] && aus[0] != ausB[bByte]))
          ++wrong;
        // Back to a byte: the code point's byte in either page, or none.
        uint8_t b = 0;
        if (UncCharToByte(aus[0], 9003, nullptr, &b) != CP_OK) ++wrong;
        // The page can change between the two calls, and then the code point has no byte and 0
        // comes back. That is accepted, and so is a real byte 0; any other byte must carry this
        // code point in one of the maps.
        if (b != 0 && ausA[b] != aus[0] && ausB[b] != aus[0]) ++wrong;
        // Count 1 is essential, as bByte is a single byte with no NUL behind it. Code points
        // 0x4000 to 0x50FF all take three bytes in UTF-8, so the length is 3 whichever page is
        // read.
        char *psz = UncStrToUtf8Dup(reinterpret_cast<const char *>(&bByte), 9003, 1);
        if (psz == nullptr || std::strlen(psz) != 3) ++wrong;
        MemGetHooks()->Free(psz);
      }
    });
  }
  // Continues until both 2000 registrations and 3000 reader rounds are done. A fixed number of
  // registrations alone could finish before the readers get going, and nothing would overlap.
  for (int i = 0; i < 2000 || rounds.load() < 3000; ++i)
    ASSERT_EQ(UncRegisterCodePage(9003, i % 2 == 0 ? ausB : ausA, 0, 1), CP_OK);
  stop = true;
  for (auto &th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(UncQueryCpMap(9003), pusMap);
}

// The registry fills up in a child process so that the slots stay free for
// the other tests.
TEST(UncRegistry, The129thNumberFindsNoSlot) {
  // The loop registers numbers from 20000 upwards until one is refused, which marks the registry
  // as full. Assertions made in the child would not reach the parent, so the verdict travels as
  // the exit code: 0 only if a further number is refused, replacing 20000 still works and the
  // count lies within UNC_MAX_CODEPAGES.
  EXPECT_EXIT(
      {
        uint16_t aus[256] = {};
        int32_t lUsed = 0;
        while (UncQueryCpMap(lUsed + 20000) == nullptr && UncRegisterCodePage(lUsed + 20000, aus, 0, 0) == CP_OK)
          ++lUsed;
        // Everything before counted too; one more distinct number fails, a
        // registered one can still be replaced.
        const bool fFull = UncRegisterCodePage(-77777, aus, 0, 0) == CPERR_OUT_OF_RESOURCES;
        const bool fReplace = UncRegisterCodePage(20000, aus, 1, 1) == CP_OK;
        std::exit(fFull && fReplace && lUsed > 0 && lUsed <= UNC_MAX_CODEPAGES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Conversions on several threads while another registers new numbers and
// registers 437 again: every conversion sees a complete page.
TEST(UncRegistry, RegistrationWhileOthersConvert) {
  ASSERT_EQ(UncAddCodePage437(), CP_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      const uint16_t aus[] = {0x00E9, 0x2588, 0x41, 0};
      char sz[4];
      while (!stop.load()) {
        // Built from separate literals so that the A is not taken into the hex escape. In 437,
        // 0x2588 is byte 0xDB.
        if (UncUcsToStr(aus, 3, sz, 437, nullptr, '?') != CP_OK || std::string(sz) != "\x82\xDB" "A") ++wrong;
        const UNCCODEPAGE *p = UncCpRegistered(30050);
        // Null is fine until the writer gets to 30050. From then on entry 1 must be 30050 + 1;
        // another value would mean that the page became visible before its map was filled.
        if (p != nullptr && p->ausMap[1] != 30051) ++wrong;
      }
    });
  }
  uint16_t aus[256];
  for (int32_t n = 30000; n < 30100; ++n) {
    // The same buffer is refilled for each number, so the registry has to keep its own copy. A
    // page pointing into this array would fail the readers' check on 30050.
    for (int i = 0; i < 256; ++i) aus[i] = static_cast<uint16_t>(n + i);
    // These hundred numbers take slots of the limited registry, so further numbers used by tests
    // in the same process count against what is left.
    EXPECT_EQ(UncRegisterCodePage(n, aus, 0, 1), CP_OK);
    EXPECT_EQ(UncAddCodePage437(), CP_OK);
  }
  stop = true;
  for (auto &th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- Code page objects ------------------------------------------------------

class CodePageObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(trace_.ok());
    ASSERT_EQ(UncAddCodePage437(), CP_OK);
    ASSERT_EQ(UncCpCreate(&h_, UncQueryCpMap(437), "pc", 0), CP_OK);
  }
  // Also runs when SetUp stopped early; h_ is then still null, which UncCpDestroy accepts.
  void TearDown() override { EXPECT_EQ(UncCpDestroy(h_), CP_OK); }
  testutil::TraceCapture trace_;
  HCODEPAGE h_ = nullptr;
};

TEST_F(CodePageObject, DuplicatesShareUntilAChange) {
  HCODEPAGE h2 = nullptr;
  ASSERT_EQ(UncCpDuplicate(h_, &h2), CP_OK);
  EXPECT_EQ(h_->pDef, h2->pDef);
  EXPECT_EQ(h_->pDef->lRefs, 2);
  // Naming one of two sharing handles first gives it a definition of its own. The other keeps its
  // name, and its reference count drops back to 1.
  ASSERT_EQ(UncCpSetName(h2, "other"), CP_OK);
  EXPECT_NE(h_->pDef, h2->pDef);
  const char *psz1 = nullptr;
  const char *psz2 = nullptr;
  ASSERT_EQ(UncCpQueryName(h_, &psz1), CP_OK);
  ASSERT_EQ(UncCpQueryName(h2, &psz2), CP_OK);
  EXPECT_STREQ(psz1, "pc");
  EXPECT_STREQ(psz2, "other");
  EXPECT_EQ(h_->pDef->lRefs, 1);
  EXPECT_EQ(UncCpDestroy(h2), CP_OK);

  ASSERT_EQ(UncCpDuplicate(h_, &h2), CP_OK);
  // The exception to copy on write: the default character is written into the shared definition,
  // so setting it through one handle changes what the other converts to.
  ASSERT_EQ(UncCpSetDefaultChar(h2, 0x2022), CP_OK);  // no copy: both see it
  uint16_t us = 0;
  ASSERT_EQ(UncCpQueryDefaultChar(h_, &us), CP_OK);
  EXPECT_EQ(us, 0x2022);
  ASSERT_EQ(UncCpSetFlag(h2, 7), CP_OK);  // a copy
  uint8_t b1 = 9, b2 = 9;
  EXPECT_EQ(UncCpQueryFlag(h_, &b1), CP_OK);
  EXPECT_EQ(UncCpQueryFlag(h2, &b2), CP_OK);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(b2, 7);
  EXPECT_EQ(UncCpSetName(h2, ""), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(UncCpSetName(h2, nullptr), CPERR_ILLEGAL_PARAMETER);
  // Destroying one of two sharing handles keeps the definition for the other.
  HCODEPAGE h3 = nullptr;
  // h2 got its own definition with the flag above, so this pair shares that one and not the
  // definition of h_.
  ASSERT_EQ(UncCpDuplicate(h2, &h3), CP_OK);
  EXPECT_EQ(UncCpDestroy(h2), CP_OK);
  ASSERT_EQ(UncCpQueryFlag(h3, &b2), CP_OK);
  EXPECT_EQ(b2, 7);
  EXPECT_EQ(UncCpDestroy(h3), CP_OK);
  EXPECT_TRUE(trace_.Records().empty());
}

TEST_F(CodePageObject, AliasesBothWays) {
  uint8_t b = 9;
  char sz[16];
  // Before any alias exists this query simply finds nothing and stays silent, whereas the two
  // conversions below treat the same state as wrong usage and trace it.
  EXPECT_EQ(UncCpQueryAliasByte(h_, "alpha", &b), CPERR_NOT_FOUND);
  EXPECT_TRUE(trace_.Records().empty());
  EXPECT_EQ(UncCpByteToAlias(h_, 0x41, sz, sizeof sz), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(UncCpAliasToByte(h_, "alpha", &b), CPERR_ILLEGAL_USAGE);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"uncbase 904 Attempt to query alias, in incorrect mode",
                                                        "uncbase 854 Attempt to query codepoint from alias, in incorrect mode"}));
  trace_.Clear();
  b = 9;
  // An empty name is answered with byte 0 and CP_OK, even though the object has no aliases yet.
  EXPECT_EQ(UncCpAliasToByte(h_, "", &b), CP_OK);
  EXPECT_EQ(b, 0);

  // The first alias also switches the object's mode: from here on the conversions refused above
  // work, and an unknown name gives CPERR_NOT_FOUND.
  ASSERT_EQ(UncCpAddAlias(h_, "alpha", 0x41), CP_OK);
  ASSERT_EQ(UncCpAddAlias(h_, "beta", 0x42), CP_OK);
  EXPECT_EQ(UncCpQueryAliasByte(h_, "alpha", &b), CP_OK);
  EXPECT_EQ(b, 0x41);
  EXPECT_EQ(UncCpAliasToByte(h_, "beta", &b), CP_OK);
  EXPECT_EQ(b, 0x42);
  EXPECT_EQ(UncCpAliasToByte(h_, "gamma", &b), CPERR_NOT_FOUND);
  EXPECT_EQ(b, 0);
  // The size includes the NUL: "alpha" needs 6, and 5 is refused outright with no shortened name
  // reported as success.
  EXPECT_EQ(UncCpByteToAlias(h_, 0x41, sz, 6), CP_OK);
  EXPECT_STREQ(sz, "alpha");
  EXPECT_EQ(UncCpByteToAlias(h_, 0x41, sz, 5), CPERR_OUT_OF_RESOURCES);
  EXPECT_EQ(UncCpByteToAlias(h_, 0x43, sz, 16), CPERR_NOT_FOUND);
  // A later alias of the same byte answers the byte; the earlier keeps its name.
  ASSERT_EQ(UncCpAddAlias(h_, "capital-a", 0x41), CP_OK);
  EXPECT_EQ(UncCpByteToAlias(h_, 0x41, sz, 16), CP_OK);
  EXPECT_STREQ(sz, "capital-a");
  EXPECT_EQ(UncCpQueryAliasByte(h_, "alpha", &b), CP_OK);
  // A name in use is refused and nothing leaks.
  EXPECT_EQ(UncCpAddAlias(h_, "beta", 0x50), CPERR_EXISTS);
  EXPECT_EQ(UncCpQueryAliasByte(h_, "beta", &b), CP_OK);
  EXPECT_EQ(b, 0x42);
  // Only the short buffer and the duplicate name are traced; the lookups that found nothing are
  // not.
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"uncbase 917 Buffer for codepoint alias too small",
                                                        "uncbase 2030 " + RcText(CPERR_EXISTS)}));
}

TEST_F(CodePageObject, CopyOnWriteCopiesTheAliases) {
  ASSERT_EQ(UncCpAddAlias(h_, "one", 1), CP_OK);
  HCODEPAGE h2 = nullptr;
  ASSERT_EQ(UncCpDuplicate(h_, &h2), CP_OK);
  // Adding to the duplicate separates it from h_, so "one" has to be carried over to the copy
  // while "two" must not appear in the original.
  ASSERT_EQ(UncCpAddAlias(h2, "two", 2), CP_OK);
  uint8_t b = 0;
  EXPECT_EQ(UncCpQueryAliasByte(h2, "one", &b), CP_OK);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(UncCpQueryAliasByte(h_, "two", &b), CPERR_NOT_FOUND);
  char sz[8];
  EXPECT_EQ(UncCpByteToAlias(h2, 1, sz, 8), CP_OK);
  EXPECT_STREQ(sz, "one");
  EXPECT_NE(h2->pDef->apAliases[1], h_->pDef->apAliases[1]);
  // Each alias points back to its definition. A copied alias must name the copy, or it would refer
  // to a definition it doesn't belong to.
  EXPECT_EQ(h2->pDef->apAliases[1]->pDef, h2->pDef);
  EXPECT_EQ(UncCpDestroy(h2), CP_OK);
  EXPECT_EQ(UncCpByteToAlias(h_, 1, sz, 8), CP_OK);
}

// A private copy answers every alias query as the shared definition did,
// the last alias given to each byte included, whatever the names' order.
TEST_F(CodePageObject, CopyOnWriteKeepsTheLastAliasOfEachByte) {
  struct Alias {
    const char *pszName;
    uint8_t bByte;
  };
  // Chosen so that copying the aliases in name order would give wrong answers: byte 5 would end up
  // with "b", byte 9 with "n" and byte 200 with "z", each the last by name and not the last added.
  const Alias added[] = {{"b", 5}, {"a", 5},               // the later name sorts first
                         {"m", 9}, {"n", 9}, {"c", 9},     // middle, after, before
                         {"z", 200}, {"y", 201}, {"x", 200}};
  for (const Alias &a : added) ASSERT_EQ(UncCpAddAlias(h_, a.pszName, a.bByte), CP_OK) << a.pszName;
  const char *pszLast[256] = {};
  pszLast[5] = "a";
  pszLast[9] = "c";
  pszLast[200] = "x";
  pszLast[201] = "y";

  HCODEPAGE h2 = nullptr;
  ASSERT_EQ(UncCpDuplicate(h_, &h2), CP_OK);
  ASSERT_EQ(UncCpSetName(h2, "copy"), CP_OK);  // the copy on write
  ASSERT_NE(h2->pDef, h_->pDef);
  for (HCODEPAGE h : {h_, h2}) {
    // All 256 bytes are asked, so an alias that turns up at a byte that never had one is caught as
    // well.
    for (int b = 0; b < 256; ++b) {
      char sz[8] = "?";
      const CPRC rc = UncCpByteToAlias(h, static_cast<uint8_t>(b), sz, sizeof sz);
      if (pszLast[b] == nullptr) {
        EXPECT_EQ(rc, CPERR_NOT_FOUND) << b;
      } else {
        EXPECT_EQ(rc, CP_OK) << b;
        EXPECT_STREQ(sz, pszLast[b]) << "byte " << b << (h == h2 ? " of the copy" : " of the original");
      }
    }
    // Names that a later alias displaced from their byte must still lead to it: "b" still gives 5
    // although byte 5 answers "a".
    for (const Alias &a : added) {
      uint8_t bByte = 0;
      EXPECT_EQ(UncCpQueryAliasByte(h, a.pszName, &bByte), CP_OK) << a.pszName;
      EXPECT_EQ(bByte, a.bByte) << a.pszName;
    }
  }
  // The copy's aliases are its own.
  for (int b = 0; b < 256; ++b) {
    if (h2->pDef->apAliases[b] != nullptr) {
      EXPECT_EQ(h2->pDef->apAliases[b]->pDef, h2->pDef) << b;
    }
  }
  EXPECT_EQ(UncCpDestroy(h2), CP_OK);
  EXPECT_TRUE(trace_.Records().empty());
}

TEST_F(CodePageObject, QueriesAndTranslation) {
  const uint16_t *pusMap = nullptr;
  ASSERT_EQ(UncCpQueryMap(h_, &pusMap), CP_OK);
  EXPECT_EQ(pusMap[0x82], 0xE9);
  int32_t fEbcdic = 9;
  ASSERT_EQ(UncCpQueryEbcdic(h_, &fEbcdic), CP_OK);
  EXPECT_EQ(fEbcdic, 0);
  ASSERT_EQ(UncAddCodePage850(), CP_OK);
  uint8_t ab[256];
  // Indexed by a byte of 850, the result being a byte of the object's own page, here 437.
  ASSERT_EQ(UncCpQueryXlateTable(h_, 850, ab, '?'), CP_OK);
  EXPECT_EQ(ab[0x9B], '?');  // o slash of 850 has no place in 437
  EXPECT_EQ(ab[0x82], 0x82);
  // An unregistered number gives CPERR_ILLEGAL_PARAMETER and no record, unlike UncQueryXlateTable,
  // which answers CPERR_NOT_FOUND.
  EXPECT_EQ(UncCpQueryXlateTable(h_, 4711, ab, '?'), CPERR_ILLEGAL_PARAMETER);
  EXPECT_TRUE(trace_.Records().empty());
}

// Hooks whose block allocations fail, swapped into a definition to reach
// the failures of what is allocated through its memory table.
void *FailAllocZero(uint32_t) { return nullptr; }
char *FailStrDup(const char *) { return nullptr; }
// Starts from the regular table and replaces just the two allocators, so releasing memory works as
// usual while these hooks are in place.
CPMEMHOOKS FailingHooks() {
  CPMEMHOOKS hooks = *MemGetHooks();
  hooks.AllocZero = FailAllocZero;
  hooks.StrDup = FailStrDup;
  return hooks;
}

TEST_F(CodePageObject, AllocationFailuresKeepWhatWasThere) {
  ASSERT_EQ(UncCpAddAlias(h_, "one", 1), CP_OK);
  const CPMEMHOOKS failing = FailingHooks();
  const CPMEMHOOKS *pSaved = h_->pDef->pHooks;
  // The definition now points at a local table, so the saved pointer has to be put back before the
  // test ends: TearDown destroys the object after the local is gone.
  h_->pDef->pHooks = &failing;
  const std::string oom = RcText(CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(UncCpAddAlias(h_, "two", 2), CPERR_OUT_OF_MEMORY);
  HCODEPAGE h2 = nullptr;
  EXPECT_EQ(UncCpDuplicate(h_, &h2), CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(h2, nullptr);
  // The new name is copied before the old one is released.
  EXPECT_EQ(UncCpSetName(h_, "new"), CPERR_OUT_OF_MEMORY);
  h_->pDef->pHooks = pSaved;
  const char *pszName = nullptr;
  ASSERT_EQ(UncCpQueryName(h_, &pszName), CP_OK);
  EXPECT_STREQ(pszName, "pc");
  // The failed duplicate must not leave a reference behind, or the definition would outlive its
  // last handle.
  EXPECT_EQ(h_->pDef->lRefs, 1);
  uint8_t b = 0;
  EXPECT_EQ(UncCpQueryAliasByte(h_, "two", &b), CPERR_NOT_FOUND);
  // Five records for three failing calls: one failure can be reported at more than one step on its
  // way out.
  EXPECT_EQ(trace_.Records(), (std::vector<std::string>{"uncbase 2798 " + oom, "uncbase 2027 " + oom,
                                                        "uncbase 2771 " + oom, "uncbase 1705 " + oom,
                                                        "uncbase 1854 " + oom}));
}

TEST(CodePageObjects, WithoutAMapEverythingIsTheDefault) {
  HCODEPAGE h = nullptr;
  ASSERT_EQ(UncCpCreate(&h, nullptr, nullptr, 0), CP_OK);
  const char *pszName = nullptr;
  ASSERT_EQ(UncCpQueryName(h, &pszName), CP_OK);
  EXPECT_STREQ(pszName, "");
  uint8_t abAll[256];
  for (int i = 0; i < 256; ++i) abAll[i] = static_cast<uint8_t>(i);
  uint16_t aus[257];
  ASSERT_EQ(UncBytesToUcs(aus, abAll, 256, 0, h, 0xFFFD), CP_OK);
  // Byte 0 is included; without a map no byte has a character.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(aus[i], 0xFFFD);
  const uint16_t ausIn[] = {0x41, 0xE9, 0xF741, 0x20, 0};
  char sz[8];
  ASSERT_EQ(UncUcsToStr(ausIn, 4, sz, 0, h, '?'), CP_OK);
  // The raw code point 0xF741 still yields its byte 0x41, because it needs no map. Plain 0x41 does
  // need one and becomes '?'.
  EXPECT_EQ(std::string(sz), "??A?");
  uint8_t b = 9;
  EXPECT_EQ(UncCharToByte(0x41, 0, h, &b), CP_OK);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(UncCpDestroy(h), CP_OK);
}

TEST(CodePageObjects, RefusesNullForeignAndDestroyedHandles) {
  testutil::TraceCapture trace;
  // Destroying null succeeds, although the other object calls below refuse a null handle.
  EXPECT_EQ(UncCpDestroy(nullptr), CP_OK);
  struct {
    char ach[8] = "NOPE";
  } foreign;
  auto hForeign = reinterpret_cast<HCODEPAGE>(&foreign);
  EXPECT_EQ(UncCpDestroy(hForeign), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(trace.Records(), (std::vector<std::string>{"uncbase 1675 " + RcText(CPERR_ILLEGAL_HANDLE)}));
  HCODEPAGE hDead = nullptr;
  ASSERT_EQ(UncCpCreate(&hDead, nullptr, "x", 0), CP_OK);
  ASSERT_EQ(UncCpDestroy(hDead), CP_OK);
  for (HCODEPAGE h : {static_cast<HCODEPAGE>(nullptr), hForeign, hDead}) {
    uint8_t b = 9;
    char sz[4];
    const char *psz = nullptr;
    HCODEPAGE hNew = nullptr;
    uint16_t aus[4];
    EXPECT_EQ(UncCpAliasToByte(h, "a", &b), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpByteToAlias(h, 1, sz, 4), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpQueryAliasByte(h, "a", &b), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpAddAlias(h, "a", 1), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpQueryName(h, &psz), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpSetName(h, "n"), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpSetFlag(h, 1), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(UncCpDuplicate(h, &hNew), CPERR_ILLEGAL_HANDLE);
    EXPECT_EQ(hNew, nullptr);
    // Null is left out here: in the conversions it means that the page is chosen by number, and in
    // UncCpDestroy it is accepted. A bad handle, in contrast, is refused even though a page number
    // is passed with it.
    if (h != nullptr) {
      EXPECT_EQ(UncCpDestroy(h), CPERR_ILLEGAL_HANDLE);
      EXPECT_EQ(UncStrToUcs(aus, "A", 437, h, 0), CPERR_ILLEGAL_HANDLE);
      EXPECT_EQ(UncCharToByte(0x41, 437, h, &b), CPERR_ILLEGAL_HANDLE);
    }
  }
  // The refused calls must not have written into memory that was no code page object.
  EXPECT_EQ(std::string(foreign.ach), "NOPE");
  EXPECT_EQ(UncCpCreate(nullptr, nullptr, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  // Back at zero: hDead was destroyed, and neither the refused duplicates nor the create without
  // an output pointer may leave a handle registered.
  EXPECT_EQ(CpHandleCount(CpHandleKind::kCodePage), 0u);
}

}  // namespace

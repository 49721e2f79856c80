// Return codes: the name table and the two mappings.
#include <cerrno>
#include <cstring>

#include "cp/cprctext.h"
#include "cprc.h"
#include "testutil.h"

// Texts use a fixed column layout: the name is padded with spaces to 27 characters and the
// description follows. CPERR_ILLEGAL_PARAMETER has 23 characters, so four spaces bring the
// description to index 27.
TEST(RcQueryName, TextsHaveNameFieldOf27) {
  for (CPRC rc = 0; rc <= 52; ++rc) {
    const char *psz = RcQueryName(rc);
    ASSERT_NE(psz, nullptr);
    // A length above 27 must be certain before index 27 is read below; a shorter text ends the
    // test here.
    ASSERT_GT(std::strlen(psz), 27u) << rc;

    EXPECT_NE(psz[27], ' ') << "description starts at index 27 for " << rc;
    EXPECT_EQ(psz[26], ' ') << rc;
  }
  EXPECT_STREQ(RcQueryName(0), "CP_OK                      good return code");
  EXPECT_STREQ(RcQueryName(2), "CPERR_ILLEGAL_PARAMETER    illegal parameter");
  EXPECT_STREQ(RcQueryName(52), "CPERR_DEFAULTS_USED        function uses default behavior");
  // 53 is the first code past the table. The fallback text has no 27-column layout, so it stays
  // out of the loop.
  EXPECT_STREQ(RcQueryName(53), "CPERR...UNKNOWN...");
  EXPECT_STREQ(RcQueryName(0xFFFFFFFFu), "CPERR...UNKNOWN...");
  EXPECT_STREQ(RcQueryName(0x1001), "CPERR...UNKNOWN...");
}

TEST(RcFromOsError, MapsByMeaning) {
  // Several system codes may share one result, as ENOMEM and EMFILE do. A number without a mapping
  // of its own, such as 65078, becomes CPERR_ERROR.
  struct Case {
    uint32_t os;
    CPRC rc;
  } cases[] = {
      {0, CP_OK},
      {ENOENT, CPERR_NOT_FOUND},
      {ENOMEM, CPERR_OUT_OF_RESOURCES},
      {EMFILE, CPERR_OUT_OF_RESOURCES},
      {EACCES, CPERR_ACCESS},
      {ETXTBSY, CPERR_FILE_SHARING},
      {EDEADLK, CPERR_FILE_LOCKED},
      {ETIMEDOUT, CPERR_TIMEOUT},
      {EINTR, CPERR_INTERRUPTED},
      {EOWNERDEAD, CPERR_OWNER_DIED},
      {EINVAL, CPERR_ILLEGAL_PARAMETER},
      {EBUSY, CPERR_BUSY},
      {EEXIST, CPERR_EXISTS},
      {EIO, CPERR_ERROR},
      {65078, CPERR_ERROR},
  };
  for (const auto &c : cases) EXPECT_EQ(RcFromOsError(c.os), c.rc) << c.os;
}

// Unlike RcFromOsError, a nonzero errno is not interpreted: the caller's default comes back
// unchanged, even 53, which has no name.
TEST(RcFromErrno, ZeroIsOkElseDefault) {
  EXPECT_EQ(RcFromErrno(0, CPERR_FILE_READ), CP_OK);
  EXPECT_EQ(RcFromErrno(5, CPERR_FILE_READ), CPERR_FILE_READ);
  EXPECT_EQ(RcFromErrno(7, 53), 53u);
}

// Modules above the base register texts for their own code ranges; the
// error records' lookup finds them, RcQueryName keeps its fixed table.
TEST(CpRcText, RegisteredRangesAreNamed) {
  static constexpr const char *kTexts[] = {"TEST_FIRST                 first", nullptr,
                                           "TEST_THIRD                 third"};
  // Base 0x7000 with three entries covers 0x7000 to 0x7002. Static storage keeps the table valid
  // after the test returns.
  static constexpr CPRCTEXTS kTable = {0x7000, 3, kTexts};
  // This has to precede the registration, as the same code gets a text afterwards.
  EXPECT_STREQ(CpRcText(0x7000), "CPERR...UNKNOWN...");
  ASSERT_TRUE(CpRcRegisterTexts(&kTable));
  EXPECT_TRUE(CpRcRegisterTexts(&kTable)) << "a second registration of one table is harmless";
  EXPECT_STREQ(CpRcText(0x7000), kTexts[0]);
  EXPECT_STREQ(CpRcText(0x7001), "CPERR...UNKNOWN...") << "a gap in the table";
  EXPECT_STREQ(CpRcText(0x7002), kTexts[2]);
  EXPECT_STREQ(CpRcText(0x7003), "CPERR...UNKNOWN...");
  EXPECT_STREQ(CpRcText(0x6FFF), "CPERR...UNKNOWN...");
  EXPECT_STREQ(CpRcText(2), RcQueryName(2));
  EXPECT_STREQ(RcQueryName(0x7000), "CPERR...UNKNOWN...");
  // 52 is the last code of the library's table, so even a range of one code overlaps it and is
  // refused.
  static constexpr CPRCTEXTS kOverLibrary = {52, 1, kTexts};
  EXPECT_FALSE(CpRcRegisterTexts(&kOverLibrary)) << "the library's own codes keep their texts";
}

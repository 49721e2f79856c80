// File I/O primitives: open actions, sharing, reads and writes, positioning,
// copying and typed values in each byte order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpfio.h"
#include "cprc.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// path_. The fixture only makes up the name; no file exists at path_ until a test creates one.
class FioTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
  // Members are initialised in declaration order and this one calls dir_.file(), so dir_ has to
  // stay declared above it.
  std::string path_ = dir_.file("data.bin");

  // Seeds the handle with 12345 so that a write to it during a refused open is noticed. An
  // expected failure returns -1, which lets callers decide with h >= 0 whether there is something
  // to close. The checks are EXPECT because ASSERT macros only work in functions returning void.
  HCPFILE Open(uint8_t fbOpen, uint8_t fbCreate = 0, CPRC rcExpected = CP_OK) {
    HCPFILE h = 12345;
    EXPECT_EQ(FioOpen(&h, path_.c_str(), fbOpen, fbCreate), rcExpected);
    if (rcExpected != CP_OK) {
      EXPECT_EQ(h, 12345) << "handle written on failure";
      return -1;
    }
    return h;
  }
  // The mask 0777 drops the file type and the set-id and sticky bits, so the result compares
  // directly with values such as 0644.
  static mode_t Mode(const std::string &p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
};

// In cbAfter, 5 means the old contents were kept, 0 means the file was truncated or newly made,
// and -1 means no file may exist. FIOOF_FAILIFEXISTS matters only together with FIOOF_CREATE: W|X
// opens an existing file, W|C|X refuses it and keeps its 5 bytes, even when FIOOF_TRUNCATE is set
// too.
TEST_F(FioTest, OpenActionsFollowCreateTruncateAndFailIfExists) {
  constexpr uint8_t W = FIOOF_WRITE, C = FIOOF_CREATE, T = FIOOF_TRUNCATE, X = FIOOF_FAILIFEXISTS;
  struct Case {
    uint8_t fbOpen;
    bool fExists;
    CPRC rc;
    long cbAfter;  // file size after the open, -1 for no file
  } cases[] = {
      {W, true, CP_OK, 5},
      {W, false, CPERR_FILE_OPEN, -1},
      {W | T, true, CP_OK, 0},
      {W | T, false, CPERR_FILE_OPEN, -1},
      {W | X, true, CP_OK, 5},
      {W | C, true, CP_OK, 5},
      {W | C, false, CP_OK, 0},
      {W | C | T, true, CP_OK, 0},
      {W | C | T, false, CP_OK, 0},
      {W | C | X, true, CPERR_FILE_OPEN, 5},
      {W | C | X, false, CP_OK, 0},
      {W | C | T | X, true, CPERR_FILE_OPEN, 5},
      {FIOOF_READ | T, true, CP_OK, 0},
      {FIOOF_READ, true, CP_OK, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "open flags 0x" << std::hex << int(c.fbOpen) << " exists " << c.fExists);
    // Removes what the previous case left, so that a case with fExists false really starts without
    // a file. The result is ignored because there may be nothing to remove.
    unlink(path_.c_str());
    if (c.fExists) testutil::WriteFile(path_, {1, 2, 3, 4, 5});
    // Both permission flags are passed in every case, since creating a file with none of them
    // fails for that reason alone.
    HCPFILE h = Open(c.fbOpen, FIOSC_READ | FIOSC_WRITE, c.rc);
    if (h >= 0) {
      EXPECT_EQ(FioClose(h), CP_OK);
    }
    struct stat st {};
    // A refused open without FIOOF_CREATE must not leave a new file behind, so here stat itself
    // has to fail.
    if (c.cbAfter < 0) {
      EXPECT_NE(stat(path_.c_str(), &st), 0);
    } else {
      ASSERT_EQ(stat(path_.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, c.cbAfter);
    }
  }
}

// Bad flag combinations and a null handle pointer give CPERR_ILLEGAL_PARAMETER, while everything
// wrong with the name, even a null one, gives CPERR_FILE_OPEN. The same h goes through all the
// calls, so the last check proves that none of them wrote to it.
TEST_F(FioTest, OpenRefusesBadArguments) {
  HCPFILE h = 77;
  EXPECT_EQ(FioOpen(&h, path_.c_str(), 0, FIOSC_READ), CPERR_ILLEGAL_PARAMETER);
  // Create and append alone ask for neither reading nor writing, so the flags are refused just
  // like 0.
  EXPECT_EQ(FioOpen(&h, path_.c_str(), FIOOF_CREATE | FIOOF_APPEND, FIOSC_READ), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FioOpen(nullptr, path_.c_str(), FIOOF_READ, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FioOpen(&h, path_.c_str(), FIOOF_READ, 0), CPERR_FILE_OPEN);  // missing
  EXPECT_EQ(FioOpen(&h, nullptr, FIOOF_READ, 0), CPERR_FILE_OPEN);
  EXPECT_EQ(FioOpen(&h, "", FIOOF_READ, 0), CPERR_FILE_OPEN);
  EXPECT_EQ(FioOpen(&h, dir_.path().c_str(), FIOOF_READ, 0), CPERR_FILE_OPEN);  // a directory
  // 10000 characters exceed the Linux path limit of 4096, so the name cannot be opened whatever
  // the directory holds.
  std::string sLong(10000, 'a');
  EXPECT_EQ(FioOpen(&h, sLong.c_str(), FIOOF_WRITE | FIOOF_CREATE, FIOSC_WRITE), CPERR_FILE_OPEN);
  // Creating without any permission flag fails and creates nothing.
  EXPECT_EQ(FioOpen(&h, path_.c_str(), FIOOF_WRITE | FIOOF_CREATE, 0), CPERR_FILE_OPEN);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(h, 77);
}

TEST_F(FioTest, CreationFlagsGivePermissions) {
  // New file modes are reduced by the umask, so it is fixed to get known results: 0666 without 022
  // is 0644, and 0444 stays 0444 because 022 only clears write bits. The umask belongs to the
  // whole process and is therefore put back at the end.
  mode_t umaskOld = umask(022);
  struct Case {
    uint8_t fbCreate;
    mode_t mode;
  } cases[] = {
      {FIOSC_READ, 0444},
      {FIOSC_READ | FIOSC_WRITE, 0644},
      {FIOSC_READ | FIOSC_WRITE | FIOSC_HIDDEN, 0644},  // hidden is reported and ignored
  };
  for (const auto &c : cases) {
    // Permissions take effect only when a file is created; a file left from the previous case
    // would keep its old mode.
    unlink(path_.c_str());
    // A read-only new file still gives a handle that writes.
    HCPFILE h = Open(FIOOF_WRITE | FIOOF_CREATE, c.fbCreate);
    ASSERT_GE(h, 0);
    uint32_t cb = 0;
    EXPECT_EQ(FioWrite(h, "abc", 3, &cb), CP_OK);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(FioClose(h), CP_OK);
    EXPECT_EQ(Mode(path_), c.mode) << int(c.fbCreate);
  }
  umask(umaskOld);
}

// On a POSIX system a backslash is an ordinary character in a file name. Finding the file as
// sub/x.bin therefore proves that the name was translated before the open.
TEST_F(FioTest, BackslashesAreSeparators) {
  std::string sName = dir_.path().string() + "\\sub\\x.bin";
  std::filesystem::create_directory(dir_.path() / "sub");
  HCPFILE h = -1;
  ASSERT_EQ(FioOpen(&h, sName.c_str(), FIOOF_WRITE | FIOOF_CREATE, FIOSC_READ | FIOSC_WRITE), CP_OK);
  EXPECT_EQ(FioClose(h), CP_OK);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "sub" / "x.bin"));
}

// Two opens of one file get along only if both just read and neither denies sharing. A writer
// excludes every other open, in either order, and so does FIOOF_DENYALL even on a handle that only
// reads.
TEST_F(FioTest, SharingBetweenOpens) {
  testutil::WriteFile(path_, {1, 2, 3});
  constexpr uint8_t R = FIOOF_READ, W = FIOOF_WRITE, RW = FIOOF_READ | FIOOF_WRITE, D = FIOOF_DENYALL;
  struct Case {
    uint8_t fbFirst;
    uint8_t fbSecond;
    bool fSecondOpens;
  } cases[] = {
      {R, R, true},       {R, W, false},      {R, RW, false},     {W, R, false},  {W, W, false},
      {RW, R, false},     {R | D, R, false},  {R, R | D, false},  {W | D, R, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "first 0x" << std::hex << int(c.fbFirst) << " second 0x" << int(c.fbSecond));
    HCPFILE h1 = Open(c.fbFirst);
    ASSERT_GE(h1, 0);
    // The first handle is still open here, and that is what makes the second open conflict;
    // closing h1 earlier would make every case succeed.
    HCPFILE h2 = Open(c.fbSecond, 0, c.fSecondOpens ? CP_OK : CPERR_FILE_OPEN);
    if (h2 >= 0) {
      EXPECT_EQ(FioClose(h2), CP_OK);
    }
    EXPECT_EQ(FioClose(h1), CP_OK);
    // Once the first is closed the second always opens.
    h2 = Open(c.fbSecond);
    EXPECT_EQ(FioClose(h2), CP_OK);
  }
  // A refused truncating open leaves the held file as it was.
  HCPFILE h1 = Open(R);
  // Truncation must wait until the sharing check has passed. If the file were cut as part of the
  // open itself, the refused call would already have emptied it, and the bytes 1, 2, 3 checked
  // below would be gone.
  Open(W | FIOOF_TRUNCATE, 0, CPERR_FILE_OPEN);
  Open(R | FIOOF_TRUNCATE, 0, CPERR_FILE_OPEN);
  EXPECT_EQ(FioClose(h1), CP_OK);
  EXPECT_EQ(testutil::ReadFile(path_), (Bytes{1, 2, 3}));
}

TEST_F(FioTest, ReadWriteSeekTell) {
  HCPFILE h = Open(FIOOF_READ | FIOOF_WRITE | FIOOF_CREATE, FIOSC_READ | FIOSC_WRITE);
  ASSERT_GE(h, 0);
  // Starting at 99 shows that the call really stores the count.
  uint32_t cb = 99;
  ASSERT_EQ(FioWrite(h, "0123456789", 10, &cb), CP_OK);
  EXPECT_EQ(cb, 10u);
  EXPECT_EQ(FioTell(h), 10);
  EXPECT_EQ(FioSeek(h, 2, FIO_SEEK_SET), 2);
  // The position was 2, so 3 further gives 5. The next seek counts from the end: 10 - 1 = 9.
  EXPECT_EQ(FioSeek(h, 3, FIO_SEEK_CUR), 5);
  EXPECT_EQ(FioSeek(h, -1, FIO_SEEK_END), 9);
  // 3 is none of the three origins. The failed seek returns -1 and the position stays at 9, as it
  // does for a target before the start of the file.
  EXPECT_EQ(FioSeek(h, 0, 3), -1);
  EXPECT_EQ(FioTell(h), 9) << "an unknown origin must not move";
  EXPECT_EQ(FioSeek(h, -20, FIO_SEEK_SET), -1);
  EXPECT_EQ(FioTell(h), 9);

  ASSERT_EQ(FioSeek(h, 4, FIO_SEEK_SET), 4);
  char ab[16] = {};
  // Reading 16 bytes from position 4 of a 10-byte file gives the 6 that are left and still returns
  // CP_OK. Callers have to look at the count to notice a short read.
  ASSERT_EQ(FioRead(h, ab, sizeof ab, &cb), CP_OK);
  EXPECT_EQ(cb, 6u);
  EXPECT_EQ(std::string(ab, cb), "456789");
  cb = 99;
  EXPECT_EQ(FioRead(h, ab, sizeof ab, &cb), CP_OK) << "end of file is no error";
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(FioRead(h, ab, 0, &cb), CP_OK);
  EXPECT_EQ(FioRead(h, nullptr, 4, &cb), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FioWrite(h, nullptr, 4, &cb), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FioClose(h), CP_OK);

  // Append: every write lands at the end, wherever the position is.
  h = Open(FIOOF_WRITE | FIOOF_APPEND);
  ASSERT_GE(h, 0);
  // The seek succeeds and reports 0, yet the two bytes land after the ten old ones. The write also
  // shows that the count pointer may be null.
  EXPECT_EQ(FioSeek(h, 0, FIO_SEEK_SET), 0);
  EXPECT_EQ(FioWrite(h, "AB", 2, nullptr), CP_OK);
  EXPECT_EQ(FioClose(h), CP_OK);
  EXPECT_EQ(testutil::ReadText(path_), "0123456789AB");
}

// A negative handle is refused with CPERR_ILLEGAL_HANDLE before any output is touched, so cb keeps
// its 7. A handle that is not negative but unknown to the system gives the error of the operation
// instead, such as CPERR_FILE_READ.
TEST_F(FioTest, HandleErrors) {
  char ab[4];
  uint32_t cb = 7;
  EXPECT_EQ(FioRead(-1, ab, 4, &cb), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(FioWrite(-1, ab, 4, &cb), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(FioClose(-1), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(FioCopy(-1, 1, 4), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(FioSeek(-1, 0, 0), -1);
  EXPECT_EQ(FioTell(-1), -1);
  uint16_t us = 0;
  EXPECT_EQ(FioReadShortBE(-1, &us), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(FioWriteLong(-1, 1), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(cb, 7u);

  // A handle the system does not know: read sets the count to 0, write leaves it.
  int fdClosed = dup(0);
  // Duplicating and closing at once yields a number that was just valid and is now unused. Nothing
  // may open a file between here and the checks, or the number could be handed out again.
  close(fdClosed);
  EXPECT_EQ(FioRead(fdClosed, ab, 4, &cb), CPERR_FILE_READ);
  EXPECT_EQ(cb, 0u);
  cb = 7;
  EXPECT_EQ(FioWrite(fdClosed, ab, 4, &cb), CPERR_FILE_WRITE);
  EXPECT_EQ(cb, 7u);
  EXPECT_EQ(FioClose(fdClosed), CPERR_FILE_CLOSE);
  EXPECT_EQ(FioTell(fdClosed), -1);

  // Wrong direction: writing a read-only handle fails.
  testutil::WriteFile(path_, {1});
  HCPFILE h = Open(FIOOF_READ);
  EXPECT_EQ(FioWrite(h, ab, 1, &cb), CPERR_FILE_WRITE);
  EXPECT_EQ(FioClose(h), CP_OK);
}

TEST_F(FioTest, OpenedClosedOnExec) {
  testutil::WriteFile(path_, {1});
  HCPFILE h = Open(FIOOF_READ);
  ASSERT_GE(h, 0);
  // With this flag set, a program started through exec does not inherit the open file.
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(FioClose(h), CP_OK);
}

TEST_F(FioTest, TypedValuesInEachByteOrder) {
  HCPFILE h = Open(FIOOF_READ | FIOOF_WRITE | FIOOF_CREATE | FIOOF_TRUNCATE, FIOSC_READ | FIOSC_WRITE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(FioWriteByte(h, 0xAB), CP_OK);
  ASSERT_EQ(FioWriteShortBE(h, 0x1234), CP_OK);
  ASSERT_EQ(FioWriteShortLE(h, 0x1234), CP_OK);
  ASSERT_EQ(FioWriteShort(h, 0x1234), CP_OK);
  ASSERT_EQ(FioWriteLongBE(h, 0x11223344u), CP_OK);
  ASSERT_EQ(FioWriteLongLE(h, 0x11223344u), CP_OK);
  ASSERT_EQ(FioWriteLong(h, 0x11223344u), CP_OK);
  // The file holds 1 + 3 * 2 + 3 * 4 = 19 bytes. The writers without a suffix give the same bytes
  // as the LE ones: 0x1234 is stored as 34 12. The handle is still open, so the values must reach
  // the file without waiting for a close.
  EXPECT_EQ(testutil::ReadFile(path_), (Bytes{0xAB, 0x12, 0x34, 0x34, 0x12, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44,
                                              0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}));

  ASSERT_EQ(FioSeek(h, 0, FIO_SEEK_SET), 0);
  uint8_t b = 0;
  uint16_t usBE = 0, usLE = 0, us = 0;
  uint32_t ulBE = 0, ulLE = 0, ul = 0;
  EXPECT_EQ(FioReadByte(h, &b), CP_OK);
  EXPECT_EQ(FioReadShortBE(h, &usBE), CP_OK);
  EXPECT_EQ(FioReadShortLE(h, &usLE), CP_OK);
  EXPECT_EQ(FioReadShort(h, &us), CP_OK);
  EXPECT_EQ(FioReadLongBE(h, &ulBE), CP_OK);
  EXPECT_EQ(FioReadLongLE(h, &ulLE), CP_OK);
  EXPECT_EQ(FioReadLong(h, &ul), CP_OK);
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(usBE, 0x1234);
  EXPECT_EQ(usLE, 0x1234);
  EXPECT_EQ(us, 0x1234);
  EXPECT_EQ(ulBE, 0x11223344u);
  EXPECT_EQ(ulLE, 0x11223344u);
  EXPECT_EQ(ul, 0x11223344u);
  EXPECT_EQ(FioReadShort(h, nullptr), CPERR_ILLEGAL_PARAMETER);

  // At the end of the file the value keeps what it held.
  us = 0xBEEF;
  // All 19 bytes have been read, so nothing is left. The call still returns CP_OK, and only the
  // unchanged 0xBEEF shows that no value arrived.
  EXPECT_EQ(FioReadShortBE(h, &us), CP_OK);
  EXPECT_EQ(us, 0xBEEF);
  EXPECT_EQ(FioClose(h), CP_OK);
}

TEST_F(FioTest, TypedReadCutByEndOfFileKeepsTheRest) {
  testutil::WriteFile(path_, {0x12, 0xAA, 0xBB, 0xCC});
  HCPFILE h = Open(FIOOF_READ);
  uint16_t us = 0;
  ASSERT_EQ(FioSeek(h, 3, FIO_SEEK_SET), 3);
  us = 0x5678;
  // Only the byte CC is left at offset 3. It replaces the high byte of 0x5678 and 78 stays, which
  // gives 0xCC78.
  EXPECT_EQ(FioReadShortBE(h, &us), CP_OK);
  EXPECT_EQ(us, 0xCC78) << "the first file byte is the high byte, the missing low byte stays";
  ASSERT_EQ(FioSeek(h, 1, FIO_SEEK_SET), 1);
  uint32_t ul = 0x01020304u;
  // From offset 1 the bytes AA BB CC fill the three low bytes in little-endian order. The high
  // byte 01 of the old value survives, hence 0x01CCBBAA.
  EXPECT_EQ(FioReadLongLE(h, &ul), CP_OK);
  EXPECT_EQ(ul, 0x01CCBBAAu);
  EXPECT_EQ(FioClose(h), CP_OK);
}

TEST_F(FioTest, CopyMovesCountBytesBetweenPositions) {
  Bytes src(10000 + 7);
  // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each such block by one, so data
  // copied from a wrong block would differ.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + i / 256);
  std::string pathSrc = dir_.file("src.bin");
  testutil::WriteFile(pathSrc, src);
  HCPFILE hSrc = -1;
  ASSERT_EQ(FioOpen(&hSrc, pathSrc.c_str(), FIOOF_READ, 0), CP_OK);
  HCPFILE hDst = Open(FIOOF_WRITE | FIOOF_CREATE | FIOOF_TRUNCATE, FIOSC_READ | FIOSC_WRITE);
  ASSERT_EQ(FioWrite(hDst, "hdr", 3, nullptr), CP_OK);
  ASSERT_EQ(FioSeek(hSrc, 5, FIO_SEEK_SET), 5);

  // The copy starts at the current position of both handles and moves both: the source goes from 5
  // to 10005, the target from 3 to 10003. Of the 10007 source bytes 2 then remain, which the later
  // request for 100 copies.
  EXPECT_EQ(FioCopy(hSrc, hDst, 10000), CP_OK);
  EXPECT_EQ(FioTell(hSrc), 10005);
  EXPECT_EQ(FioTell(hDst), 10003);
  EXPECT_EQ(FioCopy(hSrc, hDst, 0), CP_OK);
  // Asking for more than the source holds copies what there is.
  EXPECT_EQ(FioCopy(hSrc, hDst, 100), CP_OK);
  EXPECT_EQ(FioTell(hDst), 10005);
  EXPECT_EQ(FioClose(hSrc), CP_OK);
  EXPECT_EQ(FioClose(hDst), CP_OK);

  Bytes expect = {'h', 'd', 'r'};
  expect.insert(expect.end(), src.begin() + 5, src.end());
  EXPECT_EQ(testutil::ReadFile(path_), expect);
}

TEST_F(FioTest, CopyReportsTargetFailure) {
  testutil::WriteFile(path_, Bytes(100, 1));
  HCPFILE hSrc = Open(FIOOF_READ);
  int fdClosed = dup(0);
  close(fdClosed);
  // The source can deliver the 50 bytes, so the error returned has to be the one from the writing
  // side.
  EXPECT_EQ(FioCopy(hSrc, fdClosed, 50), CPERR_FILE_WRITE);
  EXPECT_EQ(FioClose(hSrc), CP_OK);
}

}  // namespace

TEST(UtlSwap, ReversesBytesAlsoInPlace) {
  const uint16_t s = 0x1234;
  uint16_t sOut = 0;
  UtlSwapShort(&sOut, &s);
  EXPECT_EQ(sOut, 0x3412);
  uint32_t l = 0x11223344u;
  // Source and target are the same variable. The function has to fetch the source bytes before it
  // overwrites them, or half of the value would be lost.
  UtlSwapLong(&l, &l);
  EXPECT_EQ(l, 0x44332211u);
}

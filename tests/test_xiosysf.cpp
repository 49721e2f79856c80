// Tests of the XIO system-file backend on real files: opening by name and by
// handle, the 4096-byte read buffer (counted in system reads), seeks inside
// and outside the buffer, the end of the data, handing out and taking back
// the file handle, ownership, delete-on-close, and files beyond 2 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cprc.h"
#include "testutil.h"
#include "xio.h"
#include "xio/xio_pvt.h"
#include "test_xio_util.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + i / 251) & 0xFF);
  return v;
}

bool FdIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
HCPFILE XiFileOf(PXIOLAYER p) { return p->aBackend[0].l; }

class XioSysFile : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h_ != nullptr) XioClose(h_);
    if (fd_ >= 0) close(fd_);
  }
  // A read stream over a descriptor of a file holding data, not owned.
  void OpenRead(const std::vector<uint8_t> &data, off_t llStart = 0) {
    path_ = dir_.file("data.bin");
    testutil::WriteFile(path_, data);
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(lseek(fd_, llStart, SEEK_SET), llStart);
    ASSERT_EQ(XioCreate(&h_, XIOF_READ), CP_OK);
    ASSERT_EQ(XioOpenSysHandle(h_, "", 0, fd_), CP_OK);
  }
  std::vector<uint8_t> Read(int32_t cb, CPRC *prc = nullptr) {
    std::vector<uint8_t> v(static_cast<size_t>(cb));
    int32_t cbRead = -1;
    CPRC rc = XioRead(h_, v.data(), cb, &cbRead);
    if (prc != nullptr) *prc = rc;
    v.resize(static_cast<size_t>(std::max(cbRead, 0)));
    return v;
  }
  // Read system calls of this process as the kernel counts them, less the
  // one that each earlier sample made itself: the backend's reads are the
  // only others while a test runs.
  static uint64_t Reads() {
    static uint64_t cSamples = 0;
    char ach[1024] = {};
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t cb = read(fd, ach, sizeof ach - 1);
    close(fd);
    const char *psz = cb > 0 ? std::strstr(ach, "syscr: ") : nullptr;
    const uint64_t c = psz != nullptr ? std::strtoull(psz + 7, nullptr, 10) : 0;
    return c - cSamples++;
  }

  testutil::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  HXIO h_ = nullptr;
};

std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<ptrdiff_t>(from),
                              v.begin() + static_cast<ptrdiff_t>(from + n));
}

TEST_F(XioSysFile, EndOfData) {
  OpenRead(Pattern(10));
  CPRC rc;
  EXPECT_EQ(Read(16, &rc), Pattern(10));
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  EXPECT_EQ(Read(16, &rc).size(), 0u);
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  EXPECT_EQ(XioTell(h_), 10);
  EXPECT_EQ(XioGetByte(h_), -1);
}

TEST_F(XioSysFile, OneSystemReadPer4096Bytes) {
  const auto data = Pattern(10000);
  OpenRead(data);
  uint64_t before = Reads();
  // Byte by byte through the whole file: the system sees 3 reads, one per
  // buffer, and one more that finds the end.
  std::vector<uint8_t> got;
  for (int c; (c = XioGetByte(h_)) >= 0;) got.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(got, data);
  EXPECT_EQ(Reads() - before, 4u);

  // A large request that finds the buffer empty reads its whole 4096-byte
  // blocks in one system read straight to the destination, and the tail
  // through the buffer: 8192 + 1808 bytes in two reads.
  ASSERT_EQ(XioSeek(h_, 0, 0), CP_OK);
  before = Reads();
  CPRC rc;
  EXPECT_EQ(Read(10000, &rc), data);
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(Reads() - before, 2u);
  EXPECT_EQ(XioTell(h_), 10000);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 10000);
  // Only the tail is buffered: a seek into it costs nothing, one before it
  // goes to the system.
  before = Reads();
  ASSERT_EQ(XioSeek(h_, 8192, 0), CP_OK);
  EXPECT_EQ(Read(8), Slice(data, 8192, 8));
  EXPECT_EQ(Reads() - before, 0u);
  ASSERT_EQ(XioSeek(h_, 8191, 0), CP_OK);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 8191);
  EXPECT_EQ(Read(2), Slice(data, 8191, 2));
  EXPECT_EQ(Reads() - before, 1u);
}

TEST_F(XioSysFile, LargeRequestAfterBufferedBytes) {
  const auto data = Pattern(10000);
  OpenRead(data);
  EXPECT_EQ(Read(100), Slice(data, 0, 100));
  // The 3996 buffered bytes first, then 4096 straight from the system, then
  // a refill for the last 908 bytes: the buffer holds 8192 to 10000.
  uint64_t before = Reads();
  EXPECT_EQ(Read(9000), Slice(data, 100, 9000));
  EXPECT_EQ(Reads() - before, 2u);
  EXPECT_EQ(XioTell(h_), 9100);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 10000);
  before = Reads();
  ASSERT_EQ(XioSeek(h_, -900, 1), CP_OK);
  EXPECT_EQ(XioTell(h_), 8200);
  EXPECT_EQ(Read(1000), Slice(data, 8200, 1000));
  EXPECT_EQ(Reads() - before, 0u);

  // A request beyond the end delivers what is there: one read finds the
  // rest, the next the end.
  ASSERT_EQ(XioSeek(h_, 0, 0), CP_OK);
  before = Reads();
  CPRC rc;
  EXPECT_EQ(Read(16384, &rc), data);
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  EXPECT_EQ(Reads() - before, 2u);
  EXPECT_EQ(XioTell(h_), 10000);
  EXPECT_EQ(Read(1, &rc).size(), 0u);
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
}

TEST_F(XioSysFile, SeeksInsideAndOutsideTheBuffer) {
  const auto data = Pattern(10000);
  OpenRead(data, 7);
  // Before the first read the position is the system's.
  EXPECT_EQ(XioTell(h_), 7);
  ASSERT_EQ(XioSeek(h_, 0, 0), CP_OK);
  uint64_t before = Reads();
  EXPECT_EQ(Read(100), Slice(data, 0, 100));
  EXPECT_EQ(Reads() - before, 1u);
  // The tell reports the bytes delivered, not the 4096 the buffer holds.
  EXPECT_EQ(XioTell(h_), 100);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 4096);

  // Inside the buffer: no system call at all.
  before = Reads();
  ASSERT_EQ(XioSeek(h_, 50, 0), CP_OK);
  EXPECT_EQ(XioTell(h_), 50);
  EXPECT_EQ(Read(10), Slice(data, 50, 10));
  ASSERT_EQ(XioSeek(h_, 4000, 1), CP_OK);
  EXPECT_EQ(Read(36), Slice(data, 4060, 36));
  ASSERT_EQ(XioSeek(h_, -96, 1), CP_OK);
  EXPECT_EQ(XioTell(h_), 4000);
  EXPECT_EQ(Reads() - before, 0u);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 4096);

  // Outside: the buffer is emptied and the file moves.
  ASSERT_EQ(XioSeek(h_, 5000, 0), CP_OK);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 5000);
  EXPECT_EQ(XioTell(h_), 5000);
  before = Reads();
  EXPECT_EQ(Read(20), Slice(data, 5000, 20));
  EXPECT_EQ(Reads() - before, 1u);
  // Just behind the buffered range is outside, too.
  ASSERT_EQ(XioSeek(h_, 4999, 0), CP_OK);
  EXPECT_EQ(Read(2), Slice(data, 4999, 2));

  // From the end: always through the system, and the tell follows it.
  ASSERT_EQ(XioSeek(h_, 5005, 0), CP_OK);
  ASSERT_EQ(XioSeek(h_, -10, 2), CP_OK);
  EXPECT_EQ(XioTell(h_), 9990);
  CPRC rc;
  EXPECT_EQ(Read(20, &rc), Slice(data, 9990, 10));
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);

  // A refused seek leaves the stream where the system stands.
  ASSERT_EQ(XioSeek(h_, 100, 0), CP_OK);
  EXPECT_EQ(Read(1), Slice(data, 100, 1));
  EXPECT_EQ(XioSeek(h_, -5000, 1), CPERR_OUT_OF_RANGE);
  const int32_t lHere = XioTell(h_);
  EXPECT_EQ(lHere, lseek(fd_, 0, SEEK_CUR));
  EXPECT_EQ(Read(1), Slice(data, static_cast<size_t>(lHere), 1));
}

TEST_F(XioSysFile, SeekWithoutBufferGoesToTheSystem) {
  const auto data = Pattern(300);
  OpenRead(data);
  EXPECT_EQ(XioSeek(h_, 10, 1), CP_OK);
  EXPECT_EQ(XioSeek(h_, 10, 1), CP_OK);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 20);
  EXPECT_EQ(XioSeek(h_, -1, 0), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(Read(3), Slice(data, 20, 3));
}

TEST_F(XioSysFile, HandOutAndTakeBackTheHandle) {
  const auto data = Pattern(9000);
  OpenRead(data);
  EXPECT_EQ(Read(123), Slice(data, 0, 123));
  // The handle comes with the system's position at the stream's.
  EXPECT_EQ(XioGetSysHandle(h_), fd_);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 123);
  EXPECT_EQ(XioTell(h_), 123);
  EXPECT_EQ(XiTopLayer(h_)->aBackend[1].pv, nullptr);  // buffer dropped
  EXPECT_EQ(Read(5), Slice(data, 123, 5));
  HCPFILE hFile = -1;
  EXPECT_EQ(XioQuerySysHandle(h_, nullptr), CPERR_ILLEGAL_PARAMETER);
  ASSERT_EQ(XioQuerySysHandle(h_, &hFile), CP_OK);
  EXPECT_EQ(hFile, fd_);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 128);

  // Outside use moves the file; a refresh takes its position back.
  EXPECT_EQ(Read(2), Slice(data, 128, 2));
  ASSERT_EQ(lseek(fd_, 8000, SEEK_SET), 8000);
  ASSERT_EQ(XioSysRefresh(h_), CP_OK);
  EXPECT_EQ(XioTell(h_), 8000);
  EXPECT_EQ(Read(4), Slice(data, 8000, 4));
}

TEST_F(XioSysFile, SysOperationsNeedASystemFileLayer) {
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  HCPFILE hFile = 5;
  EXPECT_EQ(XioSysRefresh(h), CPERR_NO_MORE_DATA);
  EXPECT_EQ(XioQuerySysHandle(h, &hFile), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioGetSysHandle(h), -1);
  EXPECT_EQ(hFile, 5);
  // Another backend's words are never taken for a file handle and a buffer.
  XIOLAYER other;
  std::memset(&other, 0, sizeof other);
  other.aBackend[1].pv = &other;
  ASSERT_EQ(XioPushBackend(h, &other, "other", 0), CP_OK);
  EXPECT_EQ(XioSysRefresh(h), CPERR_NOT_SUPPORTED);
  EXPECT_EQ(XioQuerySysHandle(h, &hFile), CPERR_NOT_SUPPORTED);
  EXPECT_EQ(XioGetSysHandle(h), -1);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_EQ(XioSysRefresh(nullptr), CPERR_ILLEGAL_HANDLE);
  EXPECT_EQ(XioGetSysHandle(nullptr), -1);
}

TEST_F(XioSysFile, OwnershipOfTheHandle) {
  OpenRead(Pattern(10));
  EXPECT_EQ(XioClose(h_), CP_OK);
  h_ = nullptr;
  EXPECT_TRUE(FdIsOpen(fd_));  // the caller's handle stays open

  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  ASSERT_EQ(XioOpenSysFile(h, path_.c_str()), CP_OK);
  HCPFILE hFile = XioGetSysHandle(h);
  ASSERT_GE(hFile, 0);
  EXPECT_TRUE(FdIsOpen(hFile));
  EXPECT_NE(fcntl(hFile, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_FALSE(FdIsOpen(hFile));
}

TEST_F(XioSysFile, OpenByNameAndPrefix) {
  // Relative names, so that the prefix forms can be told apart on disk.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  testutil::WriteFile("a.txt", {'p', 'l', 'a', 'i', 'n'});
  testutil::WriteFile("Mvs:a.txt", {'w', 'h', 'o', 'l', 'e'});
  struct Case {
    const char *pszName;
    CPRC rc;
    const char *pszContent;
    const char *pszLayerName;
  } cases[] = {
      {"a.txt", CP_OK, "plain", "a.txt"},
      {"MVS:a.txt", CP_OK, "plain", "a.txt"},
      {"mvs:a.txt", CP_OK, "plain", "a.txt"},
      {"Mvs:a.txt", CP_OK, "whole", "Mvs:a.txt"},
      {"MVS:", CPERR_FILE_OPEN, nullptr, nullptr},  // not shortened: no such file
      {"missing.txt", CPERR_FILE_OPEN, nullptr, nullptr},
      {"", CPERR_ILLEGAL_PARAMETER, nullptr, nullptr},
      {nullptr, CPERR_ILLEGAL_PARAMETER, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName != nullptr ? c.pszName : "(NULL)");
    HXIO h = nullptr;
    ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
    EXPECT_EQ(XioOpenSysFile(h, c.pszName), c.rc);
    if (c.rc == CP_OK) {
      char sz[32];
      ASSERT_EQ(XioQueryName(h, sz, sizeof sz), CP_OK);
      EXPECT_STREQ(sz, c.pszLayerName);
      char buf[8] = {};
      int32_t cb = 0;
      EXPECT_EQ(XioRead(h, buf, 8, &cb), CPERR_NO_MORE_DATA);
      EXPECT_EQ(std::string(buf, static_cast<size_t>(cb)), c.pszContent);
      EXPECT_EQ(XioClose(h), CP_OK);
    } else {
      EXPECT_EQ(h->lTop, -1);
      EXPECT_EQ(XioClose(h), CPERR_NOT_INITIALIZED);
    }
  }
  std::filesystem::current_path(cwd);
}

TEST_F(XioSysFile, WriteCreateTruncateAppend) {
  const std::string path = dir_.file("out.bin");
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_WRITE | XIOF_APPEND), CP_OK);
  EXPECT_EQ(XioOpenSysFile(h, path.c_str()), CPERR_FILE_OPEN);  // appending needs the file
  EXPECT_EQ(XioClose(h), CPERR_NOT_INITIALIZED);

  testutil::WriteFile(path, Pattern(5000));
  ASSERT_EQ(XioCreate(&h, XIOF_WRITE), CP_OK);
  ASSERT_EQ(XioOpenSysFile(h, path.c_str()), CP_OK);  // cut to 0
  int32_t cb = 0;
  ASSERT_EQ(XioWrite(h, "hello ", 6, &cb), CP_OK);
  EXPECT_EQ(cb, 6);
  EXPECT_EQ(XioTell(h), 6);
  EXPECT_EQ(XioWriteLongBE(h, 0x41424344), 1u);
  EXPECT_EQ(XioWriteShortLE(h, 0x4645), 1u);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_EQ(testutil::ReadText(path), "hello ABCDEF");

  ASSERT_EQ(XioCreate(&h, XIOF_WRITE | XIOF_APPEND), CP_OK);
  ASSERT_EQ(XioOpenSysFile(h, ("MVS:" + path).c_str()), CP_OK);
  ASSERT_EQ(XioWrite(h, "!", 1, nullptr), CP_OK);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_EQ(testutil::ReadText(path), "hello ABCDEF!");

  // A failing system write is passed on and counts nothing.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(XioCreate(&h, XIOF_WRITE), CP_OK);
  ASSERT_EQ(XioOpenSysHandle(h, nullptr, 0, fd), CP_OK);
  cb = 9;
  EXPECT_EQ(XioWrite(h, "x", 1, &cb), CPERR_FILE_WRITE);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(XioClose(h), CP_OK);
  close(fd);
}

TEST_F(XioSysFile, ReadFailureLeavesTheBufferEmpty) {
  // A descriptor open for writing only: every system read fails.
  const std::string path = dir_.file("wo.bin");
  testutil::WriteFile(path, Pattern(10));
  fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd_, 0);
  ASSERT_EQ(XioCreate(&h_, XIOF_READ), CP_OK);
  ASSERT_EQ(XioOpenSysHandle(h_, path.c_str(), 0, fd_), CP_OK);
  uint8_t buf[4];
  int32_t cb = 7;
  EXPECT_EQ(XioRead(h_, buf, 4, &cb), CPERR_FILE_READ);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(XiTopLayer(h_)->aBackend[2].l, 0);  // fill
  EXPECT_EQ(XioTell(h_), 0);
  // The same for a large request read straight to the destination.
  std::vector<uint8_t> big(8192);
  cb = 7;
  EXPECT_EQ(XioRead(h_, big.data(), 8192, &cb), CPERR_FILE_READ);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(XiTopLayer(h_)->aBackend[2].l, 0);
  EXPECT_EQ(XioTell(h_), 0);
}

TEST_F(XioSysFile, DeleteOnClose) {
  const std::string path = dir_.file("temp.bin");
  testutil::WriteFile(path, Pattern(10));
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  ASSERT_EQ(XioOpenSysFile(h, path.c_str()), CP_OK);
  ASSERT_EQ(XioSetDeleteOnClose(h, 1), CP_OK);
  EXPECT_EQ(XioClose(h), CP_OK);
  EXPECT_FALSE(std::filesystem::exists(path));

  // An erase that fails is reported by the layer's close; the stream still
  // closes and the handle is released.
  testutil::WriteFile(path, Pattern(10));
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  ASSERT_EQ(XioOpenSysFile(h, path.c_str()), CP_OK);
  HCPFILE hFile = XioGetSysHandle(h);
  ASSERT_EQ(XioSetDeleteOnClose(h, 1), CP_OK);
  std::filesystem::remove(path);
  PXIOLAYER pLayer = XiTopLayer(h);
  EXPECT_NE(pLayer->pfnClose(pLayer), CP_OK);
  EXPECT_FALSE(FdIsOpen(hFile));
  EXPECT_EQ(XiFileOf(pLayer), -1);
  pLayer->fDeleteOnClose = 0;
  EXPECT_EQ(XioClose(h), CP_OK);
}

// A sparse file a little larger than 2 GiB: only a few MiB around the 2 GiB
// mark are touched, read sequentially through the stream and then written.
TEST_F(XioSysFile, FilesBeyondTwoGiB) {
  const int64_t kLimit = int64_t{1} << 31;
  const int64_t kSize = kLimit + (int64_t{4} << 20);
  const std::string path = dir_.file("big.bin");
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd_, 0);
  if (ftruncate(fd_, kSize) != 0) GTEST_SKIP() << "no room for a sparse file of 2 GiB";
  const auto marks = Pattern(8192);
  ASSERT_EQ(pwrite(fd_, marks.data(), marks.size(), kLimit - 4096), 8192);

  // Sequential reads from 2 MiB before the mark to the end of the file.
  const int64_t kStart = kLimit - (int64_t{2} << 20);
  ASSERT_EQ(lseek(fd_, kStart, SEEK_SET), kStart);
  ASSERT_EQ(XioCreate(&h_, XIOF_READ), CP_OK);
  ASSERT_EQ(XioOpenSysHandle(h_, path.c_str(), 0, fd_), CP_OK);
  EXPECT_EQ(XioTell(h_), static_cast<int32_t>(kStart));
  std::vector<uint8_t> buf(65536 + 1000);  // chunks that do not align with the mark
  int64_t llPos = kStart;
  bool fMarksSeen = false;
  CPRC rc = CP_OK;
  while (rc == CP_OK) {
    int32_t cb = 0;
    rc = XioRead(h_, buf.data(), static_cast<int32_t>(buf.size()), &cb);
    if (llPos <= kLimit - 4096 && llPos + cb >= kLimit + 4096) {
      EXPECT_EQ(Slice(buf, static_cast<size_t>(kLimit - 4096 - llPos), 8192), marks);
      fMarksSeen = true;
    }
    llPos += cb;
    EXPECT_EQ(XioTell(h_), llPos <= INT32_MAX ? static_cast<int32_t>(llPos) : -1);
    EXPECT_EQ(xiotest::Tell64(h_), llPos);
  }
  EXPECT_EQ(rc, CPERR_NO_MORE_DATA);
  EXPECT_TRUE(fMarksSeen);
  EXPECT_EQ(llPos, kSize);
  // Seeks that would land beyond the 32-bit positions fail and stay put.
  EXPECT_EQ(XioSeek(h_, -10, 2), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(xiotest::Tell64(h_), kSize);
  EXPECT_EQ(XioSeek(h_, 0, 1), CPERR_OUT_OF_RANGE);
  EXPECT_EQ(xiotest::Tell64(h_), kSize);
  ASSERT_EQ(XiSeek64(h_, kLimit - 2, 0), CP_OK);
  EXPECT_EQ(XioReadShortBE(h_), (marks[4094] << 8) | marks[4095]);
  EXPECT_EQ(XioReadLongLE(h_), static_cast<uint32_t>(marks[4096] | marks[4097] << 8 | marks[4098] << 16 |
                                                     static_cast<uint32_t>(marks[4099]) << 24));
  EXPECT_EQ(XioTell(h_), -1);
  ASSERT_EQ(XioSeek(h_, 1000, 0), CP_OK);  // back into 32-bit range
  EXPECT_EQ(XioTell(h_), 1000);
  EXPECT_EQ(XioClose(h_), CP_OK);
  h_ = nullptr;

  // Sequential writes across the mark.
  const auto block = Pattern(3 << 20);
  ASSERT_EQ(lseek(fd_, kLimit - (int64_t{1} << 20), SEEK_SET), kLimit - (int64_t{1} << 20));
  HXIO w = nullptr;
  ASSERT_EQ(XioCreate(&w, XIOF_WRITE), CP_OK);
  ASSERT_EQ(XioOpenSysHandle(w, path.c_str(), 0, fd_), CP_OK);
  for (size_t off = 0; off < block.size(); off += 65536) {
    int32_t cb = 0;
    ASSERT_EQ(XioWrite(w, block.data() + off, 65536, &cb), CP_OK);
    EXPECT_EQ(cb, 65536);
  }
  EXPECT_EQ(XioWriteLongBE(w, 0xA1B2C3D4), 1u);
  EXPECT_EQ(XioTell(w), -1);
  EXPECT_EQ(xiotest::Tell64(w), kLimit + (int64_t{2} << 20) + 4);
  EXPECT_EQ(XioClose(w), CP_OK);
  std::vector<uint8_t> back(block.size() + 4);
  ASSERT_EQ(pread(fd_, back.data(), back.size(), kLimit - (int64_t{1} << 20)),
            static_cast<ssize_t>(back.size()));
  EXPECT_EQ(Slice(back, 0, block.size()), block);
  EXPECT_EQ(Slice(back, block.size(), 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

}  // namespace

namespace {

// A layer over no file would read nothing and write nowhere while reporting
// success, so file handle -1 is refused and nothing is pushed.
TEST(XioSysHandle, NoFileIsRefused) {
  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_WRITE), CP_OK);
  EXPECT_EQ(XioOpenSysHandle(h, "", 0, -1), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(XioWrite(h, "x", 1, nullptr), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(XioDestroy(h), CP_OK);
  EXPECT_EQ(XioClose(h), CPERR_NOT_INITIALIZED);
}

}  // namespace

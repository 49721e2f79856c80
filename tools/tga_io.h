// Buffered reading and writing on file descriptors that keep the errno of
// the first failure, so that a full disk is reported as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tga {

// Writes everything, retrying after EINTR; false with errno on failure.
bool WriteAll(int fd, const void *pData, size_t cb);
// Reads up to cb bytes, retrying after EINTR and short reads; the count read
// or -1 with errno.
ptrdiff_t ReadFull(int fd, void *pData, size_t cb);

class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd), buf_(kSize) {}
  void Write(const void *pData, size_t cb);
  void Flush();
  int error() const { return err_; }

 private:
  static constexpr size_t kSize = 1 << 16;
  int fd_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  int err_ = 0;
};

class FdReader {
 public:
  explicit FdReader(int fd) : fd_(fd), buf_(kSize) {}
  // Copies up to cb bytes; returns the count (less at the end of the file).
  size_t Read(void *pData, size_t cb);
  // Next byte or -1 at the end of the file (or on a read error).
  int Get();
  void Unget() { if (pos_ > 0) --pos_; }
  int error() const { return err_; }

 private:
  bool Fill();
  static constexpr size_t kSize = 1 << 16;
  int fd_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  int err_ = 0;
  bool eof_ = false;
};

}  // namespace tga

// Descriptor I/O helpers of the command-line host.
#include "tga_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tga {

// Moves bytes between memory and descriptors in two layers: loops that finish partial transfers,
// and 64 KiB buffers on top of them. Written data stays in the buffer until it is full and more
// arrives, or until Flush, so a writer needs a last Flush before error() tells the outcome. After
// a failure the writer drops what it is given.
bool WriteAll(int fd, const void *pData, size_t cb) {
  const uint8_t *p = static_cast<const uint8_t *>(pData);
  while (cb > 0) {
    ssize_t n = ::write(fd, p, cb);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A zero return sets no errno, so one is chosen here; FdWriter::Flush copies errno as the
      // reason.
      errno = ENOSPC;
      return false;
    }
    p += n;
    cb -= static_cast<size_t>(n);
  }
  return true;
}

ptrdiff_t ReadFull(int fd, void *pData, size_t cb) {
  uint8_t *p = static_cast<uint8_t *>(pData);
  size_t got = 0;
  while (got < cb) {
    ssize_t n = ::read(fd, p + got, cb - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ptrdiff_t>(got);
}

void FdWriter::Write(const void *pData, size_t cb) {
  if (err_ != 0) return;
  const uint8_t *p = static_cast<const uint8_t *>(pData);
  while (cb > 0) {
    if (used_ == buf_.size()) {
      Flush();
      if (err_ != 0) return;
    }
    size_t n = buf_.size() - used_;
    if (n > cb) n = cb;
    std::memcpy(buf_.data() + used_, p, n);
    used_ += n;
    p += n;
    cb -= n;
  }
}

void FdWriter::Flush() {
  if (err_ == 0 && used_ > 0 && !WriteAll(fd_, buf_.data(), used_)) err_ = errno;
  used_ = 0;
}

bool FdReader::Fill() {
  if (eof_) return false;
  ptrdiff_t n = ReadFull(fd_, buf_.data(), buf_.size());
  if (n < 0) {
    err_ = errno;
    eof_ = true;
    return false;
  }
  if (n == 0) eof_ = true;
  // At a clean end of file both positions become 0, so Unget after Get returned -1 has nothing to
  // step back over.
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  return n > 0;
}

size_t FdReader::Read(void *pData, size_t cb) {
  uint8_t *p = static_cast<uint8_t *>(pData);
  size_t got = 0;
  while (got < cb) {
    if (pos_ == len_ && !Fill()) break;
    size_t n = len_ - pos_;
    if (n > cb - got) n = cb - got;
    std::memcpy(p + got, buf_.data() + pos_, n);
    pos_ += n;
    got += n;
  }
  return got;
}

int FdReader::Get() {
  if (pos_ == len_ && !Fill()) return -1;
  return buf_[pos_++];
}

}  // namespace tga

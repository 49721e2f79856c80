// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into values, an anonymous in-memory file, a check that aborts loudly, and a
// per-process trace directory so that error records never land in the source
// or build tree. The targets build both as libFuzzer programs and, with
// replay_main.cpp, as plain programs that replay stored inputs.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// A failed expectation is a finding: print it and abort so that the fuzzer
// (or the replay test) stops with the input that caused it.
#define FZ_CHECK(cond)                                                            \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

#define FZ_CHECK_RC(rc, expected)                                                          \
  do {                                                                                     \
    const unsigned long fzGot = (rc), fzWant = (expected);                                 \
    if (fzGot != fzWant) {                                                                 \
      std::fprintf(stderr, "%s:%d: %s gave 0x%lx, expected 0x%lx\n", __FILE__, __LINE__, #rc, \
                   fzGot, fzWant);                                                         \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

// Consumes the fuzzer's bytes front to back; reads past the end give 0.
class FzInput {
 public:
  FzInput(const uint8_t *pb, size_t cb) : pb_(pb), cb_(cb) {}

  bool Empty() const { return cb_ == 0; }
  size_t Left() const { return cb_; }

  uint8_t Byte() {
    if (cb_ == 0) return 0;
    --cb_;
    return *pb_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  bool Bool() { return (Byte() & 1) != 0; }

  // A value in [0, n).
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : (n <= 256 ? Byte() % n : (n <= 65536 ? U16() % n : U32() % n)); }

  // Up to cbMax bytes, ended early by a NUL byte (which is consumed).
  std::string String(size_t cbMax) {
    std::string s;
    while (cb_ > 0 && s.size() < cbMax) {
      const uint8_t b = Byte();
      if (b == 0) break;
      s.push_back(static_cast<char>(b));
    }
    return s;
  }

  // Exactly n bytes (fewer at the end).
  std::vector<uint8_t> Bytes(size_t n) {
    if (n > cb_) n = cb_;
    std::vector<uint8_t> v(pb_, pb_ + n);
    pb_ += n;
    cb_ -= n;
    return v;
  }

  std::vector<uint8_t> Rest() { return Bytes(cb_); }

 private:
  const uint8_t *pb_;
  size_t cb_;
};

// A heap copy of a string in a block of exactly strlen + 1 bytes, so that the
// sanitizer sees any access behind the terminator.
class FzCString {
 public:
  explicit FzCString(const std::string &s) : p_(static_cast<char *>(std::malloc(s.size() + 1))) {
    FZ_CHECK(p_ != nullptr);
    std::memcpy(p_, s.c_str(), s.size() + 1);
  }
  ~FzCString() { std::free(p_); }
  FzCString(const FzCString &) = delete;
  FzCString &operator=(const FzCString &) = delete;
  char *get() const { return p_; }

 private:
  char *p_;
};

// An anonymous file holding the bytes, positioned at its start; -1 on failure.
inline int FzMemFile(const uint8_t *pb, size_t cb) {
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < cb) {
    const ssize_t n = write(fd, pb + done, cb - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// The whole content of a file descriptor, read from its start.
inline std::vector<uint8_t> FzFileContent(int fd) {
  std::vector<uint8_t> v;
  uint8_t ab[65536];
  off_t off = 0;
  for (;;) {
    const ssize_t n = pread(fd, ab, sizeof ab, off);
    if (n <= 0) break;
    v.insert(v.end(), ab, ab + n);
    off += n;
  }
  return v;
}

// Points the trace at a private temporary directory, once per process, and
// keeps the trace level from the environment out of the run. The directory
// lies under IFFTGA_FUZZ_TMP when that is set, else under /tmp; it is removed
// at a normal exit and left behind after a finding.
inline void FzQuietTrace() {
  static std::string dir;
  if (!dir.empty()) return;
  unsetenv("CPTRACE");
  const char *pszBase = std::getenv("IFFTGA_FUZZ_TMP");
  std::string tmpl = std::string(pszBase != nullptr && *pszBase ? pszBase : "/tmp") + "/ifftga-fuzz-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return;
  dir = tmpl;
  setenv("CPTRACEPATH", dir.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
}

// The libFuzzer start-up of a target that needs nothing beyond a quiet trace.
#define FZ_QUIET_TRACE_INITIALIZE()                 \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) { \
    FzQuietTrace();                                 \
    return 0;                                       \
  }

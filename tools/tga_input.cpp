// Inputs and outputs by name: format prefixes, standard input, and inputs
// that cannot seek, buffered in an anonymous memory file.
#include "tga_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tga_cli.h"
#include "tga_io.h"

namespace tga {

FileFormat SplitFormatPrefix(const std::string &arg, std::string *pName) {
  const size_t colon = arg.find(':');
  if (colon != std::string::npos && colon > 0 && arg.find('/') > colon) {
    const FileFormat f = FormatFromExtension(arg.substr(0, colon));
    if (f != FileFormat::kUnknown) {
      *pName = arg.substr(colon + 1);
      return f;
    }
  }
  *pName = arg;
  return FileFormat::kUnknown;
}

int CheckInputNames(const std::vector<std::string> &args, size_t inputs, const char *command, size_t *pStdinUses) {
  size_t stdinUses = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name;
    SplitFormatPrefix(args[i], &name);
    if (name.empty()) return UsageError("'" + args[i] + "' names a format but no file", command);
    if (i < inputs) stdinUses += name == "-" ? 1 : 0;
  }
  if (stdinUses > 1) return UsageError("standard input ('-') can be read only once", command);
  *pStdinUses = stdinUses;
  return 0;
}

std::string InputLabel(const std::string &name) { return name == "-" ? "standard input" : name; }
std::string OutputLabel(const std::string &name) { return name == "-" ? "standard output" : name; }

uint64_t StreamByteLimit(uint64_t maxPixels) {
  constexpr uint64_t kSlack = uint64_t{1} << 20;
  if (maxPixels > (UINT64_MAX - kSlack) / 8) return UINT64_MAX;
  return maxPixels * 8 + kSlack;
}

namespace {

// An anonymous file for the bytes of a stream: memory that the system may
// page out, seekable like a file, gone with its last descriptor. Where
// memfd_create is missing, an unlinked file in the temporary directory.
int AnonymousFile() {
  int fd = memfd_create("tga-input", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  const char *tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  return fd;
}

// Reads the stream to its end into an anonymous file, at most maxBytes.
int BufferStream(int src, uint64_t maxBytes, Status *st) {
  int fd = AnonymousFile();
  if (fd < 0) {
    *st = Status::Fail(Exit::kFailure, std::string("cannot hold the input in memory: ") + std::strerror(errno));
    return -1;
  }
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t total = 0;
  for (;;) {
    if (Interrupted()) {
      *st = Status::Fail(Exit::kInterrupted, "interrupted");
      close(fd);
      return -1;
    }
    ssize_t n = read(src, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *st = Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(errno));
      close(fd);
      return -1;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > maxBytes) {
      *st = Status::Fail(Exit::kRefused,
                         Format("refused: the input holds more than %llu bytes, the most an image within the pixel "
                                "limit takes (--max-pixels)",
                                static_cast<unsigned long long>(maxBytes)));
      close(fd);
      return -1;
    }
    if (!WriteAll(fd, chunk.data(), static_cast<size_t>(n))) {
      const int err = errno;
      *st = Status::Fail(Exit::kFailure, std::string("cannot hold the input in memory: ") + std::strerror(err));
      close(fd);
      return -1;
    }
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *st = Status::Fail(Exit::kFailure, std::string("cannot hold the input in memory: ") + std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int OpenInput(const std::string &path, uint64_t maxBytes, Status *st) {
  int fd = -1;
  if (path == "-") {
    fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  } else {
    do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR && !Interrupted());
  }
  if (fd < 0) {
    *st = Status::Fail(Exit::kUnreadable, std::string("cannot open: ") + std::strerror(errno));
    return -1;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    *st = Status::Fail(Exit::kUnreadable, std::string("cannot read: ") + std::strerror(errno));
    close(fd);
    return -1;
  }
  if (S_ISDIR(sb.st_mode)) {
    close(fd);
    *st = Status::Fail(Exit::kUnreadable, "cannot read: it is a directory");
    return -1;
  }
  // A file (also standard input redirected from one) is read from its
  // start, as any named file; the readers then seek in it themselves.
  if ((S_ISREG(sb.st_mode) || S_ISBLK(sb.st_mode)) && lseek(fd, 0, SEEK_SET) == 0) return fd;
  const int buffered = BufferStream(fd, maxBytes, st);
  close(fd);
  return buffered;
}

FileFormat SniffFd(int fd) {
  uint8_t b[18] = {};
  ssize_t n;
  do n = pread(fd, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  return SniffFormat(b, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace tga

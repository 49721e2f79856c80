// Temporary-file-and-rename output of the command-line host.
#include "tga_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tga {
namespace {
mode_t g_mode = 0644;
}

void OutputFile::InitMode() {
  mode_t old = umask(022);
  umask(old);
  g_mode = 0666 & ~old;
}

Status OutputFile::Open(const std::string &finalPath) {
  final_ = finalPath;
  if (finalPath == "-") {
    stdout_ = true;
    fd_ = STDOUT_FILENO;
    return Status::Ok();
  }
  size_t slash = finalPath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : finalPath.substr(0, slash);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (base.empty()) return Status::Fail(Exit::kUnwritable, "cannot write: the output name ends in '/'");
  struct stat st;
  if (stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Status::Fail(Exit::kUnwritable, "cannot write: the output is a directory");
  std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOSPC || err == EDQUOT) return Status::Fail(Exit::kDiskFull, "disk full: cannot create a file in " + dir);
    return Status::Fail(Exit::kUnwritable, "cannot create a file in " + dir + ": " + std::strerror(err));
  }
  fchmod(fd, g_mode);
  temp_ = name.data();
  fd_ = fd;
  return Status::Ok();
}

Status OutputFile::Commit() {
  if (stdout_) {
    fd_ = -1;
    return Status::Ok();
  }
  if (fd_ < 0) return Status::Fail(Exit::kUnwritable, "cannot write: no output open");
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) {
    int err = errno;
    Discard();
    if (err == ENOSPC || err == EDQUOT) return Status::Fail(Exit::kDiskFull, std::string("disk full (") + std::strerror(err) + ")");
    return Status::Fail(Exit::kUnwritable, std::string("cannot write: ") + std::strerror(err));
  }
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    int err = errno;
    Discard();
    return Status::Fail(Exit::kUnwritable, std::string("cannot rename the finished file into place: ") + std::strerror(err));
  }
  temp_.clear();
  return Status::Ok();
}

void OutputFile::Discard() {
  if (stdout_) {
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace tga

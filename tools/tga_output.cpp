// Output files of the command-line host: temporary file and rename for
// regular files, in-place writing for everything else, links kept.
#include "tga_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tga {
namespace {

mode_t g_mode = 0644;

std::string DirName(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the user may write the file itself (not only replace it through
// its directory). Root passes every permission check of the system, so for
// root a file without any write bit counts as read-only, as for everyone
// else a file without the write bit of their class.
bool MayWrite(const std::string &path, const struct stat &st) {
  if (geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  return errno != EACCES;  // other reasons (a read-only file system) show at the rename
}

const char *KindOf(mode_t m) {
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

}  // namespace

void OutputFile::InitMode() {
  mode_t old = umask(022);
  umask(old);
  g_mode = 0666 & ~old;
}

bool ResolveLinks(const std::string &path, std::string *pTarget, int *pErr) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *pTarget = p;
      return true;
    }
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      *pErr = errno;
      return false;
    }
    std::string link(buf.data(), static_cast<size_t>(n));
    if (link.empty()) {
      *pErr = ENOENT;
      return false;
    }
    p = link[0] == '/' ? link : DirName(p) + "/" + link;
  }
  *pErr = ELOOP;
  return false;
}

Status OutputFile::Open(const std::string &finalPath, bool force) {
  final_ = finalPath;
  if (finalPath == "-") {
    stdout_ = direct_ = true;
    fd_ = STDOUT_FILENO;
    return Status::Ok();
  }
  if (BaseName(finalPath).empty()) return Status::Fail(Exit::kUnwritable, "cannot write: the output name ends in '/'");
  // A link stays as it is; the file it names receives the output.
  std::string target;
  int err = 0;
  if (!ResolveLinks(finalPath, &target, &err))
    return Status::Fail(Exit::kUnwritable, std::string("cannot follow the symbolic link: ") + std::strerror(err));
  final_ = target;

  struct stat st;
  const bool exists = lstat(target.c_str(), &st) == 0;
  // A name longer than the file system takes fails now, not after the
  // conversion at the rename.
  if (!exists && errno == ENAMETOOLONG)
    return Status::Fail(Exit::kUnwritable, std::string("cannot create the file: ") + std::strerror(ENAMETOOLONG));
  if (exists && S_ISDIR(st.st_mode)) return Status::Fail(Exit::kUnwritable, "cannot write: the output is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // Written in place: renaming over it would replace the FIFO or device
    // node with a regular file.
    int fd;
    do fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR && !Interrupted());
    if (fd < 0) {
      if (Interrupted()) return Status::Fail(Exit::kInterrupted, "interrupted");
      err = errno;
      if (err == ENXIO && S_ISSOCK(st.st_mode)) return Status::Fail(Exit::kUnwritable, "cannot write: the output is a socket");
      return Status::Fail(Exit::kUnwritable, std::string("cannot open ") + KindOf(st.st_mode) + ": " + std::strerror(err));
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) {
      close(fd);
      return Status::Fail(Exit::kUnwritable, "cannot write: the output changed while it was opened");
    }
    fd_ = fd;
    direct_ = true;
    return Status::Ok();
  }
  if (exists && !force && !MayWrite(target, st))
    return Status::Fail(Exit::kUnwritable, "cannot write: the file is read-only (--force replaces it)");

  const std::string dir = DirName(target);
  // ".NAME.tmp-XXXXXX" says whose it is; for a name that leaves no room for
  // the 12 more characters within the file system's limit, a short name.
  std::vector<char> name;
  int fd = -1;
  for (const std::string &tmpl : {dir + "/." + BaseName(target) + ".tmp-XXXXXX", dir + "/.tga-tmp-XXXXXX"}) {
    name.assign(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) break;
  }
  if (fd < 0) {
    err = errno;
    if (err == ENOSPC || err == EDQUOT) return Status::Fail(Exit::kDiskFull, "disk full: cannot create a file in " + dir);
    return Status::Fail(Exit::kUnwritable, "cannot create a file in " + dir + ": " + std::strerror(err));
  }
  if (exists) {
    // The replacement keeps the old file's owner (where we may give it) and
    // permission bits; set-id bits are not carried over to new contents.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      if (fchown(fd, geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not allowed to give the group: the file keeps ours.
      }
    }
    fchmod(fd, st.st_mode & 0777);
  } else {
    fchmod(fd, g_mode);
  }
  temp_ = name.data();
  fd_ = fd;
  replacing_ = exists;
  return Status::Ok();
}

Status OutputFile::Commit() {
  if (stdout_) {
    fd_ = -1;
    return Status::Ok();
  }
  if (fd_ < 0) return Status::Fail(Exit::kUnwritable, "cannot write: no output open");
  // A file that replaces another reaches the disk before the rename does:
  // else a power loss after the rename can leave an empty file where the
  // old one was. A new name loses nothing that way and is not synced.
  int rc = 0;
  if (!direct_ && replacing_) {
    while ((rc = fsync(fd_)) != 0 && errno == EINTR) {
    }
  }
  if (rc != 0) {
    int err = errno;
    Discard();
    return WriteError(err, final_);
  }
  rc = close(fd_);
  fd_ = -1;
  if (rc != 0) {
    int err = errno;
    Discard();
    return WriteError(err, final_);
  }
  if (direct_) return Status::Ok();
  if (rename(temp_.c_str(), final_.c_str()) != 0) {
    int err = errno;
    Discard();
    return Status::Fail(Exit::kUnwritable, std::string("cannot rename the finished file into place: ") + std::strerror(err));
  }
  temp_.clear();
  if (replacing_) {
    // The rename itself, made durable. The new contents are in place
    // either way, so a directory that cannot be synced is not a failure.
    int dfd = open(DirName(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      while (fsync(dfd) != 0 && errno == EINTR) {
      }
      close(dfd);
    }
  }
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

// An output file of the command-line host, written so that nothing that was
// there is destroyed:
// - a regular file (or a new name) is written to a temporary file in the
//   same directory and renamed over the final name only when complete; an
//   existing file keeps its permission bits, and one the user may not write
//   is refused unless forced; a replacement is synced to the disk before
//   the rename and its directory after it, so a power loss leaves the old
//   file or the new one, never an empty one;
// - a symbolic link stays: the file it points to (also through a chain of
//   links, also a name that does not exist yet) is the final name;
// - anything else that exists (a FIFO, a device such as /dev/null, a
//   socket) is written in place, never renamed over or truncated;
// - "-" is standard output, written directly.
#pragma once

#include <string>

#include "tga_common.h"

namespace tga {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // force: replace a regular file that the user has no write permission for.
  Status Open(const std::string &finalPath, bool force = false);
  int fd() const { return fd_; }
  // Written in place (standard output, a FIFO, a device): what was written
  // cannot be taken back.
  bool inPlace() const { return direct_; }
  // Closes the output; a temporary file is renamed to the final name.
  Status Commit();
  // Closes the output and removes the temporary file, if there is one (what
  // was written in place to a FIFO or device cannot be taken back).
  void Discard();

  // Permission bits that new files get (0666 less the umask), read once at start.
  static void InitMode();

 private:
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  bool direct_ = false;  // standard output or a non-regular file written in place
  bool stdout_ = false;
  bool replacing_ = false;  // the temporary file replaces an existing file (synced before the rename)
};

// Follows a chain of symbolic links from `path` to the name that is not a
// link (which need not exist). Relative link targets are taken from the
// link's directory. False after too many links (a loop) or an unreadable link.
bool ResolveLinks(const std::string &path, std::string *pTarget, int *pErr);

}  // namespace tga

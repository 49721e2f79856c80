// An output file that appears under its final name only when complete: the
// data goes to a temporary file in the same directory, which is renamed over
// the final name at the end and removed on failure or abort. "-" writes to
// standard output directly.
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

  Status Open(const std::string &finalPath);
  int fd() const { return fd_; }
  // Closes and renames the temporary file to the final name.
  Status Commit();
  // Closes and removes the temporary file (nothing for standard output).
  void Discard();

  // Permission bits that new files get (0666 less the umask), read once at start.
  static void InitMode();

 private:
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  bool stdout_ = false;
};

}  // namespace tga

// Shared pieces of the command-line host: exit codes, the result of one
// step, the interrupt flag and the console lock that keeps error lines and
// the progress bar from mixing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tga {

// Exit codes of the program (documented in the README). A batch exits with
// the code of the first input, in argument order, that failed.
enum class Exit : int {
  kOk = 0,
  kFailure = 1,       // anything not listed below (out of memory, a module fault)
  kUsage = 2,         // bad command line
  kModule = 3,        // the module could not be loaded
  kNotTarga = 4,      // input is not Targa data (nor PNG or PNM)
  kTruncated = 5,     // input ends before its image data does
  kUnsupported = 6,   // pixel depth or image kind the module cannot deliver
  kRefused = 7,       // the module (or Targa itself) refused the image's attributes
  kUnreadable = 8,    // input cannot be opened or read, or is corrupt
  kUnwritable = 9,    // output cannot be created, written or renamed
  kDiskFull = 10,     // output device or file system is full
  kInterrupted = 130, // stopped by Ctrl-C (SIGINT) or SIGTERM
  kBrokenPipe = 141   // the reader of standard output (or of a pipe output) went away: no message
};

// Outcome of a step: kOk, or a code with the reason in words. The reason
// never names the file; the caller puts the file name in front.
struct Status {
  Exit code = Exit::kOk;
  std::string reason;
  bool ok() const { return code == Exit::kOk; }
  static Status Ok() { return {}; }
  static Status Fail(Exit c, std::string r) { return {c, std::move(r)}; }
};

// Set by SIGINT/SIGTERM; the module's progress callback turns it into the
// abort flag, host-side loops check it between rows.
extern std::atomic<int> g_interrupted;
inline bool Interrupted() { return g_interrupted.load(std::memory_order_relaxed) != 0; }

// Reason text for an errno value of a failed write, and the exit code that
// goes with it (ENOSPC and EDQUOT are a full disk, EPIPE a reader that went
// away, which the program does not report, as a program ended by SIGPIPE).
// Like every reason, the text leaves the output's name (`what`) to the
// message line.
Status WriteError(int err, const std::string &what);

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Lines that the program prints on stderr while a progress bar may be shown.
void PrintErrorLine(const std::string &line);

}  // namespace tga

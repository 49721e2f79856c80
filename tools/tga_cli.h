// The commands of the command-line host and what they share: the parsed
// command line, usage errors and opening an input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tga_common.h"
#include "tga_image.h"
#include "tga_input.h"

namespace tga {

// The command line: the command, its arguments and every option.
struct Options {
  std::string command;
  std::vector<std::string> args;
  std::string modulePath;
  std::string outDir;
  std::string format;
  bool json = false;
  std::string compress = "auto";  // auto, rle or raw
  bool compressGiven = false;
  bool noAlpha = false;
  bool greyMap = false;
  std::string origin;  // top-left, bottom-left; empty: a Targa input's own, else bottom-left
  bool flip = false;   // rows top to bottom
  bool flop = false;   // pixels of each row left to right
  bool force = false;
  bool quiet = false;
  bool progress = false;
  bool help = false;
  bool version = false;
  int jobs = 0;
  int pngLevel = -1;  // --png-level; -1: the default
  uint64_t maxPixels = Limits::kDefaultMaxPixels;
  bool maxPixelsGiven = false;
};

// Prints the message and the hint to the command's help; the exit code of a
// usage error.
int UsageError(const std::string &msg, const std::string &command);

// Writes help or version text to standard output; the exit code (a write
// that fails is an error, said on stderr; a reader that went away is not).
int PrintText(const char *text);

// The commands; each returns the program's exit code.
extern const char kInfoHelp[];
extern const char kConvertHelp[];
int CmdInfo(const Options &o);
int CmdConvert(const Options &o);

}  // namespace tga

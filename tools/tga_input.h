// Naming and opening the program's inputs and outputs: a format prefix as
// ImageMagick writes it ("png:-", "tga:out.bin"), "-" for standard input or
// output, and inputs that cannot seek (pipes, FIFOs, process substitution,
// /dev/stdin), which are read into memory first so that every reader can
// seek in them as in a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tga_common.h"
#include "tga_image.h"

namespace tga {

// Splits "fmt:rest" when fmt names a format the program has (the names of
// FormatFromName, any case); otherwise the whole argument is the name and
// the format is kUnknown. "./png:x" names a file called "png:x".
FileFormat SplitFormatPrefix(const std::string &arg, std::string *pName);

// Checks the input names of a command: every prefix names a file too, and
// standard input ("-") is read at most once among the first `inputs`
// arguments (the others are outputs). 0 with the count of "-" in
// *pStdinUses, or the usage error's exit code.
int CheckInputNames(const std::vector<std::string> &args, size_t inputs, const char *command, size_t *pStdinUses);

// How a name appears in messages: "standard input" or "standard output"
// for "-", else the name as given.
std::string InputLabel(const std::string &name);
std::string OutputLabel(const std::string &name);

// The most bytes an input that cannot seek may hold: what the largest image
// that the pixel limit admits takes uncompressed at 8 bytes a pixel (16-bit
// RGBA), plus 1 MiB for colour maps, metadata and packet overhead. A
// header's claims never raise it.
uint64_t StreamByteLimit(uint64_t maxPixels);

// Opens an input for reading: a regular file or block device as it is,
// "-" (standard input) and anything else that cannot seek read up to
// maxBytes into an anonymous memory file. A directory is refused. -1 with
// the reason in *st.
int OpenInput(const std::string &path, uint64_t maxBytes, Status *st);

// The format of an open input by its first bytes.
FileFormat SniffFd(int fd);

}  // namespace tga

// tga: inspect and convert Targa images through the Targa filter module,
// loaded at run time as an image application loads it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tga_common.h"
#include "tga_image.h"
#include "tga_module.h"
#include "tga_output.h"
#include "tga_progress.h"
#include "tga_targa.h"

#ifndef TGA_VERSION
#define TGA_VERSION "1.0.0"
#endif

namespace tga {
namespace {

const char kMainHelp[] =
    "Usage: tga [OPTIONS] COMMAND [ARGS]\n"
    "Inspect and convert TrueVision Targa (TGA) images through the Targa filter module.\n"
    "\n"
    "Commands:\n"
    "  info FILE...             show the Targa header fields and the module's attributes\n"
    "  convert IN OUT           convert TGA to PNG or PNM, or PNG/PNM to TGA\n"
    "  convert IN... -o DIR     convert many files into a directory\n"
    "  help [COMMAND]           show help for a command\n"
    "\n"
    "Options:\n"
    "  --module PATH            load the module from PATH (default: $IFFTGA_MODULE, then\n"
    "                           beside the program, then the installed library directory)\n"
    "  -q, --quiet              no progress bar, summary or notes\n"
    "  --progress               show the progress bar even when stderr is not a terminal\n"
    "  -h, --help               show this help\n"
    "  --version                show the version\n"
    "\n"
    "Exit codes: 0 ok, 1 other failure, 2 usage, 3 module not loaded, 4 not Targa data,\n"
    "5 truncated, 6 unsupported depth, 7 refused attributes, 8 unreadable input,\n"
    "9 unwritable output, 10 disk full, 130 interrupted. A batch exits with the code of\n"
    "the first file (in argument order) that failed.\n";

const char kInfoHelp[] =
    "Usage: tga info [--json] FILE...\n"
    "Shows whether each file is Targa data, its header fields (image type, colour map,\n"
    "origin, interleave, ID length) and the attributes the module reports (size, bits per\n"
    "pixel, colour type, compression and its name, bytes per line, colour map size).\n"
    "PNG and PNM files are described with what a conversion to Targa would reduce.\n"
    "\n"
    "Options:\n"
    "  --json                   print a JSON array with one object per file\n"
    "  -h, --help               show this help\n";

const char kConvertHelp[] =
    "Usage: tga convert [OPTIONS] IN OUT\n"
    "       tga convert [OPTIONS] IN... -o DIR\n"
    "       tga convert [OPTIONS] IN... DIR\n"
    "Converts Targa to PNG or PNM (PGM for 8-bit grey, PPM otherwise; colour-mapped images\n"
    "expanded through the colour map), and PNG or PNM to Targa: grey to type 3/11, palette\n"
    "to 1/9 with its colour map, true colour to 2/10. The output format follows OUT's\n"
    "extension (.tga, .png, .pnm/.pgm/.ppm) or --format; OUT '-' writes to standard output.\n"
    "In a directory, TGA inputs become .png and other inputs .tga unless --format says.\n"
    "Output appears under its final name only when complete.\n"
    "\n"
    "Options:\n"
    "  --rle                    write run-length encoded Targa (the default)\n"
    "  --raw                    write uncompressed Targa\n"
    "  -f, --format FMT         output format: tga, png or pnm\n"
    "  -o, --output-dir DIR     write into DIR (created when missing)\n"
    "  -j, --jobs N             convert N files at a time (default: number of processors);\n"
    "                           fewer files than N share the N threads for PNG output\n"
    "  --png-level N            PNG compression, 0 (none, fastest) to 12 (smallest);\n"
    "                           default 5\n"
    "  -h, --help               show this help\n";

struct Options {
  std::string command;
  std::vector<std::string> args;
  std::string modulePath;
  std::string outDir;
  std::string format;
  bool json = false;
  bool raw = false;
  bool quiet = false;
  bool progress = false;
  bool help = false;
  bool version = false;
  int jobs = 0;
  int pngLevel = -1;  // -1: the default
};

int UsageError(const std::string &msg, const std::string &command) {
  std::fprintf(stderr, "tga: %s\n", msg.c_str());
  std::fprintf(stderr, "Try 'tga %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
  return static_cast<int>(Exit::kUsage);
}

// Returns -1 on success, else the exit code of a usage error.
int ParseArgs(int argc, char **argv, Options *o) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const std::string &name, std::string *out) -> bool {
      size_t eq = a.find('=');
      if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
        *out = a.substr(eq + 1);
        return true;
      }
      if (a.size() > 2 && a[0] == '-' && a[1] != '-') {  // -j4
        *out = a.substr(2);
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      (void)name;
      return true;
    };
    auto is = [&](const char *shortName, const char *longName) {
      if (longName != nullptr && (a == longName || a.rfind(std::string(longName) + "=", 0) == 0)) return true;
      if (shortName != nullptr && a.rfind(shortName, 0) == 0) return true;
      return false;
    };
    if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
      if (o->command.empty())
        o->command = a;
      else
        o->args.push_back(a);
      continue;
    }
    std::string v;
    if (a == "--") {
      endOfOptions = true;
    } else if (a == "-h" || a == "--help") {
      o->help = true;
    } else if (a == "--version") {
      o->version = true;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (a == "--progress") {
      o->progress = true;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (a == "--rle") {
      o->raw = false;
    } else if (is(nullptr, "--module")) {
      if (!value("--module", &o->modulePath)) return UsageError("option '--module' needs a path", o->command);
    } else if (is("-o", "--output-dir")) {
      if (!value("--output-dir", &o->outDir) || o->outDir.empty())
        return UsageError("option '--output-dir' needs a directory", o->command);
    } else if (is("-f", "--format")) {
      if (!value("--format", &o->format)) return UsageError("option '--format' needs tga, png or pnm", o->command);
      if (o->format != "tga" && o->format != "png" && o->format != "pnm")
        return UsageError("unknown format '" + o->format + "' (tga, png or pnm)", o->command);
    } else if (is(nullptr, "--png-level")) {
      if (!value("--png-level", &v)) return UsageError("option '--png-level' needs a number", o->command);
      char *end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 0 || n > 12)
        return UsageError("invalid PNG level '" + v + "' (0 to 12)", o->command);
      o->pngLevel = static_cast<int>(n);
    } else if (is("-j", "--jobs")) {
      if (!value("--jobs", &v)) return UsageError("option '--jobs' needs a number", o->command);
      char *end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1 || n > kMaxSlots)
        return UsageError(Format("invalid job count '%s' (1 to %d)", v.c_str(), kMaxSlots), o->command);
      o->jobs = static_cast<int>(n);
    } else {
      return UsageError("unknown option '" + a + "'", o->command);
    }
  }
  return -1;
}

void OnSignal(int) { g_interrupted.store(1, std::memory_order_relaxed); }

void InstallSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes the write fail with EFBIG, reported like any
  // other failed write, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
}

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += Format("\\u%04x", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonNotes(const std::vector<std::string> &notes) {
  std::string out = "[";
  for (size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "") + JsonString(notes[i]);
  return out + "]";
}

const char *ReasonKey(Exit e) {
  switch (e) {
    case Exit::kNotTarga: return "not-targa";
    case Exit::kTruncated: return "truncated";
    case Exit::kUnsupported: return "unsupported-depth";
    case Exit::kRefused: return "refused-attributes";
    case Exit::kUnreadable: return "unreadable-input";
    case Exit::kUnwritable: return "unwritable-output";
    case Exit::kDiskFull: return "disk-full";
    case Exit::kInterrupted: return "interrupted";
    case Exit::kModule: return "module";
    default: return "failure";
  }
}

int OpenInput(const std::string &path, Status *st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *st = Status::Fail(Exit::kUnreadable, std::string("cannot open: ") + std::strerror(errno));
    return -1;
  }
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
    close(fd);
    *st = Status::Fail(Exit::kUnreadable, "cannot read: it is a directory");
    return -1;
  }
  return fd;
}

FileFormat SniffFd(int fd) {
  uint8_t b[18] = {};
  ssize_t n = pread(fd, b, sizeof b, 0);
  return SniffFormat(b, n > 0 ? static_cast<size_t>(n) : 0);
}

// ---- info -----------------------------------------------------------------

int CmdInfo(const Options &o) {
  if (o.args.empty()) return UsageError("info needs at least one file", "info");
  Exit first = Exit::kOk;
  std::vector<std::string> json;
  for (const std::string &path : o.args) {
    if (Interrupted()) {
      first = Exit::kInterrupted;
      break;
    }
    Status st;
    std::string text, obj;
    int fd = OpenInput(path, &st);
    if (fd >= 0) {
      FileFormat f = SniffFd(fd);
      if (f == FileFormat::kPng || f == FileFormat::kPnm) {
        ForeignInfo fi;
        st = f == FileFormat::kPng ? InfoPng(fd, &fi) : InfoPnm(fd, &fi);
        if (st.ok()) {
          const char *target = fi.kind == Kind::kGray ? "type 3/11 (grey), 8 bits per pixel"
                               : fi.kind == Kind::kPalette ? "type 1/9 (colour-mapped), 8 bits per pixel"
                                                           : "type 2/10 (true colour), 24 bits per pixel";
          text = Format("%s: %s image, not Targa data\n  image:      %u x %u, %d-bit %s\n  converts to: Targa %s\n",
                        path.c_str(), FormatName(f), fi.width, fi.height, fi.bitDepth, fi.colour.c_str(), target);
          for (const auto &n : fi.notes) text += "  reduced:    " + n + "\n";
          obj = Format("{\"file\": %s, \"targa\": false, \"format\": \"%s\", \"width\": %u, \"height\": %u, "
                       "\"bit_depth\": %d, \"colour\": \"%s\", \"converts_to\": \"%s\", \"notes\": %s}",
                       JsonString(path).c_str(), FormatName(f), fi.width, fi.height, fi.bitDepth, fi.colour.c_str(),
                       KindName(fi.kind), JsonNotes(fi.notes).c_str());
        }
      } else {
        TgaHeader h;
        TgaAttrs a;
        st = LoadTga(fd, 0, &h, &a, nullptr);
        if (st.ok()) {
          std::vector<std::string> notes = TgaNotes(h);
          const char *origin = h.TopToBottom() ? (h.RightToLeft() ? "top-right" : "top-left")
                                               : (h.RightToLeft() ? "bottom-right" : "bottom-left");
          text = Format(
              "%s: Targa data\n"
              "  header:     image type %d (%s), ID length %d\n"
              "  colour map: type %d, first entry %u, length %u, entry size %d bits\n"
              "  image:      %u x %u, pixel depth %d, attribute bits %d\n"
              "  origin:     x %u, y %u, first pixel %s, interleave %d\n"
              "  module:     %d x %d, %d bits per pixel, colour type %d (%s)\n"
              "              compression %d %s (%s), %d bytes per line, colour map %d entries\n",
              path.c_str(), h.imageType, TgaImageTypeName(h.imageType), h.idLength, h.colorMapType, h.colorMapFirst,
              h.colorMapLength, h.colorMapEntrySize, h.width, h.height, h.pixelDepth, h.AttributeBits(), h.xOrigin,
              h.yOrigin, origin, h.Interleave(), a.width, a.height, a.bitsPerPixel, a.colorType,
              ColorTypeName(a.colorType), a.compression, a.compressionName.c_str(), a.compressionDescription.c_str(),
              a.bytesPerLine, a.colorMapEntries);
          for (const auto &n : notes) text += "  reduced:    " + n + "\n";
          obj = Format(
              "{\"file\": %s, \"targa\": true, \"format\": \"Targa\", "
              "\"header\": {\"id_length\": %d, \"color_map_type\": %d, \"image_type\": %d, \"image_type_name\": %s, "
              "\"color_map_first\": %u, \"color_map_length\": %u, \"color_map_entry_size\": %d, "
              "\"x_origin\": %u, \"y_origin\": %u, \"width\": %u, \"height\": %u, \"pixel_depth\": %d, "
              "\"attribute_bits\": %d, \"right_to_left\": %s, \"top_to_bottom\": %s, \"interleave\": %d}, "
              "\"module\": {\"width\": %d, \"height\": %d, \"bits_per_pixel\": %d, \"color_type\": %d, "
              "\"color_type_name\": \"%s\", \"compression\": %d, \"compression_name\": %s, "
              "\"compression_description\": %s, \"bytes_per_line\": %d, \"color_map_entries\": %d}, \"notes\": %s}",
              JsonString(path).c_str(), h.idLength, h.colorMapType, h.imageType,
              JsonString(TgaImageTypeName(h.imageType)).c_str(), h.colorMapFirst, h.colorMapLength,
              h.colorMapEntrySize, h.xOrigin, h.yOrigin, h.width, h.height, h.pixelDepth, h.AttributeBits(),
              h.RightToLeft() ? "true" : "false", h.TopToBottom() ? "true" : "false", h.Interleave(), a.width,
              a.height, a.bitsPerPixel, a.colorType, ColorTypeName(a.colorType), a.compression,
              JsonString(a.compressionName).c_str(), JsonString(a.compressionDescription).c_str(), a.bytesPerLine,
              a.colorMapEntries, JsonNotes(notes).c_str());
        }
      }
      close(fd);
    }
    if (!st.ok()) {
      PrintErrorLine("tga: " + path + ": " + st.reason);
      obj = Format("{\"file\": %s, \"error\": %s, \"reason\": \"%s\", \"exit_code\": %d}", JsonString(path).c_str(),
                   JsonString(st.reason).c_str(), ReasonKey(st.code), static_cast<int>(st.code));
      if (first == Exit::kOk) first = st.code;
    }
    if (o.json)
      json.push_back(obj);
    else
      std::fputs(text.c_str(), stdout);
  }
  if (o.json) {
    std::fputs("[\n", stdout);
    for (size_t i = 0; i < json.size(); ++i) std::printf("  %s%s\n", json[i].c_str(), i + 1 < json.size() ? "," : "");
    std::fputs("]\n", stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Status w = WriteError(errno, "standard output");
    PrintErrorLine("tga: -: " + w.reason);
    if (first == Exit::kOk) first = w.code;
  }
  return static_cast<int>(first);
}

// ---- convert --------------------------------------------------------------

struct Job {
  std::string in;
  std::string out;        // final name; for pnm in a directory the extension is chosen later
  bool pnmDir = false;    // out is a stem: add .pgm or .ppm when the image is known
  FileFormat outFormat = FileFormat::kUnknown;
  Status status;          // preset when planning already failed
  std::string subject;    // the file the failure is about
  bool done = false;
};

// `img` is the worker's image, kept from file to file so that its pixel
// block is reused.
void RunJob(const Options &o, Job *job, int slot, Image &img, const PngSettings &png) {
  Status st;
  img.Clear();
  int fd = OpenInput(job->in, &st);
  job->subject = job->in;
  if (fd < 0) {
    job->status = st;
    return;
  }
  FileFormat inFormat = SniffFd(fd);
  if (inFormat == FileFormat::kPng) {
    st = ReadPng(fd, &img);
  } else if (inFormat == FileFormat::kPnm) {
    st = ReadPnm(fd, &img);
  } else {
    TgaHeader h;
    TgaAttrs a;
    st = LoadTga(fd, slot, &h, &a, &img, job->outFormat == FileFormat::kTga);
  }
  close(fd);
  if (!st.ok()) {
    job->status = st;
    return;
  }
  if (!o.quiet)
    for (const auto &n : img.notes) PrintErrorLine("tga: " + job->in + ": note: " + n);
  if (Interrupted()) {
    job->status = Status::Fail(Exit::kInterrupted, "interrupted");
    return;
  }
  std::string out = job->out;
  if (job->pnmDir) out += img.kind == Kind::kGray ? ".pgm" : ".ppm";
  job->subject = out;
  OutputFile file;
  st = file.Open(out);
  if (!st.ok()) {
    job->status = st;
    return;
  }
  const std::string what = out == "-" ? "standard output" : out;
  switch (job->outFormat) {
    case FileFormat::kPng: st = WritePng(file.fd(), img, what, png); break;
    case FileFormat::kPnm: st = WritePnm(file.fd(), img, what); break;
    default: st = SaveTga(file.fd(), img, !o.raw, slot, what); break;
  }
  if (st.ok() && Interrupted()) st = Status::Fail(Exit::kInterrupted, "interrupted");
  if (st.ok()) st = file.Commit();
  if (!st.ok()) {
    file.Discard();
    job->status = st;
    if (st.code != Exit::kUnwritable && st.code != Exit::kDiskFull) job->subject = job->in;
    return;
  }
  job->out = out;
}

FileFormat ParseFormat(const std::string &f) {
  if (f == "tga") return FileFormat::kTga;
  if (f == "png") return FileFormat::kPng;
  if (f == "pnm") return FileFormat::kPnm;
  return FileFormat::kUnknown;
}

bool IsDirectory(const std::string &p) {
  struct stat sb;
  return stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The format an input becomes when nothing names the output format.
FileFormat DefaultTarget(const std::string &in) {
  Status st;
  int fd = OpenInput(in, &st);
  FileFormat f = FileFormat::kUnknown;
  if (fd >= 0) {
    f = SniffFd(fd);
    close(fd);
  } else {
    f = FormatFromName(in);
  }
  return f == FileFormat::kPng || f == FileFormat::kPnm ? FileFormat::kTga : FileFormat::kPng;
}

int CmdConvert(const Options &o) {
  std::vector<Job> jobs;
  std::string dir = o.outDir;
  std::vector<std::string> inputs = o.args;
  if (dir.empty() && inputs.size() >= 2 && IsDirectory(inputs.back())) {
    dir = inputs.back();
    inputs.pop_back();
  }
  const FileFormat forced = ParseFormat(o.format);
  const bool batch = !dir.empty();
  if (batch) {
    if (inputs.empty()) return UsageError("convert needs at least one input", "convert");
    if (!IsDirectory(dir) && mkdir(dir.c_str(), 0777) != 0) {
      PrintErrorLine("tga: " + dir + ": cannot create the output directory: " + std::strerror(errno));
      return static_cast<int>(Exit::kUnwritable);
    }
    std::map<std::string, std::string> taken;  // output stem -> input
    for (const std::string &in : inputs) {
      Job j;
      j.in = in;
      j.outFormat = forced != FileFormat::kUnknown ? forced : DefaultTarget(in);
      size_t slash = in.rfind('/');
      std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
      size_t dot = base.rfind('.');
      if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
      std::string stem = dir + (dir.back() == '/' ? "" : "/") + base;
      j.pnmDir = j.outFormat == FileFormat::kPnm;
      j.out = j.pnmDir ? stem : stem + (j.outFormat == FileFormat::kPng ? ".png" : ".tga");
      std::string key = stem + (j.outFormat == FileFormat::kPng ? ".png" : j.pnmDir ? ".pnm" : ".tga");
      auto it = taken.find(key);
      if (it != taken.end()) {
        j.status = Status::Fail(Exit::kUnwritable, "output name " + j.out + " is already the output of " + it->second);
        j.subject = in;
      } else {
        taken[key] = in;
      }
      jobs.push_back(std::move(j));
    }
  } else {
    if (inputs.size() != 2)
      return UsageError(inputs.size() < 2 ? "convert needs an input and an output (or -o DIR)"
                                          : "convert of several inputs needs -o DIR or a directory as the last argument",
                        "convert");
    Job j;
    j.in = inputs[0];
    j.out = inputs[1];
    j.outFormat = forced != FileFormat::kUnknown ? forced : FormatFromName(j.out);
    if (j.outFormat == FileFormat::kUnknown) {
      if (j.out != "-")
        return UsageError("cannot tell the output format from '" + j.out + "' (use --format)", "convert");
      j.outFormat = DefaultTarget(j.in);
    }
    jobs.push_back(std::move(j));
  }

  const bool terminal = isatty(STDERR_FILENO) != 0;
  const bool show = !o.quiet && (o.progress || terminal);
  const int threads = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int workers = std::min<int>(threads, static_cast<int>(jobs.size()));
  workers = std::min(workers, kMaxSlots);
  // Threads that no file takes deflate bands of the files' PNG output: one
  // large image uses them all.
  PngSettings png;
  png.threads = std::max(1, threads / std::max(1, workers));
  if (o.pngLevel >= 0) png.level = o.pngLevel;

  auto start = std::chrono::steady_clock::now();
  ProgressBegin(static_cast<int>(jobs.size()), show);
  // Several jobs take the largest inputs first, so that a long file does not
  // start last while the other jobs run out of work. One job keeps the
  // order of the arguments.
  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (workers > 1) {
    std::vector<off_t> sizes(jobs.size(), 0);
    for (size_t i = 0; i < jobs.size(); ++i) {
      struct stat sb;
      if (stat(jobs[i].in.c_str(), &sb) == 0) sizes[i] = sb.st_size;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  }
  std::atomic<size_t> next{0};
  auto worker = [&](int slot) {
    Image img;
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= jobs.size() || Interrupted()) break;
      Job &j = jobs[order[i]];
      if (j.status.ok()) RunJob(o, &j, slot, img, png);
      j.done = true;
      if (!j.status.ok() && j.status.code != Exit::kInterrupted)
        PrintErrorLine("tga: " + j.subject + ": " + j.status.reason);
      ProgressFileDone(slot);
    }
  };
  std::vector<std::thread> pool;
  for (int s = 1; s < workers; ++s) pool.emplace_back(worker, s);
  worker(0);
  for (auto &t : pool) t.join();
  ProgressEnd();

  if (Interrupted()) {
    PrintErrorLine("tga: interrupted; unfinished outputs were removed");
    return static_cast<int>(Exit::kInterrupted);
  }
  Exit first = Exit::kOk;
  size_t failed = 0;
  for (const Job &j : jobs) {
    if (!j.status.ok()) {
      ++failed;
      if (first == Exit::kOk) first = j.status.code;
    }
  }
  if (batch && show) {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PrintErrorLine(Format("tga: %zu of %zu files converted, %zu failed (%.2f s, %d jobs)", jobs.size() - failed,
                          jobs.size(), failed, secs, workers));
  }
  return static_cast<int>(first);
}

}  // namespace

int Main(int argc, char **argv) {
  Options o;
  int rc = ParseArgs(argc, argv, &o);
  if (rc >= 0) return rc;
  if (o.version) {
    std::printf("tga %s\n", TGA_VERSION);
    return 0;
  }
  if (o.command == "help") {
    std::string topic = o.args.empty() ? "" : o.args[0];
    std::fputs(topic == "info" ? kInfoHelp : topic == "convert" ? kConvertHelp : kMainHelp, stdout);
    return 0;
  }
  if (o.command.empty()) {
    if (o.help) {
      std::fputs(kMainHelp, stdout);
      return 0;
    }
    return UsageError("no command given", "");
  }
  if (o.command != "info" && o.command != "convert") return UsageError("unknown command '" + o.command + "'", "");
  if (o.help) {
    std::fputs(o.command == "info" ? kInfoHelp : kConvertHelp, stdout);
    return 0;
  }

  InstallSignals();
  OutputFile::InitMode();
  Status st = LoadModule(o.modulePath, &g_module);
  if (!st.ok()) {
    std::fprintf(stderr, "tga: %s\n", st.reason.c_str());
    return static_cast<int>(st.code);
  }
  rc = o.command == "info" ? CmdInfo(o) : CmdConvert(o);
  UnloadModule(&g_module);
  return rc;
}

}  // namespace tga

int main(int argc, char **argv) { return tga::Main(argc, argv); }

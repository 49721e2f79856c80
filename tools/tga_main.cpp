// tga: inspect and convert Targa images through the Targa filter module,
// loaded at run time as an image application loads it. This file holds the
// command line (options common to the commands, help, dispatch); each
// command has its own file (tga_info.cpp, tga_convert.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tga_cli.h"
#include "tga_common.h"
#include "tga_image.h"
#include "tga_module.h"
#include "tga_output.h"
#include "tga_progress.h"
#include "tga_trace.h"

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
    "  convert IN OUT           convert TGA to PNG, PNM or PAM, or PNG/PNM/PAM to TGA\n"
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
    "9 unwritable output, 10 disk full, 130 interrupted, 141 standard output closed by its\n"
    "reader. A batch exits with the code of the first file (in argument order) that failed.\n";

// A pixel count: a positive decimal number.
bool ParsePixels(const std::string &v, uint64_t *pOut) {
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t n = std::strtoull(v.c_str(), nullptr, 10);
  if (n == 0) return false;
  *pOut = n;
  return true;
}

}  // namespace

int UsageError(const std::string &msg, const std::string &command) {
  std::fprintf(stderr, "tga: %s\n", msg.c_str());
  std::fprintf(stderr, "Try 'tga %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
  return static_cast<int>(Exit::kUsage);
}

namespace {

// Returns -1 on success, else the exit code of a usage error.
int ParseArgs(int argc, char **argv, Options *o) {
  bool endOfOptions = false;
  bool maxPixelsGiven = false;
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
      o->compress = "raw";
    } else if (a == "--rle") {
      o->compress = "rle";
    } else if (a == "--no-alpha") {
      o->noAlpha = true;
    } else if (a == "--grey-map") {
      o->greyMap = true;
    } else if (is(nullptr, "--compress")) {
      if (!value("--compress", &v) || (v != "auto" && v != "rle" && v != "raw"))
        return UsageError("option '--compress' needs auto, rle or raw", o->command);
      o->compress = v;
    } else if (is(nullptr, "--origin")) {
      if (!value("--origin", &v) || (v != "top-left" && v != "bottom-left"))
        return UsageError("option '--origin' needs top-left or bottom-left", o->command);
      o->topLeft = v == "top-left";
    } else if (a == "--force") {
      o->force = true;
    } else if (is(nullptr, "--module")) {
      if (!value("--module", &o->modulePath)) return UsageError("option '--module' needs a path", o->command);
    } else if (is("-o", "--output-dir")) {
      if (!value("--output-dir", &o->outDir) || o->outDir.empty())
        return UsageError("option '--output-dir' needs a directory", o->command);
    } else if (is("-f", "--format")) {
      if (!value("--format", &o->format)) return UsageError("option '--format' needs tga, png, pnm or pam", o->command);
      if (o->format != "tga" && o->format != "png" && o->format != "pnm" && o->format != "pam")
        return UsageError("unknown format '" + o->format + "' (tga, png, pnm or pam)", o->command);
    } else if (is(nullptr, "--max-pixels")) {
      if (!value("--max-pixels", &v) || !ParsePixels(v, &o->maxPixels))
        return UsageError("option '--max-pixels' needs a positive number of pixels", o->command);
      maxPixelsGiven = true;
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
  if (const char *env = std::getenv("IFFTGA_MAX_PIXELS"); !maxPixelsGiven && env != nullptr && *env != '\0') {
    if (!ParsePixels(env, &o->maxPixels))
      return UsageError(std::string("IFFTGA_MAX_PIXELS='") + env + "' is not a positive number of pixels", o->command);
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

}  // namespace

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
  UseDefaultTraceDirectory();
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

// Large blocks are taken without throwing and fail one file with exit 1;
// anything else that runs out of memory ends the program the same way, with
// a message, never through an uncaught exception.
int main(int argc, char **argv) {
  try {
    return tga::Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("tga: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tga: %s\n", e.what());
  }
  return static_cast<int>(tga::Exit::kFailure);
}

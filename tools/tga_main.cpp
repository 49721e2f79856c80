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
// Turns the arguments into an Options record, answers help and version requests before any setup,
// and otherwise runs one command between loading and unloading the module. Parsing is driven by a
// table whose entries each store their own value or return an error text. ParseArgs gives -1 to go
// on; a result of 0 or more is an exit code that ends the run. Signals only set a shared flag,
// which long-running work polls.
#define TGA_VERSION "1.0.0"
#endif

namespace tga {
namespace {

// PrintText writes this with fputs, so a percent sign needs no doubling. It is shown for 'tga
// help' without a topic and for '--help' without a command.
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
    "Files: '-' is standard input (or, as OUT, standard output). Inputs that cannot seek\n"
    "(pipes, FIFOs, /dev/stdin, process substitution) are read into memory first, up to\n"
    "8 bytes for each pixel that --max-pixels allows plus 1 MiB. A prefix names the format\n"
    "of an input or output, as in ImageMagick: tga:, png:, pnm:, pbm:, pgm:, ppm:, pam:\n"
    "(png:-, tga:out.bin); on an input it skips detection. './png:x' is a file 'png:x'.\n"
    "\n"
    "Options:\n"
    "  --module PATH            load the module from PATH (default: $IFFTGA_MODULE, then\n"
    "                           beside the program, then the installed library directory)\n"
    "  -q, --quiet              no progress bar, summary or notes\n"
    "  --progress               show the progress bar even when stderr is not a terminal\n"
    "  -h, --help               show this help\n"
    "  --version                show the version\n"
    "Short options combine: -qj4 is -q -j 4.\n"
    "\n"
    "Exit codes: 0 ok, 1 other failure, 2 usage, 3 module not loaded, 4 not Targa data,\n"
    "5 truncated, 6 unsupported depth, 7 refused attributes, 8 unreadable input,\n"
    "9 unwritable output, 10 disk full, 130 interrupted, 141 standard output closed by its\n"
    "reader. A batch exits with the code of the first file (in argument order) that failed.\n"
    "\n"
    "Trace: the module's error records of the last run that failed are kept in\n"
    "$XDG_STATE_HOME/ifftga/ifftga.trc (else ~/.local/state/ifftga/ifftga.trc) until\n"
    "another run fails; CPTRACEPATH or CPTRACEPATH_tga names another directory, where\n"
    "each run replaces the file.\n";

// A pixel count: a positive decimal number.
bool ParsePixels(const std::string &v, uint64_t *pOut) {
  // 19 digits at most keep strtoull from overflowing: 9999999999999999999 is still below 2^64. The
  // digit check also refuses a sign, as strtoull would accept "-1" and wrap it to a huge count.
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t n = std::strtoull(v.c_str(), nullptr, 10);
  if (n == 0) return false;
  *pOut = n;
  return true;
}

// A number from lo to hi.
bool ParseNumber(const std::string &v, long lo, long hi, int *pOut) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  // strtol reports no error for an empty string and stops quietly at the x of "4x", so both are
  // tested here. Overflow shows only in errno, which is why it is cleared before the call. The
  // output is left alone on failure.
  if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
  *pOut = static_cast<int>(n);
  return true;
}

// One option of the command line: its short letter (0: none), its long
// name, whether it takes a value, and what it does with it (an error text,
// empty when all is well).
struct OptionSpec {
  char shortName;
  const char *longName;
  bool takesValue;
  // A lambda without captures converts to this plain pointer, so each table entry can carry its
  // action inline.
  std::string (*apply)(Options *o, const std::string &v);
};

// Options apply in the order they are given, so a later one overrides an earlier one on the same
// field. The table does not tie an option to a command: the parser takes '--json' with convert as
// readily as with info.
const OptionSpec kOptionSpecs[] = {
    {'h', "--help", false, [](Options *o, const std::string &) { o->help = true; return std::string(); }},
    {0, "--version", false, [](Options *o, const std::string &) { o->version = true; return std::string(); }},
    {'q', "--quiet", false, [](Options *o, const std::string &) { o->quiet = true; return std::string(); }},
    {0, "--progress", false, [](Options *o, const std::string &) { o->progress = true; return std::string(); }},
    {0, "--json", false, [](Options *o, const std::string &) { o->json = true; return std::string(); }},
    {0, "--raw", false,
     [](Options *o, const std::string &) {
       // Same fields as '--compress', so the last of the three wins: '--raw --compress=auto' ends
       // as auto. The flag tells an explicit choice, even auto, from the default.
       o->compress = "raw";
       o->compressGiven = true;
       return std::string();
     }},
    {0, "--rle", false,
     [](Options *o, const std::string &) {
       o->compress = "rle";
       o->compressGiven = true;
       return std::string();
     }},
    {0, "--no-alpha", false, [](Options *o, const std::string &) { o->noAlpha = true; return std::string(); }},
    {0, "--grey-map", false, [](Options *o, const std::string &) { o->greyMap = true; return std::string(); }},
    {0, "--flip", false, [](Options *o, const std::string &) { o->flip = true; return std::string(); }},
    {0, "--flop", false, [](Options *o, const std::string &) { o->flop = true; return std::string(); }},
    {0, "--force", false, [](Options *o, const std::string &) { o->force = true; return std::string(); }},
    {0, "--compress", true,
     [](Options *o, const std::string &v) {
       if (v != "auto" && v != "rle" && v != "raw") return std::string("option '--compress' needs auto, rle or raw");
       o->compress = v;
       o->compressGiven = true;
       return std::string();
     }},
    {0, "--origin", true,
     [](Options *o, const std::string &v) {
       if (v != "top-left" && v != "bottom-left") return std::string("option '--origin' needs top-left or bottom-left");
       o->origin = v;
       return std::string();
     }},
    {0, "--module", true,
     [](Options *o, const std::string &v) {
       // An empty path is accepted and means no path: LoadModule then goes on to the environment
       // variable and the default search.
       o->modulePath = v;
       return std::string();
     }},
    {'o', "--output-dir", true,
     [](Options *o, const std::string &v) {
       if (v.empty()) return std::string("option '--output-dir' needs a directory");
       o->outDir = v;
       return std::string();
     }},
    {'f', "--format", true,
     [](Options *o, const std::string &v) {
       // Checked during parsing, so a mistyped name ends as a usage error before the module is
       // loaded.
       if (FormatFromExtension(v) == FileFormat::kUnknown)
         return "unknown format '" + v + "' (tga, png, pnm, pbm, pgm, ppm or pam)";
       o->format = v;
       return std::string();
     }},
    {0, "--max-pixels", true,
     [](Options *o, const std::string &v) {
       if (!ParsePixels(v, &o->maxPixels)) return std::string("option '--max-pixels' needs a positive number of pixels");
       o->maxPixelsGiven = true;
       return std::string();
     }},
    {0, "--png-level", true,
     [](Options *o, const std::string &v) {
       if (!ParseNumber(v, 0, 12, &o->pngLevel)) return "invalid PNG level '" + v + "' (0 to 12)";
       return std::string();
     }},
    {'j', "--jobs", true,
     [](Options *o, const std::string &v) {
       if (!ParseNumber(v, 1, kMaxSlots, &o->jobs)) return Format("invalid job count '%s' (1 to %d)", v.c_str(), kMaxSlots);
       return std::string();
     }},
};

}  // namespace

int UsageError(const std::string &msg, const std::string &command) {
  std::fprintf(stderr, "tga: %s\n", msg.c_str());
  // The command is whatever has been parsed so far: 'tga convert --bad' points to 'tga convert
  // --help', but 'tga --bad convert' to 'tga --help'. The temporary string lives until the call
  // returns, so its c_str() stays valid.
  std::fprintf(stderr, "Try 'tga %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
  return static_cast<int>(Exit::kUsage);
}

int PrintText(const char *text) {
  std::fputs(text, stdout);
  // Flushing here brings a failed write into the exit code instead of losing it when the program
  // ends. ferror also catches a failure inside fputs that left nothing to flush.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const Status w = WriteError(errno != 0 ? errno : EIO, "standard output");
  // A reader that went away gets no message, only the exit code. This line sees that case only
  // while SIGPIPE is ignored; Main prints help and version before InstallSignals, where the
  // signal's default action ends the process first.
  if (w.code != Exit::kBrokenPipe) std::fprintf(stderr, "tga: standard output: %s\n", w.reason.c_str());
  return static_cast<int>(w.code);
}

namespace {

// Returns -1 on success, else the exit code of a usage error. Short options
// may be combined (-qj4 is -q -j 4); a value follows its option in the same
// argument (-j4, --jobs=4) or as the next one.
int ParseArgs(int argc, char **argv, Options *o) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone '-' names a standard stream, so it is an argument and not an option. The first plain
    // argument becomes the command and the others its arguments, with options allowed before,
    // between and after them.
    if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
      if (o->command.empty())
        o->command = a;
      else
        o->args.push_back(a);
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      continue;
    }
    // A null inline_ means no value was attached, while '--format=' attaches an empty one.
    // Capturing i by reference lets ++i consume the next argument, so the outer loop skips it.
    // That argument is taken even if it starts with a dash: '-o -q' names the directory '-q'.
    auto run = [&](const OptionSpec &spec, const std::string *inline_, const std::string &shown) -> int {
      std::string v;
      if (spec.takesValue) {
        if (inline_ != nullptr) {
          v = *inline_;
        } else if (i + 1 < argc) {
          v = argv[++i];
        } else {
          return UsageError("option '" + shown + "' needs a value", o->command);
        }
      } else if (inline_ != nullptr) {
        return UsageError("option '" + shown + "' takes no value", o->command);
      }
      const std::string err = spec.apply(o, v);
      return err.empty() ? -1 : UsageError(err, o->command);
    };
    if (a.rfind("--", 0) == 0) {
      // Only the first '=' splits, so '--module=a=b' has the value 'a=b'. Without one, substr(0,
      // npos) yields the whole argument as the name.
      const size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
      const OptionSpec *spec = nullptr;
      for (const OptionSpec &s : kOptionSpecs)
        if (name == s.longName) spec = &s;
      if (spec == nullptr) return UsageError("unknown option '" + a + "'", o->command);
      const int rc = run(*spec, eq == std::string::npos ? nullptr : &value, name);
      if (rc >= 0) return rc;
      continue;
    }
    // For '-qj4', k=1 applies q; k=2 finds j, which takes the rest, "4", and ends the loop. In
    // '-qj 4' the rest is empty and the next argument is used. No '=' is stripped here, so '-j=4'
    // passes "=4", which ParseNumber refuses.
    for (size_t k = 1; k < a.size(); ++k) {
      const OptionSpec *spec = nullptr;
      for (const OptionSpec &s : kOptionSpecs)
        if (s.shortName != 0 && s.shortName == a[k]) spec = &s;
      if (spec == nullptr) return UsageError(Format("unknown option '-%c'", a[k]), o->command);
      const std::string shown = std::string("-") + a[k];
      if (spec->takesValue) {
        const std::string rest = a.substr(k + 1);
        const int rc = run(*spec, rest.empty() ? nullptr : &rest, shown);
        if (rc >= 0) return rc;
        break;
      }
      const int rc = run(*spec, nullptr, shown);
      if (rc >= 0) return rc;
    }
  }
  // Read after the loop so that '--max-pixels' wins wherever it stands; the variable is then not
  // even checked. An empty variable counts as unset.
  if (const char *env = std::getenv("IFFTGA_MAX_PIXELS"); !o->maxPixelsGiven && env != nullptr && *env != '\0') {
    if (!ParsePixels(env, &o->maxPixels))
      return UsageError(std::string("IFFTGA_MAX_PIXELS='") + env + "' is not a positive number of pixels", o->command);
  }
  return -1;
}

// The handler does nothing but store the flag, since little else may be done inside a signal
// handler. ProgressCallback sees it through Interrupted() and returns 1. Relaxed order is enough
// because the flag publishes no other data.
void OnSignal(int) { g_interrupted.store(1, std::memory_order_relaxed); }

void InstallSignals() {
  // sa_flags stays 0, without SA_RESTART, so a blocked call returns EINTR. OutputFile::Open needs
  // this to give up waiting for a FIFO's reader.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With the signal ignored, a write to a closed pipe fails with EPIPE, which WriteError turns
  // into its own exit code.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes the write fail with EFBIG, reported like any
  // other failed write, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int Main(int argc, char **argv) {
  Options o;
  int rc = ParseArgs(argc, argv, &o);
  if (rc >= 0) return rc;
  // TGA_VERSION is joined to the literals around it, so a build that defines it must supply a
  // quoted string.
  if (o.version) return PrintText("tga " TGA_VERSION "\n");
  if (o.command == "help") {
    const std::string topic = o.args.empty() ? "" : o.args[0];
    if (o.args.size() > 1) return UsageError("help takes one topic (info or convert)", "");
    if (topic.empty()) return PrintText(kMainHelp);
    if (topic == "info") return PrintText(kInfoHelp);
    if (topic == "convert") return PrintText(kConvertHelp);
    return UsageError("unknown help topic '" + topic + "' (info or convert)", "");
  }
  if (o.command.empty()) {
    if (o.help) return PrintText(kMainHelp);
    return UsageError("no command given", "");
  }
  // Tested before '--help', so 'tga foo --help' reports the unknown command. The two-way choices
  // below depend on this check: whatever is not info is convert.
  if (o.command != "info" && o.command != "convert") return UsageError("unknown command '" + o.command + "'", "");
  if (o.help) return PrintText(o.command == "info" ? kInfoHelp : kConvertHelp);

  InstallSignals();
  // The umask can only be read by changing it for the whole process, so this runs before the
  // command starts any work.
  OutputFile::InitMode();
  // Must come before LoadModule, whose query handle starts the module's trace.
  UseDefaultTraceDirectory();
  Status st = LoadModule(o.modulePath, &g_module);
  if (!st.ok()) {
    std::fprintf(stderr, "tga: %s\n", st.reason.c_str());
    // A failed LoadModule leaves no query handle to close, so only the trace is finished, marked
    // as a failed run.
    FinishTrace(true);
    return static_cast<int>(st.code);
  }
  rc = o.command == "info" ? CmdInfo(o) : CmdConvert(o);
  // The module's trace ends with its last handle; then the run's records
  // are kept or dropped.
  UnloadModule(&g_module);
  FinishTrace(rc != 0);
  return rc;
}

}  // namespace tga

// Large blocks are taken without throwing and fail one file with exit 1;
// anything else that runs out of memory ends the program the same way, with
// a message, never through an uncaught exception.
int main(int argc, char **argv) {
  // bad_alloc derives from std::exception and handlers are tried in order, so it has to be caught
  // first to get its own message.
  try {
    return tga::Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("tga: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tga: %s\n", e.what());
  }
  return static_cast<int>(tga::Exit::kFailure);
}

// `tga convert`: one file to another, or many into a directory on several
// jobs, through the module for Targa and the program's own PNG and PNM code.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tga_cli.h"
#include "tga_common.h"
#include "tga_image.h"
#include "tga_module.h"
#include "tga_output.h"
#include "tga_progress.h"
#include "tga_targa.h"

namespace tga {

const char kConvertHelp[] =
    "Usage: tga convert [OPTIONS] IN OUT\n"
    "       tga convert [OPTIONS] IN... -o DIR\n"
    "       tga convert [OPTIONS] IN... DIR   (an existing DIR, or DIR/ made when missing)\n"
    "Converts Targa to PNG, PNM or PAM, and PNG, PNM (PBM, PGM, PPM) or PAM to Targa:\n"
    "grey to type 3/11 (without a colour map), palette to 1/9 with its colour map, true\n"
    "colour to 2/10. Alpha is kept: RGBA and grey+alpha become 32-bit Targa with an\n"
    "extension area saying \"alpha\", tRNS of a palette 32-bit colour map entries, and Targa\n"
    "alpha becomes RGBA PNG (palette + tRNS) or PAM RGB_ALPHA.\n"
    "The output format follows a prefix (png:OUT), else --format, else OUT's extension:\n"
    ".tga, .png, .pam; .pnm is PGM for grey and PPM otherwise; .ppm is colour; .pgm is grey\n"
    "(colours reduced to their luma, 0.299 red + 0.587 green + 0.114 blue, with a note);\n"
    ".pbm is a bitmap (luma below 128 black, with a note). PBM, PGM and PPM hold no alpha.\n"
    "A format named by --format or a prefix is written even where OUT's extension says\n"
    "another, with a note. IN and OUT '-' are standard input and output; without a format\n"
    "named, standard output gets PNG for a Targa input and Targa otherwise, as a directory\n"
    "does. A Targa-to-Targa conversion keeps the image ID, the extension fields and the\n"
    "order of the rows (top-left stays top-left) unless --origin says.\n"
    "Output appears under its final name only when complete (through a temporary file and\n"
    "a rename, which gives a file with several hard links a name of its own); an existing\n"
    "file keeps its permission bits, a symbolic link keeps pointing where it did, and a\n"
    "FIFO or device (e.g. /dev/null) is written in place.\n"
    "\n"
    "Options:\n"
    "      --compress MODE      Targa data: auto (the default: run-length only when that makes\n"
    "                           the file smaller), rle or raw\n"
    "      --rle, --raw         the same as --compress rle, --compress raw\n"
    "      --no-alpha           drop alpha and transparency (with a note)\n"
    "      --grey-map           write grey Targa in the classic form, with the grey ramp as\n"
    "                           its colour map\n"
    "      --origin ORIGIN      Targa rows: bottom-left (the default; a Targa input keeps its\n"
    "                           own) or top-left, which ImageMagick 6 shows upright without\n"
    "                           -auto-orient\n"
    "      --flip               turn the image upside down (rows top to bottom), e.g. to\n"
    "                           repair the Targa files ImageMagick 6 writes upside down\n"
    "      --flop               mirror the image (each row left to right)\n"
    "  -f, --format FMT         output format: tga, png, pnm, pbm, pgm, ppm or pam\n"
    "  -o, --output-dir DIR     write into DIR (created when missing)\n"
    "  -j, --jobs N             convert N files at a time (default: number of processors);\n"
    "                           fewer files than N share the N threads for PNG output\n"
    "      --png-level N        PNG compression, 0 (none, fastest) to 12 (smallest);\n"
    "                           default 5\n"
    "      --max-pixels N       refuse images of more than N pixels before decoding them\n"
    "                           (default: $IFFTGA_MAX_PIXELS, else 1073741824 = 2^30)\n"
    "      --force              replace an output file that is read-only for you\n"
    "  -h, --help               show this help\n"
    "Options that no output of the run uses (--compress, --grey-map and --origin without a\n"
    "Targa output, --png-level without a PNG one) are ignored with a note.\n";

namespace {

struct Job {
  std::string in;         // the input's name, its format prefix taken off
  FileFormat inFormat = FileFormat::kUnknown;  // named by a prefix: no detection
  int fd = -1;            // the input, when planning already opened it (a stream read into memory)
  std::string out;        // final name; for pnm in a directory the extension is chosen later
  bool pnmDir = false;    // out is a stem: add .pgm or .ppm when the image is known
  FileFormat outFormat = FileFormat::kUnknown;
  Status status;          // preset when planning already failed
  std::string subject;    // the file the failure is about
  bool done = false;
  bool opened = false;    // the output was opened (and may hold part of the image)
  bool inPlace = false;   // ... in place: standard output, a FIFO, a device
};

// A job's input descriptor: closed once the image is read, and also when
// the job leaves by an exception (which the worker catches, going on with
// the next file).
class InputFd {
 public:
  explicit InputFd(int fd) : fd_(fd) {}
  ~InputFd() { Close(); }
  InputFd(const InputFd &) = delete;
  InputFd &operator=(const InputFd &) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// `img` is the worker's image, kept from file to file so that its pixel
// block is reused.
void RunJob(const Options &o, Job *job, int slot, Image &img, const PngSettings &png) {
  Status st;
  InputFd input(job->fd);
  job->fd = -1;
  img.Clear();
  job->subject = InputLabel(job->in);
  if (input.get() < 0) input.Reset(OpenInput(job->in, StreamByteLimit(o.maxPixels), &st));
  const int fd = input.get();
  if (fd < 0) {
    job->status = st;
    return;
  }
  const FileFormat inFormat = job->inFormat != FileFormat::kUnknown ? job->inFormat : SniffFd(fd);
  Limits limits;
  limits.maxPixels = o.maxPixels;
  limits.targaOutput = job->outFormat == FileFormat::kTga;
  // Alpha stays unless the user says otherwise or the output cannot hold it
  // (PBM, PGM and PPM; a module that does not write alpha, once it said so).
  const bool keepAlpha = !o.noAlpha && !IsPnmKind(job->outFormat) &&
                         !(job->outFormat == FileFormat::kTga && CapState(Cap::kWriteAlpha) == 0);
  if (inFormat == FileFormat::kPng) {
    st = ReadPng(fd, &img, limits, keepAlpha);
  } else if (IsPnmKind(inFormat) || inFormat == FileFormat::kPam) {
    st = ReadPnm(fd, &img, limits, keepAlpha);
  } else {
    TgaHeader h;
    TgaAttrs a;
    st = LoadTga(fd, slot, &h, &a, &img, &limits, job->outFormat == FileFormat::kTga, keepAlpha);
  }
  input.Close();
  if (!st.ok()) {
    job->status = st;
    return;
  }
  FlipFlop(&img, o.flip, o.flop);
  if (IsPnmKind(job->outFormat))
    for (std::string &n : PnmReductions(img, job->outFormat)) img.notes.push_back(std::move(n));
  if (!o.quiet)
    for (const auto &n : img.notes) PrintErrorLine("tga: " + job->subject + ": note: " + n);
  if (Interrupted()) {
    job->status = Status::Fail(Exit::kInterrupted, "interrupted");
    return;
  }
  std::string out = job->out;
  if (job->pnmDir) out += img.kind == Kind::kGray ? ".pgm" : ".ppm";
  job->subject = OutputLabel(out);
  OutputFile file;
  st = file.Open(out, o.force);
  if (!st.ok()) {
    job->status = st;
    return;
  }
  job->opened = true;
  job->inPlace = file.inPlace();
  const std::string what = OutputLabel(out);
  switch (job->outFormat) {
    case FileFormat::kPng: st = WritePng(file.fd(), img, what, png); break;
    case FileFormat::kPnm:
    case FileFormat::kPbm:
    case FileFormat::kPgm:
    case FileFormat::kPpm:
    case FileFormat::kPam: st = WritePnm(file.fd(), img, what, job->outFormat); break;
    default: {
      TgaWriteOptions wo;
      wo.compress = o.compress == "rle"   ? TgaWriteOptions::Compress::kRle
                    : o.compress == "raw" ? TgaWriteOptions::Compress::kRaw
                                          : TgaWriteOptions::Compress::kAuto;
      wo.greyMap = o.greyMap;
      // Without --origin a Targa input keeps its rows' order.
      wo.originAsked = !o.origin.empty();
      wo.topLeft = wo.originAsked ? o.origin == "top-left"
                                  : img.fromTarga && (img.meta.origin == IFFTGA_ORIGIN_TOP_LEFT ||
                                                      img.meta.origin == IFFTGA_ORIGIN_TOP_RIGHT);
      st = SaveTga(file.fd(), img, wo, slot, what);
      break;
    }
  }
  if (st.ok() && Interrupted()) st = Status::Fail(Exit::kInterrupted, "interrupted");
  if (st.ok()) st = file.Commit();
  if (!st.ok()) {
    file.Discard();
    job->status = st;
    if (st.code != Exit::kUnwritable && st.code != Exit::kDiskFull) job->subject = InputLabel(job->in);
    return;
  }
  job->out = out;
}

bool IsDirectory(const std::string &p) {
  struct stat sb;
  return stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The format an input becomes when nothing names the output format: Targa
// for PNG, PNM and PAM, PNG for the rest. An input that cannot seek is read
// now (its bytes tell) and kept open in the job.
FileFormat DefaultTarget(Job *job, uint64_t maxBytes) {
  FileFormat f = job->inFormat;
  if (f == FileFormat::kUnknown) {
    Status st;
    struct stat sb;
    const bool stream = job->in == "-" || (stat(job->in.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode));
    int fd = OpenInput(job->in, maxBytes, &st);
    if (fd >= 0) {
      f = SniffFd(fd);
      if (stream)
        job->fd = fd;
      else
        close(fd);
    } else if (stream) {
      job->status = st;
      job->subject = InputLabel(job->in);
    } else {
      f = FormatFromName(job->in);
    }
  }
  return f == FileFormat::kPng || IsPnmKind(f) || f == FileFormat::kPam ? FileFormat::kTga : FileFormat::kPng;
}

// Whether an output of format f may carry a name that says `named` without
// a note: the same format, or any PNM kind under .pnm.
bool NameFits(FileFormat f, FileFormat named) {
  return named == FileFormat::kUnknown || f == named || (named == FileFormat::kPnm && IsPnmKind(f));
}

void Note(const Options &o, const std::string &text) {
  if (!o.quiet) PrintErrorLine("tga: note: " + text);
}

// Options that no output of this run uses are said to be ignored.
void NoteUnusedOptions(const Options &o, const std::vector<Job> &jobs) {
  bool tga = false, png = false;
  for (const Job &j : jobs) {
    tga |= j.outFormat == FileFormat::kTga;
    png |= j.outFormat == FileFormat::kPng;
  }
  if (!tga && o.compressGiven) Note(o, "--compress (--rle, --raw) applies to Targa output only: ignored");
  if (!tga && o.greyMap) Note(o, "--grey-map applies to Targa output only: ignored");
  if (!tga && !o.origin.empty()) Note(o, "--origin applies to Targa output only: ignored");
  if (!png && o.pngLevel >= 0) Note(o, "--png-level applies to PNG output only: ignored");
  if (o.json) Note(o, "--json applies to info only: ignored");
}

}  // namespace

int CmdConvert(const Options &o) {
  std::vector<Job> jobs;
  std::string dir = o.outDir;
  std::vector<std::string> inputs = o.args;
  // A last argument that is a directory, or that ends in '/' (created when
  // missing, as with -o), receives the outputs.
  if (dir.empty() && inputs.size() >= 2 &&
      (IsDirectory(inputs.back()) || (inputs.back().size() > 1 && inputs.back().back() == '/'))) {
    dir = inputs.back();
    inputs.pop_back();
  }
  const FileFormat forced = o.format.empty() ? FileFormat::kUnknown : FormatFromExtension(o.format);
  const uint64_t maxBytes = StreamByteLimit(o.maxPixels);
  const bool batch = !dir.empty();
  size_t stdinUses = 0;
  // Without a directory the last argument is the output.
  const size_t inputCount = batch || inputs.empty() ? inputs.size() : inputs.size() - 1;
  if (const int rc = CheckInputNames(inputs, inputCount, "convert", &stdinUses); rc != 0) return rc;
  if (batch) {
    if (inputs.empty()) return UsageError("convert needs at least one input", "convert");
    if (stdinUses > 0) return UsageError("standard input ('-') needs an output name, not a directory", "convert");
    if (!IsDirectory(dir) && mkdir(dir.c_str(), 0777) != 0) {
      PrintErrorLine("tga: " + dir + ": cannot create the output directory: " + std::strerror(errno));
      return static_cast<int>(Exit::kUnwritable);
    }
    std::map<std::string, std::string> taken;  // output stem -> input
    for (const std::string &arg : inputs) {
      Job j;
      j.inFormat = SplitFormatPrefix(arg, &j.in);
      j.outFormat = forced != FileFormat::kUnknown ? forced : DefaultTarget(&j, maxBytes);
      size_t slash = j.in.rfind('/');
      std::string base = slash == std::string::npos ? j.in : j.in.substr(slash + 1);
      size_t dot = base.rfind('.');
      if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
      std::string stem = dir + (dir.back() == '/' ? "" : "/") + base;
      j.pnmDir = j.outFormat == FileFormat::kPnm;
      const char *ext = j.outFormat == FileFormat::kPng   ? ".png"
                        : j.outFormat == FileFormat::kPam ? ".pam"
                        : j.outFormat == FileFormat::kPbm ? ".pbm"
                        : j.outFormat == FileFormat::kPgm ? ".pgm"
                        : j.outFormat == FileFormat::kPpm ? ".ppm"
                                                          : ".tga";
      j.out = j.pnmDir ? stem : stem + ext;
      // PNM outputs of one stem clash whatever their kind.
      std::string key = stem + (IsPnmKind(j.outFormat) ? ".pnm" : ext);
      auto it = taken.find(key);
      if (!j.status.ok()) {
        // Reading the input while planning failed.
      } else if (it != taken.end()) {
        j.status = Status::Fail(Exit::kUnwritable, "output name " + j.out + " is already the output of " + it->second);
        j.subject = j.in;
      } else {
        taken[key] = j.in;
      }
      jobs.push_back(std::move(j));
    }
  } else {
    if (inputs.size() != 2)
      return UsageError(inputs.size() < 2 ? "convert needs an input and an output (or -o DIR)"
                                          : "convert of several inputs needs -o DIR or a directory as the last argument",
                        "convert");
    Job j;
    j.inFormat = SplitFormatPrefix(inputs[0], &j.in);
    const FileFormat prefixed = SplitFormatPrefix(inputs[1], &j.out);
    if (j.out.empty()) return UsageError("'" + inputs[1] + "' names a format but no file", "convert");
    if (prefixed != FileFormat::kUnknown && forced != FileFormat::kUnknown && prefixed != forced)
      return UsageError("the prefix of '" + inputs[1] + "' and --format " + o.format + " name different formats",
                        "convert");
    const FileFormat named = FormatFromName(j.out);
    j.outFormat = prefixed != FileFormat::kUnknown ? prefixed : forced;
    // -f pnm (or pnm:) leaves the kind to a .pbm, .pgm or .ppm name.
    if (j.outFormat == FileFormat::kPnm && IsPnmKind(named)) j.outFormat = named;
    if (j.outFormat == FileFormat::kUnknown) {
      j.outFormat = named;
      if (j.outFormat == FileFormat::kUnknown) {
        if (j.out != "-")
          return UsageError("cannot tell the output format from '" + j.out + "' (use --format or a prefix such as png:)",
                            "convert");
        j.outFormat = DefaultTarget(&j, maxBytes);
      }
    } else if (!NameFits(j.outFormat, named)) {
      // The user named the format: it is written, and the name's
      // extension is said to disagree.
      if (!o.quiet)
        PrintErrorLine(Format("tga: %s: note: writing %s data into a name that says %s", j.out.c_str(),
                              FormatName(j.outFormat), FormatName(named)));
    }
    jobs.push_back(std::move(j));
  }
  NoteUnusedOptions(o, jobs);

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
      // The readers and writers take their large blocks without throwing;
      // whatever else runs out of memory fails this file, not the program.
      try {
        if (j.status.ok()) RunJob(o, &j, slot, img, png);
      } catch (const std::bad_alloc &) {
        j.status = Status::Fail(Exit::kFailure, "out of memory");
      } catch (const std::exception &e) {
        j.status = Status::Fail(Exit::kFailure, e.what());
      }
      if (j.subject.empty()) j.subject = j.in;
      j.done = true;
      if (!j.status.ok() && j.status.code != Exit::kInterrupted && j.status.code != Exit::kBrokenPipe)
        PrintErrorLine("tga: " + j.subject + ": " + j.status.reason);
      ProgressFileDone(slot);
    }
  };
  std::vector<std::thread> pool;
  for (int s = 1; s < workers; ++s) {
    try {
      pool.emplace_back(worker, s);
    } catch (const std::system_error &) {
      break;  // fewer threads: the others take the files
    }
  }
  worker(0);
  for (auto &t : pool) t.join();
  ProgressEnd();
  // Inputs read while planning whose job never ran.
  for (Job &j : jobs)
    if (j.fd >= 0) {
      close(j.fd);
      j.fd = -1;
    }

  if (Interrupted()) {
    // Files are removed when unfinished; what went in place (standard
    // output, a FIFO, a device) cannot be taken back and is said.
    size_t kept = 0, removed = 0;
    std::vector<std::string> partial;
    for (const Job &j : jobs) {
      if (j.done && j.status.ok())
        ++kept;
      else if (j.opened && j.inPlace)
        partial.push_back(OutputLabel(j.out));
      else if (j.opened)
        ++removed;  // its temporary file
    }
    std::string msg = Format("tga: interrupted: %zu of %zu outputs finished and kept", kept, jobs.size());
    if (removed > 0) msg += ", unfinished outputs removed";
    for (const std::string &p : partial) msg += "; " + p + " received part of an unfinished image";
    PrintErrorLine(msg);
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

}  // namespace tga

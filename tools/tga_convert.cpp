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
    "       tga convert [OPTIONS] IN... DIR\n"
    "Converts Targa to PNG, PNM (PGM for 8-bit grey, PPM otherwise; colour-mapped images\n"
    "expanded through the colour map) or PAM, and PNG, PNM (PBM, PGM, PPM) or PAM to Targa:\n"
    "grey to type 3/11 (without a colour map), palette to 1/9 with its colour map, true\n"
    "colour to 2/10. Alpha is kept: RGBA and grey+alpha become 32-bit Targa with an\n"
    "extension area saying \"alpha\", tRNS of a palette 32-bit colour map entries, and Targa\n"
    "alpha becomes RGBA PNG (palette + tRNS) or PAM RGB_ALPHA. The output format follows\n"
    "OUT's extension (.tga, .png, .pnm/.pgm/.ppm, .pam) or --format; OUT '-' writes to\n"
    "standard output. In a directory, TGA inputs become .png and other inputs .tga unless\n"
    "--format says. A Targa-to-Targa conversion keeps the image ID and extension fields.\n"
    "Output appears under its final name only when complete; an existing file keeps its\n"
    "permission bits, a symbolic link keeps pointing where it did, and a FIFO or device\n"
    "(e.g. /dev/null) is written in place.\n"
    "\n"
    "Options:\n"
    "      --compress MODE      Targa data: auto (the default: run-length only when that makes\n"
    "                           the file smaller), rle or raw\n"
    "      --rle, --raw         the same as --compress rle, --compress raw\n"
    "      --no-alpha           drop alpha and transparency (with a note)\n"
    "      --grey-map           write grey Targa with the grey ramp as a colour map\n"
    "      --origin ORIGIN      Targa rows: bottom-left (the default) or top-left, which\n"
    "                           ImageMagick 6 shows upright without -auto-orient\n"
    "  -f, --format FMT         output format: tga, png, pnm or pam\n"
    "  -o, --output-dir DIR     write into DIR (created when missing)\n"
    "  -j, --jobs N             convert N files at a time (default: number of processors);\n"
    "                           fewer files than N share the N threads for PNG output\n"
    "      --png-level N        PNG compression, 0 (none, fastest) to 12 (smallest);\n"
    "                           default 5\n"
    "      --max-pixels N       refuse images of more than N pixels before decoding them\n"
    "                           (default: $IFFTGA_MAX_PIXELS, else 1073741824 = 2^30)\n"
    "      --force              replace an output file that is read-only for you\n"
    "  -h, --help               show this help\n";

namespace {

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
  Limits limits;
  limits.maxPixels = o.maxPixels;
  limits.targaOutput = job->outFormat == FileFormat::kTga;
  // Alpha stays unless the user says otherwise or the output cannot hold it
  // (PGM and PPM; a module that does not write alpha, once it said so).
  const bool keepAlpha = !o.noAlpha && job->outFormat != FileFormat::kPnm &&
                         !(job->outFormat == FileFormat::kTga && CapState(Cap::kWriteAlpha) == 0);
  if (inFormat == FileFormat::kPng) {
    st = ReadPng(fd, &img, limits, keepAlpha);
  } else if (inFormat == FileFormat::kPnm) {
    st = ReadPnm(fd, &img, limits, keepAlpha);
  } else {
    TgaHeader h;
    TgaAttrs a;
    st = LoadTga(fd, slot, &h, &a, &img, &limits, job->outFormat == FileFormat::kTga, keepAlpha);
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
  st = file.Open(out, o.force);
  if (!st.ok()) {
    job->status = st;
    return;
  }
  const std::string what = out == "-" ? "standard output" : out;
  switch (job->outFormat) {
    case FileFormat::kPng: st = WritePng(file.fd(), img, what, png); break;
    case FileFormat::kPnm: st = WritePnm(file.fd(), img, what); break;
    case FileFormat::kPam: st = WritePnm(file.fd(), img, what, true); break;
    default: {
      TgaWriteOptions wo;
      wo.compress = o.compress == "rle"   ? TgaWriteOptions::Compress::kRle
                    : o.compress == "raw" ? TgaWriteOptions::Compress::kRaw
                                          : TgaWriteOptions::Compress::kAuto;
      wo.greyMap = o.greyMap;
      wo.topLeft = o.topLeft;
      st = SaveTga(file.fd(), img, wo, slot, what);
      break;
    }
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
  if (f == "pam") return FileFormat::kPam;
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
  return f == FileFormat::kPng || f == FileFormat::kPnm || f == FileFormat::kPam ? FileFormat::kTga : FileFormat::kPng;
}

}  // namespace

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
      const char *ext = j.outFormat == FileFormat::kPng ? ".png" : j.outFormat == FileFormat::kPam ? ".pam" : ".tga";
      j.out = j.pnmDir ? stem : stem + ext;
      std::string key = stem + (j.pnmDir ? ".pnm" : ext);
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

  if (Interrupted()) {
    size_t kept = 0;
    for (const Job &j : jobs) kept += j.done && j.status.ok() ? 1 : 0;
    PrintErrorLine(Format("tga: interrupted: %zu of %zu outputs finished and kept, unfinished outputs removed", kept,
                          jobs.size()));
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

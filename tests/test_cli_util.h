// Running the command-line host `tga` as a real process from a test: the
// program with its arguments, stdin from a file or a pipe, stdout and
// stderr captured in files, extra environment entries, and a fixture whose
// temporary directory also holds the program's default trace directory.
// Also the one generator of test images of the program's tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

#ifdef IFFTGA_HAVE_PNG
#include <png.h>
#endif

extern char **environ;

namespace clitest {

namespace fs = std::filesystem;
using testutil::TempDir;

inline const char *Tool() { return IFFTGA_TOOL_PATH; }

using Bytes = std::vector<unsigned char>;

// ---- test images ------------------------------------------------------------

enum class Form { kGrey, kPalette, kRgb, kRgba, kGreyAlpha, kPaletteAlpha };

inline const char *FormName(Form f) {
  switch (f) {
    case Form::kGrey: return "Grey";
    case Form::kPalette: return "Palette";
    case Form::kRgb: return "Rgb";
    case Form::kRgba: return "Rgba";
    case Form::kGreyAlpha: return "GreyAlpha";
    default: return "PaletteAlpha";
  }
}

inline bool HasAlpha(Form f) { return f == Form::kRgba || f == Form::kGreyAlpha || f == Form::kPaletteAlpha; }
inline bool IsGrey(Form f) { return f == Form::kGrey || f == Form::kGreyAlpha; }
inline bool IsPalette(Form f) { return f == Form::kPalette || f == Form::kPaletteAlpha; }

// A test image: every pixel as red, green, blue, alpha, rows top down;
// palette images also keep their indices and entries (red, green, blue,
// alpha).
struct Pic {
  uint32_t w = 0, h = 0;
  Form form = Form::kRgba;
  Bytes rgba;
  Bytes index;
  Bytes palette;

  // Every pixel as red, green, blue.
  Bytes Rgb() const {
    Bytes out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + 3);
    return out;
  }
  // The samples a PGM (grey forms) or PPM (the others) of the image holds.
  Bytes Samples() const {
    if (!IsGrey(form)) return Rgb();
    Bytes out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.push_back(rgba[i]);
    return out;
  }
  // Palette entries as red, green, blue.
  Bytes PaletteRgb() const {
    Bytes out;
    for (size_t i = 0; i + 3 < palette.size(); i += 4) out.insert(out.end(), palette.begin() + static_cast<long>(i), palette.begin() + static_cast<long>(i) + 3);
    return out;
  }
};

// Noise with runs, so that run-length data has repeat and raw packets; with
// alpha, every alpha level among them (0 and 255 included). Palettes have
// 200 entries.
inline Pic MakePic(Form form, uint32_t w, uint32_t h, unsigned seed) {
  Pic p;
  p.w = w;
  p.h = h;
  p.form = form;
  std::mt19937 rng(seed);
  const int entries = 200;
  if (IsPalette(form))
    for (int i = 0; i < entries; ++i)
      for (int c = 0; c < 4; ++c)
        p.palette.push_back(static_cast<unsigned char>(
            c < 3 ? rng() : form == Form::kPalette ? 255 : i == 0 ? 0 : i == 1 ? 255 : rng()));
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n;) {
    const uint32_t run = rng() % 3 == 0 ? 1 + rng() % 140 : 1;
    unsigned char px[4];
    const unsigned char idx = static_cast<unsigned char>(rng() % entries);
    for (int c = 0; c < 4; ++c) px[c] = static_cast<unsigned char>(rng());
    if (IsGrey(form)) px[1] = px[2] = px[0];
    if (!HasAlpha(form)) px[3] = 255;
    if (i == 0 && HasAlpha(form) && !IsPalette(form)) px[3] = 0;
    if (IsPalette(form)) std::memcpy(px, &p.palette[4 * idx], 4);
    for (uint32_t k = 0; k < run && i < n; ++k, ++i) {
      p.rgba.insert(p.rgba.end(), px, px + 4);
      if (IsPalette(form)) p.index.push_back(idx);
    }
  }
  return p;
}

// The image with the rows in the other order (flip) or each row reversed (flop).
inline Pic Flipped(const Pic &p, bool flip, bool flop) {
  Pic m = p;
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      const size_t from = static_cast<size_t>(flip ? p.h - 1 - y : y) * p.w + (flop ? p.w - 1 - x : x);
      const size_t to = static_cast<size_t>(y) * p.w + x;
      std::memcpy(&m.rgba[4 * to], &p.rgba[4 * from], 4);
      if (!p.index.empty()) m.index[to] = p.index[from];
    }
  return m;
}

// PGM of a grey form, else PPM (palettes expanded); alpha left out.
inline void WritePnm(const std::string &path, const Pic &p) {
  std::string hdr = (IsGrey(p.form) ? "P5\n" : "P6\n") + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n";
  Bytes data(hdr.begin(), hdr.end());
  const Bytes px = p.Samples();
  data.insert(data.end(), px.begin(), px.end());
  testutil::WriteFile(path, data);
}

// A PPM of random samples, w x h: large ones keep a conversion busy long
// enough for a signal to arrive while it writes.
inline void WriteNoisePpm(const std::string &path, uint32_t w, uint32_t h, uint32_t seed) {
  const std::string hdr = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes data(hdr.begin(), hdr.end());
  std::mt19937 rng(seed);
  const size_t n = static_cast<size_t>(w) * h * 3;
  data.reserve(data.size() + n);
  for (size_t i = 0; i < n; ++i) data.push_back(static_cast<unsigned char>(rng()));
  testutil::WriteFile(path, data);
}

#ifdef IFFTGA_HAVE_PNG
// PNG of the image: grey, palette (+ tRNS), RGB, RGBA or grey+alpha.
inline void WritePng(const std::string &path, const Pic &p) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = p.w;
  pi.height = p.h;
  Bytes px, cmap;
  switch (p.form) {
    case Form::kRgb:
      pi.format = PNG_FORMAT_RGB;
      px = p.Rgb();
      break;
    case Form::kGrey:
      pi.format = PNG_FORMAT_GRAY;
      px = p.Samples();
      break;
    case Form::kGreyAlpha:
      pi.format = PNG_FORMAT_GA;
      for (size_t i = 0; i < p.rgba.size(); i += 4) px.insert(px.end(), {p.rgba[i], p.rgba[i + 3]});
      break;
    case Form::kRgba:
      pi.format = PNG_FORMAT_RGBA;
      px = p.rgba;
      break;
    case Form::kPalette:
      pi.format = PNG_FORMAT_RGB_COLORMAP;
      pi.colormap_entries = static_cast<png_uint_32>(p.palette.size() / 4);
      px = p.index;
      cmap = p.PaletteRgb();
      break;
    case Form::kPaletteAlpha:
      pi.format = PNG_FORMAT_RGBA_COLORMAP;
      pi.colormap_entries = static_cast<png_uint_32>(p.palette.size() / 4);
      px = p.index;
      cmap = p.palette;
      break;
  }
  ASSERT_TRUE(png_image_write_to_file(&pi, path.c_str(), 0, px.data(), 0, cmap.empty() ? nullptr : cmap.data()))
      << pi.message;
}

// Every pixel of a PNG as red, green, blue, alpha (libpng's reading).
inline Bytes ReadPngRgba(const std::string &path, uint32_t *w = nullptr, uint32_t *h = nullptr) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return {};
  pi.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, rgba.data(), 0, nullptr)) return {};
  if (w) *w = pi.width;
  if (h) *h = pi.height;
  return rgba;
}
#endif

struct Result {
  int exit = -1;
  std::string out, err;
  int ErrLines() const {
    int n = 0;
    for (char c : err) n += c == '\n';
    return n;
  }
};

// Runs the program with stdout and stderr in files (stdout may go to a
// given path such as /dev/full) and extra environment entries, which win
// over the test's own; an entry without '=' removes that variable.
// Standard input is inPath (default /dev/null), or the descriptor inFd
// when it is not -1.
inline pid_t Spawn(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
                   const std::vector<std::string> &env = {}, const std::string &inPath = "/dev/null", int inFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {Tool()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  auto name = [](const std::string &e) { return e.substr(0, e.find('=')); };
  for (const std::string &e : env) {
    bool seen = false;
    for (const std::string &k : envs) seen = seen || name(k) == name(e);
    if (!seen) envs.push_back(e);
  }
  for (char **e = environ; *e != nullptr; ++e) {
    bool overridden = false;
    for (const std::string &k : env) overridden = overridden || name(k) == name(*e);
    if (!overridden) envs.push_back(*e);
  }
  envs.erase(std::remove_if(envs.begin(), envs.end(), [](const std::string &e) { return e.find('=') == std::string::npos; }),
             envs.end());
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, Tool(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

class CliTest : public ::testing::Test {
 protected:
  // Programs started here by other means than Run keep their default trace
  // directory inside the test's directory too.
  void SetUp() override { setenv("XDG_STATE_HOME", dir_.file(".state").c_str(), 1); }
  Result Run(const std::vector<std::string> &args, const std::string &stdoutPath = "",
             const std::vector<std::string> &env = {}, const std::string &stdinPath = "/dev/null") {
    return RunWith(args, stdoutPath, env, stdinPath, -1);
  }
  // Runs the program with the bytes on a pipe as its standard input.
  Result RunPiped(const std::vector<std::string> &args, const Bytes &input, const std::string &stdoutPath = "") {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread feeder([&] {
      // The program may stop reading early (a refused input): SIGPIPE is
      // ignored for this write by the test's own process.
      signal(SIGPIPE, SIG_IGN);
      size_t off = 0;
      while (off < input.size()) {
        ssize_t n = write(fds[1], input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(fds[1]);
    });
    Result r = RunWith(args, stdoutPath, {}, "", fds[0]);
    close(fds[0]);
    feeder.join();
    return r;
  }
  Result RunWith(const std::vector<std::string> &args, const std::string &stdoutPath, const std::vector<std::string> &env,
                 const std::string &stdinPath, int stdinFd) {
    std::string out = stdoutPath.empty() ? dir_.file(".stdout") : stdoutPath;
    std::string err = dir_.file(".stderr");
    // The program's default trace directory stays inside the test's own.
    std::vector<std::string> all = env;
    all.push_back("XDG_STATE_HOME=" + dir_.file(".state"));
    pid_t pid = Spawn(args, out, err, all, stdinPath, stdinFd);
    EXPECT_GT(pid, 0);
    Result r;
    r.exit = Wait(pid);
    if (stdoutPath.empty()) r.out = testutil::ReadText(out);
    r.err = testutil::ReadText(err);
    return r;
  }
  std::string F(const std::string &name) const { return dir_.file(name); }
  // Runs Debian's Python on `script` with a file holding `json` as its
  // argument; the script's exit status.
  int RunPythonOnJson(const std::string &script, const std::string &json) {
    const std::string path = F("info.json");
    testutil::WriteFile(path, Bytes(json.begin(), json.end()));
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      execl("/usr/bin/python3", "python3", "-c", script.c_str(), path.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return Wait(pid);
  }
  // Names in the directory, the test's own capture files left out.
  std::vector<std::string> Listing(const fs::path &p) const {
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(p)) {
      std::string n = e.path().filename().string();
      if (n != ".stdout" && n != ".stderr" && n != ".state") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
};

// Whether the loaded module has the filter's own alpha attributes: `info`
// of a 1 x 1 32-bit file then reports the alpha kind. Asked once per test
// program.
inline bool ModuleHasAlpha() {
  static const int has = [] {
    TempDir d;
    testutil::WriteFile(d.file("a.tga"), {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 1, 2, 3, 4});
    const std::string out = d.file("out"), err = d.file("err");
    pid_t pid = Spawn({"info", "--json", d.file("a.tga")}, out, err, {"XDG_STATE_HOME=" + d.file("state")});
    if (pid <= 0 || Wait(pid) != 0) return 0;
    return testutil::ReadText(out).find("\"alpha_kind\"") != std::string::npos ? 1 : 0;
  }();
  return has != 0;
}

#define REQUIRE_MODULE_ALPHA()                                                                                   \
  do {                                                                                                           \
    if (!clitest::ModuleHasAlpha())                                                                              \
      GTEST_SKIP() << "the module does not have the alpha, origin and metadata attributes yet (IFFATTR_TGA_*)"; \
  } while (0)

}  // namespace clitest

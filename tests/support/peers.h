// The peer Targa codecs the filter's tests compare against, run as real
// processes: ImageMagick (/usr/bin/convert), Pillow (the system Python) and
// netpbm. The tools are named by absolute path, because the first `convert`
// or `python3` on PATH may be a stand-in or an interpreter without Pillow.
// Tests that need a peer skip when it is missing.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace peers {

inline constexpr const char *kConvert = "/usr/bin/convert";
inline constexpr const char *kPython = "/usr/bin/python3";
inline constexpr const char *kTgaToPpm = "/usr/bin/tgatoppm";
inline constexpr const char *kPamToTga = "/usr/bin/pamtotga";

// Runs argv[0] with the arguments, stdin from /dev/null, stdout to outPath
// (or /dev/null), stderr into *pErr (dropped when pErr is null); the exit
// status, or -1 when it could not run or did not exit normally.
inline int RunTool(const std::vector<std::string> &argv, const std::string &outPath = "",
                   std::string *pErr = nullptr) {
  const testutil::TempDir tmp;
  const std::string errPath = pErr != nullptr ? tmp.file("stderr") : std::string("/dev/null");
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (pErr != nullptr) *pErr = testutil::ReadText(errPath);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

inline bool HavePillow() {
  static const bool f = access(kPython, X_OK) == 0 && RunTool({kPython, "-c", "import PIL.Image"}) == 0;
  return f;
}

// Any ImageMagick that runs.
inline bool HaveImageMagick() {
  static const bool f = access(kConvert, X_OK) == 0 && RunTool({kConvert, "-version"}) == 0;
  return f;
}

// ImageMagick 6, whose decoding the conformance comparisons are written for.
inline bool HaveImageMagick6() {
  static const bool f = [] {
    if (access(kConvert, X_OK) != 0) return false;
    const testutil::TempDir tmp;
    const std::string out = tmp.file("version");
    return RunTool({kConvert, "-version"}, out) == 0 &&
           testutil::ReadText(out).find("ImageMagick 6") != std::string::npos;
  }();
  return f;
}

inline bool HaveNetpbm() { return access(kTgaToPpm, X_OK) == 0 && access(kPamToTga, X_OK) == 0; }

// ---- Pixels the peers read and write -----------------------------------------
// RGBA buffers: red, green, blue, alpha per pixel, rows of w pixels.

using Rgba = std::vector<uint8_t>;

// Pillow's RGBA reading of a file, top row first; empty when it failed.
inline Rgba PillowRgba(const std::string &path, const testutil::TempDir &dir) {
  const std::string out = dir.file("pil.rgba");
  if (RunTool({kPython, "-c",
               "import sys\nfrom PIL import Image\n"
               "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
               path},
              out) != 0)
    return {};
  return testutil::ReadFile(out);
}

// ImageMagick's RGBA reading of a file in file row order (no -auto-orient).
inline Rgba MagickRgba(const std::string &path, const testutil::TempDir &dir) {
  const std::string out = dir.file("im.rgba");
  if (RunTool({kConvert, path, "-depth", "8", "rgba:" + out}) != 0) return {};
  return testutil::ReadFile(out);
}

// The first pixel and channel where got differs from want, "" when they agree.
inline std::string FirstDiff(const Rgba &want, const Rgba &got, int w) {
  if (want.size() != got.size()) return "size " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i]) {
      std::ostringstream s;
      const size_t p = i / 4;
      s << "pixel x=" << p % w << " y=" << p / w << " channel " << i % 4 << ": got " << +got[i] << ", want "
        << +want[i];
      return s.str();
    }
  return "";
}

// The same rows in the opposite order.
inline Rgba Flipped(const Rgba &rgba, int w) {
  Rgba out;
  const size_t row = static_cast<size_t>(w) * 4;
  for (size_t y = rgba.size() / row; y-- > 0;) out.insert(out.end(), rgba.begin() + y * row, rgba.begin() + (y + 1) * row);
  return out;
}

// A file a peer wrote and the pixels it wrote into it.
struct PeerFile {
  std::string name;
  std::vector<uint8_t> file;
  Rgba want;
};

// Pillow writes a 37 x 5 RGBA image and an LA (grey plus alpha) one into
// dir, each raw and run-length, with a footer but no extension area: rgba,
// rgba_rle, la and la_rle; none when Pillow failed.
inline std::vector<PeerFile> PillowAlphaFiles(const testutil::TempDir &dir) {
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
w, h = 37, 5
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 7) % 256, (y * 50) % 256, (x * y) % 256, (x * 13 + y * 40) % 256) for y in range(h) for x in range(w)])
la = Image.new('LA', (w, h))
la.putdata([((x * 5 + y) % 256, (x * 31 + y * 3) % 256) for y in range(h) for x in range(w)])
for name, im in (('rgba', rgba), ('la', la)):
    im.save(d + '/' + name + '.tga')
    im.save(d + '/' + name + '_rle.tga', compression='tga_rle')
    open(d + '/' + name + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
)";
  std::vector<PeerFile> files;
  if (RunTool({kPython, "-c", script, dir.path().string()}) != 0) return files;
  for (const char *name : {"rgba", "rgba_rle", "la", "la_rle"}) {
    const std::string base = std::string(name).substr(0, std::string(name).find('_'));
    files.push_back({name, testutil::ReadFile(dir.file(std::string(name) + ".tga")),
                     testutil::ReadFile(dir.file(base + ".rgba"))});
  }
  return files;
}

// The 29 x 6 RGBA test image of the ImageMagick files, top row first: its
// first 10 columns opaque, the rest with alpha varying by column and row.
inline constexpr int kMagickWidth = 29;
inline constexpr int kMagickHeight = 6;
inline Rgba MagickSourcePixels() {
  Rgba rgba;
  for (int y = 0; y < kMagickHeight; ++y)
    for (int x = 0; x < kMagickWidth; ++x)
      for (int v : {x * 9 % 256, y * 41 % 256, (x ^ y) * 3 % 256, (x < 10 ? 255 : (x * 17 + y) % 256)})
        rgba.push_back(static_cast<uint8_t>(v));
  return rgba;
}

// ImageMagick writes the MagickSourcePixels image as a 32-bit file into dir,
// raw.tga and rle.tga (no footer); false when it failed.
inline bool MagickWriteRgbaFiles(const testutil::TempDir &dir) {
  std::ostringstream hdr;
  hdr << "P7\nWIDTH " << kMagickWidth << "\nHEIGHT " << kMagickHeight
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::string head = hdr.str();
  Rgba pam(head.begin(), head.end());
  const Rgba rgba = MagickSourcePixels();
  pam.insert(pam.end(), rgba.begin(), rgba.end());
  testutil::WriteFile(dir.file("src.pam"), pam);
  return RunTool({kConvert, dir.file("src.pam"), dir.file("raw.tga")}) == 0 &&
         RunTool({kConvert, dir.file("src.pam"), "-compress", "RLE", dir.file("rle.tga")}) == 0;
}

}  // namespace peers

#define REQUIRE_PILLOW()        \
  if (!peers::HavePillow())     \
  GTEST_SKIP() << "Pillow not importable by " << peers::kPython << " (package python3-pil)"
#define REQUIRE_IMAGEMAGICK()   \
  if (!peers::HaveImageMagick()) \
  GTEST_SKIP() << "ImageMagick not found at " << peers::kConvert << " (package imagemagick)"
#define REQUIRE_IMAGEMAGICK6()   \
  if (!peers::HaveImageMagick6()) \
  GTEST_SKIP() << "ImageMagick 6 not found at " << peers::kConvert << " (package imagemagick)"
#define REQUIRE_NETPBM()      \
  if (!peers::HaveNetpbm())   \
  GTEST_SKIP() << peers::kTgaToPpm << " or " << peers::kPamToTga << " not found (package netpbm)"

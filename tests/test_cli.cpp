// End-to-end tests of the command-line host `tga`: the built program runs as
// a real process (it loads the module at run time), on files made here and
// on the shared conformance set.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_cli_util.h"
#include "testutil.h"
// The program's size helpers are header-only and tested here directly.
#include "../tools/tga_size.h"

#ifdef IFFTGA_HAVE_PNG
#include <png.h>
#endif

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using Bytes = std::vector<unsigned char>;

using clitest::CliTest;
using clitest::Result;
using clitest::Spawn;
using clitest::Tool;
using clitest::Wait;

using clitest::Form;
using clitest::MakePic;
using clitest::Pic;
using clitest::WritePnm;
using clitest::WriteNoisePpm;
#ifdef IFFTGA_HAVE_PNG
using clitest::WritePng;
#endif

// A Targa file by hand: header, optional colour map, raw pixel bytes.
Bytes TgaFile(uint8_t type, uint8_t cmapType, uint16_t cmapLen, uint8_t cmapBits, uint16_t w, uint16_t h, uint8_t depth,
              size_t dataBytes, uint8_t fill = 0x55) {
  Bytes b = {0, cmapType, type, 0, 0, static_cast<uint8_t>(cmapLen), static_cast<uint8_t>(cmapLen >> 8), cmapBits,
             0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
             static_cast<uint8_t>(h >> 8), depth, 0};
  if (cmapType == 1) b.insert(b.end(), static_cast<size_t>(cmapLen) * ((cmapBits + 7) / 8), 0x22);
  b.insert(b.end(), dataBytes, fill);
  return b;
}

#ifdef IFFTGA_HAVE_PNG
// Every pixel of a PNG as red, green, blue (palettes expanded, alpha left
// out rather than composited, as the program drops it).
Bytes ReadPngRgb(const std::string &path, uint32_t *w = nullptr, uint32_t *h = nullptr) {
  const Bytes rgba = clitest::ReadPngRgba(path, w, h);
  Bytes out;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + 3);
  return out;
}

// The raw IHDR colour type and bit depth of a PNG file.
std::pair<int, int> PngColorTypeAndDepth(const std::string &path) {
  Bytes b = testutil::ReadFile(path);
  if (b.size() < 29) return {-1, -1};
  return {b[25], b[24]};
}

// Writes a 16-bit RGBA PNG through libpng's full interface.
void WritePng16Rgba(const std::string &path, uint32_t w, uint32_t h) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(w * 8);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w * 8; ++x) row[x] = static_cast<unsigned char>(x * 7 + y * 13);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}
#endif

Bytes PnmPixels(const std::string &path, char *type) {
  Bytes b = testutil::ReadFile(path);
  if (b.size() < 2) return {};
  *type = static_cast<char>(b[1]);
  // Four header tokens ending in one blank, no comments in our own output.
  size_t pos = 0;
  for (int tok = 0; tok < 4; ++tok) {
    while (pos < b.size() && std::isspace(b[pos])) ++pos;
    while (pos < b.size() && !std::isspace(b[pos])) ++pos;
  }
  return Bytes(b.begin() + static_cast<long>(pos) + 1, b.end());
}

// ---- help and usage -------------------------------------------------------

TEST_F(CliTest, HelpForProgramAndEachCommand) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--help"}, {"info", "--help"}, {"convert", "--help"}, {"help", "convert"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << args[0];
    EXPECT_NE(r.out.find("Usage: tga"), std::string::npos) << r.out;
  }
  EXPECT_NE(Run({"convert", "--help"}).out.find("--jobs"), std::string::npos);
  EXPECT_NE(Run({"info", "--help"}).out.find("--json"), std::string::npos);

  Result bad = Run({"convert", "--bogus", "a", "b"});
  EXPECT_EQ(bad.exit, 2);
  EXPECT_NE(bad.err.find("--bogus"), std::string::npos);
  EXPECT_EQ(Run({}).exit, 2);
  EXPECT_EQ(Run({"frobnicate"}).exit, 2);
  EXPECT_EQ(Run({"convert", "only-one"}).exit, 2);
  EXPECT_EQ(Run({"convert", "--jobs", "0", "a", "b"}).exit, 2);
}

TEST_F(CliTest, ModuleLocationOptionAndEnvironment) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 5, 4, 1));
  Result r = Run({"--module", F("missing.so"), "convert", F("a.ppm"), F("a.tga")});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("missing.so"), std::string::npos) << r.err;
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}, "", {"IFFTGA_MODULE=" + F("nope.so")}).exit, 3);
  EXPECT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}, "", {std::string("IFFTGA_MODULE=") + IFFTGA_MODULE_PATH}).exit, 0);
  EXPECT_FALSE(fs::exists(F("missing.so")));
}

// ---- round trips ----------------------------------------------------------

struct TripCase {
  Form kind;
  bool rle;
  int type;   // Targa image type written
  int depth;  // pixel depth written
};

class RoundTrip : public CliTest, public ::testing::WithParamInterface<TripCase> {};

TEST_P(RoundTrip, PnmToTgaAndBackIsExact) {
  const TripCase c = GetParam();
  // 37 pixels: every row of the module's buffer carries padding.
  Pic img = MakePic(c.kind, 37, 23, 7 + c.type);
  WritePnm(F("in.pnm"), img);
  // PNM holds no palette: palette images are compared as colours below.
  Result r = Run({"convert", c.rle ? "--rle" : "--raw", F("in.pnm"), F("mid.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  Bytes tga = testutil::ReadFile(F("mid.tga"));
  ASSERT_GE(tga.size(), 18u);
  int expectType = c.kind == Form::kPalette ? (c.rle ? 10 : 2) : c.type;  // PPM is true colour
  EXPECT_EQ(tga[2], expectType);
  r = Run({"convert", F("mid.tga"), F("out.pnm")});
  ASSERT_EQ(r.exit, 0) << r.err;
  char type = 0;
  Bytes px = PnmPixels(F("out.pnm"), &type);
  EXPECT_EQ(type, c.kind == Form::kGrey ? '5' : '6');
  EXPECT_TRUE(px == img.Samples());
}

#ifdef IFFTGA_HAVE_PNG
TEST_P(RoundTrip, PngToTgaToPngIsExact) {
  const TripCase c = GetParam();
  Pic img = MakePic(c.kind, 37, 23, 3 + c.type);
  WritePng(F("in.png"), img);
  // Grey files carry the grey ramp as their colour map with --grey-map.
  Result r = Run({"convert", c.rle ? "--rle" : "--raw", "--grey-map", F("in.png"), F("mid.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  Bytes tga = testutil::ReadFile(F("mid.tga"));
  ASSERT_GE(tga.size(), c.kind == Form::kRgb ? 18u : 18u + 768u);
  EXPECT_EQ(tga[2], c.type);
  EXPECT_EQ(tga[16], c.depth);
  EXPECT_EQ(tga[12] | tga[13] << 8, 37);
  if (c.kind == Form::kGrey) {
    // Grey files carry the grey ramp as their colour map.
    ASSERT_EQ(tga[1], 1);
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(tga[18 + 3 * i + k], i) << "entry " << i;
  }
  if (c.kind == Form::kPalette) {
    for (size_t i = 0; i < img.palette.size() / 4; ++i)  // stored blue, green, red
      for (int k = 0; k < 3; ++k) ASSERT_EQ(tga[18 + 3 * i + k], img.palette[4 * i + 2 - k]);
  }
  r = Run({"convert", F("mid.tga"), F("out.png")});
  ASSERT_EQ(r.exit, 0) << r.err;
  auto [colorType, bitDepth] = PngColorTypeAndDepth(F("out.png"));
  EXPECT_EQ(colorType, c.kind == Form::kGrey ? 0 : c.kind == Form::kPalette ? 3 : 2);
  EXPECT_EQ(bitDepth, 8);
  uint32_t w = 0, h = 0;
  Bytes back = ReadPngRgb(F("out.png"), &w, &h);
  EXPECT_EQ(w, 37u);
  EXPECT_EQ(h, 23u);
  EXPECT_TRUE(back == img.Rgb()) << "pixels differ";
}
#endif

INSTANTIATE_TEST_SUITE_P(Types, RoundTrip,
                         ::testing::Values(TripCase{Form::kGrey, false, 3, 8}, TripCase{Form::kGrey, true, 11, 8},
                                           TripCase{Form::kPalette, false, 1, 8}, TripCase{Form::kPalette, true, 9, 8},
                                           TripCase{Form::kRgb, false, 2, 24}, TripCase{Form::kRgb, true, 10, 24}),
                         [](const auto &info) { return "Type" + std::to_string(info.param.type); });

#ifdef IFFTGA_HAVE_PNG
TEST_F(CliTest, PngAlphaAnd16BitAreReducedAndSaidSo) {
  WritePng16Rgba(F("deep.png"), 9, 5);
  Result info = Run({"info", F("deep.png")});
  EXPECT_EQ(info.exit, 0) << info.err;
  EXPECT_NE(info.out.find("not Targa data"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("16-bit samples reduced to 8 bits"), std::string::npos) << info.out;
  // Alpha is kept by default; --no-alpha drops it and says so.
  Result r = Run({"convert", "--no-alpha", "--rle", F("deep.png"), F("deep.tga")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("alpha channel dropped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("16-bit"), std::string::npos) << r.err;
  Bytes tga = testutil::ReadFile(F("deep.tga"));
  ASSERT_GE(tga.size(), 18u);
  EXPECT_EQ(tga[2], 10);
  EXPECT_EQ(tga[16], 24);
  // Each 16-bit sample became its scaled 8-bit value (red of the first pixel: 0x0007 -> 0).
  r = Run({"convert", F("deep.tga"), F("deep.ppm")});
  ASSERT_EQ(r.exit, 0);
  char type = 0;
  Bytes px = PnmPixels(F("deep.ppm"), &type);
  ASSERT_EQ(px.size(), 9u * 5u * 3u);
  // Red of the second pixel is 0x383F (bytes 56, 63 of the first row), scaled to 56.
  EXPECT_EQ(px[3], 56);
}
#endif

// A comment may follow a header number or a plain sample directly, with no
// blank between (netpbm and ImageMagick read these files as shown).
TEST_F(CliTest, PnmCommentRightAfterANumber) {
  struct Case {
    const char *name;
    std::string file;
    Bytes pixels;
  } cases[] = {
      {"width.pgm", std::string("P5 3#c\n1 255\n") + "\x01\x02\x03", {1, 2, 3}},
      {"maxval.pgm", std::string("P5 3 1 255#c\n") + "\x01\x02\x03", {1, 2, 3}},
      {"sample.pgm", "P2\n3 1\n255\n1 2#c\n3\n", {1, 2, 3}},
      {"height.pbm", "P1 3 1#c\n1 0 1\n", {0, 255, 0}},
  };
  for (const Case &c : cases) {
    testutil::WriteFile(F(c.name), Bytes(c.file.begin(), c.file.end()));
    Result r = Run({"convert", F(c.name), F(std::string(c.name) + ".out.pgm")});
    ASSERT_EQ(r.exit, 0) << c.name << ": " << r.err;
    char type = 0;
    EXPECT_EQ(PnmPixels(F(std::string(c.name) + ".out.pgm"), &type), c.pixels) << c.name;
    EXPECT_EQ(type, '5') << c.name;
  }
}

// ---- info -----------------------------------------------------------------

TEST_F(CliTest, InfoShowsHeaderAndModuleAttributes) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 30, 7, 2));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  Result r = Run({"info", F("a.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char *s : {"Targa data", "image type 10", "ID length 0", "30 x 7", "pixel depth 24", "interleave 0",
                        "bottom-left", "24 bits per pixel", "colour type 8 (rgb)", "compression 4 RLE",
                        "Run Length Encoding", "92 bytes per line", "colour map 0 entries"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;

  r = Run({"info", "--json", F("a.tga"), F("a.ppm"), F("missing.tga")});
  EXPECT_EQ(r.exit, 8);  // the first failing file decides
  EXPECT_EQ(r.out.front(), '[');
  for (const char *s : {"\"targa\": true", "\"image_type\": 10", "\"compression_name\": \"RLE\"", "\"bytes_per_line\": 92",
                        "\"targa\": false", "\"format\": \"PNM\"", "\"reason\": \"unreadable-input\""})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}

TEST_F(CliTest, InfoOnTheConformanceSet) {
  REQUIRE_TESTDATA();
  Result r = Run({"info", "--json", (testutil::TestData() / "ucm8.tga").string(),
                  (testutil::TestData() / "rgb24_top_left.tga").string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char *s : {"\"id_length\": 26", "\"color_map_type\": 1", "\"color_map_length\": 256", "\"color_map_entry_size\": 16",
                        "\"color_type_name\": \"palette\"", "\"color_map_entries\": 256", "\"top_to_bottom\": true"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}

// ---- bad input ------------------------------------------------------------

TEST_F(CliTest, BadInputGetsOneLineAndItsExitCode) {
  Pic small = MakePic(Form::kRgb, 8, 8, 5);
  WritePnm(F("ok.ppm"), small);
  ASSERT_EQ(Run({"convert", "--raw", F("ok.ppm"), F("raw.tga")}).exit, 0);
  ASSERT_EQ(Run({"convert", "--rle", F("ok.ppm"), F("rle.tga")}).exit, 0);
  Bytes raw = testutil::ReadFile(F("raw.tga"));
  Bytes rle = testutil::ReadFile(F("rle.tga"));
  testutil::WriteFile(F("cut-raw.tga"), Bytes(raw.begin(), raw.end() - 5));
  testutil::WriteFile(F("cut-rle.tga"), Bytes(rle.begin(), rle.begin() + static_cast<long>(rle.size() / 2)));
  testutil::WriteFile(F("cut-header.tga"), Bytes(raw.begin(), raw.begin() + 10));
  testutil::WriteFile(F("text.tga"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ',', ' ', 't', 'h',
                                          'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't', '\n'});
  testutil::WriteFile(F("depth12.tga"), TgaFile(2, 0, 0, 0, 4, 4, 12, 64));
  // Grey of 24 bits: neither 8-bit grey nor 16-bit grey and alpha.
  testutil::WriteFile(F("grey24.tga"), TgaFile(3, 0, 0, 0, 4, 4, 24, 48));
  testutil::WriteFile(F("nomap.tga"), TgaFile(1, 0, 0, 0, 4, 4, 8, 16));
  testutil::WriteFile(F("hugemap.tga"), TgaFile(1, 1, 16383, 8, 2, 2, 8, 4));
  testutil::WriteFile(F("cut.ppm"), Bytes{'P', '6', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3});
  fs::create_directory(F("adir"));
#ifdef IFFTGA_HAVE_PNG
  WritePng(F("wide.png"), MakePic(Form::kGrey, 70000, 1, 9));
  WritePng(F("ok.png"), small);
  Bytes png = testutil::ReadFile(F("ok.png"));
  testutil::WriteFile(F("cut.png"), Bytes(png.begin(), png.begin() + static_cast<long>(png.size() - 20)));
#endif

  struct Case {
    std::string in, out;
    int exit;
    const char *message;
  } cases[] = {
      {"text.tga", "o.png", 4, "not Targa data"},
      {"cut-raw.tga", "o.png", 5, "truncated"},
      {"cut-rle.tga", "o.png", 5, "truncated"},
      {"cut-header.tga", "o.png", 5, "truncated"},
      {"cut.ppm", "o.tga", 5, "truncated"},
      {"depth12.tga", "o.png", 6, "unsupported pixel depth 12"},
      {"grey24.tga", "o.png", 6, "unsupported pixel depth 24"},
      {"nomap.tga", "o.png", 7, "without a colour map"},
      {"hugemap.tga", "o.png", 7, "colour map of 16383 entries"},
      {"missing.tga", "o.png", 8, "No such file"},
      {"adir", "o.png", 8, "directory"},
      {"ok.ppm", "no/such/dir/o.tga", 9, "cannot create"},
#ifdef IFFTGA_HAVE_PNG
      {"wide.png", "o.tga", 7, "exceeds the Targa limit"},
      {"cut.png", "o.tga", 5, "truncated"},
#endif
  };
  for (const Case &c : cases) {
    Result r = Run({"convert", F(c.in), F(c.out)});
    EXPECT_EQ(r.exit, c.exit) << c.in << ": " << r.err;
    EXPECT_EQ(r.ErrLines(), 1) << c.in << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.in << ": " << r.err;
    const std::string named = c.exit == 9 ? F(c.out) : F(c.in);
    EXPECT_NE(r.err.find(named), std::string::npos) << c.in << ": " << r.err;
    EXPECT_FALSE(fs::exists(F(c.out))) << c.in;
  }
  // info reports the same reasons with the same codes.
  EXPECT_EQ(Run({"info", F("cut-rle.tga")}).exit, 5);
  EXPECT_EQ(Run({"info", F("grey24.tga")}).exit, 6);
  EXPECT_EQ(Run({"info", F("text.tga")}).exit, 4);
  // Only the files made above remain: no temporary file was left behind.
  for (const std::string &n : Listing(dir_.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST_F(CliTest, DiskFullIsReported) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 64, 64, 4));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  for (auto args : std::vector<std::vector<std::string>>{{"convert", F("a.ppm"), "-"},
                                                         {"convert", "--format", "png", F("a.tga"), "-"},
                                                         {"convert", "--format", "pnm", F("a.tga"), "-"}}) {
    Result r = Run(args, "/dev/full");
    EXPECT_EQ(r.exit, 10) << args[3] << ": " << r.err;
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
  }
  // Standard output that works gets the whole file.
  Result r = Run({"convert", F("a.ppm"), "-"}, F("stdout.tga"));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(F("stdout.tga")), testutil::ReadFile(F("a.tga")));
}

// A Targa output is written by the module straight into the temporary file;
// when that write fails the program still finds and reports the reason.
TEST_F(CliTest, FailedWriteOfAFileGivesItsReason) {
  {
    // Noise without runs: no format packs it below its 196 KB.
    Pic noise = MakePic(Form::kRgb, 256, 256, 8);
    std::mt19937 rng(8);
    for (auto &b : noise.rgba) b = static_cast<unsigned char>(rng());
    WritePnm(F("big.ppm"), noise);
  }
  for (const char *format : {"tga", "png"}) {
    const std::string out = F(std::string("out.") + format);
    // A file-size limit: the write fails with EFBIG ("File too large").
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit rl = {64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &rl);
      int err = open(F(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const char *uncompressed = std::string(format) == "tga" ? "--raw" : "--png-level=0";
      execl(Tool(), Tool(), "convert", uncompressed, F("big.ppm").c_str(), out.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    EXPECT_EQ(Wait(pid), 9) << format;
    std::string err = testutil::ReadText(F(".stderr"));
    // The output is named once, in front of the reason.
    EXPECT_NE(err.find("tga: " + out + ": cannot write: "), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(out));
  }
  for (const std::string &n : Listing(dir_.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;

  // A full file system, where this process may mount a small one.
  fs::create_directory(F("small"));
  const std::string script = "mount -t tmpfs -o size=64k tga-test \"$1\" 2>/dev/null || exit 77; shift; exec \"$@\"";
  std::vector<std::string> args = {"-m", "/bin/sh", "-c", script, "sh", F("small"), Tool(), "convert", "--raw",
                                   F("big.ppm"), F("small/out.tga")};
  if (geteuid() != 0) args.insert(args.begin(), "-r");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, F(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> argv = {const_cast<char *>("unshare")};
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "unshare", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int code = rc == 0 ? Wait(pid) : 77;
  if (code == 77 || code == 1) GTEST_SKIP() << "cannot mount a small file system here";
  std::string err = testutil::ReadText(F(".stderr"));
  EXPECT_EQ(code, 10) << err;
  EXPECT_EQ(err.find("tga: " + F("small/out.tga") + ": disk full ("), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(CliTest, FailedConversionKeepsTheOldOutput) {
  testutil::WriteFile(F("old.png"), Bytes{'o', 'l', 'd'});
  testutil::WriteFile(F("bad.tga"), TgaFile(2, 0, 0, 0, 100, 100, 24, 100));
  Result r = Run({"convert", F("bad.tga"), F("old.png")});
  EXPECT_EQ(r.exit, 5);
  EXPECT_EQ(testutil::ReadText(F("old.png")), "old");
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"bad.tga", "old.png"}));
}

// ---- outputs that are not plain new files ----------------------------------

struct NodeId {
  dev_t dev = 0, rdev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
};
NodeId Node(const std::string &path) {
  struct stat st;
  NodeId id;
  if (lstat(path.c_str(), &st) == 0) id = {st.st_dev, st.st_rdev, st.st_ino, st.st_mode};
  return id;
}
bool SameNode(const NodeId &a, const NodeId &b) {
  return a.dev == b.dev && a.rdev == b.rdev && a.ino == b.ino && a.mode == b.mode;
}

// A FIFO gets the whole file through its reader and stays a FIFO.
TEST_F(CliTest, FifoOutputIsWrittenInPlace) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 300, 200, 21));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("ref.tga")}).exit, 0);
  ASSERT_EQ(Run({"convert", "-f", "pnm", F("ref.tga"), F("ref.ppm")}).exit, 0);
  for (const char *format : {"tga", "pnm"}) {
    const std::string fifo = F(std::string("out-") + format);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const NodeId before = Node(fifo);
    // The reader holds the FIFO open from the start and waits for a writer
    // to come and go (Linux reports no hang-up before a first writer).
    const int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rfd, 0);
    Bytes got;
    std::thread reader([&] {
      unsigned char buf[4096];
      for (;;) {
        struct pollfd pfd = {rfd, POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
        ssize_t n = read(rfd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
    });
    Result r = Run({"convert", "-f", format, std::string(format) == "tga" ? F("a.ppm") : F("ref.tga"), fifo});
    // A program that never wrote to the FIFO leaves the reader waiting: one
    // writer that comes and goes through the reader's own descriptor ends it.
    const int wfd = open(("/proc/self/fd/" + std::to_string(rfd)).c_str(), O_WRONLY | O_NONBLOCK);
    if (wfd >= 0) close(wfd);
    reader.join();
    close(rfd);
    EXPECT_EQ(r.exit, 0) << format << ": " << r.err;
    EXPECT_TRUE(SameNode(Node(fifo), before)) << format;
    EXPECT_TRUE(got == testutil::ReadFile(F(std::string("ref.") + (std::string(format) == "tga" ? "tga" : "ppm"))))
        << format << ": " << got.size() << " bytes";
  }
  for (const std::string &n : Listing(dir_.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// Device nodes are written through, never replaced: a null device made here
// (as root), then the machine's /dev/null and /dev/full.
// The output formats the program writes (PNG where the build has it).
std::vector<const char *> OutputFormats() {
#ifdef IFFTGA_HAVE_PNG
  return {"tga", "png", "pnm"};
#else
  return {"tga", "pnm"};
#endif
}

TEST_F(CliTest, DeviceOutputsStayDevices) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 64, 64, 22));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  if (geteuid() == 0) {
    const std::string dev = F("null.tga");
    ASSERT_EQ(mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    const NodeId before = Node(dev);
    // Where the file system forbids device nodes, opening it fails; either
    // way the node stays what it was.
    int probe = open(dev.c_str(), O_WRONLY);
    const bool usable = probe >= 0;
    if (probe >= 0) close(probe);
    for (const char *format : OutputFormats()) {
      Result r = Run({"convert", "-f", format, std::string(format) == "tga" ? F("a.ppm") : F("a.tga"), dev});
      EXPECT_EQ(r.exit, usable ? 0 : 9) << format << ": " << r.err;
      ASSERT_TRUE(SameNode(Node(dev), before)) << format << ": the device node was replaced";
    }
  }
  const NodeId null = Node("/dev/null"), full = Node("/dev/full");
  ASSERT_TRUE(S_ISCHR(null.mode) && S_ISCHR(full.mode));
  for (const char *format : OutputFormats()) {
    const std::string in = std::string(format) == "tga" ? F("a.ppm") : F("a.tga");
    Result r = Run({"convert", "-f", format, in, "/dev/null"});
    EXPECT_EQ(r.exit, 0) << format << ": " << r.err;
    ASSERT_TRUE(SameNode(Node("/dev/null"), null)) << format;
    r = Run({"convert", "-f", format, in, "/dev/full"});
    EXPECT_EQ(r.exit, 10) << format << ": " << r.err;
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    ASSERT_TRUE(SameNode(Node("/dev/full"), full)) << format;
  }
}

TEST_F(CliTest, SocketOutputIsRefusedAndStays) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 8, 8, 23));
  const std::string path = F("sock.tga");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) GTEST_SKIP() << "temporary path too long for a socket";
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  const NodeId before = Node(path);
  Result r = Run({"convert", F("a.ppm"), path});
  close(s);
  EXPECT_EQ(r.exit, 9) << r.err;
  EXPECT_NE(r.err.find("socket"), std::string::npos) << r.err;
  EXPECT_TRUE(SameNode(Node(path), before));
}

// A link keeps pointing where it did; the file it names gets the output,
// also when it does not exist yet.
TEST_F(CliTest, SymbolicLinkOutputsKeepTheLink) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 9, 7, 24));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("ref.tga")}).exit, 0);
  const Bytes ref = testutil::ReadFile(F("ref.tga"));
  fs::create_directory(F("real"));
  testutil::WriteFile(F("real/old.tga"), Bytes{'o', 'l', 'd'});
  ASSERT_EQ(symlink("real/old.tga", F("link.tga").c_str()), 0);
  ASSERT_EQ(symlink("real/new.tga", F("dangling.tga").c_str()), 0);
  ASSERT_EQ(symlink("dangling.tga", F("chain.tga").c_str()), 0);
  ASSERT_EQ(symlink("loop2.tga", F("loop1.tga").c_str()), 0);
  ASSERT_EQ(symlink("loop1.tga", F("loop2.tga").c_str()), 0);

  Result r = Run({"convert", F("a.ppm"), F("link.tga")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(fs::read_symlink(F("link.tga")), "real/old.tga");
  EXPECT_TRUE(testutil::ReadFile(F("real/old.tga")) == ref);

  r = Run({"convert", F("a.ppm"), F("chain.tga")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(fs::read_symlink(F("chain.tga")), "dangling.tga");
  EXPECT_EQ(fs::read_symlink(F("dangling.tga")), "real/new.tga");
  EXPECT_TRUE(testutil::ReadFile(F("real/new.tga")) == ref);

  r = Run({"convert", F("a.ppm"), F("loop1.tga")});
  EXPECT_EQ(r.exit, 9) << r.err;
  EXPECT_EQ(fs::read_symlink(F("loop1.tga")), "loop2.tga");

  EXPECT_EQ(Listing(F("real")), (std::vector<std::string>{"new.tga", "old.tga"}));
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"a.ppm", "chain.tga", "dangling.tga", "link.tga", "loop1.tga",
                                                           "loop2.tga", "real", "ref.tga"}));
}

// An existing file keeps its permission bits; one without write permission
// is left alone unless --force.
TEST_F(CliTest, ExistingOutputKeepsItsModeAndReadOnlyIsRefused) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 9, 7, 25));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("ref.tga")}).exit, 0);
  const Bytes ref = testutil::ReadFile(F("ref.tga"));
  auto mode = [](const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  for (mode_t m : {0600, 0640, 0755}) {
    const std::string out = F("keep.tga");
    testutil::WriteFile(out, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod(out.c_str(), m), 0);
    Result r = Run({"convert", F("a.ppm"), out});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(mode(out), m);
    EXPECT_TRUE(testutil::ReadFile(out) == ref);
  }
  const std::string ro = F("ro.tga");
  testutil::WriteFile(ro, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  Result r = Run({"convert", F("a.ppm"), ro});
  EXPECT_EQ(r.exit, 9) << r.err;
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_NE(r.err.find(ro + ": cannot write: the file is read-only"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadText(ro), "old");
  r = Run({"convert", "--force", F("a.ppm"), ro});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(testutil::ReadFile(ro) == ref);
  EXPECT_EQ(mode(ro), 0444u);
  for (const std::string &n : Listing(dir_.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// ---- limits -----------------------------------------------------------------

TEST(CliSize, ProductsAndCastsRefuseWhatTheBuildCannotHold) {
  uint64_t n = 0;
  size_t cb = 0;
  // 65536 x 65537 grey bytes: fine in 64 bits, too large for a 32-bit build.
  EXPECT_TRUE(tga::CheckedProduct(65536, 65537, 1, &n));
  EXPECT_EQ(n, 65536ull * 65537ull);
  EXPECT_FALSE(tga::CheckedProduct(65536, 65537, 1, &n, 0x7FFFFFFF));
  EXPECT_FALSE(tga::ToSize(uint64_t{1} << 31, &cb, 0x7FFFFFFF));
  EXPECT_TRUE(tga::ToSize(0x7FFFFFFF, &cb, 0x7FFFFFFF));
  EXPECT_EQ(cb, 0x7FFFFFFFu);
  // Products that wrap 64 bits.
  EXPECT_FALSE(tga::CheckedProduct(UINT64_MAX, 2, 1, &n, UINT64_MAX));
  EXPECT_FALSE(tga::CheckedProduct(uint64_t{1} << 32, uint64_t{1} << 31, 4, &n, UINT64_MAX));
  // Nothing above what size_t and ptrdiff_t hold, whatever limit is asked.
  EXPECT_FALSE(tga::ToSize(uint64_t{PTRDIFF_MAX} + 1, &cb, UINT64_MAX));
  EXPECT_LE(tga::kMaxObjectSize, uint64_t{SIZE_MAX});
  EXPECT_LE(tga::kMaxObjectSize, uint64_t{PTRDIFF_MAX});
}

// Four bytes, most significant first.
void Be32(Bytes *b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<unsigned char>(v >> s));
}

uint32_t Crc32(const unsigned char *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// A small PNG that claims a huge image: signature, IHDR, a few bytes of
// IDAT, IEND.
Bytes PngClaiming(uint32_t w, uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char *type, const Bytes &data) {
    Be32(&b, static_cast<uint32_t>(data.size()));
    size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    Be32(&b, Crc32(b.data() + start, b.size() - start));
  };
  Bytes ihdr;
  Be32(&ihdr, w);
  Be32(&ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", ihdr);
  chunk("IDAT", Bytes{0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  chunk("IEND", {});
  return b;
}

TEST_F(CliTest, PixelLimitIsCheckedFromTheHeader) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 20, 10, 31));  // 200 pixels
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit;
  } cases[] = {
      {{"--max-pixels", "199", F("a.ppm"), F("o.tga")}, {}, 7},
      {{"--max-pixels=200", F("a.ppm"), F("o.tga")}, {}, 0},
      {{"--max-pixels", "199", F("a.tga"), F("o.ppm")}, {}, 7},
      {{F("a.tga"), F("o.ppm")}, {"IFFTGA_MAX_PIXELS=100"}, 7},
      {{"--max-pixels", "1000", F("a.tga"), F("o.ppm")}, {"IFFTGA_MAX_PIXELS=100"}, 0},
      {{"--max-pixels", "0", F("a.tga"), F("o.ppm")}, {}, 2},
      {{"--max-pixels", "12k", F("a.tga"), F("o.ppm")}, {}, 2},
      {{F("a.tga"), F("o.ppm")}, {"IFFTGA_MAX_PIXELS=lots"}, 2},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(F("o.tga"));
    fs::remove(F("o.ppm"));
    Result r = Run(args, "", c.env);
    EXPECT_EQ(r.exit, c.exit) << args[1] << ": " << r.err;
    if (c.exit == 7) {
      EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
      EXPECT_EQ(r.ErrLines(), 1) << r.err;
      EXPECT_FALSE(fs::exists(F("o.tga")) || fs::exists(F("o.ppm")));
    }
  }
  // Files that claim more than they hold are refused before anything is
  // decoded or allocated: the default limit is 2^30 pixels.
  std::vector<const char *> huge = {"huge.pgm"};
#ifdef IFFTGA_HAVE_PNG
  testutil::WriteFile(F("bomb.png"), PngClaiming(50000, 50000));
  huge.push_back("bomb.png");
#endif
  testutil::WriteFile(F("huge.pgm"), Bytes{'P', '5', ' ', '6', '5', '5', '3', '6', ' ', '6', '5', '5', '3', '7', ' ',
                                          '2', '5', '5', '\n', 0});
  testutil::WriteFile(F("huge.tga"), TgaFile(2, 0, 0, 0, 65535, 65535, 24, 0));
  for (const char *in : huge) {
    Result r = Run({"convert", F(in), F("o.tga")});
    EXPECT_EQ(r.exit, 7) << in << ": " << r.err;
    EXPECT_NE(r.err.find("more than the limit of 1073741824 (--max-pixels)"), std::string::npos) << r.err;
  }
#ifdef IFFTGA_HAVE_PNG
  // A wide PNG is refused for a Targa output before its rows are decoded.
  testutil::WriteFile(F("wide.png"), PngClaiming(70000, 2));
  Result r = Run({"convert", F("wide.png"), F("o.tga")});
  EXPECT_EQ(r.exit, 7) << r.err;
  EXPECT_NE(r.err.find("exceeds the Targa limit"), std::string::npos) << r.err;
#endif
  // A raw Targa header of 65535 x 65535 without its data is truncated.
  EXPECT_EQ(Run({"convert", F("huge.tga"), F("o.ppm")}).exit, 5);
}

// The reader of standard output goes away: no message, exit 141, as a
// program ended by SIGPIPE shows in the shell.
TEST_F(CliTest, StandardOutputClosedByItsReaderExits141Silently) {
  Pic noise = MakePic(Form::kRgb, 600, 600, 32);
  std::mt19937 rng(32);
  for (auto &b : noise.rgba) b = static_cast<unsigned char>(rng());
  WritePnm(F("big.ppm"), noise);
  ASSERT_EQ(Run({"convert", "--raw", F("big.ppm"), F("big.tga")}).exit, 0);
  std::vector<std::vector<std::string>> runs = {{"convert", "--raw", F("big.ppm"), "-"},
                                                {"convert", "-f", "pnm", F("big.tga"), "-"}};
#ifdef IFFTGA_HAVE_PNG
  runs.push_back({"convert", "-f", "png", F("big.tga"), "-"});
#endif
  for (const std::vector<std::string> &args : runs) {
    const std::string fifo = F("pipe");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {  // head -c 10
      int fd = open(fifo.c_str(), O_RDONLY);
      char buf[10];
      if (fd >= 0 && read(fd, buf, sizeof buf) >= 0) close(fd);
    });
    Result r = Run(args, fifo);
    reader.join();
    EXPECT_EQ(r.exit, 141) << args[2] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[2];
  }
}

// ---- info of files that are not plain ---------------------------------------

// The JSON of `info` parses whatever bytes the file names hold.
TEST_F(CliTest, InfoJsonIsValidForNamesThatAreNotUtf8) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to parse the JSON";
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 4, 4, 33));
  const std::string bad = F("bad-\xff\xfe-\xc0\xaf-\xed\xa0\x80-\"q\"\\-\x01.tga");
  const std::string good = F("gr\xc3\xbc\xc3\x9f-\xf0\x9f\x98\x80.tga");
  ASSERT_EQ(Run({"convert", F("a.ppm"), bad}).exit, 0);
  ASSERT_EQ(Run({"convert", F("a.ppm"), good}).exit, 0);
  Result r = Run({"info", "--json", bad, good, F("missing-\xff.tga")});
  EXPECT_EQ(r.exit, 8) << r.err;
  const std::string script =
      "import json,sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "names = [o['file'].rsplit('/', 1)[1] for o in d]\n"
      "want = ['bad-\\ufffd\\ufffd-\\ufffd\\ufffd-\\ufffd\\ufffd\\ufffd-\"q\"\\\\-\\x01.tga', "
      "'gr\\u00fc\\u00df-\\U0001F600.tga', 'missing-\\ufffd.tga']\n"
      "sys.exit(0 if names == want and d[0]['targa'] and 'error' in d[2] else 1)\n";
  EXPECT_EQ(RunPythonOnJson(script, r.out), 0) << r.out;
}

// A Targa header that was read is shown also when the image cannot be
// decoded, then the reason, with the exit code of that reason.
TEST_F(CliTest, InfoOfAnUndecodableFileShowsItsHeaderAndTheReason) {
  testutil::WriteFile(F("grey24.tga"), TgaFile(3, 0, 0, 0, 5, 4, 24, 60));
  testutil::WriteFile(F("type0.tga"), TgaFile(0, 0, 0, 0, 5, 4, 8, 0));
  testutil::WriteFile(F("nomap.tga"), TgaFile(1, 0, 0, 0, 5, 4, 8, 20));
  testutil::WriteFile(F("cut.tga"), TgaFile(2, 0, 0, 0, 5, 4, 24, 7));
  struct Case {
    const char *file;
    int exit;
    const char *header, *reason;
  } cases[] = {
      {"grey24.tga", 6, "image type 3 (grey)", "unsupported pixel depth 24"},
      {"type0.tga", 6, "image type 0 (no image data)", "image type 0 holds no image data"},
      {"nomap.tga", 7, "image type 1 (colour-mapped)", "without a colour map"},
      {"cut.tga", 5, "image type 2 (true colour)", "truncated"},
  };
  for (const Case &c : cases) {
    Result r = Run({"info", F(c.file)});
    EXPECT_EQ(r.exit, c.exit) << c.file << ": " << r.err;
    EXPECT_NE(r.out.find(c.header), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5 x 4"), std::string::npos) << r.out;
    const size_t at = r.out.find("not decoded: ");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason, at), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    r = Run({"info", "--json", F(c.file)});
    EXPECT_EQ(r.exit, c.exit);
    for (const std::string &s : {std::string("\"targa\": true"), std::string("\"width\": 5"),
                                 "\"exit_code\": " + std::to_string(c.exit), std::string("\"error\": ")})
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  // Bytes that are not Targa data get no header.
  testutil::WriteFile(F("text.tga"), Bytes(30, 'x'));
  Result r = Run({"info", F("text.tga")});
  EXPECT_EQ(r.exit, 4);
  EXPECT_EQ(r.out, "");
}

// A refusal names the module's code by the name the module gives it
// (IffQueryRcName), the filter's IFFERR_ codes included.
TEST_F(CliTest, RefusalNamesTheModulesCode) {
  testutil::WriteFile(F("nomap.tga"), TgaFile(1, 0, 0, 0, 5, 4, 8, 20));
  const Result r = Run({"info", F("nomap.tga")});
  EXPECT_EQ(r.exit, 7) << r.err;
  EXPECT_NE(r.err.find("(IFFERR_NO_COLOR_MAP (0x100a))"), std::string::npos) << r.err;
}

// ---- the default trace directory ----------------------------------------------

TEST_F(CliTest, TraceGoesToTheStateDirectoryWithoutAPathVariable) {
  testutil::WriteFile(F("nomap.tga"), TgaFile(1, 0, 0, 0, 4, 4, 8, 16));
  auto mode = [](const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const std::vector<std::string> noPath = {"CPTRACEPATH", "CPTRACEPATH_tga", "CPTRACE"};
  auto env = [&](std::vector<std::string> e) {
    e.insert(e.end(), noPath.begin(), noPath.end());
    return e;
  };
  // $XDG_STATE_HOME/ifftga, made 0700 (also the missing directories above it).
  Result r = Run({"info", F("nomap.tga")}, "", env({"XDG_STATE_HOME=" + F("xdg/state")}));
  EXPECT_EQ(r.exit, 7);
  EXPECT_NE(testutil::ReadText(F("xdg/state/ifftga/ifftga.trc")).find("rc=(0x100a,"), std::string::npos);
  EXPECT_EQ(mode(F("xdg/state/ifftga")), 0700u);
  // Else ~/.local/state/ifftga (a relative XDG_STATE_HOME does not count).
  r = Run({"info", F("nomap.tga")}, "", env({"XDG_STATE_HOME=relative", "HOME=" + F("home")}));
  EXPECT_EQ(r.exit, 7);
  EXPECT_NE(testutil::ReadText(F("home/.local/state/ifftga/ifftga.trc")).find("rc=(0x100a,"), std::string::npos);
  EXPECT_EQ(mode(F("home/.local/state/ifftga")), 0700u);
  EXPECT_FALSE(fs::exists("relative"));
  // An existing directory of ours that others may enter is closed to them.
  fs::create_directories(F("open/ifftga"));
  ASSERT_EQ(chmod(F("open/ifftga").c_str(), 0777), 0);
  r = Run({"info", F("nomap.tga")}, "", env({"XDG_STATE_HOME=" + F("open")}));
  EXPECT_EQ(mode(F("open/ifftga")), 0700u);
  EXPECT_TRUE(fs::exists(F("open/ifftga/ifftga.trc")));
  // A planted link is not followed: nothing is written where it points.
  fs::create_directories(F("planted"));
  fs::create_directories(F("elsewhere"));
  ASSERT_EQ(symlink(F("elsewhere").c_str(), F("planted/ifftga").c_str()), 0);
  r = Run({"info", F("nomap.tga")}, "", env({"XDG_STATE_HOME=" + F("planted")}));
  EXPECT_EQ(r.exit, 7) << r.err;
  EXPECT_TRUE(Listing(F("elsewhere")).empty());
  EXPECT_TRUE(fs::is_symlink(F("planted/ifftga")));
  // A path variable still decides.
  fs::create_directories(F("chosen"));
  r = Run({"info", F("nomap.tga")}, "", {"CPTRACEPATH_tga=" + F("chosen"), "XDG_STATE_HOME=" + F("unused"), "CPTRACE"});
  EXPECT_TRUE(fs::exists(F("chosen/ifftga.trc")));
  EXPECT_FALSE(fs::exists(F("unused")));
}

// ---- batches --------------------------------------------------------------

TEST_F(CliTest, BatchWithSeveralJobsGoesOnPastBadFiles) {
  std::vector<std::string> args = {"convert", "--jobs", "3", "--raw"};
  std::vector<Pic> imgs;
  for (int i = 0; i < 7; ++i) {
    imgs.push_back(MakePic(i % 2 ? Form::kGrey : Form::kRgb, 20 + i, 10 + i, 100 + i));
    std::string name = F("in" + std::to_string(i) + (i % 2 ? ".pgm" : ".ppm"));
    if (i == 3)
      testutil::WriteFile(name, Bytes{'P', '5', '\n', '9', ' ', '9', '\n', '2', '5', '5', '\n', 0});  // truncated
    else
      WritePnm(name, imgs.back());
    args.push_back(name);
  }
  args.push_back(F("missing.ppm"));
  args.insert(args.end(), {"-o", F("out")});
  Result r = Run(args);
  EXPECT_EQ(r.exit, 5) << r.err;  // in3 comes before missing.ppm
  EXPECT_EQ(r.ErrLines(), 2) << r.err;
  EXPECT_NE(r.err.find(F("in3.pgm") + ": truncated"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(F("missing.ppm") + ": cannot open"), std::string::npos) << r.err;
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i)
    if (i != 3) expected.push_back("in" + std::to_string(i) + ".tga");
  EXPECT_EQ(Listing(F("out")), expected);
  // Each converted file holds its image.
  for (int i : {0, 1, 6}) {
    ASSERT_EQ(Run({"convert", F("out/in" + std::to_string(i) + ".tga"), F("back.pnm")}).exit, 0);
    char type = 0;
    EXPECT_TRUE(PnmPixels(F("back.pnm"), &type) == imgs[static_cast<size_t>(i)].Samples()) << i;
  }
}

// Targa to Targa keeps the pixels as the module delivers them; a right-to-
// left origin is applied on the way. One job reuses its buffers from file to
// file, so sizes and kinds alternate.
TEST_F(CliTest, TargaToTargaBatchKeepsEveryPixel) {
  struct Source {
    Form kind;
    uint32_t w, h;
    bool rightToLeft;
  };
  std::vector<Source> sources = {{Form::kRgb, 61, 40, false}, {Form::kGrey, 7, 3, true},   {Form::kRgb, 37, 23, true},
                                 {Form::kGrey, 45, 30, false}, {Form::kRgb, 1, 1, true},   {Form::kRgb, 2, 5, false}};
#ifdef IFFTGA_HAVE_PNG
  sources.push_back({Form::kPalette, 33, 9, true});
  sources.push_back({Form::kPalette, 50, 20, false});
#endif
  fs::create_directory(F("in"));
  std::vector<std::string> inputs;
  std::vector<Pic> expected;
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source &src = sources[i];
    Pic img = MakePic(src.kind, src.w, src.h, 40 + static_cast<unsigned>(i));
    const std::string stem = F("src" + std::to_string(i));
#ifdef IFFTGA_HAVE_PNG
    WritePng(stem + ".png", img);
    const std::string made = stem + ".png";
#else
    WritePnm(stem + ".pnm", img);
    const std::string made = stem + ".pnm";
#endif
    const std::string tga = F("in/f" + std::to_string(i) + ".tga");
    ASSERT_EQ(Run({"convert", i % 2 ? "--raw" : "--rle", made, tga}).exit, 0);
    if (src.rightToLeft) {
      Bytes b = testutil::ReadFile(tga);
      b[17] |= 0x10;
      testutil::WriteFile(tga, b);
    }
    inputs.push_back(tga);
    expected.push_back(src.rightToLeft ? clitest::Flipped(img, false, true) : img);
  }
  for (const char *jobs : {"1", "3"}) {
    for (const char *mode : {"--rle", "--raw"}) {
      const std::string out = F(std::string("out") + jobs + mode);
      std::vector<std::string> args = {"convert", "-q", "-j", jobs, mode, "-f", "tga", "-o", out};
      args.insert(args.end(), inputs.begin(), inputs.end());
      Result r = Run(args);
      ASSERT_EQ(r.exit, 0) << r.err;
      for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string tga = out + "/f" + std::to_string(i) + ".tga";
        Bytes b = testutil::ReadFile(tga);
        ASSERT_GE(b.size(), 18u);
        EXPECT_EQ(b[2], (expected[i].form == Form::kRgb ? 2 : expected[i].form == Form::kGrey ? 3 : 1) +
                            (std::string(mode) == "--rle" ? 8 : 0))
            << tga;
        ASSERT_EQ(Run({"convert", tga, F("back.pnm")}).exit, 0) << tga;
        char type = 0;
        Bytes px = PnmPixels(F("back.pnm"), &type);
        EXPECT_TRUE(px == expected[i].Samples()) << tga;
      }
    }
  }
}

// Jobs open and close module handles at the same time; the trace stays one
// file for the run and keeps every job's error records.
TEST_F(CliTest, ManyJobsShareOneTraceFile) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    const std::string name = F("nomap" + std::to_string(i) + ".tga");
    testutil::WriteFile(name, TgaFile(1, 0, 0, 0, 4, 4, 8, 16));
    inputs.push_back(name);
    WritePnm(F("ok" + std::to_string(i) + ".ppm"), MakePic(Form::kRgb, 40, 30, 60 + static_cast<unsigned>(i)));
    inputs.push_back(F("ok" + std::to_string(i) + ".ppm"));
  }
  auto records = [&](const char *jobs) {
    const std::string traceDir = F(std::string("trace") + jobs);
    fs::create_directory(traceDir);
    std::vector<std::string> args = {"convert", "-q", "-j", jobs, "-o", F(std::string("out") + jobs)};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Result r = Run(args, "", {"CPTRACEPATH_tga=" + traceDir});
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_EQ(r.ErrLines(), 12) << r.err;
    EXPECT_EQ(Listing(traceDir), std::vector<std::string>{"ifftga.trc"});
    std::string trace = testutil::ReadText(traceDir + "/ifftga.trc");
    size_t n = 0;
    for (size_t pos = 0; (pos = trace.find("rc=(0x100a,", pos)) != std::string::npos; ++pos) ++n;
    return n;
  };
  const size_t one = records("1");
  EXPECT_GE(one, 12u);
  EXPECT_EQ(records("8"), one);
}

TEST_F(CliTest, ConformanceSetBatchMatchesItsRenderings) {
  REQUIRE_TESTDATA();
  std::vector<std::string> args = {"convert", "-q", "-j", "4"};
  for (auto &e : fs::directory_iterator(testutil::TestData()))
    if (e.path().extension() == ".tga") args.push_back(e.path().string());
  std::sort(args.begin() + 4, args.end());
  args.push_back(F("out"));
  fs::create_directory(F("out"));  // a directory as the last argument
  Result r = Run(args);
  if (clitest::ModuleHasAlpha()) {
    // A module that reads alpha delivers the 16-bit grey-plus-alpha files too.
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.ErrLines(), 0) << r.err;
    EXPECT_EQ(Listing(F("out")).size(), args.size() - 5);
  } else {
    // The 16-bit grey-plus-alpha files are the only ones the module cannot deliver.
    EXPECT_EQ(r.exit, 6) << r.err;
    EXPECT_EQ(r.ErrLines(), 2) << r.err;
    EXPECT_NE(r.err.find("monochrome16_top_left.tga: unsupported pixel depth 16"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(F("out")).size(), args.size() - 5 - 2);
  }
#ifdef IFFTGA_HAVE_PNG
  const std::pair<const char *, const char *> renderings[] = {
      {"monochrome8_bottom_left", "monochrome8"}, {"monochrome8_bottom_left_rle", "monochrome8"},
      {"rgb24_top_left", "rgb24.0"},              {"rgb24_bottom_left_rle", "rgb24.0"},
      {"rgb24_top_left_colormap", "rgb24.1"},     {"rgb32_bottom_left", "rgb32.0"},
      {"rgb32_top_left_rle", "rgb32.0"},          {"rgb32_top_left_rle_colormap", "rgb32.1"}};
  for (auto [tga, png] : renderings) {
    Bytes ours = ReadPngRgb(F(std::string("out/") + tga + ".png"));
    Bytes ref = ReadPngRgb((testutil::TestData() / (std::string(png) + ".png")).string());
    EXPECT_FALSE(ours.empty()) << tga;
    EXPECT_TRUE(ours == ref) << tga << " differs from " << png << ".png";
  }
#endif
}

// ---- abort ----------------------------------------------------------------

// Whether a temporary file whose name holds the marker appears in the
// directory with data in it, polled for up to about 20 seconds.
bool SawTemporaryBeingWritten(const fs::path &dir, const std::string &marker) {
  for (int i = 0; i < 20000; ++i) {
    for (auto &e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(marker) != std::string::npos && fs::file_size(e.path()) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(CliTest, InterruptLeavesNoPartialOutput) {
  // Big enough that the module is still writing when the signal comes.
  WriteNoisePpm(F("big.ppm"), 4096, 4096, 11);
  fs::create_directory(F("out"));
  pid_t pid = Spawn({"convert", "--rle", F("big.ppm"), F("out/big.tga")}, F(".stdout"), F(".stderr"));
  ASSERT_GT(pid, 0);
  // Wait until the conversion writes its temporary file.
  ASSERT_TRUE(SawTemporaryBeingWritten(F("out"), ".tmp-")) << "the conversion never started writing";
  kill(pid, SIGINT);
  int code = Wait(pid);
  std::string err = testutil::ReadText(F(".stderr"));
  EXPECT_EQ(code, 130) << err;
  EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
  EXPECT_TRUE(Listing(F("out")).empty());
}

// An interrupted batch says how many outputs it finished and kept.
TEST_F(CliTest, InterruptedBatchCountsTheOutputsItKept) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 20, 20, 41));
  WritePnm(F("b.pgm"), MakePic(Form::kGrey, 20, 20, 42));
  WriteNoisePpm(F("c.ppm"), 4096, 4096, 43);
  WritePnm(F("d.ppm"), MakePic(Form::kRgb, 20, 20, 44));
  fs::create_directory(F("out"));
  // One job, in argument order: a and b are done when c is being written.
  pid_t pid = Spawn({"convert", "-j", "1", "--rle", F("a.ppm"), F("b.pgm"), F("c.ppm"), F("d.ppm"), "-o", F("out")},
                    F(".stdout"), F(".stderr"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(SawTemporaryBeingWritten(F("out"), "c.tga.tmp-")) << "the conversion of c never started writing";
  kill(pid, SIGINT);
  int code = Wait(pid);
  std::string err = testutil::ReadText(F(".stderr"));
  EXPECT_EQ(code, 130) << err;
  EXPECT_NE(err.find("interrupted: 2 of 4 outputs finished and kept"), std::string::npos) << err;
  EXPECT_EQ(Listing(F("out")), (std::vector<std::string>{"a.tga", "b.tga"}));
}

// The bar shows 100 % only when every file is finished, and never more
// finished files than there are.
TEST_F(CliTest, ProgressBarIsFullOnlyWhenEveryFileIsFinished) {
  std::vector<std::string> args = {"convert", "--progress", "-j", "2", "-f", "tga", "-o", F("out")};
  for (int i = 0; i < 6; ++i) {
    WritePnm(F("in" + std::to_string(i) + ".ppm"), MakePic(Form::kRgb, 700, 500, 50 + static_cast<unsigned>(i)));
    args.push_back(F("in" + std::to_string(i) + ".ppm"));
  }
  Result r = Run(args);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("6 of 6 files converted"), std::string::npos) << r.err;
  int frames = 0;
  for (size_t pos = 0; (pos = r.err.find("%  ", pos)) != std::string::npos; ++pos) {
    size_t start = r.err.rfind(']', pos);
    ASSERT_NE(start, std::string::npos);
    int pct = std::stoi(r.err.substr(start + 1, pos - start - 1));
    int done = 0, total = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str() + pos + 3, "%d/%d files", &done, &total), 2);
    EXPECT_EQ(total, 6);
    EXPECT_LE(done, total);
    EXPECT_TRUE(pct < 100 || done == total) << pct << "% with " << done << " of " << total;
    EXPECT_GE(pct, std::min(99, done * 100 / total));
    ++frames;
  }
  EXPECT_GE(frames, 1);
}

}  // namespace

// Automatic compression: the module chooses where it can; a module without
// the attribute gets the program's own count, with the same result, first
// in a run and later alike.
TEST_F(CliTest, AutomaticCompressionIsTheSameWhoeverChooses) {
  Bytes flat = {'P', '6', '\n', '6', '4', ' ', '6', '4', '\n', '2', '5', '5', '\n'};
  flat.resize(flat.size() + 64 * 64 * 3, 0x5A);
  testutil::WriteFile(F("flat.ppm"), flat);
  WriteNoisePpm(F("noise.ppm"), 64, 64, 7);
  const std::vector<std::string> classic = {"IFFTGA_REAL_MODULE=" IFFTGA_MODULE_PATH};
  ASSERT_EQ(Run({"convert", "-j1", F("flat.ppm"), F("noise.ppm"), "-o", F("own")}).exit, 0);
  Result r = Run({"--module", IFFTGA_CLASSIC_MODULE_PATH, "convert", "-j1", F("flat.ppm"), F("noise.ppm"), "-o",
                  F("classic")},
                 "", classic);
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char *name : {"flat.tga", "noise.tga"}) {
    const Bytes own = testutil::ReadFile(F(std::string("own/") + name));
    ASSERT_GT(own.size(), 18u) << name;
    EXPECT_EQ(own[2], std::string(name) == "flat.tga" ? 10 : 2) << name;
    EXPECT_EQ(testutil::ReadFile(F(std::string("classic/") + name)), own) << name;
  }
}

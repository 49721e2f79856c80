// End-to-end tests of the command-line host `tga` as a Unix filter: inputs
// from standard input, pipes and FIFOs, format prefixes (png:-, tga:x.bin),
// output kinds chosen by the extension (.pbm, .pgm, .ppm), the origin of a
// Targa input kept, --flip and --flop, and the messages and exit codes of
// help, notes, interrupts and the kept trace.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_cli_util.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using clitest::Bytes;
using clitest::CliTest;
using clitest::Form;
using clitest::MakePic;
using clitest::Pic;
using clitest::Result;
using clitest::Spawn;
using clitest::Wait;
using clitest::WritePnm;
using clitest::WriteNoisePpm;

bool Have(const char *path) { return access(path, X_OK) == 0; }
bool Sh(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// A binary PNM file (P4, P5, P6) as its type, size and data bytes.
struct Pnm {
  char type = 0;
  uint32_t w = 0, h = 0;
  Bytes data;
};
Pnm ReadPnm(const std::string &path) {
  Pnm p;
  const Bytes b = testutil::ReadFile(path);
  if (b.size() < 3 || b[0] != 'P') return p;
  p.type = static_cast<char>(b[1]);
  size_t pos = 2;
  unsigned long v[3] = {0, 0, 0};
  const int fields = p.type == '4' ? 2 : 3;
  for (int t = 0; t < fields; ++t) {
    while (pos < b.size() && std::isspace(b[pos])) ++pos;
    size_t s = pos;
    while (pos < b.size() && std::isdigit(b[pos])) ++pos;
    v[t] = std::stoul(std::string(b.begin() + static_cast<long>(s), b.begin() + static_cast<long>(pos)));
  }
  p.w = static_cast<uint32_t>(v[0]);
  p.h = static_cast<uint32_t>(v[1]);
  p.data.assign(b.begin() + static_cast<long>(pos) + 1, b.end());
  return p;
}

// Luma with the weights 0.299, 0.587, 0.114, rounded.
unsigned char Luma(const unsigned char *rgb) {
  return static_cast<unsigned char>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

// The Targa image descriptor byte of a file.
int Descriptor(const std::string &path) {
  const Bytes b = testutil::ReadFile(path);
  return b.size() >= 18 ? b[17] : -1;
}

// ---- standard input, pipes, FIFOs --------------------------------------------

TEST_F(CliTest, InputsThatCannotSeekAreReadLikeFiles) {
  const Pic pic = MakePic(Form::kRgb, 37, 23, 1);
  WritePnm(F("a.ppm"), pic);
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  ASSERT_EQ(Run({"convert", F("a.tga"), F("ref.png")}).exit, 0);
  const Bytes tga = testutil::ReadFile(F("a.tga"));
  const Bytes ppm = testutil::ReadFile(F("a.ppm"));
  const Bytes png = testutil::ReadFile(F("ref.png"));
  // Standard input as a file, as a pipe, and a pipe named /dev/stdin; the
  // format is found from the bytes.
  for (const Bytes *in : {&tga, &ppm, &png}) {
    const bool fromTga = in == &tga;
    const std::string out = F(fromTga ? "o.png" : "o.tga");
    testutil::WriteFile(F("in.bin"), *in);
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(std::to_string(how) + (fromTga ? " tga" : " other"));
      fs::remove(out);
      Result r = how == 0 ? Run({"convert", "-", out}, "", {}, F("in.bin"))
                          : RunPiped({"convert", how == 1 ? "-" : "/dev/stdin", out}, *in);
      ASSERT_EQ(r.exit, 0) << r.err;
      if (fromTga) {
        EXPECT_EQ(testutil::ReadFile(out), png);
      } else {
        ASSERT_EQ(Run({"convert", out, F("back.ppm")}).exit, 0);
        EXPECT_EQ(ReadPnm(F("back.ppm")).data, pic.Rgb());
      }
    }
  }
  // A FIFO as the input.
  ASSERT_EQ(mkfifo(F("fifo").c_str(), 0600), 0);
  std::thread writer([&] { testutil::WriteFile(F("fifo"), tga); });
  Result r = Run({"convert", F("fifo"), F("fifo.png")});
  writer.join();
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(F("fifo.png")), png);
  // info of standard input, text and JSON; a pipeline in both directions.
  r = RunPiped({"info", "-"}, tga);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find("standard input: Targa data"), 0u) << r.out;
  r = RunPiped({"info", "--json", "-"}, ppm);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"file\": \"-\", \"targa\": false, \"format\": \"PNM\""), std::string::npos) << r.out;
  ASSERT_EQ(Run({"convert", F("a.ppm"), "-", "--format", "tga"}, F("piped.tga")).exit, 0);
  r = RunPiped({"info", "-"}, testutil::ReadFile(F("piped.tga")));
  EXPECT_NE(r.out.find("image type"), std::string::npos) << r.out;
  // Standard input to standard output without a format: PNG for Targa.
  r = RunPiped({"convert", "-", "-"}, tga, F("stdout.png"));
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(F("stdout.png")), png);
  // Standard input is read once: not twice, not into a directory.
  EXPECT_EQ(Run({"info", "-", "-"}).exit, 2);
  EXPECT_EQ(Run({"convert", "-", F("a.ppm"), "-o", F("dir")}).exit, 2);
  // An empty pipe is no image.
  r = RunPiped({"convert", "-", F("empty.png")}, {});
  EXPECT_EQ(r.exit, 4) << r.err;
  EXPECT_NE(r.err.find("tga: standard input: not Targa data"), std::string::npos) << r.err;
}

// Pipelines with the peers, netpbm-style, both ways.
TEST_F(CliTest, PipelinesWithThePeers) {
  const Pic pic = MakePic(Form::kRgb, 23, 9, 16);
  WritePnm(F("a.ppm"), pic);
  const std::string tga = clitest::Tool();
  if (Have("/usr/bin/convert")) {
    // ImageMagick writes Targa to a pipe; -orient TopLeft keeps its rows upright.
    ASSERT_TRUE(Sh("/usr/bin/convert " + F("a.ppm") + " -orient TopLeft tga:- | " + tga + " convert - " + F("im.ppm")));
    EXPECT_EQ(ReadPnm(F("im.ppm")).data, pic.Rgb());
    // And reads ours from one.
    ASSERT_TRUE(Sh(tga + " convert " + F("a.ppm") + " tga:- | /usr/bin/convert tga:- -auto-orient ppm:" + F("back.ppm")));
    EXPECT_EQ(ReadPnm(F("back.ppm")).data, pic.Rgb());
  }
  if (Have("/usr/bin/ppmtotga") && Have("/usr/bin/tgatoppm")) {
    ASSERT_TRUE(Sh("ppmtotga -rgb " + F("a.ppm") + " | " + tga + " convert - ppm:- | cat > " + F("np.ppm")));
    EXPECT_EQ(ReadPnm(F("np.ppm")).data, pic.Rgb());
    ASSERT_TRUE(Sh("cat " + F("a.ppm") + " | " + tga + " convert pnm:- tga:- | tgatoppm > " + F("np2.ppm")));
    EXPECT_EQ(ReadPnm(F("np2.ppm")).data, pic.Rgb());
  }
}

// A stream is held in memory up to what an image within the pixel limit
// takes (8 bytes a pixel, plus 1 MiB), whatever its header claims.
TEST_F(CliTest, StreamInputsAreBoundedByThePixelLimit) {
  Bytes big = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};  // 4 x 4
  big.resize(3u << 20, 0x11);
  for (const char *cmd : {"info", "convert"}) {
    SCOPED_TRACE(cmd);
    std::vector<std::string> args = {cmd, "--max-pixels", "16", "-"};
    if (std::string(cmd) == "convert") args.push_back(F("o.png"));
    Result r = RunPiped(args, big);
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.err.find("standard input: refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(F("o.png")));
  }
  // The same bytes within the limit: a 4 x 4 image with 3 MB after it.
  Result r = RunPiped({"convert", "-", F("o.png")}, big);
  EXPECT_EQ(r.exit, 0) << r.err;
}

// ---- format prefixes ------------------------------------------------------------

TEST_F(CliTest, FormatPrefixesNameTheFormatOfInputsAndOutputs) {
  const Pic pic = MakePic(Form::kRgb, 9, 5, 2);
  WritePnm(F("a.ppm"), pic);
  // Outputs: the prefix decides, whatever the name says.
  Result r = Run({"convert", "--raw", F("a.ppm"), "tga:" + F("out.bin")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");  // .bin says nothing: no note
  EXPECT_EQ(Descriptor(F("out.bin")), 0);
  EXPECT_EQ(testutil::ReadFile(F("out.bin")).size(), 18u + 9u * 5u * 3u);
  r = Run({"convert", F("out.bin"), "png:-"}, F("stdout.png"));
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(F("stdout.png"))[1], 'P');
  // An input's prefix says nothing of the output's format.
  r = Run({"convert", "PAM:" + F("out.bin"), F("x.out")});
  EXPECT_EQ(r.exit, 2) << r.err;
  r = Run({"convert", F("out.bin"), "pam:" + F("x.out")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(testutil::ReadText(F("x.out")).rfind("P7\n", 0), 0u);
  r = Run({"convert", F("out.bin"), "pgm:-"}, F("stdout.pgm"));
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ReadPnm(F("stdout.pgm")).type, '5');
  // Inputs: the prefix skips detection. PNM bytes read as Targa are not Targa.
  r = Run({"convert", "tga:" + F("a.ppm"), F("o.png")});
  EXPECT_EQ(r.exit, 4) << r.err;
  EXPECT_NE(r.err.find(F("a.ppm") + ": not Targa data"), std::string::npos) << r.err;
  r = Run({"convert", "pnm:" + F("a.ppm"), F("o.tga")});
  EXPECT_EQ(r.exit, 0) << r.err;
  r = Run({"info", "png:" + F("a.ppm")});
  EXPECT_NE(r.exit, 0);
  // A prefix piped in, netpbm-style.
  r = RunPiped({"convert", "--raw", "pnm:-", "tga:" + F("piped.tga")}, testutil::ReadFile(F("a.ppm")));
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(F("piped.tga")), testutil::ReadFile(F("out.bin")));
  // A name with a colon that is no format, and "./" before one that is.
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("x:y.tga")}).exit, 0);
  EXPECT_TRUE(fs::exists(F("x:y.tga")));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  r = Run({"convert", F("a.ppm"), "./png:z.tga"});
  fs::current_path(cwd);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Descriptor(F("png:z.tga")), 0);
  // A prefix without a name, and a prefix that --format contradicts.
  EXPECT_EQ(Run({"convert", F("a.ppm"), "png:"}).exit, 2);
  EXPECT_EQ(Run({"convert", "-f", "tga", F("a.ppm"), "png:" + F("o.png")}).exit, 2);
}

// --format (or a prefix) that the name's extension contradicts: the user's
// format is written, with a note.
TEST_F(CliTest, FormatThatTheExtensionContradictsIsWrittenWithANote) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 6, 4, 3));
  Result r = Run({"convert", "--raw", "-f", "tga", F("a.ppm"), F("x.png")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_NE(r.err.find("tga: " + F("x.png") + ": note: writing Targa data into a name that says PNG"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadFile(F("x.png")).size(), 18u + 6u * 4u * 3u);
  r = Run({"convert", "-q", F("a.ppm"), "tga:" + F("y.png")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // -f pnm under a .pgm name writes what the name says, without a note.
  r = Run({"convert", "-f", "pnm", F("a.ppm"), F("z.pgm")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ReadPnm(F("z.pgm")).type, '5');
  EXPECT_EQ(r.err.find("a name that says"), std::string::npos) << r.err;
}

// ---- output kinds ---------------------------------------------------------------

TEST_F(CliTest, PnmOutputKindFollowsTheExtension) {
  const Pic colour = MakePic(Form::kRgb, 41, 13, 4);
  const Pic grey = MakePic(Form::kGrey, 41, 13, 5);
  WritePnm(F("c.ppm"), colour);
  WritePnm(F("g.pgm"), grey);
  ASSERT_EQ(Run({"convert", F("c.ppm"), F("c.tga")}).exit, 0);
  const Bytes rgb = colour.Rgb();
  Bytes luma;
  for (size_t i = 0; i < rgb.size(); i += 3) luma.push_back(Luma(&rgb[i]));
  // PBM rows: 1 is black (luma below 128), padded to whole bytes.
  Bytes bits;
  for (uint32_t y = 0; y < colour.h; ++y) {
    Bytes row((colour.w + 7) / 8, 0);
    for (uint32_t x = 0; x < colour.w; ++x)
      if (luma[y * colour.w + x] < 128) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    bits.insert(bits.end(), row.begin(), row.end());
  }
  for (const char *in : {"c.ppm", "c.tga"}) {
    SCOPED_TRACE(in);
    Result r = Run({"convert", F(in), F("o.pgm")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("note: colours reduced to grey (luma: 0.299 red + 0.587 green + 0.114 blue)"), std::string::npos)
        << r.err;
    Pnm p = ReadPnm(F("o.pgm"));
    EXPECT_EQ(p.type, '5');
    EXPECT_EQ(p.data, luma);
    r = Run({"convert", F(in), F("o.pbm")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("note: grey levels reduced to a bitmap (below 128 black, else white)"), std::string::npos) << r.err;
    p = ReadPnm(F("o.pbm"));
    EXPECT_EQ(p.type, '4');
    EXPECT_EQ(p.w, colour.w);
    EXPECT_EQ(p.data, bits);
    r = Run({"convert", F(in), F("o.ppm")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadPnm(F("o.ppm")).data, rgb);
  }
  // netpbm: ppmtopgm's table rounds some levels the other way (by one at
  // most); pgmtopbm's threshold of one half agrees bit for bit.
  if (Have("/usr/bin/ppmtopgm")) {
    ASSERT_TRUE(Sh("ppmtopgm " + F("c.ppm") + " > " + F("np.pgm")));
    const Bytes theirs = ReadPnm(F("np.pgm")).data;
    ASSERT_EQ(theirs.size(), luma.size());
    for (size_t i = 0; i < luma.size(); ++i) ASSERT_LE(std::abs(theirs[i] - luma[i]), 1) << i;
  }
  if (Have("/usr/bin/pgmtopbm")) {
    ASSERT_TRUE(Sh("pgmtopbm -threshold -value 0.5 " + F("o.pgm") + " > " + F("np.pbm")));
    EXPECT_EQ(ReadPnm(F("np.pbm")).data, bits);
  }
  // Grey to .ppm is colour, to .pgm and .pnm grey without a note.
  Result r = Run({"convert", F("g.pgm"), F("g.tga")});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Run({"convert", F("g.tga"), F("g.ppm")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ReadPnm(F("g.ppm")).type, '6');
  EXPECT_EQ(ReadPnm(F("g.ppm")).data, grey.Rgb());
  for (const char *out : {"g2.pgm", "g2.pnm"}) {
    r = Run({"convert", F("g.tga"), F(out)});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "") << out;
    EXPECT_EQ(ReadPnm(F(out)).type, '5') << out;
    EXPECT_EQ(ReadPnm(F(out)).data, grey.Samples()) << out;
  }
  // A directory takes the kind's extension.
  r = Run({"convert", "-q", "-f", "pbm", F("c.tga"), F("g.tga"), "-o", F("bits")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Listing(F("bits")), (std::vector<std::string>{"c.pbm", "g.pbm"}));
  EXPECT_EQ(ReadPnm(F("bits/c.pbm")).data, bits);
}

// Samples above 8 bits are scaled, and the note says from what.
TEST_F(CliTest, DeepPnmSamplesSayWhatWasReduced) {
  std::string ppm = "P6\n1 1\n1023\n";
  ppm += std::string("\x03\xff\x00\x00\x02\x00", 6);
  testutil::WriteFile(F("ten.ppm"), Bytes(ppm.begin(), ppm.end()));
  Result r = Run({"convert", F("ten.ppm"), F("ten.pam")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("note: samples scaled from maxval 1023 (2 bytes each) to 8 bits"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("16-bit"), std::string::npos) << r.err;
  const std::string pam = testutil::ReadText(F("ten.pam"));
  EXPECT_EQ(pam.substr(pam.size() - 3), std::string("\xff\x00\x80", 3));
}

// ---- orientation ------------------------------------------------------------------

TEST_F(CliTest, TargaToTargaKeepsTheOriginUnlessAsked) {
  REQUIRE_MODULE_ALPHA();
  const Pic pic = MakePic(Form::kRgb, 7, 5, 6);
  WritePnm(F("a.ppm"), pic);
  ASSERT_EQ(Run({"convert", "--origin", "top-left", F("a.ppm"), F("top.tga")}).exit, 0);
  ASSERT_EQ(Descriptor(F("top.tga")) & 0x30, 0x20);
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("bottom.tga")}).exit, 0);
  struct Case {
    const char *in;
    std::vector<std::string> opts;
    int origin;
  } cases[] = {
      {"top.tga", {"--rle"}, 0x20},
      {"top.tga", {"--raw"}, 0x20},
      {"top.tga", {"--origin", "bottom-left"}, 0x00},
      {"bottom.tga", {"--rle"}, 0x00},
      {"bottom.tga", {"--origin=top-left"}, 0x20},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.insert(args.end(), {F(c.in), F("o.tga")});
    Result r = Run(args);
    ASSERT_EQ(r.exit, 0) << c.in << ": " << r.err;
    EXPECT_EQ(Descriptor(F("o.tga")) & 0x30, c.origin) << c.in << " " << c.opts[0];
    ASSERT_EQ(Run({"convert", F("o.tga"), F("o.ppm")}).exit, 0);
    EXPECT_EQ(ReadPnm(F("o.ppm")).data, pic.Rgb()) << c.in << " " << c.opts[0];
  }
}

// --flip and --flop turn the pixels whatever the formats, Targa to Targa
// (the module's buffer) included.
TEST_F(CliTest, FlipAndFlopTurnThePixels) {
  const Pic pic = MakePic(Form::kRgb, 37, 11, 7);
  const Pic grey = MakePic(Form::kGrey, 6, 3, 8);
  WritePnm(F("a.ppm"), pic);
  WritePnm(F("g.pgm"), grey);
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  ASSERT_EQ(Run({"convert", F("g.pgm"), F("g.tga")}).exit, 0);
  for (const std::vector<std::string> &opts : std::vector<std::vector<std::string>>{{"--flip"}, {"--flop"}, {"--flip", "--flop"}}) {
    const bool flip = opts[0] == "--flip", flop = opts.back() == "--flop";
    for (const char *in : {"a.ppm", "a.tga", "g.pgm", "g.tga"}) {
      const Pic &src = in[0] == 'a' ? pic : grey;
      for (const char *out : {"o.tga", "o.pnm"}) {
        SCOPED_TRACE(opts.back() + " " + in + " " + out);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.insert(args.end(), {F(in), F(out)});
        Result r = Run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        if (std::string(out) == "o.tga") {
          ASSERT_EQ(Run({"convert", F(out), F("o.pnm")}).exit, 0);
        }
        EXPECT_EQ(ReadPnm(F("o.pnm")).data, clitest::Flipped(src, flip, flop).Samples());
      }
    }
  }
#ifdef IFFTGA_HAVE_PNG
  // The upside-down files of ImageMagick 6 (rows top first under a
  // bottom-left descriptor) are repaired with --flip.
  if (Have("/usr/bin/convert")) {
    clitest::WritePng(F("src.png"), pic);
    ASSERT_TRUE(Sh("/usr/bin/convert " + F("src.png") + " " + F("magick.tga")));
    ASSERT_EQ(Run({"convert", F("magick.tga"), F("as-is.png")}).exit, 0);
    EXPECT_EQ(clitest::ReadPngRgba(F("as-is.png")), clitest::Flipped(pic, true, false).rgba);
    ASSERT_EQ(Run({"convert", "--flip", F("magick.tga"), F("fixed.tga")}).exit, 0);
    ASSERT_EQ(Run({"convert", F("fixed.tga"), F("fixed.png")}).exit, 0);
    EXPECT_EQ(clitest::ReadPngRgba(F("fixed.png")), pic.rgba);
  }
#endif
}

// ---- messages and exit codes -------------------------------------------------------

TEST_F(CliTest, HelpTopicsAndFailedWritesOfHelpText) {
  Result r = Run({"help", "foo"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("unknown help topic 'foo'"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Run({"help", "info", "convert"}).exit, 2);
  EXPECT_EQ(Run({"help"}).exit, 0);
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"help", "convert"}, {"info", "--help"}}) {
    r = Run(args, "/dev/full");
    EXPECT_EQ(r.exit, 10) << args[0];
    EXPECT_EQ(r.err, "tga: standard output: disk full (" + std::string(std::strerror(ENOSPC)) + ")\n") << args[0];
  }
  // The output is named once, in front of the reason.
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 64, 64, 9));
  r = Run({"convert", "-f", "tga", F("a.ppm"), "/dev/full"});
  EXPECT_EQ(r.exit, 10);
  EXPECT_EQ(r.err, "tga: /dev/full: disk full (" + std::string(std::strerror(ENOSPC)) + ")\n");
  r = Run({"convert", F("a.ppm"), "-"}, "/dev/full");
  EXPECT_EQ(r.err, "tga: standard output: disk full (" + std::string(std::strerror(ENOSPC)) + ")\n");
}

TEST_F(CliTest, OptionsThatDoNotApplyGetANote) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 5, 4, 10));
  ASSERT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}).exit, 0);
  struct Case {
    std::vector<std::string> args;
    const char *note;  // nullptr: none
  } cases[] = {
      {{"--png-level", "3", F("a.ppm"), F("o.tga")}, "--png-level applies to PNG output only"},
      {{"--raw", F("a.tga"), F("o.png")}, "--compress (--rle, --raw) applies to Targa output only"},
      {{"--compress=rle", F("a.tga"), F("o.pam")}, "--compress (--rle, --raw) applies to Targa output only"},
      {{"--origin", "top-left", F("a.tga"), F("o.ppm")}, "--origin applies to Targa output only"},
      {{"--grey-map", F("a.tga"), F("o.png")}, "--grey-map applies to Targa output only"},
      {{"--json", F("a.tga"), F("o.png")}, "--json applies to info only"},
      {{"--png-level", "3", F("a.tga"), F("o.png")}, nullptr},
      {{"--raw", "--grey-map", F("a.ppm"), F("o.tga")}, nullptr},
      {{"-q", "--png-level", "3", F("a.ppm"), F("o.tga")}, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    if (c.note == nullptr) {
      EXPECT_EQ(r.err, "") << c.args[0];
    } else {
      EXPECT_EQ(r.err, std::string("tga: note: ") + c.note + ": ignored\n");
    }
  }
  Result r = Run({"info", "--raw", F("a.tga")});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "tga: note: options of convert do not apply to info: ignored\n");
}

TEST_F(CliTest, CombinedShortOptionsAndATargetDirectoryToCreate) {
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 5, 4, 11));
  WritePnm(F("b.pgm"), MakePic(Form::kGrey, 5, 4, 12));
  Result r = Run({"convert", "-qj2", F("a.ppm"), F("b.pgm"), F("new/")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(F("new")), (std::vector<std::string>{"a.tga", "b.tga"}));
  r = Run({"convert", "-qfpam", F("a.ppm"), F("one/")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Listing(F("one")), std::vector<std::string>{"a.pam"});
  r = Run({"convert", "-qo", F("out"), "-j", "1", F("a.ppm")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Listing(F("out")), std::vector<std::string>{"a.tga"});
  for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
           {"-qx", F("a.ppm"), F("x.tga")}, {"-qj", F("a.ppm"), F("x.tga")}, {"--quiet=yes", F("a.ppm"), F("x.tga")},
           {"-j2q", F("a.ppm"), F("x.tga")}}) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), bad.begin(), bad.end());
    r = Run(args);
    EXPECT_EQ(r.exit, 2) << bad[0] << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(F("x.tga")));
}

// Interrupted while writing standard output: the message says what
// standard output got, not that it was removed.
TEST_F(CliTest, InterruptWithStandardOutputSaysWhatItReceived) {
  WriteNoisePpm(F("big.ppm"), 4096, 4096, 13);
  pid_t pid = Spawn({"convert", "--rle", F("big.ppm"), "-"}, F("partial.tga"), F(".stderr"));
  ASSERT_GT(pid, 0);
  bool started = false;
  for (int i = 0; i < 20000 && !started; ++i) {
    started = fs::file_size(F("partial.tga")) > 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started) << "the conversion never started writing";
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 130);
  const std::string err = testutil::ReadText(F(".stderr"));
  EXPECT_NE(err.find("interrupted: 0 of 1 outputs finished and kept; standard output received part of an unfinished image"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("removed"), std::string::npos) << err;
}

// The JSON of info: one spelling, the same keys on every object in the same
// order, and the image ID's bytes recoverable.
TEST_F(CliTest, InfoJsonObjectsShareTheirKeys) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to parse the JSON";
  Bytes tga = {3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 0xFF, 'A', 0x01, 1, 2, 3};
  testutil::WriteFile(F("id.tga"), tga);
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 3, 2, 14));
  testutil::WriteFile(F("text.tga"), Bytes(30, 'x'));
  testutil::WriteFile(F("nomap.tga"), {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0, 1, 2, 3, 4});
  Result r = Run({"info", "--json", F("id.tga"), F("a.ppm"), F("text.tga"), F("nomap.tga"), F("missing.tga")});
  EXPECT_EQ(r.exit, 4) << r.err;
  const std::string script =
      "import json,sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "keys = [list(o.keys()) for o in d]\n"
      "assert all(k == keys[0] for k in keys), keys\n"
      "assert not any('colour' in k for k in keys[0]), keys[0]\n"
      "assert d[0]['image_id'] == '\\ufffdA\\x01' and bytes.fromhex(d[0]['image_id_hex']) == b'\\xffA\\x01', d[0]\n"
      "assert d[0]['targa'] is True and d[0]['error'] is None and d[0]['exit_code'] == 0\n"
      "assert d[1]['targa'] is False and d[1]['format'] == 'PNM' and d[1]['color'] == 'rgb' and d[1]['header'] is None\n"
      "assert d[2]['targa'] is False and d[2]['format'] is None and d[2]['reason'] == 'not-targa' and d[2]['exit_code'] == 4\n"
      "assert d[3]['targa'] is True and d[3]['header']['image_type'] == 1 and d[3]['exit_code'] == 7\n"
      "assert d[4]['targa'] is None and d[4]['reason'] == 'unreadable-input'\n";
  EXPECT_EQ(RunPythonOnJson(script, r.out), 0) << r.out;
  // The text keeps showing such bytes as \xNN.
  r = Run({"info", F("id.tga")});
  EXPECT_NE(r.out.find("image ID:   \"\\xffA\\x01\""), std::string::npos) << r.out;
}

// ---- the kept trace ------------------------------------------------------------------

// The records of the last failed run stay until another run fails.
TEST_F(CliTest, TraceOfTheLastFailedRunIsKept) {
  const std::vector<std::string> env = {"XDG_STATE_HOME=" + F("state"), "CPTRACEPATH", "CPTRACEPATH_tga", "CPTRACE"};
  const std::string kept = F("state/ifftga/ifftga.trc");
  testutil::WriteFile(F("nomap.tga"), {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0, 1, 2, 3, 4});
  testutil::WriteFile(F("hugemap.tga"), [] {
    Bytes b = {0, 1, 1, 0, 0, 0xFF, 0x3F, 8, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0};
    b.resize(b.size() + 16383 + 4, 0);
    return b;
  }());
  WritePnm(F("a.ppm"), MakePic(Form::kRgb, 4, 4, 15));
  EXPECT_EQ(Run({"info", F("nomap.tga")}, "", env).exit, 7);
  const std::string first = testutil::ReadText(kept);
  EXPECT_NE(first.find("rc=(0x100a,"), std::string::npos) << first;
  // Runs that succeed leave it as it is.
  EXPECT_EQ(Run({"convert", F("a.ppm"), F("a.tga")}, "", env).exit, 0);
  EXPECT_EQ(Run({"info", F("a.tga")}, "", env).exit, 0);
  EXPECT_EQ(testutil::ReadText(kept), first);
  // The next failure replaces it.
  EXPECT_EQ(Run({"info", F("hugemap.tga")}, "", env).exit, 7);
  const std::string second = testutil::ReadText(kept);
  EXPECT_EQ(second.find("rc=(0x100a,"), std::string::npos) << second;
  EXPECT_FALSE(second.empty());
  // No run leaves its own directory behind.
  EXPECT_EQ(Listing(F("state/ifftga")), std::vector<std::string>{"ifftga.trc"});
  // The help says where the records are.
  EXPECT_NE(Run({"--help"}).out.find("ifftga.trc"), std::string::npos);
}

}  // namespace

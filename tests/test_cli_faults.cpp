// End-to-end tests of the command-line host `tga` where memory and the file
// system set limits: headers that claim far more than the file holds, run
// under an address-space limit (in sanitizer builds, a limit on each
// allocation); output names at the file system's name
// limit; replacement outputs synced to the disk (seen through strace where
// it is there); run-length Targa judged alike first in a run and later.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_cli_util.h"
#include "testutil.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TGA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TGA_TEST_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using clitest::CliTest;
using clitest::Result;

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Lines of stderr that the program wrote ("tga: ...").
int ProgramLines(const std::string &err) {
  int n = 0;
  for (size_t at = 0; at < err.size();) {
    n += err.compare(at, 5, "tga: ") == 0;
    const size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// ---- a PNG made by hand: stored deflate data, no library --------------------

uint32_t Crc32(const unsigned char *p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(Bytes *b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<unsigned char>(v >> s));
}

void Chunk(Bytes *png, const char *type, const Bytes &data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png->insert(png->end(), body.begin(), body.end());
  Put32(png, Crc32(body.data(), body.size()));
}

// An RGBA PNG of w x h whose image data is one stored deflate block of
// `zeros` zero bytes: a complete, valid file far too short for its header.
Bytes ShortPng(uint32_t w, uint32_t h, uint16_t zeros) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32(&ihdr, w);
  Put32(&ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(&png, "IHDR", ihdr);
  Bytes z = {0x78, 0x01, 0x01, static_cast<unsigned char>(zeros), static_cast<unsigned char>(zeros >> 8),
             static_cast<unsigned char>(~zeros), static_cast<unsigned char>(~zeros >> 8)};
  z.insert(z.end(), zeros, 0);
  Put32(&z, (uint32_t{zeros} % 65521) << 16 | 1);  // Adler-32 of zeros
  Chunk(&png, "IDAT", z);
  Chunk(&png, "IEND", {});
  return png;
}

// A Targa header (no ID, no colour map) followed by `data`.
Bytes Targa(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, const Bytes &data) {
  Bytes b(18 + data.size(), 0);
  b[2] = type;
  b[12] = static_cast<unsigned char>(w);
  b[13] = static_cast<unsigned char>(w >> 8);
  b[14] = static_cast<unsigned char>(h);
  b[15] = static_cast<unsigned char>(h >> 8);
  b[16] = depth;
  b[17] = depth == 32 ? 8 : 0;  // alpha bits
  for (size_t i = 0; i < data.size(); ++i) b[18 + i] = data[i];
  return b;
}

class CliFaults : public CliTest {
 protected:
  // Runs the program with its address space limited to `limit` bytes. A
  // sanitizer's shadow memory does not fit such a limit: a sanitizer build
  // limits each allocation to `limit` instead, failing (null, or
  // std::bad_alloc) as an allocation fails under the limit.
  Result RunLimited(const std::vector<std::string> &args, rlim_t limit) {
    std::vector<std::string> all = {clitest::Tool()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
#ifdef TGA_TEST_SANITIZED
    const std::string opts = "max_allocation_size_mb=" + std::to_string(limit >> 20) + ":allocator_may_return_null=1";
    for (const std::string var : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char *old = std::getenv(var.c_str());
      // The copied environment already holds the variable: replace it, since
      // the first of two entries is the one the program would see.
      std::erase_if(env, [&](const std::string &e) { return e.starts_with(var + "="); });
      env.push_back(var + "=" + (old != nullptr && *old != '\0' ? std::string(old) + ":" : "") + opts);
    }
    const bool setLimit = false;
#else
    const bool setLimit = true;
#endif
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = F(".stdout"), err = F(".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      const struct rlimit rl = {limit, limit};
      if (setLimit && setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    Result r;
    r.exit = clitest::Wait(pid);
    r.out = testutil::ReadText(out);
    r.err = testutil::ReadText(err);
    return r;
  }
};

constexpr rlim_t kLimit = rlim_t{1} << 30;  // 1 GiB: far below what the headers claim

// A header that claims an image of gigabytes in a file of a few bytes:
// refused as the short file it is, in a few megabytes, never ended by an
// allocation (before, PGM took about 5 GB and PPM 15 GB, and under a limit
// died of std::bad_alloc with exit 134).
TEST_F(CliFaults, HeadersClaimingGigabytesAreReadAsTheShortFilesTheyAre) {
  struct Case {
    const char *name;
    Bytes file;
    const char *out;
    int exit;
    const char *reason;
  } cases[] = {
      {"wide.pgm", Text("P5\n1000000000 1\n255\n"), "w.png", 5, "truncated PNM data"},
      {"wide.ppm", Text("P6\n1000000000 1\n255\n"), "w.png", 5, "truncated PNM data"},
      {"wide16.ppm", Text("P6\n1000000000 1\n65535\n\x01\x02"), "w.png", 5, "truncated PNM data"},
      {"tall.pgm", Text("P5\n1 1000000000\n255\nabc"), "w.png", 5, "truncated PNM data"},
      {"wide.pbm", Text("P4\n1000000000 1\n\xff"), "w.png", 5, "truncated PNM data"},
      {"plain.ppm", Text("P3\n1000000000 1\n255\n1 2 3 4"), "w.png", 5, "truncated PNM data"},
      {"plain.pbm", Text("P1\n1000000000 1\n0101"), "w.png", 5, "truncated PNM data"},
      {"rgba.pam", Text("P7\nWIDTH 999999999\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"), "w.png", 5,
       "truncated PNM data"},
      {"square.png", ShortPng(32768, 32768, 100), "w.tga", 8, "Not enough image data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(F(c.name), c.file);
    const Result r = RunLimited({"convert", F(c.name), F(c.out)}, kLimit);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(F(c.out)));
  }
}

// Targa run-length data too short for its header at 128 pixels a packet is
// refused before the image's buffer is taken, also once the module has
// shown that it reports truncated data itself (and the program stops
// walking the packets): the first file of the batch teaches it that.
TEST_F(CliFaults, ShortRunLengthTargaIsRefusedBeforeItsBufferIsTaken) {
  testutil::WriteFile(F("a-small.tga"), Targa(10, 2, 1, 24, {0x81, 1, 2, 3}));
  // 32768 x 32768 at 32 bits (4 GiB) from one packet of 128 pixels.
  testutil::WriteFile(F("b-huge.tga"), Targa(10, 32768, 32768, 32, {0xFF, 1, 2, 3, 4}));
  const Result r = RunLimited({"convert", "-j1", F("a-small.tga"), F("b-huge.tga"), "-o", F("out")}, kLimit);
  EXPECT_EQ(r.exit, 5) << r.err;
  EXPECT_NE(r.err.find("b-huge.tga: truncated"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(F("out/a-small.png")));
  EXPECT_FALSE(fs::exists(F("out/b-huge.png")));
}

// Run-length data gets the same verdict whatever the file's place in a
// run: checked by the program's own walk over the packets while the module
// has not yet shown that it reports truncated data, by the module after the
// first Targa file. A packet that runs past the image's last pixel needs
// only the bytes of the pixels the image takes (the module reads no more;
// ImageMagick reads such files too), so the first case, kept by the fuzzer
// as last_raw_packet_runs_past_the_image_and_the_file, converts alone and
// second in a batch alike (before, it was refused as truncated alone).
TEST_F(CliFaults, RunLengthDataGetsOneVerdictWhateverItsPlaceInABatch) {
  struct Case {
    const char *name;
    Bytes data;  // behind a header of 2 x 1 true colour, 24 bits, run-length
    int exit;
  } cases[] = {
      {"raw-past-image-and-file", {0x03, 1, 2, 3, 4, 5, 6}, 0},
      {"raw-past-image", {0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {"repeat-past-image", {0x83, 1, 2, 3}, 0},
      {"raw-short-of-the-image", {0x03, 1, 2, 3}, 5},
      {"second-packet-missing", {0x00, 1, 2, 3}, 5},
  };
  testutil::WriteFile(F("first.tga"), Targa(10, 2, 1, 24, {0x81, 1, 2, 3}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = F(std::string(c.name) + ".tga");
    testutil::WriteFile(in, Targa(10, 2, 1, 24, c.data));
    const Result alone = Run({"convert", in, F("alone.png")});
    fs::remove_all(F("batch"));
    const Result second = Run({"convert", "-j1", F("first.tga"), in, "-o", F("batch")});
    EXPECT_EQ(alone.exit, c.exit) << alone.err;
    EXPECT_EQ(second.exit, c.exit) << second.err;
    EXPECT_EQ(alone.err, second.err);
    EXPECT_TRUE(fs::exists(F("batch/first.png")));
    const std::string out = F("batch/" + std::string(c.name) + ".png");
    ASSERT_EQ(fs::exists(F("alone.png")), c.exit == 0);
    ASSERT_EQ(fs::exists(out), c.exit == 0);
    if (c.exit != 0) {
      EXPECT_NE(alone.err.find(in + ": truncated"), std::string::npos) << alone.err;
      continue;
    }
    EXPECT_EQ(testutil::ReadFile(F("alone.png")), testutil::ReadFile(out));
#ifdef IFFTGA_HAVE_PNG
    const Bytes expect = c.data[0] == 0x83 ? Bytes{3, 2, 1, 255, 3, 2, 1, 255} : Bytes{3, 2, 1, 255, 6, 5, 4, 255};
    EXPECT_EQ(clitest::ReadPngRgba(out), expect);
#endif
    fs::remove(F("alone.png"));
  }
}

// An image whose data is all there but does not fit the memory there is:
// one line saying so and exit 1, like every other failure.
TEST_F(CliFaults, AnImageLargerThanMemoryFailsWithExit1AndAMessage) {
  // 1000000000 x 1 grey with every sample present (a sparse file).
  const std::string header = "P5\n1000000000 1\n255\n";
  testutil::WriteFile(F("big.pgm"), Text(header));
  ASSERT_EQ(truncate(F("big.pgm").c_str(), static_cast<off_t>(header.size() + 1000000000)), 0);
  const Result r = RunLimited({"convert", F("big.pgm"), F("big.png")}, rlim_t{512} << 20);
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("big.pgm: out of memory for a 1000000000x1 image"), std::string::npos) << r.err;
  // One line of the program's (a sanitizer may add a warning of its own).
  EXPECT_EQ(ProgramLines(r.err), 1) << r.err;
  EXPECT_FALSE(fs::exists(F("big.png")));
}

// ---- names at the file system's limit -----------------------------------------

long NameMax(const std::string &dir) {
  const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? n : 255;
}

// The temporary name adds 12 characters to the output's; an output name
// within 12 of the limit gets a short temporary name instead, a new file
// and a replacement alike, one file at a time and in a batch. Nothing but
// the outputs is left in the directory.
TEST_F(CliFaults, OutputNamesAtTheFileSystemsLimitAreWritten) {
  const long max = NameMax(dir_.path().string());
  ASSERT_GE(max, 20);
  const Bytes pgm = Text("P5\n2 2\n255\n\x01\x02\x03\x04");
  for (long len : {max - 12, max - 11, max}) {
    SCOPED_TRACE(len);
    const std::string name = std::string(static_cast<size_t>(len) - 4, 'n') + ".tga";
    fs::create_directory(F("d"));
    testutil::WriteFile(F("in.pgm"), pgm);
    Result r = Run({"convert", F("in.pgm"), F("d/" + name)});
    ASSERT_EQ(r.exit, 0) << r.err;
    ASSERT_TRUE(fs::is_regular_file(F("d/" + name)));
    // A replacement keeps the old file's mode.
    ASSERT_EQ(chmod(F("d/" + name).c_str(), 0640), 0);
    r = Run({"convert", F("in.pgm"), F("d/" + name)});
    EXPECT_EQ(r.exit, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(F("d/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Listing(F("d")), std::vector<std::string>{name});
    // The same name made in a batch from an input of that name.
    fs::create_directory(F("b"));
    const std::string in = std::string(static_cast<size_t>(len) - 4, 'n') + ".pgm";
    testutil::WriteFile(F(in), pgm);
    r = Run({"convert", F(in), "-o", F("b")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Listing(F("b")), std::vector<std::string>{name});
    fs::remove_all(F("d"));
    fs::remove_all(F("b"));
    fs::remove(F(in));
  }
  // One more is refused before anything is converted, and leaves nothing.
  fs::create_directory(F("d"));
  const std::string tooLong = std::string(static_cast<size_t>(max) - 3, 'n') + ".tga";
  const Result r = Run({"convert", F("in.pgm"), F("d/" + tooLong)});
  EXPECT_EQ(r.exit, 9) << r.err;
  EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
  EXPECT_TRUE(Listing(F("d")).empty());
}

// ---- syncing replacements ------------------------------------------------------

// The system calls the program makes on its outputs, through strace: the
// lines naming fsync and rename.
class CliSync : public CliFaults {
 protected:
  void SetUp() override {
    CliFaults::SetUp();
    if (system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  std::vector<std::string> Calls(const std::vector<std::string> &args) {
    std::vector<std::string> cmd = {"strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                    "-o", F(".strace"), clitest::Tool()};
    cmd.insert(cmd.end(), args.begin(), args.end());
    // LeakSanitizer cannot run under ptrace; the sanitizer builds' other
    // checks stay on.
    std::string line = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";
    for (const std::string &a : cmd) line += "'" + a + "' ";
    EXPECT_EQ(system((line + ">/dev/null 2>" + F(".stderr")).c_str()), 0) << testutil::ReadText(F(".stderr"));
    std::vector<std::string> calls;
    std::ifstream in(F(".strace"));
    for (std::string l; std::getline(in, l);) {
      // "PID call(args) = result": the call's name and its result.
      const size_t start = l.find_first_not_of(' ', l.find(' ')), paren = l.find('(');
      if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
      const std::string name = l.substr(start, paren - start);
      const bool ok = l.size() >= 4 && l.compare(l.size() - 4, 4, " = 0") == 0;
      calls.push_back(name.rfind("rename", 0) == 0 ? "rename" : ok ? name : name + " failed");
    }
    return calls;
  }
};

// A new output is renamed into place unsynced; a replacement is synced
// before the rename and its directory after it (a Targa output, which the
// module writes, and a PNG output, which the program writes, alike).
TEST_F(CliSync, ReplacementsAreSyncedAndNewOutputsAreNot) {
  testutil::WriteFile(F("in.pgm"), Text("P5\n2 2\n255\n\x01\x02\x03\x04"));
  for (const char *out : {"out.tga", "out.png"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(Calls({"convert", F("in.pgm"), F(out)}), std::vector<std::string>{"rename"});
    EXPECT_EQ(Calls({"convert", F("in.pgm"), F(out)}), (std::vector<std::string>{"fsync", "rename", "fsync"}));
  }
  // Standard output and a device are written in place: nothing to sync.
  EXPECT_TRUE(Calls({"convert", F("in.pgm"), "/dev/null", "-f", "png"}).empty());
}

}  // namespace

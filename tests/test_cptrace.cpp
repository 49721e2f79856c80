// Tests of the trace facility: they read the trace files that the records
// produce (date and time stamps masked, the thread field compared with the
// calling thread's number) and check the life of instances and files,
// configuration by environment variables, held entry lines, dumps and
// concurrent use of the default instance.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cp/cperr.h"
#include "cpfsys.h"
#include "cpproc.h"
#include "cprc.h"
#include "cptrace.h"
#include "cp/cptrace_int.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// The link /proc/self/exe leads to the running binary, and stem() cuts off its last extension. The
// result is the part that the tests append to "CPTRACEPATH_" and "CPTRACEKEEPOPEN_", so it must
// match the name the trace itself works out for this process.
std::string ProgramName() { return fs::read_symlink("/proc/self/exe").stem().string(); }
std::string ProgramDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Must run on the same thread as the record it is compared with, because it asks for the caller's
// own number. Four hex digits are the minimum width and not a limit; eight digits, the letter and
// the terminator still fit in the 16 bytes.
std::string Thread() {
  char sz[16];
  std::snprintf(sz, sizeof sz, "T%04X", static_cast<unsigned>(ThreadQueryNumber()));
  return sz;
}

// getline drops the line ends, so a missing newline after the last record cannot be seen here.
// Tests that care about it compare the whole text instead.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Date and time stamps at the start of a line become fixed placeholders.
std::string MaskStamps(const std::string &text) {
  // Both patterns capture the line start and put it back with $1, so the line breaks survive the
  // masking. The date has to be replaced first: the time pattern accepts a time only at the start
  // of a line or after the placeholder "DD.MM.YYYY ", and would miss one that follows a date still
  // in digits. Without a date $2 is simply empty.
  static const std::regex date(R"((^|\n)\d\d\.\d\d\.\d{4} )");
  static const std::regex time(R"((^|\n)(DD\.MM\.YYYY )?\d\d:\d\d:\d\d )");
  std::string s = std::regex_replace(text, date, "$1DD.MM.YYYY ");
  return std::regex_replace(s, time, "$1$2hh:mm:ss ");
}

// Covers the variables that the tests here set for the trace, including the two with the program's
// name in them. A test that sets another one has to add it to this list, or the value stays in the
// process and reaches the tests that run after it.
void ClearEnv() {
  const std::string prog = ProgramName();
  for (const std::string &name :
       {std::string("CPTRACE"), std::string("CPTRACEPATH"), "CPTRACEPATH_" + prog, std::string("CPTRACEKEEPOPEN"),
        "CPTRACEKEEPOPEN_" + prog, std::string("CP.XIO.TRACE.FILENAME"), std::string("CP.XIO.TRACE.LEVEL"),
        std::string("CP.XIO.TRACE.OPTIONS"), std::string("MYTRC_FILE"), std::string("MYTRC_LEVEL")})
    unsetenv(name.c_str());
}

// The default instance is process-wide: every test starts and ends with it
// uninitialised, unsuppressed and at the initial level.
void ResetTrace() {
  // Setting the level also lifts a suppression left behind by a test; the end of
  // InitFromEnvironment depends on the same effect. The loop below is needed because starts are
  // counted, so one call of TrcTerminate may not be enough.
  TrcSetLevel(nullptr, TRCLVL_FATAL);
  while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
  // A null pointer brings the built-in prefix formatter back, which keeps a replaced one from
  // changing the lines of later tests.
  TrcSetPrefixFormatter(nullptr);
}

// The directory is a member, so it exists before SetUp and is destroyed only after TearDown has
// ended the default instance. A file that the trace holds open is therefore closed while its
// directory object still lives.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearEnv();
    ResetTrace();
    // Has to follow ClearEnv, which unsets this very variable. It sends a bare file name such as
    // "t.trc" to the temporary directory instead of the program's own.
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    ResetTrace();
    ClearEnv();
  }
  // Starts the default instance on "t.trc" in the temporary directory.
  void Start(uint32_t flOptions = 0, uint8_t bLevel = TRCLVL_LOW, bool fStamps = false) {
    // A failing ASSERT leaves only this helper and not the test that called it, so the test runs
    // on with a trace that did not start. Stamps are off by default to let tests compare complete
    // lines; level TRCLVL_LOW lets records of all levels through.
    ASSERT_EQ(TrcInitExtended("test", nullptr, flOptions, "t.trc"), CP_OK);
    TrcSetLevel(nullptr, bLevel);
    TrcSetDate(nullptr, fStamps);
    TrcSetTime(nullptr, fStamps);
  }
  std::string File(const std::string &name = "t.trc") const { return dir_.file(name); }
  std::string Text(const std::string &name = "t.trc") const { return testutil::ReadText(File(name)); }
  std::vector<std::string> TextLines(const std::string &name = "t.trc") const { return Lines(Text(name)); }

  testutil::TempDir dir_;
};

// Pins the columns of a record: the level takes five places, the file name twelve and the line
// number five, right-aligned. "cpstack" plus eight blanks plus "168" makes 18 characters, which is
// 12 + 1 + 5. The return code appears in hex and in decimal, 0x2c being 44.
TEST_F(TraceTest, ErrorRecordHasExactFormat) {
  Start(0, TRCLVL_FATAL, true);
  CpErrRecord("cpstack", 168, CPERR_OUT_OF_MEMORY);
  EXPECT_EQ(MaskStamps(Text()), "DD.MM.YYYY hh:mm:ss FATAL cpstack        168 " + Thread() +
                                    " rc=(0x2c,44,CPERR_OUT_OF_MEMORY        mem alloc failed)\n");
}

// Levels with a name print it, while others such as 3, 8 and 200 print their number. Directories
// are cut off at either kind of slash, and a file name is cut to twelve characters. The line
// number is never cut: 123456 needs six places and moves the rest of the line by one.
TEST_F(TraceTest, PrefixFieldsAndLevelTexts) {
  Start();
  struct Case {
    uint8_t bLevel;
    const char *pszFile;
    int32_t lLine;
    std::string expected;
  } cases[] = {
      {0, "a.c", 1, "LOW   a.c              1 "},
      {1, "a.c", 12345, "TIME  a.c          12345 "},
      {2, "/some/dir/b.cpp", 7, "HIGH  b.cpp            7 "},
      {3, "dir\\c.c", 7, "3     c.c              7 "},
      {5, "averyveryverylongname.cpp", 7, "INFO  averyveryver     7 "},
      {7, "", 0, "WARN                   0 "},
      {8, "x", -5, "8     x               -5 "},
      {9, "x", 123456, "ERROR x            123456 "},
      {10, "x", 1, "FATAL x                1 "},
      {200, "x", 1, "200   x                1 "},
  };
  for (const Case &c : cases) TrcWrite(nullptr, c.pszFile, c.lLine, c.bLevel, TRCF_NORMAL, "msg %d", c.bLevel);
  TrcWrite(nullptr, nullptr, 1, TRCLVL_INFO, TRCF_NORMAL, "no prefix");
  // TRCF_RAW leaves out the line end, so the next record continues on the same line. That record
  // has a null file name and hence no prefix, which gives "raw|after".
  TrcWrite(nullptr, "raw.c", 1, TRCLVL_INFO, TRCF_NORMAL | TRCF_RAW, "raw");
  TrcWrite(nullptr, nullptr, 1, TRCLVL_INFO, TRCF_NORMAL, "|after");

  std::string expected;
  for (const Case &c : cases) {
    // The case's last blank stands for " thread ". Appended piece by piece:
    // GCC 12 at -O3 misreads a replace() with a temporary as overlapping.
    std::string prefix = c.expected;
    prefix.pop_back();
    expected += prefix;
    expected += ' ';
    expected += Thread();
    expected += ' ';
    expected += "msg " + std::to_string(c.bLevel) + "\n";
  }
  expected += "no prefix\nINFO  raw.c            1 " + Thread() + " raw|after\n";
  EXPECT_EQ(Text(), expected);
}

// A record passes when its level is at least that of the instance. With 7, the level of WARN, the
// letters W, E and F remain and I, level 5, is lost.
TEST_F(TraceTest, LevelFilter) {
  struct Case {
    uint8_t bInstance;
    std::string expected;
  } cases[] = {
      {10, "F"},
      {9, "EF"},
      {7, "WEF"},
      {0, "LTHIWEF"},
  };
  for (const Case &c : cases) {
    Start(0, c.bInstance);
    TrcLow(nullptr, nullptr, 0, "L");
    TrcTime(nullptr, nullptr, 0, "T");
    TrcHigh(nullptr, nullptr, 0, "H");
    TrcInfo(nullptr, nullptr, 0, "I");
    TrcWarn(nullptr, nullptr, 0, "W");
    TrcError(nullptr, nullptr, 0, "E");
    TrcFatal(nullptr, nullptr, 0, "F");
    std::string got;
    // Taking only the last character of each line steps over the milliseconds that the time record
    // puts before its text.
    for (const std::string &line : TextLines()) got += line.back();
    EXPECT_EQ(got, c.expected) << "instance level " << int(c.bInstance);
    // Ends the instance so that the next Start counts from zero and removes the file of this
    // round; otherwise letters of earlier levels would add up in it.
    TrcTerminate(nullptr);
  }
}

// Levels above FATAL are not rejected and pass any of these instance levels. With the mask 0x0E
// even a TRCLVL_LOW record gets through at instance level 10, where TrcLow is dropped.
TEST_F(TraceTest, LevelAboveTenAndUnfilteredMask) {
  for (uint8_t bInstance : {0, 5, 10}) {
    Start(0, bInstance);
    TrcWrite(nullptr, nullptr, 0, 12, TRCF_NORMAL, "high");
    TrcWrite(nullptr, nullptr, 0, TRCLVL_LOW, 0x0E, "unfiltered");
    EXPECT_EQ(Text(), "high\nunfiltered\n") << int(bInstance);
    TrcTerminate(nullptr);
  }
}

TEST_F(TraceTest, TimeRecordCarriesMilliseconds) {
  Start();
  TrcTime(nullptr, "t.c", 1, "tick");
  // The value differs from run to run, so only its shape is checked: up to seven blanks of
  // padding, then one to eight digits.
  const std::regex re("TIME  t\\.c              1 " + Thread() + " ms {0,7}\\d{1,8} tick\n");
  EXPECT_TRUE(std::regex_match(Text(), re)) << Text();
}

// An entry is written at the current indentation and then moves it two columns to the right; an
// exit moves back first and then writes, so both lines of a pair stand in the same column. The
// surplus "<extra" shows that the indentation stops at zero. A text without its leading sign is
// still written, after a complaint. The bad entry comes out at column 0 and leaves the indentation
// at 4, as the line "four" shows.
TEST_F(TraceTest, EntryExitIndentation) {
  Start();
  TrcEntry(nullptr, nullptr, 0, ">outer %d", 1);
  TrcEntry(nullptr, nullptr, 0, ">inner");
  TrcInfo(nullptr, nullptr, 0, "body");
  TrcExit(nullptr, nullptr, 0, "<inner");
  TrcExit(nullptr, nullptr, 0, "<outer");
  TrcExit(nullptr, nullptr, 0, "<extra");
  TrcInfo(nullptr, nullptr, 0, "after");
  TrcSetIndent(nullptr, 4);
  TrcEntry(nullptr, nullptr, 0, "bad entry");
  TrcInfo(nullptr, nullptr, 0, "four");
  TrcExit(nullptr, nullptr, 0, "bad exit");
  EXPECT_EQ(Text(),
            ">outer 1\n  >inner\n    body\n  <inner\n<outer\n<extra\nafter\n"
            "TrcEntry:Invalid Syntax:Formatstring must begin with '>' !!!\nbad entry\n"
            "    four\n"
            "    TrcExit:Invalid Syntax:Formatstring must begin with '<' !!!\nbad exit\n");
}

// At level FATAL the entry records do not reach the file themselves; TRCOPT_STACK keeps them until
// an error record brings them out. Each exit drops its held line, so the second error record is
// followed by no dump.
TEST_F(TraceTest, HeldEntryLinesAreDumpedAfterErrorRecords) {
  Start(TRCOPT_STACK, TRCLVL_FATAL);
  TrcEntry(nullptr, "f.c", 1, ">one");
  // The doubled percent sign must come out as one. It shows that the line is formatted once, when
  // it is held, and that the dump does not use the finished text as a format again.
  TrcEntry(nullptr, "f.c", 2, ">two 100%%");
  TrcEntry(nullptr, "f.c", 3, ">three");
  CpErrRecord("g.c", 9, CPERR_NOT_FOUND);
  TrcExit(nullptr, "f.c", 4, "<three");
  TrcExit(nullptr, "f.c", 5, "<two");
  TrcExit(nullptr, "f.c", 6, "<one");
  CpErrRecord("g.c", 10, CPERR_NOT_FOUND);

  std::string t = " ";  // appended, not " " + Thread(): see PrefixFieldsAndLevelTexts
  t += Thread();
  t += ' ';
  const std::string dump = "FATAL                  0" + t + "      ";
  const std::string notFound = "rc=(0x8,8,CPERR_NOT_FOUND            object not found)\n";
  EXPECT_EQ(Text(), "FATAL g.c              9" + t + "      " + notFound + dump + "LOW   f.c              1" + t +
                        ">one\n" + dump + "LOW   f.c              2" + t + "  >two 100%\n" + dump +
                        "LOW   f.c              3" + t + "    >three\n" + "FATAL g.c             10" + t + notFound);
}

// The first record is long because of its argument and the second because of the format itself,
// since the two could be measured separately. The short record afterwards shows that nothing of
// the long ones is left behind in the line.
TEST_F(TraceTest, LongLinesGrowTheBuffer) {
  Start();
  const std::string big(100000, 'x');
  TrcInfo(nullptr, "l.c", 1, "<%s>", big.c_str());
  std::string format(30000, 'f');
  format += " %d";
  TrcInfo(nullptr, nullptr, 0, format.c_str(), 7);
  TrcInfo(nullptr, nullptr, 0, "short");
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO  l.c              1 " + Thread() + " <" + big + ">");
  EXPECT_EQ(lines[1], std::string(30000, 'f') + " 7");
  EXPECT_EQ(lines[2], "short");
}

// An indentation too large to allocate loses the record, nothing else.
TEST_F(TraceTest, OversizedIndentationDropsOnlyThatRecord) {
  Start();
  TrcEntry(nullptr, nullptr, 0, ">in");
  TrcSetIndent(nullptr, INT32_MAX);
  TrcInfo(nullptr, nullptr, 0, "huge");
  // A negative indentation counts as none, so this record starts at column 0. The value is not
  // carried over: setting 1 next gives exactly one blank.
  TrcSetIndent(nullptr, -3);
  TrcInfo(nullptr, nullptr, 0, "negative");
  TrcSetIndent(nullptr, 1);
  TrcInfo(nullptr, nullptr, 0, "one");
  EXPECT_EQ(Text(), ">in\nnegative\n one\n");
}

TEST_F(TraceTest, StartsAndEndsAreCounted) {
  EXPECT_EQ(TrcIsInitialized(), 0);
  ASSERT_EQ(TrcInitExtended("a", nullptr, 0, "t.trc"), CP_OK);
  // A second start of a running default instance only raises the count. Its file name is ignored,
  // which is why both records land in "t.trc" and "other.trc" never comes to exist.
  ASSERT_EQ(TrcInitExtended("b", nullptr, 0, "other.trc"), CP_OK);
  TrcFatal(nullptr, nullptr, 0, "one");
  EXPECT_EQ(TrcTerminate(nullptr), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 1);
  TrcFatal(nullptr, nullptr, 0, "two");
  EXPECT_EQ(TrcTerminate(nullptr), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 0);
  TrcFatal(nullptr, nullptr, 0, "dropped");
  // One end too many still returns CP_OK and leaves the count at zero. If it went below zero, the
  // Start at the end of this test could not bring the trace back.
  EXPECT_EQ(TrcTerminate(nullptr), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 0);
  EXPECT_EQ(Text(), "one\ntwo\n");
  EXPECT_FALSE(fs::exists(File("other.trc")));

  // A fresh start after too many ends works normally.
  Start();
  TrcFatal(nullptr, nullptr, 0, "three");
  EXPECT_EQ(Text(), "three\n");
}

// Passing the address of a hook creates a separate instance with its own file and level: it starts
// at FATAL although the default instance was set to LOW. A name of 300 characters is cut to 255.
// Ending the instance does not touch the count of the default one, which stays at 1.
TEST_F(TraceTest, AllocatedInstanceIsIndependent) {
  Start();
  TRCHOOK hook = nullptr;
  const std::string longName(300, 'c');
  ASSERT_EQ(TrcInitExtended(longName.c_str(), &hook, 0, "own.trc"), CP_OK);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(std::strlen(hook->szComponent), 255u);
  EXPECT_EQ(hook->fAllocated, 1u);
  EXPECT_EQ(TrcQueryLevel(hook), TRCLVL_FATAL);
  TrcFatal(hook, nullptr, 0, "to own");
  TrcInfo(hook, nullptr, 0, "filtered");
  TrcFatal(nullptr, nullptr, 0, "to default");
  EXPECT_EQ(TrcTerminate(hook), CP_OK);
  EXPECT_EQ(Text("own.trc"), "to own\n");
  EXPECT_EQ(Text(), "to default\n");
  EXPECT_EQ(TrcIsInitialized(), 1);
}

TEST_F(TraceTest, FileWithoutKeepOpen) {
  testutil::WriteFile(File(), {'o', 'l', 'd', '\n'});
  Start();
  EXPECT_FALSE(fs::exists(File())) << "an old trace file is removed at the start";
  TrcFatal(nullptr, nullptr, 0, "first");
  EXPECT_EQ(Text(), "first\n");
  // Each record is on disk at once, and the file may be removed in between.
  fs::remove(File());
  // Works only because the file is opened anew for each record; a handle kept from before would
  // write to the removed file, and nothing would appear under its name.
  TrcFatal(nullptr, nullptr, 0, "second");
  EXPECT_EQ(Text(), "second\n");
}

TEST_F(TraceTest, AppendContinuesTheFile) {
  for (uint32_t flKeep : {0u, TRCOPT_KEEPOPEN}) {
    testutil::WriteFile(File(), {'o', 'l', 'd', '\n'});
    Start(TRCOPT_APPEND | flKeep);
    TrcFatal(nullptr, nullptr, 0, "new");
    // Read before TrcTerminate on purpose: with keep-open the record must have left the buffer of
    // the open file by then, not just when it is closed.
    EXPECT_EQ(Text(), "old\nnew\n") << flKeep;
    TrcTerminate(nullptr);
  }
}

// With keep-open the file is created by the start itself, whereas the default mode only removes an
// old one and waits for the first record.
TEST_F(TraceTest, KeepOpenTruncatesAndFlushes) {
  testutil::WriteFile(File(), {'o', 'l', 'd', '\n'});
  Start(TRCOPT_KEEPOPEN);
  ASSERT_TRUE(fs::exists(File()));
  EXPECT_EQ(Text(), "");
  TrcFatal(nullptr, nullptr, 0, "one");
  EXPECT_EQ(Text(), "one\n");
  // Switching keep-open off closes the file; later records reopen it each time.
  EXPECT_EQ(TrcSetCloseAfterWrite(nullptr, 1), CP_OK);
  EXPECT_EQ(CpTrcDefault()->pFile, nullptr);
  TrcFatal(nullptr, nullptr, 0, "two");
  EXPECT_EQ(TrcSetCloseAfterWrite(nullptr, 0), CP_OK);
  // After two switches of the mode the earlier lines must still be there. Truncation belongs to
  // the start alone, and any later reopening has to append.
  TrcFatal(nullptr, nullptr, 0, "three");
  EXPECT_EQ(Text(), "one\ntwo\nthree\n");
}

// A trace directory may be shared (CPTRACEPATH naming a mode 1777 directory):
// a link planted under the trace file's name never leads the trace to what
// it names. A fresh file replaces the link; appending refuses it and writes
// nothing.
TEST_F(TraceTest, PlantedLinksAreNeverFollowed) {
  testutil::TempDir elsewhere;
  const std::string target = elsewhere.file("precious");
  struct Case {
    uint32_t flOptions;
    bool fDangling;
  };
  // Crosses the four combinations of append and keep-open with a link whose target exists and one
  // whose target does not. The dangling kind matters because an open that creates files would make
  // the target, which a comparison of contents would not show.
  for (const Case &c : {Case{0, false}, Case{0, true}, Case{TRCOPT_KEEPOPEN, false}, Case{TRCOPT_KEEPOPEN, true},
                        Case{TRCOPT_APPEND, false}, Case{TRCOPT_APPEND, true},
                        Case{TRCOPT_APPEND | TRCOPT_KEEPOPEN, false}, Case{TRCOPT_APPEND | TRCOPT_KEEPOPEN, true}}) {
    SCOPED_TRACE(testing::Message() << "options " << c.flOptions << (c.fDangling ? " dangling" : " live"));
    std::error_code ec;
    fs::remove(target, ec);
    // Removes the link and not what it names, so each round can plant its own.
    fs::remove(File(), ec);
    if (!c.fDangling) testutil::WriteFile(target, {'k', 'e', 'e', 'p'});
    fs::create_symlink(target, File());
    // Start asserts CP_OK in each round. A file that the trace refuses to append to is therefore
    // no failure of the start; the records are just not written.
    Start(c.flOptions);
    TrcFatal(nullptr, nullptr, 0, "record");
    TrcTerminate(nullptr);
    if (c.fDangling)
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the link's target was created";
    else
      EXPECT_EQ(testutil::ReadText(target), "keep");
    if ((c.flOptions & TRCOPT_APPEND) == 0) {
      EXPECT_FALSE(fs::is_symlink(File()));
      EXPECT_EQ(Text(), "record\n");
    } else {
      EXPECT_TRUE(fs::is_symlink(File())) << "an appending trace removed the link";
    }
  }
}

// Appending continues only a regular file of this user with one name: not a
// FIFO (which would also block the open), another user's file or a hard link.
TEST_F(TraceTest, AppendWritesOnlyToOwnRegularFile) {
  testutil::TempDir elsewhere;
  ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
  // The FIFO has no reader, so a plain open for writing would wait forever: a mistake here shows
  // as a hanging test and not as a failed one.
  Start(TRCOPT_APPEND);
  TrcFatal(nullptr, nullptr, 0, "record");
  TrcTerminate(nullptr);
  EXPECT_TRUE(fs::is_fifo(File()));
  fs::remove(File());

  const std::string other = elsewhere.file("other");
  testutil::WriteFile(other, {'k', 'e', 'e', 'p'});
  // Gives the file a second name, so whatever went to "t.trc" would show up in "other" as well.
  // The check reads it through that other name.
  fs::create_hard_link(other, File());
  Start(TRCOPT_APPEND);
  TrcFatal(nullptr, nullptr, 0, "record");
  TrcTerminate(nullptr);
  EXPECT_EQ(testutil::ReadText(other), "keep");
  fs::remove(File());

  // The FIFO and hard link parts have run by now, but without root the test is still reported as
  // skipped.
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  testutil::WriteFile(File(), {'k', 'e', 'e', 'p'});
  // Root may write to this file whatever its permissions are, so only a comparison of the owner
  // keeps the text unchanged.
  ASSERT_EQ(chown(File().c_str(), 65534, 65534), 0);
  Start(TRCOPT_APPEND | TRCOPT_KEEPOPEN);
  TrcFatal(nullptr, nullptr, 0, "record");
  TrcTerminate(nullptr);
  EXPECT_EQ(Text(), "keep");
}

// The start neither removes nor truncates the file with this option, and the first record goes
// behind the old text although TRCOPT_APPEND is not set.
TEST_F(TraceTest, NoOpenLeavesTheFileAlone) {
  testutil::WriteFile(File(), {'o', 'l', 'd', '\n'});
  Start(TRCOPT_NOOPEN);
  EXPECT_EQ(Text(), "old\n");
  TrcFatal(nullptr, nullptr, 0, "new");
  EXPECT_EQ(Text(), "old\nnew\n");
}

// The environment overrides the caller's option in both directions: "no" switches TRCOPT_KEEPOPEN
// off, and an affirmative value switches it on. "TRUE please" is accepted, so neither the case nor
// the text after the word matters.
TEST_F(TraceTest, KeepOpenFromEnvironment) {
  struct Case {
    const char *pszVar;
    const char *pszValue;
    uint32_t flOptions;
    bool fOpenAfterStart;
  } cases[] = {
      {"CPTRACEKEEPOPEN", "yes", 0, true},
      {"CPTRACEKEEPOPEN", "TRUE please", 0, true},
      {"CPTRACEKEEPOPEN", "no", TRCOPT_KEEPOPEN, false},
      {"CPTRACEKEEPOPEN_", "1", 0, true},
  };
  for (const Case &c : cases) {
    std::string var = c.pszVar;
    // The trailing underscore marks the case whose variable gets the program's name. The general
    // variable is set to "no" beside it, so the file is open only if the specific one wins.
    if (var.back() == '_') {
      var += ProgramName();
      setenv("CPTRACEKEEPOPEN", "no", 1);
    }
    setenv(var.c_str(), c.pszValue, 1);
    Start(c.flOptions);
    EXPECT_EQ(CpTrcDefault()->pFile != nullptr, c.fOpenAfterStart) << var << "=" << c.pszValue;
    EXPECT_EQ((CpTrcDefault()->flOptions & TRCOPT_KEEPOPEN) != 0, c.fOpenAfterStart);
    TrcFatal(nullptr, nullptr, 0, "line");
    EXPECT_EQ(Text(), "line\n");
    TrcTerminate(nullptr);
    fs::remove(File());
    ClearEnv();
    // ClearEnv has just removed the path that SetUp set; without it the next round would not write
    // to the temporary directory.
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
  }
}

// The program's own variable goes before the general one, and both go before the directory in the
// caller's file name. A variable that names a missing directory leads straight to the caller's
// directory: in the fourth case the general one is valid and still not used.
TEST_F(TraceTest, DirectoryPrecedence) {
  testutil::TempDir general, own, callers;
  const std::string ownVar = "CPTRACEPATH_" + ProgramName();
  const std::string missing = dir_.file("missing");
  const std::string callerFile = callers.file("c.trc");
  struct Case {
    const char *pszGeneral;
    const char *pszOwn;
    const fs::path *pExpected;
  } cases[] = {
      {general.path().c_str(), own.path().c_str(), &own.path()},
      {general.path().c_str(), nullptr, &general.path()},
      {missing.c_str(), nullptr, &callers.path()},
      {general.path().c_str(), missing.c_str(), &callers.path()},
      {nullptr, nullptr, &callers.path()},
  };
  for (const Case &c : cases) {
    ClearEnv();
    if (c.pszGeneral != nullptr) setenv("CPTRACEPATH", c.pszGeneral, 1);
    if (c.pszOwn != nullptr) setenv(ownVar.c_str(), c.pszOwn, 1);
    ASSERT_EQ(TrcInitExtended("p", nullptr, 0, callerFile.c_str()), CP_OK);
    TrcFatal(nullptr, nullptr, 0, "here");
    TrcTerminate(nullptr);
    // Looks into all three directories, so a stray second copy fails the test too. The comparison
    // is one of addresses, which works because the table points to the same path objects. Removing
    // the file gives the next case a clean start.
    for (const fs::path *p : {&general.path(), &own.path(), &callers.path()}) {
      const fs::path file = *p / "c.trc";
      EXPECT_EQ(fs::exists(file), p == c.pExpected) << file;
      fs::remove(file);
    }
    EXPECT_FALSE(fs::exists(missing));
  }
}

// The test programs share one directory, and every test process that opens a
// filter handle starts the trace on "ifftga.trc" there; so the check runs in
// a copy of this program in a directory of its own, where nothing else writes.
constexpr char kProgramDirChildVar[] = "IFFTGA_TEST_TRACE_PROGRAM_DIR_CHILD";

// Runs in two roles told apart by an environment variable. The parent copies the binary to a
// temporary directory, starts it with a filter for this one test and then reads the files it left;
// the child does the actual tracing.
TEST_F(TraceTest, DefaultFileIsProgramNameInProgramDirectory) {
  if (std::getenv(kProgramDirChildVar) == nullptr) {
    testutil::TempDir own;
    const std::string copy = own.file("tracechild");
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv(kProgramDirChildVar, "1", 1);
      execl(copy.c_str(), copy.c_str(), "--gtest_filter=TraceTest.DefaultFileIsProgramNameInProgramDirectory",
            static_cast<char *>(nullptr));
      // Reached only if the exec fails. _exit ends the forked copy without running the parent's
      // exit handlers or the remaining tests, and 127 makes the status check below fail.
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The files are checked here as well as in the child, because a child whose filter matched no
    // test could also end with status 0.
    EXPECT_EQ(testutil::ReadText(own.file("tracechild.trc")), "unnamed\n");
    EXPECT_EQ(testutil::ReadText(own.file("ifftga.trc")), "named\n");
    return;
  }
  // SetUp has set this variable in the child too, and it would take precedence over the program's
  // directory.
  unsetenv("CPTRACEPATH");
  const std::string expected = ProgramDir() + "/" + ProgramName() + ".trc";
  const std::string named = ProgramDir() + "/ifftga.trc";
  ASSERT_EQ(ProgramName(), "tracechild");
  ASSERT_EQ(TrcInitExtended("p", nullptr, 0, ""), CP_OK);
  TrcFatal(nullptr, nullptr, 0, "unnamed");
  TrcTerminate(nullptr);
  EXPECT_EQ(testutil::ReadText(expected), "unnamed\n");
  // A bare file name is placed in the program's directory, not in the current one.
  ASSERT_EQ(TrcInitExtended("ifftga", nullptr, 0, "ifftga.trc"), CP_OK);
  TrcFatal(nullptr, nullptr, 0, "named");
  TrcTerminate(nullptr);
  EXPECT_EQ(testutil::ReadText(named), "named\n");
}

// The trace reaches its mutex, paths and held lines only through forms that
// write no records: a mutex that fails inside the trace leaves nothing in
// the file but the records themselves.
TEST_F(TraceTest, FailuresInsideTheTraceWriteNoRecords) {
  // Each record now meets a mutex that cannot be taken, and the trace is expected to carry on
  // without it. Exactly three lines may result: the first record, the error record and the held
  // entry dumped after it. A fourth would be a record that the failure itself had produced.
  Start(TRCOPT_STACK, TRCLVL_FATAL);
  TRCINSTANCE *pInst = CpTrcDefault();
  const HCPSEM hMutex = pInst->hMutex;
  pInst->hMutex = 0x7FFFFu;  // a handle that names no semaphore
  TrcFatal(nullptr, "a.c", 1, "first");
  TrcEntry(nullptr, "a.c", 2, ">held");
  CpErrRecord("m", 3, CPERR_ERROR);
  TrcExit(nullptr, "a.c", 4, "<held");
  // The real handle has to be back before TearDown ends the instance, or the instance would be
  // ended with a handle that is not its own.
  pInst->hMutex = hMutex;
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), 3u) << Text();
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  EXPECT_NE(lines[1].find("rc=(0x1,1,CPERR_ERROR"), std::string::npos);
  EXPECT_NE(lines[2].find(">held"), std::string::npos);
}

// The public path helpers write an error record when they fail, as every
// failing function does.
TEST_F(TraceTest, PublicPathHelpersRecordTheirFailures) {
  Start(0, TRCLVL_FATAL);
  // FS_MAXPATH characters and the terminator are one more than szOut can hold, so each of the
  // three calls must refuse the name.
  const std::string longName(FS_MAXPATH, 'n');
  char szOut[FS_MAXPATH];
  EXPECT_EQ(FsJoinPath(szOut, "dir", longName.c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsSplitPath(nullptr, szOut, longName.c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsReplaceExtension(szOut, longName.c_str(), "x"), CPERR_ILLEGAL_PARAMETER);
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), 3u) << Text();
  for (const std::string &line : lines) {
    EXPECT_EQ(line.rfind("FATAL cpfsys.c ", 0), 0u) << line;
    EXPECT_NE(line.find("rc=(0x2,2,CPERR_ILLEGAL_PARAMETER"), std::string::npos) << line;
  }
}

// The move takes effect only if the file can be opened in the new directory. The name stays
// "t.trc", and the earlier records remain in the old file; they are not copied over.
TEST_F(TraceTest, SetPathMovesTheFile) {
  testutil::TempDir other;
  for (uint32_t flKeep : {0u, TRCOPT_KEEPOPEN}) {
    Start(flKeep);
    TrcFatal(nullptr, nullptr, 0, "before");
    // A directory where the file cannot be opened keeps the trace where it is,
    // with what it holds.
    EXPECT_EQ(TrcSetPath(nullptr, dir_.file("missing").c_str()), CPERR_FILE_OPEN);
    TrcFatal(nullptr, nullptr, 0, "still here");
    EXPECT_EQ(Text(), "before\nstill here\n") << flKeep;
    EXPECT_EQ(TrcSetPath(nullptr, other.path().c_str()), CP_OK);
    TrcFatal(nullptr, nullptr, 0, "moved");
    EXPECT_EQ(testutil::ReadText(other.file("t.trc")), "moved\n");
    EXPECT_EQ(Text(), "before\nstill here\n");
    TrcTerminate(nullptr);
    fs::remove(other.file("t.trc"));
  }
  // The loop has ended the instance, so both calls report that instead of changing anything.
  // Records, by contrast, return CP_OK in that state.
  EXPECT_EQ(TrcSetPath(nullptr, other.path().c_str()), CPERR_NOT_INITIALIZED);
  EXPECT_EQ(TrcSetCloseAfterWrite(nullptr, 0), CPERR_NOT_INITIALIZED);
}

// Suppressions add up: after two calls of TrcSuppress a single TrcResume is not enough, so "b" is
// lost along with "a", and "c" is the first to appear.
TEST_F(TraceTest, SuppressionCounterAndLevels) {
  Start(0, TRCLVL_FATAL);
  TrcSuppress();
  TrcSuppress();
  TrcFatal(nullptr, nullptr, 0, "a");
  TrcResume();
  TrcFatal(nullptr, nullptr, 0, "b");
  TrcResume();
  TrcFatal(nullptr, nullptr, 0, "c");
  EXPECT_EQ(TrcSetLevel(nullptr, 11), TRCLVL_FATAL);
  // Level 200 is above the instance level 11, yet the record must not appear, because its flag
  // mask is 0. The level alone does not let a record through.
  TrcWrite(nullptr, nullptr, 0, 200, 0, "d");
  uint8_t bPrevious = 0;
  EXPECT_EQ(TrcChangeLevel(nullptr, 0, &bPrevious), CP_OK);
  EXPECT_EQ(bPrevious, 11);
  TrcLow(nullptr, nullptr, 0, "e");
  EXPECT_EQ(Text(), "c\ne\n");

  setenv("CPTRACE", "5", 1);
  TrcSetLevelFromEnv(nullptr);
  EXPECT_EQ(TrcQueryLevel(nullptr), 5);
}

TEST_F(TraceTest, InitFromEnvironment) {
  // Without the file variable every trace of the process is off.
  TRCHOOK hook = nullptr;
  Start(0, TRCLVL_LOW);
  // The missing variable is no error: the call returns CP_OK, leaves the hook null and adds one
  // suppression for the whole process, which the single TrcResume below takes back.
  EXPECT_EQ(TrcInitFromEnv(&hook, "xio"), CP_OK);
  EXPECT_EQ(hook, nullptr);
  TrcFatal(nullptr, nullptr, 0, "suppressed");
  TrcResume();
  TrcFatal(nullptr, nullptr, 0, "resumed");
  EXPECT_EQ(Text(), "resumed\n");

  struct Case {
    const char *pszOptions;
    uint32_t flExpected;
  } cases[] = {
      {"keepopen,append", TRCOPT_KEEPOPEN | TRCOPT_APPEND},
      {"KEEP", 0},
      {"Append", TRCOPT_APPEND},
      {nullptr, 0},
  };
  setenv("CP.XIO.TRACE.FILENAME", File("xio.trc").c_str(), 1);
  setenv("CP.XIO.TRACE.LEVEL", "9", 1);
  for (const Case &c : cases) {
    if (c.pszOptions != nullptr)
      setenv("CP.XIO.TRACE.OPTIONS", c.pszOptions, 1);
    else
      unsetenv("CP.XIO.TRACE.OPTIONS");
    hook = nullptr;
    ASSERT_EQ(TrcInitFromEnv(&hook, "xio"), CP_OK);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->flOptions, c.flExpected) << (c.pszOptions ? c.pszOptions : "(unset)");
    EXPECT_STREQ(hook->szComponent, "xio");
    EXPECT_EQ(TrcQueryLevel(hook), 9);
    TrcError(hook, nullptr, 0, "error");
    TrcWarn(hook, nullptr, 0, "warn");
    TrcTerminate(hook);
  }
  // Four rounds wrote to this file, but the last one has no append option and so began it anew.
  // Its "warn", level 7, is filtered out by level 9.
  EXPECT_EQ(Text("xio.trc"), "error\n");

  setenv("MYTRC_FILE", File("names.trc").c_str(), 1);
  setenv("MYTRC_LEVEL", "0", 1);
  hook = nullptr;
  ASSERT_EQ(TrcInitFromEnvNames(&hook, "n", "MYTRC_FILE", "MYTRC_LEVEL"), CP_OK);
  TrcLow(hook, nullptr, 0, "low");
  TrcTerminate(hook);
  EXPECT_EQ(Text("names.trc"), "low\n");
  EXPECT_EQ(TrcInitFromEnvNames(&hook, "n", "", nullptr), CP_OK);
  TrcFatal(nullptr, nullptr, 0, "suppressed");
  // Setting a level undoes the suppression without a call of TrcResume, which is the effect that
  // ResetTrace builds on.
  TrcSetLevel(nullptr, TRCLVL_FATAL);
  TrcFatal(nullptr, nullptr, 0, "on again");
  EXPECT_EQ(Text(), "resumed\non again\n");
}

// Callers may trace before the start or after the end: each call returns CP_OK and no file is
// created.
TEST_F(TraceTest, RecordsOnUninitialisedInstanceAreDropped) {
  EXPECT_EQ(TrcFatal(nullptr, "x.c", 1, "nothing %s", "here"), CP_OK);
  EXPECT_EQ(TrcEntry(nullptr, "x.c", 1, ">e"), CP_OK);
  EXPECT_EQ(TrcExit(nullptr, "x.c", 1, "<e"), CP_OK);
  EXPECT_EQ(TrcDumpStack(nullptr), CP_OK);
  EXPECT_EQ(TrcDump(nullptr, "x.c", 1, "abc", 3), CP_OK);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// A block is shown in rows of eight bytes with the offset in hex, and the short last row is padded
// so that its text column lines up. 0x0A and 0x00 become dots while 0xE9 is passed through as it
// is. Lengths of 0 and below write nothing.
TEST_F(TraceTest, Dumps) {
  Start();
  unsigned char block[20];
  for (int i = 0; i < 20; ++i) block[i] = static_cast<unsigned char>(0x41 + i);
  block[1] = 0x0A;
  block[2] = 0x00;
  block[3] = 0xE9;
  TrcDump(nullptr, nullptr, 0, block, 20);
  TrcDump(nullptr, nullptr, 0, block, 0);
  TrcDump(nullptr, nullptr, 0, block, -3);
  std::string text(60, 'z');
  text[59] = '\t';
  TrcDumpText(nullptr, nullptr, 0, text.data(), 60);
  TrcDumpText(nullptr, nullptr, 0, text.data(), 0);
  TrcDumpText(nullptr, nullptr, 0, "0123456789", 10);
  // The literal is split after \xE9 because the E of "EFGH" is a hex digit too and would otherwise
  // become part of the escape.
  EXPECT_EQ(Text(),
            "    00000000  41 0A 00 E9 45 46 47 48   A..\xE9"
            "EFGH\n"
            "    00000008  49 4A 4B 4C 4D 4E 4F 50   IJKLMNOP\n"
            "    00000010  51 52 53 54               QRST\n"
            "    00000000  " +
                std::string(59, 'z') +
                ".\n"
                "    00000000  0123456789\n");
}

TEST_F(TraceTest, SystemRecords) {
  Start();
  TrcOsInfo(nullptr, nullptr, 0);
  // Set directly before the call that reports it, since the file operations of the record before
  // may have changed errno.
  errno = ENOENT;
  TrcLastError(nullptr, nullptr, 0);
  errno = EACCES;
  TrcLastErrorHigh(nullptr, "s.c", 3);
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(OS: Linux Version: \d+\.\d+ Build: \d+ Service Level: .*)")))
      << lines[0];
  EXPECT_EQ(lines[1], "System \"last\" error '2': 'No such file or directory'");
  EXPECT_EQ(lines[2], "HIGH  s.c              3 " + Thread() + " System \"last\" error '13': 'Permission denied'");
}

// The returned count tells the trace how long the prefix is. The file name arrives already without
// its directory, so "/d/w.c" prints as "w.c", and the level text is padded to five places.
int32_t BracketPrefix(char *pszBuffer, uint32_t cbBuffer, const char *pszLevel, const char *pszFile, int32_t lLine,
                      int32_t lReserved, int32_t) {
  return std::snprintf(pszBuffer, cbBuffer, "[%s|%s|%d|%d] ", pszLevel, pszFile, lLine, lReserved);
}

// Claims far more than it may write: the line must stay within its bounds.
int32_t LyingPrefix(char *pszBuffer, uint32_t cbBuffer, const char *, const char *, int32_t, int32_t, int32_t) {
  std::memset(pszBuffer, 'p', cbBuffer - 1);
  pszBuffer[cbBuffer - 1] = '\0';
  return INT32_MAX;
}

TEST_F(TraceTest, PrefixFormatterCanBeReplaced) {
  Start();
  TRCPREFIXFN pfnDefault = TrcSetPrefixFormatter(BracketPrefix);
  ASSERT_NE(pfnDefault, nullptr);
  TrcWarn(nullptr, "/d/w.c", 5, "custom");
  EXPECT_EQ(TrcSetPrefixFormatter(LyingPrefix), BracketPrefix);
  TrcWarn(nullptr, "w.c", 5, "lying");
  EXPECT_EQ(TrcSetPrefixFormatter(nullptr), LyingPrefix);
  TrcWarn(nullptr, "w.c", 5, "default");
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[WARN |w.c|5|0] custom");
  // The formatter filled 511 characters and the terminator and then claimed INT32_MAX. The trace
  // must cut the claim down to what the buffer can hold, so the message follows directly after
  // them.
  EXPECT_EQ(lines[1], std::string(511, 'p') + "lying");
  EXPECT_EQ(lines[2], "WARN  w.c              5 " + Thread() + " default");
}

// Batch hosts open and close filter handles on many threads: each start and
// end of the default instance and every record may run at the same time.
TEST_F(TraceTest, ConcurrentStartsEndsAndRecords) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  for (uint32_t flKeep : {0u, TRCOPT_KEEPOPEN}) {
    fs::remove(File());
    std::atomic<bool> fGo{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!fGo.load()) std::this_thread::yield();
        for (int r = 0; r < kRounds; ++r) {
          // The append option is essential: the count can fall to zero whenever no thread is
          // between its start and its end, and a fresh start without the option would remove all
          // records written so far.
          TrcInitExtended("ifftga", nullptr, TRCOPT_APPEND | flKeep, "t.trc");
          TrcSetDate(nullptr, 1);
          TrcSetTime(nullptr, 1);
          TrcEntry(nullptr, "c.c", t, ">e");
          TrcExit(nullptr, "c.c", t, "<e");
          TrcFatal(nullptr, "c.c", t, "thread %d round %d %s", t, r, std::string(r % 50, '.').c_str());
          TrcTerminate(nullptr);
        }
      });
    }
    fGo = true;
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(TrcIsInitialized(), 0);

    // The thread index stands both in the line field and in the message, and the number of dots
    // follows from the round: round 120 has 20. A line mixed from two records would break one of
    // these relations. The single digits limit kThreads to ten.
    const std::regex re(
        R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d FATAL c\.c +(\d) T[0-9A-F]{4,} +thread (\d) round (\d+) (\.*))");
    std::vector<int> rounds(kThreads, 0);
    const std::vector<std::string> lines = TextLines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds));
    for (const std::string &line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, re)) << line;
      const int t = std::stoi(m[2]);
      const int r = std::stoi(m[3]);
      EXPECT_EQ(std::stoi(m[1]), t);
      EXPECT_EQ(m[4].length(), static_cast<size_t>(r % 50));
      // Each thread's rounds must appear as 0, 1, 2 and so on. Together with the total of 8 * 200
      // = 1600 lines this shows that none is lost or doubled.
      EXPECT_EQ(r, rounds[t]++) << "records of one thread stay in order";
    }
  }
}

TEST_F(TraceTest, ConcurrentRecordsOnOneStartedInstance) {
  Start(TRCOPT_KEEPOPEN);
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Lines run from 1000 to 26000 characters, each thread with a letter of its own, so that
      // threads with very different buffer needs write at the same time.
      const std::string fill(1000 + t * 5000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) TrcInfo(nullptr, "m.c", i, "%d:%s", t, fill.c_str());
    });
  for (std::thread &th : threads) th.join();
  const std::vector<std::string> lines = TextLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string &line : lines) {
    // The level, file and line fields take 25 characters, and the search for the colon of "%d:%s"
    // begins behind them. The character before it is the thread index, which must stay a single
    // digit.
    const size_t colon = line.find(':', 25);
    ASSERT_NE(colon, std::string::npos);
    const int t = line[colon - 1] - '0';
    EXPECT_EQ(line.substr(colon + 1), std::string(1000 + t * 5000, static_cast<char>('a' + t)));
  }
}

}  // namespace

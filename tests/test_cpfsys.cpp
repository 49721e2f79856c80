// Tests of the file-system helpers: the name helpers by tables of cases, the
// file operations on real files and directories in a temporary directory.
#include "cpfsys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpfio.h"
#include "cpmem.h"
#include "cprc.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The library's spelling of a system path: every '/' written as '\'.
std::string Lib(const std::string &s) {
  std::string r = s;
  std::replace(r.begin(), r.end(), '/', '\\');
  return r;
}

// Missing parent directories are created first, so a test can name a nested file such as
// top/s1/s2/c.txt directly.
void Touch(const std::string &path, const std::string &text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  testutil::WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

const char *N(const char *p) { return p; }  // keeps NULL cases readable in tables

// A 260-byte output buffer followed by a guard zone that must stay untouched.
struct GuardedBuf {
  char sz[FS_MAXPATH + 64];
  // The fill covers the first FS_MAXPATH bytes as well, so a test that finds an empty string there
  // knows the function wrote the terminator itself.
  GuardedBuf() { std::memset(sz, 0x5A, sizeof sz); }
  // Looks only at the bytes from FS_MAXPATH on; what a function leaves inside its own 260 bytes
  // does not count.
  bool GuardIntact() const {
    for (size_t i = FS_MAXPATH; i < sizeof sz; ++i)
      if (sz[i] != 0x5A) return false;
    return true;
  }
};

// ---------------------------------------------------------------- names

TEST(FsNames, SplitPath) {
  // The split is at the last separator of either kind, which belongs to neither part unless it
  // marks a root. A drive keeps its colon in the directory part, and a path that ends in a
  // separator has an empty name.
  struct Case {
    const char *pszPath, *pszDir, *pszName;
  } cases[] = {
      {"C:\\A\\B.TXT", "C:\\A", "B.TXT"},
      {"B.TXT", "", "B.TXT"},
      {"/tmp/x.y", "/tmp", "x.y"},
      {"a/b\\c", "a/b", "c"},
      {"\\B.TXT", "\\", "B.TXT"},  // the root keeps its separator
      {"C:\\B", "C:\\", "B"},
      {"C:B", "C:", "B"},
      {"dir\\", "dir", ""},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    // The "?" seeds make sure that an expected empty string was really written and was not there
    // before.
    char szDir[FS_MAXPATH] = "?", szName[FS_MAXPATH] = "?";
    ASSERT_EQ(FsSplitPath(szDir, szName, c.pszPath), CP_OK) << c.pszPath;
    EXPECT_STREQ(szDir, c.pszDir) << c.pszPath;
    EXPECT_STREQ(szName, c.pszName) << c.pszPath;
  }
  char szName[FS_MAXPATH];
  // Either output may be null when the caller wants only the other part, but a null path is
  // refused.
  EXPECT_EQ(FsSplitPath(nullptr, szName, "a\\b"), CP_OK);
  EXPECT_STREQ(szName, "b");
  EXPECT_EQ(FsSplitPath(nullptr, nullptr, nullptr), CPERR_ILLEGAL_PARAMETER);
}

// Exactly one backslash ends up at the joint, however many separators the two parts bring along.
// Data set names follow another rule: the name becomes a member in parentheses, placed before a
// closing quote if there is one, and an empty name adds no parentheses.
TEST(FsNames, JoinPath) {
  struct Case {
    const char *pszDir, *pszName, *pszOut;
  } cases[] = {
      {"C:\\DIR\\", "\\sub\\file", "C:\\DIR\\sub\\file"},
      {"", "\\file", "\\file"},
      {N(nullptr), "\\file", "\\file"},
      {"C:\\DIR", "", "C:\\DIR"},
      {"C:\\DIR\\", "", "C:\\DIR"},
      {"C:\\DIR/", N(nullptr), "C:\\DIR"},
      {"a/", "b", "a\\b"},
      {"a", "//b", "a\\b"},
      {"\\", "x", "\\x"},
      {"C:\\", "x", "C:\\x"},
      {"MVS:'USER.DATA'", "MEMBER", "MVS:'USER.DATA(MEMBER)'"},
      {"MVS:USER.DATA", "M", "MVS:USER.DATA(M)"},
      {"MVS:'USER.DATA('", "M", "MVS:'USER.DATA(M)'"},
      {"MVS:'USER.DATA'", "", "MVS:'USER.DATA'"},
      {"MVS:", "x", "MVS:\\x"},  // too short to be a data set name
  };
  for (const auto &c : cases) {
    char szOut[FS_MAXPATH] = "garbage";
    ASSERT_EQ(FsJoinPath(szOut, c.pszDir, c.pszName), CP_OK) << c.pszDir << " + " << c.pszName;
    EXPECT_STREQ(szOut, c.pszOut) << c.pszDir << " + " << c.pszName;
  }
  // The output may be the directory's own buffer.
  char szInPlace[FS_MAXPATH] = "dir\\";
  // Directory and output share one buffer here, so the function must not clear or overwrite the
  // output before it has used the directory.
  ASSERT_EQ(FsJoinPath(szInPlace, szInPlace, "f"), CP_OK);
  EXPECT_STREQ(szInPlace, "dir\\f");
  EXPECT_EQ(FsJoinPath(nullptr, "a", "b"), CPERR_ILLEGAL_PARAMETER);
}

// FS_MAXPATH is 260 including the terminator, so 259 characters are the longest name that fits.
// Anything longer has to be refused, because a shortened name could refer to a different file.
TEST(FsNames, OverlongNamesAreRefusedNotCut) {
  const std::string sDir(250, 'd');
  const std::string sName(20, 'n');
  const std::string sLong(300, 'p');
  GuardedBuf out;
  // 250 + 1 + 20 = 271 characters do not fit. The refusal also leaves an empty string in the
  // output, not half a path.
  EXPECT_EQ(FsJoinPath(out.sz, sDir.c_str(), sName.c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_STREQ(out.sz, "");
  EXPECT_TRUE(out.GuardIntact());
  EXPECT_EQ(FsJoinPath(out.sz, "MVS:'A'", sLong.c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_TRUE(out.GuardIntact());
  EXPECT_EQ(FsSplitPath(out.sz, nullptr, sLong.c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsReplaceExtension(out.sz, sLong.c_str(), "x"), CPERR_ILLEGAL_PARAMETER);
  // 258 characters fit by themselves, but with ".txt" they become 262.
  const std::string s258(258, 'a');
  EXPECT_EQ(FsReplaceExtension(out.sz, s258.c_str(), "txt"), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsDefaultExtension(out.sz, s258.c_str(), "txt", 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsFullName(out.sz, sLong.c_str()), CPERR_ILLEGAL_PARAMETER);
  // A DD name is otherwise passed through unchanged, yet the length limit holds for it too.
  EXPECT_EQ(FsFullName(out.sz, (std::string("//DD:") + sLong).c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsMakeFullPath(out.sz, sLong.c_str(), 0, nullptr, nullptr), CPERR_ILLEGAL_PARAMETER);
  // The tightest case: 258 + 1 + 1 = 260 characters need 261 bytes with the terminator, one more
  // than the buffer has.
  EXPECT_EQ(FsMakeFullPath(out.sz, "x", FSFULL_DIR, s258.c_str(), nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_TRUE(out.GuardIntact());

  char szPath[FS_MAXPATH];
  // The extra byte copies the terminator. 259 of the 260 bytes are then in use, so neither the
  // separator nor the name can be added by the append.
  std::memcpy(szPath, s258.c_str(), s258.size() + 1);
  EXPECT_EQ(FsAppendPath(szPath, "b"), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(std::string(szPath), s258);  // left as it was
}

// Only a dot after the last separator starts an extension, so the dot in C:\A.D\B does not count.
// With several dots the last one decides, and an empty or null extension removes the old one
// together with its dot.
TEST(FsNames, Extensions) {
  struct Case {
    const char *pszPath, *pszExt, *pszOut;
  } replace[] = {
      {"C:\\A\\B.TXT", "log", "C:\\A\\B.log"},
      {"C:\\A\\B.TXT", "", "C:\\A\\B"},
      {"C:\\A\\B.TXT", N(nullptr), "C:\\A\\B"},
      {"C:\\A.D\\B", "txt", "C:\\A.D\\B.txt"},
      {"/a.d/b", "txt", "/a.d/b.txt"},
      {"a.b.c", "x", "a.b.x"},
  };
  for (const auto &c : replace) {
    char szOut[FS_MAXPATH];
    ASSERT_EQ(FsReplaceExtension(szOut, c.pszPath, c.pszExt), CP_OK) << c.pszPath;
    EXPECT_STREQ(szOut, c.pszOut) << c.pszPath;
  }
  EXPECT_EQ(FsFindExtension("C:\\A.D\\B"), nullptr);
  EXPECT_EQ(FsFindExtension("a.b/c"), nullptr);
  EXPECT_EQ(FsFindExtension(nullptr), nullptr);
  const char *pszTar = "x.tar.gz";
  // The result points into the caller's string, at the dot itself: in "x.tar.gz" the last dot has
  // index 5. FsQueryExtension further down returns the text without the dot.
  EXPECT_EQ(FsFindExtension(pszTar), pszTar + 5);

  struct DefCase {
    const char *pszPath, *pszExt;
    // With 0 an existing extension is kept and pszExt only fills a gap; with 1 it replaces what is
    // there.
    int32_t fForce;
    const char *pszOut;
  } def[] = {
      {"a", "txt", 0, "a.txt"},
      {"a.c", "txt", 0, "a.c"},
      {"a.c", "txt", 1, "a.txt"},
      {"d.x\\a", "txt", 0, "d.x\\a.txt"},
  };
  for (const auto &c : def) {
    char szOut[FS_MAXPATH];
    ASSERT_EQ(FsDefaultExtension(szOut, c.pszPath, c.pszExt, c.fForce), CP_OK) << c.pszPath;
    EXPECT_STREQ(szOut, c.pszOut) << c.pszPath;
  }
  char szOut[FS_MAXPATH] = "keep";
  EXPECT_EQ(FsDefaultExtension(szOut, nullptr, "txt", 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsDefaultExtension(szOut, "", "txt", 1), CPERR_ILLEGAL_PARAMETER);
  // Both refused calls above must leave the output as it was.
  EXPECT_STREQ(szOut, "keep");

  EXPECT_EQ(FsQueryExtension("dir\\a.txt", szOut), CP_OK);
  EXPECT_STREQ(szOut, "txt");
  // A name without an extension is no error; the result is an empty string.
  EXPECT_EQ(FsQueryExtension("dir.d\\a", szOut), CP_OK);
  EXPECT_STREQ(szOut, "");
  EXPECT_EQ(FsQueryExtension(nullptr, szOut), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsQueryExtension("", szOut), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsQueryExtension("a.b", nullptr), CPERR_ILLEGAL_PARAMETER);
}

// The strip functions share one signature, so a single table can drive them all. Each removes at
// most one character from the end and returns 1 if it did: "a\\\\" loses one of its two
// backslashes, and "'A.B'" keeps its opening quote.
TEST(FsNames, StripAndConvert) {
  struct Case {
    int32_t (*pfn)(char *);
    const char *pszIn, *pszOut;
    int32_t fResult;
  } cases[] = {
      {FsStripSeparator, "a\\", "a", 1},  {FsStripSeparator, "a/", "a", 1},
      {FsStripSeparator, "a\\\\", "a\\", 1}, {FsStripSeparator, "a", "a", 0},
      {FsStripSeparator, "", "", 0},      {FsStripQuote, "'A.B'", "'A.B", 1},
      {FsStripQuote, "A.B", "A.B", 0},    {FsStripParen, "A.B(", "A.B", 1},
      {FsStripParen, "A.B)", "A.B)", 0},
  };
  for (const auto &c : cases) {
    char sz[FS_MAXPATH];
    // The functions change the string in place, so they get a writable copy; modifying a string
    // literal is undefined behaviour.
    std::strcpy(sz, c.pszIn);
    EXPECT_EQ(c.pfn(sz), c.fResult) << c.pszIn;
    EXPECT_STREQ(sz, c.pszOut) << c.pszIn;
  }
  EXPECT_EQ(FsStripSeparator(nullptr), 0);
  EXPECT_EQ(FsStripQuote(nullptr), 0);
  EXPECT_EQ(FsStripParen(nullptr), 0);

  char sz[FS_MAXPATH] = "/a/b\\c/";
  // The function returns its own argument, which allows the call to be used inside an expression.
  EXPECT_EQ(FsToBackslashes(sz), sz);
  EXPECT_STREQ(sz, "\\a\\b\\c\\");
  EXPECT_EQ(FsToBackslashes(nullptr), nullptr);

  char szPath[FS_MAXPATH] = "a";
  EXPECT_EQ(FsAppendPath(szPath, "b"), CP_OK);
  EXPECT_STREQ(szPath, "a\\b");
  // An empty path takes the name without a separator in front, since "\\b" would mean a file in
  // the root.
  szPath[0] = '\0';
  EXPECT_EQ(FsAppendPath(szPath, "b"), CP_OK);
  EXPECT_STREQ(szPath, "b");
  EXPECT_EQ(FsAppendPath(nullptr, "b"), CPERR_ILLEGAL_PARAMETER);
}

// The prefixes are accepted in all upper or all lower case but not mixed, and at least one
// character has to follow. No name in the table counts as both kinds.
TEST(FsNames, HostNames) {
  struct Case {
    const char *psz;
    int32_t fDD, fMVS;
  } cases[] = {
      {"//DD:X", 1, 0},   {"//dd:ab", 1, 0}, {"//DD:", 0, 0},   {"//Dd:x", 0, 0},
      {"MVS:A", 0, 1},    {"mvs:'A.B'", 0, 1}, {"MVS:", 0, 0},  {"Mvs:A", 0, 0},
      {"C:\\x", 0, 0},    {"", 0, 0},        {N(nullptr), 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FsIsDDName(c.psz), c.fDD) << (c.psz ? c.psz : "NULL");
    EXPECT_EQ(FsIsMVSName(c.psz), c.fMVS) << (c.psz ? c.psz : "NULL");
  }
}

// DD names and URLs come back unchanged. Other names become absolute with backslashes: doubled
// separators, "." and ".." are resolved, a trailing separator is dropped, and wildcards are kept.
// Going up from the root stays at the root.
TEST(FsNames, FullName) {
  const std::string sCwd = Lib(fs::current_path().string());
  struct Case {
    const char *pszIn;
    std::string sOut;
  } cases[] = {
      {"//DD:SYSIN", "//DD:SYSIN"},
      {"dd:foo", "dd:foo"},
      {"DD:foo/bar", "DD:foo/bar"},
      {"http://host/x", "http://host/x"},
      {"\\tmp\\.\\x\\", "\\tmp\\x"},
      {"/tmp//y/../z", "\\tmp\\z"},
      {"/", "\\"},
      {"/..", "\\"},
      {"a/b/../c.txt", sCwd + "\\a\\c.txt"},
      {"*.txt", sCwd + "\\*.txt"},
  };
  for (const auto &c : cases) {
    char szOut[FS_MAXPATH];
    ASSERT_EQ(FsFullName(szOut, c.pszIn), CP_OK) << c.pszIn;
    EXPECT_EQ(std::string(szOut), c.sOut) << c.pszIn;
  }
  char szOut[FS_MAXPATH];
  EXPECT_EQ(FsFullName(szOut, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsFullName(szOut, ""), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsFullName(nullptr, "a"), CPERR_ILLEGAL_PARAMETER);

  char szCur[FS_MAXPATH];
  ASSERT_EQ(FsQueryCurrentDir(szCur), CP_OK);
  // The current directory is also reported with backslashes, which is why the expected value went
  // through Lib.
  EXPECT_EQ(std::string(szCur), sCwd);
  EXPECT_EQ(FsQueryCurrentDir(nullptr), CPERR_ILLEGAL_PARAMETER);
}

// The flags decide whether pszDir and pszDrive are used at all: with 0 both are ignored and only
// the trailing separator goes. What the path already contains wins, so "D:x\\" with directory
// "\\d" and drive "C" becomes "D:\\d\\x". A null directory with FSFULL_DIR stands for the current
// one.
TEST(FsNames, MakeFullPath) {
  const std::string sCwd = Lib(fs::current_path().string());
  struct Case {
    const char *pszPath;
    uint32_t fl;
    const char *pszDir, *pszDrive;
    std::string sOut;
  } cases[] = {
      {"x\\y", FSFULL_DIR, "\\base", nullptr, "\\base\\x\\y"},
      {"x", FSFULL_DIR, "\\base\\", nullptr, "\\base\\x"},
      {"\\abs", FSFULL_DIR, "\\base", nullptr, "\\abs"},
      {"/abs", FSFULL_DIR, "\\base", nullptr, "/abs"},
      {"x", FSFULL_DRIVE, nullptr, "C", "C:x"},
      {"x", FSFULL_DIR | FSFULL_DRIVE, "\\d", "C:", "C:\\d\\x"},
      {"D:x\\", FSFULL_DIR | FSFULL_DRIVE, "\\d", "C", "D:\\d\\x"},
      {"x\\", 0, "\\d", "C", "x"},
      {"x", FSFULL_DIR, nullptr, nullptr, sCwd + "\\x"},
  };
  for (const auto &c : cases) {
    char szOut[FS_MAXPATH];
    ASSERT_EQ(FsMakeFullPath(szOut, c.pszPath, c.fl, c.pszDir, c.pszDrive), CP_OK) << c.pszPath;
    EXPECT_EQ(std::string(szOut), c.sOut) << c.pszPath;
  }
  char szOut[FS_MAXPATH];
  EXPECT_EQ(FsMakeFullPath(szOut, nullptr, 0, nullptr, nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsMakeFullPath(nullptr, "x", 0, nullptr, nullptr), CPERR_ILLEGAL_PARAMETER);
}

TEST(FsNames, SameName) {
  int32_t f = -1;
  // The comparison ignores case and treats both separators as equal. It works on the text of the
  // names; neither file has to exist.
  EXPECT_EQ(FsSameName("C:/Dir/B.TXT", "c:\\dir\\b.txt", &f), CP_OK);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(FsSameName("a", "ab", &f), CP_OK);
  EXPECT_EQ(f, 0);
  // Reset so that the final check shows that none of the refused calls wrote a result.
  f = -1;
  EXPECT_EQ(FsSameName(nullptr, "a", &f), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsSameName("a", "", &f), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsSameName("a", "a", nullptr), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(f, -1);
}

TEST(FsNames, FreeLibPath) {
  EXPECT_EQ(FsFreeLibPath(nullptr), CPERR_ILLEGAL_PARAMETER);
  // The string comes from the library's memory hooks because the call releases it; a literal must
  // not be passed here.
  EXPECT_EQ(FsFreeLibPath(MemGetHooks()->StrDup("/usr/lib")), CP_OK);
}

// ---------------------------------------------------------------- files

class FsFiles : public ::testing::Test {
 protected:
  testutil::TempDir tmp;
  // Library spelling (backslashes) of a name in the temporary directory.
  std::string L(const std::string &name) const { return Lib(tmp.file(name)); }
  // The system spelling, for std::filesystem and the test helpers. Those do not translate
  // backslashes on POSIX, so results are checked through S while the library is mostly called
  // through L.
  std::string S(const std::string &name) const { return tmp.file(name); }
};

TEST_F(FsFiles, ExistsTakesEitherSeparator) {
  Touch(S("f.txt"));
  EXPECT_EQ(FsExists(S("f.txt").c_str()), 1);
  EXPECT_EQ(FsExists(L("f.txt").c_str()), 1);
  EXPECT_EQ(FsExists(L("").c_str()), 1);  // the directory itself
  EXPECT_EQ(FsExists(L("missing").c_str()), 0);
  EXPECT_EQ(FsExists(""), 0);
  EXPECT_EQ(FsExists(nullptr), 0);
  // A name too long for any path counts as a file that does not exist; the function has no way to
  // report an error.
  EXPECT_EQ(FsExists(std::string(5000, 'a').c_str()), 0);
}

// FSERASE_KEEP turns the call into a mere test for existence. FSERASE_NOERROR makes a missing file
// count as success, and without it the result is CPERR_NOT_FOUND, with or without FSERASE_KEEP.
TEST_F(FsFiles, ErasePolicies) {
  struct Case {
    bool fExists;
    uint8_t fb;
    CPRC rc;
    bool fStillThere;
  } cases[] = {
      {true, FSERASE_KEEP, CP_OK, true},
      {false, FSERASE_KEEP | FSERASE_NOERROR, CP_OK, false},
      {false, FSERASE_KEEP, CPERR_NOT_FOUND, false},
      {false, 0, CPERR_NOT_FOUND, false},
      {false, FSERASE_NOERROR, CP_OK, false},
      {true, 0, CP_OK, false},
      {true, 0x10, CP_OK, false},
      {true, FSERASE_RETRY, CP_OK, false},
      {true, FSERASE_FORCE | FSERASE_RETRY, CP_OK, false},
  };
  for (const auto &c : cases) {
    const std::string sPath = L("e.txt");
    if (c.fExists) Touch(S("e.txt"));
    EXPECT_EQ(FsErase(sPath.c_str(), c.fb), c.rc) << int(c.fb) << " exists=" << c.fExists;
    EXPECT_EQ(fs::exists(S("e.txt")), c.fStillThere) << int(c.fb);
    // A file kept by one case must not be there for the next one that expects none.
    fs::remove(S("e.txt"));
  }
  EXPECT_EQ(FsRemove(nullptr), CPERR_NOT_FOUND);
  // A null name is treated as a missing file, so FSERASE_NOERROR covers it as well.
  EXPECT_EQ(FsErase(nullptr, FSERASE_NOERROR), CP_OK);
}

TEST_F(FsFiles, RemoveForceTakesReadOnlyFile) {
  Touch(S("ro.txt"));
  ASSERT_EQ(FsSetReadOnly(L("ro.txt").c_str(), 1), CP_OK);
  uint32_t ulAttr = 0;
  ASSERT_EQ(FsQueryFileInfo(L("ro.txt").c_str(), &ulAttr, nullptr, nullptr, nullptr), CP_OK);
  // Confirms that the file really lost its write attribute, without which the forced removal below
  // would prove nothing.
  EXPECT_EQ(ulAttr & FSATTR_WRITE, 0u);
  EXPECT_EQ(FsRemoveForce(L("ro.txt").c_str()), CP_OK);
  EXPECT_FALSE(fs::exists(S("ro.txt")));
}

TEST_F(FsFiles, EraseFailureIsReported) {
  Touch(S("full/inside.txt"));  // a directory that is not empty cannot be removed
  // The entry exists but the system refuses to remove it, so the code differs from the
  // CPERR_NOT_FOUND of a missing name.
  EXPECT_EQ(FsRemove(L("full").c_str()), CPERR_FILE_ERASE);
  EXPECT_TRUE(fs::exists(S("full/inside.txt")));
}

TEST_F(FsFiles, SetReadOnly) {
  Touch(S("f"));
  uint32_t ulAttr = 0;
  ASSERT_EQ(FsSetReadOnly(L("f").c_str(), 1), CP_OK);
  // Looks at the owner's write bit directly, so the result does not depend on FsQueryFileInfo
  // being right.
  EXPECT_EQ(fs::status(S("f")).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_EQ(FsSetReadOnly(L("f").c_str(), 0), CP_OK);
  ASSERT_EQ(FsQueryFileInfo(L("f").c_str(), &ulAttr, nullptr, nullptr, nullptr), CP_OK);
  EXPECT_NE(ulAttr & FSATTR_WRITE, 0u);
  // A missing file, a null name and an empty name all end in the same code, in both directions of
  // the change.
  EXPECT_EQ(FsSetReadOnly(L("missing").c_str(), 1), FSERR_READONLY);
  EXPECT_EQ(FsSetReadOnly(nullptr, 1), FSERR_READONLY);
  EXPECT_EQ(FsSetReadOnly("", 0), FSERR_READONLY);
}

TEST_F(FsFiles, QueryFileInfo) {
  Touch(S("data.bin"), std::string(1234, 'q'));
  struct stat st {};
  ASSERT_EQ(stat(S("data.bin").c_str(), &st), 0);
  struct tm tmWrite {};
  // File times are reported in local time, hence localtime_r and not gmtime_r. The struct tm
  // counts years from 1900 and months from 0, which explains the + 1900 and + 1 below.
  localtime_r(&st.st_mtime, &tmWrite);

  uint32_t ulAttr = 0;
  uint64_t ullSize = 0;
  CPTIME created{}, written{};
  ASSERT_EQ(FsQueryFileInfo(L("data.bin").c_str(), &ulAttr, &ullSize, &created, &written), CP_OK);
  EXPECT_EQ(ullSize, 1234u);
  // Equality and not a bit test: this also proves that FSATTR_EXEC is not set.
  EXPECT_EQ(ulAttr, FSTYPE_FILE | FSATTR_READ | FSATTR_WRITE);
  EXPECT_EQ(written.usYear, tmWrite.tm_year + 1900);
  EXPECT_EQ(written.ucMonth, tmWrite.tm_mon + 1);
  EXPECT_EQ(written.ucDay, tmWrite.tm_mday);
  EXPECT_EQ(written.ucHour, tmWrite.tm_hour);
  EXPECT_EQ(written.ucMinute, tmWrite.tm_min);
  EXPECT_EQ(written.ucSecond, tmWrite.tm_sec);
  EXPECT_EQ(written.ucHundredths, 0);
  EXPECT_GE(created.usYear, 2000);
  EXPECT_EQ(created.ucHundredths, 0);

  // Outputs the caller does not need may be null.
  ASSERT_EQ(FsQueryFileInfo(L("").c_str(), &ulAttr, nullptr, nullptr, nullptr), CP_OK);
  EXPECT_EQ(ulAttr & (FSTYPE_DIR | FSTYPE_FILE | FSTYPE_OTHER), FSTYPE_DIR);
  // Directories normally carry the execute permission, where it means the right to search them. It
  // must not be reported as FSATTR_EXEC.
  EXPECT_EQ(ulAttr & FSATTR_EXEC, 0u);

  // Two ways lead to FSATTR_EXEC: the extension, even without the execute permission as here, or
  // the permission on a file whose name says nothing, as with "script" below.
  Touch(S("tool.EXE"));
  ASSERT_EQ(FsQueryFileInfo(L("tool.EXE").c_str(), &ulAttr, nullptr, nullptr, nullptr), CP_OK);
  EXPECT_NE(ulAttr & FSATTR_EXEC, 0u);
  Touch(S("script"));
  ASSERT_EQ(FsQueryFileInfo(L("script").c_str(), &ulAttr, nullptr, nullptr, nullptr), CP_OK);
  EXPECT_EQ(ulAttr & FSATTR_EXEC, 0u);
  fs::permissions(S("script"), fs::perms::owner_exec, fs::perm_options::add);
  ASSERT_EQ(FsQueryFileInfo(L("script").c_str(), &ulAttr, nullptr, nullptr, nullptr), CP_OK);
  EXPECT_NE(ulAttr & FSATTR_EXEC, 0u);

  // A failure leaves every output as it was.
  ulAttr = 0xDEAD;
  // Values the function would not produce here, so any partial write before the failure would
  // show.
  ullSize = 77;
  written.usYear = 1;
  EXPECT_EQ(FsQueryFileInfo(L("missing").c_str(), &ulAttr, &ullSize, nullptr, &written), CPERR_FILE_INFO);
  EXPECT_EQ(ulAttr, 0xDEADu);
  EXPECT_EQ(ullSize, 77u);
  EXPECT_EQ(written.usYear, 1);
  EXPECT_EQ(FsQueryFileInfo(nullptr, &ulAttr, nullptr, nullptr, nullptr), CPERR_FILE_INFO);
}

// FsMakeDirs takes the last part as a file name and creates only the directories above it, while
// FsMakeDirPath creates every part. Existing directories, null and empty names are all success,
// since nothing remains to be done.
TEST_F(FsFiles, MakeDirs) {
  EXPECT_EQ(FsMakeDirs(L("a/b\\c/file.txt").c_str()), CP_OK);
  EXPECT_TRUE(fs::is_directory(S("a/b/c")));
  EXPECT_FALSE(fs::exists(S("a/b/c/file.txt")));
  EXPECT_EQ(FsMakeDirPath(L("x\\y\\").c_str()), CP_OK);
  EXPECT_TRUE(fs::is_directory(S("x/y")));
  EXPECT_EQ(FsMakeDirPath(L("x\\y").c_str()), CP_OK);  // existing directories are normal
  EXPECT_EQ(FsMakeDirPath(nullptr), CP_OK);
  EXPECT_EQ(FsMakeDirPath(""), CP_OK);
  EXPECT_EQ(FsMakeDirs(nullptr), CP_OK);
  // A directory that cannot be made is not reported as made.
  Touch(S("plain"));
  EXPECT_NE(FsMakeDirPath(L("plain\\sub").c_str()), CP_OK);
  // Something with that name exists, but it is a plain file. An implementation that takes any
  // "already exists" error as success would fail here.
  EXPECT_NE(FsMakeDirPath(L("plain").c_str()), CP_OK);
}

// The target comes first and the source second. The calls mix both spellings of a path, which must
// reach the same file.
TEST_F(FsFiles, Copy) {
  Touch(S("src.txt"), "hello world");
  // The old target is much longer than the 11 bytes copied over it, so a copy that does not
  // truncate would leave a tail of "o" characters.
  Touch(S("dst.txt"), std::string(5000, 'o'));
  ASSERT_EQ(FsCopy(L("dst.txt").c_str(), L("src.txt").c_str()), CP_OK);
  EXPECT_EQ(testutil::ReadText(S("dst.txt")), "hello world");  // replaced, not overlaid
  ASSERT_EQ(FsCopy(L("new.txt").c_str(), S("src.txt").c_str()), CP_OK);
  EXPECT_EQ(testutil::ReadText(S("new.txt")), "hello world");

  EXPECT_EQ(FsCopy(L("x.txt").c_str(), L("missing").c_str()), CPERR_NOT_FOUND);
  // A missing source has to be noticed before the target is created.
  EXPECT_FALSE(fs::exists(S("x.txt")));
  // Copying a file onto itself keeps its contents.
  EXPECT_NE(FsCopy(L("src.txt").c_str(), S("src.txt").c_str()), CP_OK);
  // Truncating the target first would have emptied the source as well, because both are the same
  // file.
  EXPECT_EQ(testutil::ReadText(S("src.txt")), "hello world");
  EXPECT_NE(FsCopy(L("d.txt").c_str(), L("").c_str()), CP_OK);  // a directory
  EXPECT_EQ(FsCopy(nullptr, L("src.txt").c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsCopy(L("a").c_str(), ""), CPERR_ILLEGAL_PARAMETER);
}

TEST_F(FsFiles, AppendFile) {
  // 61440 * 2 + 17 = 122897 bytes. The fill runs through all 256 byte values, zero included, so
  // stopping at a zero byte or translating line ends would be noticed.
  std::string sBig(61440 * 2 + 17, '\0');
  for (size_t i = 0; i < sBig.size(); ++i) sBig[i] = static_cast<char>(i * 7);
  Touch(S("big.bin"), sBig);
  Touch(S("t.bin"), "head");
  ASSERT_EQ(FsAppendFile(L("t.bin").c_str(), L("big.bin").c_str()), CP_OK);
  EXPECT_EQ(testutil::ReadText(S("t.bin")), "head" + sBig);
  // A target that does not exist is created, and appending an empty file still creates it.
  ASSERT_EQ(FsAppendFile(L("created.bin").c_str(), L("big.bin").c_str()), CP_OK);
  EXPECT_EQ(testutil::ReadText(S("created.bin")), sBig);
  Touch(S("empty"), "");
  ASSERT_EQ(FsAppendFile(L("t2.bin").c_str(), L("empty").c_str()), CP_OK);
  EXPECT_EQ(fs::file_size(S("t2.bin")), 0u);

  EXPECT_EQ(FsAppendFile(L("t3.bin").c_str(), L("missing").c_str()), CPERR_FILE_OPEN);
  // The source has to be opened first; otherwise a failed call would leave an empty target behind.
  EXPECT_FALSE(fs::exists(S("t3.bin")));
  EXPECT_EQ(FsAppendFile(L("nodir/t.bin").c_str(), L("big.bin").c_str()), CPERR_FILE_OPEN);
  // A file appended to itself would never end; it is refused and kept.
  EXPECT_EQ(FsAppendFile(L("t.bin").c_str(), S("t.bin").c_str()), CPERR_ILLEGAL_PARAMETER);
  // 4 bytes of "head" plus the one earlier append. The refused call used both spellings of the
  // name, so comparing the two strings would not have been enough to recognise the same file.
  EXPECT_EQ(fs::file_size(S("t.bin")), 4 + sBig.size());
  EXPECT_EQ(FsAppendFile(nullptr, L("big.bin").c_str()), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsAppendFile(L("t.bin").c_str(), nullptr), CPERR_ILLEGAL_PARAMETER);
}

// Every entry of a search, sorted, with the types it reported.
std::vector<std::string> FindAll(const std::string &pattern, uint32_t ulType, CPRC *pRcOpen = nullptr,
                                 std::vector<uint32_t> *pTypes = nullptr) {
  // FsFindFirst only opens the search; every name, the first included, comes from FsFindNext. The
  // loop runs until that fails, and one more call checks that an exhausted search goes on
  // returning CPERR_DIRSEARCH_NEXT before it is closed.
  std::vector<std::string> names;
  PFSSEARCH pSearch = nullptr;
  const CPRC rc = FsFindFirst(&pSearch, pattern.c_str(), ulType);
  if (pRcOpen != nullptr) *pRcOpen = rc;
  // A failed open gives no search handle, so there is nothing to close.
  if (rc != CP_OK) return names;
  char sz[FS_MAXPATH];
  uint32_t ulFound = 0;
  std::vector<std::pair<std::string, uint32_t>> found;
  while (FsFindNext(pSearch, sz, &ulFound) == CP_OK) found.emplace_back(sz, ulFound);
  EXPECT_EQ(FsFindNext(pSearch, sz, &ulFound), CPERR_DIRSEARCH_NEXT);
  EXPECT_EQ(FsFindClose(pSearch), CP_OK);
  // Directory order is not defined, so results are sorted to be comparable. Sorting pairs keeps
  // each type with its name.
  std::sort(found.begin(), found.end());
  for (auto &f : found) {
    names.push_back(f.first);
    if (pTypes != nullptr) pTypes->push_back(f.second);
  }
  return names;
}

TEST_F(FsFiles, FindFirstNextClose) {
  // Touch also creates the directory sub here. Its inner.txt must never turn up, since a search
  // does not descend.
  for (const char *psz : {"a.txt", "b.txt", "ab.txt", "c.dat", "README", ".hidden.txt", "sub/inner.txt"}) Touch(S(psz));
  fs::create_directory(S("dir.d"));
  fs::create_directory(S(".git"));
  const std::string d = L("");  // ends in a backslash
  // Results carry the directory and a single backslash, so the expected names are built from the
  // path without its final one.
  const std::string base = d.substr(0, d.size() - 1);

  EXPECT_EQ(FindAll(d + "*.txt", FSTYPE_FILE),
            (std::vector<std::string>{base + "\\a.txt", base + "\\ab.txt", base + "\\b.txt"}));
  // A type of 0 still finds files, and a search given with slashes reports its names with
  // backslashes.
  EXPECT_EQ(FindAll(S("?.txt"), 0), (std::vector<std::string>{base + "\\a.txt", base + "\\b.txt"}));
  // "*.*" takes names with and without a dot; "." and ".." are never reported.
  EXPECT_EQ(FindAll(d + "*.*", FSTYPE_DIR), (std::vector<std::string>{base + "\\dir.d", base + "\\sub"}));
  // README has no dot at all, yet "R*.*" matches it, as on DOS and Windows.
  EXPECT_EQ(FindAll(d + "R*.*", FSTYPE_FILE), (std::vector<std::string>{base + "\\README"}));
  std::vector<uint32_t> types;
  // The 5 files a.txt, b.txt, ab.txt, c.dat and README plus the directories dir.d and sub make 7.
  // The two names that begin with a dot are left out.
  EXPECT_EQ(FindAll(d + "*", FSTYPE_DIR | FSTYPE_FILE, nullptr, &types).size(), 7u);
  EXPECT_EQ(std::count(types.begin(), types.end(), FSTYPE_DIR), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), FSTYPE_FILE), 5);
  // Hidden names only when asked for by name.
  EXPECT_EQ(FindAll(d + ".h*", FSTYPE_FILE), (std::vector<std::string>{base + "\\.hidden.txt"}));
  EXPECT_EQ(FindAll(d + "*.*", FSTYPE_FILE).size(), 5u);

  CPRC rc = CP_OK;
  // A marker that is only compared and never followed as a pointer.
  PFSSEARCH pSearch = reinterpret_cast<PFSSEARCH>(0x1);
  // Opening fails when nothing matches, not just when the directory is missing.
  EXPECT_EQ(FsFindFirst(&pSearch, (d + "*.none").c_str(), FSTYPE_FILE), CPERR_DIRSEARCH_OPEN);
  EXPECT_EQ(pSearch, reinterpret_cast<PFSSEARCH>(0x1));  // not written on failure
  FindAll(L("nodir\\*"), FSTYPE_FILE, &rc);
  EXPECT_EQ(rc, CPERR_DIRSEARCH_OPEN);
  EXPECT_EQ(FsFindFirst(nullptr, "x", 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsFindFirst(&pSearch, nullptr, 0), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsFindFirst(&pSearch, std::string(300, 'a').c_str(), 0), CPERR_ILLEGAL_PARAMETER);
  char sz[FS_MAXPATH];
  EXPECT_EQ(FsFindNext(nullptr, sz, nullptr), CPERR_ILLEGAL_PARAMETER);
  // Closing a null search is accepted, so callers can clean up without a check.
  EXPECT_EQ(FsFindClose(nullptr), CP_OK);
}

TEST_F(FsFiles, HostNamesAreFoundOnce) {
  // These names do not stand for entries of a directory. The search hands back the name itself
  // once, with quotes and parentheses intact, and then ends.
  for (const char *psz : {"MVS:'USER.DATA(MEM)'", "//DD:SYSIN"}) {
    PFSSEARCH pSearch = nullptr;
    ASSERT_EQ(FsFindFirst(&pSearch, psz, FSTYPE_FILE), CP_OK) << psz;
    char sz[FS_MAXPATH];
    ASSERT_EQ(FsFindNext(pSearch, sz, nullptr), CP_OK);
    EXPECT_STREQ(sz, psz);
    EXPECT_EQ(FsFindNext(pSearch, sz, nullptr), CPERR_DIRSEARCH_NEXT);
    EXPECT_EQ(FsFindClose(pSearch), CP_OK);
  }
}

struct WalkLog {
  std::vector<std::string> paths;
  // The default is never reached, so a walk runs to its end unless a test lowers the limit.
  size_t stopAfter = SIZE_MAX;
};

// Records the path first and then decides, so the path that triggers the stop is in the log as
// well. Any value other than CP_OK ends the walk, and 77 is easy to recognise as the callback's
// own result.
CPRC WalkCallback(void *pUser, const char *pszPath) {
  auto *pLog = static_cast<WalkLog *>(pUser);
  pLog->paths.push_back(pszPath);
  return pLog->paths.size() >= pLog->stopAfter ? 77u : CP_OK;
}

TEST_F(FsFiles, Walk) {
  for (const char *psz : {"top/a.txt", "top/s1/b.txt", "top/s1/s2/c.txt", "top/s1/s2/d.dat", "top/s3/e.dat"})
    Touch(S(psz));
  fs::create_directory(S("top/empty"));
  // The link leads from top/s1 back to top. A walk that followed it would report the same files
  // again at ever deeper paths.
  fs::create_directory_symlink("..", S("top/s1/loop"));  // must not be followed
  const std::string top = L("top");

  WalkLog log;
  // The second argument selects whether subdirectories are visited: 1 finds files on three levels,
  // 0 only a.txt.
  ASSERT_EQ(FsWalk((top + "\\*.txt").c_str(), 1, WalkCallback, &log), CP_OK);
  std::sort(log.paths.begin(), log.paths.end());
  EXPECT_EQ(log.paths, (std::vector<std::string>{top + "\\a.txt", top + "\\s1\\b.txt", top + "\\s1\\s2\\c.txt"}));

  log = {};
  ASSERT_EQ(FsWalk((top + "/*.txt").c_str(), 0, WalkCallback, &log), CP_OK);
  EXPECT_EQ(log.paths, (std::vector<std::string>{top + "\\a.txt"}));

  log = {};
  log.stopAfter = 2;
  // The callback's value comes back unchanged from FsWalk, and no third path is delivered after
  // the stop.
  EXPECT_EQ(FsWalk((top + "\\*.*").c_str(), 1, WalkCallback, &log), 77u);
  EXPECT_EQ(log.paths.size(), 2u);

  log = {};
  // Without subdirectories, no match is an error, just as in FsFindFirst. With subdirectories an
  // empty result is success, because many directories on the way have no match. A start directory
  // that does not exist fails in both modes.
  EXPECT_EQ(FsWalk((top + "\\*.png").c_str(), 0, WalkCallback, &log), CPERR_DIRSEARCH_OPEN);
  EXPECT_EQ(FsWalk((top + "\\*.png").c_str(), 1, WalkCallback, &log), CP_OK);
  EXPECT_TRUE(log.paths.empty());
  // A null callback is allowed: the walk runs without reporting anything.
  EXPECT_EQ(FsWalk((top + "\\*.dat").c_str(), 1, nullptr, nullptr), CP_OK);
  EXPECT_EQ(FsWalk(L("none\\*.txt").c_str(), 1, WalkCallback, &log), CPERR_DIRSEARCH_OPEN);
  EXPECT_EQ(FsWalk(nullptr, 1, WalkCallback, &log), CPERR_ILLEGAL_PARAMETER);
}

TEST_F(FsFiles, CreateUniqueFile) {
  const std::string pattern = L("log%03d.txt");
  HCPFILE hFile = HCPFILE_NONE;
  char szName[FS_MAXPATH] = "";
  // The numbers give the first candidate and the limit of the search. The call creates the file
  // and returns it open for writing, together with the name that was used.
  ASSERT_EQ(FsCreateUniqueFile(&hFile, szName, pattern.c_str(), 0, 20), CP_OK);
  EXPECT_EQ(std::string(szName), L("log000.txt"));
  EXPECT_TRUE(fs::exists(S("log000.txt")));  // the backslash name reached the file
  ASSERT_NE(hFile, HCPFILE_NONE);
  uint32_t cbWritten = 0;
  EXPECT_EQ(FioWrite(hFile, "abc", 3, &cbWritten), CP_OK);
  EXPECT_EQ(FioClose(hFile), CP_OK);
  EXPECT_EQ(testutil::ReadText(S("log000.txt")), "abc");

  // -1 selects the default for either number. log000.txt exists already, so the search moves on to
  // log001.txt.
  ASSERT_EQ(FsCreateUniqueFile(nullptr, szName, pattern.c_str(), -1, -1), CP_OK);
  EXPECT_EQ(std::string(szName), L("log001.txt"));
  ASSERT_EQ(FsCreateUniqueFile(nullptr, nullptr, pattern.c_str(), 5, 20), CP_OK);
  EXPECT_TRUE(fs::exists(S("log005.txt")));

  // Every name of the range taken.
  for (int i = 100; i < 110; ++i) Touch(S("full" + std::to_string(i)));
  // The files 100 to 109 exist, and the call gives up without trying 110, so the limit itself is
  // not part of the range.
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, L("full%d").c_str(), 100, 110), CPERR_OUT_OF_RESOURCES);
  // A directory that does not exist: the open fails with its own code.
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, L("nodir/x%d").c_str(), 0, 20), CPERR_FILE_OPEN);

  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, nullptr, 0, 20), CPERR_ILLEGAL_PARAMETER);
  // A limit that leaves too small a range is refused: with a start of 0, both 5 and 9 are too low
  // while 20 is accepted. Negative numbers other than -1 are refused as well.
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, pattern.c_str(), 0, 5), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, pattern.c_str(), 0, 9), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, pattern.c_str(), -5, 20), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, pattern.c_str(), 0, -7), CPERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, std::string(300, 'a').append("%d").c_str(), 0, 20),
            CPERR_ILLEGAL_PARAMETER);
}

// Links under candidate names, live or dangling, count as taken: the search
// moves on, and what a link names is neither created nor touched.
TEST_F(FsFiles, CreateUniqueFileStepsOverLinks) {
  // u0 and u2 point to names that do not exist, and u1 to a real file. A plain existence check
  // would take the dangling ones for free names, and an open that follows links would then create
  // "missing" through u0.
  const std::string target = S("target");
  Touch(target);
  fs::create_symlink(S("missing"), S("u0"));
  fs::create_symlink(target, S("u1"));
  fs::create_symlink(S("missing2"), S("u2"));
  char szName[FS_MAXPATH] = "";
  ASSERT_EQ(FsCreateUniqueFile(nullptr, szName, L("u%d").c_str(), 0, 20), CP_OK);
  EXPECT_EQ(std::string(szName), L("u3"));
  // symlink_status looks at the entry itself and does not follow a link, so this proves that u3 is
  // a real file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(S("u3"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(S("missing"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(S("missing2"))));
  EXPECT_EQ(testutil::ReadText(target), "x");
}

// A pattern needs exactly one integer conversion; flags, a width and a precision are fine, and
// "%%" is a literal percent sign. Everything else is refused with CPERR_SYNTAX before any file is
// made, since a printf-style call given one int has undefined behaviour with "%s", "%n" or a
// second conversion.
TEST_F(FsFiles, UniqueFilePatterns) {
  struct Case {
    const char *pszPattern;
    CPRC rc;
    const char *pszFirst;  // name made for number 7
  } cases[] = {
      {"u%d", CP_OK, "u7"},        {"u%05d", CP_OK, "u00007"},       {"u%x", CP_OK, "u7"},
      {"u%-3u.", CP_OK, "u7  ."},  {"100%%_%d", CP_OK, "100%_7"},    {"u%.4i", CP_OK, "u0007"},
      {"u%+d", CP_OK, "u+7"},      {"u%#o", CP_OK, "u07"},
      {"nonumber", CPERR_SYNTAX, nullptr},  {"u%s", CPERR_SYNTAX, nullptr},
      {"u%d%d", CPERR_SYNTAX, nullptr},     {"u%n", CPERR_SYNTAX, nullptr},
      {"u%ld", CPERR_SYNTAX, nullptr},      {"u%*d", CPERR_SYNTAX, nullptr},
      {"u%5", CPERR_SYNTAX, nullptr},       {"u%", CPERR_SYNTAX, nullptr},
      {"u%d%s", CPERR_SYNTAX, nullptr},     {"u%%", CPERR_SYNTAX, nullptr},
      {"u%1234d", CPERR_SYNTAX, nullptr},   {"u%999d", CPERR_ILLEGAL_PARAMETER, nullptr},
      {"u%f", CPERR_SYNTAX, nullptr},       {"u%p", CPERR_SYNTAX, nullptr},
  };
  for (const auto &c : cases) {
    // Each case gets a directory of its own because several patterns produce the same name: "u%d"
    // and "u%x" both give u7 for 7, so in a shared directory the second would move on to the next
    // number.
    testutil::TempDir dir;
    const std::string sPattern = Lib(dir.file(c.pszPattern));
    char szName[FS_MAXPATH] = "";
    // "%999d" has valid syntax, but the padded name is longer than FS_MAXPATH, hence the other
    // error code. "%1234d" already fails the syntax check with its four-digit width.
    EXPECT_EQ(FsCreateUniqueFile(nullptr, szName, sPattern.c_str(), 7, 100), c.rc) << c.pszPattern;
    if (c.pszFirst != nullptr) {
      EXPECT_EQ(std::string(szName), Lib(dir.file(c.pszFirst))) << c.pszPattern;
      EXPECT_TRUE(fs::exists(dir.file(c.pszFirst))) << c.pszPattern;
    } else {
      // A refused pattern must not leave any file behind.
      EXPECT_TRUE(fs::is_empty(dir.path())) << c.pszPattern;
    }
  }
}

TEST_F(FsFiles, UniqueFilesAreExclusiveAcrossThreads) {
  const std::string pattern = L("race%d");
  // 4 * 25 = 100 files from a range of 1000 numbers, so the range cannot run out and every failure
  // counts as an error.
  constexpr int kThreads = 4, kEach = 25;
  // Each thread appends only to the vector at its own index, and the outer vector never changes
  // size, so no lock is needed. Only the failure counter is shared, and it is atomic.
  std::vector<std::vector<std::string>> names(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        char sz[FS_MAXPATH];
        if (FsCreateUniqueFile(nullptr, sz, pattern.c_str(), 0, 1000) != CP_OK) ++failures;
        else names[t].push_back(sz);
      }
    });
  // All threads must have finished before their vectors are read.
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> all;
  for (auto &v : names) all.insert(v.begin(), v.end());
  // A set drops duplicates, so the full count shows that no name was handed out twice. A check for
  // existence followed by a separate create would let two threads win the same number.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST_F(FsFiles, SearchFile) {
  Touch(S("d2/tool.cfg"));
  Touch(S("d3/tool.cfg"));
  // Directories are separated by semicolons and tried in order, so d2 wins over d3 although both
  // hold the file. The list mixes missing directories, a trailing backslash and both spellings on
  // purpose.
  const std::string list = L("none") + ";" + L("d2") + "\\;" + S("d3");
  char szOut[FS_MAXPATH];
  EXPECT_EQ(FsSearchFile(szOut, list.c_str(), "tool.cfg"), 1);
  EXPECT_EQ(std::string(szOut), L("d2") + "\\tool.cfg");
  EXPECT_EQ(FsSearchFile(szOut, list.c_str(), "other.cfg"), 0);
  // When the search fails, the output holds the bare name and not the last path tried.
  EXPECT_STREQ(szOut, "other.cfg");
  EXPECT_EQ(FsSearchFile(szOut, nullptr, "tool.cfg"), 0);
  // A name that already leads to a file is found without any list and returned as given.
  const std::string direct = L("d3/tool.cfg");
  EXPECT_EQ(FsSearchFile(szOut, nullptr, direct.c_str()), 1);
  EXPECT_EQ(std::string(szOut), direct);
  EXPECT_EQ(FsSearchFile(szOut, list.c_str(), nullptr), 0);
  EXPECT_EQ(FsSearchFile(nullptr, list.c_str(), "tool.cfg"), 0);
  EXPECT_EQ(FsSearchFile(szOut, list.c_str(), std::string(400, 'x').c_str()), 0);

  // The environment belongs to the whole process, so the variable is removed again below. That
  // also sets up the next check: an undefined variable acts like a missing list.
  ASSERT_EQ(setenv("CPFSYS_TEST_PATH", (L("none") + ";" + L("d3")).c_str(), 1), 0);
  EXPECT_EQ(FsSearchFileEnv(szOut, "CPFSYS_TEST_PATH", "tool.cfg"), 1);
  EXPECT_EQ(std::string(szOut), L("d3") + "\\tool.cfg");
  unsetenv("CPFSYS_TEST_PATH");
  EXPECT_EQ(FsSearchFileEnv(szOut, "CPFSYS_TEST_PATH", "tool.cfg"), 0);
  EXPECT_EQ(FsSearchFileEnv(szOut, nullptr, "tool.cfg"), 0);
}

}  // namespace

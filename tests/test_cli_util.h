// Running the command-line host `tga` as a real process from a test: the
// program with its arguments, stdout and stderr captured in files, extra
// environment entries, and a fixture whose temporary directory also holds
// the program's default trace directory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

extern char **environ;

namespace clitest {

namespace fs = std::filesystem;
using testutil::TempDir;

inline const char *Tool() { return IFFTGA_TOOL_PATH; }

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
inline pid_t Spawn(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
            const std::vector<std::string> &env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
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
             const std::vector<std::string> &env = {}) {
    std::string out = stdoutPath.empty() ? dir_.file(".stdout") : stdoutPath;
    std::string err = dir_.file(".stderr");
    // The program's default trace directory stays inside the test's own.
    std::vector<std::string> all = env;
    all.push_back("XDG_STATE_HOME=" + dir_.file(".state"));
    pid_t pid = Spawn(args, out, err, all);
    EXPECT_GT(pid, 0);
    Result r;
    r.exit = Wait(pid);
    if (stdoutPath.empty()) r.out = testutil::ReadText(out);
    r.err = testutil::ReadText(err);
    return r;
  }
  std::string F(const std::string &name) const { return dir_.file(name); }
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

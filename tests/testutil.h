// Shared helpers of the unit tests: temporary directories, the shared
// conformance set and small file utilities.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ifftga-test-XXXXXX").string();
    char *p = mkdtemp(tmpl.data());
    if (p == nullptr) std::abort();
    path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::filesystem::path TestData() { return std::filesystem::path(IFFTGA_TESTDATA) / "tga"; }
inline bool HaveTestData() { return std::filesystem::is_directory(TestData()); }

#define REQUIRE_TESTDATA()                                                              \
  do {                                                                                  \
    if (!testutil::HaveTestData())                                                      \
      GTEST_SKIP() << "shared conformance set not found at " << testutil::TestData(); \
  } while (0)

inline std::vector<unsigned char> ReadFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string &name, const std::vector<unsigned char> &data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadText(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the current test again in a fresh process of this test binary, with
// the marker variable set (so the child takes the test's real path) and
// CPTRACEPATH pointing at traceDir. Returns the child's exit status, or -1.
inline int RunTestInChild(const char *pszMarker, const std::string &traceDir) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv(pszMarker, "1", 1);
    setenv("CPTRACEPATH", traceDir.c_str(), 1);
    execl("/proc/self/exe", "test-child", filter.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testutil

// Test helper: the default trace started on a file in a temporary
// directory, so that a test can read back the records an operation wrote
// (thread field masked).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cprc.h"
#include "cptrace.h"
#include "testutil.h"

namespace testutil {

class TraceCapture {
 public:
  TraceCapture() {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
    ok_ = TrcInitExtended("captest", nullptr, 0, "c.trc") == CP_OK;
  }
  ~TraceCapture() {
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    unsetenv("CPTRACEPATH");
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  bool ok() const { return ok_; }

  // The FATAL records written since the start or the last Clear, as
  // "module line text" with the padding squeezed out.
  std::vector<std::string> Records() const {
    static const std::regex rec(R"(^FATAL (\S+)\s+(\d+) T[0-9A-F]+ (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(ReadText(dir_.file("c.trc")));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, rec)) out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
    return out;
  }
  void Clear() const { std::filesystem::remove(dir_.file("c.trc")); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// The text of an error record for a code.
inline std::string RcText(CPRC rc) {
  char sz[160];
  std::snprintf(sz, sizeof sz, "rc=(0x%x,%d,%s)", rc, static_cast<int>(rc), RcQueryName(rc));
  return sz;
}

}  // namespace testutil

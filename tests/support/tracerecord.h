// Trace records read back by the tests, split into their fields, so that a
// test asserts a record's module and line where they stand instead of
// searching a file full of dates, times and thread numbers for a number;
// and the default trace started on a file in a temporary directory, so that
// a test can read back the records an operation wrote.
//
// A record line is [date ][time ]LEVEL module line Tthread [ms n ]message:
// the level in 5 places, the module in 12 and the line in 5 after it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cprc.h"
#include "cptrace.h"
#include "testutil.h"

namespace testutil {

struct TraceRecord {
  std::string level;    // "FATAL", "INFO ", ... as written (5 places)
  std::string module;   // without the blanks that fill its 12 places
  int line = 0;
  std::string message;  // everything after the prefix
};

// The fields of one record line; nothing for a line without the prefix.
inline std::optional<TraceRecord> ParseTraceRecord(const std::string &line) {
  static const std::regex record(
      R"(^(?:\d\d\.\d\d\.\d{4} )?(?:\d\d:\d\d:\d\d )?(.{5}) (.{12}) ([ \-\d]{5}) T[0-9A-F]{4,} (?:ms *-?\d+ )?(.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, record)) return std::nullopt;
  TraceRecord r;
  r.level = m[1].str();
  r.module = m[2].str();
  r.module.erase(r.module.find_last_not_of(' ') + 1);
  r.line = std::stoi(m[3].str());
  r.message = m[4].str();
  return r;
}

// Every record of a trace file's text, in order; other lines are skipped.
inline std::vector<TraceRecord> TraceRecords(const std::string &text) {
  std::vector<TraceRecord> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (auto r = ParseTraceRecord(line)) out.push_back(*r);
  return out;
}

// The records whose message contains text.
inline std::vector<TraceRecord> RecordsWith(const std::vector<TraceRecord> &records, const std::string &text) {
  std::vector<TraceRecord> out;
  for (const TraceRecord &r : records)
    if (r.message.find(text) != std::string::npos) out.push_back(r);
  return out;
}

// The default trace started on "c.trc" in a temporary directory at the
// initial level 10 without stamps, as a filter with no environment does;
// ended again, however often it was started, when the capture ends.
class TraceCapture {
 public:
  TraceCapture() {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    setenv("CPTRACEPATH", dir_.path().c_str(), 1);
    ok_ = TrcInitExtended("captest", nullptr, 0, "c.trc") == CP_OK;
  }
  ~TraceCapture() {
    TrcSetLevel(nullptr, TRCLVL_FATAL);
    while (TrcIsInitialized() != 0) TrcTerminate(nullptr);
    unsetenv("CPTRACEPATH");
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  bool ok() const { return ok_; }

  // The FATAL records written since the start or the last Clear, as
  // "module line text".
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const TraceRecord &r : TraceRecords(ReadText(dir_.file("c.trc"))))
      if (r.level == "FATAL") out.push_back(r.module + " " + std::to_string(r.line) + " " + r.message);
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

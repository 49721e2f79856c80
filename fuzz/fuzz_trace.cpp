// Fuzz target: trace record formatting with long and odd arguments: source
// names with and without directories, of any length and content, negative
// and huge line numbers, long messages, every level and mask, nested entry
// and exit records with held lines, odd indentation and dumps of arbitrary
// bytes. Each run writes through its own instance into a fresh file, and the
// file must afterwards hold every FATAL message in full.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cprc.h"
#include "cptrace.h"
#include "fuzz_util.h"

namespace {

std::string g_dir;

std::string ReadAll(const std::string &path) {
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char ab[65536];
  size_t n;
  while ((n = std::fread(ab, 1, sizeof ab, f)) > 0) s.append(ab, n);
  std::fclose(f);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FzQuietTrace();
  const char *psz = std::getenv("CPTRACEPATH");
  g_dir = psz != nullptr ? psz : "/tmp";
  // The run's own file name decides where its records go.
  unsetenv("CPTRACEPATH");
  unsetenv("CPTRACEKEEPOPEN");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const uint8_t opts = in.Byte();
  const std::string file = g_dir + "/fuzz-trace.trc";
  TRCHOOK hook = nullptr;
  FZ_CHECK(TrcInitExtended("fuzz", &hook, opts & (TRCOPT_KEEPOPEN | TRCOPT_STACK), file.c_str()) == CP_OK);
  FZ_CHECK(hook != nullptr);
  TrcSetLevel(hook, static_cast<uint8_t>(in.Below(11)));
  TrcSetDate(hook, opts & 0x10);
  TrcSetTime(hook, opts & 0x20);
  static const int32_t kIndents[] = {2, 0, -1, 7, 40, -1000};
  TrcSetIndent(hook, kIndents[in.Below(6)]);

  std::vector<std::string> fatal;
  int depth = 0;
  for (int step = 0; step < 24 && !in.Empty(); ++step) {
    const uint8_t op = in.Byte();
    const bool fLongArgs = (op & 0x80) != 0;
    const std::string src = in.String(fLongArgs ? 400 : 30);
    const int32_t line = (op & 0x40) ? in.I32() : static_cast<int32_t>(in.Below(100000));
    std::string msg = in.String(fLongArgs ? 3000 : 80);
    if (fLongArgs && (op & 0x20)) msg.append(30000 + in.Below(40000), 'x');
    const char *pszSrc = (op & 0x10) ? nullptr : src.c_str();
    switch (op % 8) {
      case 0:
        TrcFatal(hook, pszSrc, line, "%s", msg.c_str());
        fatal.push_back(msg);
        break;
      case 1:
        TrcWrite(hook, pszSrc, line, in.Byte(), in.Byte() & 0x3F, "%s|%d|%x|%s", msg.c_str(), line,
                 static_cast<unsigned>(line), src.c_str());
        break;
      case 2:
        TrcEntry(hook, pszSrc, line, ">%s %d", msg.c_str(), depth);
        ++depth;
        break;
      case 3:
        if (depth > 0) {
          --depth;
          TrcExit(hook, pszSrc, line, "<%s", msg.c_str());
        }
        break;
      case 4:
        TrcDump(hook, pszSrc, line, msg.data(), static_cast<int32_t>(msg.size()) - static_cast<int32_t>(in.Below(3)));
        break;
      case 5:
        TrcDumpText(hook, pszSrc, line, msg.data(), static_cast<int32_t>(msg.size()));
        break;
      case 6:
        TrcDumpStack(hook);
        break;
      case 7:
        TrcWriteLevel(hook, pszSrc, line, in.Byte(), "%-*s|%.*s", static_cast<int>(in.Below(300)), src.c_str(),
                      static_cast<int>(in.Below(500)), msg.c_str());
        break;
    }
  }
  while (depth-- > 0) TrcExit(hook, "fuzz", 0, "<");
  FZ_CHECK(TrcTerminate(hook) == CP_OK);

  // Every FATAL message reached the file in full (the level filter never
  // holds back level 10).
  const std::string content = ReadAll(file);
  for (const std::string &m : fatal) FZ_CHECK(content.find(m) != std::string::npos);
  std::remove(file.c_str());
  return 0;
}

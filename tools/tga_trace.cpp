// The default trace directory of the command-line host.
#include "tga_trace.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tga {
namespace {

// The running program's file name without directory and extension, as the
// module names it in CPTRACEPATH_<program>.
std::string ProgramName() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "tga";
  std::string path(buf, static_cast<size_t>(n));
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool Absolute(const char *p) { return p != nullptr && p[0] == '/'; }

// Creates the missing directories of an absolute path (mode 0700); those
// that exist are left as they are.
bool MakeDirs(const std::string &path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The last step is the program's own: created 0700, opened without
// following a link, owned by the user, and closed to others.
bool OwnDirectory(const std::string &dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

}  // namespace

void UseDefaultTraceDirectory() {
  if (std::getenv(("CPTRACEPATH_" + ProgramName()).c_str()) != nullptr || std::getenv("CPTRACEPATH") != nullptr) return;
  std::string base;
  if (const char *xdg = std::getenv("XDG_STATE_HOME"); Absolute(xdg)) {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (!Absolute(home)) {
      const struct passwd *pw = getpwuid(geteuid());
      home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (Absolute(home)) base = std::string(home) + "/.local/state";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = base + "/ifftga";
  if (!base.empty() && MakeDirs(base) && OwnDirectory(dir)) {
    setenv("CPTRACEPATH", dir.c_str(), 1);
    return;
  }
  // No safe place: no trace rather than one beside the program.
  setenv("CPTRACE", "11", 1);
}

}  // namespace tga

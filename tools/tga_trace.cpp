// The default trace directory of the command-line host.
#include "tga_trace.h"

#include <dirent.h>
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
// following a link, owned by the user, and closed to others. The open
// directory's descriptor, or -1.
int OwnDirectory(const std::string &dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// The state directory (open) and this run's directory inside it (its name),
// while the program chose them.
int g_stateFd = -1;
std::string g_runName;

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
  const int fd = !base.empty() && MakeDirs(base) ? OwnDirectory(dir) : -1;
  if (fd >= 0) {
    // Each run writes its trace into a directory of its own (a run replaces
    // the trace file of its directory when it starts), inside the checked
    // one: mkdtemp makes it 0700 and never reuses a name.
    std::string tmpl = dir + "/run-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) {
      g_stateFd = fd;
      g_runName = tmpl.substr(dir.size() + 1);
      setenv("CPTRACEPATH", tmpl.c_str(), 1);
      return;
    }
    close(fd);
  }
  // No safe place: no trace rather than one beside the program.
  setenv("CPTRACE", "11", 1);
}

void FinishTrace(bool failed) {
  if (g_stateFd < 0) return;
  const int run = openat(g_stateFd, g_runName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (run >= 0) {
    if (DIR *d = fdopendir(run)) {
      while (const struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const bool keep = failed && name.size() > 4 && name.compare(name.size() - 4, 4, ".trc") == 0 &&
                          fstatat(run, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                          st.st_size > 0;
        if (!keep || renameat(run, name.c_str(), g_stateFd, name.c_str()) != 0) unlinkat(run, name.c_str(), 0);
      }
      closedir(d);  // closes run as well
    } else {
      close(run);
    }
  }
  unlinkat(g_stateFd, g_runName.c_str(), AT_REMOVEDIR);
  close(g_stateFd);
  g_stateFd = -1;
}

}  // namespace tga

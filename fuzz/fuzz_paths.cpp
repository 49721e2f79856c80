// Fuzz target: the path helpers over arbitrary names of any length. Output
// buffers are heap blocks of exactly FS_MAXPATH bytes, inputs blocks of their
// own size; whatever the result, nothing may be touched beyond them and a
// successful result is a terminated path that fits. Joining plain names is
// compared with the joining rule written out here.
#include <cstring>
#include <string>

#include "cpfsys.h"
#include "cprc.h"
#include "fuzz_util.h"

namespace {

class PathBuf {
 public:
  PathBuf() : p_(static_cast<char *>(std::malloc(FS_MAXPATH))) {
    FZ_CHECK(p_ != nullptr);
    std::memset(p_, 'Z', FS_MAXPATH);
  }
  ~PathBuf() { std::free(p_); }
  PathBuf(const PathBuf &) = delete;
  PathBuf &operator=(const PathBuf &) = delete;
  char *get() const { return p_; }
  bool Terminated() const { return std::memchr(p_, '\0', FS_MAXPATH) != nullptr; }

 private:
  char *p_;
};

bool IsSep(char c) { return c == '/' || c == '\\'; }

// One trailing separator of the directory is replaced by a backslash; a lone
// separator (the root) stays as it is, and a second trailing separator serves
// as the one between directory and name.
std::string JoinModel(const std::string &dir, std::string name) {
  std::string out = dir;
  if (!out.empty()) {
    if (out.size() > 1 && IsSep(out.back())) out.pop_back();
    if (!name.empty() && !IsSep(out.back())) out.push_back('\\');
  }
  if (!out.empty() && !name.empty()) {
    size_t i = 0;
    while (i < name.size() && IsSep(name[i])) ++i;
    name.erase(0, i);
  }
  return out + name;
}

bool IsMvs(const std::string &s) {
  return s.size() > 4 && (s.compare(0, 4, "MVS:") == 0 || s.compare(0, 4, "mvs:") == 0);
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const uint8_t sel = in.Byte();
  const bool fLong = (sel & 0x80) != 0;
  const std::string a = in.String(fLong ? 700 : 120);
  const std::string b = in.String(fLong ? 700 : 120);
  const std::string c = in.String(fLong ? 400 : 60);
  const std::string d = in.String(8);
  FzCString sa(a), sb(b), sc(c), sd(d);

  {
    PathBuf out;
    const CPRC rc = FsJoinPath(out.get(), sa.get(), sb.get());
    if (rc == CP_OK) {
      FZ_CHECK(out.Terminated());
      const std::string model = JoinModel(a, b);
      if (!IsMvs(a) && model.size() < FS_MAXPATH) FZ_CHECK(model == out.get());
    }
    PathBuf out2;
    (void)FsJoinPath(out2.get(), (sel & 1) ? nullptr : sa.get(), sb.get());
  }
  {
    PathBuf dir, name;
    const CPRC rc = FsSplitPath(dir.get(), name.get(), sa.get());
    if (rc == CP_OK) {
      FZ_CHECK(dir.Terminated() && name.Terminated());
      FZ_CHECK(std::strlen(dir.get()) + std::strlen(name.get()) <= a.size());
    }
    PathBuf only;
    (void)FsSplitPath((sel & 2) ? nullptr : only.get(), (sel & 2) ? only.get() : nullptr, sa.get());
  }
  {
    PathBuf out;
    const uint32_t fl = (sel >> 2) & 3;
    const CPRC rc = FsMakeFullPath(out.get(), sa.get(), fl, (sel & 0x10) ? nullptr : sc.get(),
                                   (sel & 0x20) ? nullptr : sd.get());
    if (rc == CP_OK) FZ_CHECK(out.Terminated());
  }
  {
    PathBuf out;
    const CPRC rc = FsReplaceExtension(out.get(), sa.get(), sd.get());
    if (rc == CP_OK) FZ_CHECK(out.Terminated());
    const char *pExt = FsFindExtension(sa.get());
    FZ_CHECK(pExt == nullptr || (pExt >= sa.get() && pExt <= sa.get() + a.size()));
  }
  return 0;
}

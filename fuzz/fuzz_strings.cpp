// Fuzz target: the string parsers over arbitrary text. Every string lives in
// a heap block of exactly its size (and every output buffer in a block of
// exactly the size the function's contract names), so the sanitizer sees a
// byte read or written beyond it. Where the result is fully determined it is
// compared with a plain re-statement of the rule.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cpmem.h"
#include "cprc.h"
#include "cpstring.h"
#include "fuzz_util.h"

namespace {

int DigitValue(char c, int32_t base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

// StrToLong without sign (bases 8, 10, 16): blanks and tabs skipped, every
// digit consumed, decimal saturating at INT32_MAX, octal and hexadecimal
// forming a 32-bit pattern that saturates at all ones.
void CheckToLong(const std::string &s, int32_t base) {
  FzCString c(s);
  int32_t v = 12345;
  char *pEnd = StrToLong(c.get(), &v, base);
  FZ_CHECK(pEnd >= c.get() && pEnd <= c.get() + s.size());
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const size_t start = i;
  uint64_t acc = 0;
  const uint64_t limit = base == 10 ? static_cast<uint64_t>(INT32_MAX) : 0xFFFFFFFFull;
  while (i < s.size() && DigitValue(s[i], base) >= 0) {
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(s[i], base));
    if (acc > limit) acc = limit;
    ++i;
  }
  if (i == start) {
    FZ_CHECK(pEnd == c.get());
    FZ_CHECK(v == 0);
  } else {
    FZ_CHECK(pEnd == c.get() + i);
    FZ_CHECK(v == static_cast<int32_t>(static_cast<uint32_t>(acc)));
  }
}

// The replacement rule: up to 100 times, replace the first occurrence.
std::string ReplaceModel(std::string s, const std::string &from, const std::string &to, size_t cbSize, int *pCount,
                         bool *pfTooSmall) {
  *pCount = 0;
  *pfTooSmall = false;
  if (from.empty()) return s;
  for (int k = 0; k < 100; ++k) {
    const size_t at = s.find(from);
    if (at == std::string::npos) break;
    if (s.size() - from.size() + to.size() + 1 > cbSize) {
      *pfTooSmall = true;
      break;
    }
    s.replace(at, from.size(), to);
    ++*pCount;
  }
  return s;
}

}  // namespace

FZ_QUIET_TRACE_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FzInput in(data, size);
  const uint8_t sel = in.Byte();
  const std::string a = in.String(600);
  const std::string b = in.String(40);
  const std::string c = in.String(40);

  switch (sel % 6) {
    case 0: {  // escapes
      FzCString src(a);
      auto *dst = static_cast<char *>(std::malloc(a.size() + 1));
      FZ_CHECK(dst != nullptr);
      const char *pEnd = nullptr;
      const int32_t n = StrUnescape(src.get(), dst, &pEnd);
      FZ_CHECK(n >= 0 && static_cast<size_t>(n) <= a.size());
      FZ_CHECK(dst[n] == '\0');
      FZ_CHECK(pEnd >= src.get() && pEnd <= src.get() + a.size());
      FZ_CHECK(*pEnd == '\0' || pEnd[-1] == '"');
      FZ_CHECK(StrUnescape(src.get(), dst, nullptr) == n);
      std::free(dst);
      break;
    }
    case 1: {  // numbers
      static const int32_t kBases[] = {8, 10, 16};
      for (int32_t base : kBases) CheckToLong(a, base);
      FzCString s(a);
      int32_t v = 0;
      char *pEnd = StrToLong(s.get(), &v, 0);
      FZ_CHECK(pEnd >= s.get() && pEnd <= s.get() + a.size());
      pEnd = StrToLong(s.get(), nullptr, static_cast<int32_t>(in.I32()));
      FZ_CHECK(pEnd >= s.get() && pEnd <= s.get() + a.size());
      int32_t f = 7;
      const CPRC rc = StrParseBool(s.get(), &f);
      FZ_CHECK((rc == CP_OK && (f == 0 || f == 1)) || (rc == CPERR_NOT_FOUND && f == 7));
      (void)StrIsTrue(s.get());
      break;
    }
    case 2: {  // tokenizer, in place and copying, with and without empty tokens
      for (uint32_t fl = 0; fl < 4; ++fl) {
        FzCString s(a);
        FzCString delims(b);
        PSTRTOKDATA pTok = nullptr;
        FZ_CHECK(StrTokCreate(&pTok, s.get(), fl) == CP_OK);
        size_t cTokens = 0;
        for (;;) {
          char *pszToken = reinterpret_cast<char *>(&cTokens);
          const CPRC rc = StrTokNext(pTok, (sel & 0x80) ? nullptr : delims.get(), &pszToken);
          FZ_CHECK_RC(rc, CP_OK);
          if (pszToken == nullptr) break;
          FZ_CHECK(++cTokens <= a.size() + 1);
          if (!(sel & 0x80))
            for (const char *p = pszToken; *p; ++p) FZ_CHECK(std::strchr(b.c_str(), *p) == nullptr);
          if (fl & STRTOK_COPY) FZ_CHECK(std::memcmp(s.get(), a.c_str(), a.size() + 1) == 0);
          else FZ_CHECK(pszToken >= s.get() && pszToken <= s.get() + a.size());
          char *pszRest = nullptr;
          FZ_CHECK(StrTokRest(pTok, &pszRest) == CP_OK);
          FZ_CHECK(pszRest >= s.get() && pszRest <= s.get() + a.size());
        }
        FZ_CHECK(StrTokDestroy(&pTok) == CP_OK && pTok == nullptr);
      }
      break;
    }
    case 3: {  // replacement within a sized buffer
      const size_t cbSize = a.size() + 1 + in.Below(200);
      auto *buf = static_cast<char *>(std::malloc(cbSize));
      FZ_CHECK(buf != nullptr);
      std::memcpy(buf, a.c_str(), a.size() + 1);
      FzCString from(b), to(c);
      int32_t lCount = -1;
      const CPRC rc = StrReplaceAllSized(buf, static_cast<int32_t>(cbSize), from.get(), to.get(), &lCount);
      int want = 0;
      bool fTooSmall = false;
      const std::string model = ReplaceModel(a, b, c, cbSize, &want, &fTooSmall);
      // An empty pattern is refused outright by the sized form.
      FZ_CHECK_RC(rc, b.empty() ? CPERR_ILLEGAL_PARAMETER : fTooSmall ? CPERR_BUFFER_TOO_SMALL : CP_OK);
      FZ_CHECK(lCount == want);
      FZ_CHECK(std::strlen(buf) < cbSize && model == buf);
      std::free(buf);
      break;
    }
    case 4: {  // replacement in a buffer sized for the worst growth
      const size_t grow = c.size() > b.size() ? (c.size() - b.size()) * 100 : 0;
      const size_t cbSize = a.size() + grow + 1;
      auto *buf = static_cast<char *>(std::malloc(cbSize));
      FZ_CHECK(buf != nullptr);
      std::memcpy(buf, a.c_str(), a.size() + 1);
      FzCString from(b), to(c);
      const int32_t n = StrReplaceAll(buf, from.get(), to.get());
      int want = 0;
      bool fTooSmall = false;
      const std::string model = ReplaceModel(a, b, c, cbSize, &want, &fTooSmall);
      FZ_CHECK(!fTooSmall && n == want && model == buf);
      std::free(buf);
      break;
    }
    case 5: {  // search, trimming, chomping
      FzCString text(a), pat(b);
      const char *p = StrFindNoCase(text.get(), pat.get());
      FZ_CHECK(p == nullptr || (p >= text.get() && p <= text.get() + a.size()));
      if (b.empty()) FZ_CHECK(p == text.get());
      FzCString t1(a);
      const int32_t cut = StrTrim(t1.get());
      FZ_CHECK(cut >= 0 && static_cast<size_t>(cut) <= a.size() && std::strlen(t1.get()) + cut == a.size());
      FzCString t2(a);
      const int32_t ch = StrChomp(t2.get());
      FZ_CHECK(ch >= 0 && ch <= 2 && std::strlen(t2.get()) + ch == a.size());
      break;
    }
  }
  return 0;
}

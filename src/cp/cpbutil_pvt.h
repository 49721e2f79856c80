// Internals shared by the basic utilities' files.
#pragma once

#include <cstring>

#include "cpstring.h"

namespace cpbutil {

// True when psz equals pszWord ignoring ASCII case.
inline bool EqualNoCase(const char *psz, const char *pszWord) noexcept {
  return StrStartsWith(psz, pszWord, 0) != 0 && psz[std::strlen(pszWord)] == 0;
}

}  // namespace cpbutil

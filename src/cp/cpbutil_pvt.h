// Internals shared by the basic utilities' files.
//
// Record lines: the kLine... constants of cpbutil.cpp and cpbutil_paper.cpp
// (488, 785, 827, 913, 995) are fixed record ids: readers of trace files
// search for them, so they are not positions in these sources and stay as
// they are when the code moves. Sites without such an id use __LINE__.
#pragma once

#include <cstring>

#include "cpstring.h"

namespace cpbutil {

// True when psz equals pszWord ignoring ASCII case.
inline bool EqualNoCase(const char *psz, const char *pszWord) noexcept {
  return StrStartsWith(psz, pszWord, 0) != 0 && psz[std::strlen(pszWord)] == 0;
}

}  // namespace cpbutil

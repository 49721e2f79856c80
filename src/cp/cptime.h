// Internal: the calendar record of the process and file-system helpers.
#pragma once

#include <ctime>

#include "cpproc.h"

// Fills a CPTIME from a broken-down time (hundredths 0).
void CpTimeFromTm(CPTIME *pTime, const struct tm &tm) noexcept;

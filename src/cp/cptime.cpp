// The calendar record of the process and file-system helpers, filled from a
// broken-down time.
#include "cp/cptime.h"

void CpTimeFromTm(CPTIME *pTime, const struct tm &tm) noexcept {
  pTime->usYear = static_cast<uint16_t>(tm.tm_year + 1900);
  pTime->ucMonth = static_cast<uint8_t>(tm.tm_mon + 1);
  pTime->ucDay = static_cast<uint8_t>(tm.tm_mday);
  pTime->ucHour = static_cast<uint8_t>(tm.tm_hour);
  pTime->ucMinute = static_cast<uint8_t>(tm.tm_min);
  pTime->ucSecond = static_cast<uint8_t>(tm.tm_sec);
  pTime->ucHundredths = 0;
}

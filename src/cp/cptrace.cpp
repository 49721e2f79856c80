// Placeholder until the trace lands: records go nowhere.
#include "cptrace.h"

extern "C" CPAPI CPRC TrcFatal(TRCHOOK, const char *, int32_t, const char *, ...) noexcept { return 0; }
extern "C" CPAPI CPRC TrcDumpStack(TRCHOOK) noexcept { return 0; }

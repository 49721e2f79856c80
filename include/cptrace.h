/* Trace facility: instances, trace files configured by environment variables,
 * records, levels and dumps. */
#ifndef CPTRACE_H
#define CPTRACE_H

#include "cpbase.h"

CP_EXTERN_C_BEGIN

typedef struct _TRCINSTANCE *TRCHOOK;

CPAPI CPRC TrcFatal(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
CPAPI CPRC TrcDumpStack(TRCHOOK hook);

CP_EXTERN_C_END

#endif /* CPTRACE_H */

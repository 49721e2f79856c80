/* Common definitions of the public C interface: the result type, the export
 * marker and C linkage for C++ callers. Every other public header includes
 * this one. */
#ifndef CPBASE_H
#define CPBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CP_EXTERN_C_BEGIN extern "C" {
#define CP_EXTERN_C_END }
#else
#define CP_EXTERN_C_BEGIN
#define CP_EXTERN_C_END
#endif

/* Marks a function that the shared module exports; everything else is
 * compiled with hidden visibility. */
#if defined(__GNUC__) || defined(__clang__)
#define CPAPI __attribute__((visibility("default")))
#else
#define CPAPI
#endif

/* Exported functions never throw; C++ callers see that in their type. */
#ifdef __cplusplus
#define CP_NOEXCEPT noexcept
#else
#define CP_NOEXCEPT
#endif

/* Result of every operation: 0 is success, anything else a failure code. */
typedef uint32_t CPRC;

#endif /* CPBASE_H */

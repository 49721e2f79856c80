/* Return codes of the library, their names and the mapping of system errors. */
#ifndef CPRC_H
#define CPRC_H

#include "cpbase.h"

#define CP_OK                      0u
#define CPERR_ERROR                1u
#define CPERR_ILLEGAL_PARAMETER    2u
#define CPERR_ILLEGAL_HANDLE       3u
#define CPERR_ILLEGAL_FORMAT       4u
#define CPERR_PARAMETER_MISMATCH   5u
#define CPERR_OUT_OF_RESOURCES     6u
#define CPERR_OUT_OF_RANGE         7u
#define CPERR_NOT_FOUND            8u
#define CPERR_NOT_SUPPORTED        9u
#define CPERR_BUSY                 10u
#define CPERR_FILE_OPEN            11u
#define CPERR_FILE_READ            12u
#define CPERR_FILE_WRITE           13u
#define CPERR_DISK_FULL            14u
#define CPERR_EXISTS               15u
#define CPERR_ILLEGAL_USAGE        16u
#define CPERR_INTERRUPTED          17u
#define CPERR_TIMEOUT              18u
#define CPERR_OWNER_DIED           19u
#define CPERR_CANCELED             20u
#define CPERR_FILE_CLOSE           21u
#define CPERR_NOT_IMPLEMENTED      22u
#define CPERR_FIREWALL             23u
#define CPERR_FILE_INFO            24u
#define CPERR_ACCESS               25u
#define CPERR_FILE_ERASE           26u
#define CPERR_FILE_COPY            27u
#define CPERR_MQUEUE_BUSY          28u
#define CPERR_DIRSEARCH_ALLOC      29u
#define CPERR_DIRSEARCH_OPEN       30u
#define CPERR_DIRSEARCH_NEXT       31u
#define CPERR_NOT_INITIALIZED      32u
#define CPERR_IGNORED              33u
#define CPERR_ENUM_NOMOREDATA      34u
#define CPERR_FILE_LOCKED          35u
#define CPERR_DRIVE_LOCKED         36u
#define CPERR_SYNTAX               37u
#define CPERR_NOT_COMPLETE         38u
#define CPERR_FILE_CREATE          39u
#define CPERR_NO_MORE_DATA         40u
#define CPERR_NESTING              41u
#define CPERR_FILE_SHARING         42u
#define CPERR_ARRAY_OVERFLOW       43u
#define CPERR_OUT_OF_MEMORY        44u
#define CPERR_TYPE_MISMATCH        45u
#define CPERR_ILLEGAL_FUNCTION     46u
#define CPERR_HANDLE_BUSY          47u
#define CPERR_OBJECT_TOOLARGE      48u
#define CPERR_BUFFER_TOO_SMALL     49u
#define CPERR_EMPTY_DOC            50u
#define CPERR_PROPERTY_NOT_SET     51u
#define CPERR_DEFAULTS_USED        52u

CP_EXTERN_C_BEGIN

/* The constant text of a code: its name padded to 27 characters followed by
 * its description, or "CPERR...UNKNOWN..." above 52. Never NULL. A host of
 * the Targa filter names every code it receives, the filter's IFFERR_ codes
 * included, with IffQueryRcName (ifftga.h). */
CPAPI const char *RcQueryName(CPRC rc) CP_NOEXCEPT;

/* Maps a system error number (an errno value on this platform) to a code. */
CPAPI CPRC RcFromOsError(uint32_t ulOsRc) CP_NOEXCEPT;

/* CP_OK for 0, the caller's default for any other error number. */
CPAPI CPRC RcFromErrno(int iErrno, CPRC rcDefault) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPRC_H */

// Return codes: the constant name table and the mapping of system error
// numbers onto the library's codes.
#include "cprc.h"

#include <atomic>
#include <cerrno>

#include "cp/cprctext.h"

namespace {

// Each text is the code's name padded to 27 characters, then its description.
constexpr const char *g_apszRcText[] = {
    "CP_OK                      good return code",
    "CPERR_ERROR                unspecified error",
    "CPERR_ILLEGAL_PARAMETER    illegal parameter",
    "CPERR_ILLEGAL_HANDLE       illegal handle",
    "CPERR_ILLEGAL_FORMAT       illegal format",
    "CPERR_PARAMETER_MISMATCH   parameter mismatch",
    "CPERR_OUT_OF_RESOURCES     out of resources",
    "CPERR_OUT_OF_RANGE         parameter out of range",
    "CPERR_NOT_FOUND            object not found",
    "CPERR_NOT_SUPPORTED        method not supported",
    "CPERR_BUSY                 object is busy",
    "CPERR_FILE_OPEN            error opening file",
    "CPERR_FILE_READ            error reading file",
    "CPERR_FILE_WRITE           error writing file",
    "CPERR_DISK_FULL            disk full",
    "CPERR_EXISTS               object already exists",
    "CPERR_ILLEGAL_USAGE        function used in invalid way/context",
    "CPERR_INTERRUPTED          function has been interrupted",
    "CPERR_TIMEOUT              function has not been completed during specified time",
    "CPERR_OWNER_DIED           owner of requested/used object died",
    "CPERR_CANCELED             function canceled (OQ :-) by user",
    "CPERR_FILE_CLOSE           close file",
    "CPERR_NOT_IMPLEMENTED      function not yet implemented for OS",
    "CPERR_FIREWALL             a general firewall error",
    "CPERR_FILE_INFO            file info failed",
    "CPERR_ACCESS               access denied",
    "CPERR_FILE_ERASE           error at erasing file",
    "CPERR_FILE_COPY            error at file copy",
    "CPERR_MQUEUE_BUSY          message queue is busy/full",
    "CPERR_DIRSEARCH_ALLOC      allocate memory for directory search",
    "CPERR_DIRSEARCH_OPEN       general open of directory search",
    "CPERR_DIRSEARCH_NEXT       general find next error (also ok at read behind last item)",
    "CPERR_NOT_INITIALIZED      not initialized error",
    "CPERR_IGNORED              the operation was ignored",
    "CPERR_ENUM_NOMOREDATA      no more enumeration data available",
    "CPERR_FILE_LOCKED          locked target/source",
    "CPERR_DRIVE_LOCKED         locked target/source",
    "CPERR_SYNTAX               syntax error",
    "CPERR_NOT_COMPLETE         parameters not complete",
    "CPERR_FILE_CREATE          file open with create flag",
    "CPERR_NO_MORE_DATA         no more data available",
    "CPERR_NESTING              nesting error",
    "CPERR_FILE_SHARING         file open with create flag",
    "CPERR_ARRAY_OVERFLOW       an array has exceeded it's element count",
    "CPERR_OUT_OF_MEMORY        mem alloc failed",
    "CPERR_TYPE_MISMATCH        type mismatch",
    "CPERR_ILLEGAL_FUNCTION     function not found",
    "CPERR_HANDLE_BUSY          memory handle is in use and cannot be released",
    "CPERR_OBJECT_TOOLARGE      object is to large to be inserted in parent object",
    "CPERR_BUFFER_TOO_SMALL     more data available",
    "CPERR_EMPTY_DOC            empty document",
    "CPERR_PROPERTY_NOT_SET     property is not set",
    "CPERR_DEFAULTS_USED        function uses default behavior",
};
constexpr const char g_szRcUnknown[] = "CPERR...UNKNOWN...";
constexpr CPRC g_cRcText = sizeof(g_apszRcText) / sizeof(g_apszRcText[0]);
static_assert(g_cRcText == 53, "one text per library code");

// Tables of texts that modules above the base registered for their codes.
// Entered once and never removed, so a reader needs no lock.
constexpr int kRcTextTables = 4;
constinit std::atomic<const CPRCTEXTS *> g_apRcTables[kRcTextTables] = {};

}  // namespace

extern "C" CPAPI const char *RcQueryName(CPRC rc) noexcept {
  return rc < g_cRcText ? g_apszRcText[rc] : g_szRcUnknown;
}

bool CpRcRegisterTexts(const CPRCTEXTS *pTexts) noexcept {
  if (pTexts == nullptr || pTexts->apszTexts == nullptr || pTexts->rcFirst < g_cRcText) return false;
  for (auto &slot : g_apRcTables) {
    const CPRCTEXTS *pExpected = nullptr;
    if (slot.compare_exchange_strong(pExpected, pTexts, std::memory_order_acq_rel)) return true;
    if (pExpected == pTexts) return true;
  }
  return false;
}

const char *CpRcText(CPRC rc) noexcept {
  if (rc < g_cRcText) return g_apszRcText[rc];
  for (const auto &slot : g_apRcTables) {
    const CPRCTEXTS *p = slot.load(std::memory_order_acquire);
    if (p == nullptr) break;
    if (rc - p->rcFirst < p->cCodes && rc >= p->rcFirst) {
      const char *psz = p->apszTexts[rc - p->rcFirst];
      if (psz != nullptr) return psz;
    }
  }
  return g_szRcUnknown;
}

extern "C" CPAPI CPRC RcFromOsError(uint32_t ulOsRc) noexcept {
  switch (static_cast<int>(ulOsRc)) {
    case 0:
      return CP_OK;
    case ENOENT: case ESRCH: case ENXIO: case ENODEV: case ENOTDIR:
      return CPERR_NOT_FOUND;
    case ENOMEM: case EMFILE: case ENFILE: case ENOSPC: case ENOBUFS:
    case EAGAIN: case ENOLCK: case EOVERFLOW:
      return CPERR_OUT_OF_RESOURCES;
    case EACCES: case EPERM: case EROFS:
      return CPERR_ACCESS;
    case ETXTBSY:
      return CPERR_FILE_SHARING;
    case EDEADLK:
      return CPERR_FILE_LOCKED;
    case ETIMEDOUT:
      return CPERR_TIMEOUT;
    case EINTR:
      return CPERR_INTERRUPTED;
    case EOWNERDEAD: case ENOTRECOVERABLE:
      return CPERR_OWNER_DIED;
    case EINVAL: case EBADF: case EFAULT: case ENAMETOOLONG: case ENOEXEC:
    case ELOOP: case EISDIR:
      return CPERR_ILLEGAL_PARAMETER;
    case EBUSY:
      return CPERR_BUSY;
    case EEXIST:
      return CPERR_EXISTS;
    case ENOTSUP: case ENOTTY: case ENOSYS:
      return CPERR_ILLEGAL_USAGE;
    default:
      return CPERR_ERROR;
  }
}

extern "C" CPAPI CPRC RcFromErrno(int iErrno, CPRC rcDefault) noexcept {
  return iErrno == 0 ? CP_OK : rcDefault;
}

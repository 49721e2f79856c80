/* Trace facility: trace instances that write diagnostic lines to one text
 * file per component, configured by the caller and by environment variables;
 * record levels and their filter, entry and exit records that track nesting,
 * the error record of every failing function, dumps of held entry lines, of
 * memory blocks and of system information.
 *
 * Environment variables read by the trace:
 *   CPTRACE                    level for TrcSetLevelFromEnv (decimal)
 *   CPTRACEPATH_<program>      directory of the trace file for one program
 *   CPTRACEPATH                directory of the trace file
 *   CPTRACEKEEPOPEN_<program>  keep the trace file open (YES, TRUE or 1)
 *   CPTRACEKEEPOPEN            the same for every program
 *   CP.<COMPONENT>.TRACE.FILENAME, .LEVEL, .OPTIONS   for TrcInitFromEnv
 *   CPTRACEDEBUG               when YES, TRUE or 1, the trace's own failures
 *                              (which it never reports to its callers nor to
 *                              the trace file) are written to standard error
 * <program> is the running program's file name without directory and
 * extension.
 *
 * Every operation takes a trace hook; NULL is the process-wide default
 * instance. Record operations always return CP_OK. The trace never fails its
 * callers and never writes records about itself; its own failures go to the
 * CPTRACEDEBUG sink only.
 *
 * Trace files may lie in a directory that others can write (CPTRACEPATH set
 * to a shared directory): no symbolic link is ever followed. A start that
 * begins a new file removes the old name (a link itself, not what it names)
 * and creates the file exclusively; appending (TRCOPT_APPEND, and every
 * record without TRCOPT_KEEPOPEN) writes only to a regular file of the
 * effective user that has no other name. Otherwise nothing is written. */
#ifndef CPTRACE_H
#define CPTRACE_H

#include <stdarg.h>
#include <stdio.h>

#include "cpbase.h"
#include "cpsem.h"
#include "cpstack.h"

CP_EXTERN_C_BEGIN

/* Record levels: a record is written when its level is at least the
 * instance's level. Levels above 10 given to TrcSetLevel switch every trace
 * of the process off. */
#define TRCLVL_LOW 0
#define TRCLVL_TIME 1
#define TRCLVL_HIGH 2
#define TRCLVL_INFO 5
#define TRCLVL_WARN 7
#define TRCLVL_ERROR 9
#define TRCLVL_FATAL 10

/* Record flags (the mask of TrcWrite and _TrcWrite). */
#define TRCF_LEVEL 0x01u  /* apply the level filter */
#define TRCF_PREFIX 0x02u /* level text, file, line and thread, when a file name is given */
#define TRCF_DATE 0x04u   /* date stamp, when the instance's date switch is on */
#define TRCF_TIME 0x08u   /* time stamp, when the instance's time switch is on */
#define TRCF_MS 0x10u     /* milliseconds since initialisation */
#define TRCF_RAW 0x20u    /* no indentation and no line end */
#define TRCF_NORMAL 0x0Fu
#define TRCF_TIMING 0x1Fu

/* Record kinds. */
#define TRCKIND_NORMAL 0u
#define TRCKIND_ENTRY 1u
#define TRCKIND_EXIT 2u

/* Options of TrcInitExtended. */
#define TRCOPT_KEEPOPEN 0x01u /* the file stays open between records */
#define TRCOPT_APPEND 0x02u   /* an existing file is continued */
#define TRCOPT_NOOPEN 0x04u   /* initialisation neither opens, creates nor removes the file */
#define TRCOPT_STACK 0x08u    /* hold suppressed entry lines for the error dump */

/* Initial values of an instance. */
#define TRC_DEFAULT_LEVEL TRCLVL_FATAL
#define TRC_DEFAULT_LINE 20481u
#define TRC_DEFAULT_INDENT 2
#define TRC_COMPONENT_SIZE 256
#define TRC_PATH_SIZE 260

/* A trace instance. Callers treat it as opaque and use the operations. */
typedef struct _TRCINSTANCE {
  uint32_t fAllocated;                  /* allocated by TrcInitExtended for an out-parameter */
  uint8_t bLevel;                       /* lowest level written */
  char szComponent[TRC_COMPONENT_SIZE]; /* component name */
  char szDirectory[TRC_PATH_SIZE];      /* directory of the trace file */
  char szFileName[TRC_PATH_SIZE];       /* trace file name without directory */
  FILE *pFile;                          /* the file while it is held open */
  int32_t lStartMs;                     /* clock in milliseconds at initialisation */
  uint32_t fDate;                       /* date stamp switch */
  uint32_t fTime;                       /* time stamp switch */
  HCPSEM hMutex;                        /* the instance's mutex, 0 = none */
  uint32_t fInitialized;                /* set while started */
  int32_t lUseCount;                    /* starts not yet matched by an end */
  uint32_t cbLine;                      /* size of the line buffer */
  char *pszLine;                        /* the line buffer */
  int32_t lDepth;                       /* nesting of entry and exit records */
  uint32_t flOptions;                   /* TRCOPT_* */
  HCPSTACK pLineStack;                  /* held entry lines (TRCOPT_STACK) */
  int32_t lIndent;                      /* blanks per nesting level */
} TRCINSTANCE, *TRCHOOK;

/* Record prefix formatter, one for the whole process. It writes its text for
 * the level text, the source file name (without directory), the line, a
 * reserved argument (always 0) and the thread number into pszBuffer, which
 * holds cbBuffer bytes; it must write at most cbBuffer bytes including the
 * terminating NUL and returns the number of characters written. */
typedef int32_t (*TRCPREFIXFN)(char *pszBuffer, uint32_t cbBuffer, const char *pszLevel, const char *pszFile,
                               int32_t lLine, int32_t lReserved, int32_t lThread);

/* ---- Start, end and settings --------------------------------------------- */

/* Starts the trace of a component, or counts a further start. With phHook a
 * new instance is allocated and returned; without it the default instance is
 * used. pszFileName (NULL or empty: the program's name with extension "trc")
 * names the trace file; its directory part is used unless an environment
 * path applies. Fails only with CPERR_OUT_OF_MEMORY. */
CPAPI CPRC TrcInitExtended(const char *pszComponent, TRCHOOK *phHook, uint32_t flOptions,
                           const char *pszFileName) CP_NOEXCEPT;
/* TrcInitExtended with options 0 and no file name. */
CPAPI CPRC TrcInit(const char *pszComponent, TRCHOOK *phHook) CP_NOEXCEPT;
/* Starts from CP.<COMPONENT>.TRACE.FILENAME, .LEVEL and .OPTIONS (words
 * APPEND and KEEPOPEN); component NULL is "TEST". Without a file name every
 * trace of the process is suppressed (TrcSuppress) and CP_OK returned. */
CPAPI CPRC TrcInitFromEnv(TRCHOOK *phHook, const char *pszComponent) CP_NOEXCEPT;
/* The same with two caller-named variables for the file and the level. */
CPAPI CPRC TrcInitFromEnvNames(TRCHOOK *phHook, const char *pszComponent, const char *pszFileVar,
                               const char *pszLevelVar) CP_NOEXCEPT;
/* Counts an end; the last one closes the file and frees what the start made
 * (and an allocated instance, whose hook is then invalid). Always CP_OK. */
CPAPI CPRC TrcTerminate(TRCHOOK hHook) CP_NOEXCEPT;

/* Applies CPTRACE (decimal) when it is set; returns CP_OK. */
CPAPI CPRC TrcSetLevelFromEnv(TRCHOOK hHook) CP_NOEXCEPT;
/* Returns the previous level. A level above 10 suppresses every trace of the
 * process; 10 or less clears the suppression. */
CPAPI uint8_t TrcSetLevel(TRCHOOK hHook, uint8_t bLevel) CP_NOEXCEPT;
/* TrcSetLevel, storing the previous level in *pbPrevious (optional); CP_OK. */
CPAPI CPRC TrcChangeLevel(TRCHOOK hHook, uint8_t bLevel, uint8_t *pbPrevious) CP_NOEXCEPT;
/* The instance's current level. */
CPAPI uint8_t TrcQueryLevel(TRCHOOK hHook) CP_NOEXCEPT;
/* Switch the date and time stamps of the records on (non-zero) or off, and
 * set the blanks of indentation per open entry record; CP_OK. */
CPAPI CPRC TrcSetDate(TRCHOOK hHook, int32_t fDate) CP_NOEXCEPT;
CPAPI CPRC TrcSetTime(TRCHOOK hHook, int32_t fTime) CP_NOEXCEPT;
CPAPI CPRC TrcSetIndent(TRCHOOK hHook, int32_t lIndent) CP_NOEXCEPT;
/* Non-zero: the file is closed between records; zero: it is kept open.
 * Returns the code of opening the file when keep-open is switched on, and
 * CPERR_NOT_INITIALIZED (changing nothing) on an instance not started. */
CPAPI CPRC TrcSetCloseAfterWrite(TRCHOOK hHook, int32_t fClose) CP_NOEXCEPT;
/* Moves the trace file to a directory; the directory is taken over only when
 * the file can be opened there (else CPERR_FILE_OPEN and the file stays).
 * CPERR_NOT_INITIALIZED on an instance not started. */
CPAPI CPRC TrcSetPath(TRCHOOK hHook, const char *pszDirectory) CP_NOEXCEPT;
/* Applies CPTRACEPATH_<program> or CPTRACEPATH now, as TrcSetPath does;
 * CP_OK when neither is set. */
CPAPI CPRC TrcSetPathFromEnv(TRCHOOK hHook) CP_NOEXCEPT;
/* 1 while the default instance is started. */
CPAPI int32_t TrcIsInitialized(void) CP_NOEXCEPT;
/* Process-wide suppression counter: while it is not 0 nothing is written. */
CPAPI void TrcSuppress(void) CP_NOEXCEPT;
CPAPI void TrcResume(void) CP_NOEXCEPT;
/* The instance lock: every access to a started instance is bracketed by it.
 * Recursive for the owning thread. */
CPAPI void TrcAccess(TRCHOOK hHook) CP_NOEXCEPT;
CPAPI void _TrcRelease(TRCHOOK hHook) CP_NOEXCEPT;

/* ---- Records -------------------------------------------------------------- */

#if defined(__GNUC__) || defined(__clang__)
#define CPTRC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CPTRC_PRINTF(f, a)
#endif

/* Records of one level each (LOW, TIME, HIGH, INFO, WARN, ERROR, FATAL): the
 * printf-style message with the source prefix of pszFile (directory removed)
 * and lLine, written when the level passes the instance's filter. */
CPAPI CPRC TrcLow(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
/* Adds the milliseconds since initialisation. */
CPAPI CPRC TrcTime(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
CPAPI CPRC TrcHigh(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
CPAPI CPRC TrcInfo(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
CPAPI CPRC TrcWarn(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
CPAPI CPRC TrcError(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
/* The level of every error record. */
CPAPI CPRC TrcFatal(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
/* A record at the caller's level (mask TRCF_NORMAL), and one with the
 * caller's level and TRCF_* mask. */
CPAPI CPRC TrcWriteLevel(TRCHOOK hook, const char *pszFile, int32_t lLine, uint8_t bLevel, const char *pszFormat,
                         ...) CP_NOEXCEPT CPTRC_PRINTF(5, 6);
CPAPI CPRC TrcWrite(TRCHOOK hook, const char *pszFile, int32_t lLine, uint8_t bLevel, uint32_t flMask,
                    const char *pszFormat, ...) CP_NOEXCEPT CPTRC_PRINTF(6, 7);
/* Entry and exit records (level LOW): formats begin with '>' and '<' (else a
 * FATAL syntax record comes first); the lines between an entry and its exit
 * are indented one level deeper. With TRCOPT_STACK an entry that the level
 * suppresses is held until its exit, for TrcDumpStack. */
CPAPI CPRC TrcEntry(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
CPAPI CPRC TrcExit(TRCHOOK hook, const char *pszFile, int32_t lLine, const char *pszFormat, ...) CP_NOEXCEPT
    CPTRC_PRINTF(4, 5);
/* The record writer behind all of them (kind TRCKIND_*); the line is built in
 * the instance's buffer, which grows to hold it. */
CPAPI CPRC _TrcWrite(TRCHOOK hook, uint32_t flMask, const char *pszFile, int32_t lLine, uint8_t bLevel,
                     const char *pszFormat, va_list args, uint32_t ulKind) CP_NOEXCEPT;

/* Writes the held entry lines (TRCOPT_STACK), oldest first, as FATAL records. */
CPAPI CPRC TrcDumpStack(TRCHOOK hook) CP_NOEXCEPT;
/* Installs a prefix formatter for all instances (NULL: the default one) and
 * returns the one installed before. */
CPAPI TRCPREFIXFN TrcSetPrefixFormatter(TRCPREFIXFN pfnFormatter) CP_NOEXCEPT;

/* ---- Dumps and system records --------------------------------------------- */

/* One LOW record per 8 bytes: offset, hexadecimal and characters. A length
 * of 0 or less writes nothing. */
CPAPI CPRC TrcDump(TRCHOOK hook, const char *pszFile, int32_t lLine, const void *pData, int32_t cbData) CP_NOEXCEPT;
/* One INFO record per 60 bytes: offset and characters. */
CPAPI CPRC TrcDumpText(TRCHOOK hook, const char *pszFile, int32_t lLine, const void *pData, int32_t cbData) CP_NOEXCEPT;
/* The operating system's name and version (INFO), or the failure (HIGH). */
CPAPI CPRC TrcOsInfo(TRCHOOK hook, const char *pszFile, int32_t lLine) CP_NOEXCEPT;
/* The system's last error number and its text, as FATAL or HIGH record. */
CPAPI CPRC TrcLastError(TRCHOOK hook, const char *pszFile, int32_t lLine) CP_NOEXCEPT;
CPAPI CPRC TrcLastErrorHigh(TRCHOOK hook, const char *pszFile, int32_t lLine) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPTRACE_H */

/* Process, thread and environment helpers: the program's name and directory,
 * process and thread ids, the temporary directory, the system version, the
 * date and time, time stamps and time arithmetic, sleeping, a beep, the last
 * system error, running other programs, pipes and thread control. */
#ifndef CPPROC_H
#define CPPROC_H

#include "cpbase.h"
#include "cpfio.h"

CP_EXTERN_C_BEGIN

/* A point in time, or (for TimeAdd) a duration whose year and month are
 * counts. Hundredths are 0 wherever the time comes from a calendar. */
typedef struct _CPTIME {
  uint16_t usYear;       /* full year, for example 1999 */
  uint8_t ucMonth;       /* 1 to 12 */
  uint8_t ucDay;         /* 1 to 31 */
  uint8_t ucHour;        /* 0 to 23 */
  uint8_t ucMinute;      /* 0 to 59 */
  uint8_t ucSecond;      /* 0 to 59 */
  uint8_t ucHundredths;  /* 0 to 99 */
} CPTIME, *PCPTIME;

/* Kinds of operating system (the numbers are fixed). */
#define CPOS_WIN3X   1
#define CPOS_WIN95   2
#define CPOS_WIN98   3
#define CPOS_WINNT   4
#define CPOS_WIN2000 5
#define CPOS_WINXP   6
#define CPOS_OS2     7
#define CPOS_LINUX   8
#define CPOS_SOLARIS 9
#define CPOS_AIX     11
#define CPOS_OS400   13

/* The running system. On Linux: kind 8, the kernel release's numbers
 * (for "6.8.0-45-generic": 6, 8, 0) and the whole release as service level. */
typedef struct _CPOSVERSION {
  int32_t lKind;
  int32_t lMajor;
  int32_t lMinor;
  int32_t lBuild;
  char szServiceLevel[128];
} CPOSVERSION, *PCPOSVERSION;

/* Flags of ProcExecute. */
#define PROC_EXEC_DIRECT 0x01u
#define PROC_EXEC_SHELL  0x02u

/* Start function of ThreadCreate. */
typedef void (*PFNCPTHREAD)(void *pArg);

/* Buffers with a size: a NULL buffer or a size of 0 or less gives
 * CPERR_ILLEGAL_PARAMETER, a result that does not fit with its terminator
 * CPERR_BUFFER_TOO_SMALL; nothing is ever written past the size.
 * Trace: only ProcQueryProgramDir (a buffer too small) and ProcExecute (no
 * memory for the shell's vector) write error records; every other failure
 * is only returned. NULL out-parameters give CPERR_ILLEGAL_PARAMETER. */

/* Full path of the running executable (not of this library); the system's
 * error mapped when it cannot be had. */
CPAPI CPRC ProcQueryModuleName(char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;
/* Directory of the running executable, without a trailing separator (the
 * root keeps its own). */
CPAPI CPRC ProcQueryProgramDir(char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;
/* Full path of the running executable without its extension. Writes no
 * trace record when the name cannot be queried; returns that code. */
CPAPI CPRC ProcQueryProgramPath(char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;
/* The id of the calling process. */
CPAPI CPRC ProcQueryProcessId(uint32_t *pulPid) CP_NOEXCEPT;
/* The value of "TMP", else of "TEMP", else ".", with the rest of the buffer
 * filled with NULs. A value that does not fit with its terminator gives
 * CPERR_BUFFER_TOO_SMALL and an all-NUL buffer. */
CPAPI CPRC ProcQueryTempDir(char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;
/* Clears the record and fills in the running system (see CPOSVERSION); the
 * system's error mapped when it cannot be asked. */
CPAPI CPRC ProcQueryOsVersion(CPOSVERSION *pVersion) CP_NOEXCEPT;

/* The calling thread's last system error number (errno). */
CPAPI uint32_t ProcLastSystemError(void) CP_NOEXCEPT;
/* Writes the system's text for an error number (truncated to the buffer,
 * always terminated) and returns its length; 0 for a NULL buffer or a size
 * of 0 or less. */
CPAPI int32_t ProcSystemErrorText(uint32_t ulError, char *pszBuffer, int32_t cbBuffer) CP_NOEXCEPT;

/* Suspends the calling thread for the time (signals do not cut it short);
 * always CP_OK. */
CPAPI CPRC ProcSleep(uint32_t ulMilliseconds) CP_NOEXCEPT;
/* Rings the terminal's bell (the frequency cannot be chosen) and waits for
 * the duration. A frequency outside 37 to 32767 Hz gives
 * CPERR_ILLEGAL_PARAMETER; without a controlling terminal CPERR_NOT_SUPPORTED. */
CPAPI CPRC ProcBeep(uint32_t ulFrequency, uint32_t ulDuration) CP_NOEXCEPT;

/* Runs the program apszArgs[0] (searched along PATH) with the NULL-terminated
 * vector as its arguments and waits for it. The result is its exit code
 * (128 plus the signal's number when a signal ended it); if it cannot be
 * started, the error number goes to *plErrno (when given) and the result is
 * CPERR_ERROR. PROC_EXEC_DIRECT starts the program itself. PROC_EXEC_SHELL
 * lets the command interpreter (/bin/sh) run it, so that its built-in
 * commands can be named too; the arguments are passed as they are, never
 * re-read as a command line, and a missing program gives the interpreter's
 * exit code 127. Neither flag: CPERR_ILLEGAL_USAGE; no program:
 * CPERR_ILLEGAL_PARAMETER. */
CPAPI int32_t ProcExecute(uint32_t flFlags, char *const apszArgs[], int32_t *plErrno) CP_NOEXCEPT;

/* Creates an anonymous pipe (close-on-exec; the size is a hint for its
 * capacity). With fStdout set the write end also becomes standard output
 * (descriptor 1), otherwise the read end becomes standard input
 * (descriptor 0). The ends go to the outs that were given (-1 for one not
 * created); an end without an out is closed after the redirection. Both outs
 * NULL or a size of 0 or less: CPERR_ILLEGAL_PARAMETER; any failure of the
 * system: CPERR_OUT_OF_RESOURCES. */
CPAPI CPRC ProcCreatePipe(int32_t fStdout, int32_t lSize, HCPFILE *phRead, HCPFILE *phWrite) CP_NOEXCEPT;

/* Date and time (local time); CPERR_ERROR when the calendar fails. */
/* Fills year, month and day and leaves the other fields. */
CPAPI CPRC ProcQueryDate(CPTIME *pTime) CP_NOEXCEPT;
/* Writes hour, minute, second and hundredths to the four bytes at pucTime;
 * given &time.ucHour it completes a CPTIME. */
CPAPI CPRC ProcQueryTimeOfDay(uint8_t *pucTime) CP_NOEXCEPT;
/* The whole current time, hundredths 0. */
CPAPI CPRC TimeQueryNow(CPTIME *pTime) CP_NOEXCEPT;
/* Writes "YYYYMMDDhhmmsshh" (16 digits and a NUL; the buffer must hold 17
 * bytes) and returns 16. A field beyond its digits is written as its largest
 * value (9999 or 99), so the stamp never grows and order is kept. NULL
 * arguments give 0 (and an empty string when the buffer is given). */
CPAPI int32_t TimeFormatStamp(char *pszBuffer, const CPTIME *pTime) CP_NOEXCEPT;
/* Negative when the first is earlier, 0 when equal, positive when later. */
CPAPI int32_t TimeCompare(const CPTIME *pFirst, const CPTIME *pSecond) CP_NOEXCEPT;
/* First minus second in whole seconds; CPERR_ILLEGAL_PARAMETER for a time
 * outside the years 1970 to 2037. */
CPAPI CPRC TimeDiffSeconds(const CPTIME *pFirst, const CPTIME *pSecond, double *pdSeconds) CP_NOEXCEPT;
/* Adds the duration field by field and normalises through the calendar;
 * CPERR_ILLEGAL_PARAMETER when the result cannot be represented. */
CPAPI CPRC TimeAdd(CPTIME *pResult, const CPTIME *pTime, const CPTIME *pDuration) CP_NOEXCEPT;

/* Threads. Ids are the system's thread ids (gettid). ThreadWait knows the
 * threads that ThreadCreate started; for others it returns CPERR_NOT_FOUND. */
/* Starts a thread that calls pfnStart(pArg) with a stack of at least cbStack
 * bytes (0: the system's default) and stores its id in *pulTid (optional)
 * once it runs. NULL pfnStart: CPERR_ILLEGAL_PARAMETER; CPERR_ERROR when it
 * cannot be started. */
CPAPI CPRC ThreadCreate(uint32_t *pulTid, PFNCPTHREAD pfnStart, uint32_t cbStack, void *pArg) CP_NOEXCEPT;
/* The id of the calling thread. */
CPAPI CPRC ThreadQueryId(uint32_t *pulTid) CP_NOEXCEPT;
/* The number the trace prints for the calling thread: its thread id. */
CPAPI int32_t ThreadQueryNumber(void) CP_NOEXCEPT;
/* fWait non-zero: waits for the thread to end; zero: CP_OK if it has ended,
 * CPERR_BUSY while it runs. Once CP_OK is returned the id is forgotten. The
 * calling thread's own id: CPERR_ILLEGAL_USAGE. */
CPAPI CPRC ThreadWait(uint32_t ulTid, int32_t fWait) CP_NOEXCEPT;
/* Acting on another thread without its agreement cannot be done safely with
 * POSIX threads (a thread stopped or cancelled while it holds a lock, a heap
 * lock included, blocks the whole process), so these return
 * CPERR_NOT_SUPPORTED. */
CPAPI CPRC ThreadSuspend(uint32_t ulTid) CP_NOEXCEPT;
CPAPI CPRC ThreadResume(uint32_t ulTid) CP_NOEXCEPT;
CPAPI CPRC ThreadKill(uint32_t ulTid) CP_NOEXCEPT;

CP_EXTERN_C_END

#endif /* CPPROC_H */

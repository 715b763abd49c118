// Naming of new key containers, and the check that ends the process after a failed platform step.
#pragma once

#include <afxwin.h>

class CQuenloDlg;

// A new sequential UUID as 36 upper-case characters (8-4-4-4-12, no braces); empty when no
// UUID could be made. `uuidBuffer`, when given, receives the 16 bytes of the UUID.
CString newContainerName(void *uuidBuffer = NULL);

// Returns at once when `success` is not 0. Otherwise writes the technical text made from
// `format` and its arguments to the log, shows `message` with the caption "ERROR", releases the
// pickup's provider context, deletes the key backup (unless the certificate has been received:
// then the backup is the only copy of the issued certificate's key) and ends the process with
// exit code 1.
void checkResult(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The same check for a platform step that reports its error through GetLastError (checkLastError)
// or the run-time library's errno (checkErrno). Pass the step's result straight from the call:
// the error code is read first thing in here, after every argument has been evaluated, so it
// cannot be read before the call it reports. The log line is `format` with its arguments,
// followed by ": " and the code. The other arguments must be plain values (no platform calls).
void checkLastError(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
void checkErrno(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

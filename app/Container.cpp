/*
 * Names new key containers after sequential UUIDs, and ends the process when a checked platform
 * step fails. The three check functions differ only in where the error code comes from. Each hands
 * its variadic arguments to endWithCode, which builds the log text and passes it to endPickup.
 * endPickup logs, shows the message, releases the provider context, deletes the backup unless the
 * certificate has arrived, and exits with code 1.
 */
#include "Container.h"

#include "QuenloDlg.h"

#include <applog.h>
#include <rpc.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

CString newContainerName(void *uuidBuffer)
{
    CString name;
    UUID temporary;
    // Without a caller buffer the UUID lands in a local, and only its text leaves the function.
    UUID *uuid = uuidBuffer != NULL ? static_cast<UUID *>(uuidBuffer) : &temporary;
    if (UuidCreateSequential(uuid) == RPC_S_OK) {
        RPC_CSTR text = NULL;
        // If either call fails, `name` stays empty, so a caller gets no partial text.
        if (UuidToStringA(uuid, &text) == RPC_S_OK && text != NULL) {
            name = reinterpret_cast<const char *>(text);
            name.MakeUpper();
            // Freed only after the text has been copied into `name`.
            RpcStringFreeA(&text);
        }
    }
    return name;
}

namespace {

// Logs the technical text, tells the user and ends the process (see checkResult).
[[noreturn]] void endPickup(CQuenloDlg *dlg, const CString &message, const char *text)
{
    logMessage("%s", text);
    dlg->MessageBox(message, "ERROR", MB_ICONERROR);
    dlg->releaseContext();
    if (!dlg->m_certificateReceived && !dlg->m_backupPath.IsEmpty())
        DeleteFileA(dlg->m_backupPath);
    std::exit(1);
}

// The technical text of a failed step: `format` with its arguments, and ": <code>" when the step
// reported one.
[[noreturn]] void endWithCode(CQuenloDlg *dlg, const CString &message, bool withCode, long code,
                              const char *format, va_list args)
{
    char text[1024];
    // vsnprintf returns the length it wanted to write. When the text was cut or formatting failed,
    // no code is appended: a 1100-character message gives length 1100, which is at least 1024, so
    // the ": 5" is dropped.
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    if (withCode && length >= 0 && static_cast<size_t>(length) < sizeof(text))
        std::snprintf(text + length, sizeof(text) - length, ": %ld", code);
    endPickup(dlg, message, text);
}

}  // namespace

void checkResult(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
{
    if (success)
        return;
    va_list args;
    va_start(args, format);
    endWithCode(dlg, message, false, 0, format, args);
}

void checkLastError(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
{
    // Read before `success` is tested, so nothing run inside this function can overwrite the code
    // first.
    const DWORD error = GetLastError();
    if (success)
        return;
    va_list args;
    va_start(args, format);
    endWithCode(dlg, message, true, static_cast<int>(error), format, args);
}

void checkErrno(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
{
    // errno is read first for the same reason.
    const int error = errno;
    if (success)
        return;
    va_list args;
    va_start(args, format);
    endWithCode(dlg, message, true, error, format, args);
}

#include "Container.h"

#include "QuenloDlg.h"

#include <applog.h>
#include <rpc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

CString newContainerName(void *uuidBuffer)
{
    CString name;
    UUID temporary;
    UUID *uuid = uuidBuffer != NULL ? static_cast<UUID *>(uuidBuffer) : &temporary;
    if (UuidCreateSequential(uuid) == RPC_S_OK) {
        RPC_CSTR text = NULL;
        if (UuidToStringA(uuid, &text) == RPC_S_OK && text != NULL) {
            name = reinterpret_cast<const char *>(text);
            name.MakeUpper();
            RpcStringFreeA(&text);
        }
    }
    return name;
}

void checkResult(CQuenloDlg *dlg, BOOL success, const CString &message, const char *format, ...)
{
    if (success)
        return;

    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    logMessage("%s", text);
    dlg->MessageBox(message, "ERROR", MB_ICONERROR);
    dlg->releaseContext();
    if (!dlg->m_certificateReceived && !dlg->m_backupPath.IsEmpty())
        DeleteFileA(dlg->m_backupPath);
    std::exit(1);
}

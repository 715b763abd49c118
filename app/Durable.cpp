#include "Durable.h"

#include <windows.h>

CString flushFolder(const CString &folder)
{
    CString failed;
    HANDLE handle = CreateFileA(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failed.Format("CreateFile(%s): %d", (LPCSTR)folder, (int)error);
        return failed;
    }
    const BOOL flushed = FlushFileBuffers(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!flushed)
        failed.Format("FlushFileBuffers(%s): %d", (LPCSTR)folder, (int)error);
    return failed;
}

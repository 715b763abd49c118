/*
 * Writes file contents and folder entries through to the disk, reporting a failure as log text
 * rather than ending the process. writeToDisk runs write, flush, optional truncation and commit,
 * stopping at the first failing step and always closing. flushFile and flushFolder share `flush`,
 * which opens the path with the access and flags each needs, flushes it and closes it. folderOf
 * names the folder whose entry must be flushed after a file is created there.
 */
#include "Durable.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Opens `path` as the platform opens a file or a folder to be flushed, and flushes it.
CString flush(const CString &path, DWORD access, DWORD flags)
{
    CString failed;
    HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, flags, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failed.Format("CreateFile(%s): %d", (LPCSTR)path, (int)error);
        return failed;
    }
    const BOOL flushed = FlushFileBuffers(handle);
    // Each error is read right after its own call, because CloseHandle may overwrite it; a flush
    // failure is reported ahead of a close failure.
    const DWORD error = GetLastError();
    const BOOL closed = CloseHandle(handle);
    const DWORD closeError = GetLastError();
    if (!flushed)
        failed.Format("FlushFileBuffers(%s): %d", (LPCSTR)path, (int)error);
    else if (!closed)
        failed.Format("CloseHandle(%s): %d", (LPCSTR)path, (int)closeError);
    return failed;
}

}  // namespace

CString writeToDisk(const CString &path, const BYTE *data, DWORD size, bool intoReservation)
{
    CString failed;
    // "r+b" keeps the existing bytes and length, so reserved space is reused, but it fails when
    // the file does not exist; "wb" empties the file first.
    FILE *file = fopen(path, intoReservation ? "r+b" : "wb");
    if (file == NULL) {
        const int error = errno;
        failed.Format("fopen(%s): %d", (LPCSTR)path, error);
        return failed;
    }
    const char *step = NULL;
    int error = 0;
    if (fwrite(data, 1, size, file) != size) {
        error = errno;
        step = "fwrite";
    } else if (fflush(file) != 0) {
        error = errno;
        step = "fflush";
    } else if (intoReservation && (error = _chsize_s(_fileno(file), size)) != 0) {
        step = "_chsize_s";
    } else if (_commit(_fileno(file)) != 0) {
        error = errno;
        step = "_commit";
    }
    // The stream is closed once, after a failed step as well.
    const int closed = fclose(file);
    // A close failure is reported only when no earlier step failed, so the first error wins.
    if (closed != 0 && step == NULL) {
        error = errno;
        step = "fclose";
    }
    if (step != NULL)
        failed.Format("%s(%s): %d", step, (LPCSTR)path, error);
    return failed;
}

CString folderOf(const CString &path)
{
    const int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
    if (slash < 0)
        return ".";
    // "C:\a.p12" gives "C:\", "\a" gives "\", "d\a" gives "d".
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    return path.Left(root ? slash + 1 : slash);
}

CString flushFile(const CString &path)
{
    // FlushFileBuffers needs a handle opened with write access.
    return flush(path, GENERIC_READ | GENERIC_WRITE, 0);
}

CString flushFolder(const CString &folder)
{
    // CreateFile opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    return flush(folder, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
}

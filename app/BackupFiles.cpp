/*
 * Builds the names of the files beside a key backup by swapping the extension after the last dot,
 * and provides the file steps used on them: reading a certificate whole, comparing two files,
 * spotting reserved space that was never filled, listing a folder, and moving a file to a name
 * without overwriting. keepAs settles a name that is already taken through sameBytes, which in
 * turn relies on readCertificateFile's size limit.
 */
#include "BackupFiles.h"

#include <applog.h>
#include <durable.h>

#include <algorithm>
#include <cstring>

namespace {

// A certificate file is a few kilobytes; anything far larger is no certificate of ours.
const DWORD kLargestCertificateFile = 1024 * 1024;

// The same file name with another extension.
CString withExtension(const CString &path, const char *extension)
{
    // Only the part after the last dot is replaced, so "a.b.new" becomes "a.b.cer"; a name with no
    // dot gets the extension appended.
    const int dot = path.ReverseFind('.');
    return (dot >= 0 ? path.Left(dot) : path) + extension;
}

}  // namespace

const char kBackupExtension[] = ".bin";
const char kKeptCertificateExtension[] = ".cer";
const char kReservationExtension[] = ".new";
const char kAsideExtension[] = ".old";
const char kTemporaryCertificateName[] = "tempCert.cer";

CString keptCertificateOf(const CString &backupPath)
{
    return withExtension(backupPath, kKeptCertificateExtension);
}

CString reservationOf(const CString &backupPath)
{
    return withExtension(backupPath, kReservationExtension);
}

CString asideOf(const CString &backupPath)
{
    return withExtension(backupPath, kAsideExtension);
}

CString backupOf(const CString &besidePath)
{
    return withExtension(besidePath, kBackupExtension);
}

CString temporaryCertificateIn(const CString &folder)
{
    return folder + "\\" + kTemporaryCertificateName;
}

bool notFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD readCertificateFile(const CString &path, std::vector<BYTE> &bytes)
{
    HANDLE file = CreateFileA(path, FILE_READ_DATA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD result = 0;
    const DWORD size = GetFileSize(file, NULL);
    if (size == INVALID_FILE_SIZE) {
        result = GetLastError();
    } else if (size > 0 && size <= kLargestCertificateFile) {
        bytes.resize(size);
        DWORD done = 0;
        if (!ReadFile(file, bytes.data(), size, &done, NULL))
            result = GetLastError();
        else if (done != size)
            result = ERROR_HANDLE_EOF;
    }
    CloseHandle(file);
    return result;
}

bool sameBytes(const CString &a, const CString &b)
{
    std::vector<BYTE> first, second;
    // Two empty or oversized files both read as 0 with no bytes; the emptiness check keeps them
    // from counting as equal.
    return readCertificateFile(a, first) == 0 && readCertificateFile(b, second) == 0 && !first.empty() &&
           first == second;
}

bool unfilled(const CString &path)
{
    HANDLE file = CreateFileA(path, FILE_READ_DATA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool zeros = true;
    BYTE buffer[4096];
    DWORD done = 0;
    BOOL read;
    // The loop stops at the first buffer holding a nonzero byte, at end of file (done is 0), or on
    // a failed read, and a failed read yields false. An empty file yields true.
    while ((read = ReadFile(file, buffer, sizeof(buffer), &done, NULL)) && done > 0 && zeros)
        zeros = std::all_of(buffer, buffer + done, [](BYTE b) { return b == 0; });
    CloseHandle(file);
    return read && zeros;
}

bool hasExtension(const CString &name, const char *extension)
{
    const int dot = name.ReverseFind('.');
    return dot >= 0 && name.Mid(dot) == extension;
}

std::vector<CString> filesOf(const CString &folder, const char *extension)
{
    std::vector<CString> names;
    CFileFind finder;
    BOOL more = finder.FindFile(folder + "\\*" + (*extension != '\0' ? extension : ".*"));
    while (more) {
        more = finder.FindNextFile();
        names.push_back(finder.GetFileName());
    }
    // strcmp compares bytes, so the order is case-sensitive and ignores the locale: "B.cer" sorts
    // before "a.cer".
    std::sort(names.begin(), names.end(),
              [](const CString &a, const CString &b) { return std::strcmp(a, b) < 0; });
    return names;
}

CString keepAs(const CString &from, const CString &kept)
{
    CString failed;
    // MoveFileA fails when `kept` exists, so nothing there is replaced; after a successful move
    // only the folder is flushed, to record the new name.
    if (MoveFileA(from, kept))
        return flushFolder(folderOf(kept).c_str()).c_str();
    const DWORD error = GetLastError();
    // Only an existing `kept` holding identical bytes allows `from` to be removed.
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || !sameBytes(from, kept)) {
        // Another file at the kept name is never overwritten.
        failed.Format("MoveFile(%s, %s): %d", (LPCSTR)from, (LPCSTR)kept, (int)error);
        return failed;
    }
    // `kept` and its folder are flushed before `from` is deleted, so a crash between these steps
    // still leaves one copy on the disk.
    failed = flushFile(kept).c_str();
    if (failed.IsEmpty())
        failed = flushFolder(folderOf(kept).c_str()).c_str();
    if (failed.IsEmpty() && !DeleteFileA(from)) {
        const DWORD deleteError = GetLastError();
        failed.Format("DeleteFile(%s): %d", (LPCSTR)from, (int)deleteError);
    }
    if (failed.IsEmpty())
        logMessage("%s already held as %s; the copy removed", (LPCSTR)from, (LPCSTR)kept);
    return failed;
}

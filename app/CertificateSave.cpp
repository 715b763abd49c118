// The issued certificate reaches the disk before anything relies on it. Before the request is
// sent, the pickup takes room for the certificate on the disk beside its key backup; at the
// answer the certificate is written into that room and only then named, tempCert.cer when no
// other copy of the program holds that name, else its own name beside its backup.
#include "QuenloDlg.h"

#include "BackupFiles.h"
#include "Container.h"
#include "resource.h"

#include <applog.h>
#include <durable.h>

namespace {

// Room for any certificate the server may send, taken on the disk before the call.
const LONG kReservedSpace = 64 * 1024;

}  // namespace

CString CQuenloDlg::reservationPath()
{
    return m_backupPath.IsEmpty() ? CString() : reservationOf(m_backupPath);
}

void CQuenloDlg::reserveCertificateSpace()
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);
    const CString folder = backupFolder();

    // What pickups that ended before their certificate was named left in their reservations.
    for (const CString &name : filesOf(folder, kReservationExtension)) {
        const CString path = folder + "\\" + name;
        if (path != reservationPath())
            settleReservation(path);
    }

    // The space is taken for real, so that no write at the answer can find the disk full.
    const CString reservation = reservationPath();
    HANDLE file = CreateFileA(reservation, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    checkLastError(this, file != INVALID_HANDLE_VALUE, failure, "CreateFile(%s)", (LPCSTR)reservation);
    const char *step = NULL;
    if (SetFilePointer(file, kReservedSpace, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        step = "SetFilePointer";
    else if (!SetEndOfFile(file))
        step = "SetEndOfFile";
    else if (!FlushFileBuffers(file))
        step = "FlushFileBuffers";
    DWORD error = step != NULL ? GetLastError() : 0;
    if (!CloseHandle(file) && step == NULL) {
        error = GetLastError();
        step = "CloseHandle";
    }
    if (step != NULL) {
        // No call is made: nothing of this pickup is worth keeping but its key's backup, which
        // the fatal ending removes as well.
        DeleteFileA(reservation);
        checkResult(this, FALSE, failure, "%s(%s): %d", step, (LPCSTR)reservation, (int)error);
    }
    // The backup's name and the reservation's on the disk before the request leaves.
    const CString failed = flushFolder(folder).c_str();
    if (!failed.IsEmpty()) {
        DeleteFileA(reservation);
        checkResult(this, FALSE, failure, "%s", (LPCSTR)failed);
    }
}

namespace {

// Takes the worthless file at `path` (tempCert.cer) away, and true when it went. Another copy
// may judge the same file and put its own certificate at that name before this one acts: the
// file is therefore first moved to a name only this pickup uses, judged again there, and removed
// only when it is still worthless. A certificate that came meanwhile goes back to its name, or
// beside its own backup when that name has been taken again.
bool takeAwayWorthless(CQuenloDlg &dlg, const CString &path)
{
    const CString aside = asideOf(dlg.m_backupPath);
    if (!MoveFileA(path, aside)) {
        const DWORD error = GetLastError();
        // Taken away by another copy first: the name is free, unless that copy names its own
        // certificate there, which the move of this one's then finds.
        if (notFound(error))
            return true;
        logMessage("%s stays: MoveFile(%s, %s): %d", (LPCSTR)path, (LPCSTR)path, (LPCSTR)aside, (int)error);
        return false;
    }
    DWORD lookupError = 0;
    const CString backup = dlg.backupOfCertificate(aside, &lookupError);
    if (backup.IsEmpty() && lookupError == 0) {
        if (!DeleteFileA(aside)) {
            const DWORD error = GetLastError();
            logMessage("DeleteFile(%s): %d", (LPCSTR)aside, (int)error);
        }
        return true;
    }
    // What another copy named there meanwhile.
    CString failed, kept;
    if (MoveFileA(aside, path)) {
        kept = path;
        failed = flushFolder(folderOf(path).c_str()).c_str();
    } else if (!backup.IsEmpty()) {
        kept = keptCertificateOf(backup);
        failed = keepAs(aside, kept);
    } else {
        const DWORD error = GetLastError();
        failed.Format("MoveFile(%s, %s): %d", (LPCSTR)aside, (LPCSTR)path, (int)error);
    }
    if (failed.IsEmpty())
        logMessage("%s was named by another copy meanwhile: kept as %s", (LPCSTR)path, (LPCSTR)kept);
    else
        logMessage("%s was named by another copy meanwhile: %s", (LPCSTR)path, (LPCSTR)failed);
    return false;
}

// Frees the name `path` (tempCert.cer) for the pickup's certificate: what an interrupted pickup
// left there is kept beside its backup, what is certainly worthless goes, and anything else
// stays. true when the name is free.
bool freeCertificateName(CQuenloDlg &dlg, const CString &path)
{
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (notFound(error))
            return true;
        logMessage("%s stays: GetFileAttributes: %d", (LPCSTR)path, (int)error);
        return false;
    }
    DWORD lookupError = 0;
    const CString backup = dlg.backupOfCertificate(path, &lookupError);
    if (backup.IsEmpty() && lookupError != 0) {
        logMessage("%s stays: the backup of its key could not be looked up: %d", (LPCSTR)path, (int)lookupError);
        return false;
    }
    // No certificate, or its key's backup is gone: nothing there can be installed.
    if (backup.IsEmpty())
        return takeAwayWorthless(dlg, path);
    const CString failed = dlg.keepInterruptedCertificate(path);
    if (!failed.IsEmpty()) {
        logMessage("%s", (LPCSTR)failed);
        return false;
    }
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES && notFound(GetLastError());
}

}  // namespace

bool CQuenloDlg::saveCertificate(CString &path, const BYTE *data, DWORD size, bool keepEarlier)
{
    const CString folder = folderOf(path).c_str();
    const CString reservation = reservationPath();
    const CString ownName = m_backupPath.IsEmpty() ? CString() : keptCertificateOf(m_backupPath);
    bool named = false;   // the certificate is in its file under its name
    for (;;) {
        CString failed;
        if (!named) {
            if (keepEarlier && !ownName.IsEmpty() && path != ownName && !freeCertificateName(*this, path)) {
                logMessage("%s is not free: the certificate goes to %s", (LPCSTR)path, (LPCSTR)ownName);
                path = ownName;
            }
            if (reservation.IsEmpty()) {
                failed = writeToDisk(path, data, size, false).c_str();
            } else {
                // Written where the space was taken; the name comes only with the certificate in it.
                const bool reserved = GetFileAttributesA(reservation) != INVALID_FILE_ATTRIBUTES;
                failed = writeToDisk(reservation, data, size, reserved).c_str();
                if (failed.IsEmpty() && !MoveFileA(reservation, path)) {
                    DWORD error = GetLastError();
                    // Taken meanwhile by another copy's pickup: this one goes to its own name.
                    if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && path != ownName) {
                        logMessage("%s was taken meanwhile: the certificate goes to %s", (LPCSTR)path,
                                   (LPCSTR)ownName);
                        path = ownName;
                        if (MoveFileA(reservation, path))
                            error = 0;
                        else
                            error = GetLastError();
                    }
                    if (error != 0)
                        failed.Format("MoveFile(%s, %s): %d", (LPCSTR)reservation, (LPCSTR)path, (int)error);
                }
            }
            named = failed.IsEmpty();
        }
        if (failed.IsEmpty())
            failed = flushFolder(folder).c_str();
        if (failed.IsEmpty())
            return true;
        logMessage("%s", (LPCSTR)failed);
        if (MessageBox(loadString(IDS_CERT_WRITE_RETRY), loadString(IDS_ERROR_CAPTION), MB_RETRYCANCEL | MB_ICONERROR)
            != IDRETRY)
            break;
    }
    handOverUnsavedCertificate(path, data, size, named);
    return false;
}

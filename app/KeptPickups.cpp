// What interrupted pickups left, settled and offered when the program starts. Once the server
// has issued a certificate its order is used up, and the certificate with the key backup is the
// only way to the user's certificate: what a pickup that ended after the answer left is kept
// beside its backup, never overwritten by a later pickup, and offered to be finished. What
// belongs to a backup that another copy of the program holds is left alone.
#include "QuenloDlg.h"

#include "BackupFiles.h"
#include "resource.h"

#include <applog.h>
#include <durable.h>

#include <algorithm>
#include <vector>

namespace {

// How many of the bytes a reservation holds are what was written into it: a certificate's DER
// encoding says its own length (the zeros after it are space never used); any other text ends
// at its last byte that is not zero.
DWORD writtenLength(const std::vector<BYTE> &bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0x30) {
        size_t header = 2;
        size_t length = bytes[1];
        if (length & 0x80) {
            const size_t digits = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < digits && 2 + i < bytes.size() && digits <= 3; ++i)
                length = (length << 8) | bytes[2 + i];
            header += digits;
        }
        const size_t end = header + length;
        if (end <= bytes.size() && std::all_of(bytes.begin() + end, bytes.end(), [](BYTE b) { return b == 0; }))
            return static_cast<DWORD>(end);
    }
    size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0)
        --end;
    return static_cast<DWORD>(end);
}

}  // namespace

void CQuenloDlg::settleReservation(const CString &path)
{
    // Under its backup's lock: the reservation of a pickup that another copy runs stays as it is.
    DWORD lockError = 0;
    HANDLE lock = lockBackup(backupOf(path), lockError);
    if (lock == INVALID_HANDLE_VALUE && !notFound(lockError))
        return;
    std::vector<BYTE> bytes;
    const DWORD readError = readCertificateFile(path, bytes);
    if (unfilled(path)) {
        // Space that no certificate filled (a refused call, a process ended during the call).
        if (DeleteFileA(path))
            logMessage("Space reserved by an ended pickup freed: %s", (LPCSTR)path);
    } else if (lock != INVALID_HANDLE_VALUE && readError == 0 && !bytes.empty()) {
        // A certificate written into it by a pickup that ended before it was named: it becomes
        // a kept one beside its backup, cut to what was written, and is offered as such.
        CString failed = writeToDisk(path, bytes.data(), writtenLength(bytes), true).c_str();
        if (failed.IsEmpty())
            failed = keepAs(path, keptCertificateOf(path));
        if (failed.IsEmpty())
            logMessage("Certificate written by an interrupted pickup kept as %s", (LPCSTR)keptCertificateOf(path));
        else
            logMessage("%s stays: %s", (LPCSTR)path, (LPCSTR)failed);
    }
    // A filled one without its backup holds nothing installable; it stays for support.
    unlockBackup(lock);
}

CString CQuenloDlg::keepInterruptedCertificate(const CString &certPath)
{
    CString failed;
    DWORD lookupError = 0;
    const CString backup = backupOfCertificate(certPath, &lookupError);
    if (backup.IsEmpty()) {
        // Without its backup a certificate holds nothing installable; one whose backup could
        // not be looked up stays as it is.
        if (lookupError != 0)
            failed.Format("%s stays: the backup of its key could not be looked up: %d", (LPCSTR)certPath,
                          (int)lookupError);
        return failed;
    }
    // This pickup's own certificate is not an earlier one.
    if (backup == m_backupPath)
        return failed;
    // Held while the certificate moves: no other copy keeps, offers or finishes it meanwhile. A
    // pickup that another copy is running holds it already, and its files stay as they are.
    DWORD lockError = 0;
    HANDLE lock = lockBackup(backup, lockError);
    if (lock == INVALID_HANDLE_VALUE) {
        failed.Format("%s stays: LockFileEx(%s): %d", (LPCSTR)certPath, (LPCSTR)backup, (int)lockError);
        return failed;
    }
    const CString kept = keptCertificateOf(backup);
    failed = keepAs(certPath, kept);
    if (failed.IsEmpty())
        logMessage("Certificate of an interrupted pickup kept as %s", (LPCSTR)kept);
    unlockBackup(lock);
    return failed;
}

bool CQuenloDlg::certificatesKept()
{
    // A reservation may hold a certificate that was never named: it is looked at as well.
    for (const CString &name : filesOf(backupFolder()))
        if (hasExtension(name, kKeptCertificateExtension) || hasExtension(name, kReservationExtension))
            return true;
    return false;
}

void CQuenloDlg::finishInterruptedPickups()
{
    const CString folder = backupFolder();
    const CString temporary = kTemporaryCertificateName;
    for (const CString &name : filesOf(folder, kReservationExtension))
        settleReservation(folder + "\\" + name);
    std::vector<CString> names = filesOf(folder, kKeptCertificateExtension);
    if (std::find(names.begin(), names.end(), temporary) != names.end()) {
        const CString failed = keepInterruptedCertificate(folder + "\\" + temporary);
        if (!failed.IsEmpty())
            logMessage("%s", (LPCSTR)failed);
        names = filesOf(folder, kKeptCertificateExtension);
    }
    for (const CString &name : names) {
        const CString certPath = folder + "\\" + name;
        const CString backupPath = backupOfCertificate(certPath);
        // A pair only when the certificate's key is the backup's: the file carries the backup's
        // name. tempCert.cer and any other certificate are passed over.
        if (backupPath.IsEmpty() || keptCertificateOf(backupPath) != certPath)
            continue;
        // Taken before the question and held through the finishing: a pickup that another copy
        // runs or finishes is not offered here, and two copies never finish the same one.
        DWORD lockError = 0;
        HANDLE lock = lockBackup(backupPath, lockError);
        if (lock == INVALID_HANDLE_VALUE) {
            logMessage("%s not offered: LockFileEx(%s): %d", (LPCSTR)certPath, (LPCSTR)backupPath, (int)lockError);
            continue;
        }
        // Finished by another copy between the listing and the lock: gone.
        if (GetFileAttributesA(certPath) == INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesA(backupPath) == INVALID_FILE_ATTRIBUTES) {
            unlockBackup(lock);
            continue;
        }
        releaseBackupLock();
        m_backupLock = lock;
        finishInterruptedPickup(certPath, backupPath);
        releaseBackupLock();
    }
}


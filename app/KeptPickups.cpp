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

// A certificate ends in its signature, whose bytes are as good as random: a run of this many
// zeros at its end is room that the write never reached.
const size_t kUnwrittenRun = 8;

// Whether the bytes are printable text (base64, an error page): no certificate in DER ever is.
bool isText(const std::vector<BYTE> &bytes, size_t size)
{
    return std::all_of(bytes.begin(), bytes.begin() + size,
                       [](BYTE b) { return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n'; });
}

// The length of the one whole certificate that a reservation holds: its DER encoding says where
// it ends, only zeros (room never used) follow, and the bytes up to there decode as a
// certificate. 0 when it holds anything else, and `what` says what it holds.
DWORD wholeCertificateLength(const std::vector<BYTE> &bytes, CString &what)
{
    // The bytes up to the last that is not zero.
    size_t written = bytes.size();
    while (written > 0 && bytes[written - 1] == 0)
        --written;
    if (isText(bytes, written)) {
        what.Format("text of %zu characters, not DER", written);
        return 0;
    }
    // A certificate is a SEQUENCE, whose length follows in one byte, or in one to four bytes
    // after 0x81 to 0x84 (a longer form than DER's shortest, which the decoder accepts too).
    size_t header = 2;
    size_t length = bytes.size() >= 2 ? bytes[1] : 0;
    const size_t digits = length & 0x7F;
    if (bytes.size() < 2 || bytes[0] != 0x30 || ((length & 0x80) && (digits == 0 || digits > 4))) {
        what = "not DER";
        return 0;
    }
    if (length & 0x80) {
        if (header + digits > bytes.size()) {
            what = "not DER";
            return 0;
        }
        length = 0;
        for (size_t i = 0; i < digits; ++i)
            length = (length << 8) | bytes[header + i];
        header += digits;
    }
    const size_t end = header + length;
    if (end > bytes.size()) {
        what.Format("a cut certificate: its DER length says %zu bytes", end);
        return 0;
    }
    if (written > end) {
        what.Format("a DER element of %zu bytes with more than zeros after it", end);
        return 0;
    }
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(CQuenloDlg::kCertificateEncoding, bytes.data(), static_cast<DWORD>(end));
    if (certificate == NULL) {
        const DWORD error = GetLastError();
        if (end - written >= kUnwrittenRun)
            what.Format("a cut certificate: its DER length says %zu bytes, only the first %zu hold anything but zeros",
                        end, written);
        else
            what.Format("DER of %zu bytes that does not decode as a certificate: %d", end, (int)error);
        return 0;
    }
    CertFreeCertificateContext(certificate);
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
    } else if (lock != INVALID_HANDLE_VALUE) {
        // What a pickup that ended before naming its certificate wrote into it: one whole
        // certificate becomes a kept one beside its backup, cut to its length, and is offered as
        // such. Anything else stays as it is for support, never taken for a certificate.
        CString what;
        const DWORD length = readError == 0 && !bytes.empty() ? wholeCertificateLength(bytes, what) : 0;
        if (readError != 0) {
            logMessage("%s stays: it cannot be read: %d", (LPCSTR)path, (int)readError);
        } else if (bytes.empty()) {
            logMessage("%s stays: it is larger than any certificate", (LPCSTR)path);
        } else if (length == 0) {
            logMessage("%s stays: its %zu bytes are no whole certificate: %s", (LPCSTR)path, bytes.size(),
                       (LPCSTR)what);
        } else {
            CString failed = writeToDisk(path, bytes.data(), length, true).c_str();
            if (failed.IsEmpty())
                failed = keepAs(path, keptCertificateOf(path));
            if (failed.IsEmpty())
                logMessage("Certificate written by an interrupted pickup kept as %s",
                           (LPCSTR)keptCertificateOf(path));
            else
                logMessage("%s stays: %s", (LPCSTR)path, (LPCSTR)failed);
        }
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
    // A reservation may hold a certificate that was never named, and a file taken aside one that
    // another copy named: they are looked at as well.
    for (const CString &name : filesOf(backupFolder()))
        if (hasExtension(name, kKeptCertificateExtension) || hasExtension(name, kReservationExtension) ||
            hasExtension(name, kAsideExtension))
            return true;
    return false;
}

void CQuenloDlg::finishInterruptedPickups()
{
    const CString folder = backupFolder();
    const CString temporary = kTemporaryCertificateName;
    for (const CString &name : filesOf(folder, kReservationExtension))
        settleReservation(folder + "\\" + name);
    // What a pickup left by names that are not its certificate's own: tempCert.cer, and a file
    // it took away from there and had not yet judged again when it ended, which may be the
    // certificate another copy named tempCert.cer meanwhile. A certificate there goes beside its
    // own backup.
    std::vector<CString> names = filesOf(folder, kKeptCertificateExtension);
    std::vector<CString> elsewhere = filesOf(folder, kAsideExtension);
    if (std::find(names.begin(), names.end(), temporary) != names.end())
        elsewhere.push_back(temporary);
    for (const CString &name : elsewhere) {
        const CString failed = keepInterruptedCertificate(folder + "\\" + name);
        if (!failed.IsEmpty())
            logMessage("%s", (LPCSTR)failed);
    }
    if (!elsewhere.empty())
        names = filesOf(folder, kKeptCertificateExtension);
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


// Once the server has issued the certificate, its order is used up: the certificate and the key
// backup are then the only way to the user's certificate. Here the certificate reaches the disk
// before anything relies on it, what an interrupted pickup left is never overwritten by a later
// one, and such a pickup can be finished when the program starts again. A pickup's files are its
// own while it runs: another copy of the program on the same computer keeps its hands off them.
#include "QuenloDlg.h"

#include "Container.h"
#include "Durable.h"
#include "SelectPassword.h"
#include "resource.h"

#include <afx.h>
#include <applog.h>
#include <codecs.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A certificate file is a few kilobytes; anything far larger is no certificate of ours.
const DWORD kLargestCertificateFile = 1024 * 1024;

// Room for any certificate the server may send, taken on the disk before the call.
const LONG kReservedSpace = 64 * 1024;

const char kTemporaryName[] = "tempCert.cer";

// The same file name with another extension (".bin" to ".cer", ".new").
CString withExtension(const CString &path, const char *extension)
{
    const int dot = path.ReverseFind('.');
    return (dot >= 0 ? path.Left(dot) : path) + extension;
}

// The lock's range lies beyond the end of any backup: where locks are mandatory, the backup's
// own bytes stay readable through other handles (the installation reads it with one).
OVERLAPPED lockRange()
{
    OVERLAPPED range;
    std::memset(&range, 0, sizeof(range));
    range.OffsetHigh = 1;
    return range;
}

// The whole file, read without following a link at its name. 0 when read, with no bytes when it
// is empty or too large to be a certificate; else the error of the step that failed.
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

bool notFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the two files hold the same bytes; false when either cannot be read.
bool sameBytes(const CString &a, const CString &b)
{
    std::vector<BYTE> first, second;
    return readCertificateFile(a, first) == 0 && readCertificateFile(b, second) == 0 && !first.empty() &&
           first == second;
}

// Whether the file holds nothing but zeros: space reserved that no certificate filled. false
// when it cannot be read.
bool unfilled(const CString &path)
{
    HANDLE file = CreateFileA(path, FILE_READ_DATA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool zeros = true;
    BYTE buffer[4096];
    DWORD done = 0;
    BOOL read;
    while ((read = ReadFile(file, buffer, sizeof(buffer), &done, NULL)) && done > 0 && zeros)
        zeros = std::all_of(buffer, buffer + done, [](BYTE b) { return b == 0; });
    CloseHandle(file);
    return read && zeros;
}

// The files of the backup folder whose names match `pattern` ("*.cer"), by name; a missing
// folder has none. One listing.
std::vector<CString> filesOf(const CString &folder, const char *pattern)
{
    std::vector<CString> names;
    CFileFind finder;
    BOOL more = finder.FindFile(folder + "\\" + pattern);
    while (more) {
        more = finder.FindNextFile();
        names.push_back(finder.GetFileName());
    }
    std::sort(names.begin(), names.end(),
              [](const CString &a, const CString &b) { return std::strcmp(a, b) < 0; });
    return names;
}

std::vector<CString> certificateFiles(const CString &folder)
{
    return filesOf(folder, "*.cer");
}

// Gives the file at `from` the name `kept` without replacing anything there, and flushes their
// folder; a copy already at `kept` with the same bytes makes `from` go, once the kept one is
// known to be on the disk. Empty when done, else the log text of why `from` stays.
CString keepAs(const CString &from, const CString &kept)
{
    CString failed;
    if (MoveFileA(from, kept))
        return flushFolder(folderOf(kept));
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || !sameBytes(from, kept)) {
        // Another file at the kept name is never overwritten.
        failed.Format("MoveFile(%s, %s): %d", (LPCSTR)from, (LPCSTR)kept, (int)error);
        return failed;
    }
    failed = flushFile(kept);
    if (failed.IsEmpty())
        failed = flushFolder(folderOf(kept));
    if (failed.IsEmpty() && !DeleteFileA(from)) {
        const DWORD deleteError = GetLastError();
        failed.Format("DeleteFile(%s): %d", (LPCSTR)from, (int)deleteError);
    }
    if (failed.IsEmpty())
        logMessage("%s already held as %s; the copy removed", (LPCSTR)from, (LPCSTR)kept);
    return failed;
}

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

HANDLE CQuenloDlg::lockBackup(const CString &backupPath, DWORD &error)
{
    // Read access is all a lock needs; the backup may go while the handle is open.
    HANDLE file = CreateFileA(backupPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    OVERLAPPED range = lockRange();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        error = GetLastError();
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    error = 0;
    return file;
}

void CQuenloDlg::releaseBackupLock()
{
    if (m_backupLock == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED range = lockRange();
    UnlockFileEx(m_backupLock, 0, 1, 0, &range);
    CloseHandle(m_backupLock);
    m_backupLock = INVALID_HANDLE_VALUE;
}

CString CQuenloDlg::reservationPath()
{
    return m_backupPath.IsEmpty() ? CString() : withExtension(m_backupPath, ".new");
}

void CQuenloDlg::settleReservation(const CString &path)
{
    // Under its backup's lock: the reservation of a pickup that another copy runs stays as it is.
    DWORD lockError = 0;
    HANDLE lock = lockBackup(withExtension(path, ".bin"), lockError);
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
        CString failed = writeToDisk(path, bytes.data(), writtenLength(bytes), true);
        if (failed.IsEmpty())
            failed = keepAs(path, withExtension(path, ".cer"));
        if (failed.IsEmpty())
            logMessage("Certificate written by an interrupted pickup kept as %s", (LPCSTR)withExtension(path, ".cer"));
        else
            logMessage("%s stays: %s", (LPCSTR)path, (LPCSTR)failed);
    }
    // A filled one without its backup holds nothing installable; it stays for support.
    if (lock != INVALID_HANDLE_VALUE)
        CloseHandle(lock);
}

void CQuenloDlg::reserveCertificateSpace()
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);
    const CString folder = backupFolder();

    // What pickups that ended before their certificate was named left in their reservations.
    for (const CString &name : filesOf(folder, "*.new")) {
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
    const CString failed = flushFolder(folder);
    if (!failed.IsEmpty()) {
        DeleteFileA(reservation);
        checkResult(this, FALSE, failure, "%s", (LPCSTR)failed);
    }
}

namespace {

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
    if (backup.IsEmpty()) {
        // No certificate, or its key's backup is gone: nothing there can be installed.
        if (DeleteFileA(path))
            return true;
        const DWORD error = GetLastError();
        logMessage("DeleteFile(%s): %d", (LPCSTR)path, (int)error);
        return false;
    }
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
    const CString folder = folderOf(path);
    const CString reservation = reservationPath();
    const CString ownName = m_backupPath.IsEmpty() ? CString() : withExtension(m_backupPath, ".cer");
    bool named = false;   // the certificate is in its file under its name
    for (;;) {
        CString failed;
        if (!named) {
            if (keepEarlier && !ownName.IsEmpty() && path != ownName && !freeCertificateName(*this, path)) {
                logMessage("%s is not free: the certificate goes to %s", (LPCSTR)path, (LPCSTR)ownName);
                path = ownName;
            }
            if (reservation.IsEmpty()) {
                failed = writeToDisk(path, data, size, false);
            } else {
                // Written where the space was taken; the name comes only with the certificate in it.
                const bool reserved = GetFileAttributesA(reservation) != INVALID_FILE_ATTRIBUTES;
                failed = writeToDisk(reservation, data, size, reserved);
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
            failed = flushFolder(folder);
        if (failed.IsEmpty())
            return true;
        logMessage("%s", (LPCSTR)failed);
        if (MessageBox(loadString(IDS_CERT_WRITE_RETRY), loadString(IDS_ERROR_CAPTION), MB_RETRYCANCEL | MB_ICONERROR)
            != IDRETRY)
            break;
    }
    handOverUnsavedCertificate(path, data, size);
    return false;
}

CString CQuenloDlg::backupOfCertificate(const CString &certPath, DWORD *lookupError)
{
    DWORD ignored = 0;
    DWORD &error = lookupError != NULL ? *lookupError : ignored;
    error = 0;
    // A name that is not there costs one look, and the failure-injection seam of the file calls
    // that follow sees no extra call.
    if (GetFileAttributesA(certPath) == INVALID_FILE_ATTRIBUTES) {
        const DWORD missing = GetLastError();
        error = notFound(missing) ? 0 : missing;
        return CString();
    }
    std::vector<BYTE> bytes;
    const DWORD readError = readCertificateFile(certPath, bytes);
    // Empty, or too large for a certificate: certainly none.
    if (readError != 0 || bytes.empty()) {
        error = readError;
        return CString();
    }
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(kCertificateEncoding, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (certificate == NULL)
        return CString();

    // The certificate's key as a public-key blob, the form the backup's name is made from.
    std::vector<BYTE> blob;
    const DWORD decodeError = certificateKeyBlob(certificate, blob);
    CertFreeCertificateContext(certificate);
    if (decodeError != 0) {
        error = decodeError;
        return CString();
    }

    HCRYPTPROV provider = 0;
    CString name;
    DWORD nameError = 0;
    if (!CryptAcquireContextA(&provider, NULL, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        nameError = GetLastError();
    } else if (keyBackupName(provider, blob.data(), static_cast<DWORD>(blob.size()), name, nameError) != NULL) {
        name.Empty();
    }
    if (provider != 0)
        CryptReleaseContext(provider, 0);
    if (name.IsEmpty()) {
        error = nameError != 0 ? nameError : static_cast<DWORD>(NTE_FAIL);
        return CString();
    }

    const CString backup = backupFolder() + "\\" + name;
    if (GetFileAttributesA(backup) != INVALID_FILE_ATTRIBUTES)
        return backup;
    const DWORD backupError = GetLastError();
    error = notFound(backupError) ? 0 : backupError;
    return CString();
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
    const CString kept = withExtension(backup, ".cer");
    failed = keepAs(certPath, kept);
    if (failed.IsEmpty())
        logMessage("Certificate of an interrupted pickup kept as %s", (LPCSTR)kept);
    OVERLAPPED range = lockRange();
    UnlockFileEx(lock, 0, 1, 0, &range);
    CloseHandle(lock);
    return failed;
}

bool CQuenloDlg::certificatesKept()
{
    // A reservation may hold a certificate that was never named: it is looked at as well.
    for (const CString &name : filesOf(backupFolder(), "*.*")) {
        const int dot = name.ReverseFind('.');
        const CString extension = dot >= 0 ? name.Mid(dot) : CString();
        if (extension == ".cer" || extension == ".new")
            return true;
    }
    return false;
}

void CQuenloDlg::finishInterruptedPickups()
{
    const CString folder = backupFolder();
    const CString temporary = kTemporaryName;
    for (const CString &name : filesOf(folder, "*.new"))
        settleReservation(folder + "\\" + name);
    std::vector<CString> names = certificateFiles(folder);
    if (std::find(names.begin(), names.end(), temporary) != names.end()) {
        const CString failed = keepInterruptedCertificate(folder + "\\" + temporary);
        if (!failed.IsEmpty())
            logMessage("%s", (LPCSTR)failed);
        names = certificateFiles(folder);
    }
    for (const CString &name : names) {
        const CString certPath = folder + "\\" + name;
        const CString backupPath = backupOfCertificate(certPath);
        // A pair only when the certificate's key is the backup's: the file carries the backup's
        // name. tempCert.cer and any other certificate are passed over.
        if (backupPath.IsEmpty() || withExtension(backupPath, ".cer") != certPath)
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
            CloseHandle(lock);
            continue;
        }
        releaseBackupLock();
        m_backupLock = lock;
        finishInterruptedPickup(certPath, backupPath);
        releaseBackupLock();
    }
}

namespace {

// The day a FILETIME falls on in the user's time zone, as "d. m. yyyy"; empty when it has none.
CString localDate(const FILETIME &time)
{
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 100-nanosecond intervals since 1601; the run-time library counts seconds since 1970.
    const time_t seconds = static_cast<time_t>(ticks / 10000000ULL) - static_cast<time_t>(11644473600LL);
    struct tm day;
    CString text;
    if (ticks != 0 && localtime_s(&day, &seconds) == 0)
        text.Format("%d. %d. %d", day.tm_mday, day.tm_mon + 1, day.tm_year + 1900);
    return text;
}

// The question about one kept pickup: it names the certificate's holder (the subject's common
// name) and the day it was issued (the start of its validity), so that with more than one kept
// pickup the user knows which pass phrase to give.
CString finishQuestion(const CString &certPath)
{
    char holder[128];
    holder[0] = '\0';
    CString issued;
    std::vector<BYTE> bytes;
    if (readCertificateFile(certPath, bytes) == 0 && !bytes.empty()) {
        PCCERT_CONTEXT certificate = CertCreateCertificateContext(CQuenloDlg::kCertificateEncoding, bytes.data(),
                                                                  static_cast<DWORD>(bytes.size()));
        if (certificate != NULL) {
            CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_COMMON_NAME), holder,
                               sizeof(holder));
            holder[sizeof(holder) - 1] = '\0';
            issued = localDate(certificate->pCertInfo->NotBefore);
            CertFreeCertificateContext(certificate);
        }
    }
    CString question;
    question.Format(CQuenloDlg::loadString(IDS_FINISH_PICKUP_QUESTION), holder, (LPCSTR)issued);
    return question;
}

}  // namespace

void CQuenloDlg::finishInterruptedPickup(const CString &certPath, const CString &backupPath)
{
    if (MessageBox(finishQuestion(certPath), loadString(IDS_INFO_CAPTION), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    for (;;) {
        CString passPhrase;
        {
            CSelectPassword dialog(this, 1);
            dialog.DoModal();
            passPhrase = dialog.m_password;
        }
        // A cancelled pass phrase touches nothing: the question comes again at the next start.
        if (passPhrase.IsEmpty())
            break;
        m_passPhrase = passPhrase;
        m_backupPath = backupPath;
        // The backup is the only copy of the key: no ending deletes it before the PKCS#12 file
        // holds the key.
        m_certificateReceived = true;

        BeginWaitCursor();
        m_certPublicKey = NULL;
        const int installed = installCertificate(certPath);
        if (installed == 0) {
            RestoreWaitCursor();
            // Removes the certificate file and the backup once the PKCS#12 file is written.
            exportPfx(certPath);
            CertFreeCertificateContext(m_certContext);
            m_certContext = NULL;
        }
        delete[] m_certPublicKey;
        m_certPublicKey = NULL;
        EndWaitCursor();
        if (installed == 0 || !m_passPhraseRefused)
            break;
    }
    // The main dialog stays open for a pickup of its own, which starts from nothing.
    m_passPhrase.Empty();
    m_backupPath.Empty();
    m_certificateReceived = false;
}

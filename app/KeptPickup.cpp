// Once the server has issued the certificate, its order is used up: the certificate and the key
// backup are then the only way to the user's certificate. Here the certificate reaches the disk
// before anything relies on it, what an interrupted pickup left is never overwritten by a later
// one, and such a pickup can be finished when the program starts again.
#include "QuenloDlg.h"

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

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A certificate file is a few kilobytes; anything far larger is no certificate of ours.
const DWORD kLargestCertificateFile = 1024 * 1024;

// The bytes of `path` in the file and on the disk: every step is checked and its error read
// right after it. Empty on success, else the log text of the failed step with its error.
CString writeToDisk(const CString &path, const BYTE *data, DWORD size)
{
    CString failed;
    FILE *file = fopen(path, "wb");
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
    } else if (_commit(_fileno(file)) != 0) {
        error = errno;
        step = "_commit";
    }
    // The stream is closed once, after a failed step as well.
    const int closed = fclose(file);
    if (closed != 0 && step == NULL) {
        error = errno;
        step = "fclose";
    }
    if (step != NULL)
        failed.Format("%s(%s): %d", step, (LPCSTR)path, error);
    return failed;
}

// The whole file, read without following a link at its name. false when it is missing,
// unreadable, empty or too large to be a certificate.
bool readCertificateFile(const CString &path, std::vector<BYTE> &bytes)
{
    HANDLE file = CreateFileA(path, FILE_READ_DATA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = GetFileSize(file, NULL);
    bool read = size != INVALID_FILE_SIZE && size > 0 && size <= kLargestCertificateFile;
    if (read) {
        bytes.resize(size);
        DWORD done = 0;
        read = ReadFile(file, bytes.data(), size, &done, NULL) && done == size;
    }
    CloseHandle(file);
    return read;
}

// The certificate files of the backup folder, by name; a missing folder has none. One listing.
std::vector<CString> certificateFiles(const CString &folder)
{
    std::vector<CString> names;
    CFileFind finder;
    BOOL more = finder.FindFile(folder + "\\*.cer");
    while (more) {
        more = finder.FindNextFile();
        names.push_back(finder.GetFileName());
    }
    std::sort(names.begin(), names.end(),
              [](const CString &a, const CString &b) { return std::strcmp(a, b) < 0; });
    return names;
}

}  // namespace

bool CQuenloDlg::saveCertificate(const CString &path, const BYTE *data, DWORD size, bool keepEarlier)
{
    for (;;) {
        CString failed = keepEarlier ? keepInterruptedCertificate(path) : CString();
        if (failed.IsEmpty())
            failed = writeToDisk(path, data, size);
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

CString CQuenloDlg::backupOfCertificate(const CString &certPath)
{
    // A name that is not there costs one look, and the failure-injection seam of the file calls
    // that follow sees no extra call.
    if (GetFileAttributesA(certPath) == INVALID_FILE_ATTRIBUTES)
        return CString();
    std::vector<BYTE> bytes;
    if (!readCertificateFile(certPath, bytes))
        return CString();
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(kEncoding, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (certificate == NULL)
        return CString();

    // The certificate's key in the form the backup's name was made from: the public-key blob
    // with the key-exchange algorithm in its header.
    const CRYPT_BIT_BLOB &key = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    std::vector<BYTE> blob;
    DWORD blobSize = 0;
    BOOL decoded = CryptDecodeObject(kEncoding, RSA_CSP_PUBLICKEYBLOB, key.pbData, key.cbData, 0, NULL, &blobSize);
    if (decoded) {
        blob.resize(blobSize);
        decoded = CryptDecodeObject(kEncoding, RSA_CSP_PUBLICKEYBLOB, key.pbData, key.cbData, 0, blob.data(),
                                    &blobSize);
    }
    CertFreeCertificateContext(certificate);
    if (!decoded)
        return CString();

    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[20];
    DWORD digestSize = sizeof(digest);
    const bool hashed = CryptAcquireContextA(&provider, NULL, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)
                        && CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)
                        && CryptHashData(hash, blob.data(), blobSize, 0)
                        && CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0);
    if (hash != 0)
        CryptDestroyHash(hash);
    if (provider != 0)
        CryptReleaseContext(provider, 0);
    if (!hashed || digestSize != sizeof(digest))
        return CString();

    char hex[2 * sizeof(digest) + 1];
    toHexUpper(digestSize, digest, hex);
    const CString backup = appDataFolder() + "\\Kovrin\\Quenlo\\" + hex + ".bin";
    return GetFileAttributesA(backup) != INVALID_FILE_ATTRIBUTES ? backup : CString();
}

CString CQuenloDlg::keepInterruptedCertificate(const CString &certPath)
{
    const CString backup = backupOfCertificate(certPath);
    // Without its backup a certificate holds nothing installable; and this pickup's own
    // certificate is not an earlier one.
    if (backup.IsEmpty() || backup == m_backupPath)
        return CString();
    const CString kept = backup.Left(backup.GetLength() - 4) + ".cer";
    if (MoveFileA(certPath, kept)) {
        logMessage("Certificate of an interrupted pickup kept as %s", (LPCSTR)kept);
        return CString();
    }
    const DWORD error = GetLastError();
    CString failed;
    failed.Format("MoveFile(%s, %s): %d", (LPCSTR)certPath, (LPCSTR)kept, (int)error);
    return failed;
}

bool CQuenloDlg::certificatesKept()
{
    return !certificateFiles(appDataFolder() + "\\Kovrin\\Quenlo").empty();
}

void CQuenloDlg::finishInterruptedPickups()
{
    const CString folder = appDataFolder() + "\\Kovrin\\Quenlo";
    const CString temporary = "tempCert.cer";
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
        if (backupPath.IsEmpty() || backupPath.Left(backupPath.GetLength() - 4) + ".cer" != certPath)
            continue;
        finishInterruptedPickup(certPath, backupPath);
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
    if (readCertificateFile(certPath, bytes)) {
        PCCERT_CONTEXT certificate =
            CertCreateCertificateContext(kEncoding, bytes.data(), static_cast<DWORD>(bytes.size()));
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

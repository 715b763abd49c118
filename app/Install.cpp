// Installation of the issued certificate with its backed-up key, and the PKCS#12 export.
#include "QuenloDlg.h"

#include "Container.h"
#include "Wipe.h"
#include "resource.h"

#include <afxdlgs.h>
#include <applog.h>
#include <durable.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The PKCS#12 password holds at most this many characters (and its terminator).
const int kPfxPasswordUnits = 256;

// Replaces the extension of the path's file name by ".p12". A name without a "." gets ".p12"
// appended; a "." in a folder name is never taken for an extension.
CString withPfxExtension(const CString &path)
{
    const int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
    const int dot = path.ReverseFind('.');
    CString result = (dot > slash) ? path.Left(dot) : path;
    return result + ".p12";
}

// Releases the pickup's provider context (a token provider's context stays held) and forgets it
// either way.
void releaseProvider(CQuenloDlg &dlg)
{
    dlg.releaseContext();
    dlg.m_hProv = 0;
}

// Unmaps and closes the certificate file that the installation opened.
void closeCertificateFile(CQuenloDlg &dlg)
{
    UnmapViewOfFile(dlg.m_certView);
    dlg.m_certView = NULL;
    CloseHandle(dlg.m_hCertMapping);
    dlg.m_hCertMapping = NULL;
    CloseHandle(dlg.m_hCertFile);
    dlg.m_hCertFile = INVALID_HANDLE_VALUE;
}

// What a decrypted backup is, measured against the certificate's key. Only the certificate's
// own key, as the export ties it to the certificate (its signature key), is installed; any other
// key refuses the backup as the backup of another key.
enum class BackupKey {
    Certificate,          // the certificate's key, as a signature key
    Another,              // another key than the certificate's
    ExchangeKey,          // the certificate's key, marked as a key-exchange key
    CertificateKeyOther,  // the certificate's key is no RSA key marked rsaEncryption
    NoKey                 // no private-key blob at all
};

// Whether `blob` is a private-key blob (header, RSAPUBKEY "RSA2", then modulus, both primes,
// both exponents, coefficient and private exponent, each of its full size) and whether it is the
// certificate's key as the export needs it. A wrong pass phrase passes the padding check about
// once in 256 tries and leaves bytes of no form: that is NoKey, as a padding that fails.
// `certificateKeyError` receives the error of the certificate's key when it is of no use.
BackupKey keyOfBackup(const BYTE *blob, DWORD blobSize, PCCERT_CONTEXT certificate, DWORD &certificateKeyError)
{
    certificateKeyError = 0;
    const DWORD headerSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    if (blobSize < headerSize)
        return BackupKey::NoKey;
    BLOBHEADER header;
    RSAPUBKEY rsa;
    std::memcpy(&header, blob, sizeof(header));
    std::memcpy(&rsa, blob + sizeof(header), sizeof(rsa));
    const bool rsaAlgorithm = header.aiKeyAlg == CALG_RSA_SIGN || header.aiKeyAlg == CALG_RSA_KEYX;
    if (header.bType != PRIVATEKEYBLOB || header.bVersion != CUR_BLOB_VERSION || header.reserved != 0
        || !rsaAlgorithm || rsa.magic != 0x32415352 || rsa.bitlen == 0 || rsa.bitlen % 16 != 0
        || rsa.bitlen > 16384)
        return BackupKey::NoKey;
    // Modulus and private exponent of bitlen / 8 bytes, the five CRT parts of bitlen / 16.
    if (blobSize != headerSize + 9 * (rsa.bitlen / 16))
        return BackupKey::NoKey;

    // The certificate's key as a public-key blob: the same RSAPUBKEY, then the modulus.
    std::vector<BYTE> publicBlob;
    certificateKeyError = CQuenloDlg::certificateKeyBlob(certificate, publicBlob);
    if (certificateKeyError != 0)
        return BackupKey::CertificateKeyOther;
    if (publicBlob.size() < headerSize)
        return BackupKey::Another;
    RSAPUBKEY certificateRsa;
    std::memcpy(&certificateRsa, publicBlob.data() + sizeof(BLOBHEADER), sizeof(certificateRsa));
    const DWORD modulusSize = rsa.bitlen / 8;
    const bool same = certificateRsa.bitlen == rsa.bitlen && certificateRsa.pubexp == rsa.pubexp
                      && publicBlob.size() == headerSize + modulusSize
                      && std::memcmp(publicBlob.data() + headerSize, blob + headerSize, modulusSize) == 0;
    if (!same)
        return BackupKey::Another;
    // The blob's algorithm decides which of the container's keys the import makes it; the
    // certificate is tied to the signature key, and the export finds no other.
    return header.aiKeyAlg == CALG_RSA_SIGN ? BackupKey::Certificate : BackupKey::ExchangeKey;
}

}  // namespace

int CQuenloDlg::installCertificate(CString certPath)
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);
    const CString errorCaption = loadString(IDS_ERROR_CAPTION);
    m_certificateReceived = true;
    m_passPhraseRefused = false;

    m_hCertFile = INVALID_HANDLE_VALUE;
    m_hCertStore = NULL;
    m_hCertMapping = NULL;
    m_certView = NULL;
    m_certContext = NULL;

    m_hCertFile = CreateFileA(certPath, FILE_READ_DATA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (m_hCertFile == INVALID_HANDLE_VALUE) {
        MessageBox(loadString(IDS_CERT_FILE_OPEN), errorCaption, MB_ICONERROR);
        return -1;
    }

    m_hCertMapping = CreateFileMappingA(m_hCertFile, NULL, PAGE_READONLY, 0, 0, NULL);
    checkLastError(this, m_hCertMapping != NULL, failure, "CreateFileMapping");
    m_certView = MapViewOfFile(m_hCertMapping, FILE_MAP_READ, 0, 0, 0);
    checkLastError(this, m_certView != NULL, failure, "MapViewOfFile");

    const DWORD certSize = GetFileSize(m_hCertFile, NULL);
    m_certContext = CertCreateCertificateContext(kCertificateEncoding, static_cast<const BYTE *>(m_certView), certSize);
    if (m_certContext == NULL) {
        const DWORD decodeError = GetLastError();
        CString text;
        text.Format(loadString(IDS_CERT_DECODE), (LPCSTR)certPath, (int)decodeError);
        MessageBox(text, errorCaption, MB_ICONERROR);
        releaseProvider(*this);
        closeCertificateFile(*this);
        return -1;
    }

    // The second container receives the issued certificate's key; the key-generation container
    // stays as it is.
    const CString name = newContainerName();
    checkLastError(this, CryptAcquireContextA(&m_hProv, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET),
                   failure, "CryptAcquireContext");
    char containerName[1024];
    DWORD containerNameSize = sizeof(containerName);
    checkLastError(this,
                   CryptGetProvParam(m_hProv, PP_CONTAINER, reinterpret_cast<BYTE *>(containerName),
                                     &containerNameSize, 0),
                   failure, "CryptGetProvParam(PP_CONTAINER)");
    containerName[sizeof(containerName) - 1] = '\0';
    m_containerName = containerName;

    wchar_t wideContainer[1024];
    std::mbstowcs(wideContainer, containerName, 1023);
    wideContainer[1023] = L'\0';
    wchar_t wideProvider[] = L"Microsoft Enhanced Cryptographic Provider v1.0";
    CRYPT_KEY_PROV_INFO provInfo;
    std::memset(&provInfo, 0, sizeof(provInfo));
    provInfo.pwszContainerName = wideContainer;
    provInfo.pwszProvName = wideProvider;
    provInfo.dwProvType = PROV_RSA_FULL;
    provInfo.dwFlags = CERT_SET_KEY_CONTEXT_PROP_ID;
    provInfo.cProvParam = 0;
    provInfo.rgProvParam = NULL;
    provInfo.dwKeySpec = AT_SIGNATURE;
    checkLastError(this, CertSetCertificateContextProperty(m_certContext, CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo),
                   failure, "CertSetCertificateContextProperty");

    // Clean-up of a failed installation from here on: the certificate context, the file, then
    // the provider state.
    auto cleanUp = [this](bool freeContext) {
        if (freeContext && m_certContext != NULL)
            CertFreeCertificateContext(m_certContext);
        m_certContext = NULL;
        closeCertificateFile(*this);
        releaseCryptoState();
    };

    // A backup that cannot be read whole is not a wrong pass phrase: the road ends with the
    // files as they are, and the next start offers the pickup again.
    FILE *backup = fopen(m_backupPath, "rb");
    if (backup == NULL) {
        const int openError = errno;
        logMessage("fopen(%s): %d", (LPCSTR)m_backupPath, openError);
        MessageBox(failure, errorCaption, MB_ICONERROR);
        CertDeleteCertificateFromStore(m_certContext);
        cleanUp(false);
        return -1;
    }
    long backupSize = -1;
    if (fseek(backup, 0, SEEK_END) == 0) {
        backupSize = ftell(backup);
        if (fseek(backup, 0, SEEK_SET) != 0)
            backupSize = -1;
    }
    BYTE *encrypted = new BYTE[backupSize > 0 ? backupSize : 1];
    errno = 0;
    const size_t readSize = backupSize > 0 ? fread(encrypted, 1, static_cast<size_t>(backupSize), backup) : 0;
    const int readError = errno;
    fclose(backup);
    if (backupSize < 0 || readSize != static_cast<size_t>(backupSize)) {
        logMessage("fread(%s): %d", (LPCSTR)m_backupPath, readError);
        SecureZeroMemory(encrypted, readSize);
        delete[] encrypted;
        MessageBox(failure, errorCaption, MB_ICONERROR);
        CertDeleteCertificateFromStore(m_certContext);
        cleanUp(false);
        return -1;
    }
    // The backup stays on disk until the PKCS#12 file has been written: it is the only copy of
    // the issued certificate's key.

    BYTE *keyBlob = NULL;
    DWORD keyBlobSize = 0;
    int rc = cryptWithPassword(m_passPhrase, encrypted, static_cast<DWORD>(readSize), &keyBlob, &keyBlobSize, 2);
    // Decryption works in place: the file buffer may now hold key material.
    SecureZeroMemory(encrypted, readSize);
    delete[] encrypted;
    // Bytes that are no private key of the certificate's key came from a wrong pass phrase
    // (or a damaged file) even when their padding looked right; a key of another certificate
    // is no wrong pass phrase, and nothing of this pickup may go because of it.
    DWORD certificateKeyError = 0;
    const BackupKey key =
        rc == 0 ? keyOfBackup(keyBlob, keyBlobSize, m_certContext, certificateKeyError) : BackupKey::NoKey;
    if (rc == 0 && key != BackupKey::Certificate) {
        SecureZeroMemory(keyBlob, keyBlobSize);
        delete[] keyBlob;
        if (key != BackupKey::NoKey) {
            if (key == BackupKey::Another)
                logMessage("The key backup %s holds another key than the certificate %s", (LPCSTR)m_backupPath,
                           (LPCSTR)certPath);
            else if (key == BackupKey::ExchangeKey)
                logMessage("The key backup %s holds the key of the certificate %s as a key-exchange key, "
                           "not as its signature key", (LPCSTR)m_backupPath, (LPCSTR)certPath);
            else
                logMessage("The key of the certificate %s is of no use with the key backup %s (no RSA key "
                           "marked rsaEncryption): %d", (LPCSTR)certPath, (LPCSTR)m_backupPath,
                           (int)certificateKeyError);
            MessageBox(loadString(IDS_BACKUP_OF_ANOTHER_KEY), errorCaption, MB_ICONERROR);
            cleanUp(true);
            return -1;
        }
        rc = static_cast<int>(NTE_BAD_DATA);
    }
    if (rc != 0) {
        if (static_cast<DWORD>(rc) == static_cast<DWORD>(NTE_BAD_DATA)) {
            MessageBox(loadString(IDS_WRONG_KEY_PASSWORD), errorCaption, MB_ICONERROR);
            m_passPhraseRefused = true;
        } else {
            CString text;
            text.Format(loadString(IDS_KEY_READ_ERROR), rc);
            MessageBox(text, errorCaption, MB_ICONERROR);
        }
        cleanUp(true);
        return -1;
    }

    HCRYPTKEY imported = 0;
    const BOOL importOk = CryptImportKey(m_hProv, keyBlob, keyBlobSize, 0, CRYPT_EXPORTABLE, &imported);
    const DWORD importError = GetLastError();
    SecureZeroMemory(keyBlob, keyBlobSize);
    delete[] keyBlob;
    if (!importOk) {
        CString text;
        text.Format(loadString(IDS_KEY_READ_ERROR), (int)importError);
        MessageBox(text, errorCaption, MB_ICONERROR);
        cleanUp(true);
        return -1;
    }
    CryptDestroyKey(imported);

    releaseProvider(*this);
    closeCertificateFile(*this);
    return 0;
}

int CQuenloDlg::exportPfx(CString certPath)
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);
    const CString infoCaption = loadString(IDS_INFO_CAPTION);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, NULL);
    checkLastError(this, store != NULL, failure, "CertOpenStore(CERT_STORE_PROV_MEMORY)");
    PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(m_certContext);
    checkLastError(this, duplicate != NULL, failure, "CertDuplicateCertificateContext");
    checkLastError(this, CertAddCertificateContextToStore(store, duplicate, CERT_STORE_ADD_REPLACE_EXISTING, NULL),
                   failure, "CertAddCertificateContextToStore");

    // The pass phrase holds ASCII letters and digits only: each byte widens to one unit.
    WCHAR password[kPfxPasswordUnits];
    const int passLength = std::min(m_passPhrase.GetLength(), kPfxPasswordUnits - 1);
    for (int i = 0; i < passLength; ++i)
        password[i] = static_cast<WCHAR>(static_cast<unsigned char>(m_passPhrase[i]));
    password[passLength] = 0;

    CRYPT_DATA_BLOB pfx;
    pfx.cbData = 0;
    pfx.pbData = NULL;
    checkLastError(this, PFXExportCertStoreEx(store, &pfx, password, NULL, EXPORT_PRIVATE_KEYS), failure,
                   "PFXExportCertStoreEx");
    pfx.pbData = new BYTE[pfx.cbData];
    checkLastError(this, PFXExportCertStoreEx(store, &pfx, password, NULL, EXPORT_PRIVATE_KEYS), failure,
                   "PFXExportCertStoreEx");
    SecureZeroMemory(password, sizeof(password));

    CertFreeCertificateContext(duplicate);
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);

    char commonName[128];
    commonName[0] = '\0';
    CertGetNameStringA(m_certContext, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_COMMON_NAME), commonName,
                       sizeof(commonName));
    commonName[sizeof(commonName) - 1] = '\0';

    // The export cannot be abandoned here: ask until the user gives a usable path.
    auto choosePath = [this, &commonName, &infoCaption]() {
        CString chosen = askPfxPath(commonName);
        while (chosen.IsEmpty()) {
            MessageBox(loadString(IDS_CHOOSE_NEW_PATH), infoCaption, MB_ICONINFORMATION);
            chosen = askPfxPath(commonName);
        }
        return withPfxExtension(chosen);
    };

    CString path = choosePath();
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    while (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            CString question;
            question.Format(loadString(IDS_OVERWRITE_QUESTION), (LPCSTR)path);
            if (MessageBox(question, loadString(IDS_FILE_EXISTS_CAPTION), MB_YESNOCANCEL) == IDYES) {
                file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
                continue;
            }
            MessageBox(loadString(IDS_CHOOSE_NEW_PATH), infoCaption, MB_ICONINFORMATION);
            path = choosePath();
            file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
            continue;
        }
        // The certificate file and the key backup stay: nothing has been written yet.
        CString text;
        text.Format(loadString(IDS_EXPORT_ERROR), (int)error, (LPCSTR)path);
        MessageBox(text, loadString(IDS_ERROR_CAPTION), MB_ICONERROR);
        SecureZeroMemory(pfx.pbData, pfx.cbData);
        delete[] pfx.pbData;
        releaseCryptoState();
        return -1;
    }

    // The other copies of certificate and key may go only once the PKCS#12 file is on the disk:
    // its bytes, and its name in its folder. A write, flush or close that fails leaves a file
    // that may not hold them; such a file is of no use to anyone and goes before the process
    // ends, while the certificate file and the backup stay. Each error is read right after its
    // step, as the clean-up may set another.
    CString failed;
    DWORD written = 0;
    if (!WriteFile(file, pfx.pbData, pfx.cbData, &written, NULL) || written != pfx.cbData) {
        const DWORD writeError = GetLastError();
        failed.Format("WriteFile(%s): %d", (LPCSTR)path, (int)writeError);
    } else if (!FlushFileBuffers(file)) {
        const DWORD flushError = GetLastError();
        failed.Format("FlushFileBuffers(%s): %d", (LPCSTR)path, (int)flushError);
    }
    // The handle is closed once, after a failed step as well.
    if (!CloseHandle(file) && failed.IsEmpty()) {
        const DWORD closeError = GetLastError();
        failed.Format("CloseHandle(%s): %d", (LPCSTR)path, (int)closeError);
    }
    if (failed.IsEmpty())
        failed = flushFolder(folderOf(path).c_str()).c_str();
    SecureZeroMemory(pfx.pbData, pfx.cbData);
    delete[] pfx.pbData;
    if (!failed.IsEmpty()) {
        DeleteFileA(path);
        checkResult(this, FALSE, failure, "%s", (LPCSTR)failed);
    }

    // Only now that the PKCS#12 file holds certificate and key may their other copies go; and
    // only those this pickup still holds: the backup whose lock it has, and the certificate file
    // while it is that backup's certificate.
    if (m_backupLock != INVALID_HANDLE_VALUE) {
        if (backupOfCertificate(certPath) == m_backupPath)
            remove(certPath);
        DeleteFileA(m_backupPath);
    }
    releaseBackupLock();

    HCRYPTPROV deleting = 0;
    CryptAcquireContextA(&deleting, m_containerName, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    m_hProv = 0;

    CString done;
    done.Format(loadString(IDS_EXPORT_DONE), (LPCSTR)path);
    MessageBox(done, infoCaption, MB_ICONINFORMATION);
    return 0;
}

CString CQuenloDlg::askPfxPath(CString defaultName)
{
    CFileDialog dialog(TRUE, "p12", defaultName,
                       OFN_OVERWRITEPROMPT | OFN_ENABLEHOOK | OFN_PATHMUSTEXIST | OFN_EXPLORER,
                       "Certifikati (*.p12)|*.p12|", this, 0, TRUE);
    if (dialog.DoModal() != IDOK)
        return CString();
    const CString path = dialog.GetPathName();
    CFileFind finder;
    if (finder.FindFile(path))
        return CString();
    return path;
}

void CQuenloDlg::releaseCryptoState()
{
    if (m_signedRequest != NULL) {
        free(m_signedRequest);
        m_signedRequest = NULL;
    }
    if (m_subjectBlob != NULL) {
        free(m_subjectBlob);
        m_subjectBlob = NULL;
    }
    if (m_publicKeyInfo != NULL) {
        free(m_publicKeyInfo);
        m_publicKeyInfo = NULL;
    }
    if (m_hKey != 0) {
        CryptDestroyKey(m_hKey);
        m_hKey = 0;
    }
    releaseProvider(*this);
}

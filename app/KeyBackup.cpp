// The encrypted backup of the pickup's private key, and the pass-phrase cipher.
#include "QuenloDlg.h"

#include "Container.h"
#include "BackupFiles.h"
#include "SelectPassword.h"
#include "Wipe.h"
#include "resource.h"

#include <codecs.h>
#include <durable.h>
#include <io.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The pass phrase is hashed this many times in a row before the key is derived.
const int kPassPhraseRepetitions = 150;

// Offset of the key-algorithm field in a key blob's header.
const size_t kBlobAlgorithmOffset = 4;

}  // namespace

CString CQuenloDlg::appDataFolder()
{
    char path[MAX_PATH];
    path[0] = '\0';
    if (FAILED(SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path)))
        return CString("C:\\Temp");
    path[MAX_PATH - 1] = '\0';
    return CString(path);
}

CString CQuenloDlg::backupFolder()
{
    return appDataFolder() + "\\Kovrin\\Quenlo";
}

DWORD CQuenloDlg::certificateKeyBlob(PCCERT_CONTEXT certificate, std::vector<BYTE> &blob)
{
    // Our keys are RSA keys for any use, and requested as such. Bits of an RSA key marked for
    // another algorithm (RSASSA-PSS) decode all the same, but that certificate is no key of ours
    // to install or export: it is named by no backup, and the installation refuses it.
    const char *algorithm = certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (algorithm == NULL || std::strcmp(algorithm, szOID_RSA_RSA) != 0)
        return static_cast<DWORD>(NTE_BAD_ALGID);
    const CRYPT_BIT_BLOB &key = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    DWORD size = 0;
    BOOL decoded = CryptDecodeObject(kCertificateEncoding, RSA_CSP_PUBLICKEYBLOB, key.pbData, key.cbData, 0, NULL, &size);
    if (decoded) {
        blob.resize(size);
        decoded = CryptDecodeObject(kCertificateEncoding, RSA_CSP_PUBLICKEYBLOB, key.pbData, key.cbData, 0,
                                    blob.data(), &size);
    }
    const DWORD error = decoded ? 0 : GetLastError();
    if (!decoded)
        return error != 0 ? error : static_cast<DWORD>(NTE_BAD_DATA);
    blob.resize(size);
    return 0;
}

const char *CQuenloDlg::keyBackupName(HCRYPTPROV provider, const BYTE *publicBlob, DWORD size, CString &name,
                                      DWORD &error)
{
    std::vector<BYTE> blob(publicBlob, publicBlob + size);
    const ALG_ID keyExchange = CALG_RSA_KEYX;
    if (blob.size() >= kBlobAlgorithmOffset + sizeof(keyExchange))
        std::memcpy(blob.data() + kBlobAlgorithmOffset, &keyExchange, sizeof(keyExchange));

    const char *step = NULL;
    HCRYPTHASH hash = 0;
    std::vector<BYTE> digest;
    DWORD digestSize = 0;
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash))
        step = "CryptCreateHash";
    else if (!CryptHashData(hash, blob.data(), size, CRYPT_USERDATA))
        step = "CryptHashData";
    else if (!CryptGetHashParam(hash, HP_HASHVAL, NULL, &digestSize, 0))
        step = "CryptGetHashParam";
    else {
        digest.resize(digestSize);
        if (!CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &digestSize, 0))
            step = "CryptGetHashParam";
    }
    // Read before the hash goes, which may set another error.
    error = step != NULL ? GetLastError() : 0;
    if (hash != 0)
        CryptDestroyHash(hash);
    if (step != NULL)
        return step;

    std::vector<char> hex(2 * digestSize + 1);
    toHexUpper(digestSize, digest.data(), hex.data());
    name = CString(hex.data()) + kBackupExtension;
    return NULL;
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

void CQuenloDlg::backupPrivateKey()
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);

    DWORD publicSize = 0;
    checkLastError(this, CryptExportKey(m_hKey, 0, PUBLICKEYBLOB, 0, NULL, &publicSize), failure, "CryptExportKey");
    BYTE *publicBlob = new BYTE[publicSize];
    checkLastError(this, CryptExportKey(m_hKey, 0, PUBLICKEYBLOB, 0, publicBlob, &publicSize),
                   failure, "CryptExportKey");
    CString backupName;
    DWORD nameError = 0;
    const char *nameStep = keyBackupName(m_hProv, publicBlob, publicSize, backupName, nameError);
    checkResult(this, nameStep == NULL, failure, "%s: %d", nameStep, (int)nameError);

    DWORD privateSize = 0;
    checkLastError(this, CryptExportKey(m_hKey, 0, PRIVATEKEYBLOB, 0, NULL, &privateSize), failure, "CryptExportKey");
    BYTE *privateBlob = new BYTE[privateSize]();
    checkLastError(this, CryptExportKey(m_hKey, 0, PRIVATEKEYBLOB, 0, privateBlob, &privateSize),
                   failure, "CryptExportKey");

    {
        CSelectPassword dialog(this, 0);
        dialog.DoModal();
        // The text of an earlier attempt is cleared as its memory goes back.
        m_passPhrase.Empty();
        m_passPhrase = dialog.m_password;
    }

    if (!m_passPhrase.IsEmpty()) {
        BYTE *cipher = NULL;
        DWORD cipherSize = 0;
        const int rc = cryptWithPassword(m_passPhrase, privateBlob, privateSize, &cipher, &cipherSize, 1);
        // Without ciphertext there is nothing to write: that is as fatal as a failed write.
        checkResult(this, rc == 0 && cipher != NULL, failure, "CryptEncrypt: %d", rc);

        // A folder the first pickup makes is found after a power cut only with its entry in its
        // parent on the disk: the backup in it would otherwise be lost with it.
        const CString folder = backupFolder();
        const CString madeFailed = makeFolderOnDisk(folder).c_str();
        checkResult(this, madeFailed.IsEmpty(), failure, "%s", (LPCSTR)madeFailed);
        m_backupPath = folder + "\\" + backupName;

        // Every step of the write is checked, to the disk: a backup that silently did not reach
        // it would lose the key of the certificate about to be issued.
        const CString failed = writeToDisk(m_backupPath, cipher, cipherSize, false).c_str();
        checkResult(this, failed.IsEmpty(), failure, "%s", (LPCSTR)failed);

        // From here the backup is this pickup's: no other copy of the program takes it, nor the
        // certificate that comes for it, while this process holds the lock.
        releaseBackupLock();
        DWORD lockError = 0;
        m_backupLock = lockBackup(m_backupPath, lockError);
        checkResult(this, m_backupLock != INVALID_HANDLE_VALUE, failure, "LockFileEx(%s): %d", (LPCSTR)m_backupPath,
                    (int)lockError);
        delete[] cipher;
    }

    SecureZeroMemory(privateBlob, privateSize);
    delete[] privateBlob;
    delete[] publicBlob;
}

int CQuenloDlg::cryptWithPassword(CString password, BYTE *input, DWORD inputLength, BYTE **output,
                                  DWORD *outputLength, int direction)
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);

    HCRYPTHASH hash = 0;
    checkLastError(this, CryptCreateHash(m_hProv, CALG_SHA1, 0, 0, &hash), failure, "CryptCreateHash(CALG_SHA1)");

    const DWORD passwordLength = static_cast<DWORD>(password.GetLength());
    BYTE *passwordBytes = new BYTE[passwordLength + 1];
    std::memcpy(passwordBytes, static_cast<LPCSTR>(password), passwordLength);
    for (int i = 0; i < kPassPhraseRepetitions; ++i)
        checkLastError(this, CryptHashData(hash, passwordBytes, passwordLength, CRYPT_USERDATA),
                       failure, "CryptHashData");
    SecureZeroMemory(passwordBytes, passwordLength);
    delete[] passwordBytes;

    HCRYPTKEY key = 0;
    checkLastError(this, CryptDeriveKey(m_hProv, CALG_3DES, hash, CRYPT_NO_SALT, &key),
                   failure, "CryptDeriveKey(CALG_3DES)");

    int result = 0;
    DWORD length = inputLength;
    BOOL ok;
    if (direction == 1)
        ok = CryptEncrypt(key, 0, TRUE, 0, input, &length, inputLength);
    else
        ok = CryptDecrypt(key, 0, TRUE, 0, input, &length);

    if (ok) {
        BYTE *buffer = new BYTE[length];
        std::memcpy(buffer, input, length);
        delete[] *output;
        *output = buffer;
        *outputLength = length;
    } else if (direction == 1 && length > inputLength) {
        // The padding needs room: encrypt again in a buffer of the reported size.
        BYTE *buffer = new BYTE[length]();
        std::memcpy(buffer, input, inputLength);
        DWORD dataLength = inputLength;
        checkLastError(this, CryptEncrypt(key, 0, TRUE, 0, buffer, &dataLength, length), failure, "CryptEncrypt");
        delete[] *output;
        *output = buffer;
        *outputLength = dataLength;
    } else {
        result = static_cast<int>(GetLastError());
    }

    CryptDestroyKey(key);
    CryptDestroyHash(hash);
    return result;
}

// The encrypted backup of the pickup's private key, and the pass-phrase cipher.
#include "QuenloDlg.h"

#include "Container.h"
#include "SelectPassword.h"
#include "Wipe.h"
#include "resource.h"

#include <codecs.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

void CQuenloDlg::backupPrivateKey()
{
    const CString failure = loadString(IDS_SYSTEM_ERROR);

    // The public-key blob with the key-exchange algorithm in its header names the file: that is
    // the form a certificate's public key decodes to, so the name depends on the key alone.
    DWORD publicSize = 0;
    checkLastError(this, CryptExportKey(m_hKey, 0, PUBLICKEYBLOB, 0, NULL, &publicSize), failure, "CryptExportKey");
    BYTE *publicBlob = new BYTE[publicSize];
    checkLastError(this, CryptExportKey(m_hKey, 0, PUBLICKEYBLOB, 0, publicBlob, &publicSize),
                   failure, "CryptExportKey");
    const ALG_ID keyExchange = CALG_RSA_KEYX;
    std::memcpy(publicBlob + kBlobAlgorithmOffset, &keyExchange, sizeof(keyExchange));

    HCRYPTHASH hash = 0;
    checkLastError(this, CryptCreateHash(m_hProv, CALG_SHA1, 0, 0, &hash), failure, "CryptCreateHash");
    checkLastError(this, CryptHashData(hash, publicBlob, publicSize, CRYPT_USERDATA), failure, "CryptHashData");
    DWORD digestSize = 0;
    checkLastError(this, CryptGetHashParam(hash, HP_HASHVAL, NULL, &digestSize, 0), failure, "CryptGetHashParam");
    BYTE *digest = new BYTE[digestSize];
    checkLastError(this, CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0), failure, "CryptGetHashParam");
    CryptDestroyHash(hash);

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

        CString folder = appDataFolder() + "\\Kovrin\\Quenlo";
        createDirectoryPath(folder);

        char *hex = new char[2 * digestSize + 1];
        toHexUpper(digestSize, digest, hex);
        m_backupPath = folder + "\\" + hex + ".bin";
        delete[] hex;

        // Every step of the write is checked: a backup that silently did not reach the disk
        // would lose the key of the certificate about to be issued.
        FILE *file = fopen(m_backupPath, "wb");
        checkErrno(this, file != NULL, failure, "fopen(%s)", (LPCSTR)m_backupPath);
        const size_t written = fwrite(cipher, 1, cipherSize, file);
        if (written != cipherSize) {
            // Captured before the stream is closed, which may set errno again.
            const int writeError = errno;
            fclose(file);
            checkResult(this, FALSE, failure, "fwrite(%s): %d", (LPCSTR)m_backupPath, writeError);
        }
        checkErrno(this, fclose(file) == 0, failure, "fclose(%s)", (LPCSTR)m_backupPath);
        delete[] cipher;
    }

    SecureZeroMemory(privateBlob, privateSize);
    delete[] privateBlob;
    delete[] digest;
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

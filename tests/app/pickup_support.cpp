// OpenSSL first: the platform's header defines names that OpenSSL uses as types.
#include <openssl/sha.h>

#include "pickup_support.h"

#include "Container.h"

#include <gtest/gtest.h>
#include <win32_host.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pickup_test {

// Every step stores into the dialog's members in the order that later steps read them. The ASSERT
// macros return from this function alone, so after a failure the later members stay unset and the
// caller has to check for a fatal failure itself.
void makeKeyAndRequest(CQuenloDlg &dlg)
{
    const CString name = newContainerName();
    // The name must have exactly 36 characters before it becomes both the container and, through
    // m_containerName, the certificate subject's common name.
    ASSERT_EQ(name.GetLength(), 36);
    ASSERT_TRUE(CryptAcquireContextA(&dlg.m_hProv, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    char container[1024];
    DWORD containerSize = sizeof(container);
    // The container name is read back as the provider reports it rather than reused from `name`.
    // The 1024-byte buffer must hold it with its terminator, or the call fails and the assertion
    // stops here.
    ASSERT_TRUE(CryptGetProvParam(dlg.m_hProv, PP_CONTAINER, reinterpret_cast<BYTE *>(container), &containerSize, 0));
    dlg.m_containerName = container;
    ASSERT_TRUE(CryptGenKey(dlg.m_hProv, AT_SIGNATURE, 0x0C000001, &dlg.m_hKey));

    CERT_RDN_ATTR attr;
    attr.pszObjId = const_cast<LPSTR>(szOID_COMMON_NAME);
    attr.dwValueType = CERT_RDN_PRINTABLE_STRING;
    attr.Value.cbData = static_cast<DWORD>(dlg.m_containerName.GetLength());
    // The attribute points straight into the CString's buffer, so m_containerName must not change
    // until both encodes below have run.
    attr.Value.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(static_cast<LPCSTR>(dlg.m_containerName)));
    CERT_RDN rdn = {1, &attr};
    CERT_NAME_INFO subject = {1, &rdn};
    const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // A NULL buffer makes this first call only report the needed size. The second call fills the
    // malloc'd block and sets the size to the length actually written.
    ASSERT_TRUE(CryptEncodeObject(encoding, X509_NAME, &subject, NULL, &dlg.m_subjectBlobSize));
    dlg.m_subjectBlob = static_cast<BYTE *>(malloc(dlg.m_subjectBlobSize));
    ASSERT_TRUE(CryptEncodeObject(encoding, X509_NAME, &subject, dlg.m_subjectBlob, &dlg.m_subjectBlobSize));

    DWORD infoSize = 0;
    // The same size-then-fill pair is used here, and the block is left with the dialog in
    // m_publicKeyInfo.
    ASSERT_TRUE(CryptExportPublicKeyInfo(dlg.m_hProv, AT_SIGNATURE, encoding, NULL, &infoSize));
    dlg.m_publicKeyInfo = static_cast<CERT_PUBLIC_KEY_INFO *>(malloc(infoSize));
    ASSERT_TRUE(CryptExportPublicKeyInfo(dlg.m_hProv, AT_SIGNATURE, encoding, dlg.m_publicKeyInfo, &infoSize));

    dlg.m_requestInfo.dwVersion = 0;
    dlg.m_requestInfo.Subject.cbData = dlg.m_subjectBlobSize;
    dlg.m_requestInfo.Subject.pbData = dlg.m_subjectBlob;
    // The structure is copied, but its key and algorithm pointers still point into the
    // m_publicKeyInfo block, which must outlive every use of m_requestInfo.
    dlg.m_requestInfo.SubjectPublicKeyInfo = *dlg.m_publicKeyInfo;
    dlg.m_requestInfo.cAttribute = 0;
    dlg.m_requestInfo.rgAttribute = NULL;

    CRYPT_ALGORITHM_IDENTIFIER algorithm;
    algorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1RSASign);
    algorithm.Parameters.cbData = 0;
    algorithm.Parameters.pbData = NULL;
    // The size is cleared before the query, since the first call reads it as the length of a
    // buffer it is not given.
    dlg.m_signedRequestSize = 0;
    ASSERT_TRUE(CryptSignAndEncodeCertificate(dlg.m_hProv, AT_SIGNATURE, encoding, X509_CERT_REQUEST_TO_BE_SIGNED,
                                              &dlg.m_requestInfo, &algorithm, NULL, NULL, &dlg.m_signedRequestSize));
    dlg.m_signedRequest = static_cast<BYTE *>(malloc(dlg.m_signedRequestSize));
    ASSERT_TRUE(CryptSignAndEncodeCertificate(dlg.m_hProv, AT_SIGNATURE, encoding, X509_CERT_REQUEST_TO_BE_SIGNED,
                                              &dlg.m_requestInfo, &algorithm, NULL, dlg.m_signedRequest,
                                              &dlg.m_signedRequestSize));
}

std::string hostPath(const CString &platformPath)
{
    return win32::hostPath(platformPath);
}

int run(const std::string &command, std::string *output)
{
    // The " 2>&1" suffix sends standard error into the same pipe, so `output` holds both streams,
    // interleaved as the shell wrote them.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == NULL)
        return -1;
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != NULL)
        *output = text;
    // pclose gives a wait status. Only a normal exit yields an exit code; a process killed by a
    // signal gives -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool containerExists(const CString &name)
{
    HCRYPTPROV prov = 0;
    // Flags 0 only open an existing container and never create one, and the handle is released at
    // once so the check holds nothing open.
    if (!CryptAcquireContextA(&prov, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0))
        return false;
    CryptReleaseContext(prov, 0);
    return true;
}

std::string prefix()
{
    const char *value = std::getenv("SANDIVO_PREFIX");
    // An unset variable gives "", so paths built from it become relative.
    return value != NULL ? value : "";
}

std::string loaded(UINT id)
{
    return std::string(CQuenloDlg::loadString(id));
}

std::string formatted(UINT id, ...)
{
    CString text;
    va_list args;
    va_start(args, id);
    // The variable arguments must match the conversions of that string-table text, as in
    // formatted(IDS_PASSWORD_TOO_LONG, 255).
    text.FormatV(CQuenloDlg::loadString(id), args);
    va_end(args);
    return std::string(text);
}

std::string readText(const std::string &path)
{
    // A missing file reads as no bytes, so it gives "", the same as an empty file.
    const std::vector<unsigned char> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> backupCipherKey(const std::string &passPhrase)
{
    std::string repeated;
    // For "ab", the input is 300 bytes. An empty pass phrase gives an empty input.
    for (int i = 0; i < 150; ++i)
        repeated += passPhrase;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(repeated.data()), repeated.size(), digest);
    unsigned char inner[64], outer[64];
    std::memset(inner, 0x36, sizeof(inner));
    std::memset(outer, 0x5C, sizeof(outer));
    // Only the first 20 of the 64 pad bytes take the digest; the other 44 keep their plain pad
    // values.
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
        inner[i] ^= digest[i];
        outer[i] ^= digest[i];
    }
    unsigned char derived[2 * SHA_DIGEST_LENGTH];
    SHA1(inner, sizeof(inner), derived);
    SHA1(outer, sizeof(outer), derived + SHA_DIGEST_LENGTH);
    // Of the 40 derived bytes, the key takes all 20 from the inner hash and the first 4 from the
    // outer hash.
    return std::vector<unsigned char>(derived, derived + 24);
}

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<unsigned char> &data)
{
    // trunc replaces any earlier content, and a failed open or write is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // Any entry counts, a folder as well as a file.
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. readdir returns names in no fixed order,
    // hence the byte-wise sort.
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pickup_test

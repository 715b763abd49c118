// The pass-phrase cipher of the key backup, checked against the documented derivation computed
// here with OpenSSL directly.
#include <gtest/gtest.h>

// OpenSSL first: the platform's header defines names that OpenSSL uses as types.
#include <openssl/evp.h>

#include "Container.h"
#include "QuenloDlg.h"
#include "pickup_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// 3DES-CBC (zero IV, PKCS#5 padding) under the key derived from SHA-1 over 150 repetitions of
// the pass phrase: two SHA-1 of the 0x36 / 0x5C pads combined with the digest, 24 bytes of them.
std::vector<unsigned char> referenceCipher(const std::string &passPhrase, const std::vector<unsigned char> &data,
                                           bool encrypt, bool *ok)
{
    const std::vector<unsigned char> key = pickup_test::backupCipherKey(passPhrase);
    unsigned char iv[8] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(data.size() + 16);
    int length = 0, finalLength = 0;
    *ok = EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), NULL, key.data(), iv, encrypt ? 1 : 0) == 1
          && EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1
          && EVP_CipherFinal_ex(ctx, out.data() + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(*ok ? static_cast<size_t>(length + finalLength) : 0);
    return out;
}

class PassPhraseCipher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = newContainerName();
        ASSERT_TRUE(CryptAcquireContextA(&dlg.m_hProv, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    }
    void TearDown() override
    {
        dlg.releaseContext();
        HCRYPTPROV gone = 0;
        CryptAcquireContextA(&gone, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }

    // Runs the cipher on a copy of `data`; the result code, the output in `out`.
    int crypt(const char *passPhrase, std::vector<unsigned char> data, int direction, std::vector<unsigned char> &out)
    {
        BYTE *output = NULL;
        DWORD outputLength = 0;
        const int rc = dlg.cryptWithPassword(passPhrase, data.data(), static_cast<DWORD>(data.size()), &output,
                                             &outputLength, direction);
        out.assign(output, output + (output ? outputLength : 0));
        delete[] output;
        return rc;
    }

    CQuenloDlg dlg;
    CString name;
};

TEST_F(PassPhraseCipher, EncryptsAsTheDocumentedDerivationAndDecryptsBack)
{
    // Lengths around the block size: padding always adds 1 to 8 bytes.
    for (size_t size : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(1748)}) {
        std::vector<unsigned char> plain(size);
        for (size_t i = 0; i < size; ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);

        std::vector<unsigned char> cipher;
        ASSERT_EQ(crypt("Geslo123", plain, 1, cipher), 0) << size;
        EXPECT_EQ(cipher.size(), (size / 8 + 1) * 8) << size;
        bool ok = false;
        EXPECT_EQ(cipher, referenceCipher("Geslo123", plain, true, &ok)) << size;
        EXPECT_TRUE(ok);

        std::vector<unsigned char> back;
        ASSERT_EQ(crypt("Geslo123", cipher, 2, back), 0) << size;
        EXPECT_EQ(back, plain) << size;
    }
}

TEST_F(PassPhraseCipher, DamagedInputGivesBadDataAndLeavesTheOutputAlone)
{
    std::vector<unsigned char> plain(100, 0x5A);
    std::vector<unsigned char> cipher;
    ASSERT_EQ(crypt("pravoGeslo1", plain, 1, cipher), 0);

    std::vector<unsigned char> truncated(cipher.begin(), cipher.end() - 3);
    struct Case {
        const char *what;
        const char *passPhrase;
        std::vector<unsigned char> data;
    } cases[] = {
        {"wrong pass phrase", "napacnoGeslo1", cipher},
        {"length no multiple of 8", "pravoGeslo1", truncated},
    };
    for (const Case &c : cases) {
        BYTE sentinel[4] = {1, 2, 3, 4};
        BYTE *output = sentinel;
        DWORD outputLength = 77;
        std::vector<unsigned char> data = c.data;
        const int rc = dlg.cryptWithPassword(c.passPhrase, data.data(), static_cast<DWORD>(data.size()), &output,
                                             &outputLength, 2);
        EXPECT_EQ(static_cast<DWORD>(rc), static_cast<DWORD>(NTE_BAD_DATA)) << c.what;
        EXPECT_EQ(output, sentinel) << c.what;
        EXPECT_EQ(outputLength, 77u) << c.what;
    }
}

}  // namespace

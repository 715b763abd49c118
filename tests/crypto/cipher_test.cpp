// Hashes, the pass-phrase key derivation and 3DES-CBC encryption, checked against the
// definitions computed here with OpenSSL directly.

// OpenSSL's headers before the platform's (they share the name X509_NAME).
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace cryptotest;

namespace {

// Returns the 20-byte SHA-1 digest computed directly with OpenSSL. It is the reference that the
// provider's hash and key derivation are compared with.
Bytes sha1(const Bytes &data) {
    Bytes md(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), md.data());
    return md;
}

// The documented derivation of a 24-byte key from a SHA-1 digest.
Bytes expectedKey(const std::string &password, int repeat) {
    // For "Geslo123" repeated 150 times, `all` is 1200 bytes. Hashing it once gives the same
    // digest as the 150 separate CryptHashData calls in deriveKey, because SHA-1 over consecutive
    // pieces is the hash of their concatenation.
    std::string all;
    for (int i = 0; i < repeat; ++i) all += password;
    Bytes digest = sha1(Bytes(all.begin(), all.end()));
    Bytes key;
    // The 20-byte digest is XORed into the start of a 64-byte block of 0x36, then into one of
    // 0x5C, and each block is hashed. That gives 20 + 20 = 40 bytes, which are cut to the 24 bytes
    // of the three 8-byte DES keys.
    for (BYTE pad : {BYTE(0x36), BYTE(0x5C)}) {
        Bytes block(64, pad);
        for (size_t i = 0; i < digest.size(); ++i) block[i] ^= digest[i];
        Bytes h = sha1(block);
        key.insert(key.end(), h.begin(), h.end());
    }
    key.resize(24);
    return key;
}

// Runs 3DES-CBC with an all-zero IV, the IV the provider's derived key is expected to start from.
// With `padding` false, nothing is added on encryption, so the tests can choose the last plaintext
// byte that a later padding check reads.
Bytes referenceCbc(const Bytes &key, const Bytes &data, bool encrypt, bool padding) {
    BYTE iv[8] = {0};
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, key.data(), iv, encrypt);
    EVP_CIPHER_CTX_set_padding(c, padding);
    // Padding adds at most one 8-byte block, so the data length plus 16 always holds the output.
    // The vector is then cut to the n1 + n2 bytes actually written.
    Bytes out(data.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CipherUpdate(c, out.data(), &n1, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(c, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Each test acquires its own verify context, which has no container, so every key derived here
// lives only in memory.
class PassphraseCipher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CryptAcquireContextA(&m_prov, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                         CRYPT_VERIFYCONTEXT));
    }
    void TearDown() override { CryptReleaseContext(m_prov, 0); }

    // Hashes the password 150 times and derives the 3DES key, as the key backup does.
    HCRYPTKEY deriveKey(const std::string &password) {
        HCRYPTHASH hash = 0;
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros only compile in
        // functions returning void. On failure the test carries on with a zero handle.
        EXPECT_TRUE(CryptCreateHash(m_prov, CALG_SHA1, 0, 0, &hash));
        // Each call feeds the same password into one open hash, so the digest covers the password
        // repeated 150 times, as expectedKey rebuilds it.
        for (int i = 0; i < 150; ++i)
            EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE *>(password.data()),
                                      static_cast<DWORD>(password.size()), CRYPT_USERDATA));
        HCRYPTKEY key = 0;
        EXPECT_TRUE(CryptDeriveKey(m_prov, CALG_3DES, hash, CRYPT_NO_SALT, &key)) << std::hex << GetLastError();
        CryptDestroyHash(hash);
        return key;
    }

    // Encrypts a copy with `final` set, so a padding block is added. The first call, with no
    // buffer, puts the needed length in `len` (7 bytes need 8, 8 need 16). `len` is an in-out
    // value, so it is set back to the plaintext length before the real call, with the buffer grown
    // to `need`.
    static Bytes encrypt(HCRYPTKEY key, Bytes data) {
        DWORD len = static_cast<DWORD>(data.size());
        EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &len, 0));
        DWORD need = len;
        len = static_cast<DWORD>(data.size());
        data.resize(need);
        EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &len, need));
        data.resize(len);
        return data;
    }

    HCRYPTPROV m_prov = 0;
};

TEST_F(PassphraseCipher, DerivedKeyEncryptsLikeTheDefinition) {
    const std::string password = "Geslo123";
    const Bytes key = expectedKey(password, 150);
    HCRYPTKEY derived = deriveKey(password);
    for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(1748)}) {
        Bytes plain(size);
        // Each byte is i*7+3 truncated to a byte, so consecutive blocks differ and any chaining
        // mistake shows in the output.
        for (size_t i = 0; i < size; ++i) plain[i] = static_cast<BYTE>(i * 7 + 3);
        Bytes cipher = encrypt(derived, plain);
        // Padding always adds 1 to 8 bytes. Sizes 0, 1 and 7 give 8, size 8 gives 16, and 1748
        // gives 219 blocks, which is 1752 bytes.
        EXPECT_EQ(cipher.size(), (size / 8 + 1) * 8) << size;
        EXPECT_EQ(cipher, referenceCbc(key, plain, true, true)) << size;

        DWORD len = static_cast<DWORD>(cipher.size());
        // Decryption with `final` set works in place and strips the padding, so `len` falls back
        // to the plaintext length.
        ASSERT_TRUE(CryptDecrypt(derived, 0, TRUE, 0, cipher.data(), &len)) << size;
        cipher.resize(len);
        EXPECT_EQ(cipher, plain) << size;
    }
    CryptDestroyKey(derived);
}

// The 1748 bytes need 1752 once padded, which does not fit the 1748-byte buffer. The call must
// report the full length and leave the plaintext as it was, not half encrypted.
TEST_F(PassphraseCipher, ShortBufferAsksForTheLengthAndKeepsTheData) {
    HCRYPTKEY key = deriveKey("abcdef");
    Bytes data(1748, 0x11);
    DWORD len = static_cast<DWORD>(data.size());
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &len, static_cast<DWORD>(data.size())));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 1752u);
    EXPECT_EQ(data, Bytes(1748, 0x11));
    CryptDestroyKey(key);
}

TEST_F(PassphraseCipher, PiecewiseEncryptionChainsLikeOneCall) {
    HCRYPTKEY key = deriveKey("chain1");
    Bytes plain(40);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<BYTE>(i);
    Bytes whole = encrypt(key, plain);

    // `whole` is 48 bytes, the 40 bytes plus one padding block. The first call, with `final`
    // false, encrypts two blocks unpadded and keeps the last ciphertext block as the next IV. The
    // second call pads the remaining 24 bytes to 32, which fills its buffer exactly.
    Bytes buf(48);
    std::memcpy(buf.data(), plain.data(), 40);
    DWORD len = 16;
    ASSERT_TRUE(CryptEncrypt(key, 0, FALSE, 0, buf.data(), &len, 16));
    len = 24;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, buf.data() + 16, &len, 32));
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(buf, whole);
    // ... and the next message starts from the zero IV again.
    EXPECT_EQ(encrypt(key, plain), whole);
    CryptDestroyKey(key);
}

TEST_F(PassphraseCipher, DamagedCiphertextFailsWithBadData) {
    const Bytes key = expectedKey("rightpass", 150);
    HCRYPTKEY derived = deriveKey("rightpass");
    // A 16-byte block encrypted without padding decrypts to itself, so its last byte is what the
    // padding check reads. The values 0 and 9 lie outside 1 to 8. A value of 3 needs the two bytes
    // before it to be 3 as well, which the 2 breaks.
    Bytes block(16, 0x41);
    // The "not a whole block" case takes the padded 24-byte ciphertext and drops one byte, leaving
    // 23, which is no multiple of 8. The empty case is passed as a null buffer of length 0.
    struct Case {
        const char *what;
        Bytes cipher;
    } cases[] = {
        {"padding byte 0", referenceCbc(key, [&] { Bytes b = block; b[15] = 0; return b; }(), true, false)},
        {"padding byte 9", referenceCbc(key, [&] { Bytes b = block; b[15] = 9; return b; }(), true, false)},
        {"inconsistent padding", referenceCbc(key, [&] { Bytes b = block; b[13] = 3; b[14] = 2; b[15] = 3; return b; }(), true, false)},
        {"not a whole block", [&] { Bytes c = referenceCbc(key, block, true, true); c.pop_back(); return c; }()},
        {"empty", Bytes()},
    };
    for (Case &c : cases) {
        // A copy taken before the call, so that a failed decryption can be checked to have written
        // nothing.
        Bytes before = c.cipher;
        DWORD len = static_cast<DWORD>(c.cipher.size());
        EXPECT_FALSE(CryptDecrypt(derived, 0, TRUE, 0, c.cipher.empty() ? nullptr : c.cipher.data(), &len))
            << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA)) << c.what;
        EXPECT_EQ(c.cipher, before) << c.what << ": a failed decryption leaves the buffer alone";
    }
    // A wrong pass phrase meets the padding check too.
    Bytes secret(1748, 0x5A);
    Bytes cipher = encrypt(derived, secret);
    HCRYPTKEY wrong = deriveKey("wrongpass");
    DWORD len = static_cast<DWORD>(cipher.size());
    // The wrong key decrypts to unrelated bytes, and the call is expected to fail at the padding
    // check of the last block rather than return them.
    EXPECT_FALSE(CryptDecrypt(wrong, 0, TRUE, 0, cipher.data(), &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    CryptDestroyKey(wrong);
    CryptDestroyKey(derived);
}

TEST_F(PassphraseCipher, HashValueAndState) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(m_prov, CALG_SHA1, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE *>("a"), 1, 0));
    DWORD size = 0;
    // A null buffer only asks for the size, 20 bytes for SHA-1, and must not close the hash.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 20u);
    // The size query leaves the hash open.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE *>("bc"), 2, CRYPT_USERDATA));
    Bytes value(size);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    // Data hashed with flag 0 and with CRYPT_USERDATA forms one stream, so the value equals SHA-1
    // of "abc".
    EXPECT_EQ(value, sha1(Bytes{'a', 'b', 'c'}));
    // Reading HP_HASHVAL into a buffer closes the hash, so further data is refused. HP_HASHSIZE
    // can still be read afterwards.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE *>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));
    DWORD hashSize = 0, dwordLen = sizeof hashSize;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE *>(&hashSize), &dwordLen, 0));
    EXPECT_EQ(hashSize, 20u);
    CryptDestroyHash(hash);
    // After the first destroy the handle is gone, and a second destroy must report NTE_BAD_HASH.
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));
}

}  // namespace

// Key containers and RSA key blobs of the software provider.

// OpenSSL's headers first: its X509_NAME type and the platform's constant share a name.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace cryptotest;

namespace {

// The upper 16 bits of CryptGenKey's flags carry the key length in bits, and the lower bits carry
// the flags.
const DWORD kFlags3072 = (3072u << 16) | CRYPT_EXPORTABLE;  // 0x0C000001

// The key store folder, under the directory named by the prefix environment variable. The tests
// assume that variable is set and inspect files there directly.
std::string keyFolder() { return std::string(std::getenv("SANDIVO_PREFIX")) + "/keys/rsa"; }

// Returns 0 when acquiring fails and shows the error in hex. EXPECT is used because ASSERT needs a
// function returning void.
HCRYPTPROV acquire(const char *name, DWORD flags) {
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextA(&prov, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, flags))
        << std::hex << GetLastError();
    return prov;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
// A key made by OpenSSL alone, independent of the provider. EVP_RSA_gen uses the public exponent
// 65537.
PkeyPtr rsaKey(int bits) { return PkeyPtr(EVP_RSA_gen(bits), EVP_PKEY_free); }

// The order matches PartIndex, so kPrivateParts[i] names part i.
const char *const kPrivateParts[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                     OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
                                     OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                     OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_D};

// Returns a new BIGNUM that the caller frees, or null if the key has no such part.
BIGNUM *part(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    return bn;
}

// `key` with the modulus of `other`: every part is well formed, they just do not belong together.
PkeyPtr withModulusOf(EVP_PKEY *key, EVP_PKEY *other) {
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM *> parts;
    for (const char *name : kPrivateParts) {
        // Only the first entry, the modulus, is taken from `other`. Every other part comes from
        // `key`.
        parts.push_back(part(name == kPrivateParts[0] ? other : key, name));
        OSSL_PARAM_BLD_push_BN(bld, name, parts.back());
    }
    // The parts are freed only after OSSL_PARAM_BLD_to_param has copied them into `params`, since
    // the builder holds just pointers to them.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY *mixed = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &mixed, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM *bn : parts) BN_free(bn);
    return PkeyPtr(mixed, EVP_PKEY_free);
}

// A key's parts in kPrivateParts order, each to be changed on its own before they are laid out.
enum PartIndex { N, E, P, Q, DP, DQ, QINV, D };
// Owns the eight BIGNUMs read from one key and frees them. Copying is deleted because two copies
// would free the same numbers.
class KeyParts {
public:
    explicit KeyParts(EVP_PKEY *key) {
        for (int i = 0; i < 8; ++i) m_parts[i] = part(key, kPrivateParts[i]);
    }
    ~KeyParts() {
        for (BIGNUM *bn : m_parts) BN_free(bn);
    }
    KeyParts(const KeyParts &) = delete;
    KeyParts &operator=(const KeyParts &) = delete;
    // The const applies only to the handle: it returns a mutable BIGNUM, so change functions that
    // take a const KeyParts can still alter parts in place.
    BIGNUM *operator[](PartIndex i) const { return m_parts[i]; }

private:
    BIGNUM *m_parts[8] = {};
};

// A signature key's blob of `type` laid out for `declaredBits`, whatever the key's own length.
Bytes keyBlob(const KeyParts &key, BYTE type, DWORD declaredBits) {
    const bool priv = type == PRIVATEKEYBLOB;
    // `full` is the byte length of n and d, and `half` is that of p, q, dp, dq and qinv. Both 1016
    // and 1009 bits give 127 and 64, while 1024 bits give 128 and 64.
    const size_t full = (declaredBits + 7) / 8, half = (declaredBits + 15) / 16;
    // The layout is type, version, two reserved bytes and the algorithm id as a little-endian word
    // (CALG_RSA_SIGN, as the generated blobs carry). Then come the magic "RSA1" or "RSA2", the bit
    // length and the exponent, 20 bytes in all.
    Bytes blob = {type, CUR_BLOB_VERSION, 0, 0, 0x00, 0x24, 0, 0, 'R', 'S', 'A', BYTE(priv ? '2' : '1')};
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(declaredBits >> (8 * i)));
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(BN_get_word(key[E]) >> (8 * i)));
    // The parts follow in blob order, each little-endian and zero-padded to its length, and a
    // public blob stops after n. BN_bn2lebinpad returns -1 for a part longer than its space, which
    // the EXPECT reports.
    for (PartIndex i : {N, P, Q, DP, DQ, QINV, D}) {
        if (!priv && i != N) break;
        const size_t n = (i == N || i == D) ? full : half;
        const size_t at = blob.size();
        blob.resize(at + n);
        EXPECT_EQ(BN_bn2lebinpad(key[i], blob.data() + at, static_cast<int>(n)), static_cast<int>(n))
            << kPrivateParts[i];
    }
    return blob;
}

// Writes a container file as the key store lays it out, holding `key` as the signature key.
void writeContainer(const std::string &name, EVP_PKEY *key) {
    // The file is three text lines followed by the key as an unencrypted PEM private key. It
    // replaces whatever the provider wrote for that name.
    BIO *bio = BIO_new(BIO_s_mem());
    ASSERT_TRUE(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr));
    char *pem = nullptr;
    long n = BIO_get_mem_data(bio, &pem);
    std::ofstream file(keyFolder() + "/" + name + ".key", std::ios::trunc);
    file << "sandivo key container 1\nname " << name << "\nkey signature exportable\n"
         << std::string(pem, static_cast<size_t>(n));
    BIO_free(bio);
}

std::string containerName(HCRYPTPROV prov) {
    char buf[1024];
    DWORD len = sizeof buf;
    // Falls back to "?" on failure, so a comparison with a real name fails visibly. The name is
    // copied only up to its terminator.
    if (!CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE *>(buf), &len, 0)) return "?";
    return buf;
}

// One 3072-bit exportable signature key for the tests that only read it.
class GeneratedKey : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test reads the same key. CRYPT_NEWKEYSET fails if
    // "gen-3072" already exists, as LifecycleAcrossContexts shows for NTE_EXISTS.
    static void SetUpTestSuite() {
        ASSERT_TRUE(CryptAcquireContextA(&s_prov, "gen-3072", MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                         CRYPT_NEWKEYSET));
        ASSERT_TRUE(CryptGenKey(s_prov, AT_SIGNATURE, kFlags3072, &s_key));
    }
    static void TearDownTestSuite() {
        CryptDestroyKey(s_key);
        CryptReleaseContext(s_prov, 0);
    }
    static HCRYPTPROV s_prov;
    static HCRYPTKEY s_key;
};
HCRYPTPROV GeneratedKey::s_prov = 0;
HCRYPTKEY GeneratedKey::s_key = 0;

TEST_F(GeneratedKey, BlobsHaveThePlatformLayoutAndOpenSslReadsThem) {
    Bytes pub = exportKey(s_key, PUBLICKEYBLOB);
    Bytes priv = exportKey(s_key, PRIVATEKEYBLOB);
    // 404 is the 20-byte header plus a 384-byte modulus. 1748 is 20 + 384, plus five 192-byte
    // parts (p, q, dp, dq, qinv), plus a 384-byte d.
    ASSERT_EQ(pub.size(), 404u);
    ASSERT_EQ(priv.size(), 1748u);

    // The header sits at offset 0 and RSAPUBKEY at offset 8. Both are copied out with memcpy
    // because the vector's bytes need not be aligned for these structs.
    BLOBHEADER header;
    RSAPUBKEY rsa;
    std::memcpy(&header, priv.data(), sizeof header);
    std::memcpy(&rsa, priv.data() + 8, sizeof rsa);
    EXPECT_EQ(header.bType, PRIVATEKEYBLOB);
    EXPECT_EQ(header.bVersion, 2);
    EXPECT_EQ(header.aiKeyAlg, static_cast<ALG_ID>(CALG_RSA_SIGN));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rsa.magic), 4), "RSA2");
    EXPECT_EQ(rsa.bitlen, 3072u);
    EXPECT_EQ(rsa.pubexp, 65537u);
    std::memcpy(&rsa, pub.data() + 8, sizeof rsa);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rsa.magic), 4), "RSA1");
    // The public blob is the private one's first part with another type and magic.
    EXPECT_TRUE(std::equal(pub.begin() + 20, pub.end(), priv.begin() + 20));

    // The files go to the working directory for the openssl command line, which reads the
    // platform's blob format through -inform MSBLOB.
    writeFile("priv.blob", priv);
    writeFile("pub.blob", pub);
    std::string check;
    EXPECT_EQ(run("openssl rsa -inform MSBLOB -in priv.blob -noout -check", &check), 0) << check;
    EXPECT_NE(check.find("RSA key ok"), std::string::npos) << check;
    std::string fromPrivate = opensslModulus("-inform MSBLOB -in priv.blob");
    std::string fromPublic = opensslModulus("-pubin -inform MSBLOB -in pub.blob");
    // Checks that the output really is a modulus. Otherwise two identical error texts would pass
    // the equality below.
    EXPECT_EQ(fromPrivate.compare(0, 8, "Modulus="), 0) << fromPrivate;
    EXPECT_EQ(fromPrivate, fromPublic);
}

TEST_F(GeneratedKey, ExportFollowsTheTwoCallConvention) {
    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(s_key, 0, PUBLICKEYBLOB, 0, nullptr, &size));
    EXPECT_EQ(size, 404u);
    // The buffer is one byte short, so the export must fail and still report the full 404 bytes.
    Bytes small(size - 1, 0xAA);
    DWORD len = static_cast<DWORD>(small.size());
    EXPECT_FALSE(CryptExportKey(s_key, 0, PUBLICKEYBLOB, 0, small.data(), &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 404u);
}

TEST_F(GeneratedKey, ImportedPrivateBlobPersistsAsTheContainersSignatureKey) {
    Bytes priv = exportKey(s_key, PRIVATEKEYBLOB);
    HCRYPTPROV second = acquire("second", CRYPT_NEWKEYSET);
    HCRYPTKEY imported = 0;
    // CRYPT_EXPORTABLE lets the reopened key give its private blob back. The blob's signature
    // algorithm makes it the container's signature key.
    ASSERT_TRUE(CryptImportKey(second, priv.data(), static_cast<DWORD>(priv.size()), 0,
                               CRYPT_EXPORTABLE, &imported));
    CryptDestroyKey(imported);
    CryptReleaseContext(second, 0);

    // A fresh context on the container finds the key and gives the same blob back.
    HCRYPTPROV again = acquire("second", 0);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(again, AT_SIGNATURE, &key));
    EXPECT_EQ(exportKey(key, PRIVATEKEYBLOB), priv);
    HCRYPTKEY none = 0;
    // Only a signature key went in, so the exchange slot must be empty.
    EXPECT_FALSE(CryptGetUserKey(again, AT_KEYEXCHANGE, &none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    CryptDestroyKey(key);
    CryptReleaseContext(again, 0);
}

TEST_F(GeneratedKey, DamagedPrivateBlobsAreRefused) {
    const Bytes good = exportKey(s_key, PRIVATEKEYBLOB);
    // Each case XORs `value` into one byte, so that byte always changes. Parts start at n 20, p
    // 404, q 596, dp 788, dq 980, qinv 1172 and d 1364. Byte 16 is the low byte of the exponent,
    // turning 65537 into 65539.
    struct Case {
        const char *what;
        size_t offset;  // byte to change, or SIZE_MAX to cut the last byte
        BYTE value;
        HRESULT error;
    } cases[] = {
        {"truncated", SIZE_MAX, 0, NTE_BAD_DATA},
        {"wrong magic", 8, 'X', NTE_BAD_DATA},
        {"unknown blob type", 0, 0x42, NTE_BAD_TYPE},
        {"modulus that is not the product of the primes", 20 + 10, 0x5A, NTE_BAD_DATA},
        {"public exponent that d does not invert", 16, 0x02, NTE_BAD_DATA},
        {"prime that does not fit the modulus", 20 + 384 + 10, 0x5A, NTE_BAD_DATA},
        {"first exponent that does not follow from d", 20 + 384 + 2 * 192 + 7, 0x21, NTE_BAD_DATA},
        {"second exponent that does not follow from d", 20 + 384 + 3 * 192 + 90, 0x08, NTE_BAD_DATA},
        {"coefficient that is not the inverse of q", 20 + 384 + 4 * 192 + 3, 0x10, NTE_BAD_DATA},
        {"private exponent that does not invert e", 20 + 384 + 5 * 192 + 11, 0x01, NTE_BAD_DATA},
    };
    // Every case goes into one new container, so a key left behind by any refused import would be
    // found at the end.
    HCRYPTPROV prov = acquire("damaged", CRYPT_NEWKEYSET);
    for (const Case &c : cases) {
        Bytes blob = good;
        if (c.offset == SIZE_MAX) blob.pop_back();
        else blob[c.offset] ^= c.value;
        HCRYPTKEY key = 0;
        EXPECT_FALSE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key))
            << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.what;
    }
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));  // nothing half-imported
    CryptReleaseContext(prov, 0);
}

// The key's own blob carries its modulus's length: a blob declaring another length would not
// come back from an export as it went in.
TEST(Keys, BlobMustDeclareTheLengthOfItsModulus) {
    PkeyPtr key = rsaKey(1016);
    const KeyParts parts(key.get());
    // A verify context keeps imported keys in memory only, so the cases cannot affect one another
    // through a container.
    HCRYPTPROV prov = acquire(nullptr, CRYPT_VERIFYCONTEXT);
    // 1009 bits take as many bytes as 1016: only the length word differs.
    const struct {
        BYTE type;
        DWORD declared;
        bool accepted;
    } cases[] = {{PUBLICKEYBLOB, 1016, true},   {PUBLICKEYBLOB, 1024, false},  {PUBLICKEYBLOB, 1009, false},
                 {PRIVATEKEYBLOB, 1016, true}, {PRIVATEKEYBLOB, 1024, false}, {PRIVATEKEYBLOB, 1009, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type == PUBLICKEYBLOB ? "public" : "private") + " blob declaring " +
                     std::to_string(c.declared) + " bits");
        const Bytes blob = keyBlob(parts, c.type, c.declared);
        HCRYPTKEY imported = 0;
        const BOOL ok =
            CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &imported);
        // The error is read at once, before exportKey or the next import can change it.
        const DWORD error = GetLastError();
        EXPECT_EQ(ok != FALSE, c.accepted);
        if (ok) {
            // An accepted blob must come back from export byte for byte, declared length included.
            EXPECT_EQ(exportKey(imported, c.type), blob);
            CryptDestroyKey(imported);
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(NTE_BAD_DATA));
        }
    }
    CryptReleaseContext(prov, 0);
}

// d moved by (by - 1): unchanged modulo by - 1, and `follow` set to it reduced modulo `mod` - 1.
void moveD(const KeyParts &k, PartIndex by, PartIndex follow, PartIndex mod) {
    BIGNUM *step = BN_dup(k[by]), *m = BN_dup(k[mod]);
    BN_CTX *ctx = BN_CTX_new();
    // ASSERT works here because moveD returns void. For the "e d = 1 modulo p - 1" row, d grows by
    // q - 1, so dq and e d modulo q - 1 still hold and dp is recomputed for the new d. What no
    // longer fits is e d modulo p - 1.
    ASSERT_TRUE(step && m && ctx && BN_sub_word(step, 1) && BN_sub_word(m, 1));
    ASSERT_TRUE(BN_add(k[D], k[D], step) && BN_mod(k[follow], k[D], m, ctx));
    BN_CTX_free(ctx);
    BN_free(m);
    BN_free(step);
}

// Each row breaks exactly one relation between a private key's parts and keeps all others, so
// that each check of the import is seen on its own.
TEST(Keys, PrivateBlobBreakingOneRelationOfItsPartsIsRefused) {
    PkeyPtr key = rsaKey(1024);
    const struct {
        const char *broken;
        void (*change)(const KeyParts &);
    } rows[] = {
        {"nothing", [](const KeyParts &) {}},
        {"n = p q", [](const KeyParts &k) { ASSERT_TRUE(BN_add_word(k[N], 2)); }},
        {"e d = 1 modulo p - 1", [](const KeyParts &k) { moveD(k, Q, DP, P); }},
        {"e d = 1 modulo q - 1", [](const KeyParts &k) { moveD(k, P, DQ, Q); }},
        {"dp = d modulo p - 1", [](const KeyParts &k) { ASSERT_TRUE(BN_add_word(k[DP], 1)); }},
        {"dq = d modulo q - 1", [](const KeyParts &k) { ASSERT_TRUE(BN_add_word(k[DQ], 1)); }},
        {"qinv q = 1 modulo p", [](const KeyParts &k) { ASSERT_TRUE(BN_add_word(k[QINV], 1)); }},
    };
    HCRYPTPROV prov = acquire(nullptr, CRYPT_VERIFYCONTEXT);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("broken: ") + row.broken);
        // A fresh KeyParts for each row, because the changes alter the numbers in place and must
        // not carry into the next row.
        const KeyParts parts(key.get());
        row.change(parts);
        const Bytes blob = keyBlob(parts, PRIVATEKEYBLOB, 1024);
        HCRYPTKEY imported = 0;
        const BOOL ok = CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported);
        const DWORD error = GetLastError();
        // The unchanged first row must import, which proves the layout is valid. Only then does
        // each refusal point at the one relation its row breaks.
        if (&row == &rows[0]) {
            EXPECT_TRUE(ok) << std::hex << error;
            CryptDestroyKey(imported);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, static_cast<DWORD>(NTE_BAD_DATA));
        }
    }
    CryptReleaseContext(prov, 0);
}

TEST(Containers, KeyWhosePartsDoNotBelongTogetherIsRefused) {
    PkeyPtr key = rsaKey(1024), other = rsaKey(1024);
    PkeyPtr mixed = withModulusOf(key.get(), other.get());
    ASSERT_TRUE(mixed);
    const struct {
        const char *container;
        EVP_PKEY *key;
        DWORD error;  // 0: the key is used
    } cases[] = {{"whole-key", key.get(), 0}, {"mixed-key", mixed.get(), static_cast<DWORD>(NTE_BAD_KEY)}};
    for (const auto &c : cases) {
        // Creates the container through the provider, then writeContainer replaces its file with
        // the chosen key.
        CryptReleaseContext(acquire(c.container, CRYPT_NEWKEYSET), 0);
        writeContainer(c.container, c.key);
        HCRYPTPROV prov = acquire(c.container, 0);
        HCRYPTKEY userKey = 0;
        const BOOL found = CryptGetUserKey(prov, AT_SIGNATURE, &userKey);
        const DWORD error = GetLastError();
        // Success maps to 0, so one comparison covers both the key that is used and the key that
        // is refused.
        EXPECT_EQ(found ? 0u : error, c.error) << c.container;
        if (found) CryptDestroyKey(userKey);
        // The request's steps meet the same refusal.
        DWORD size = 0;
        // A size-only query, enough to make the export load and check the key.
        const BOOL exported = CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size);
        const DWORD exportError = GetLastError();
        EXPECT_EQ(exported ? 0u : exportError, c.error) << c.container;
        CryptReleaseContext(prov, 0);
    }
}

TEST(Containers, LifecycleAcrossContexts) {
    const char *name = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    HCRYPTPROV prov = acquire(name, CRYPT_NEWKEYSET);
    EXPECT_EQ(containerName(prov), name);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
    Bytes pub = exportKey(key, PUBLICKEYBLOB);
    CryptDestroyKey(key);
    ASSERT_TRUE(CryptReleaseContext(prov, 0));

    HCRYPTPROV dup = 0;
    // A second CRYPT_NEWKEYSET on an existing name fails and keeps the stored key, which the
    // reopened context then returns.
    EXPECT_FALSE(CryptAcquireContextA(&dup, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));

    HCRYPTPROV reopened = acquire(name, 0);
    ASSERT_TRUE(CryptGetUserKey(reopened, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(exportKey(key, PUBLICKEYBLOB), pub);
    CryptDestroyKey(key);
    CryptReleaseContext(reopened, 0);

    // The key store is private to the user.
    struct stat st;
    ASSERT_EQ(::stat(keyFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((keyFolder() + "/" + name + ".key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nonzero on purpose, so the next check shows that deleting writes 0 into the handle.
    HCRYPTPROV deleted = 1234;
    EXPECT_TRUE(CryptAcquireContextA(&deleted, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(deleted, 0u);
    // Once the container is deleted, neither opening it nor deleting it again can find it.
    for (DWORD flags : {DWORD(0), DWORD(CRYPT_DELETEKEYSET)}) {
        HCRYPTPROV gone = 0;
        EXPECT_FALSE(CryptAcquireContextA(&gone, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, flags));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    }
}

TEST(Containers, FileHoldsTheKeyAsOpenSslReadsIt) {
    HCRYPTPROV prov = acquire("readable", CRYPT_NEWKEYSET);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
    writeFile("readable.blob", exportKey(key, PRIVATEKEYBLOB));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    // The container file itself is handed to openssl, which reads its PEM key. Its modulus must
    // equal that of the exported blob.
    const std::string file = keyFolder() + "/readable.key";
    std::string check;
    EXPECT_EQ(run("openssl rsa -in '" + file + "' -noout -check", &check), 0) << check;
    EXPECT_NE(check.find("RSA key ok"), std::string::npos) << check;
    const std::string fromFile = opensslModulus("-in '" + file + "'");
    EXPECT_EQ(fromFile.compare(0, 8, "Modulus="), 0) << fromFile;
    EXPECT_EQ(fromFile, opensslModulus("-inform MSBLOB -in readable.blob"));
}

TEST(Containers, KeyReplacedThroughAnotherContextIsSeen) {
    HCRYPTPROV first = acquire("shared", CRYPT_NEWKEYSET);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(first, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
    CryptDestroyKey(key);
    // Generating replaced the key handle, so the stored key is fetched again to record its public
    // blob.
    ASSERT_TRUE(CryptGetUserKey(first, AT_SIGNATURE, &key));
    const Bytes before = exportKey(key, PUBLICKEYBLOB);
    CryptDestroyKey(key);

    HCRYPTPROV second = acquire("shared", 0);
    ASSERT_TRUE(CryptGenKey(second, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
    const Bytes replaced = exportKey(key, PUBLICKEYBLOB);
    CryptDestroyKey(key);
    ASSERT_NE(before, replaced);

    // `first` was opened before the replacement, and it must read the key from the store again and
    // return the new one.
    ASSERT_TRUE(CryptGetUserKey(first, AT_SIGNATURE, &key));
    EXPECT_EQ(exportKey(key, PUBLICKEYBLOB), replaced);
    CryptDestroyKey(key);
    CryptReleaseContext(second, 0);
    CryptReleaseContext(first, 0);
}

TEST(Containers, EmptyNameIsTheDefaultContainer) {
    // An empty name with CRYPT_NEWKEYSET opens the default container, whose reported name is not
    // empty. A null name and that reported name must both open the same container.
    HCRYPTPROV prov = acquire("", CRYPT_NEWKEYSET);
    std::string name = containerName(prov);
    EXPECT_FALSE(name.empty());
    CryptReleaseContext(prov, 0);
    HCRYPTPROV byNull = acquire(nullptr, 0);
    EXPECT_EQ(containerName(byNull), name);
    CryptReleaseContext(byNull, 0);
    HCRYPTPROV byName = acquire(name.c_str(), 0);
    CryptReleaseContext(byName, 0);
}

TEST(Containers, NamesThatCouldLeaveTheKeyStoreAreRefused) {
    const std::string names[] = {"../escaped", "a/b", "..\\escaped", "..", ".", "line\nbreak",
                                 std::string(300, 'A')};
    // Each name holds a path separator of either kind, is a dot name, holds a line break, or runs
    // to 300 characters. All must be refused, and the stat below checks that nothing was written
    // one folder up.
    for (const std::string &name : names) {
        HCRYPTPROV prov = 0;
        EXPECT_FALSE(CryptAcquireContextA(&prov, name.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                          CRYPT_NEWKEYSET))
            << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET_PARAM)) << name;
    }
    struct stat st;
    EXPECT_NE(::stat((keyFolder() + "/../escaped.key").c_str(), &st), 0);
}

TEST(Containers, ProviderAndParameterErrors) {
    HCRYPTPROV prov = 0;
    // Any provider name other than the enhanced one is refused, and so is the AES provider type
    // under that name.
    EXPECT_FALSE(CryptAcquireContextA(&prov, "x", "Some Other Provider", PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    EXPECT_FALSE(CryptAcquireContextA(&prov, "x", MS_ENHANCED_PROV_A, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH));

    prov = acquire("params", CRYPT_NEWKEYSET);
    DWORD len = 0;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, nullptr, &len, 0));
    // Seven bytes for "params" with its terminator. The three-byte buffer below cannot hold them,
    // so the call fails and reports 7 again.
    EXPECT_EQ(len, 7u);  // "params" and its terminator
    char small[3];
    len = sizeof small;
    EXPECT_FALSE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE *>(small), &len, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 7u);
    CryptReleaseContext(prov, 0);
}

TEST(Containers, EnumerationListsEveryContainerOnce) {
    for (const char *name : {"enum-a", "enum-b"}) CryptReleaseContext(acquire(name, CRYPT_NEWKEYSET), 0);
    HCRYPTPROV prov = acquire(nullptr, CRYPT_VERIFYCONTEXT);
    std::vector<std::string> seen;
    char name[MAX_PATH + 1];
    // CRYPT_FIRST restarts the enumeration and CRYPT_NEXT continues it, and the loop ends at the
    // first failure. Other tests' containers may be listed as well, so only these two names are
    // counted.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD len = sizeof name;
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE *>(name), &len, flags)) break;
        seen.push_back(name);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "enum-a"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "enum-b"), 1);
    CryptReleaseContext(prov, 0);
}

TEST(Containers, StaleHandlesAreReportedNotFollowed) {
    HCRYPTPROV prov = acquire("stale", CRYPT_NEWKEYSET);
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    HCRYPTKEY key = 0;
    // A released context handle must be reported as NTE_BAD_UID for any further use, including a
    // second release.
    EXPECT_FALSE(CryptGenKey(prov, AT_SIGNATURE, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    EXPECT_FALSE(CryptReleaseContext(prov, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    // 0x777 was never returned by any call here, so it must be refused as a key handle.
    EXPECT_FALSE(CryptDestroyKey(0x777));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    DWORD len = 0;
    EXPECT_FALSE(CryptExportKey(0x777, 0, PUBLICKEYBLOB, 0, nullptr, &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
}

// A writer killed between writing its temporary file and renaming it leaves the file behind,
// with its private key in it. The next write removes it, but only when its process is gone.
TEST(Containers, TemporaryFilesOfKilledWritersAreRemoved) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves at once through _exit, which skips exit handlers and static destructors, so
    // it runs none of gtest's teardown.
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its id now names no process
    // Temporary files are named "<container>.key.tmp.<pid>". `dead` carries the reaped child's id
    // and `live` this process's own id, while `other` lacks the ".key" part.
    const std::string dead = keyFolder() + "/killed.key.tmp." + std::to_string(child);
    const std::string live = keyFolder() + "/writing.key.tmp." + std::to_string(::getpid());
    const std::string other = keyFolder() + "/notes.tmp." + std::to_string(child);
    HCRYPTPROV prov = acquire("sweeper", CRYPT_NEWKEYSET);   // makes the folder
    for (const std::string &path : {dead, live, other}) writeFile(path, {'k'});

    HCRYPTKEY key = 0;
    // Generating a key writes the container, and that write is what sweeps the old temporary
    // files.
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 1024u << 16, &key));   // a write
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    struct stat st;
    EXPECT_NE(::stat(dead.c_str(), &st), 0) << "left by a process that no longer runs";
    EXPECT_EQ(::stat(live.c_str(), &st), 0) << "its writer still runs";
    EXPECT_EQ(::stat(other.c_str(), &st), 0) << "not a container's temporary file";
}

TEST(Keys, NonExportableKeyKeepsItsPrivatePart) {
    HCRYPTPROV prov = acquire("fixed", CRYPT_NEWKEYSET);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 1024u << 16, &key));
    // 148 is the 20-byte header plus the 128-byte modulus of a 1024-bit key.
    EXPECT_EQ(exportKey(key, PUBLICKEYBLOB).size(), 20u + 128u);
    DWORD len = 0;
    // The key was made without CRYPT_EXPORTABLE, so its private blob is refused even for a size
    // query.
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
    CryptDestroyKey(key);
    // ... also after the container is opened again.
    CryptReleaseContext(prov, 0);
    prov = acquire("fixed", 0);
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

}  // namespace

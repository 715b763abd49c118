// The certificate road of a pickup through the stand-in: subject name, public key, signed
// request, a certificate issued by a test CA, certificate contexts, the key backup's import
// into a second container, and the PKCS#12 export, each read back by an independent reader.

// OpenSSL's headers first: its X509_NAME type and the platform's constant share a name.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "crypto_test_util.h"
#include <wincrypt_providers.h>

// Keeps the platform's name-structure constant under another name before the macro is removed, so
// that from here on X509_NAME means OpenSSL's type while CryptEncodeObject still receives the
// platform's struct type through kNameStruct.
static const LPCSTR kNameStruct = X509_NAME;
#undef X509_NAME

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

using namespace cryptotest;

namespace {

// Serves as both the key container's name and the common name of every requested subject. Later
// checks compare the decoded CN against it, and sizeof kContainer, which counts the terminator, is
// the length CertGetNameStringA is expected to return.
const char kContainer[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
// The platform calls below all take this combined encoding mask. The exceptions are the contexts
// in PropertiesReferencesAndStores, which pass X509_ASN_ENCODING alone.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

template <typename T>
Bytes der(T *object, int (*i2d)(const T *, unsigned char **)) {
    int n = i2d(object, nullptr);
    Bytes out(static_cast<size_t>(n > 0 ? n : 0));
    BYTE *p = out.data();
    i2d(object, &p);
    return out;
}
// These overloads only fix the template argument and encoder for the two OpenSSL types the tests
// encode.
Bytes der(X509 *x) { return der<X509>(x, i2d_X509); }
Bytes der(X509_NAME *name) { return der<X509_NAME>(name, i2d_X509_NAME); }

// A throw-away CA that issues a certificate for a request, with a chosen serial number.
struct TestCa {
    // Owned by the CA and freed in the destructor. The key signs both the CA's own certificate and
    // every certificate issued from a request. None of the OpenSSL calls that fill these fields
    // are checked.
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;

    // Builds a self-signed certificate. The serial is 1, the subject and issuer are both CN=Test
    // CA, it is valid from now for 86400 seconds, and it is signed with SHA-256 under the CA's own
    // key.
    TestCa() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        // OpenSSL's version field is zero-based, so 2 encodes a version 3 certificate, which the
        // platform reports as CERT_V3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const BYTE *>("Test CA"), -1, -1, 0);
        // The issuer is set to the same name as the subject, which makes the certificate
        // self-issued. issue() copies this subject as the issuer name, which is why the platform
        // later shows "Test CA" as the issuer's display name.
        X509_set_issuer_name(cert, name);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_sign(cert, key, EVP_sha256());
    }
    ~TestCa() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    // Issues from a DER request; the serial number's big-endian bytes are given.
    Bytes issue(const Bytes &request, const Bytes &serial) {
        const BYTE *p = request.data();
        X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size()));
        if (!req) return Bytes();
        X509 *x = X509_new();
        X509_set_version(x, 2);
        BIGNUM *bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
        BN_free(bn);
        X509_set_subject_name(x, X509_REQ_get_subject_name(req));
        X509_set_issuer_name(x, X509_get_subject_name(cert));
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400 * 365);
        // The key is borrowed from the request (get0). X509_set_pubkey stores its own reference,
        // so freeing the request at the end does not affect the issued certificate.
        EVP_PKEY *pub = X509_REQ_get0_pubkey(req);
        X509_set_pubkey(x, pub);
        X509_sign(x, key, EVP_sha256());
        Bytes out = der(x);
        X509_free(x);
        X509_REQ_free(req);
        return out;
    }
};

// The steps of a pickup up to the signed request, on one 3072-bit key shared by the tests.
class Pickup : public ::testing::Test {
protected:
    // CRYPT_NEWKEYSET succeeds only while the container does not exist yet, and in that case a
    // fresh signature key is generated. Otherwise the existing container and its key are opened.
    // Export derives from this fixture and runs this setup again as its own suite, so it reaches
    // the same key.
    static void SetUpTestSuite() {
        // The first suite makes the key; a later one (Export) opens the same container.
        if (CryptAcquireContextA(&s_prov, kContainer, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
            ASSERT_TRUE(CryptGenKey(s_prov, AT_SIGNATURE, 0x0C000001, &s_key));
            return;
        }
        ASSERT_TRUE(CryptAcquireContextA(&s_prov, kContainer, MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0));
        ASSERT_TRUE(CryptGetUserKey(s_prov, AT_SIGNATURE, &s_key));
    }
    // Only the handles are released. The container is not deleted, so the next suite, and the next
    // run, find the key already in place.
    static void TearDownTestSuite() {
        CryptDestroyKey(s_key);
        CryptReleaseContext(s_prov, 0);
    }

    // Encodes a name with one RDN holding one CN attribute of the given value type. The value is
    // cn's bytes without the terminator. It uses the platform's two-call size pattern and returns
    // empty if either call fails. The final resize keeps only the bytes the second call reports as
    // written.
    static Bytes subjectName(const char *cn, DWORD valueType = CERT_RDN_PRINTABLE_STRING) {
        CERT_RDN_ATTR attr = {const_cast<LPSTR>(szOID_COMMON_NAME), valueType,
                              {static_cast<DWORD>(std::strlen(cn)), reinterpret_cast<BYTE *>(const_cast<char *>(cn))}};
        CERT_RDN rdn = {1, &attr};
        CERT_NAME_INFO info = {1, &rdn};
        DWORD size = 0;
        if (!CryptEncodeObject(kEncoding, kNameStruct, &info, nullptr, &size)) return Bytes();
        Bytes out(size);
        if (!CryptEncodeObject(kEncoding, kNameStruct, &info, out.data(), &size)) return Bytes();
        out.resize(size);
        return out;
    }

    // The buffer holds a CERT_PUBLIC_KEY_INFO whose pointers lead into the same buffer. Any copy
    // of the struct therefore stays usable only while the returned Bytes keeps that storage.
    static Bytes publicKeyInfo(HCRYPTPROV prov = s_prov) {
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, kEncoding, nullptr, &size)) return Bytes();
        Bytes out(size);
        if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, kEncoding,
                                      reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(out.data()), &size))
            return Bytes();
        return out;
    }

    // Signs a request for CN=kContainer with the signature key of prov under the given algorithm
    // identifier. On any failure it returns empty, and the last error is left as the failing call
    // set it, which the callers then read.
    static Bytes signedRequest(const char *sigOid = szOID_OIWSEC_sha1RSASign, HCRYPTPROV prov = s_prov) {
        Bytes subject = subjectName(kContainer);
        Bytes keyInfo = publicKeyInfo(prov);
        // This check guards the cast below. An empty subject is passed on as it is.
        if (keyInfo.empty()) return Bytes();
        CERT_REQUEST_INFO info = {};
        info.dwVersion = CERT_REQUEST_V1;
        info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
        // The struct is copied, but its key and algorithm pointers still point into keyInfo. That
        // is why keyInfo must stay alive until both signing calls are done.
        info.SubjectPublicKeyInfo = *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
        CRYPT_ALGORITHM_IDENTIFIER alg = {const_cast<LPSTR>(sigOid), {0, nullptr}};
        DWORD size = 0;
        if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED,
                                           &info, &alg, nullptr, nullptr, &size))
            return Bytes();
        Bytes out(size);
        if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED,
                                           &info, &alg, nullptr, out.data(), &size))
            return Bytes();
        // The exact size is expected because out is returned without being shrunk to the written
        // length.
        EXPECT_EQ(size, out.size()) << "the size query announces the exact size";
        return out;
    }

    // Shared by every test of Pickup and Export. They are set in SetUpTestSuite and released in
    // TearDownTestSuite.
    static HCRYPTPROV s_prov;
    static HCRYPTKEY s_key;
};
HCRYPTPROV Pickup::s_prov = 0;
HCRYPTKEY Pickup::s_key = 0;

// The platform encoder and OpenSSL must produce byte-identical DER for CN=kContainer as a
// PrintableString. A character outside that set, such as '_' or '@', must make even the size query
// fail.
TEST_F(Pickup, SubjectNameEncodesAsOpenSslEncodesIt) {
    X509_NAME *name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const BYTE *>(kContainer), -1, -1, 0);
    EXPECT_EQ(subjectName(kContainer), der(name));
    X509_NAME_free(name);

    // A character outside PrintableString is refused, not silently encoded.
    CERT_RDN_ATTR attr = {const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING,
                          {5, reinterpret_cast<BYTE *>(const_cast<char *>("a_b@c"))}};
    CERT_RDN rdn = {1, &attr};
    CERT_NAME_INFO info = {1, &rdn};
    DWORD size = 0;
    // Only a size query is made, so the value must be rejected before any output is produced.
    EXPECT_FALSE(CryptEncodeObject(kEncoding, kNameStruct, &info, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING));
}

// OpenSSL must verify the signature and read back the subject in RFC 2253 form. The parsed request
// must then carry the OIW identifier it was signed under by default, version 0 (the encoding of
// CERT_REQUEST_V1), and no attributes.
TEST_F(Pickup, SignedRequestVerifiesUnderTheOiwSha1RsaIdentifier) {
    Bytes request = signedRequest();
    ASSERT_FALSE(request.empty()) << std::hex << GetLastError();
    writeFile("request.der", request);
    std::string out;
    EXPECT_EQ(run("openssl req -inform DER -in request.der -verify -noout -subject -nameopt RFC2253", &out), 0) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("subject=CN=") + kContainer), std::string::npos) << out;

    const BYTE *p = request.data();
    X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size()));
    ASSERT_NE(req, nullptr);
    const X509_ALGOR *alg = nullptr;
    X509_REQ_get0_signature(req, nullptr, &alg);
    const ASN1_OBJECT *oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    char text[64];
    OBJ_obj2txt(text, sizeof text, oid, 1);
    EXPECT_STREQ(text, "1.3.14.3.2.29");
    // OpenSSL's request version is zero-based, so 0 is the v1 that CERT_REQUEST_V1 requested.
    EXPECT_EQ(X509_REQ_get_version(req), 0);
    EXPECT_EQ(X509_REQ_get_attr_count(req), 0);
    // The request carries the container's key.
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(s_prov, AT_SIGNATURE, &key));
    writeFile("pub.blob", exportKey(key, PUBLICKEYBLOB));
    CryptDestroyKey(key);
    std::string reqModulus;
    // The request's modulus must equal the one OpenSSL reads from the container's own exported
    // public key blob. This proves the request carries the container's key rather than some other
    // key.
    run("openssl req -inform DER -in request.der -noout -modulus", &reqModulus);
    EXPECT_EQ(reqModulus, opensslModulus("-pubin -inform MSBLOB -in pub.blob"));
    X509_REQ_free(req);
}

TEST_F(Pickup, SigningWithoutTheKeyOrWithAnUnknownAlgorithmFails) {
    EXPECT_TRUE(signedRequest("1.2.3.4").empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    HCRYPTPROV empty = 0;
    ASSERT_TRUE(CryptAcquireContextA(&empty, "no-key", MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    DWORD size = 0;
    EXPECT_FALSE(CryptExportPublicKeyInfo(empty, AT_SIGNATURE, kEncoding, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    CryptReleaseContext(empty, 0);
}

// Traces the serial through the platform's decoder. DER 00 81 02 03 is stored least significant
// byte first, giving 03 02 81 00. The subject, issuer and key bits must equal the platform's and
// OpenSSL's own encodings, and the signature algorithm must be the SHA-256 that the CA's signing
// call used.
TEST_F(Pickup, IssuedCertificateDecodesIntoThePlatformsFields) {
    TestCa ca;
    Bytes request = signedRequest();
    Bytes certificate = ca.issue(request, Bytes{0x81, 0x02, 0x03});
    ASSERT_FALSE(certificate.empty());
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, certificate.data(),
                                                      static_cast<DWORD>(certificate.size()));
    ASSERT_NE(ctx, nullptr) << std::hex << GetLastError();
    // The context must keep the exact bytes it was created from. The later bounds check in
    // GarbageIsRefusedWithTheAsn1Error relies on the same copy.
    EXPECT_EQ(Bytes(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded), certificate);
    const CERT_INFO &info = *ctx->pCertInfo;
    EXPECT_EQ(info.dwVersion, static_cast<DWORD>(CERT_V3));
    // DER 00 81 02 03, least significant byte first.
    EXPECT_EQ(Bytes(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData),
              (Bytes{0x03, 0x02, 0x81, 0x00}));
    EXPECT_EQ(Bytes(info.Subject.pbData, info.Subject.pbData + info.Subject.cbData), subjectName(kContainer));
    EXPECT_EQ(Bytes(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData),
              der(X509_get_subject_name(ca.cert)));
    EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_RSA_RSA);
    Bytes keyInfo = publicKeyInfo();
    const CRYPT_BIT_BLOB &mine = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data())->PublicKey;
    EXPECT_EQ(Bytes(info.SubjectPublicKeyInfo.PublicKey.pbData,
                    info.SubjectPublicKeyInfo.PublicKey.pbData + info.SubjectPublicKeyInfo.PublicKey.cbData),
              Bytes(mine.pbData, mine.pbData + mine.cbData));
    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, szOID_RSA_SHA256RSA);

    // The certificate's key decodes to the container's public blob with CALG_RSA_KEYX in it,
    // which is what names the key backup file.
    DWORD blobSize = 0;
    // Uses the platform's two-call decode: first query the blob size, then decode into a buffer of
    // that size.
    ASSERT_TRUE(CryptDecodeObject(kEncoding, RSA_CSP_PUBLICKEYBLOB, info.SubjectPublicKeyInfo.PublicKey.pbData,
                                  info.SubjectPublicKeyInfo.PublicKey.cbData, 0, nullptr, &blobSize));
    Bytes decoded(blobSize);
    ASSERT_TRUE(CryptDecodeObject(kEncoding, RSA_CSP_PUBLICKEYBLOB, info.SubjectPublicKeyInfo.PublicKey.pbData,
                                  info.SubjectPublicKeyInfo.PublicKey.cbData, 0, decoded.data(), &blobSize));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(s_prov, AT_SIGNATURE, &key));
    Bytes exported = exportKey(key, PUBLICKEYBLOB);
    CryptDestroyKey(key);
    ALG_ID keyx = CALG_RSA_KEYX;
    // aiKeyAlg sits at offset 4 of the blob header, after the one-byte type, the one-byte version
    // and two reserved bytes. The container's signature key exports with its own algorithm id
    // there, while decoding the certificate's key yields CALG_RSA_KEYX. That id is patched in so
    // that only this field may differ between the two blobs.
    std::memcpy(exported.data() + 4, &keyx, sizeof keyx);
    EXPECT_EQ(decoded, exported);

    char cn[128];
    // CertGetNameStringA counts the terminator, so the expected length is strlen(kContainer) + 1,
    // which is sizeof kContainer.
    EXPECT_EQ(CertGetNameStringA(ctx, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_COMMON_NAME), cn, sizeof cn),
              sizeof kContainer);
    EXPECT_STREQ(cn, kContainer);
    char shortBuf[9];
    // A 9-byte buffer truncates the display name to its first 8 characters plus a terminator, and
    // the return value is the 9 characters written.
    EXPECT_EQ(CertGetNameStringA(ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, shortBuf, sizeof shortBuf), 9u);
    EXPECT_EQ(std::string(shortBuf), std::string(kContainer, 8));
    // The subject has no organisation attribute, so the result is an empty string with a return
    // value of 1, the terminator alone.
    EXPECT_EQ(CertGetNameStringA(ctx, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_ORGANIZATION_NAME), cn, sizeof cn), 1u);
    EXPECT_STREQ(cn, "");
    // With the issuer flag the CA's name is read instead. "Test CA" is 7 characters, plus 1 for
    // the terminator, giving 8.
    EXPECT_EQ(CertGetNameStringA(ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, cn, sizeof cn), 8u);
    EXPECT_STREQ(cn, "Test CA");
    EXPECT_TRUE(CertFreeCertificateContext(ctx));
}

// A provider that keeps its key elsewhere: here simply in memory, handed out per use.
class MemoryTokenSession : public wincrypt::ProviderSession {
public:
    // Borrows the key without taking a reference. The test must keep it alive until the provider
    // is unregistered, which happens before EVP_PKEY_free.
    explicit MemoryTokenSession(EVP_PKEY *key) : m_key(key) {}
    std::string containerName() override { return "Token Slot 1"; }
    // Hands out a new reference for every call, which the caller must release. Any key spec other
    // than AT_SIGNATURE yields no key.
    EVP_PKEY *userKey(DWORD keySpec) override {
        if (keySpec != AT_SIGNATURE) return nullptr;
        EVP_PKEY_up_ref(m_key);
        return m_key;
    }

private:
    EVP_PKEY *m_key;
};

// The registered callback turns away any named container other than "Token Slot 1" with
// NTE_BAD_KEYSET, and it accepts a null name as the default container. The lambda captures
// tokenKey by reference, so it is valid only until the test ends. Registering nullptr removes the
// provider.
TEST_F(Pickup, RegisteredProviderSignsWithTheKeyItHolds) {
    const char *provider = "Test Token Provider";
    EVP_PKEY *tokenKey = EVP_RSA_gen(2048);
    wincrypt::registerProvider(provider, [&](const char *container, DWORD, std::unique_ptr<wincrypt::ProviderSession> &s) {
        if (container && std::strcmp(container, "Token Slot 1") != 0) return HRESULT(NTE_BAD_KEYSET);
        s.reset(new MemoryTokenSession(tokenKey));
        return HRESULT(0);
    });

    HCRYPTPROV prov = 0;
    // The callback's HRESULT must come back as the last error of the failed acquire.
    EXPECT_FALSE(CryptAcquireContextA(&prov, "Other Slot", provider, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, provider, PROV_RSA_FULL, 0));
    char name[64];
    DWORD len = sizeof name;
    // The default container the callback accepted must report the session's own container name,
    // not the null name it was opened with.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE *>(name), &len, 0));
    EXPECT_STREQ(name, "Token Slot 1");

    Bytes request = signedRequest(szOID_OIWSEC_sha1RSASign, prov);
    ASSERT_FALSE(request.empty()) << std::hex << GetLastError();
    const BYTE *p = request.data();
    X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size()));
    ASSERT_NE(req, nullptr);
    // Verification succeeds only against the key the session holds, which proves that the
    // signature came from the registered provider and not from s_prov.
    EXPECT_EQ(X509_REQ_verify(req, tokenKey), 1);
    X509_REQ_free(req);

    HCRYPTKEY key = 0;
    // This provider can only use the key it holds. It cannot make a new key, and its private key
    // cannot be exported, which must fail with NTE_BAD_KEY_STATE.
    EXPECT_FALSE(CryptGenKey(prov, AT_SIGNATURE, 0x0C000001, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NOT_SUPPORTED));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    DWORD size = 0;
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    wincrypt::registerProvider(provider, nullptr);
    EVP_PKEY_free(tokenKey);
    // Once unregistered, the provider name is unknown, which must be reported as
    // NTE_KEYSET_NOT_DEF.
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, provider, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
}

TEST(CertificateDecoding, GarbageIsRefusedWithTheAsn1Error) {
    TestCa ca;
    const Bytes good = der(ca.cert);
    Bytes flippedTag = good;
    // Replaces the outer SEQUENCE tag (0x30) with a SET tag (0x31).
    flippedTag[0] = 0x31;
    Bytes inner = good;
    // Index 4 is the TBSCertificate's tag, following the outer tag and its long-form length 82 LL
    // LL. Setting it to 0x04 turns it into an OCTET STRING.
    inner[4] = 0x04;  // the TBSCertificate is no SEQUENCE any more
    // In "outer length beyond the data", the header announces 0xFFFF content bytes but only one
    // follows. The five-byte SEQUENCE holding INTEGER 1 is well-formed DER but is not a
    // certificate, so it must fail with the corrupt error rather than the end-of-data error.
    struct Case {
        const char *what;
        Bytes data;
        HRESULT error;
    } cases[] = {
        {"empty", Bytes(), CRYPT_E_ASN1_EOD},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, CRYPT_E_ASN1_BADTAG},
        {"outer length beyond the data", Bytes{0x30, 0x82, 0xFF, 0xFF, 0x00}, CRYPT_E_ASN1_EOD},
        {"truncated certificate", Bytes(good.begin(), good.end() - 1), CRYPT_E_ASN1_EOD},
        {"wrong outer tag", flippedTag, CRYPT_E_ASN1_BADTAG},
        {"sequence that is no certificate", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, CRYPT_E_ASN1_CORRUPT},
        {"damaged inner structure", inner, CRYPT_E_ASN1_CORRUPT},
    };
    // Gives the empty case a non-null pointer, so the zero length is what gets tested and not a
    // null argument.
    BYTE dummy = 0;
    // Every cut of the certificate is refused as short data.
    for (size_t n = 1; n < good.size(); ++n)
        EXPECT_EQ(CertCreateCertificateContext(kEncoding, good.data(), static_cast<DWORD>(n)), nullptr) << n;
    // Single damaged bytes anywhere either still decode (into fields inside the buffer) or are
    // refused; none may take the decoder outside its input.
    for (size_t i = 0; i < good.size(); ++i) {
        // Flips several bits of one byte at a time, covering every position of the encoding.
        Bytes damaged = good;
        damaged[i] ^= 0xA5;
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, damaged.data(), static_cast<DWORD>(damaged.size()));
        // A damaged certificate may still decode. When it does, its subject and issuer blobs must
        // lie inside the context's own copy of the encoding.
        if (!ctx) continue;
        const CERT_INFO &info = *ctx->pCertInfo;
        const BYTE *begin = ctx->pbCertEncoded, *end = begin + ctx->cbCertEncoded;
        for (const CERT_NAME_BLOB *b : {&info.Subject, &info.Issuer})
            EXPECT_TRUE(b->pbData >= begin && b->pbData + b->cbData <= end) << i;
        CertFreeCertificateContext(ctx);
    }
    for (const Case &c : cases) {
        // Clearing the error first stops a value left over from an earlier call from satisfying
        // the check.
        SetLastError(0);
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, c.data.empty() ? &dummy : c.data.data(),
                                                          static_cast<DWORD>(c.data.size()));
        EXPECT_EQ(ctx, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.what;
    }
}

// A subject without any of the usual naming attributes shows its first attribute, or nothing.
TEST(CertificateContexts, DisplayNameWithoutACommonNameFallsBackToTheFirstAttribute) {
    // Covers a subject with only C and L, which shows its first attribute ("SI"), and a subject
    // with no attributes, which shows an empty string. Each case uses a fresh CA whose own
    // certificate gets the new subject.
    struct Case {
        std::vector<std::pair<const char *, const char *>> subject;
        const char *shown;
    } cases[] = {
        {{{"C", "SI"}, {"L", "Maribor"}}, "SI"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        TestCa ca;
        X509_NAME *name = X509_NAME_new();
        for (const auto &entry : c.subject)
            X509_NAME_add_entry_by_txt(name, entry.first, MBSTRING_ASC,
                                       reinterpret_cast<const BYTE *>(entry.second), -1, -1, 0);
        X509_set_subject_name(ca.cert, name);
        X509_NAME_free(name);
        // The certificate is re-signed so that its signature covers the replaced subject.
        X509_sign(ca.cert, ca.key, EVP_sha256());
        Bytes encoded = der(ca.cert);
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, encoded.data(),
                                                          static_cast<DWORD>(encoded.size()));
        ASSERT_NE(ctx, nullptr) << c.shown;
        // Starting from a non-empty text proves that the empty result is actually written, and not
        // merely left in place.
        char text[64] = "unchanged";
        EXPECT_EQ(CertGetNameStringA(ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, sizeof text),
                  std::strlen(c.shown) + 1);
        EXPECT_STREQ(text, c.shown);
        std::strcpy(text, "unchanged");
        // With CERT_NAME_ATTR_TYPE and no attribute OID, the same fallback must apply.
        CertGetNameStringA(ctx, CERT_NAME_ATTR_TYPE, 0, nullptr, text, sizeof text);
        EXPECT_STREQ(text, c.shown);
        CertFreeCertificateContext(ctx);
    }
}

// Covers the context lifecycle in order. A missing property is reported; a property is set and
// read back through a size query; the context is duplicated and added to a memory store; the store
// is enumerated and the certificate deleted; and finally the context is double-freed and deleted
// outside any store.
TEST(CertificateContexts, PropertiesReferencesAndStores) {
    TestCa ca;
    Bytes encoded = der(ca.cert);
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(),
                                                      static_cast<DWORD>(encoded.size()));
    ASSERT_NE(ctx, nullptr);
    DWORD size = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    {
        // Non-ASCII characters check that the wide container name survives the property's round
        // trip intact.
        std::wstring container = L"ČŽŠ-container", provider = MS_ENHANCED_PROV_W;
        CRYPT_KEY_PROV_INFO info = {&container[0], &provider[0], PROV_RSA_FULL,
                                    CERT_SET_KEY_CONTEXT_PROP_ID, 0, nullptr, AT_SIGNATURE};
        ASSERT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }  // the property is a copy: the caller's strings may go
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    Bytes buf(size);
    // One byte short of the announced size must fail with ERROR_MORE_DATA instead of writing a
    // partial property.
    DWORD small = size - 1;
    EXPECT_FALSE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
    const auto *got = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(buf.data());
    EXPECT_STREQ(got->pwszContainerName, L"ČŽŠ-container");
    EXPECT_STREQ(got->pwszProvName, MS_ENHANCED_PROV_W);
    EXPECT_EQ(got->dwProvType, static_cast<DWORD>(PROV_RSA_FULL));
    EXPECT_EQ(got->dwFlags, static_cast<DWORD>(CERT_SET_KEY_CONTEXT_PROP_ID));
    EXPECT_EQ(got->dwKeySpec, static_cast<DWORD>(AT_SIGNATURE));

    // The store keeps its own copy with the properties; the caller's references stay valid.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(ctx);
    // Duplication counts a reference on the same context rather than making a copy. Freeing dup
    // later therefore leaves ctx usable.
    EXPECT_EQ(dup, ctx);
    PCCERT_CONTEXT inStore = nullptr;
    // The store's context carries the properties, as the size query on inStore shows. A second add
    // of the same certificate with CERT_STORE_ADD_NEW must fail with CRYPT_E_EXISTS.
    ASSERT_TRUE(CertAddCertificateContextToStore(store, dup, CERT_STORE_ADD_REPLACE_EXISTING, &inStore));
    EXPECT_TRUE(CertFreeCertificateContext(dup));
    EXPECT_FALSE(CertAddCertificateContextToStore(store, ctx, CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
    EXPECT_EQ(inStore->hCertStore, store);
    size = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(inStore, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));

    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CertEnumCertificatesInStore(store, first), nullptr);  // frees `first`
    EXPECT_TRUE(CertDeleteCertificateFromStore(inStore));
    // After inStore is deleted the store is empty, so enumeration must return nothing.
    EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
    EXPECT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));

    EXPECT_TRUE(CertFreeCertificateContext(ctx));
    // A context that is gone is reported, not followed.
    EXPECT_FALSE(CertFreeCertificateContext(ctx));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // Deleting a context that is in no store frees it.
    ctx = CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(), static_cast<DWORD>(encoded.size()));
    EXPECT_TRUE(CertDeleteCertificateFromStore(ctx));
    // Duplicating the freed context must be refused with a null result.
    EXPECT_EQ(CertDuplicateCertificateContext(ctx), nullptr);
}

// Installation and export as the program runs them: the key blob travels through the
// pass-phrase cipher into a second container, the certificate names that container, and the
// PKCS#12 export takes the key from there.
class Export : public Pickup {
protected:
    // Exports the shared signature key as a private blob and imports it, exportable, into a new
    // container named second. The certificate context then names that container through
    // CERT_KEY_PROV_INFO_PROP_ID. EXPECT is used instead of ASSERT because gtest's ASSERT needs a
    // void function. The caller owns the returned context and must free it.
    static PCCERT_CONTEXT installInSecondContainer(const Bytes &certificate, const std::string &second) {
        HCRYPTKEY key = 0;
        EXPECT_TRUE(CryptGetUserKey(s_prov, AT_SIGNATURE, &key));
        Bytes blob = exportKey(key, PRIVATEKEYBLOB);
        CryptDestroyKey(key);
        HCRYPTPROV prov = 0;
        EXPECT_TRUE(CryptAcquireContextA(&prov, second.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
        // CRYPT_EXPORTABLE lets the key leave the second container again, which the PKCS#12 export
        // with EXPORT_PRIVATE_KEYS needs.
        EXPECT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &key));
        CryptDestroyKey(key);
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, certificate.data(),
                                                          static_cast<DWORD>(certificate.size()));
        std::wstring container(second.begin(), second.end()), provider = MS_ENHANCED_PROV_W;
        CRYPT_KEY_PROV_INFO info = {&container[0], &provider[0], PROV_RSA_FULL,
                                    CERT_SET_KEY_CONTEXT_PROP_ID, 0, nullptr, AT_SIGNATURE};
        EXPECT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        // Only the handle is released. The container and the imported key remain, and the export
        // finds them through the property.
        CryptReleaseContext(prov, 0);
        return ctx;
    }

    // exportPfx's calls: memory store, duplicate, add, size query, write, free, close.
    static Bytes exportPfx(PCCERT_CONTEXT ctx, const wchar_t *password) {
        // The store's call results are not checked, only the add is expected to succeed. Failure
        // of either export call yields empty Bytes.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        PCCERT_CONTEXT dup = CertDuplicateCertificateContext(ctx);
        EXPECT_TRUE(CertAddCertificateContextToStore(store, dup, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CRYPT_DATA_BLOB pfx = {0, nullptr};
        Bytes out;
        // The first call, with a null pbData, is the size query.
        // SizeQuerysFileServesOnlyTheCallWithTheSameInputs shows that this query already builds
        // the file, which the second call with the same store, password and flags then takes.
        if (PFXExportCertStoreEx(store, &pfx, password, nullptr, EXPORT_PRIVATE_KEYS)) {
            out.resize(pfx.cbData);
            pfx.pbData = out.data();
            if (!PFXExportCertStoreEx(store, &pfx, password, nullptr, EXPORT_PRIVATE_KEYS)) out.clear();
        }
        CertFreeCertificateContext(dup);
        CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
        return out;
    }
};

// Exports under password Geslo123. OpenSSL must report a SHA-1 MAC and Triple DES protection with
// 2000 iterations for both the key bag and the certificate bag. The exported key's modulus must
// match the certificate's. NSS must list the file and import it with key and certificate paired,
// and a password differing only in its last digit must be rejected.
TEST_F(Export, Pkcs12OpensWithOpenSslAndNssAndHoldsTheMatchingKey) {
    TestCa ca;
    Bytes certificate = ca.issue(signedRequest(), Bytes{0x42});
    PCCERT_CONTEXT ctx = installInSecondContainer(certificate, "second-container");
    Bytes pfx = exportPfx(ctx, L"Geslo123");
    ASSERT_FALSE(pfx.empty()) << std::hex << GetLastError();
    writeFile("export.p12", pfx);
    writeFile("cert.der", certificate);

    std::string info;
    ASSERT_EQ(run("openssl pkcs12 -in export.p12 -info -nodes -passin pass:Geslo123", &info), 0) << info;
    EXPECT_NE(info.find("MAC: sha1, Iteration 2000"), std::string::npos) << info;
    EXPECT_NE(info.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2000"), std::string::npos) << info;
    EXPECT_NE(info.find("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2000"), std::string::npos) << info;
    EXPECT_NE(info.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(info.find("BEGIN CERTIFICATE"), std::string::npos);

    std::string keyModulus, certModulus;
    run("openssl pkcs12 -in export.p12 -nocerts -nodes -passin pass:Geslo123 | openssl rsa -noout -modulus", &keyModulus);
    run("openssl x509 -inform DER -in cert.der -noout -modulus", &certModulus);
    // Checking the prefix keeps two empty outputs from failed commands from passing the equality
    // below.
    EXPECT_EQ(certModulus.compare(0, 8, "Modulus="), 0) << certModulus;
    EXPECT_EQ(keyModulus, certModulus);

    std::string nss;
    ASSERT_EQ(run("mkdir -p nssdb && certutil -N -d sql:nssdb --empty-password", &nss), 0) << nss;
    ASSERT_EQ(run("pk12util -l export.p12 -d sql:nssdb -W Geslo123", &nss), 0) << nss;
    EXPECT_NE(nss.find("Key(shrouded):"), std::string::npos) << nss;
    EXPECT_NE(nss.find(std::string("Subject: \"CN=") + kContainer + "\""), std::string::npos) << nss;
    EXPECT_NE(nss.find("Triple DES"), std::string::npos) << nss;
    // NSS imports it, pairing key and certificate.
    ASSERT_EQ(run("pk12util -i export.p12 -d sql:nssdb -W Geslo123 -K ''", &nss), 0) << nss;
    ASSERT_EQ(run("certutil -K -d sql:nssdb", &nss), 0) << nss;
    EXPECT_NE(nss.find(kContainer), std::string::npos) << nss;

    std::string wrong;
    EXPECT_NE(run("openssl pkcs12 -in export.p12 -info -nodes -passin pass:Geslo124", &wrong), 0) << wrong;
    CertFreeCertificateContext(ctx);
}

// PKCS#12 turns the password into a BMPString. Both a password with characters beyond ASCII and a
// 255-character one must therefore open the file in OpenSSL and NSS, which each widen the UTF-8
// form themselves.
TEST_F(Export, WidePasswordsBecomeTheSameBmpStringAsOtherReadersMake) {
    TestCa ca;
    PCCERT_CONTEXT ctx = installInSecondContainer(ca.issue(signedRequest(), Bytes{0x43}), "wide-password");
    struct Case {
        const wchar_t *password;
        std::string utf8;
    } cases[] = {
        {L"Ključ€x", "Ključ€x"},
        {nullptr, std::string(255, 'A')},
    };
    std::wstring longPassword(255, L'A');
    // The long password comes from longPassword, which must outlive the loop because the case only
    // keeps its pointer.
    cases[1].password = longPassword.c_str();
    std::string out;
    ASSERT_EQ(run("mkdir -p widedb && certutil -N -d sql:widedb --empty-password", &out), 0) << out;
    for (const Case &c : cases) {
        Bytes pfx = exportPfx(ctx, c.password);
        ASSERT_FALSE(pfx.empty());
        writeFile("wide.p12", pfx);
        // The password is passed through the environment rather than the command line, so the
        // shell sees non-ASCII and long values unaltered.
        setenv("P12PASS", c.utf8.c_str(), 1);
        EXPECT_EQ(run("openssl pkcs12 -in wide.p12 -noout -passin env:P12PASS", &out), 0) << c.utf8 << out;
        // NSS widens the password by its own code.
        EXPECT_EQ(run("pk12util -l wide.p12 -d sql:widedb -W \"$P12PASS\"", &out), 0) << c.utf8 << out;
    }
    CertFreeCertificateContext(ctx);
}

// The size query builds the file; only the following call with the same store, password and
// flags may take that file instead of building its own, and only once.
TEST_F(Export, SizeQuerysFileServesOnlyTheCallWithTheSameInputs) {
    TestCa ca;
    PCCERT_CONTEXT first = installInSecondContainer(ca.issue(signedRequest(), Bytes{0x45}), "query-a");
    PCCERT_CONTEXT second = installInSecondContainer(ca.issue(signedRequest(), Bytes{0x46}), "query-b");
    // Adds the context directly and returns a store the caller must close.
    auto storeOf = [](PCCERT_CONTEXT ctx) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        EXPECT_TRUE(CertAddCertificateContextToStore(store, ctx, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        return store;
    };
    HCERTSTORE storeA = storeOf(first), storeB = storeOf(second);
    // Skips the size query and exports straight into a 16384-byte buffer. On success out is shrunk
    // to the written length; on failure it is emptied.
    auto exportTo = [](HCERTSTORE store, const wchar_t *password, DWORD flags, Bytes &out) {
        out.assign(16384, 0);
        CRYPT_DATA_BLOB pfx = {static_cast<DWORD>(out.size()), out.data()};
        const BOOL ok = PFXExportCertStoreEx(store, &pfx, password, nullptr, flags);
        out.resize(ok ? pfx.cbData : 0);
        return ok;
    };
    const struct {
        const char *what;
        HCERTSTORE store;
        const wchar_t *password;
        const char *passin;
        DWORD flags;
        const char *serial;
        bool withKey;
    } cases[] = {
        {"same inputs", storeA, L"Geslo123", "Geslo123", EXPORT_PRIVATE_KEYS, "serial=45", true},
        {"other password", storeA, L"Drugo456", "Drugo456", EXPORT_PRIVATE_KEYS, "serial=45", true},
        {"other flags", storeA, L"Geslo123", "Geslo123", 0, "serial=45", false},
        {"other store", storeB, L"Geslo123", "Geslo123", EXPORT_PRIVATE_KEYS, "serial=46", true},
    };
    // Every pass first makes the size query on storeA with Geslo123 and private keys. Only the
    // "same inputs" case may reuse that file. The other cases must build their own, which shows as
    // the new password opening it, no private key when flags are 0, or serial 46 from storeB.
    for (const auto &c : cases) {
        CRYPT_DATA_BLOB query = {0, nullptr};
        ASSERT_TRUE(PFXExportCertStoreEx(storeA, &query, L"Geslo123", nullptr, EXPORT_PRIVATE_KEYS)) << c.what;
        Bytes pfx, again;
        ASSERT_TRUE(exportTo(c.store, c.password, c.flags, pfx)) << c.what << std::hex << GetLastError();
        writeFile("query.p12", pfx);
        const std::string passin = std::string(" -passin pass:") + c.passin;
        std::string info, serial;
        EXPECT_EQ(run("openssl pkcs12 -in query.p12 -nodes -info" + passin, &info), 0) << c.what << info;
        EXPECT_EQ(info.find("BEGIN PRIVATE KEY") != std::string::npos, c.withKey) << c.what;
        run("openssl pkcs12 -in query.p12 -nokeys" + passin + " | openssl x509 -noout -serial", &serial);
        // OpenSSL prints the one-byte serial 0x45 as "serial=45", followed by the newline captured
        // from its output.
        EXPECT_EQ(serial, std::string(c.serial) + "\n") << c.what;
        // The kept file was taken: the next call builds its own (with fresh salts).
        ASSERT_TRUE(exportTo(c.store, c.password, c.flags, again)) << c.what;
        // Any file the query kept has been used up by now, so a second export with identical
        // inputs must come out different.
        EXPECT_NE(again, pfx) << c.what;
    }
    CertCloseStore(storeA, CERT_CLOSE_STORE_FORCE_FLAG);
    CertCloseStore(storeB, CERT_CLOSE_STORE_FORCE_FLAG);
    CertFreeCertificateContext(first);
    CertFreeCertificateContext(second);
}

// The certificate still names the container after it has been deleted. The export must then fail
// with NTE_BAD_KEYSET and return no file.
TEST_F(Export, KeyThatCannotBeFoundOrExportedFailsTheExport) {
    TestCa ca;
    Bytes certificate = ca.issue(signedRequest(), Bytes{0x44});
    PCCERT_CONTEXT ctx = installInSecondContainer(certificate, "deleted-before-export");
    HCRYPTPROV gone = 0;
    ASSERT_TRUE(CryptAcquireContextA(&gone, "deleted-before-export", MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                     CRYPT_DELETEKEYSET));
    EXPECT_TRUE(exportPfx(ctx, L"Geslo123").empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    CertFreeCertificateContext(ctx);
}

}  // namespace

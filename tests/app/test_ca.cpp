// A throw-away certification authority made with OpenSSL directly (no CryptoAPI here: its
// names clash with OpenSSL's).
#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pickup_test {

// Parses the request, makes a fresh 2048-bit RSA key and a self-signed "Test CA" certificate, then
// issues the subject's certificate signed by that key. Each call has its own CA, and both
// certificates are valid from an hour before now to a day after.
std::vector<unsigned char> issueFromRequest(const unsigned char *request, size_t size, const CertificateShape &shape)
{
    std::vector<unsigned char> der;
    const unsigned char *p = request;
    // d2i_X509_REQ moves p past what it read, so the caller's pointer stays unchanged; unreadable
    // bytes give NULL and an empty result.
    X509_REQ *req = d2i_X509_REQ(NULL, &p, static_cast<long>(size));
    if (req == NULL)
        return der;

    EVP_PKEY *caKey = EVP_RSA_gen(2048);
    X509 *ca = X509_new();
    X509_NAME *caName = X509_NAME_new();
    X509_NAME_add_entry_by_txt(caName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Test CA"), -1,
                               -1, 0);
    // The version field counts from zero, so 2 marks an X.509 v3 certificate, which extensions
    // require.
    X509_set_version(ca, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca), 1);
    X509_set_subject_name(ca, caName);
    X509_set_issuer_name(ca, caName);
    X509_gmtime_adj(X509_getm_notBefore(ca), -3600);
    X509_gmtime_adj(X509_getm_notAfter(ca), 86400);
    X509_set_pubkey(ca, caKey);
    X509_sign(ca, caKey, EVP_sha256());

    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    X509_set_subject_name(cert, X509_REQ_get_subject_name(req));
    X509_set_issuer_name(cert, caName);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    EVP_PKEY *subjectKey = X509_REQ_get_pubkey(req);
    X509_set_pubkey(cert, subjectKey);
    // set0 hands the OID to the public key, so it is not freed here; only the algorithm changes,
    // and the key bits stay the request's.
    if (shape.keyAlgorithm != nullptr)
        X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_txt2obj(shape.keyAlgorithm, 1), V_ASN1_UNDEF, NULL,
                               NULL, 0);
    if (shape.extensionSize > 0) {
        // A private OID under the test arc; what it holds means nothing.
        ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
        ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
        // X509_add_ext stores its own copy of the extension, so the extension, its value and the
        // OID are all freed right after; the 0 passed at creation makes it non-critical.
        const std::vector<unsigned char> filler(shape.extensionSize, 0x5A);
        ASN1_OCTET_STRING_set(value, filler.data(), static_cast<int>(filler.size()));
        X509_EXTENSION *extension = X509_EXTENSION_create_by_OBJ(NULL, oid, 0, value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
        ASN1_OCTET_STRING_free(value);
        ASN1_OBJECT_free(oid);
    }

    // Without lastByteZero the first pass breaks. Otherwise each pass counts the serial up and
    // signs again, and the loop ends only once the encoding ends in a zero byte.
    for (long serial = 0x1234567;; ++serial) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
        X509_sign(cert, caKey, EVP_sha256());
        unsigned char *out = NULL;
        const int length = i2d_X509(cert, &out);
        if (length > 0)
            der.assign(out, out + length);
        OPENSSL_free(out);
        if (!shape.lastByteZero || der.empty() || der.back() == 0)
            break;
    }
    // X509_REQ_get_pubkey returned a reference of its own, so it is released after X509_set_pubkey
    // has taken one for the certificate.
    EVP_PKEY_free(subjectKey);
    X509_free(cert);
    X509_NAME_free(caName);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    X509_REQ_free(req);
    return der;
}

std::vector<unsigned char> withFourByteLength(const std::vector<unsigned char> &der)
{
    // The outer header as DER writes a certificate's: 0x30, then 0x81 or 0x82 and the length.
    if (der.size() < 3 || der[0] != 0x30 || (der[1] != 0x81 && der[1] != 0x82))
        return std::vector<unsigned char>();
    // The low seven bits of 0x81 or 0x82 give how many length bytes follow, 1 or 2; a short-form
    // or longer header returns empty above.
    const size_t digits = der[1] & 0x7F;
    size_t length = 0;
    for (size_t i = 0; i < digits; ++i)
        length = (length << 8) | der[2 + i];
    // For a header 30 82 03 1A, digits is 2 and length 0x031A, so the new header is 30 84 00 00 03
    // 1A, two bytes longer than the old one.
    std::vector<unsigned char> longer = {0x30, 0x84, static_cast<unsigned char>(length >> 24),
                                         static_cast<unsigned char>(length >> 16),
                                         static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    // The contents follow the old header of 2 + digits bytes unchanged, so the length still counts
    // them exactly.
    longer.insert(longer.end(), der.begin() + 2 + digits, der.end());
    return longer;
}

}  // namespace pickup_test

// A throw-away certification authority made with OpenSSL directly (no CryptoAPI here: its
// names clash with OpenSSL's).
#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace pickup_test {

std::vector<unsigned char> issueFromRequest(const unsigned char *request, size_t size)
{
    std::vector<unsigned char> der;
    const unsigned char *p = request;
    X509_REQ *req = d2i_X509_REQ(NULL, &p, static_cast<long>(size));
    if (req == NULL)
        return der;

    EVP_PKEY *caKey = EVP_RSA_gen(2048);
    X509 *ca = X509_new();
    X509_NAME *caName = X509_NAME_new();
    X509_NAME_add_entry_by_txt(caName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Test CA"), -1,
                               -1, 0);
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
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234567);
    X509_set_subject_name(cert, X509_REQ_get_subject_name(req));
    X509_set_issuer_name(cert, caName);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    EVP_PKEY *subjectKey = X509_REQ_get_pubkey(req);
    X509_set_pubkey(cert, subjectKey);
    X509_sign(cert, caKey, EVP_sha256());

    unsigned char *out = NULL;
    const int length = i2d_X509(cert, &out);
    if (length > 0)
        der.assign(out, out + length);
    OPENSSL_free(out);
    EVP_PKEY_free(subjectKey);
    X509_free(cert);
    X509_NAME_free(caName);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    X509_REQ_free(req);
    return der;
}

}  // namespace pickup_test

/*
 * Makes the signed certification requests the tests send and reads the public key back out of an
 * issued certificate. Both sides give the key as the DER encoding of its SubjectPublicKeyInfo, so
 * a test can compare the two strings to see that the certificate was issued for the request's key.
 */
#include "test_request.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

namespace fixture {

namespace {

std::string toBase64(const unsigned char *data, int size)
{
  // Four characters for every three bytes, padded, plus the NUL EVP_EncodeBlock appends: 100 bytes
  // need 4 * 34 + 1 = 137. The returned length leaves the NUL out.
  std::vector<unsigned char> out(4 * ((size + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), data, size);
  return std::string(reinterpret_cast<char *>(out.data()), n);
}

std::string publicKeyDer(EVP_PKEY *key)
{
  unsigned char *der = nullptr;
  // i2d_PUBKEY allocates the buffer because der starts null; a failed encoding gives an empty
  // string.
  int n = i2d_PUBKEY(key, &der);
  std::string result = n > 0 ? std::string(reinterpret_cast<char *>(der), n) : std::string();
  OPENSSL_free(der);
  return result;
}

}  // namespace

TestRequest makeRequest(const std::string &commonName)
{
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509_REQ *req = X509_REQ_new();
  if (key == nullptr || req == nullptr)
    throw std::runtime_error("OpenSSL could not make a request");
  X509_NAME *name = X509_REQ_get_subject_name(req);
  // A length of -1 takes the name up to its terminating NUL.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1,
                             0);
  X509_REQ_set_pubkey(req, key);
  if (X509_REQ_sign(req, key, EVP_sha256()) <= 0)
    throw std::runtime_error("OpenSSL could not sign a request");
  unsigned char *der = nullptr;
  int n = i2d_X509_REQ(req, &der);
  TestRequest result;
  result.base64 = toBase64(der, n);
  result.publicKeyDer = publicKeyDer(key);
  OPENSSL_free(der);
  X509_REQ_free(req);
  EVP_PKEY_free(key);
  return result;
}

std::string certificatePublicKey(const std::string &certificateBase64)
{
  // Decoding never grows the data, four characters giving at most three bytes, so the input's size
  // is enough.
  std::vector<unsigned char> der(certificateBase64.size());
  int n = EVP_DecodeBlock(der.data(),
                          reinterpret_cast<const unsigned char *>(certificateBase64.data()),
                          static_cast<int>(certificateBase64.size()));
  if (n <= 0)
    return std::string();
  // EVP_DecodeBlock counts the pad bytes as data; DER carries its own length.
  const unsigned char *p = der.data();
  X509 *cert = d2i_X509(nullptr, &p, n);
  if (cert == nullptr)
    return std::string();
  // X509_get0_pubkey lends the certificate's own key, so only the certificate is freed.
  std::string result = publicKeyDer(X509_get0_pubkey(cert));
  X509_free(cert);
  return result;
}

}  // namespace fixture

// CertCreateCertificateContext on the certificate the server sends, and the fields the program
// reads from it.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data, static_cast<DWORD>(size));
  if (!cert) return 0;
  char name[256];
  CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_COMMON_NAME), name, sizeof name);
  CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
  CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 2);
  const CERT_PUBLIC_KEY_INFO &key = cert->pCertInfo->SubjectPublicKeyInfo;
  BYTE blob[4096];
  DWORD length = sizeof blob;
  CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, key.PublicKey.pbData, key.PublicKey.cbData, 0,
                    blob, &length);
  CertFreeCertificateContext(cert);
  return 0;
}

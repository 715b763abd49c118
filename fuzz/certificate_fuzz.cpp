// CertCreateCertificateContext on the certificate the server sends, the fields the program reads
// from it, and the PKCS#12 export that the installation makes of it with the key it is tied to.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_prefix.h"

namespace {

// The container the certificate is tied to: as the installation's, it holds an exportable key
// (made once per run; a received certificate is rarely for it, so the export mostly fails there).
wchar_t kContainer[] = L"fuzz-export";
wchar_t kProvider[] = L"Microsoft Enhanced Cryptographic Provider v1.0";

void makeContainer() {
  static const bool made = [] {
    fuzzPrefix();
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, "fuzz-export", MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0) &&
        !CryptAcquireContextA(&prov, "fuzz-export", MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET))
      std::abort();
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(prov, AT_SIGNATURE, &key) &&
        !CryptGenKey(prov, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key))
      std::abort();
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    return true;
  }();
  (void)made;
}

// The export as the installation makes it: the certificate, tied to its key, alone in a memory
// store; the size query, then the file.
void exportWithKey(PCCERT_CONTEXT cert) {
  CRYPT_KEY_PROV_INFO info = {};
  info.pwszContainerName = kContainer;
  info.pwszProvName = kProvider;
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_SIGNATURE;
  if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) return;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!store) return;
  if (CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    WCHAR password[] = L"Geslo123";
    CRYPT_DATA_BLOB pfx = {0, nullptr};
    if (PFXExportCertStoreEx(store, &pfx, password, nullptr, EXPORT_PRIVATE_KEYS)) {
      std::vector<BYTE> file(pfx.cbData);
      pfx.pbData = file.data();
      PFXExportCertStoreEx(store, &pfx, password, nullptr, EXPORT_PRIVATE_KEYS);
    }
  }
  CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  makeContainer();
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
  exportWithKey(cert);
  CertFreeCertificateContext(cert);
  return 0;
}

// CryptImportKey on key blobs: the key backup's decrypted private-key blob and public keys.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_prefix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzPrefix();
  static HCRYPTPROV provider = [] {
    HCRYPTPROV p = 0;
    if (!CryptAcquireContextA(&p, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) std::abort();
    return p;
  }();
  HCRYPTKEY key = 0;
  if (CryptImportKey(provider, data, static_cast<DWORD>(size), 0, CRYPT_EXPORTABLE, &key)) {
    // What the installation does next with an imported key: export it again.
    BYTE blob[4096];
    DWORD length = sizeof blob;
    CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob, &length);
    CryptDestroyKey(key);
  }
  return 0;
}

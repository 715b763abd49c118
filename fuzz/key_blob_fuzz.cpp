// CryptImportKey on key blobs: the key backup's decrypted private-key blob and public keys.
//
// Beyond not crashing, a blob that imports must describe one key: exported again in its own type
// it gives the same words and numbers (the version and the algorithm id are the only fields an
// import may normalise), and that export imports again into the same key.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_prefix.h"

namespace {

HCRYPTPROV provider() {
  static HCRYPTPROV p = [] {
    HCRYPTPROV h = 0;
    if (!CryptAcquireContextA(&h, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) std::abort();
    return h;
  }();
  return p;
}

[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "key blob property broken: %s\n", what);
  std::abort();
}

std::vector<BYTE> exported(HCRYPTKEY key, DWORD type) {
  std::vector<BYTE> blob(4096);
  DWORD length = static_cast<DWORD>(blob.size());
  if (!CryptExportKey(key, 0, type, 0, blob.data(), &length)) broken("an imported key does not export");
  blob.resize(length);
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzPrefix();
  HCRYPTKEY key = 0;
  if (!CryptImportKey(provider(), data, static_cast<DWORD>(size), 0, CRYPT_EXPORTABLE, &key)) return 0;
  const DWORD type = data[0];  // an import succeeds only for a public or private key blob
  const std::vector<BYTE> blob = exported(key, type);
  // What the installation does next with an imported key.
  exported(key, PUBLICKEYBLOB);
  CryptDestroyKey(key);

  // Magic, bit length, public exponent and every number as they came; trailing bytes are ignored.
  if (blob.size() > size || blob[0] != data[0] || std::memcmp(blob.data() + 8, data + 8, blob.size() - 8) != 0)
    broken("the export differs from the blob imported");
  HCRYPTKEY again = 0;
  if (!CryptImportKey(provider(), blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &again))
    broken("the export does not import again");
  if (exported(again, type) != blob) broken("the export's key exports differently");
  CryptDestroyKey(again);
  return 0;
}

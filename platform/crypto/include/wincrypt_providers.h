// Further cryptographic providers beside the built-in software provider: a provider that
// keeps its keys elsewhere (a smart card behind PKCS#11, for example) registers under its
// name, and CryptAcquireContextA with that name opens a context through it. Such a context
// offers PP_CONTAINER / PP_NAME, CryptGetUserKey, CryptExportPublicKeyInfo and
// CryptSignAndEncodeCertificate; generating, importing and exporting private keys are not
// offered (NTE_NOT_SUPPORTED). This header belongs to the stand-in, not to the platform.
#pragma once

#include <wincrypt.h>

#include <functional>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace wincrypt {

// One open context of a registered provider.
class ProviderSession {
public:
    virtual ~ProviderSession() = default;
    // The container the context opened (PP_CONTAINER).
    virtual std::string containerName() = 0;
    // The key of AT_SIGNATURE or AT_KEYEXCHANGE as a new reference (the caller frees it), or
    // null when there is none. Its private operations may run on the device; a signature the
    // user declines should fail after SetLastError(ERROR_CANCELLED).
    virtual EVP_PKEY *userKey(DWORD keySpec) = 0;
};

// Opens a context: `container` is null for the provider's default, `flags` are those of
// CryptAcquireContextA. Returns 0 and a session, or the error CryptAcquireContextA reports.
using ProviderFactory =
    std::function<HRESULT(const char *container, DWORD flags, std::unique_ptr<ProviderSession> &session)>;

// Registers (or, with an empty factory, removes) the provider of that name.
void registerProvider(const std::string &name, ProviderFactory factory);

}  // namespace wincrypt

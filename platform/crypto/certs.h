// Certificate contexts and memory stores of the stand-in (shared with the PKCS#12 export).
#pragma once

#include "internal.h"

namespace wincrypt {

// A deep copy of a CRYPT_KEY_PROV_INFO property.
struct KeyProvInfo {
    std::wstring container;
    std::wstring provider;
    DWORD provType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
    struct Param {
        DWORD param;
        std::vector<BYTE> data;
        DWORD flags;
    };
    std::vector<Param> params;
};

// Looks up a live context; null for anything this stand-in did not hand out.
struct CertObject;
CertObject *findCert(PCCERT_CONTEXT ctx);
// The certificate's DER bytes and its key-provider property, if any.
std::vector<BYTE> certEncoded(PCCERT_CONTEXT ctx);
bool certKeyProvInfo(PCCERT_CONTEXT ctx, KeyProvInfo &out);
// The decoded certificate with a reference for the caller (X509_free it); null for a bad context.
X509 *certX509(PCCERT_CONTEXT ctx);
// The certificate contexts in a store (each duplicated: free them); false for a bad store.
bool storeCertificates(HCERTSTORE store, std::vector<PCCERT_CONTEXT> &out);
// Drops (wiping it) a PKCS#12 file kept between a size query and its call for this store.
void forgetPendingExport(HCERTSTORE store);

}  // namespace wincrypt

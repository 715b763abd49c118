// PKCS#12 export of a store's certificates with their private keys. The file is what every
// reader opens: key and certificate bags both under pbeWithSHA1And3-KeyTripleDES-CBC, a
// SHA-1 MAC, 2000 iterations.

#include "certs.h"
#include <injected_failure.h>
#include "keystore.h"

#include <cstring>

namespace wincrypt {
namespace {

const int kIterations = 2000;

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct P12Free {
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
};

// The private key a certificate's key-provider property names, if it is ours to read.
HRESULT privateKeyOf(PCCERT_CONTEXT ctx, PkeyPtr &out) {
    KeyProvInfo info;
    if (!certKeyProvInfo(ctx, info)) return CRYPT_E_NO_KEY_PROPERTY;
    std::string provider = narrow(info.provider.c_str());
    if (!provider.empty() && provider != MS_ENHANCED_PROV_A && provider != MS_DEF_PROV_A &&
        provider != MS_STRONG_PROV_A)
        return NTE_KEYSET_NOT_DEF;
    auto key = containerKey(narrow(info.container.c_str()), info.keySpec ? info.keySpec : AT_KEYEXCHANGE);
    if (!key) return static_cast<HRESULT>(GetLastError());
    if (!key->exportable) return NTE_BAD_KEY_STATE;
    out = key->pkey;
    return 0;
}


HRESULT buildPfx(HCERTSTORE store, const char *password, DWORD flags, std::vector<BYTE> &out) {
    std::vector<PCCERT_CONTEXT> contexts;
    if (!storeCertificates(store, contexts)) return E_INVALIDARG;
    struct Release {
        std::vector<PCCERT_CONTEXT> &c;
        ~Release() {
            for (PCCERT_CONTEXT x : c) CertFreeCertificateContext(x);
        }
    } release{contexts};

    // The certificate whose key goes along is the first one with a usable key; the others
    // travel as further certificates.
    std::unique_ptr<X509, X509Free> mainCert;
    PkeyPtr key;
    std::unique_ptr<STACK_OF(X509), StackFree> others(sk_X509_new_null());
    if (!others) return NTE_NO_MEMORY;
    for (PCCERT_CONTEXT ctx : contexts) {
        std::unique_ptr<X509, X509Free> x(certX509(ctx));
        if (!x) return CRYPT_E_ASN1_CORRUPT;
        if ((flags & EXPORT_PRIVATE_KEYS) && !key) {
            PkeyPtr k;
            HRESULT rc = privateKeyOf(ctx, k);
            if (rc == 0) {
                key = k;
                mainCert = std::move(x);
                continue;
            }
            if (rc != CRYPT_E_NO_KEY_PROPERTY || (flags & REPORT_NO_PRIVATE_KEY)) return rc;
        }
        if (!sk_X509_push(others.get(), x.get())) return NTE_NO_MEMORY;
        x.release();
    }
    if (!mainCert && sk_X509_num(others.get()) > 0 && !key) {
        mainCert.reset(sk_X509_shift(others.get()));
    }
    if (!mainCert) return CRYPT_E_NOT_FOUND;

    std::unique_ptr<PKCS12, P12Free> p12(PKCS12_create(
        password, nullptr, key ? key.get() : nullptr, mainCert.get(),
        sk_X509_num(others.get()) ? others.get() : nullptr,
        NID_pbe_WithSHA1And3_Key_TripleDES_CBC,   // key bag
        NID_pbe_WithSHA1And3_Key_TripleDES_CBC,   // certificate bag
        kIterations,                               // PBE iterations
        -1,                                        // MAC iterations: set below
        0));                                       // no key usage attribute
    if (!p12) return NTE_FAIL;
    if (!PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kIterations, EVP_sha1()))
        return NTE_FAIL;
    int n = i2d_PKCS12(p12.get(), nullptr);
    if (n <= 0) return NTE_FAIL;
    out.resize(static_cast<size_t>(n));
    BYTE *p = out.data();
    i2d_PKCS12(p12.get(), &p);
    return 0;
}

// What a PKCS#12 file is built from: each certificate's bytes and, for one with a key-provider
// property, the property and the state of the container it names. Equal inputs give an
// equivalent file.
std::string exportInputs(HCERTSTORE store) {
    std::vector<PCCERT_CONTEXT> contexts;
    if (!storeCertificates(store, contexts)) return std::string();
    std::string inputs;
    auto field = [&inputs](const void *p, size_t n) {
        inputs.append(std::to_string(n)).append(":");
        inputs.append(static_cast<const char *>(p), n);
    };
    for (PCCERT_CONTEXT ctx : contexts) {
        std::vector<BYTE> der = certEncoded(ctx);
        field(der.data(), der.size());
        KeyProvInfo info;
        if (certKeyProvInfo(ctx, info)) {
            std::string container = narrow(info.container.c_str());
            std::string provider = narrow(info.provider.c_str());
            std::string resolved = container.empty() ? keystore::defaultName() : container;
            std::string stamp = keystore::checkName(resolved) == 0 ? keystore::stamp(resolved) : std::string();
            field(container.data(), container.size());
            field(provider.data(), provider.size());
            field(&info.keySpec, sizeof info.keySpec);
            field(stamp.data(), stamp.size());
        }
        CertFreeCertificateContext(ctx);
    }
    return inputs;
}

// The file a size query built, kept for the call that follows it: the platform's two-call
// convention would otherwise build the file (key decoding and three password derivations)
// twice. Only a call with the same store, password, flags and inputs takes it; it is wiped
// when taken, replaced or its store is closed.
struct PendingExport {
    HCERTSTORE store = nullptr;
    DWORD flags = 0;
    bool hasPassword = false;
    SecureString password;
    std::string inputs;
    SecureBytes file;

    bool matches(HCERTSTORE s, const char *pw, DWORD f, const std::string &in) const {
        return store == s && flags == f && hasPassword == (pw != nullptr) &&
               (!pw || password.value == pw) && inputs == in;
    }
    void clear() {
        store = nullptr;
        password.wipe();
        inputs.clear();
        file = SecureBytes();
    }
};

std::mutex &pendingLock() {
    static std::mutex m;
    return m;
}
PendingExport &pending() {
    static PendingExport p;
    return p;
}

}  // namespace

void forgetPendingExport(HCERTSTORE store) {
    std::lock_guard<std::mutex> lock(pendingLock());
    if (pending().store == store) pending().clear();
}

}  // namespace wincrypt

using namespace wincrypt;

BOOL PFXExportCertStoreEx(HCERTSTORE hStore, CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword,
                          void *pvReserved, DWORD dwFlags) {
    if (win32::failedByTest("PFXExportCertStoreEx")) return FALSE;
    (void)pvReserved;
    if (!pPFX) return fail(E_INVALIDARG);
    // PKCS#12 passwords are BMPStrings; OpenSSL takes UTF-8 and widens it to exactly that.
    SecureString password;
    narrow(szPassword, password.value);
    const char *pw = szPassword ? password.value.c_str() : nullptr;
    const std::string inputs = exportInputs(hStore);

    SecureBytes pfx;
    {
        std::lock_guard<std::mutex> lock(pendingLock());
        PendingExport &kept = pending();
        if (kept.matches(hStore, pw, dwFlags, inputs)) {
            pfx = std::move(kept.file);
            kept.clear();
        }
    }
    if (pfx.empty()) {
        std::vector<BYTE> built;
        HRESULT rc = buildPfx(hStore, pw, dwFlags, built);
        pfx = SecureBytes(built.data(), built.size());
        SecureZeroMemory(built.data(), built.size());
        if (rc) return fail(rc);
    }
    const DWORD size = static_cast<DWORD>(pfx.size());
    const bool delivered = pPFX->pbData && pPFX->cbData >= size;
    if (!delivered) {
        // A size query (or a buffer too small): the next call with the same inputs takes this file.
        std::lock_guard<std::mutex> lock(pendingLock());
        PendingExport &kept = pending();
        kept.clear();
        kept.store = hStore;
        kept.flags = dwFlags;
        kept.hasPassword = pw != nullptr;
        kept.password.value = password.value;
        kept.inputs = inputs;
        kept.file = pfx;
    }
    return copyOut(pfx.data(), size, pPFX->pbData, &pPFX->cbData);
}

BOOL PFXExportCertStore(HCERTSTORE hStore, CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword,
                        DWORD dwFlags) {
    return PFXExportCertStoreEx(hStore, pPFX, szPassword, nullptr, dwFlags);
}

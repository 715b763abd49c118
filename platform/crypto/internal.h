// Shared pieces of the cryptography stand-in: handle tables, wiped buffers, OpenSSL
// ownership, DER helpers, the key container store. Not part of the public interface.
#pragma once

// OpenSSL's headers come before the platform's: OpenSSL declares a type X509_NAME, which the
// platform's header then takes over as a structure-type constant. Files that need OpenSSL's
// type #undef X509_NAME after their includes.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <wincrypt.h>
#include <wincrypt_providers.h>
#include <wiped.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wincrypt {

// ---- Errors ----

// Sets the thread's last error and returns FALSE, so failures read `return fail(NTE_BAD_DATA);`.
inline BOOL fail(HRESULT code) {
    SetLastError(static_cast<DWORD>(code));
    return FALSE;
}
inline BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Writes `data` to a caller buffer in the platform's two-call convention: a null buffer asks
// for the size (TRUE), a short buffer fails with ERROR_MORE_DATA; *len gets the needed size.
BOOL copyOut(const void *data, DWORD size, BYTE *buffer, DWORD *len);

// ---- Wiped memory ----

// A byte buffer whose contents are cleared before its memory is released: its storage comes from
// the wiping allocator (SecureZeroMemory), and a shrink or an assignment clears what it drops at
// once.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t n) : m_data(n) {}
    SecureBytes(const BYTE *p, size_t n) : m_data(p, p + n) {}
    SecureBytes(const SecureBytes &) = default;
    SecureBytes(SecureBytes &&) noexcept = default;
    SecureBytes &operator=(const SecureBytes &o) {
        if (this != &o) {
            wipe();
            m_data = o.m_data;
        }
        return *this;
    }
    SecureBytes &operator=(SecureBytes &&o) noexcept {
        if (this != &o) {
            wipe();
            m_data = std::move(o.m_data);
        }
        return *this;
    }

    void wipe() {
        if (!m_data.empty()) SecureZeroMemory(m_data.data(), m_data.size());
    }
    // A larger buffer takes the contents along; the block left behind is cleared as it is freed.
    void resize(size_t n) {
        if (n < m_data.size()) SecureZeroMemory(m_data.data() + n, m_data.size() - n);
        m_data.resize(n);
    }
    void append(const BYTE *p, size_t n) { m_data.insert(m_data.end(), p, p + n); }

    BYTE *data() { return m_data.data(); }
    const BYTE *data() const { return m_data.data(); }
    size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    BYTE &operator[](size_t i) { return m_data[i]; }
    const BYTE &operator[](size_t i) const { return m_data[i]; }

private:
    win32::WipedVector<BYTE> m_data;
};

// A std::string whose contents are cleared when it goes out of scope or is wiped.
struct SecureString {
    std::string value;
    ~SecureString() { wipe(); }
    // The whole buffer is cleared: a shorter text assigned over a longer one leaves the longer
    // one's end behind its own.
    void wipe() {
        value.resize(value.capacity());
        SecureZeroMemory(&value[0], value.size());
        value.clear();
    }
};

// ---- OpenSSL ownership ----

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::shared_ptr<EVP_PKEY>;
inline PkeyPtr ownPkey(EVP_PKEY *p) { return PkeyPtr(p, PkeyFree()); }

// ---- Handle tables ----

// Hands out opaque handle values for shared objects; handles are never reused, so a stale or
// foreign handle is reported, never dereferenced.
ULONG_PTR nextHandleValue();

template <typename T>
class HandleTable {
public:
    ULONG_PTR add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ULONG_PTR h = nextHandleValue();
        m_objects[h] = std::move(object);
        return h;
    }
    std::shared_ptr<T> find(ULONG_PTR h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(h);
        return it == m_objects.end() ? nullptr : it->second;
    }
    bool remove(ULONG_PTR h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_objects.erase(h) != 0;
    }

private:
    std::mutex m_mutex;
    std::map<ULONG_PTR, std::shared_ptr<T>> m_objects;
};

// ---- Keys and provider contexts ----

struct KeyObject {
    // RSA key pair (or public key only) ...
    PkeyPtr pkey;
    bool hasPrivate = false;
    // ... or a symmetric block-cipher key.
    SecureBytes secret;
    SecureBytes iv;       // the key's initialisation vector (all zero by default)
    SecureBytes chain;    // CBC state between non-final calls
    ALG_ID algId = 0;
    bool exportable = false;
    std::mutex lock;
};

// A key pair as a container holds it.
struct StoredKey {
    DWORD keySpec = 0;       // AT_SIGNATURE or AT_KEYEXCHANGE
    bool exportable = false;
    PkeyPtr pkey;
};

struct ProvContext {
    std::string container;    // the container's name (never empty: the default is resolved)
    bool ephemeral = false;   // CRYPT_VERIFYCONTEXT: keys live in memory only
    // A context of a registered provider (keys elsewhere) rather than of the software one.
    std::unique_ptr<ProviderSession> session;
    std::string providerName;
    std::mutex lock;
    // Keys of an ephemeral context, by key spec.
    std::map<DWORD, std::shared_ptr<KeyObject>> memoryKeys;
    // The container's keys as last read, with the file identity they were read from, so
    // that repeated use does not parse the file again while it is unchanged.
    std::string cacheStamp;
    std::vector<StoredKey> cache;
    // Per-context enumeration state for PP_ENUMCONTAINERS.
    std::vector<std::string> enumNames;
    size_t enumNext = 0;
};

// Key length in bytes of the DES-family block ciphers; 0 for any other algorithm.
inline size_t blockKeyLength(ALG_ID alg) {
    switch (alg) {
    case CALG_DES: return 8;
    case CALG_3DES_112: return 16;
    case CALG_3DES: return 24;
    default: return 0;
    }
}

std::shared_ptr<ProvContext> findProv(HCRYPTPROV h);
std::shared_ptr<KeyObject> findKey(HCRYPTKEY h);
HCRYPTKEY addKey(std::shared_ptr<KeyObject> key);

// True when the private parts of an RSA key belong together: n = p * q, e * d = 1 modulo p - 1
// and q - 1, and the three CRT values follow from them. Cheap (a few multiplications).
bool rsaPartsConsistent(EVP_PKEY *pkey);
// An RSA key from its parts: n and e, and for a key pair p, q, d mod (p-1), d mod (q-1),
// q^-1 mod p and d in that order. NTE_BAD_DATA when OpenSSL does not take them.
HRESULT rsaFromParts(const BIGNUM *n, const BIGNUM *e, const BIGNUM *const *privateParts, EVP_PKEY **out);

// Loads the key of `keySpec` from a context (container file or memory); null when none.
// The caller holds ctx.lock.
std::shared_ptr<KeyObject> userKey(ProvContext &ctx, DWORD keySpec);
// Loads a key from the software provider's store by container name, for the certificate
// functions that follow a key-provider property. Sets the last error on failure.
std::shared_ptr<KeyObject> containerKey(const std::string &container, DWORD keySpec);

// Hash objects, shared with the cipher functions (hashing alongside encryption).
struct HashObject {
    ALG_ID algId = 0;
    EVP_MD_CTX *ctx = nullptr;
    bool finished = false;
    SecureBytes value;
    std::mutex lock;
    ~HashObject() { EVP_MD_CTX_free(ctx); }
};
std::shared_ptr<HashObject> findHash(HCRYPTHASH h);
// Feeds data to a hash that is still open; false (with the error set) when it is finished.
bool hashUpdate(HashObject &hash, const BYTE *data, size_t len);
// Finishes the hash if needed and returns its value.
const SecureBytes &hashValue(HashObject &hash);

// ---- DER ----

namespace der {

using Bytes = std::vector<BYTE>;

Bytes length(size_t n);
Bytes tlv(BYTE tag, const Bytes &content);
Bytes tlv(BYTE tag, const BYTE *content, size_t n);
Bytes sequence(std::initializer_list<Bytes> parts);
void append(Bytes &out, const Bytes &more);
// Encodes a dotted object identifier; false when the text is no identifier.
bool oid(const char *dotted, Bytes &out);
// Unsigned big-endian magnitude as an INTEGER.
Bytes unsignedInteger(const BYTE *bigEndian, size_t n);

// One element read from a buffer.
struct Element {
    BYTE tag = 0;
    const BYTE *start = nullptr;    // the whole element (tag, length, content)
    size_t total = 0;
    const BYTE *content = nullptr;
    size_t length = 0;
};
// Reads the element at p (definite lengths only); 0 on success, else CRYPT_E_ASN1_EOD,
// CRYPT_E_ASN1_CORRUPT or CRYPT_E_ASN1_LARGE.
HRESULT read(const BYTE *p, size_t avail, Element &out);
// Object identifier content to dotted text; empty on failure.
std::string oidText(const BYTE *content, size_t n);

}  // namespace der

// The algorithm identifier and public key of an RSA key as the platform lays them out.
void publicKeyInfoParts(EVP_PKEY *pkey, der::Bytes &algorithmParams, der::Bytes &rsaPublicKey);

// Wide (UTF-32 on this host) to UTF-8, the ANSI code page of the stand-in.
std::string narrow(const wchar_t *w);
// The same into `out`, which is sized once, so that no stray copy of a secret is left.
void narrow(const wchar_t *w, std::string &out);

}  // namespace wincrypt

// Provider contexts, key containers and RSA keys of the software provider, and the platform's
// key blobs (little-endian):
//
//   BLOBHEADER  bType (6 public, 7 private), bVersion 2, reserved 0, aiKeyAlg
//   RSAPUBKEY   magic "RSA1"/"RSA2", bitlen, pubexp
//   modulus (bitlen/8) [prime1, prime2, exponent1, exponent2, coefficient (bitlen/16 each),
//   privateExponent (bitlen/8)]

#include "internal.h"
#include <injected_failure.h>
#include "keystore.h"
#include "token_providers.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>

namespace wincrypt {

namespace {

// The magic is compared as the little-endian DWORD read from bytes 8 to 11 of a blob, so its
// letters appear in blob order.
const DWORD kMagicPublic = 0x31415352;   // "RSA1"
const DWORD kMagicPrivate = 0x32415352;  // "RSA2"
// Modulus length CryptGenKey uses when the upper 16 bits of its flags are zero.
const DWORD kDefaultBits = 1024;
// The half-length parts of a private blob, in blob order.
const char *const kCrtParts[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                 OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                 OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

// The handle tables are function-local statics, so each is built on first use, whatever order
// other statics start in.
HandleTable<ProvContext> &provs() {
    static HandleTable<ProvContext> t;
    return t;
}
HandleTable<KeyObject> &keys() {
    static HandleTable<KeyObject> t;
    return t;
}

std::mutex &registryLock() {
    static std::mutex m;
    return m;
}
// Maps provider names to factories; every access in this file holds registryLock(), both in
// registeredProvider and in registerProvider.
std::map<std::string, ProviderFactory> &registry() {
    static std::map<std::string, ProviderFactory> r;
    return r;
}
// Returns a copy of the factory, so the caller can run it after the lock is dropped; a null or
// unknown name gives an empty factory.
ProviderFactory registeredProvider(const char *name) {
    if (!name) return ProviderFactory();
    std::lock_guard<std::mutex> lock(registryLock());
    auto it = registry().find(name);
    return it == registry().end() ? ProviderFactory() : it->second;
}

// A null or empty name selects the software provider, as do the three built-in names.
bool isSoftwareProvider(const char *name) {
    return !name || !*name || std::strcmp(name, MS_ENHANCED_PROV_A) == 0 ||
           std::strcmp(name, MS_DEF_PROV_A) == 0 || std::strcmp(name, MS_STRONG_PROV_A) == 0;
}

// Only AT_SIGNATURE maps to the signing algorithm; every other spec, including an invalid one,
// yields CALG_RSA_KEYX.
ALG_ID algOfSpec(DWORD spec) { return spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX; }

// Stored keys always carry their private half, so the key object is marked private and takes its
// algorithm from the stored key spec.
std::shared_ptr<KeyObject> keyFromStored(const StoredKey &s) {
    auto k = std::make_shared<KeyObject>();
    k->pkey = s.pkey;
    k->hasPrivate = true;
    k->algId = algOfSpec(s.keySpec);
    k->exportable = s.exportable;
    return k;
}

// ---- Little-endian big numbers ----

void putDword(BYTE *p, DWORD v) {
    // Least significant byte first: 0x00000400 becomes the bytes 00 04 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD getDword(const BYTE *p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Writes `bn` little-endian, zero-padded to n bytes; false when it does not fit.
bool putNumber(const BIGNUM *bn, BYTE *p, size_t n) {
    // BN_bn2lebinpad returns -1 when the number needs more than n bytes, so a component that is
    // too long fails instead of being truncated.
    return bn && BN_bn2lebinpad(bn, p, static_cast<int>(n)) == static_cast<int>(n);
}

// Clears the memory before freeing it, since these numbers hold private key material.
struct BnFree {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Returns null when the key lacks the parameter, for example the private parts of a key imported
// from a public blob.
BnPtr getParam(EVP_PKEY *pkey, const char *name) {
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return nullptr;
    return BnPtr(bn);
}

}  // namespace

// Checks the arithmetic relations among the eight RSA components; false when any is missing or an
// OpenSSL call fails. Example: p = 5, q = 11, n = 55, e = 3, d = 27 passes: e·d = 81 is 1 modulo 4
// and modulo 10, dp = 27 mod 4 = 3, dq = 27 mod 10 = 7, and qinv = 1 because 1·11 mod 5 = 1.
bool rsaPartsConsistent(EVP_PKEY *pkey) {
    // What a full key check adds to this (primality of p and q) costs a hundred milliseconds
    // for a 3072-bit key and guards only against keys made wrongly on purpose.
    BnPtr n = getParam(pkey, OSSL_PKEY_PARAM_RSA_N), e = getParam(pkey, OSSL_PKEY_PARAM_RSA_E),
          d = getParam(pkey, OSSL_PKEY_PARAM_RSA_D), p = getParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
          q = getParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2), dp = getParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1),
          dq = getParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2),
          qinv = getParam(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    if (!n || !e || !d || !p || !q || !dp || !dq || !qinv) return false;
    // p and q must exceed 1 so that p - 1 and q - 1 are usable nonzero moduli below.
    if (BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0) return false;
    std::unique_ptr<BN_CTX, void (*)(BN_CTX *)> ctx(BN_CTX_secure_new(), BN_CTX_free);
    BnPtr t(BN_secure_new()), pm1(BN_secure_new()), qm1(BN_secure_new());
    if (!ctx || !t || !pm1 || !qm1) return false;
    // n = p * q
    if (!BN_mul(t.get(), p.get(), q.get(), ctx.get()) || BN_cmp(t.get(), n.get()) != 0) return false;
    if (!BN_sub(pm1.get(), p.get(), BN_value_one()) || !BN_sub(qm1.get(), q.get(), BN_value_one()))
        return false;
    // e * d = 1 modulo p - 1 and modulo q - 1
    for (const BIGNUM *m : {pm1.get(), qm1.get()})
        if (!BN_mod_mul(t.get(), e.get(), d.get(), m, ctx.get()) || !BN_is_one(t.get())) return false;
    // the exponents of the two halves are d reduced modulo p - 1 and q - 1
    if (!BN_mod(t.get(), d.get(), pm1.get(), ctx.get()) || BN_cmp(t.get(), dp.get()) != 0) return false;
    if (!BN_mod(t.get(), d.get(), qm1.get(), ctx.get()) || BN_cmp(t.get(), dq.get()) != 0) return false;
    // the coefficient is the inverse of q modulo p
    return BN_mod_mul(t.get(), qinv.get(), q.get(), p.get(), ctx.get()) && BN_is_one(t.get());
}

// Builds a key from n and e, plus, when privateParts is non-null, six numbers in blob order: p, q,
// dp, dq, qinv, then d. On success *out gets a new key the caller must free. Returns NTE_NO_MEMORY
// when the parameter list cannot be built and NTE_BAD_DATA when OpenSSL rejects the numbers.
HRESULT rsaFromParts(const BIGNUM *n, const BIGNUM *e, const BIGNUM *const *privateParts, EVP_PKEY **out) {
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    if (!bld) return NTE_NO_MEMORY;
    bool ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    if (privateParts) {
        for (size_t i = 0; i < 5; ++i) ok = ok && OSSL_PARAM_BLD_push_BN(bld, kCrtParts[i], privateParts[i]);
        ok = ok && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, privateParts[5]);
    }
    OSSL_PARAM *params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    OSSL_PARAM_BLD_free(bld);
    if (!params) return NTE_NO_MEMORY;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    ok = ctx && EVP_PKEY_fromdata_init(ctx) > 0 &&
         EVP_PKEY_fromdata(ctx, out, privateParts ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) > 0;
    EVP_PKEY_CTX_free(ctx);
    for (OSSL_PARAM *q = params; q->key; ++q)  // the private parts are wiped before freeing
        if (q->data) SecureZeroMemory(q->data, q->data_size);
    OSSL_PARAM_free(params);
    return ok && *out ? 0 : NTE_BAD_DATA;
}

namespace {

// Builds the blob of an RSA key; false when a component is missing or does not fit.
bool rsaBlob(const KeyObject &key, bool privateBlob, SecureBytes &out) {
    EVP_PKEY *pkey = key.pkey.get();
    int bits = EVP_PKEY_get_bits(pkey);
    if (bits <= 0) return false;
    // Example: 1024 bits gives full = 128 and half = 64, so a public blob is 20 + 128 = 148 bytes
    // and a private one 148 + 5·64 + 128 = 596. Rounding up covers a modulus whose length is not a
    // multiple of 8 or 16.
    const size_t full = (static_cast<size_t>(bits) + 7) / 8;
    const size_t half = (static_cast<size_t>(bits) + 15) / 16;
    BnPtr n = getParam(pkey, OSSL_PKEY_PARAM_RSA_N);
    BnPtr e = getParam(pkey, OSSL_PKEY_PARAM_RSA_E);
    // The exponent goes into the 4-byte pubexp field, so an exponent longer than 4 bytes cannot be
    // written.
    if (!n || !e || BN_num_bytes(e.get()) > 4) return false;
    out = SecureBytes(20 + full + (privateBlob ? 5 * half + full : 0));
    BYTE *p = out.data();
    p[0] = privateBlob ? PRIVATEKEYBLOB : PUBLICKEYBLOB;
    p[1] = CUR_BLOB_VERSION;
    p[2] = p[3] = 0;
    // algId comes from the key object, so a key generated or imported for signing exports with
    // CALG_RSA_SIGN in its header.
    putDword(p + 4, key.algId);
    putDword(p + 8, privateBlob ? kMagicPrivate : kMagicPublic);
    putDword(p + 12, static_cast<DWORD>(bits));
    putDword(p + 16, static_cast<DWORD>(BN_get_word(e.get())));
    p += 20;
    if (!putNumber(n.get(), p, full)) return false;
    p += full;
    if (!privateBlob) return true;
    // The private parts follow in kCrtParts order, each padded to half the modulus length, then d
    // at full length; parseRsaBlob reads them back in the same order.
    for (const char *name : kCrtParts) {
        BnPtr v = getParam(pkey, name);
        if (!putNumber(v.get(), p, half)) return false;
        p += half;
    }
    BnPtr d = getParam(pkey, OSSL_PKEY_PARAM_RSA_D);
    return putNumber(d.get(), p, full);
}

// Reads n bytes as an unsigned little-endian number; null when BN_lebin2bn fails.
BnPtr leNumber(const BYTE *p, size_t n) { return BnPtr(BN_lebin2bn(p, static_cast<int>(n), nullptr)); }

// Reads an RSA blob into a key; NTE_BAD_DATA (or NTE_BAD_TYPE / NTE_BAD_VER) when malformed.
HRESULT parseRsaBlob(const BYTE *data, DWORD len, EVP_PKEY **pkeyOut, bool *isPrivate) {
    // Twenty bytes hold the two headers; the length check below guards every later read of the
    // numbers.
    if (len < 20) return NTE_BAD_DATA;
    const BYTE type = data[0];
    if (type != PUBLICKEYBLOB && type != PRIVATEKEYBLOB) return NTE_BAD_TYPE;
    // Blob versions 2 and 3 are both accepted, and the parsing below treats them alike.
    if (data[1] != CUR_BLOB_VERSION && data[1] != 3) return NTE_BAD_VER;
    const DWORD magic = getDword(data + 8);
    const DWORD bits = getDword(data + 12);
    const DWORD pubexp = getDword(data + 16);
    const bool priv = type == PRIVATEKEYBLOB;
    if (magic != (priv ? kMagicPrivate : kMagicPublic)) return NTE_BAD_DATA;
    // These bounds keep the computed sizes small and reject a zero exponent before any number is
    // built.
    if (bits < 384 || bits > 16384 || pubexp == 0) return NTE_BAD_DATA;
    const size_t full = (bits + 7) / 8, half = (bits + 15) / 16;
    // Example: a 2048-bit private blob needs 20 + 256 + 5·128 + 256 = 1172 bytes. Any bytes past
    // need are ignored.
    const size_t need = 20 + full + (priv ? 5 * half + full : 0);
    if (len < need) return NTE_BAD_DATA;

    const BYTE *p = data + 20;
    BnPtr n = leNumber(p, full);
    BnPtr e(BN_new());
    if (!n || !e || !BN_set_word(e.get(), pubexp)) return NTE_NO_MEMORY;
    // A key's own blob declares the length of its modulus, and the private parts are laid out by
    // it: a blob declaring another length would give a key whose export differs from it.
    if (static_cast<DWORD>(BN_num_bits(n.get())) != bits) return NTE_BAD_DATA;
    p += full;

    // held owns the parsed numbers until rsaFromParts has built the key from them; parts lists the
    // same pointers in blob order for that call.
    std::vector<BnPtr> held;
    std::vector<const BIGNUM *> parts;
    if (priv) {
        for (size_t i = 0; i < 5; ++i) {
            held.push_back(leNumber(p, half));
            p += half;
        }
        held.push_back(leNumber(p, full));
        for (const BnPtr &b : held) {
            // A failed allocation among the six parts is reported before the key is built.
            if (!b) return NTE_NO_MEMORY;
            parts.push_back(b.get());
        }
    }
    EVP_PKEY *pkey = nullptr;
    // The new key leaves this function only through *pkeyOut; the failure path below frees it.
    if (HRESULT rc = rsaFromParts(n.get(), e.get(), priv ? parts.data() : nullptr, &pkey)) return rc;
    // A blob whose parts do not belong together would sign garbage: refuse it here.
    if (priv && !rsaPartsConsistent(pkey)) {
        EVP_PKEY_free(pkey);
        return NTE_BAD_DATA;
    }
    *pkeyOut = pkey;
    *isPrivate = priv;
    return 0;
}

// Returns a new key pair, or null when creating the context, setting it up or generating fails. No
// exponent is set, so OpenSSL's default is used.
EVP_PKEY *generateRsa(DWORD bits) {
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) > 0)
        EVP_PKEY_generate(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

// Stores a key pair in the context's container (or its memory) under its key spec.
HRESULT keepKey(ProvContext &ctx, DWORD spec, const std::shared_ptr<KeyObject> &key) {
    if (ctx.session) return NTE_NOT_SUPPORTED;  // its keys live on the provider's device
    // A verify context keeps keys only in memory, one per key spec; a later key of the same spec
    // replaces the earlier one.
    if (ctx.ephemeral) {
        std::lock_guard<std::mutex> lock(ctx.lock);
        ctx.memoryKeys[spec] = key;
        return 0;
    }
    // For a container the key goes to the keystore, which returns the container's keys as written
    // together with their stamp.
    StoredKey s;
    s.keySpec = spec;
    s.exportable = key->exportable;
    s.pkey = key->pkey;
    std::vector<StoredKey> written;
    std::string stamp;
    if (HRESULT rc = keystore::store(ctx.container, s, written, stamp)) return rc;
    // The context's next use reads what was just written from memory, not from the file.
    std::lock_guard<std::mutex> lock(ctx.lock);
    ctx.cache = std::move(written);
    ctx.cacheStamp = stamp;
    return 0;
}

}  // namespace

// Hands out distinct handle values that step by 0x10 from 0x10000, so none is zero. The atomic
// counter keeps them distinct across threads.
ULONG_PTR nextHandleValue() {
    static std::atomic<ULONG_PTR> next{0x10000};
    return next.fetch_add(0x10);
}

// Follows the size-query protocol. A null buffer only reports size in *len. A buffer shorter than
// size sets *len to the needed size and fails with ERROR_MORE_DATA, leaving the buffer untouched.
// Otherwise it copies and sets *len to size. Example: a 148-byte blob and a 100-byte buffer give
// *len = 148 and FALSE.
BOOL copyOut(const void *data, DWORD size, BYTE *buffer, DWORD *len) {
    if (!len) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (!buffer) {
        *len = size;
        return TRUE;
    }
    if (*len < size) {
        *len = size;
        return fail(static_cast<DWORD>(ERROR_MORE_DATA));
    }
    if (size) std::memcpy(buffer, data, size);
    *len = size;
    return TRUE;
}

std::shared_ptr<ProvContext> findProv(HCRYPTPROV h) { return provs().find(h); }
std::shared_ptr<KeyObject> findKey(HCRYPTKEY h) { return keys().find(h); }
HCRYPTKEY addKey(std::shared_ptr<KeyObject> key) { return keys().add(std::move(key)); }

// Callers hold ctx.lock, as CryptGetUserKey does, because the cache fields are read and replaced
// here. A token session wraps its device key in a new object on each call. An ephemeral context
// returns null without setting an error.
std::shared_ptr<KeyObject> userKey(ProvContext &ctx, DWORD keySpec) {
    if (ctx.session) {
        EVP_PKEY *pkey = ctx.session->userKey(keySpec);
        if (!pkey) {
            fail(NTE_NO_KEY);
            return nullptr;
        }
        auto key = std::make_shared<KeyObject>();
        key->pkey = ownPkey(pkey);
        key->hasPrivate = true;
        key->algId = algOfSpec(keySpec);
        return key;
    }
    if (ctx.ephemeral) {
        auto it = ctx.memoryKeys.find(keySpec);
        return it == ctx.memoryKeys.end() ? nullptr : it->second;
    }
    std::string now = keystore::stamp(ctx.container);
    // An empty stamp means the container is gone: the cache is dropped and the call fails with
    // NTE_BAD_KEYSET. A different stamp means the container changed since the cache was filled.
    if (now.empty() || now != ctx.cacheStamp) {
        ctx.cache.clear();
        ctx.cacheStamp.clear();
        if (now.empty()) {
            fail(NTE_BAD_KEYSET);
            return nullptr;
        }
        if (HRESULT rc = keystore::load(ctx.container, ctx.cache)) {
            fail(rc);
            return nullptr;
        }
        // The stamp is set only after a successful load, so a failed load leaves the cache empty
        // and forces a reload next time.
        ctx.cacheStamp = now;
    }
    // The first stored entry with the requested spec wins.
    for (const StoredKey &s : ctx.cache)
        if (s.keySpec == keySpec) return keyFromStored(s);
    fail(NTE_NO_KEY);
    return nullptr;
}

// Reads straight from the keystore, without a context or cache; an empty name means the default
// container.
std::shared_ptr<KeyObject> containerKey(const std::string &container, DWORD keySpec) {
    std::string name = container.empty() ? keystore::defaultName() : container;
    if (HRESULT rc = keystore::checkName(name)) {
        fail(rc);
        return nullptr;
    }
    std::vector<StoredKey> stored;
    if (HRESULT rc = keystore::load(name, stored)) {
        fail(rc);
        return nullptr;
    }
    for (const StoredKey &s : stored)
        if (s.keySpec == keySpec) return keyFromStored(s);
    fail(NTE_NO_KEY);
    return nullptr;
}

// An empty factory removes the name, so this one call both registers and unregisters.
void registerProvider(const std::string &name, ProviderFactory factory) {
    std::lock_guard<std::mutex> lock(registryLock());
    if (factory) registry()[name] = std::move(factory);
    else registry().erase(name);
}

}  // namespace wincrypt

using namespace wincrypt;

// Takes two paths. A name with a registered factory opens a token session. Any other recognised
// name gets the software provider, backed by a keystore container or, with CRYPT_VERIFYCONTEXT, by
// memory only.
BOOL CryptAcquireContextA(HCRYPTPROV *phProv, LPCSTR szContainer, LPCSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags) {
    if (win32::failedByTest("CryptAcquireContextA")) return FALSE;
    if (!phProv) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ProviderFactory factory = registeredProvider(szProvider);
    // The providers of installed smart-card middleware register when first asked for.
    if (!factory && !isSoftwareProvider(szProvider) && token::registerInstalledProviders())
        factory = registeredProvider(szProvider);
    if (factory) {
        if (dwProvType != PROV_RSA_FULL) return fail(NTE_PROV_TYPE_NO_MATCH);
        auto ctx = std::make_shared<ProvContext>();
        // An empty container name reaches the factory as null. The factory fills ctx->session, and
        // its containerName then gives the container actually opened.
        if (HRESULT rc = factory(szContainer && *szContainer ? szContainer : nullptr, dwFlags, ctx->session))
            return fail(rc);
        if (!ctx->session) return fail(NTE_PROVIDER_DLL_FAIL);
        ctx->container = ctx->session->containerName();
        ctx->providerName = szProvider;
        *phProv = provs().add(ctx);
        return TRUE;
    }
    if (!isSoftwareProvider(szProvider)) return fail(NTE_KEYSET_NOT_DEF);
    if (dwProvType != PROV_RSA_FULL) return fail(NTE_PROV_TYPE_NO_MATCH);
    // CRYPT_MACHINE_KEYSET and CRYPT_SILENT pass this check, but nothing below reads them.
    const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                        CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    if (dwFlags & ~known) return fail(NTE_BAD_FLAGS);

    auto ctx = std::make_shared<ProvContext>();
    // A verify context has no container, so naming one, or creating or deleting a keyset along
    // with it, is a flag error.
    if ((dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
        if (dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return fail(NTE_BAD_FLAGS);
        if (szContainer && *szContainer) return fail(NTE_BAD_FLAGS);
        ctx->ephemeral = true;
        *phProv = provs().add(ctx);
        return TRUE;
    }

    std::string name = szContainer && *szContainer ? szContainer : keystore::defaultName();
    if (HRESULT rc = keystore::checkName(name)) return fail(rc);
    ctx->container = name;

    // Deleting a keyset returns no context: *phProv is set to 0 even when the removal fails.
    if (dwFlags & CRYPT_DELETEKEYSET) {
        *phProv = 0;
        if (HRESULT rc = keystore::remove(name)) return fail(rc);
        return TRUE;
    }
    // Without CRYPT_NEWKEYSET the container must already exist; with it, creation errors from the
    // keystore are passed on.
    if (dwFlags & CRYPT_NEWKEYSET) {
        if (HRESULT rc = keystore::create(name)) return fail(rc);
    } else if (!keystore::exists(name)) {
        return fail(NTE_BAD_KEYSET);
    }
    *phProv = provs().add(ctx);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    // Non-zero flags are rejected before the handle is looked up, so a bad flag leaves the context
    // open.
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!provs().remove(hProv)) return fail(NTE_BAD_UID);
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                       DWORD dwFlags) {
    if (win32::failedByTest("CryptGetProvParam")) return FALSE;
    auto ctx = findProv(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!pdwDataLen) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    switch (dwParam) {
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER:
        // A verify context has no container name to report.
        if (ctx->ephemeral) return fail(NTE_BAD_KEYSET);
        // The size includes the terminating NUL, so a 7-character name takes 8 bytes.
        return copyOut(ctx->container.c_str(), static_cast<DWORD>(ctx->container.size() + 1),
                       pbData, pdwDataLen);
    case PP_NAME:
        // A token context reports the name it was acquired under.
        if (ctx->session)
            return copyOut(ctx->providerName.c_str(), static_cast<DWORD>(ctx->providerName.size() + 1),
                           pbData, pdwDataLen);
        return copyOut(MS_ENHANCED_PROV_A, sizeof MS_ENHANCED_PROV_A, pbData, pdwDataLen);
    case PP_PROVTYPE: {
        DWORD type = PROV_RSA_FULL;
        return copyOut(&type, sizeof type, pbData, pdwDataLen);
    }
    case PP_ENUMCONTAINERS: {
        std::lock_guard<std::mutex> lock(ctx->lock);
        // CRYPT_FIRST takes a fresh snapshot of the container names. Later calls walk that
        // snapshot, so containers created in the meantime do not appear.
        if (dwFlags & CRYPT_FIRST) {
            ctx->enumNames = keystore::list();
            ctx->enumNext = 0;
        }
        if (ctx->enumNext >= ctx->enumNames.size())
            return fail(static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        const std::string &n = ctx->enumNames[ctx->enumNext];
        if (!copyOut(n.c_str(), static_cast<DWORD>(n.size() + 1), pbData, pdwDataLen))
            return FALSE;
        // Only a call that actually copies a name advances. A size query followed by a fetch
        // therefore returns the same name, and an ERROR_MORE_DATA failure returns above without
        // advancing.
        if (pbData) ++ctx->enumNext;
        return TRUE;
    }
    default:
        return fail(NTE_BAD_TYPE);
    }
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY *phKey) {
    if (win32::failedByTest("CryptGenKey")) return FALSE;
    auto ctx = findProv(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!phKey) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A non-zero block key length marks a symmetric algorithm. Its secret comes from
    // RAND_priv_bytes, and nothing is kept in a container.
    if (size_t n = blockKeyLength(Algid)) {
        auto key = std::make_shared<KeyObject>();
        key->algId = Algid;
        key->exportable = dwFlags & CRYPT_EXPORTABLE;
        key->secret = SecureBytes(n);
        key->iv = SecureBytes(8);
        key->chain = SecureBytes(8);
        if (RAND_priv_bytes(key->secret.data(), static_cast<int>(n)) != 1) return fail(NTE_FAIL);
        *phKey = addKey(key);
        return TRUE;
    }

    DWORD spec;
    if (Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN) spec = AT_SIGNATURE;
    else if (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX) spec = AT_KEYEXCHANGE;
    else return fail(NTE_BAD_ALGID);

    // A token context keeps its key pairs on the device, so none can be generated here.
    if (ctx->session) return fail(NTE_NOT_SUPPORTED);
    // The upper 16 bits of the flags give the modulus length: 0x08000000 requests 2048 bits, while
    // 1020 bits is rejected because it is not a multiple of 8.
    DWORD bits = dwFlags >> 16;
    if (bits == 0) bits = kDefaultBits;
    if (bits < 512 || bits > 16384 || bits % 8) return fail(NTE_BAD_FLAGS);

    EVP_PKEY *pkey = generateRsa(bits);
    if (!pkey) return fail(NTE_FAIL);
    auto key = std::make_shared<KeyObject>();
    key->pkey = ownPkey(pkey);
    key->hasPrivate = true;
    key->algId = algOfSpec(spec);
    key->exportable = dwFlags & CRYPT_EXPORTABLE;
    // The key is stored before a handle is handed out, so a failed store leaves no handle behind.
    if (HRESULT rc = keepKey(*ctx, spec, key)) return fail(rc);
    *phKey = addKey(key);
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY *phUserKey) {
    if (win32::failedByTest("CryptGetUserKey")) return FALSE;
    auto ctx = findProv(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!phUserKey) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) return fail(NTE_BAD_KEY);
    std::shared_ptr<KeyObject> key;
    {
        std::lock_guard<std::mutex> lock(ctx->lock);
        // userKey reads and refreshes the context's cache, so it runs under the context's lock;
        // the handle is added after the lock is released.
        key = userKey(*ctx, dwKeySpec);
    }
    if (!key) {
        // For an ephemeral context userKey sets no error when the key is missing, so NTE_NO_KEY is
        // set here.
        if (ctx->ephemeral) return fail(NTE_NO_KEY);
        DWORD err = GetLastError();
        // A missing key and a key whose parts do not belong together are told apart from a
        // container that cannot be read.
        const bool keyError = err == static_cast<DWORD>(NTE_NO_KEY) || err == static_cast<DWORD>(NTE_BAD_KEY);
        return fail(keyError ? err : static_cast<DWORD>(NTE_BAD_KEYSET));
    }
    *phUserKey = addKey(key);
    return TRUE;
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                    BYTE *pbData, DWORD *pdwDataLen) {
    if (win32::failedByTest("CryptExportKey")) return FALSE;
    auto key = findKey(hKey);
    if (!key) return fail(NTE_BAD_KEY);
    if (!pdwDataLen) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Wrapping an exported key in another key is not offered by this provider.
    if (hExpKey) return fail(NTE_BAD_KEY);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    // Symmetric keys have no pkey and cannot be exported as either blob type.
    if (!key->pkey) return fail(NTE_BAD_KEY);
    SecureBytes blob;
    if (dwBlobType == PUBLICKEYBLOB) {
        if (!rsaBlob(*key, false, blob)) return fail(NTE_FAIL);
    } else if (dwBlobType == PRIVATEKEYBLOB) {
        if (!key->hasPrivate) return fail(NTE_BAD_KEY);
        // The private blob needs CRYPT_EXPORTABLE at generation or import; the public blob of an
        // RSA key is always available.
        if (!key->exportable) return fail(NTE_BAD_KEY_STATE);
        if (!rsaBlob(*key, true, blob)) return fail(NTE_FAIL);
    } else {
        return fail(NTE_BAD_TYPE);
    }
    // The blob is rebuilt on every call, size queries included, so the size reported matches the
    // later copy.
    return copyOut(blob.data(), static_cast<DWORD>(blob.size()), pbData, pdwDataLen);
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE *pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                    DWORD dwFlags, HCRYPTKEY *phKey) {
    if (win32::failedByTest("CryptImportKey")) return FALSE;
    auto ctx = findProv(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!pbData || !phKey) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Encrypted blobs (SIMPLEBLOB, wrapped private keys) are not offered by this provider.
    if (hPubKey) return fail(NTE_BAD_KEY);
    EVP_PKEY *pkey = nullptr;
    bool priv = false;
    // parseRsaBlob has already checked that dwDataLen is at least 20, so reading the algorithm at
    // offset 4 below stays inside the data.
    if (HRESULT rc = parseRsaBlob(pbData, dwDataLen, &pkey, &priv)) return fail(rc);
    auto key = std::make_shared<KeyObject>();
    key->pkey = ownPkey(pkey);
    key->hasPrivate = priv;
    key->exportable = dwFlags & CRYPT_EXPORTABLE;
    const ALG_ID blobAlg = getDword(pbData + 4);
    // Any algorithm other than CALG_RSA_SIGN is taken as key exchange.
    key->algId = blobAlg == CALG_RSA_SIGN ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    // A public key only gets a handle. A private key is also kept in the container; on a token
    // context keepKey refuses it, so the import fails.
    if (priv) {
        // A private key lands in the container under the key spec its algorithm names.
        DWORD spec = key->algId == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
        if (HRESULT rc = keepKey(*ctx, spec, key)) return fail(rc);
    }
    *phKey = addKey(key);
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    if (!keys().remove(hKey)) return fail(NTE_BAD_KEY);
    return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                      DWORD dwFlags) {
    auto key = findKey(hKey);
    if (!key) return fail(NTE_BAD_KEY);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    DWORD value;
    switch (dwParam) {
    case KP_ALGID: value = key->algId; break;
    case KP_KEYLEN:
        // For RSA keys, KP_KEYLEN and KP_BLOCKLEN both give the modulus bits. For symmetric keys
        // the length is the secret's size in bits, so 16 bytes give 128, and the block length is
        // 64.
        value = key->pkey ? static_cast<DWORD>(EVP_PKEY_get_bits(key->pkey.get()))
                          : static_cast<DWORD>(key->secret.size() * 8);
        break;
    case KP_BLOCKLEN:
        value = key->pkey ? static_cast<DWORD>(EVP_PKEY_get_bits(key->pkey.get())) : 64;
        break;
    case KP_MODE:
        // Mode, padding and IV apply only to symmetric keys; RSA keys answer NTE_BAD_TYPE.
        if (key->pkey) return fail(NTE_BAD_TYPE);
        value = CRYPT_MODE_CBC;
        break;
    case KP_PADDING:
        if (key->pkey) return fail(NTE_BAD_TYPE);
        value = PKCS5_PADDING;
        break;
    case KP_IV:
        if (key->pkey) return fail(NTE_BAD_TYPE);
        return copyOut(key->iv.data(), static_cast<DWORD>(key->iv.size()), pbData, pdwDataLen);
    default:
        return fail(NTE_BAD_TYPE);
    }
    // Scalar parameters come back as a 4-byte DWORD through the same size-query protocol.
    return copyOut(&value, sizeof value, pbData, pdwDataLen);
}

// Hashes, key derivation from a hash, and the block ciphers of the software provider:
// DES-family keys in CBC mode with the key's IV (all zero by default) and PKCS#5 padding on
// the final block.

#include "internal.h"
#include <injected_failure.h>

#include <cstring>

namespace wincrypt {

namespace {

// The DES block size, which is also the length of the IV and chain and the largest padding.
const size_t kBlock = 8;

// A function-local static, created on first use, holding every live hash handle.
HandleTable<HashObject> &hashes() {
    static HandleTable<HashObject> t;
    return t;
}

const EVP_MD *digestOf(ALG_ID alg) {
    switch (alg) {
    case CALG_SHA1: return EVP_sha1();
    case CALG_MD5: return EVP_md5();
    case CALG_SHA_256: return EVP_sha256();
    default: return nullptr;
    }
}

// Key lengths (bits) the caller may name in the upper 16 bits of CryptDeriveKey's flags.
bool lengthMatches(ALG_ID alg, DWORD bits) {
    // Zero means the algorithm's default. Either bit count of each pair is accepted, for example
    // 168 or 192 for CALG_3DES. Any nonzero length for another algorithm fails. Flags 0x00A80000
    // carry 168.
    if (bits == 0) return true;
    switch (alg) {
    case CALG_DES: return bits == 56 || bits == 64;
    case CALG_3DES_112: return bits == 112 || bits == 128;
    case CALG_3DES: return bits == 168 || bits == 192;
    default: return false;
    }
}

// Every DES-family key runs as three-key DES-EDE: repeating the key bytes makes a two-key key
// k1 k2 k1 and a single key k k k, which computes exactly single DES.
void tripleKey(const SecureBytes &secret, BYTE out[24]) {
    // The secret must be non-empty, which blockKey and CryptDeriveKey ensure. An 8-byte k gives k
    // k k, a 16-byte k1 k2 gives k1 k2 k1, and 24 bytes pass unchanged.
    for (size_t i = 0; i < 24; ++i) out[i] = secret[i % secret.size()];
}

// CBC over whole blocks, continuing from (and updating) `chain`.
bool cbc(KeyObject &key, bool encrypt, const BYTE *in, BYTE *out, size_t len) {
    // A zero length returns without touching the chain. Callers pass only whole multiples of
    // kBlock.
    if (len == 0) return true;
    BYTE k[24];
    tripleKey(key.secret, k);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    // Padding is off because the callers add and check PKCS#5 padding themselves. key.chain serves
    // as the IV, so successive calls continue one CBC stream.
    bool ok = c && EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, k, key.chain.data(),
                                     encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1;
    // The last ciphertext block chains into the next call; in place, decryption overwrites it.
    BYTE lastCipher[kBlock];
    if (!encrypt) std::memcpy(lastCipher, in + len - kBlock, kBlock);
    ok = ok && EVP_CipherUpdate(c, out, &n1, in, static_cast<int>(len)) == 1 &&
         EVP_CipherFinal_ex(c, out + n1, &n2) == 1 && static_cast<size_t>(n1 + n2) == len;
    EVP_CIPHER_CTX_free(c);
    SecureZeroMemory(k, sizeof k);
    // On failure the chain keeps its previous value.
    if (!ok) return false;
    if (encrypt) std::memcpy(lastCipher, out + len - kBlock, kBlock);
    std::memcpy(key.chain.data(), lastCipher, kBlock);
    return true;
}

std::shared_ptr<KeyObject> blockKey(HCRYPTKEY hKey, BOOL *bad) {
    // The key is unusable when the handle is unknown, when it holds an asymmetric key, or when it
    // has no secret bytes.
    auto key = findKey(hKey);
    *bad = !key || key->pkey || key->secret.empty();
    return key;
}

}  // namespace

std::shared_ptr<HashObject> findHash(HCRYPTHASH h) { return hashes().find(h); }

// The caller holds hash.lock. Once the value has been read, updates fail with NTE_BAD_HASH_STATE.
// Empty input skips the digest call.
bool hashUpdate(HashObject &hash, const BYTE *data, size_t len) {
    if (hash.finished) {
        fail(NTE_BAD_HASH_STATE);
        return false;
    }
    if (len && EVP_DigestUpdate(hash.ctx, data, len) != 1) {
        fail(NTE_FAIL);
        return false;
    }
    return true;
}

// Finalizes on the first call and caches the result, so later calls return the same bytes. The
// caller holds hash.lock.
const SecureBytes &hashValue(HashObject &hash) {
    if (!hash.finished) {
        BYTE md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(hash.ctx, md, &n);
        hash.value = SecureBytes(md, n);
        SecureZeroMemory(md, sizeof md);
        hash.finished = true;
    }
    return hash.value;
}

}  // namespace wincrypt

using namespace wincrypt;

// Only SHA-1, MD5 and SHA-256 are accepted. The handle is registered only after the digest context
// has been initialised.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH *phHash) {
    if (win32::failedByTest("CryptCreateHash")) return FALSE;
    if (!findProv(hProv)) return fail(NTE_BAD_UID);
    if (!phHash) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const EVP_MD *md = digestOf(Algid);
    if (!md) return fail(NTE_BAD_ALGID);
    if (hKey) return fail(NTE_BAD_KEY);  // only keyed hashes take a key
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    auto hash = std::make_shared<HashObject>();
    hash->algId = Algid;
    hash->ctx = EVP_MD_CTX_new();
    if (!hash->ctx || EVP_DigestInit_ex(hash->ctx, md, nullptr) != 1) return fail(NTE_NO_MEMORY);
    *phHash = hashes().add(hash);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE *pbData, DWORD dwDataLen, DWORD dwFlags) {
    if (win32::failedByTest("CryptHashData")) return FALSE;
    auto hash = findHash(hHash);
    if (!hash) return fail(NTE_BAD_HASH);
    // CRYPT_USERDATA is the only flag accepted, and it changes nothing here.
    if (dwFlags & ~static_cast<DWORD>(CRYPT_USERDATA)) return fail(NTE_BAD_FLAGS);
    if (!pbData && dwDataLen) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::lock_guard<std::mutex> lock(hash->lock);
    return hashUpdate(*hash, pbData, dwDataLen) ? TRUE : FALSE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                       DWORD dwFlags) {
    if (win32::failedByTest("CryptGetHashParam")) return FALSE;
    auto hash = findHash(hHash);
    if (!hash) return fail(NTE_BAD_HASH);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> lock(hash->lock);
    // For example, SHA-1 gives 20 and SHA-256 gives 32.
    const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->ctx));
    switch (dwParam) {
    case HP_ALGID: {
        DWORD alg = hash->algId;
        return copyOut(&alg, sizeof alg, pbData, pdwDataLen);
    }
    case HP_HASHSIZE:
        return copyOut(&size, sizeof size, pbData, pdwDataLen);
    case HP_HASHVAL:
        // A size query leaves the hash open; reading the value finishes it.
        if (!pbData || (pdwDataLen && *pdwDataLen < size)) return copyOut(nullptr, size, pbData, pdwDataLen);
        {
            const SecureBytes &v = hashValue(*hash);
            return copyOut(v.data(), static_cast<DWORD>(v.size()), pbData, pdwDataLen);
        }
    default:
        return fail(NTE_BAD_TYPE);
    }
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    // Removes the handle. A HashObject already fetched by another call stays alive through that
    // call's shared_ptr.
    if (!hashes().remove(hHash)) return fail(NTE_BAD_HASH);
    return TRUE;
}

BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                    HCRYPTKEY *phKey) {
    if (win32::failedByTest("CryptDeriveKey")) return FALSE;
    if (!findProv(hProv)) return fail(NTE_BAD_UID);
    if (!phKey) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    auto hash = findHash(hBaseData);
    if (!hash) return fail(NTE_BAD_HASH);
    // blockKeyLength gives the key's length in bytes, or zero for an algorithm that has none here.
    const size_t need = blockKeyLength(Algid);
    if (!need) return fail(NTE_BAD_ALGID);
    const DWORD known = CRYPT_EXPORTABLE | CRYPT_CREATE_SALT | CRYPT_NO_SALT | CRYPT_UPDATE_KEY;
    // The low 16 flag bits must be known flags; the upper 16 carry the key length in bits.
    if ((dwFlags & 0xFFFF) & ~known) return fail(NTE_BAD_FLAGS);
    if (!lengthMatches(Algid, dwFlags >> 16)) return fail(NTE_BAD_FLAGS);

    SecureBytes material;
    {
        std::lock_guard<std::mutex> lock(hash->lock);
        // Reading the value finishes the base hash, so it takes no more data afterwards.
        const SecureBytes &value = hashValue(*hash);
        // For example, SHA-1 gives 20 bytes, and a key needing 8 takes the first 8.
        if (value.size() >= need) {
            material = SecureBytes(value.data(), need);
        } else {
            // Longer keys than the digest: the digest is XORed into a 64-byte block of 0x36
            // and one of 0x5C, each block is hashed, and the two results in that order give
            // the key bytes.
            const EVP_MD *md = digestOf(hash->algId);
            for (BYTE pad : {BYTE(0x36), BYTE(0x5C)}) {
                SecureBytes block(64);
                for (size_t i = 0; i < 64; ++i)
                    block[i] = static_cast<BYTE>(pad ^ (i < value.size() ? value[i] : 0));
                BYTE md_out[EVP_MAX_MD_SIZE];
                unsigned int n = 0;
                if (EVP_Digest(block.data(), block.size(), md_out, &n, md, nullptr) != 1)
                    return fail(NTE_FAIL);
                material.append(md_out, n);
                SecureZeroMemory(md_out, sizeof md_out);
            }
            // For example, MD5 gives 16 bytes, so a key needing 24 bytes gets two 16-byte results,
            // 32 bytes, cut to 24.
            material.resize(need);
        }
    }
    auto key = std::make_shared<KeyObject>();
    key->algId = Algid;
    key->exportable = dwFlags & CRYPT_EXPORTABLE;
    key->secret = std::move(material);
    // The IV and chain both start as eight zero bytes.
    key->iv = SecureBytes(kBlock);
    key->chain = SecureBytes(kBlock);
    *phKey = addKey(key);
    return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE *pbData,
                  DWORD *pdwDataLen, DWORD dwBufLen) {
    if (win32::failedByTest("CryptEncrypt")) return FALSE;
    BOOL bad;
    auto key = blockKey(hKey, &bad);
    if (bad) return fail(NTE_BAD_KEY);
    if (!pdwDataLen) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    std::shared_ptr<HashObject> hash;
    if (hHash && !(hash = findHash(hHash))) return fail(NTE_BAD_HASH);

    // Non-final pieces must be whole blocks. A final piece always grows by 1 to 8 padding bytes:
    // 13 bytes become 16 with pad 3, and 16 become 24 with pad 8.
    const DWORD len = *pdwDataLen;
    if (!Final && len % kBlock) return fail(NTE_BAD_DATA);
    const DWORD out = Final ? (len / kBlock + 1) * kBlock : len;
    if (!pbData) {
        *pdwDataLen = out;
        return TRUE;
    }
    // dwBufLen must hold the padded output, because encryption happens in place in pbData.
    if (dwBufLen < out) {
        *pdwDataLen = out;
        return fail(static_cast<DWORD>(ERROR_MORE_DATA));
    }
    // The hash sees the plaintext before padding.
    if (hash) {
        std::lock_guard<std::mutex> lock(hash->lock);
        if (!hashUpdate(*hash, pbData, len)) return FALSE;
    }
    std::lock_guard<std::mutex> lock(key->lock);
    if (Final) {
        const BYTE pad = static_cast<BYTE>(out - len);
        std::memset(pbData + len, pad, pad);
    }
    bool ok = cbc(*key, true, pbData, pbData, out);
    // The reset also runs when encryption failed.
    if (Final) key->chain = key->iv;  // the next message starts afresh
    if (!ok) return fail(NTE_FAIL);
    *pdwDataLen = out;
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE *pbData,
                  DWORD *pdwDataLen) {
    if (win32::failedByTest("CryptDecrypt")) return FALSE;
    BOOL bad;
    auto key = blockKey(hKey, &bad);
    if (bad) return fail(NTE_BAD_KEY);
    // pbData may be null only when the length is zero. A non-final zero-length call then succeeds
    // and returns nothing.
    if (!pdwDataLen || (!pbData && *pdwDataLen)) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    std::shared_ptr<HashObject> hash;
    if (hHash && !(hash = findHash(hHash))) return fail(NTE_BAD_HASH);

    const DWORD len = *pdwDataLen;
    std::lock_guard<std::mutex> lock(key->lock);
    // A ciphertext that is no whole number of blocks, or a final call without a block that
    // could hold the padding, is damaged.
    if (len % kBlock || (Final && len == 0)) {
        if (Final) key->chain = key->iv;
        return fail(NTE_BAD_DATA);
    }
    SecureBytes plain(len);
    bool ok = cbc(*key, false, pbData, plain.data(), len);
    DWORD plainLen = len;
    if (ok && Final) {
        // The last byte must be between 1 and 8, and that many final bytes must all equal it. For
        // example, a plaintext ending 03 03 03 gives plainLen len - 3.
        const BYTE pad = plain[len - 1];
        ok = pad >= 1 && pad <= kBlock;
        for (DWORD i = 0; ok && i < pad; ++i) ok = plain[len - 1 - i] == pad;
        plainLen = ok ? len - pad : 0;
    }
    if (Final) key->chain = key->iv;
    // Nothing of a failed decryption reaches the caller's buffer.
    if (!ok) return fail(NTE_BAD_DATA);
    // The hash sees the plaintext after the padding is removed.
    if (hash) {
        std::lock_guard<std::mutex> hashLock(hash->lock);
        if (!hashUpdate(*hash, plain.data(), plainLen)) return FALSE;
    }
    if (plainLen) std::memcpy(pbData, plain.data(), plainLen);
    *pdwDataLen = plainLen;
    return TRUE;
}

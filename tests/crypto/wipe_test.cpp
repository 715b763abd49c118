// A private key passes through no heap block of the provider that is released without being
// cleared: importing it into a container, reading it back from there and exporting it. Every
// block freed through operator delete meanwhile is searched for the key's private exponent.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};
// Two windows of the private exponent: as the key blob holds it (least significant byte first)
// and as the key file's DER holds it (most significant first).
unsigned char g_littleEndian[16];
unsigned char g_bigEndian[16];

void search(void *block) {
    if (block && g_watching.load()) {
        const size_t size = malloc_usable_size(block);
        if (memmem(block, size, g_littleEndian, sizeof g_littleEndian) ||
            memmem(block, size, g_bigEndian, sizeof g_bigEndian))
            ++g_found;
    }
}

}  // namespace

// Kept out of line: inlined into a caller, free() would meet a block from operator new.
__attribute__((noinline)) void operator delete(void *block) noexcept {
    search(block);
    std::free(block);
}
__attribute__((noinline)) void operator delete(void *block, size_t) noexcept {
    search(block);
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void *block) noexcept {
    search(block);
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void *block, size_t) noexcept {
    search(block);
    std::free(block);
}

namespace {

using namespace cryptotest;

TEST(ProviderWipe, NoReleasedBlockHoldsThePrivateKey) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "wiped", MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
    Bytes blob = exportKey(key, PRIVATEKEYBLOB);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    ASSERT_EQ(blob.size(), 20u + 128u + 5u * 64u + 128u);   // 1024 bits: the private exponent comes last
    const BYTE *exponent = blob.data() + blob.size() - 128;
    std::memcpy(g_littleEndian, exponent + 40, sizeof g_littleEndian);
    for (size_t i = 0; i < sizeof g_bigEndian; ++i) g_bigEndian[i] = exponent[128 - 40 - 1 - i];

    g_found = 0;
    g_watching = true;
    {
        // Into a new container, which the key store writes; then read back and exported.
        HCRYPTPROV second = 0;
        ASSERT_TRUE(CryptAcquireContextA(&second, "wiped-2", MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
        HCRYPTKEY imported = 0;
        ASSERT_TRUE(CryptImportKey(second, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE,
                                   &imported));
        CryptDestroyKey(imported);
        CryptReleaseContext(second, 0);
        ASSERT_TRUE(CryptAcquireContextA(&second, "wiped-2", MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0));
        ASSERT_TRUE(CryptGetUserKey(second, AT_SIGNATURE, &imported));
        Bytes again = exportKey(imported, PRIVATEKEYBLOB);
        EXPECT_EQ(again, blob);
        std::memset(again.data(), 0, again.size());   // the test's own copy
        CryptDestroyKey(imported);
        CryptReleaseContext(second, 0);
    }
    g_watching = false;
    EXPECT_EQ(g_found.load(), 0);
    std::memset(blob.data(), 0, blob.size());
}

}  // namespace

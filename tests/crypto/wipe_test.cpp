// Secrets leave no copy in memory that is released without being cleared: a private key passing
// through the provider (imported into a container, read back from there and exported), and a
// text kept in the platform's wiped text. Every block freed through operator delete meanwhile is
// searched for the secret.
// The provider's own header first: it orders OpenSSL's names and the platform's.
#include "internal.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "crypto_test_util.h"

#include <wiped.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};
// What the watch looks for: windows of the secret, any of which counts as a copy.
struct Needle {
    unsigned char bytes[16];
    size_t size = 0;
};
Needle g_needles[2];

void search(void *block) {
    if (block && g_watching.load()) {
        const size_t size = malloc_usable_size(block);
        for (const Needle &needle : g_needles)
            if (needle.size && memmem(block, size, needle.bytes, needle.size)) {
                ++g_found;
                break;
            }
    }
}

// Watches for these windows from now on (set while the watch is off).
void lookFor(const void *first, size_t firstSize, const void *second = nullptr, size_t secondSize = 0) {
    g_needles[0].size = std::min(firstSize, sizeof g_needles[0].bytes);
    std::memcpy(g_needles[0].bytes, first, g_needles[0].size);
    g_needles[1].size = second ? std::min(secondSize, sizeof g_needles[1].bytes) : 0;
    if (second) std::memcpy(g_needles[1].bytes, second, g_needles[1].size);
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
    // Two windows of the private exponent: as the key blob holds it (least significant byte
    // first) and as the key file's DER holds it (most significant first).
    const BYTE *exponent = blob.data() + blob.size() - 128;
    unsigned char bigEndian[16];
    for (size_t i = 0; i < sizeof bigEndian; ++i) bigEndian[i] = exponent[128 - 40 - 1 - i];
    lookFor(exponent + 40, 16, bigEndian, sizeof bigEndian);

    g_found = 0;
    g_watching = true;
    {
        // The watch sees a copy that is released without being cleared, in either order.
        std::vector<BYTE> copy(blob.begin(), blob.end());
        std::vector<BYTE> reversed(blob.rbegin(), blob.rend());
    }
    EXPECT_EQ(g_found.load(), 2) << "the watch misses an uncleared copy";
    g_found = 0;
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

// Where copies of a text are after its object went: in a block released without being cleared,
// and in the object's own memory.
struct Left {
    bool inReleasedBlock;
    bool inObject;
};

template <typename Text>
Left leftAfter(const std::string &secret, const std::string &grownBy) {
    alignas(Text) unsigned char storage[sizeof(Text)];
    Text *text = new (storage) Text(secret.data(), secret.size());
    text->append(grownBy.data(), grownBy.size());
    // The end of the secret: what a short text that grew into the heap leaves in the object.
    const std::string tail = secret.substr(secret.size() - 6);
    lookFor(tail.data(), tail.size());
    g_found = 0;
    g_watching = true;
    text->~Text();
    g_watching = false;
    return {g_found.load() > 0, memmem(storage, sizeof storage, tail.data(), tail.size()) != nullptr};
}

TEST(WipedText, NoCopyOfTheTextOutlivesItsObject) {
    const std::string shortSecret = "Kratko-Geslo-71";   // fits inside the object
    const std::string longSecret = "Dolgo-Geslo-Posrednika-" + std::string(60, 'q') + "-konec";
    struct Case {
        const char *name;
        std::string secret;
        std::string grownBy;
    } cases[] = {
        {"short, inside the object", shortSecret, ""},
        {"long, in the heap", longSecret, ""},
        {"short, then grown into the heap", shortSecret, std::string(100, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A plain string of the same shape shows where the copies would be.
        const Left plain = leftAfter<std::string>(c.secret, c.grownBy);
        EXPECT_TRUE(plain.inReleasedBlock || plain.inObject) << "the search misses the plain string's copy";
        const Left wiped = leftAfter<win32::WipedText>(c.secret, c.grownBy);
        EXPECT_FALSE(wiped.inReleasedBlock);
        EXPECT_FALSE(wiped.inObject);
    }
}

TEST(SecureString, AShorterTextLeavesNoEndOfTheLongerOne) {
    const std::string secret = "Geslo-Datoteke-PKCS12-" + std::string(40, 'z') + "-konec-gesla";
    const std::string tail = secret.substr(secret.size() - 12);
    lookFor(tail.data(), tail.size());
    g_found = 0;
    g_watching = true;
    {
        wincrypt::SecureString password;
        password.value = secret;
        password.value = "kratko";   // the same block, with the longer text's end behind it
    }
    g_watching = false;
    EXPECT_EQ(g_found.load(), 0);
}

}  // namespace

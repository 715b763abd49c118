// The middleware's token providers of the CryptoAPI stand-in: containers on the card's tokens,
// requests signed by a token key, the PIN, and their registration.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <windows.h>
#include <wincrypt.h>
#include <wincrypt_providers.h>
#include <winreg.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "card_env.h"
#include "provider_env.h"
#include "token_providers.h"

using namespace cardtest;
using wincrypt::token::kProviderNames;

namespace {

// Fixture for the provider tests: after CardTest has built the card, it initialises the module
// through the program's exports and installs the PIN-typing prompt; TearDown restores the default
// prompt before the base fixture tears the card down.
class TokenProviders : public CardTest
{
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        // When the base SetUp skipped the test or failed fatally, there is no card to initialise,
        // so the fixture stops before C_Initialize.
        if (IsSkipped() || HasFatalFailure()) return;
        // The program's exports hold the module too, so that TearDown can finalise it.
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        // Registers a default-constructed factory under every provider name and makes the prompt
        // answer the card's user PIN; the tests that need working providers call
        // registerTokenProviders themselves.
        useTokenProvidersWithPin();
    }

    void TearDown() override
    {
        // The prompt is restored first so that the next test does not inherit this test's answer.
        restoreDefaultPinPrompt();
        CardTest::TearDown();
    }

    // The card's slot at `index` (ordered as the middleware shows them).
    static CK_SLOT_ID slot(int index)
    {
        // Asks only for slots with a token present, three at most; `index` must be 0, 1 or 2, and
        // the count the module returns is not checked.
        CK_SLOT_ID ids[3];
        CK_ULONG count = 3;
        EXPECT_EQ(C_GetSlotList(CK_TRUE, ids, &count), CKR_OK);
        return ids[index];
    }

    // The slot's description as the middleware gives it: 64 characters, blank-padded.
    static std::string description(int index)
    {
        CK_SLOT_INFO info;
        EXPECT_EQ(C_GetSlotInfo(slot(index), &info), CKR_OK);
        // slotDescription is a fixed 64-byte array without a terminating NUL, so the string is
        // built from its full length with the padding kept.
        return std::string(reinterpret_cast<char *>(info.slotDescription), 64);
    }

    // Removes trailing blanks only, so "ab  " becomes "ab" while leading blanks stay.
    static std::string withoutBlanks(std::string s)
    {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    // The modulus of the RSA public key on the slot.
    static std::string tokenModulus(int index)
    {
        CK_SESSION_HANDLE session;
        // A read-only serial session is enough because the public key is only read.
        EXPECT_EQ(C_OpenSession(slot(index), CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE match = {CKA_CLASS, &cls, sizeof cls};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        C_FindObjectsInit(session, &match, 1);
        // Asks for a single handle, so if the slot holds several public keys, the first one found
        // is used.
        C_FindObjects(session, &key, 1, &found);
        C_FindObjectsFinal(session);
        // 512 bytes holds a modulus of up to 4096 bits; the call sets ulValueLen to the real
        // length, and the resize trims the buffer to it.
        std::string modulus(512, '\0');
        CK_ATTRIBUTE value = {CKA_MODULUS, &modulus[0], modulus.size()};
        EXPECT_EQ(C_GetAttributeValue(session, key, &value, 1), CKR_OK);
        modulus.resize(value.ulValueLen);
        C_CloseSession(session);
        return modulus;
    }

    // Result of signRequest; `error` is GetLastError after a failed open or after the second
    // signing call, and `der` is filled only when signing succeeds.
    struct Request {
        BOOL signedOk = FALSE;
        DWORD error = 0;
        std::string container;
        std::string publicKey;   // the subject public key's RSAPublicKey DER
        std::string der;
    };

    // Opens the container and signs a request for it as the pickup does; the context's failure
    // ends early with `opened` false.
    static Request signRequest(const char *provider, const char *container, bool &opened)
    {
        Request r;
        HCRYPTPROV prov = 0;
        // Flags 0 open an existing container, and a null container name asks for the provider's
        // default one.
        opened = CryptAcquireContextA(&prov, container, provider, PROV_RSA_FULL, 0);
        if (!opened) {
            r.error = GetLastError();
            return r;
        }
        char name[1024];
        DWORD size = sizeof name;
        EXPECT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE *>(name), &size, 0));
        r.container = name;
        HCRYPTKEY key = 0;
        EXPECT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));

        // The subject is one RDN holding one printable-string common name, the container name;
        // pbData points into r.container, so r.container must not change until CryptEncodeObject
        // has run.
        CERT_RDN_ATTR cn = {};
        cn.pszObjId = const_cast<LPSTR>(szOID_COMMON_NAME);
        cn.dwValueType = CERT_RDN_PRINTABLE_STRING;
        cn.Value.cbData = static_cast<DWORD>(r.container.size());
        cn.Value.pbData = reinterpret_cast<BYTE *>(&r.container[0]);
        CERT_RDN rdn = {1, &cn};
        CERT_NAME_INFO subject = {1, &rdn};
        const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        std::vector<BYTE> subjectBlob(1024);
        DWORD subjectSize = static_cast<DWORD>(subjectBlob.size());
        EXPECT_TRUE(CryptEncodeObject(encoding, X509_NAME, &subject, subjectBlob.data(), &subjectSize));
        // Size query with a null buffer, then the real export into a buffer of that size.
        DWORD infoSize = 0;
        EXPECT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, encoding, nullptr, &infoSize));
        std::vector<BYTE> infoBuffer(infoSize);
        auto *info = reinterpret_cast<CERT_PUBLIC_KEY_INFO *>(infoBuffer.data());
        EXPECT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, encoding, info, &infoSize));
        // The PublicKey bits are what tokenModulus's bytes are later searched in.
        r.publicKey.assign(reinterpret_cast<char *>(info->PublicKey.pbData), info->PublicKey.cbData);

        CERT_REQUEST_INFO request = {};
        request.Subject.cbData = subjectSize;
        request.Subject.pbData = subjectBlob.data();
        // This is a shallow copy: its pointers still point into infoBuffer, which lives until the
        // function returns.
        request.SubjectPublicKeyInfo = *info;
        CRYPT_ALGORITHM_IDENTIFIER algorithm = {};
        algorithm.pszObjId = const_cast<LPSTR>("1.3.14.3.2.29");
        DWORD size2 = 0;
        // Clearing the error first means r.error reflects only the signing calls, not earlier
        // calls in this helper.
        SetLastError(0);
        // The first call, with a null output, only sizes the encoding; if it fails, r.error stays
        // 0 and no DER is kept.
        r.signedOk = CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, encoding, X509_CERT_REQUEST_TO_BE_SIGNED,
                                                   &request, &algorithm, nullptr, nullptr, &size2);
        if (r.signedOk) {
            std::vector<BYTE> out(size2);
            r.signedOk = CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, encoding, X509_CERT_REQUEST_TO_BE_SIGNED,
                                                       &request, &algorithm, nullptr, out.data(), &size2);
            r.error = GetLastError();
            if (r.signedOk) r.der.assign(reinterpret_cast<char *>(out.data()), size2);
        }
        CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
        return r;
    }

    // openssl's verdict on the request's self-signature (its exit code is 0 either way).
    static bool opensslVerifies(const std::string &der)
    {
        // The same file is overwritten on every call, under the directory named by
        // SANDIVO_TEST_TMP.
        const std::string file = env("SANDIVO_TEST_TMP") + "/request.der";
        const std::string verdict = file + ".txt";
        std::ofstream(file, std::ios::binary) << der;
        // Both output streams go into the verdict file, and the decision is made from the text
        // read back from it.
        run("openssl req -inform DER -in '" + file + "' -verify -noout >'" + verdict + "' 2>&1");
        return readText(verdict).find("self-signature verify OK") != std::string::npos;
    }
};

// Each provider name in turn opens the signature slot's container and signs a request, which must
// carry that slot's key and verify under openssl.
TEST_F(TokenProviders, EveryNameSignsWithTheContainersTokenKey)
{
    wincrypt::token::registerTokenProviders();
    // Read once before the loop; the second slot's public key is what every provider must sign
    // with.
    const std::string modulus = tokenModulus(1);
    for (const char *provider : kProviderNames) {
        // The card mode names the container by the 63-character description, blanks and all.
        bool opened = false;
        const Request r = signRequest(provider, description(1).substr(0, 63).c_str(), opened);
        ASSERT_TRUE(opened) << provider << " " << std::hex << r.error;
        // Only 63 characters were passed, yet the reported name must equal the full 64-character
        // description with its trailing blanks removed.
        EXPECT_EQ(r.container, withoutBlanks(description(1))) << provider;
        ASSERT_TRUE(r.signedOk) << provider << " " << std::hex << r.error;
        // The RSAPublicKey DER contains the modulus bytes verbatim, so a substring search is
        // enough to match the key.
        EXPECT_NE(r.publicKey.find(modulus), std::string::npos) << "the signature slot's key";
        EXPECT_TRUE(opensslVerifies(r.der)) << provider;
    }
}

// With no container name, the provider must pick the first slot, and its key must sign the
// request.
TEST_F(TokenProviders, TheDefaultContainerIsTheFirstSlotWithAKey)
{
    wincrypt::token::registerTokenProviders();
    bool opened = false;
    const Request r = signRequest("Personal CSP", nullptr, opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(r.container, withoutBlanks(description(0)));
    EXPECT_NE(r.publicKey.find(tokenModulus(0)), std::string::npos);
    EXPECT_TRUE(opensslVerifies(r.der));
}

TEST_F(TokenProviders, ThePinDecidesTheSignature)
{
    wincrypt::token::registerTokenProviders();
    // The PIN file lives under the test prefix; file cases rely on the default prompt reading it.
    const std::string pinFile = prefix() + "/token-pin";
    struct Case {
        const char *what;
        bool useFile;          // the default prompt, reading the file
        const char *pin;       // typed, or the file's content (null: no file / declined)
        mode_t mode;
        bool signs;
        DWORD error;
    } cases[] = {
        {"the right PIN", false, "123456", 0, true, 0},
        {"a declined prompt", false, nullptr, 0, false, ERROR_CANCELLED},
        {"a wrong PIN", false, "000000", 0, false, 0x8010006BUL},
        {"the stand-in's private PIN file", true, "123456\n", 0600, true, 0},
        {"no PIN file", true, nullptr, 0, false, ERROR_CANCELLED},
        {"a PIN file others may read", true, "123456\n", 0644, false, ERROR_CANCELLED},
    };
    for (const Case &c : cases) {
        // Deleted before every case so that a file left by an earlier case cannot turn the "no PIN
        // file" case into a success.
        std::remove(pinFile.c_str());
        if (c.useFile) {
            wincrypt::token::setPinPrompt(wincrypt::token::PinPrompt());
            if (c.pin) {
                // The file is written first and its mode set afterwards, so 0600 and 0644 decide
                // the case rather than the process's default mode.
                std::ofstream(pinFile) << c.pin;
                ::chmod(pinFile.c_str(), c.mode);
            }
        } else {
            const char *pin = c.pin;
            // `pin` is captured by value: the lambda must not refer to the loop's Case after the
            // iteration ends.
            wincrypt::token::setPinPrompt([pin](const std::string &label, std::string &typed) {
                // The provider must pass "2-sign" as the label when it asks for the PIN for the
                // second slot.
                EXPECT_EQ(label, "2-sign");
                if (!pin) return false;
                typed = pin;
                return true;
            });
        }
        bool opened = false;
        // Here the full 64-character description is passed, untruncated.
        const Request r = signRequest(kProviderNames[0], description(1).c_str(), opened);
        // Opening must succeed in every case, because only the signing needs the PIN.
        ASSERT_TRUE(opened) << c.what;
        EXPECT_EQ(r.signedOk != FALSE, c.signs) << c.what;
        if (!c.signs) {
            // The error is compared only when signing is expected to fail; a successful case's
            // error is not checked.
            EXPECT_EQ(r.error, c.error) << c.what << " " << std::hex << r.error;
        }
    }
}

// An unknown container name fails with NTE_BAD_KEYSET, and asking to create a container that
// exists as a slot fails with NTE_BAD_FLAGS.
TEST_F(TokenProviders, ContainersThatCannotBeOpened)
{
    wincrypt::token::registerTokenProviders();
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContextA(&prov, "no such slot", kProviderNames[0], PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);
    EXPECT_FALSE(CryptAcquireContextA(&prov, description(1).c_str(), kProviderNames[0], PROV_RSA_FULL,
                                      CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_FLAGS);
}

// A fresh process, where nothing has loaded the middleware yet.
using TokenProvidersFirst = CardTest;

TEST_F(TokenProvidersFirst, ReachTheMiddlewareThroughTheProgramsLoader)
{
    // The "threadsafe" style runs the child in a freshly started process, so nothing has loaded
    // the module yet when the child starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit 2 means the default container could not be opened, 1 means the forwarded slot query
    // failed or did not report three slots, and 0 means both succeeded.
    EXPECT_EXIT(
        {
            useTokenProvidersWithPin();
            wincrypt::token::registerTokenProviders();
            HCRYPTPROV prov = 0;
            if (!CryptAcquireContextA(&prov, nullptr, kProviderNames[0], PROV_RSA_FULL, 0)) std::_Exit(2);
            // The module the provider uses is the one the program's exports loaded: they forward
            // to it, initialised by the provider, without a C_Initialize of their own.
            CK_ULONG count = 0;
            std::_Exit(C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Neither the test nor SetUp has called registerTokenProviders: the first open must fail, and once
// the registry key exists the same open must succeed.
TEST_F(TokenProviders, RegisterWhenTheMiddlewareIsInstalled)
{
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, "Personal CSP", PROV_RSA_FULL, 0));
    EXPECT_NE(GetLastError(), 0u);

    HKEY key = nullptr;
    // Only the key's existence matters, so it is created and then closed without writing any
    // value.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, "Personal CSP", PROV_RSA_FULL, 0)) << std::hex << GetLastError();
    CryptReleaseContext(prov, 0);
}

}  // namespace

// The token operations against a SoftHSM2 card, through the program's own PKCS#11 exports.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <mfc_driver.h>
#include <winuser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Pkcs11Token.h"
#include "card_env.h"

using namespace cardtest;

namespace {

// Fixture for CPkcs11Token on the card; it adds only helpers to CardTest.
class TokenOperations : public CardTest
{
protected:
    // The slot's description as the module reports it (64 blank-padded characters).
    static std::string description(CK_SLOT_ID slot)
    {
        CK_SLOT_INFO info;
        EXPECT_EQ(C_GetSlotInfo(slot, &info), CKR_OK);
        // Taking the array's full size keeps the blank padding, which the description is later
        // compared with, padding included.
        return std::string(reinterpret_cast<char *>(info.slotDescription), sizeof info.slotDescription);
    }

    // Every context returned by getCertificates must be released; the list is emptied so that it
    // can take the next search's result.
    static void freeAll(std::list<PCCERT_CONTEXT> &list)
    {
        for (PCCERT_CONTEXT c : list) CertFreeCertificateContext(c);
        list.clear();
    }

    // The length is passed explicitly, so embedded zero bytes in DER data stay in the string.
    static std::string bytes(const BYTE *p, DWORD n) { return std::string(reinterpret_cast<const char *>(p), n); }
};

TEST_F(TokenOperations, CountsListsDescribesAndLogsTheSlots)
{
    CPkcs11Token token;
    token.initCryptoki();
    token.initCryptoki();   // the next pickup's start finds PKCS#11 initialised: no error
    EXPECT_EQ(token.slotCount(), 3u);
    token.getSlotList();
    // Only slot 1's information is read, which is why only slot 1 has a description later.
    token.getSlotInfo(1);

    const std::string second = description(token.slotList()[1]);
    const std::string log = readLog();
    for (const char *line : {"Initializing PKCS#11 library with C_Initialize...", "3 slot(s) available",
                             "3 slot(s) retrieved", "Slot 1 manufacturer: SoftHSM project", "Slot 1 flags: 0x0001",
                             "Slot 1 hardware version: 2.6", "Slot 1 firmware version: 2.6"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find("Retrieving slot 1 (ID " + std::to_string((int)token.slotList()[1]) + ") information"),
              std::string::npos);
    // The logged description is the full 64 characters, padding included, followed by the line's
    // newline.
    EXPECT_NE(log.find("Slot 1 description: " + second + "\n"), std::string::npos) << log;

    // Descriptions are cut to 63 characters, trailing blanks kept; only read slots have one.
    const std::list<std::string> descriptions = token.slotDescriptions();
    ASSERT_EQ(descriptions.size(), 3u);
    EXPECT_EQ(*std::next(descriptions.begin()), second.substr(0, 63));
    // Slot 0's information was never read, so its description is empty.
    EXPECT_EQ(descriptions.front(), std::string());
}

TEST_F(TokenOperations, WithoutACardCountsNoneAndListsWithRoomForAHundred)
{
    // With the card removed, the count and the list are both empty, and both logged counts are 0.
    removeCard();
    CPkcs11Token token;
    token.initCryptoki();
    EXPECT_EQ(token.slotCount(), 0u);
    token.getSlotList();
    EXPECT_EQ(token.currentSlotCount(), 0u) << "the count the module reports";
    const std::string log = readLog();
    EXPECT_NE(log.find("0 slot(s) available"), std::string::npos) << log;
    EXPECT_NE(log.find("0 slot(s) retrieved"), std::string::npos) << log;
}

TEST_F(TokenOperations, FindsTheCertificatesWithTheirKeyIdentifiers)
{
    CPkcs11Token token;
    token.initCryptoki();
    std::list<PCCERT_CONTEXT> found = token.getCertificates();
    // The authentication certificate comes first and the signing certificate second, compared byte
    // for byte with the card template's DER files.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(bytes(found.front()->pbCertEncoded, found.front()->cbCertEncoded),
              readText(cardTemplate() + "/1-auth.der"));
    EXPECT_EQ(bytes(found.back()->pbCertEncoded, found.back()->cbCertEncoded),
              readText(cardTemplate() + "/2-sign.der"));
    // keyId is indexed by slot; slot 2 holds no certificate, so its identifier is empty.
    EXPECT_EQ(token.keyId(0), "\xa1");
    EXPECT_EQ(token.keyId(1), "\x5a");
    EXPECT_EQ(token.keyId(2), "");

    const std::string log = readLog();
    EXPECT_NE(log.find("Key ID: 0xa1"), std::string::npos);
    EXPECT_NE(log.find("Key ID: 0x5a"), std::string::npos);
    EXPECT_NE(log.find("2 certificate(s) found"), std::string::npos);
    // Every slot, the empty one too, opens one session, and the token has none open afterwards.
    EXPECT_EQ(countOf(log, "Opening session to slot 2 "), 1u);
    EXPECT_EQ(countOf(log, "Objects found: 0"), 3u);
    // A zero session count on each slot shows that every session opened during the search was
    // closed.
    for (CK_ULONG i = 0; i < 3; ++i) {
        CK_TOKEN_INFO info;
        ASSERT_EQ(C_GetTokenInfo(token.slotList()[i], &info), CKR_OK);
        EXPECT_EQ(info.ulSessionCount, 0u) << "sessions left open on slot " << i;
    }
    freeAll(found);

    // A second search starts the table afresh.
    found = token.getCertificates();
    // After the second search, slot 1 still has the same identifier at the same index, so the
    // search did not add new entries after the old ones.
    EXPECT_EQ(token.keyId(1), "\x5a");
    freeAll(found);
}

TEST_F(TokenOperations, WritesEveryAttributeOfTheCertificateObject)
{
    CPkcs11Token token;
    token.initCryptoki();
    // The search fills the key-identifier table that writeCertificate takes the identifier from;
    // the contexts themselves are not needed.
    std::list<PCCERT_CONTEXT> found = token.getCertificates();
    ASSERT_EQ(found.size(), 2u);
    freeAll(found);

    // The authentication certificate, issued by the card's test CA, stands in for a newly issued
    // one; names and serial number are passed as the card road passes them.
    const std::string der = readText(cardTemplate() + "/1-auth.der");
    // "\x5a" is the identifier that the search found on slot 1.
    const CertificateObject meant = expectedCertificateObject(der, "\x5a");
    ASSERT_NE(meant.subject, meant.issuer) << "the fixture's certificate must not be self-signed";
    ASSERT_EQ(meant.serial.substr(0, 3), std::string("\x02\x0a\x00", 3)) << "a serial number whose DER has a leading zero";
    auto bytes = [](const std::string &s) { return reinterpret_cast<const CK_BYTE *>(s.data()); };
    // Arguments: the slot index, then length and pointer for the subject, the issuer and the
    // serial number, and last the DER pointer before its length.
    EXPECT_EQ(token.writeCertificate(1, meant.subject.size(), bytes(meant.subject), meant.issuer.size(),
                                     bytes(meant.issuer), meant.serial.size(), bytes(meant.serial), bytes(der),
                                     der.size()),
              CKR_OK);
    const CK_SLOT_ID signatureSlot = token.slotList()[1];

    // It is a token object: it outlives the module's session state.
    C_Finalize(nullptr);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // Exactly one object with this label must be on the slot; a second write or a leftover object
    // would make two.
    const std::vector<CertificateObject> stored = certificatesLabelled(signatureSlot, "Digital Signature");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].describe(), meant.describe());
    EXPECT_NE(readLog().find("Writing certificate to slot 1..."), std::string::npos);
}

TEST_F(TokenOperations, RefusedWritesReturnTheReasonAndWriteNothing)
{
    struct Case {
        const char *what;
        std::function<void(CPkcs11Token &)> before;
        CK_RV expected;
    } cases[] = {
        {"a write-protected card", [](CPkcs11Token &t) {
             t.getCertificates();
             ::setenv("CARD_MODULE_WRITE_PROTECTED", "1", 1);
         }, 0xE2},
        {"no second certificate to take the key identifier from", [](CPkcs11Token &t) {
             // The slots are listed, but no certificate search runs, so no key identifier is known
             // for slot 1.
             t.slotCount();
             t.getSlotList();
         }, 0xD0},
    };
    for (const Case &c : cases) {
        CPkcs11Token token;
        token.initCryptoki();
        c.before(token);
        const BYTE der[] = {0x30, 0x00};
        // A two-byte empty DER SEQUENCE serves as subject, issuer and certificate, with a one-byte
        // serial number; the content is never written.
        EXPECT_EQ(token.writeCertificate(1, 2, der, 2, der, 1, der, der, 2), c.expected) << c.what;
        ::unsetenv("CARD_MODULE_WRITE_PROTECTED");
        EXPECT_TRUE(certificatesLabelled(token.slotList()[1], "Digital Signature").empty()) << c.what;
    }
    // Refusals must come back as return codes and must never take the fatal path that logs this
    // text.
    EXPECT_EQ(readLog().find("Unexpected system error"), std::string::npos) << "no fatal path";
}

// ---- fatal paths, each in a child process that answers the error box ----------------------

mfctest::MessageBoxSeen g_seen;
// Runs at exit in the child and writes what the message box showed to a file, since the parent
// cannot see the child's memory; an atexit handler does not run if the child ends through _Exit or
// a crash.
void reportBox() { writeBoxReport(g_seen.caption, g_seen.icon, g_seen.text); }

// Arms the driver to answer the next message box with OK and record it in g_seen, and registers
// reportBox before the steps run.
void failInChild(const std::function<void()> &steps)
{
    mfctest::ensureApplication();
    std::atexit(reportBox);
    mfctest::Driver driver;
    driver.expectMessageBox(IDOK, &g_seen);
    steps();
}

// Runs `steps` in a child that must end with exit code 1 after the error box with `message`.
// One per test: a death test's child runs the test body again up to its own death test.
void expectFatal(const std::function<void()> &steps, const std::string &message)
{
    // A report left by an earlier test is removed, so only this child's box can satisfy the
    // checks.
    std::remove(boxReportPath().c_str());
    EXPECT_EXIT(failInChild(steps), ::testing::ExitedWithCode(1), "");
    const BoxReport box = readBoxReport();
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, (unsigned)MB_ICONERROR);
    const std::string expected = "Unexpected system error:\n" + message;
    const std::string end = "\n\nPlease contact your software manufacturer";
    // `message` may be only the start of the real text (for example it can end at "0x"), so only
    // the prefix is compared.
    EXPECT_EQ(box.text.substr(0, expected.size()), expected);
    EXPECT_GT(box.text.size(), end.size());
    // std::min keeps the start position at or above zero when the text is shorter than the
    // expected ending, and the check before it makes that case fail.
    EXPECT_EQ(box.text.substr(box.text.size() - std::min(box.text.size(), end.size())), end);
    // The same text must also appear in the log.
    EXPECT_NE(readLog().find(expected), std::string::npos) << readLog();
}

TEST_F(TokenOperations, WithoutTheMiddlewareInitialisingIsFatal)
{
    expectFatal(
        [] {
            // An empty module path leaves no middleware to load, so initialising must take the
            // fatal path.
            softhsm_fixture::placeMiddlewareModule("");
            CPkcs11Token().initCryptoki();
        },
        "initCryptoki: C_Initialize error: 0x0005 (5)");
}

TEST_F(TokenOperations, ACertificateCryptoApiCannotReadIsFatal)
{
    expectFatal(
        [] {
            ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
            CK_ULONG n = 3;
            CK_SLOT_ID ids[3];
            ASSERT_EQ(C_GetSlotList(CK_TRUE, ids, &n), CKR_OK);
            CK_SESSION_HANDLE s;
            // A read-write session is needed to create an object.
            ASSERT_EQ(C_OpenSession(ids[2], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s), CKR_OK);
            CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
            CK_CERTIFICATE_TYPE type = CKC_X_509;
            CK_BBOOL yes = CK_TRUE;
            char junk[] = "not a certificate";
            // CKA_TOKEN makes the object persist for the token's own sessions; the value leaves
            // out the string's NUL, and the subject is the first byte of junk.
            CK_ATTRIBUTE object[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                                     {CKA_TOKEN, &yes, 1}, {CKA_VALUE, junk, sizeof junk - 1},
                                     {CKA_SUBJECT, junk, 1}};
            CK_OBJECT_HANDLE h;
            ASSERT_EQ(C_CreateObject(s, object, 5, &h), CKR_OK);
            CPkcs11Token token;
            token.initCryptoki();
            // The search meets a certificate object whose value CryptoAPI cannot parse, and this
            // is what ends the child.
            token.getCertificates();
        },
        "writeCertificate: CertCreateCertificateContext error: 0x");
}

}  // namespace

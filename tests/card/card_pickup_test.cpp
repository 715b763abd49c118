// Whole card pickups through the pickup button: the card flag set, the signature key on a
// SoftHSM2 card behind the middleware's module, the test certificate server on loopback. What the
// user sees, what reaches the card and the server, and what the pickup leaves (no key backup, no
// key container of the software provider). Endings that stop the program run in a child process.
#include "card_env.h"

#include "card_flag.h"
#include "pickup_env.h"
#include "provider_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <failure_injection.h>
#include <windows.h>
#include <wincrypt.h>
#include <wincrypt_providers.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "token_providers.h"

using cardtest::readText;
using pickup_env::loaded;

namespace {

const char kOrderPassword[] = "geslo";

// Each test picks up its own order, so that no order is processed twice.
enum OrderIndex {
    kSuccess,
    kOpenEndings,          // + row
    kFatalEndings = 10,    // + row
    kOrders = 20,
};

std::string referenceOf(int order)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04d", order % 10000);
    return std::string("3141-5926-0000-0000-") + text + "-01";
}

// One server for the test program: started by the first test, found through the environment by
// the children of the fatal rows.
std::string serverUrl(std::string *captureDir = nullptr)
{
    static std::unique_ptr<fixture::CertServer> server;
    if (!server) {
        if (const char *url = std::getenv("SANDIVO_CARD_TEST_SERVER"))
            return url;
        std::vector<pickup_env::Order> orders;
        for (int i = 0; i < kOrders; ++i)
            orders.push_back({referenceOf(i), kOrderPassword, "ready"});
        fixture::CertServer::Options options;
        options.ordersJson = pickup_env::ordersJson(orders);
        server.reset(new fixture::CertServer(options));
        ::setenv("SANDIVO_CARD_TEST_SERVER", server->url().c_str(), 1);
    }
    if (captureDir)
        *captureDir = server->captureDir();
    return server->url();
}

std::vector<std::string> keyContainers() { return pickup_test::filesIn(pickup_test::prefix() + "/keys/rsa"); }

std::string initializeTrace() { return fixture::workDir() + "/module-calls.txt"; }

// The certificate objects the pickup wrote to the card's second slot.
std::vector<cardtest::CertificateObject> writtenToSignatureSlot()
{
    CK_SLOT_ID ids[8];
    CK_ULONG count = 8;
    EXPECT_EQ(C_GetSlotList(CK_TRUE, ids, &count), CKR_OK);
    if (count < 2)
        return {};
    return cardtest::certificatesLabelled(ids[1], "Digital Signature");
}

// A pickup run in the test's own process that ends the process (a fatal check) would leave no
// word of why: the log's last line is told on the way out.
bool g_pickupInProcess = false;

void tellWhyThePickupEndedTheProcess()
{
    if (!g_pickupInProcess)
        return;
    const std::vector<std::string> lines = pickup_env::logLines("");
    std::fprintf(stderr, "The pickup ended the test process; the log's last line: %s\n",
                 lines.empty() ? "(none)" : lines.back().c_str());
}

// The main dialog's modal loop with the driver's steps, in this process.
INT_PTR showMainDialog(CQuenloDlg &dlg)
{
    static bool registered = false;
    if (!registered)
        registered = std::atexit(tellWhyThePickupEndedTheProcess) == 0;
    g_pickupInProcess = true;
    const INT_PTR result = dlg.DoModal();
    g_pickupInProcess = false;
    return result;
}

X509 *parse(const std::string &der)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

class CardPickup : public cardtest::CardTest
{
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mfctest::ensureApplication();
        cardtest::useTokenProvidersWithPin();
        wincrypt::token::registerTokenProviders();
        cardtest::setCardFlag(true);
        ASSERT_TRUE(fixture::writeTlsSettings());
        pickup_env::storeSettings(serverUrl(&captureDir_));
        ASSERT_EQ(std::system(("rm -rf '" + pickup_env::backupFolder() + "'").c_str()), 0);
        std::remove(initializeTrace().c_str());
        ::setenv("CARD_MODULE_CALLS", initializeTrace().c_str(), 1);
        ::unsetenv("CARD_MODULE_WRITE_PROTECTED");
        containersBefore_ = keyContainers();
        requestsBefore_ = pickup_env::capturedBodies(captureDir_).size();
    }

    void TearDown() override
    {
        cardtest::setCardFlag(false);
        cardtest::restoreDefaultPinPrompt();
        ::unsetenv("CARD_MODULE_CALLS");
        CardTest::TearDown();
    }

    // What every card pickup leaves: no key backup, no temporary certificate file, no key
    // container of the software provider.
    void expectNothingOfTheSoftwareRoad()
    {
        EXPECT_TRUE(pickup_test::filesIn(pickup_env::backupFolder()).empty()) << "key backup or tempCert.cer";
        EXPECT_EQ(keyContainers(), containersBefore_) << "a key container of the software provider";
    }

    size_t requestsSent() { return pickup_env::capturedBodies(captureDir_).size() - requestsBefore_; }

    std::string captureDir_;
    std::vector<std::string> containersBefore_;
    size_t requestsBefore_ = 0;
};

void expectNotice(const mfctest::MessageBoxSeen &box)
{
    EXPECT_EQ(box.text, loaded(IDS_CARD_PICKUP_NOTICE));
    EXPECT_EQ(box.caption, loaded(IDS_INFO_CAPTION));
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(CardPickup, TheIssuedCertificateForTheCardsKeyIsWrittenToTheCardAndTheDialogCloses)
{
    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen notice, done;
    pickup_env::attempt(driver, referenceOf(kSuccess), kOrderPassword, false);
    driver.expectMessageBox(IDOK, &notice).expectMessageBox(IDOK, &done);
    CQuenloDlg dlg;
    const INT_PTR result = showMainDialog(dlg);
    ASSERT_TRUE(driver.finished()) << driver.failures();

    // The notice, no pass-phrase dialog, then message 133, and the dialog closed by itself.
    EXPECT_EQ(result, IDOK);
    expectNotice(notice);
    EXPECT_EQ(done.text, loaded(IDS_CARD_WRITE_DONE));
    EXPECT_EQ(done.caption, loaded(IDS_INFO_CAPTION));
    EXPECT_EQ(done.icon, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(driver.messageBoxes().size(), 2u);
    EXPECT_EQ(requestsSent(), 1u);

    // One certificate object on the signature slot, as an independent reader encodes it, linked
    // to the slot's key; the server issued it for the key the request was signed with: the card's
    // signature key.
    const std::vector<cardtest::CertificateObject> written = writtenToSignatureSlot();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].describe(), cardtest::expectedCertificateObject(written[0].value, "\x5a").describe());
    X509 *issued = parse(written[0].value);
    X509 *cardKeyHolder = parse(readText(cardTemplate() + "/2-sign.der"));
    ASSERT_NE(issued, nullptr);
    ASSERT_NE(cardKeyHolder, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(issued), X509_get0_pubkey(cardKeyHolder)), 1)
        << "the issued certificate does not carry the card's signature key";
    EXPECT_NE(X509_NAME_cmp(X509_get_issuer_name(issued), X509_get_issuer_name(cardKeyHolder)), 0)
        << "the object holds the card's own certificate, not the issued one";
    X509_free(issued);
    X509_free(cardKeyHolder);

    expectNothingOfTheSoftwareRoad();
}

// ---- endings that leave the dialog open: one showing of the dialog per row ------------------

struct OpenEnding {
    const char *name;
    std::string reference;
    std::string password;
    bool pinGiven;
    UINT message;           // shown after the notice; 0: the pickup ends without a word
    size_t requestsSent;
};

TEST_F(CardPickup, EndingsThatLeaveTheDialogOpenWriteNothing)
{
    const OpenEnding rows[] = {
        // The card is started before the input is looked at.
        {"empty reference", "", kOrderPassword, true, IDS_REFERENCE_EMPTY, 0},
        {"PIN prompt cancelled", referenceOf(kOpenEndings + 1), kOrderPassword, false, 0, 0},
        {"server refuses the password", referenceOf(kOpenEndings + 2), "napacno", true,
         IDS_WRONG_REFERENCE_OR_PASSWORD, 1},
    };
    for (const OpenEnding &row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(initializeTrace().c_str());
        requestsBefore_ = pickup_env::capturedBodies(captureDir_).size();
        wincrypt::token::setPinPrompt([&row](const std::string &, std::string &pin) {
            pin = "123456";
            return row.pinGiven;
        });

        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen notice, ending;
        pickup_env::attempt(driver, row.reference, row.password, false);
        driver.expectMessageBox(IDOK, &notice);
        if (row.message != 0)
            driver.expectMessageBox(IDOK, &ending);
        driver.expectDialog(pickup_env::kMainTitle).click(IDCANCEL);
        CQuenloDlg dlg;
        EXPECT_EQ(showMainDialog(dlg), IDCANCEL);
        ASSERT_TRUE(driver.finished()) << driver.failures();

        expectNotice(notice);
        EXPECT_EQ(driver.messageBoxes().size(), row.message != 0 ? 2u : 1u);
        if (row.message != 0) {
            EXPECT_EQ(ending.text, loaded(row.message));
            EXPECT_EQ(ending.caption, loaded(IDS_ERROR_CAPTION));
        }
        EXPECT_NE(readText(initializeTrace()).find("C_Initialize"), std::string::npos)
            << "the card's module was not initialised";
        EXPECT_EQ(requestsSent(), row.requestsSent);
        EXPECT_TRUE(writtenToSignatureSlot().empty());
        expectNothingOfTheSoftwareRoad();
    }
}

// ---- endings that stop the program: each row a pickup in a child process -------------------

struct FatalEnding {
    const char *name;
    std::function<void(const std::string &card)> arrange;   // before the pickup, in the child too
    const char *injected;                                  // a platform function made to fail, or null
    unsigned long error;                                   // with this code
    UINT message;
    std::string logged;                                    // the last line of the log
};

std::vector<FatalEnding> fatalEndings()
{
    const unsigned long noKey = static_cast<unsigned long>(NTE_NO_KEY);
    return {
        {"UserKeyMissing", nullptr, "CryptGetUserKey", noKey, IDS_SYSTEM_ERROR,
         "CryptGetUserKey: " + std::to_string(static_cast<int>(noKey))},
        // A write-protected card refuses the object (CKR_TOKEN_WRITE_PROTECTED).
        {"WriteRefused", [](const std::string &) { ::setenv("CARD_MODULE_WRITE_PROTECTED", "1", 1); }, nullptr, 0,
         IDS_SYSTEM_ERROR, "writeCertificate: 226"},
        // The card refuses the PIN: the signature fails with the card's own error.
        {"WrongPin",
         [](const std::string &) {
             wincrypt::token::setPinPrompt([](const std::string &, std::string &pin) {
                 pin = "654321";
                 return true;
             });
         },
         nullptr, 0, IDS_SYSTEM_ERROR, "CryptSignAndEncodeCertificate: " + std::to_string(static_cast<int>(0x8010006BL))},
        // A reader without a card: no initialised token.
        {"NoCertificateOnAnyToken",
         [](const std::string &card) { ASSERT_TRUE(cardtest::run("rm -rf '" + card + "/tokens/'*")); }, nullptr, 0,
         IDS_CARD_NOT_FOUND,
         "CryptAcquireContext: No smartcard or USB token inserted!"},
    };
}

// What the child saw, written at its exit for the parent.
std::vector<mfctest::MessageBoxSeen> g_boxes(2);
failtest::Injection *g_injection = nullptr;
std::string g_report;

void writeReport()
{
    std::ofstream out(g_report);
    out << (g_injection == nullptr || g_injection->allFired() ? "fired" : "not fired") << "\n";
    for (const mfctest::MessageBoxSeen &box : g_boxes)
        out << box.caption << "\n" << box.icon << "\n" << box.text << "\n\x1e\n";
}

class CardPickupFatal : public CardPickup, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(CardPickupFatal, EndsTheProgramWithTheFailingStepsError)
{
    const size_t index = GetParam();
    const FatalEnding row = fatalEndings()[index];
    const std::string report = fixture::workDir() + "/card-fatal-report.txt";
    std::remove(report.c_str());
    if (row.arrange)
        row.arrange(card_);

    EXPECT_EXIT(
        {
            g_report = report;
            std::atexit(writeReport);
            static failtest::Injection injection;
            if (row.injected != nullptr) {
                injection.fail(row.injected, row.error);
                g_injection = &injection;
            }
            mfctest::Driver driver(60000);
            pickup_env::attempt(driver, referenceOf(kFatalEndings + static_cast<int>(index)), kOrderPassword, false);
            driver.expectMessageBox(IDOK, &g_boxes[0]).expectMessageBox(IDOK, &g_boxes[1]);
            CQuenloDlg dlg;
            dlg.DoModal();
            std::fprintf(stderr, "the dialog ended: %s\n", driver.failures().c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");

    std::istringstream in(readText(report));
    std::string fired;
    std::getline(in, fired);
    ASSERT_EQ(fired, "fired") << "the armed failure never happened";
    std::vector<mfctest::MessageBoxSeen> boxes;
    for (std::string caption, icon, text, line; std::getline(in, caption) && std::getline(in, icon);) {
        text.clear();
        while (std::getline(in, line) && line != "\x1e")
            text += (text.empty() ? "" : "\n") + line;
        mfctest::MessageBoxSeen box;
        box.caption = caption;
        box.icon = static_cast<UINT>(std::stoul(icon));
        box.text = text;
        boxes.push_back(box);
    }
    ASSERT_EQ(boxes.size(), 2u);
    expectNotice(boxes[0]);
    EXPECT_EQ(boxes[1].caption, "ERROR");
    EXPECT_EQ(boxes[1].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes[1].text, loaded(row.message));

    const std::vector<std::string> lines = pickup_env::logLines("");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.logged);
    expectNothingOfTheSoftwareRoad();
}

std::string rowName(const ::testing::TestParamInfo<size_t> &info) { return fatalEndings()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(CardRoad, CardPickupFatal, ::testing::Range<size_t>(0, fatalEndings().size()), rowName);

}  // namespace

// Answers other than an issued certificate: each shows its message, logs the code and the
// server's text, and leaves the dialog open for another try, which starts from a new key
// container; and the same call through the user's HTTP proxy.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <QApplication>

#include <set>
#include <string>
#include <vector>

using namespace pickup_env;

namespace {

const char kWrong[] = "2026-0007-0000-0000-0000-01";
const char kUnavailable[] = "2026-0007-0000-0000-0000-02";
const char kLocked[] = "2026-0007-0000-0000-0000-03";
const char kProcessed[] = "2026-0007-0000-0000-0000-04";
const char kPassword[] = "Pickup-77";

std::string serverOrders()
{
    return ordersJson({{kWrong, "Other-1", "ready"},
                       {kUnavailable, kPassword, "unavailable"},
                       {kLocked, kPassword, "locked"},
                       {kProcessed, kPassword, "processed"}});
}

class Refusal : public PickupTest
{
};

TEST_F(Refusal, EachAnswerShowsItsMessageAndEveryTryMakesANewContainer)
{
    secret(kPassword);
    secret("Other-1");
    fixture::CertServer::Options options;
    options.ordersJson = serverOrders();
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    fixture::CertServer::Options rawOptions;
    rawOptions.mode = "raw";
    fixture::CertServer raw(rawOptions);
    ASSERT_GT(raw.port(), 0);

    struct Case
    {
        std::string url;
        const char *reference;
        std::string logged;   // the log line's start after the code
        UINT message;
        UINT icon;
    };
    const Case cases[] = {
        {server.url(), kWrong, "-100 Wrong reference number or password", IDS_WRONG_REFERENCE_OR_PASSWORD,
         MB_ICONERROR},
        {server.url(), kUnavailable, "-101 The certificate is not available", IDS_CERT_NOT_AVAILABLE, MB_ICONWARNING},
        {server.url(), kLocked, "-102 The order is locked after too many wrong passwords", IDS_ORDER_LOCKED,
         MB_ICONERROR},
        {server.url(), kProcessed, "-103 The order has already been processed", IDS_ORDER_PROCESSED, MB_ICONERROR},
        {raw.url("/status-24"), kWrong, "-24 Try later", IDS_CONNECTION_ERROR, MB_ICONERROR},
        // No status and no fault: code 0.
        {raw.url("/empty"), kWrong, "0 ", IDS_SYSTEM_ERROR, MB_ICONERROR},
        // A 200 head with no answer that can be read after it, as a proxy on the way may send:
        // the end of the input, not an issued certificate.
        {raw.url("/empty-body"), kWrong, "-1 SOAP 1.1 fault: SOAP-ENV:Client [no subcode]", IDS_SYSTEM_ERROR,
         MB_ICONERROR},
        {raw.url("/headers-close"), kWrong, "-1 SOAP 1.1 fault: SOAP-ENV:Client [no subcode]", IDS_SYSTEM_ERROR,
         MB_ICONERROR},
        {raw.url("/other-element"), kWrong, "-1 SOAP 1.1 fault: SOAP-ENV:Client [no subcode]", IDS_SYSTEM_ERROR,
         MB_ICONERROR},
        // Nobody listens: the SOAP layer's connection error.
        {"https://localhost:" + std::to_string(closedPort()) + fixture::kServicePath, kWrong, "28 SOAP 1.1 fault",
         IDS_SYSTEM_ERROR, MB_ICONERROR},
    };

    std::vector<Try> tries;
    for (const Case &c : cases) {
        const std::string url = c.url;
        tries.push_back({[url] { storeSettings(url); }, c.reference, kPassword});
    }
    std::vector<mfctest::MessageBoxSeen> seen;
    std::string failures;
    CQuenloDlg dlg;
    const INT_PTR result = runTries(dlg, tries, seen, failures);
    ASSERT_EQ(failures, "");
    // Every refusal left the dialog open: only the close button ended it.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor was left on";

    const std::vector<std::string> logged = logLines("enrollPersonalCertificate(): ");
    ASSERT_EQ(logged.size(), std::size(cases));
    // None went down the road of an issued certificate.
    EXPECT_EQ(logLines("The server answered"), std::vector<std::string>{});
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].logged);
        EXPECT_EQ(seen[i].text, loaded(cases[i].message));
        EXPECT_EQ(seen[i].caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(seen[i].icon, cases[i].icon);
        const std::string expected = "enrollPersonalCertificate(): " + cases[i].logged;
        EXPECT_EQ(logged[i].compare(0, expected.size(), expected), 0) << logged[i];
    }

    // Every try made its own key container, named in its request, and backed its key up; a
    // refusal deletes neither.
    const std::vector<std::string> bodies = capturedBodies(server.captureDir());
    ASSERT_EQ(bodies.size(), 4u);
    std::set<std::string> containers;
    for (const std::string &body : bodies) {
        const std::string requestText = propertyIn(body, "request");
        const std::string file = fixture::workDir() + "/request.b64";
        fixture::writeFile(file, requestText);
        std::string subject;
        ASSERT_EQ(pickup_test::run("openssl base64 -d -A -in " + file +
                                   " | openssl req -inform DER -noout -subject -nameopt multiline 2>/dev/null",
                                   &subject),
                  0);
        const std::string name = subject.substr(subject.find("= ") + 2, 36);
        containers.insert(name);
        EXPECT_TRUE(pickup_test::containerExists(name.c_str())) << name;
    }
    EXPECT_EQ(containers.size(), bodies.size());
    EXPECT_EQ(filesIn(backupFolder()).size(), std::size(cases));
}

// The call goes through the configured proxy; the user name is logged, the proxy password is not.
TEST_F(Refusal, CallGoesThroughTheProxyWithAndWithoutAuthentication)
{
    secret(kPassword);
    secret("Other-1");
    secret("proxy-secret-9");
    fixture::CertServer::Options options;
    options.ordersJson = serverOrders();
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    fixture::Proxy open;
    fixture::Proxy guarded("pickup", "proxy-secret-9");
    ASSERT_GT(open.port(), 0);
    ASSERT_GT(guarded.port(), 0);

    const std::string url = server.url();
    const int openPort = open.port(), guardedPort = guarded.port();
    std::vector<mfctest::MessageBoxSeen> seen;
    std::string failures;
    CQuenloDlg dlg;
    runTries(dlg,
             {{[url, openPort] { storeSettings(url, true, "127.0.0.1", openPort); }, kUnavailable, kPassword},
              {[url, guardedPort] { storeSettings(url, true, "127.0.0.1", guardedPort, "pickup", "proxy-secret-9"); },
               kUnavailable, kPassword}},
             seen, failures);
    ASSERT_EQ(failures, "");

    // Both calls reached the server through their proxy.
    for (const mfctest::MessageBoxSeen &box : seen)
        EXPECT_EQ(box.text, loaded(IDS_CERT_NOT_AVAILABLE));
    EXPECT_NE(open.log().find("CONNECT localhost:" + std::to_string(server.port())), std::string::npos) << open.log();
    EXPECT_NE(guarded.log().find("CONNECT localhost:" + std::to_string(server.port())), std::string::npos)
        << guarded.log();
    EXPECT_EQ(capturedBodies(server.captureDir()).size(), 2u);

    EXPECT_EQ(logLines("Using proxy server: "),
              (std::vector<std::string>{"Using proxy server: 127.0.0.1:" + std::to_string(openPort),
                                        "Using proxy server: 127.0.0.1:" + std::to_string(guardedPort)}));
    EXPECT_EQ(logLines("Using proxy username: "), std::vector<std::string>{"Using proxy username: pickup"});
}

}  // namespace

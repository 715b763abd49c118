// What the pickup's tests share: the test certificate server and the program's settings in the
// test's prefix, the main dialog driven as a user would, and readers of what the pickup left.
#pragma once

#include "QuenloDlg.h"
#include "pickup_support.h"

#include <gtest/gtest.h>
#include <mfc_driver.h>

#include <functional>
#include <string>
#include <vector>

namespace fixture {
class CertServer;
}

namespace pickup_env {

using pickup_test::filesIn;
using pickup_test::formatted;
using pickup_test::loaded;

extern const char kMainTitle[];
extern const char kPassPhrase[];

struct Order
{
    std::string reference;
    std::string password;
    std::string state;   // ready, unavailable, processed, locked
    std::string form = "der";   // how the certificate is sent: der, pem, with-issuer
    std::string holder = "";    // the certificate's common name; empty: the request's subject
};
// The server's order table as JSON.
std::string ordersJson(const std::vector<Order> &orders);

// The settings the next pickup reads: server address and proxy, in the current user's hive.
void storeSettings(const std::string &server, bool proxy = false, const std::string &proxyHost = "",
                   int proxyPort = 0, const std::string &proxyUser = "", const std::string &proxyPassword = "");

// The application log's text (empty when there is none).
std::string logText();
// The log's lines without their time stamps that begin with `start`.
std::vector<std::string> logLines(const std::string &start);

// Host folder of the key backup and the temporary certificate file.
std::string backupFolder();
// The names of the key backups in it (40 hex digits and ".bin"), in sorted order.
std::vector<std::string> backupFiles();

// The request bodies the server captured, oldest first, and one property's text in a body.
std::vector<std::string> capturedBodies(const std::string &captureDir);
std::string propertyIn(const std::string &body, const std::string &name);
// The public key of the n-th request (from 1) the server captured, as openssl prints it.
std::string requestPublicKey(const fixture::CertServer &server, size_t n);

// A loopback port on which nothing listens.
int closedPort();

// Driver steps of one attempt: the two fields, the pickup button, and (unless the input is
// refused) the pass-phrase dialog answered with `passPhrase` (empty: cancelled).
void attempt(mfctest::Driver &driver, const std::string &reference, const std::string &password,
             bool answerPassPhrase = true, const std::string &passPhrase = kPassPhrase);

// One try of a series: the settings it runs with, and the fields.
struct Try
{
    std::function<void()> settings;
    std::string reference;
    std::string password;
};
// Runs the tries in one showing of the main dialog, each ending in a message box (recorded in
// `seen`), then closes the dialog. The dialog's result; `failures` holds the driver's, if any.
INT_PTR runTries(CQuenloDlg &dlg, const std::vector<Try> &tries, std::vector<mfctest::MessageBoxSeen> &seen,
                 std::string &failures);

// Every test: a fresh backup folder, an empty log, the TLS settings of the test PKI, and
// afterwards the check that no secret the test used reached the log.
class PickupTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Texts that must never appear in the log.
    void secret(const std::string &text) { secrets_.push_back(text); }

    std::vector<std::string> secrets_;
};

}  // namespace pickup_env

// The fixture of the end-to-end pickups: the real `sandivo` on a virtual X server, a person's
// steps at its dialogs, and the test certificate server that issues the certificates.
#pragma once

#include "fixture_process.h"
#include "pickup_env.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

const char kPassword[] = "Prevzem-42";
const char kPassPhrase[] = "Kljuc2026";
const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";

class PickupOnX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(e2e::env("SANDIVO_PREFIX").empty());
    }

    // Waits for the visible window with exactly this title and gives it the keyboard, as a
    // click into it would.
    std::string focusWindow(const std::string &title, int seconds = 30)
    {
        const std::string id = x_.window(title, seconds);
        if (!id.empty())
            x_.focus(id);
        return id;
    }

    // The same among the windows of one copy of the program.
    std::string focusWindow(const std::string &title, const e2e::Child &copy, int seconds = 30)
    {
        const std::string id = x_.windowOf(copy.pid(), title, seconds);
        if (!id.empty())
            x_.focus(id);
        return id;
    }

    // The test certificate server with these orders, the program's settings pointing at it, and
    // the log's folder before the start, so that the whole run is logged. With a gate, each
    // answer waits, once its request has come, until the gate file exists.
    void serve(const std::vector<pickup_env::Order> &orders, const std::string &gate = std::string())
    {
        fixture::CertServer::Options options;
        options.ordersJson = pickup_env::ordersJson(orders);
        options.gateFile = gate;
        server_ = std::make_unique<fixture::CertServer>(options);
        ASSERT_GT(server_->port(), 0);
        ASSERT_TRUE(fixture::writeTlsSettings());
        pickup_env::storeSettings(server_->url());
        ASSERT_EQ(std::system(("mkdir -p '" + e2e::env("SANDIVO_PREFIX") + "/drive_c/Temp'").c_str()), 0);
    }

    // Starts a copy of the program on the virtual screen.
    bool start(e2e::Child &copy)
    {
        return copy.start({e2e::env("SANDIVO_EXE")}, {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb"});
    }

    // One copy's pickup up to its pass-phrase dialog, shown with the keyboard.
    void pickUpToThePassPhrase(const e2e::Child &copy, const std::string &reference)
    {
        ASSERT_FALSE(focusWindow(kMainTitle, copy).empty()) << "main dialog not shown";
        // The 27th character of the reference moves the focus on to the password.
        x_.type(reference + kPassword);
        x_.press("Return");
        // The key is made and the request signed; then the pass phrase.
        ASSERT_FALSE(focusWindow("Izbira gesla", copy, 120).empty()) << "pass-phrase dialog not shown";
    }

    // The pass phrase, twice, and the dialog closed: the request leaves.
    void choosePassPhrase(const std::string &passPhrase)
    {
        x_.type(passPhrase);
        x_.press("Tab");
        x_.type(passPhrase);
        x_.press("Return");
    }

    // One copy's pickup up to the file dialog of its export: its certificate is on the disk then.
    void pickUpToTheFileDialog(const e2e::Child &copy, const std::string &reference, const std::string &passPhrase)
    {
        ASSERT_NO_FATAL_FAILURE(pickUpToThePassPhrase(copy, reference));
        choosePassPhrase(passPhrase);
        ASSERT_FALSE(focusWindow("Open", copy, 90).empty()) << "file dialog not shown";
    }

    // Names the file in the file dialog that has the keyboard and closes the closing message.
    void save(const e2e::Child &copy, const std::string &path)
    {
        x_.press("ctrl+a");
        x_.type(path);
        x_.press("Return");
        ASSERT_FALSE(focusWindow("Informacija", copy, 60).empty()) << "closing message not shown";
        x_.press("Return");
    }

    // The start of a copy whose last run left a pickup kept: its question, answered yes, the pass
    // phrase, the file dialog and the closing message. The main dialog stays open.
    void finishKeptPickup(const e2e::Child &copy, const std::string &passPhrase, const std::string &path)
    {
        ASSERT_FALSE(focusWindow("Informacija", copy, 60).empty()) << "no question about the interrupted pickup";
        x_.press("Return");   // Yes, the default button
        ASSERT_FALSE(focusWindow("Vnos gesla", copy, 60).empty()) << "pass-phrase dialog (one field) not shown";
        x_.type(passPhrase);
        x_.press("Return");
        ASSERT_FALSE(focusWindow("Open", copy, 90).empty()) << "file dialog not shown";
        ASSERT_NO_FATAL_FAILURE(save(copy, path));
        ASSERT_FALSE(focusWindow(kMainTitle, copy).empty()) << "main dialog did not stay open";
    }

    // The certificate's public key and the private key's, from a PKCS#12 file opened with the
    // pass phrase; both empty when it does not open.
    std::pair<std::string, std::string> publicKeysIn(const std::string &path, const std::string &passPhrase)
    {
        const std::string open = "openssl pkcs12 -in " + path + " -passin pass:" + passPhrase;
        const std::string certificateKey =
            x_.run("sh -c \"" + open + " -nokeys 2>/dev/null | openssl x509 -noout -pubkey\"");
        const std::string privateKey = x_.run("sh -c \"" + open + " -nocerts -nodes 2>/dev/null | openssl pkey -pubout\"");
        return {certificateKey, privateKey};
    }

    e2e::XSession x_;
    std::unique_ptr<fixture::CertServer> server_;
};

// The files of a name anywhere below the prefix.
inline std::vector<std::string> filesNamed(const std::string &name)
{
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(e2e::env("SANDIVO_PREFIX")))
        if (entry.path().filename() == name)
            found.push_back(entry.path().string());
    return found;
}

}  // namespace e2e

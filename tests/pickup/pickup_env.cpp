/*
 * Implements the helpers shared by the pickup tests. They build the fixture server's order table
 * as JSON and write the connection settings the dialog reads. They read back what a pickup leaves:
 * log lines, key backups, and captured request bodies with the public key openssl prints for them.
 * They drive the main dialog by queuing every mfctest::Driver step before DoModal runs it.
 * PickupTest clears the backup folder and log in SetUp, and TearDown searches the log for each
 * text registered with secret().
 */
#include "pickup_env.h"

#include "Configuration.h"
#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace pickup_env {

const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";
const char kPassPhrase[] = "Geslo123";

namespace {

// Escapes only double quotes and backslashes, so a"b becomes "a\"b"; control characters pass
// through unchanged.
std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string ordersJson(const std::vector<Order> &orders)
{
    // Every table allows three tries; two orders give {"max_tries": 3, "orders": [{…}, {…}]}.
    std::string json = "{\"max_tries\": 3, \"orders\": [";
    for (size_t i = 0; i < orders.size(); ++i) {
        json += i ? ", " : "";
        // The holder key is written only when it is non-empty.
        json += "{\"reference\": " + jsonText(orders[i].reference) + ", \"password\": " +
                jsonText(orders[i].password) + ", \"state\": " + jsonText(orders[i].state) +
                ", \"form\": " + jsonText(orders[i].form) +
                (orders[i].holder.empty() ? "" : ", \"holder\": " + jsonText(orders[i].holder)) + "}";
    }
    return json + "]}";
}

void storeSettings(const std::string &server, bool proxy, const std::string &proxyHost, int proxyPort,
                   const std::string &proxyUser, const std::string &proxyPassword)
{
    CConfiguration settings(QUENLO_SETTINGS_KEY);
    settings.HTTPSServer = server.c_str();
    settings.EnableProxy = proxy ? 1 : 0;
    settings.ProxyName = proxyHost.c_str();
    settings.ProxyPort = static_cast<DWORD>(proxyPort);
    settings.ProxyUsername = proxyUser.c_str();
    settings.ProxyPassword = proxyPassword.c_str();
    // Nothing reaches the stored settings until save() runs, after every field has been assigned.
    settings.save();
}

std::string logText()
{
    const std::vector<unsigned char> bytes = pickup_test::readFile(pickup_test::hostPath("C:\\Temp\\trelvik.log"));
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> logLines(const std::string &start)
{
    // Each line starts with "YYYY-MM-DD HH:MM:SS ".
    std::vector<std::string> lines;
    std::istringstream in(logText());
    std::string line;
    while (std::getline(in, line)) {
        // Offset 20 skips the 19-character time stamp and its space. Lines of 20 characters or
        // fewer never match, and an empty start matches every longer line.
        if (line.size() > 20 && line.compare(20, start.size(), start) == 0)
            lines.push_back(line.substr(20));
    }
    return lines;
}

std::string backupFolder()
{
    CQuenloDlg probe;
    return pickup_test::hostPath(probe.appDataFolder() + "\\Kovrin\\Quenlo");
}

std::vector<std::string> backupFiles()
{
    std::vector<std::string> found;
    // 44 is 40 name characters plus ".bin", so tempCert.cer and other files in the folder are
    // skipped.
    for (const std::string &name : filesIn(backupFolder()))
        if (name.size() == 44 && name.compare(40, 4, ".bin") == 0)
            found.push_back(name);
    return found;
}

std::vector<std::string> capturedBodies(const std::string &captureDir)
{
    std::vector<std::string> bodies;
    // Numbering starts at 1 and stops at the first missing file, so a gap hides every later
    // request.
    for (int n = 1;; ++n) {
        const std::string path = captureDir + "/request-" + std::to_string(n) + ".xml";
        if (!fixture::fileExists(path))
            break;
        bodies.push_back(fixture::readFile(path));
    }
    return bodies;
}

std::string propertyIn(const std::string &body, const std::string &name)
{
    std::smatch match;
    // The element may carry any namespace prefix. The capture runs up to the next '<', only the
    // first match counts, and a missing property yields an empty string.
    const std::regex pattern("<[A-Za-z0-9_]+:property name=\"" + name + "\">([^<]*)</");
    return std::regex_search(body, match, pattern) ? match[1].str() : std::string();
}

std::string requestPublicKey(const fixture::CertServer &server, size_t n)
{
    const std::vector<std::string> bodies = capturedBodies(server.captureDir());
    // n counts from 1; 0 or a number past the captured requests returns a message that can never
    // equal openssl's key output.
    if (n == 0 || bodies.size() < n)
        return "no request " + std::to_string(n);
    const std::string file = fixture::workDir() + "/request.b64";
    fixture::writeFile(file, propertyIn(bodies[n - 1], "request"));
    std::string key;
    // The property is decoded as single-line base64 (-A), then parsed as a DER certificate
    // request.
    pickup_test::run("openssl base64 -d -A -in " + file + " | openssl req -inform DER -noout -pubkey", &key);
    return key;
}

int closedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port. The socket is closed without
    // listen(), so nothing answers there; 0 comes back when bind or getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

void attempt(mfctest::Driver &driver, const std::string &reference, const std::string &password,
             bool answerPassPhrase, const std::string &passPhrase)
{
    driver.expectDialog(kMainTitle)
        .setText(IDC_REFERENCE, reference)
        .setText(IDC_PASSWORD_FIELD, password)
        .click(IDOK);
    // Without the pass-phrase answer, only the field and button steps are queued.
    if (!answerPassPhrase)
        return;
    mfctest::Driver &dialog = driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION));
    if (passPhrase.empty()) {
        dialog.click(IDCANCEL);
        return;
    }
    dialog.setText(IDC_PASSWORD, passPhrase).setText(IDC_PASSWORD_CONFIRM, passPhrase).click(IDOK);
}

INT_PTR runTries(CQuenloDlg &dlg, const std::vector<Try> &tries, std::vector<mfctest::MessageBoxSeen> &seen,
                 std::string &failures)
{
    mfctest::Driver driver(60000);
    // One fresh record per try, so results from an earlier call never remain.
    seen.assign(tries.size(), mfctest::MessageBoxSeen());
    for (size_t i = 0; i < tries.size(); ++i) {
        driver.then(tries[i].settings);
        attempt(driver, tries[i].reference, tries[i].password);
        driver.expectMessageBox(IDOK, &seen[i]);
    }
    // After the last try's message box, the main dialog is cancelled so DoModal can return.
    driver.expectDialog(kMainTitle).click(IDCANCEL);
    const INT_PTR result = dlg.DoModal();
    // Empty only when the driver completed every queued step.
    failures = driver.finished() ? std::string() : driver.failures() + " (driver unfinished)";
    return result;
}

void PickupTest::SetUp()
{
    mfctest::ensureApplication();
    ASSERT_TRUE(fixture::writeTlsSettings());
    // Each test starts without the backup folder, so the pickup must create it.
    ASSERT_EQ(std::system(("rm -rf '" + backupFolder() + "'").c_str()), 0);
    // The log holds this test's lines only (every test of a program shares the prefix).
    std::remove(pickup_test::hostPath("C:\\Temp\\trelvik.log").c_str());
    secret(kPassPhrase);
    secret(fixture::pki().passphrase);
}

void PickupTest::TearDown()
{
    const std::string log = logText();
    for (const std::string &text : secrets_) {
        // Empty texts are skipped because find("") returns 0 and would always fail.
        if (!text.empty()) {
            EXPECT_EQ(log.find(text), std::string::npos) << "the log holds a secret: " << text;
        }
    }
}

}  // namespace pickup_env

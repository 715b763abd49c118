// The two waits a user sees in a pickup, driven through the main dialog against the local test
// certificate server: from the pickup button to the pass-phrase dialog (key generation and
// request signing), and from the pass phrase to the file dialog (key backup, the server call and
// the installation). Beside them, OpenSSL's own generation of a key of the same size.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "bench_sandbox.h"
#include "pickup_env.h"
#include "resource.h"

#include <benchmark/benchmark.h>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kPassword[] = "Bench-1";
const int kOrders = 64;   // each pickup that reaches the server uses one order up

std::string reference(int n)
{
    char text[32];
    std::snprintf(text, sizeof(text), "2026-0099-0000-0000-0000-%02d", n % 100);
    return text;
}

// The test's folder and server, with an order for each pickup that reaches the server.
struct Setup
{
    std::unique_ptr<fixture::BenchSandbox> sandbox;
    int nextOrder = 0;

    Setup()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<pickup_env::Order> orders;
        for (int i = 0; i < kOrders; ++i)
            orders.push_back({reference(i), kPassword, "ready"});
        sandbox.reset(new fixture::BenchSandbox("sandivo-pickup-bench", pickup_env::ordersJson(orders),
                                                SANDIVO_SOURCE_DIR, SANDIVO_SCRAMBLE_TOOL));
        pickup_env::storeSettings(sandbox->server().url());
        mfctest::ensureApplication();
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Pickup button to the pass-phrase dialog; the pass phrase is then cancelled, which ends the
// pickup without a call.
void BM_PickupButtonToPassPhraseDialog(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        Clock::time_point pressed, shown;
        mfctest::Driver driver(120000);
        driver.expectDialog(pickup_env::kMainTitle)
            .setText(IDC_REFERENCE, reference(0))
            .setText(IDC_PASSWORD_FIELD, kPassword)
            .then([&] { pressed = Clock::now(); })
            .click(IDOK)
            .expectDialog(pickup_env::loaded(IDS_SELECT_PASSWORD_CAPTION))
            .then([&] { shown = Clock::now(); })
            .click(IDCANCEL)
            .expectDialog(pickup_env::kMainTitle)
            .click(IDCANCEL);
        CQuenloDlg dlg;
        dlg.DoModal();
        if (!driver.finished()) {
            state.SkipWithError(driver.failures().c_str());
            break;
        }
        state.SetIterationTime(seconds(pressed, shown));
    }
}

// Pass phrase confirmed to the file dialog; the file is then saved and the dialog closes.
void BM_PassPhraseToFileDialog(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        if (s.nextOrder >= kOrders) {
            state.SkipWithError("no orders left");
            break;
        }
        const std::string order = reference(s.nextOrder++);
        const std::string saved = s.sandbox->folder() + "/pickup-" + std::to_string(s.nextOrder) + ".p12";
        Clock::time_point confirmed, asked;
        mfctest::Driver driver(120000);
        driver.expectDialog(pickup_env::kMainTitle)
            .setText(IDC_REFERENCE, order)
            .setText(IDC_PASSWORD_FIELD, kPassword)
            .click(IDOK)
            .expectDialog(pickup_env::loaded(IDS_SELECT_PASSWORD_CAPTION))
            .setText(IDC_PASSWORD, pickup_env::kPassPhrase)
            .setText(IDC_PASSWORD_CONFIRM, pickup_env::kPassPhrase)
            .then([&] { confirmed = Clock::now(); })
            .click(IDOK)
            .until([] { return QApplication::activeModalWidget() != nullptr &&
                               QApplication::activeModalWidget()->inherits("QFileDialog"); },
                   "file dialog")
            .then([&] { asked = Clock::now(); })
            .answerFileDialog(saved)
            .expectMessageBox(IDOK);
        CQuenloDlg dlg;
        dlg.DoModal();
        if (!driver.finished()) {
            state.SkipWithError(driver.failures().c_str());
            break;
        }
        state.SetIterationTime(seconds(confirmed, asked));
    }
}

// The key generation alone, with OpenSSL's EVP interface.
void BM_OpenSslRsaKeyGeneration(benchmark::State &state)
{
    for (auto _ : state) {
        EVP_PKEY *key = EVP_RSA_gen(3072);
        if (key == nullptr) {
            state.SkipWithError("EVP_RSA_gen failed");
            break;
        }
        EVP_PKEY_free(key);
    }
}

// Key generation varies a lot from key to key: a handful of runs each, in one process.
BENCHMARK(BM_PickupButtonToPassPhraseDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PassPhraseToFileDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OpenSslRsaKeyGeneration)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

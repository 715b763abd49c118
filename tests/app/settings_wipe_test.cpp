// The proxy password read from and written to the settings passes through no heap block that is
// released without being cleared. Every block the program frees through operator delete during a
// load or a save is searched for the password before it goes back to the heap.
#include <gtest/gtest.h>

#include "Configuration.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

const char kPassword[] = "Proxy-Geslo-Wipe-2718";
std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};

void search(void *block)
{
    if (block && g_watching.load()) {
        const size_t size = malloc_usable_size(block);
        if (memmem(block, size, kPassword, sizeof kPassword - 1))
            ++g_found;
    }
}

}  // namespace

void operator delete(void *block) noexcept
{
    search(block);
    std::free(block);
}
void operator delete(void *block, size_t) noexcept
{
    search(block);
    std::free(block);
}
void operator delete[](void *block) noexcept
{
    search(block);
    std::free(block);
}
void operator delete[](void *block, size_t) noexcept
{
    search(block);
    std::free(block);
}

namespace {

TEST(SettingsWipe, NoReleasedBlockHoldsTheProxyPassword)
{
    const std::string hive = std::string(std::getenv("SANDIVO_PREFIX")) + "/user.reg";
    // A short password, and one longer than the load buffer, which takes the second read.
    for (const std::string &stored : {std::string(kPassword), kPassword + std::string(1200, 'x')}) {
        SCOPED_TRACE(stored.size());
        std::remove(hive.c_str());
        g_found = 0;
        g_watching = true;
        {
            CConfiguration settings(QUENLO_SETTINGS_KEY);
            settings.ProxyName = "proxy.example.si";
            settings.ProxyPassword = stored.c_str();
            settings.save();
        }
        g_watching = false;
        EXPECT_EQ(g_found.load(), 0) << "saving";

        g_found = 0;
        bool loaded = false;
        g_watching = true;
        {
            CConfiguration settings(QUENLO_SETTINGS_KEY);   // loads
            loaded = std::strncmp(settings.ProxyPassword, kPassword, sizeof kPassword - 1) == 0;
        }
        g_watching = false;
        EXPECT_TRUE(loaded);
        EXPECT_EQ(g_found.load(), 0) << "loading";
    }
}

}  // namespace

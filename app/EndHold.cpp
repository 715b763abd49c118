#include "EndHold.h"

#include <windows.h>

#include <applog.h>

#include <atomic>
#include <mutex>

namespace {

// Held by the pickup through the hold, and taken for good by the control handler once an end is
// asked: a pickup that comes to its hold later waits there and sends nothing.
std::mutex g_hold;
// The console event that asked for the end; -1 while none did.
std::atomic<long> g_endAsked(-1);

// Runs on a thread of its own, whatever the pickup is doing meanwhile.
BOOL WINAPI onEndAsked(DWORD ctrlType)
{
    long none = -1;
    g_endAsked.compare_exchange_strong(none, static_cast<long>(ctrlType));
    g_hold.lock();
    // Not handled here: the end the event asked for takes place.
    return FALSE;
}

// Lets go of the hold. When an end was asked, shows nothing more and waits for it: the handler,
// which waits for the hold, lets it take place. The log says so while the hold still keeps the
// process.
void letGo()
{
    const long asked = g_endAsked;
    if (asked >= 0)
        logMessage("The end asked for (console event %ld) takes place now", asked);
    g_hold.unlock();
    if (g_endAsked >= 0) {
        for (;;)
            Sleep(INFINITE);
    }
}

}  // namespace

void holdProcessEnd()
{
    static bool registered = false;
    if (!registered) {
        registered = SetConsoleCtrlHandler(onEndAsked, TRUE) != FALSE;
        if (!registered) {
            // The pickup goes on all the same; only an end asked during the call would cost the
            // certificate, as it did before.
            const DWORD error = GetLastError();
            logMessage("SetConsoleCtrlHandler: %d", (int)error);
        }
    }
    g_hold.lock();
    if (g_endAsked >= 0)
        letGo();
}

void releaseProcessEnd()
{
    letGo();
}

// The definition of the settings' card-flag hook (app/Configuration.cpp), in the same object file
// as setCardFlag, so that a test that calls setCardFlag pulls the hook into its link.
#include "card_flag.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<DWORD> g_cardFlag{0};

}  // namespace

extern "C" DWORD sandivoTestCardFlag() { return g_cardFlag.load(); }

namespace cardtest {

void setCardFlag(bool on) { g_cardFlag.store(on ? 1 : 0); }

}  // namespace cardtest

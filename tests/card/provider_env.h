// The middleware's token providers in a test: none registered until the test says so, and a PIN
// prompt that types the card's user PIN.
#pragma once

#include <wincrypt_providers.h>

#include <string>

#include "token_providers.h"

namespace cardtest {

inline void useTokenProvidersWithPin()
{
    for (const char *name : wincrypt::token::kProviderNames)
        wincrypt::registerProvider(name, wincrypt::ProviderFactory());
    wincrypt::token::setPinPrompt([](const std::string &, std::string &pin) {
        pin = "123456";
        return true;
    });
}

inline void restoreDefaultPinPrompt() { wincrypt::token::setPinPrompt(wincrypt::token::PinPrompt()); }

}  // namespace cardtest

// The smart-card middleware's cryptographic providers in the stand-in: contexts whose keys live
// on a PKCS#11 token, reached through the middleware's module that the program's own PKCS#11
// exports load (their C_GetFunctionList), so that one place knows where the middleware lives and
// one loaded module serves both. Each token slot is one key container, named by
// its slot description (trailing blanks removed); the default container is the first slot with
// an RSA key. Signing logs in to the token with the user PIN, which the PIN prompt supplies.
// This header belongs to the stand-in, not to the platform.
#pragma once

#include <functional>
#include <string>

namespace wincrypt {
namespace token {

// The names the middleware's providers are registered under.
extern const char *const kProviderNames[3];

// Asked for the user PIN of the token labelled `tokenLabel` before a signature; false when the
// user declines (the signature then fails with ERROR_CANCELLED).
using PinPrompt = std::function<bool(const std::string &tokenLabel, std::string &pin)>;

// Replaces the PIN prompt; an empty prompt restores the default. The default has no window to
// ask in: it reads the PIN of a test token from the file "token-pin" in the stand-in's root
// (<prefix>/token-pin), only when that file is private to the user (no group or other
// permissions); without such a file the prompt counts as declined. A token with a protected
// authentication path (its own PIN pad) is never asked through the prompt.
void setPinPrompt(PinPrompt prompt);

// Registers the providers under every name of kProviderNames.
void registerTokenProviders();

// Registers them when the middleware is installed (HKEY_LOCAL_MACHINE\SOFTWARE\Personal exists);
// true when it is. CryptAcquireContextA calls it for a provider name it does not know.
bool registerInstalledProviders();

}  // namespace token
}  // namespace wincrypt

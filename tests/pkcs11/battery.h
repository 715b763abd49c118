// A battery of PKCS#11 calls run against any function list; it returns a transcript of every
// call's result and of the outputs that do not depend on the run (handles and random bytes are
// left out), so two runs against the same token can be compared line by line.
#pragma once

#include <string>

#include "cryptoki.h"

// Expects the fixture token (softhsm_token.h) and a module not yet initialised.
std::string runBattery(const CK_FUNCTION_LIST &f);

// A throw-away CA for tests of the installation.
#pragma once

#include <cstddef>
#include <vector>

namespace pickup_test {

// Issues a certificate (DER) for the subject and key of a signed PKCS#10 request (DER); empty
// when the request cannot be read.
std::vector<unsigned char> issueFromRequest(const unsigned char *request, size_t size);

}  // namespace pickup_test

// A throw-away CA for tests of the installation.
#pragma once

#include <cstddef>
#include <vector>

namespace pickup_test {

// How an issued certificate departs from the plain one.
struct CertificateShape
{
    // The OID that marks the subject's key (its bits stay the request's); null: rsaEncryption,
    // as the request marks it.
    const char *keyAlgorithm = nullptr;
    // An extra non-critical extension of this many bytes makes the certificate that much larger.
    size_t extensionSize = 0;
    // Signed again, with the serial number counted up, until the encoding's last byte (the
    // signature's) is zero: a certificate that no trimming of trailing zeros leaves whole.
    bool lastByteZero = false;
};

// Issues a certificate (DER) for the subject and key of a signed PKCS#10 request (DER); empty
// when the request cannot be read.
std::vector<unsigned char> issueFromRequest(const unsigned char *request, size_t size,
                                            const CertificateShape &shape = CertificateShape());

// The same certificate with its outermost length in four bytes after 0x84, leading zeros
// included: a longer form than DER's shortest, which the certificate decoder accepts.
std::vector<unsigned char> withFourByteLength(const std::vector<unsigned char> &der);

}  // namespace pickup_test

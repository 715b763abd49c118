// A signed certification request as the pickup workflow sends it, made with OpenSSL.
#pragma once

#include <string>

namespace fixture {

struct TestRequest
{
  std::string base64;        // DER, base64 without line feeds
  std::string publicKeyDer;  // SubjectPublicKeyInfo of the request's key
};

// RSA 2048, subject CN=<commonName>, signed with SHA-256.
TestRequest makeRequest(const std::string &commonName);

// The SubjectPublicKeyInfo of a DER certificate given in base64; empty when it does not parse.
std::string certificatePublicKey(const std::string &certificateBase64);

}  // namespace fixture

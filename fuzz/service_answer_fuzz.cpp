// The certificate server's answer through the whole receive path: the call of the operation
// with the runtime's socket replaced by the input (HTTP header, SOAP envelope, body or fault),
// then the result and the certificate as the pickup reads them.
#include <CertificateServer.h>
#include <codecs.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Answer {
  const uint8_t *data;
  size_t size;
  size_t at;
};
Answer g_answer;

SOAP_SOCKET openFake(struct soap *, const char *, const char *, int) { return 3; }
int sendNothing(struct soap *, const char *, size_t) { return SOAP_OK; }
// Short reads of varying length, as a network gives them.
size_t receiveAnswer(struct soap *, char *buffer, size_t length) {
  const size_t left = g_answer.size - g_answer.at;
  size_t n = std::min(left, length);
  if (n > 1) n = std::min<size_t>(n, 1 + g_answer.data[g_answer.at] % 97 * 17);
  std::memcpy(buffer, g_answer.data + g_answer.at, n);
  g_answer.at += n;
  return n;
}
int closeNothing(struct soap *) { return SOAP_OK; }
int closeSocketNothing(struct soap *, SOAP_SOCKET) { return SOAP_OK; }
int shutdownNothing(struct soap *, SOAP_SOCKET, int) { return SOAP_OK; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_answer = Answer{data, size, 0};
  CCertificateServer server("http://127.0.0.1:9/ca/CertificateServer/services/cserverSOAP");
  struct soap *soap = server.m_soap;
  soap->fopen = openFake;
  soap->fsend = sendNothing;
  soap->frecv = receiveAnswer;
  soap->fclose = closeNothing;
  soap->fclosesocket = closeSocketNothing;
  soap->fshutdownsocket = shutdownNothing;

  ns2__EnrollPersonalCertificateRequestType request;
  request.soap_default(soap);
  request.version = "1.0";
  PropertyMap properties;
  properties["reference"] = "12345678901234567890-123456";
  properties["password"] = "geslo";
  server.toProperties(properties, request.property);
  ns2__EnrollPersonalCertificateResponseType response;
  server.enrollPersonalCertificate(&request, &response);

  std::string message;
  if (server.getResult(response.property, message) != 0) return 0;
  PropertyMap answer;
  fromProperties(response.property, answer);
  const std::string &text = answer["certificate"];
  std::vector<unsigned char> certificate(text.size() + 1);
  uint32_t length = 0;
  if (base64Decode(text.c_str(), static_cast<uint32_t>(text.size()), certificate.data(),
                   static_cast<uint32_t>(text.size()), &length) == 0) {
    if (PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                           certificate.data(), length))
      CertFreeCertificateContext(cert);
  }
  return 0;
}

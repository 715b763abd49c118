// The certificate server's answer through the whole receive path: the call of the operation to
// an https:// address with the runtime's connection replaced by the input (HTTP header, SOAP
// envelope, body or fault; the connection hooks stand in front of TLS, so no handshake takes
// place), then the result and, for a success, the certificate as the pickup reads them.
//
// Before any input, the target runs one answer it knows (status 200, a message and a
// certificate) through the same path and stops when that does not come out parsed: a target that
// no longer reaches the reader fails its first run, the replay of its corpus included.
#include <CertificateServer.h>
#include <codecs.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The call with `answer` as what the server sends: the result code, the message and the
// answer's properties.
int call(const uint8_t *data, size_t size, std::string &message, PropertyMap &answer) {
  g_answer = Answer{data, size, 0};
  CCertificateServer server("https://127.0.0.1:9/ca/CertificateServer/services/cserverSOAP");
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
  const int code = server.getResult(response.property, message);
  fromProperties(response.property, answer);
  return code;
}

std::string knownAnswer() {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:ns1=\"http://certserver.sandivo.example/cserver-20060729/\" "
      "xmlns:ns2=\"http://certserver.sandivo.example/cserver-20060729/types/\"><SOAP-ENV:Body>"
      "<ns1:enrollPersonalCertificateResponse><ns2:version>1.0</ns2:version>"
      "<ns2:property name=\"status\">200</ns2:property>"
      "<ns2:property name=\"message\">Izdano</ns2:property>"
      "<ns2:property name=\"certificate\">MAA=</ns2:property>"
      "</ns1:enrollPersonalCertificateResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string known = knownAnswer();
  std::string message;
  PropertyMap answer;
  const int code = call(reinterpret_cast<const uint8_t *>(known.data()), known.size(), message, answer);
  if (code != -200 || message != "Izdano" || answer["certificate"] != "MAA=") {
    std::fprintf(stderr, "service answer target: a known answer came out as %d \"%s\", certificate \"%s\": "
                 "the target does not reach the reader\n", code, message.c_str(), answer["certificate"].c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string message;
  PropertyMap answer;
  const int code = call(data, size, message, answer);
  // Only a success goes on to the certificate, as in the pickup.
  if (code != 200 && code != -200) return 0;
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

// The one operation of the certificate server, document/literal SOAP 1.1 over HTTP(S).
#include <cstring>
#include <string>

#include "CertificateServer.h"

namespace {

const char *const kDefaultEndpoint =
    "http://localhost:11080/caTEST/CertificateServer/services/cserverSOAP";

// The ns1 namespace URI followed by the operation's name.
const char *defaultAction()
{
  // Built on the first call and kept for the life of the process, so the pointer returned below
  // stays valid for every call.
  static const std::string action = [] {
    // The namespaces table ends with an entry whose id is null.
    for (const struct Namespace *ns = namespaces; ns->id != nullptr; ++ns)
    {
      if (strcmp(ns->id, "ns1") == 0)
        return std::string(ns->ns) + "enrollPersonalCertificate";
    }
    // Without an ns1 entry, the action is the bare operation name.
    return std::string("enrollPersonalCertificate");
  }();
  return action.c_str();
}

// The envelope around the request: written once to count its length, once to send it.
int putRequestMessage(struct soap *soap, const struct __ns1__enrollPersonalCertificate *record)
{
  // Every step is chained with ||, so the first failing step ends the sequence and its code is
  // left in soap->error.
  if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
      soap_put___ns1__enrollPersonalCertificate(soap, record, "-ns1:enrollPersonalCertificate",
                                                "") ||
      soap_body_end_out(soap) || soap_envelope_end_out(soap))
    return soap->error;
  return SOAP_OK;
}

}  // namespace

int soap_call___ns1__enrollPersonalCertificate(struct soap *soap, const char *soap_endpoint,
                                               const char *soap_action,
                                               ns2__EnrollPersonalCertificateRequestType *request,
                                               ns2__EnrollPersonalCertificateResponseType &response)
{
  if (soap_endpoint == nullptr)
    soap_endpoint = kDefaultEndpoint;
  if (soap_action == nullptr)
    soap_action = defaultAction();

  struct __ns1__enrollPersonalCertificate record;
  record.request = request;

  soap_begin(soap);
  // A null encodingStyle leaves out the SOAP encoding attribute, which is what document/literal
  // messages need.
  soap->encodingStyle = nullptr;  // document/literal
  // The record is walked once, before both write passes, so the counting pass and the sending pass
  // see the same data.
  soap_serialize___ns1__enrollPersonalCertificate(soap, &record);

  // When the mode holds SOAP_IO_LENGTH, the first pass only counts bytes to get the length for the
  // HTTP header; nothing is sent yet.
  if (soap_begin_count(soap))
    return soap->error;
  if ((soap->mode & SOAP_IO_LENGTH) && putRequestMessage(soap, &record))
    return soap->error;
  if (soap_end_count(soap))
    return soap->error;

  // From here on a connection may be open, so each failure goes through soap_closesock, which also
  // returns the error code.
  if (soap_connect(soap, soap_endpoint, soap_action) || putRequestMessage(soap, &record) ||
      soap_end_send(soap))
    return soap_closesock(soap);

  // The response is reset first, so members missing from the reply keep their default values.
  response.soap_default(soap);
  if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) ||
      soap_body_begin_in(soap))
    return soap_closesock(soap);

  response.soap_get(soap, "ns1:enrollPersonalCertificateResponse", nullptr);
  // When the body does not hold the response element, it is read as a SOAP Fault, and that becomes
  // the result.
  if (soap->error)
    return soap_recv_fault(soap, 0);

  // The first failure skips the rest; the connection is closed either way.
  if (!soap_body_end_in(soap) && !soap_envelope_end_in(soap))
    soap_end_recv(soap);
  // SOAP_OK unless one of the closing steps above failed.
  return soap_closesock(soap);
}

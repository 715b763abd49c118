// One certificate-server call as the pickup workflow makes it.
#pragma once

#include <functional>
#include <string>

#include "CertificateServer.h"

namespace fixture {

struct CallResult
{
  int returned = 0;    // enrollPersonalCertificate's result
  int code = 0;        // getResult's
  std::string message;
  PropertyMap answer;  // the answer's properties
};

// `beforeTls` runs where the workflow sets the proxy, `afterTls` right before the call,
// `afterCall` right after it (before the result is read and the object destroyed).
inline CallResult callServer(const std::string &url, const PropertyMap &map,
                             const std::function<void(CCertificateServer &)> &beforeTls = {},
                             const std::function<void(CCertificateServer &)> &afterTls = {},
                             const std::function<void(CCertificateServer &)> &afterCall = {})
{
  CallResult r;
  CCertificateServer server(url.c_str());
  if (beforeTls)
    beforeTls(server);
  server.setupTls();
  if (afterTls)
    afterTls(server);
  ns2__EnrollPersonalCertificateRequestType request;
  request.version = "1.0";
  server.toProperties(map, request.property);
  ns2__EnrollPersonalCertificateResponseType response;
  r.returned = server.enrollPersonalCertificate(&request, &response);
  if (afterCall)
    afterCall(server);
  r.code = server.getResult(response.property, r.message);
  fromProperties(response.property, r.answer);
  return r;
}

}  // namespace fixture

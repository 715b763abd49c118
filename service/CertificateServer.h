// Client of the certificate server: one SOAP context per pickup, the enrollPersonalCertificate
// call, and the conversion between the workflow's name/value map and the message properties.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cserver_schema.h"

// Name/value pairs of a request or an answer, iterated in byte order of the names.
typedef std::map<std::string, std::string> PropertyMap;

class CCertificateServer
{
public:
  explicit CCertificateServer(const char *url);
  virtual ~CCertificateServer();

  // Appends one context-made property per map entry, in the map's order.
  void toProperties(const PropertyMap &map, std::vector<ns2__PropertyType *> &properties);

  // Runs the operation; the temporary TLS files are gone afterwards, whatever the outcome.
  // Returns the context's error number (0 on success).
  int enrollPersonalCertificate(ns2__EnrollPersonalCertificateRequestType *request,
                                ns2__EnrollPersonalCertificateResponseType *response);

  // The result of the call: the runtime's error number (the message becomes the fault text),
  // else the negative of the answer's "status" (the message becomes its "message" when there
  // is one), else 0.
  int getResult(const std::vector<ns2__PropertyType *> &properties, std::string &message);
  int getResult(const PropertyMap &map, std::string &message);

  // TLS client context from the stored credentials, and the 30-second timeouts.
  void setupTls();
  // Deletes the temporary TLS files and wipes the pass phrase; safe to repeat.
  void removeTlsFiles();

  std::string m_url;
  struct soap *m_soap;

private:
  CCertificateServer(const CCertificateServer &) = delete;
  CCertificateServer &operator=(const CCertificateServer &) = delete;
};

// map[name] = value for each property in vector order (the last of equal names wins).
void fromProperties(const std::vector<ns2__PropertyType *> &properties, PropertyMap &map);

// Sends the request and reads the answer. A null endpoint or action takes the defaults.
int soap_call___ns1__enrollPersonalCertificate(struct soap *soap, const char *soap_endpoint,
                                               const char *soap_action,
                                               ns2__EnrollPersonalCertificateRequestType *request,
                                               ns2__EnrollPersonalCertificateResponseType &response);

// Client of the certificate server: one SOAP context per pickup, the enrollPersonalCertificate
// call, and the conversion between the workflow's name/value map and the message properties.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "cserver_schema.h"

// Name/value pairs of a request or an answer, iterated in byte order of the names.
typedef std::map<std::string, std::string> PropertyMap;

// The result of an answer whose "status" reads as INT_MIN, the one number whose negative is no
// int. The workflow shows it as a system error, as it shows the status "1000" that gives the
// same code.
#define CERTIFICATE_SERVER_UNKNOWN_RESULT (-1000)

// The server's "message" goes into the log: longer texts are cut to this many bytes and marked.
#define CERTIFICATE_SERVER_MESSAGE_MAX 4096

// Seconds the sending of the request and the receiving of the answer may each take.
#define CERTIFICATE_SERVER_DEADLINE 120

class CCertificateServer
{
public:
  // A context that cannot be made leaves m_soap null: every member then reports the runtime's
  // out-of-memory error by result.
  explicit CCertificateServer(const char *url);
  virtual ~CCertificateServer();

  // Appends one context-made property per map entry, in the map's order.
  void toProperties(const PropertyMap &map, std::vector<ns2__PropertyType *> &properties);

  // Runs the operation; an address that is not https:// is refused before anything is sent.
  // Connecting and every single wait are bounded by the timeouts of setupTls, the sending and
  // the receiving of the messages by m_deadline; a call stopped by any of them ends as the
  // runtime ends a timed-out input (SOAP_EOF; 28 for the connection), and so does a 200 answer
  // that could not be read, which the runtime reports as error 200. The temporary TLS files
  // are gone afterwards, whatever the outcome, and the runtime's I/O buffers are wiped. Returns
  // the context's error number (0 on success).
  int enrollPersonalCertificate(ns2__EnrollPersonalCertificateRequestType *request,
                                ns2__EnrollPersonalCertificateResponseType *response);

  // The result of the call: the runtime's error number (the message becomes the fault text),
  // else the negative of the answer's "status" (the message becomes its "message" when there
  // is one, cut to CERTIFICATE_SERVER_MESSAGE_MAX bytes), else 0.
  int getResult(const std::vector<ns2__PropertyType *> &properties, std::string &message);
  int getResult(const PropertyMap &map, std::string &message);

  // TLS client context from the stored credentials, and the 30-second timeouts. Files that an
  // interrupted earlier call left are removed first.
  void setupTls();
  // Deletes the temporary TLS files and wipes the pass phrase; safe to repeat.
  void removeTlsFiles();

  std::string m_url;
  struct soap *m_soap;
  // Seconds the sending of the next call's request and the receiving of its answer may each
  // take (the runtime's transfer timeout); 0: no limit.
  int m_deadline;

private:
  CCertificateServer(const CCertificateServer &) = delete;
  CCertificateServer &operator=(const CCertificateServer &) = delete;

  // Overwrites the runtime's send, receive and header buffers; fault texts that still point
  // into them are copied out first.
  void wipeIoBuffers();
};

// map[name] = value for each property in vector order (the last of equal names wins).
void fromProperties(const std::vector<ns2__PropertyType *> &properties, PropertyMap &map);

// Sends the request and reads the answer. A null endpoint or action takes the defaults.
int soap_call___ns1__enrollPersonalCertificate(struct soap *soap, const char *soap_endpoint,
                                               const char *soap_action,
                                               ns2__EnrollPersonalCertificateRequestType *request,
                                               ns2__EnrollPersonalCertificateResponseType &response);

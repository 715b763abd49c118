// Feeding messages through the SOAP runtime from memory, for the schema tests.
#ifndef SCHEMA_SUPPORT_H
#define SCHEMA_SUPPORT_H

#include "cserver_schema.h"

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

namespace schematest {

// One context per test, in the client's string mode; everything made in it is freed with it.
class Context
{
public:
  explicit Context(int inputMode = 0) : s(soap_new1(SOAP_C_UTFSTRING))
  {
    soap_set_imode(s, inputMode);
  }
  ~Context()
  {
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
  }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  struct soap *operator->() const { return s; }
  operator struct soap *() const { return s; }

  struct soap *s;
};

// URI of a prefix in the namespace table
inline std::string uri(const char *prefix)
{
  for (const struct Namespace *ns = namespaces; ns->id; ++ns)
    if (!std::strcmp(ns->id, prefix))
      return ns->ns;
  return std::string();
}

// Replaces {NS1}, {NS2}, {ENV11}, {ENV12} and {XSI} by their URIs.
inline std::string expand(std::string text)
{
  const std::pair<const char *, std::string> keys[] = {
      {"{NS1}", uri("ns1")},
      {"{NS2}", uri("ns2")},
      {"{ENV11}", "http://schemas.xmlsoap.org/soap/envelope/"},
      {"{ENV12}", "http://www.w3.org/2003/05/soap-envelope"},
      {"{ENC11}", "http://schemas.xmlsoap.org/soap/encoding/"},
      {"{XSI}", "http://www.w3.org/2001/XMLSchema-instance"},
      {"{XSD}", "http://www.w3.org/2001/XMLSchema"},
  };
  for (const auto &k : keys)
    for (size_t at; (at = text.find(k.first)) != std::string::npos;)
      text.replace(at, std::strlen(k.first), k.second);
  return text;
}

// A SOAP message as an independent server writes it: its own prefixes, white space. `env` is
// the envelope's prefix, which the body and header may use too.
inline std::string envelope(const char *envUri, const std::string &env, const std::string &body,
                            const std::string &header)
{
  return expand("<?xml version='1.0' encoding='UTF-8'?>\n<" + env + ":Envelope xmlns:" + env + "=\"" + envUri +
                "\" xmlns:tns=\"{NS1}\" xmlns:s0=\"{NS2}\" xmlns:xsi=\"{XSI}\" xmlns:xs=\"{XSD}\">\n" +
                (header.empty() ? std::string() : "  <" + env + ":Header>" + header + "</" + env + ":Header>\n") +
                "  <" + env + ":Body>\n    " + body + "\n  </" + env + ":Body>\n</" + env + ":Envelope>\n");
}

inline std::string soap11(const std::string &body, const std::string &header = "", const std::string &env = "soap11env")
{
  return envelope("{ENV11}", env, body, header);
}

inline std::string soap12(const std::string &body, const std::string &header = "", const std::string &env = "env")
{
  return envelope("{ENV12}", env, body, header);
}

// Receives one message whose body holds `tag`, in the steps of the operation call: the
// object's soap_get, and on failure the fault. Returns the context's error number.
template <class T> int receive(struct soap *s, const std::string &message, T &object, const char *tag)
{
  std::istringstream in(message);
  s->is = &in;
  int rc;
  object.soap_default(s);
  if (soap_begin_recv(s) || soap_envelope_begin_in(s) || soap_recv_header(s) || soap_body_begin_in(s))
    rc = soap_closesock(s);
  else
  {
    object.soap_get(s, tag, nullptr);
    if (s->error)
      rc = soap_recv_fault(s, 0);
    else
    {
      if (!soap_body_end_in(s) && !soap_envelope_end_in(s))
        soap_end_recv(s);
      rc = soap_closesock(s);
    }
  }
  s->is = nullptr;
  return rc;
}

inline int receiveResponse(struct soap *s, const std::string &message, ns2__EnrollPersonalCertificateResponseType &r)
{
  return receive(s, message, r, "ns1:enrollPersonalCertificateResponse");
}

// Reads a bare XML document (no envelope) with `read`; returns the context's error.
inline int readXml(struct soap *s, const std::string &xml, const std::function<bool()> &read)
{
  std::istringstream in(expand(xml));
  s->is = &in;
  int rc = soap_begin_recv(s);
  if (!rc)
    rc = read() ? soap_end_recv(s) : (s->error ? s->error : -100);
  s->is = nullptr;
  return rc;
}

// Writes a SOAP 1.1 message whose body `write` fills, as the operation call writes it.
inline std::string sendMessage(struct soap *s, const std::function<int()> &write)
{
  std::ostringstream out;
  s->os = &out;
  soap_begin(s);
  s->encodingStyle = nullptr;
  if (soap_begin_send(s) || soap_envelope_begin_out(s) || soap_putheader(s) || soap_body_begin_out(s) || write() ||
      soap_body_end_out(s) || soap_envelope_end_out(s) || soap_end_send(s))
    out << "[error " << s->error << "]";
  s->os = nullptr;
  return out.str();
}

// The body content of a written message
inline std::string bodyOf(const std::string &message)
{
  const std::string open = "<SOAP-ENV:Body>", close = "</SOAP-ENV:Body>";
  size_t a = message.find(open), b = message.rfind(close);
  if (a == std::string::npos || b == std::string::npos)
    return "[no body] " + message;
  return message.substr(a + open.size(), b - a - open.size());
}

// "name=value;" for each property, "(null);" for an empty slot
inline std::string props(const std::vector<ns2__PropertyType *> &v)
{
  std::string r;
  for (const ns2__PropertyType *p : v)
    r += p ? p->name + "=" + p->__item + ";" : std::string("(null);");
  return r;
}

} // namespace schematest

#endif

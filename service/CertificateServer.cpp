#include "CertificateServer.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TlsCredentials.h"

namespace {

// The HTTP status of an answer that is not an error. The runtime reports it as its error number
// when it could not read the answer that came with it.
const int kHttpOk = 200;

// Only the scheme in the form the runtime takes for TLS.
bool isHttps(const std::string &url)
{
  return url.compare(0, 8, "https://") == 0;
}

// The decimal number at the start of a status text as the platform's run-time library's atoi
// reads it: leading white space and a sign allowed, reading stops at the first non-digit, no
// digits give 0, and a number beyond the int range gives INT_MAX or INT_MIN (the C standard
// leaves that case open; the platform's library documents this).
int statusNumber(const std::string &text)
{
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

// The text, cut to CERTIFICATE_SERVER_MESSAGE_MAX bytes at a character boundary with a mark
// that tells how long it was.
std::string cappedText(const std::string &text)
{
  if (text.size() <= CERTIFICATE_SERVER_MESSAGE_MAX)
    return text;
  size_t cut = CERTIFICATE_SERVER_MESSAGE_MAX;
  // Never in the middle of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  char mark[64];
  snprintf(mark, sizeof mark, " [... cut, %zu bytes in all]", text.size());
  return text.substr(0, cut) + mark;
}

}  // namespace

CCertificateServer::CCertificateServer(const char *url)
    : m_url(url), m_soap(soap_new2(0, 0)), m_deadline(CERTIFICATE_SERVER_DEADLINE)
{
  if (m_soap == nullptr)
    return;
  // Strings pass between the program and the XML as UTF-8 bytes, unconverted.
  m_soap->imode |= SOAP_C_UTFSTRING;
  m_soap->omode |= SOAP_C_UTFSTRING;
}

CCertificateServer::~CCertificateServer()
{
  if (m_soap != nullptr)
  {
    wipeIoBuffers();
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_free(m_soap);
  }
  removeTlsFiles();
}

void CCertificateServer::toProperties(const PropertyMap &map,
                                      std::vector<ns2__PropertyType *> &properties)
{
  if (m_soap == nullptr)
    return;
  for (PropertyMap::const_iterator it = map.begin(); it != map.end(); ++it)
  {
    ns2__PropertyType *property = soap_new_ns2__PropertyType(m_soap, 1);
    if (property == nullptr)
      continue;
    property->name = it->first;
    property->__item = it->second;
    properties.push_back(property);
  }
}

int CCertificateServer::enrollPersonalCertificate(
    ns2__EnrollPersonalCertificateRequestType *request,
    ns2__EnrollPersonalCertificateResponseType *response)
{
  if (m_soap == nullptr)
  {
    removeTlsFiles();
    return SOAP_EOM;
  }
  m_soap->error = SOAP_OK;

  // The order password travels in the request: never in clear.
  if (!isHttps(m_url))
  {
    soap_set_sender_error(m_soap, "The server address is not https://", nullptr,
                          SOAP_SSL_ERROR);
    removeTlsFiles();
    return m_soap->error;
  }

  const char *endpoint = soap_strdup(m_soap, m_url.c_str());
  if (endpoint == nullptr)
  {
    removeTlsFiles();
    return m_soap->error = SOAP_EOM;
  }

  // The runtime's own timeouts bound the call: connecting and each wait those of setupTls,
  // sending and receiving a message each the transfer timeout.
  m_soap->transfer_timeout = m_deadline > 0 ? m_deadline : 0;

  soap_call___ns1__enrollPersonalCertificate(m_soap, endpoint, nullptr, request, *response);

  // A 200 answer the runtime could not read (empty, cut off by the transfer timeout, closed
  // after its head, without the response element) leaves the HTTP status as its error number:
  // a 200 the workflow would take for the server's status, and for an issued certificate. The
  // runtime's error numbers are not the server's statuses: such an answer ends as an input that
  // ended too soon ends, with the runtime's own text for it.
  if (m_soap->error == kHttpOk)
  {
    const char **texts[] = {soap_faultcode(m_soap), soap_faultstring(m_soap),
                            soap_faultdetail(m_soap)};
    for (const char **text : texts)
    {
      if (text != nullptr)
        *text = nullptr;
    }
    m_soap->errnum = 0;
    m_soap->error = SOAP_EOF;
    soap_set_fault(m_soap);
  }

  wipeIoBuffers();
  removeTlsFiles();
  return m_soap->error;
}

void CCertificateServer::wipeIoBuffers()
{
  const char *const begin = reinterpret_cast<const char *>(m_soap);
  const char *const end = begin + sizeof *m_soap;
  const char *const lab = m_soap->labbuf;
  const size_t labLength = lab != nullptr ? m_soap->lablen : 0;
  if (m_soap->error != SOAP_OK)
  {
    // The runtime may have left its fault texts in the buffers that are wiped here.
    const char **texts[] = {soap_faultcode(m_soap), soap_faultsubcode(m_soap),
                            soap_faultstring(m_soap), soap_faultdetail(m_soap)};
    for (const char **text : texts)
    {
      if (text == nullptr || *text == nullptr)
        continue;
      if ((*text >= begin && *text < end) || (*text >= lab && *text < lab + labLength))
        *text = soap_strdup(m_soap, *text);
    }
  }
  SecureZeroMemory(m_soap->buf, sizeof m_soap->buf);
  SecureZeroMemory(m_soap->msgbuf, sizeof m_soap->msgbuf);
  SecureZeroMemory(m_soap->tmpbuf, sizeof m_soap->tmpbuf);
  if (m_soap->labbuf != nullptr)
    SecureZeroMemory(m_soap->labbuf, m_soap->lablen);
}

int CCertificateServer::getResult(const std::vector<ns2__PropertyType *> &properties,
                                  std::string &message)
{
  PropertyMap map;
  fromProperties(properties, map);
  return getResult(map, message);
}

int CCertificateServer::getResult(const PropertyMap &map, std::string &message)
{
  if (m_soap == nullptr)
  {
    message = "Error 20 fault: SOAP-ENV:Server [no subcode]\r\n"
              "No memory for the SOAP context\r\nDetail: [no detail]\r\n";
    return SOAP_EOM;
  }

  if (m_soap->error != SOAP_OK)
  {
    const char **fault = soap_faultcode(m_soap);
    if (fault == nullptr || *fault == nullptr)
    {
      soap_set_fault(m_soap);
      fault = soap_faultcode(m_soap);
    }
    const char *subcode = nullptr;
    if (m_soap->version == 2)
    {
      const char **s = soap_faultsubcode(m_soap);
      subcode = s != nullptr ? *s : nullptr;
    }
    const char **reason = soap_faultstring(m_soap);
    const char **detail = soap_faultdetail(m_soap);

    char text[4096];
    snprintf(text, sizeof text, "%s%d fault: %s [%s]\r\n%s\r\nDetail: %s\r\n",
             m_soap->version ? "SOAP 1." : "Error ",
             m_soap->version ? static_cast<int>(m_soap->version) : m_soap->error,
             fault != nullptr && *fault != nullptr ? *fault : "",
             subcode != nullptr ? subcode : "no subcode",
             reason != nullptr && *reason != nullptr ? *reason : "[no reason]",
             detail != nullptr && *detail != nullptr ? *detail : "[no detail]");
    message = text;
    return m_soap->error;
  }

  PropertyMap::const_iterator status = map.find("status");
  if (status == map.end() || status->second.empty())
    return 0;
  PropertyMap::const_iterator text = map.find("message");
  if (text != map.end() && !text->second.empty())
    message = cappedText(text->second);
  const int number = statusNumber(status->second);
  // The one status whose negative is no int.
  if (number == INT_MIN)
    return CERTIFICATE_SERVER_UNKNOWN_RESULT;
  return -number;
}

void fromProperties(const std::vector<ns2__PropertyType *> &properties, PropertyMap &map)
{
  for (std::vector<ns2__PropertyType *>::const_iterator it = properties.begin();
       it != properties.end(); ++it)
  {
    // An element the reader could not fill leaves no entry.
    if (*it != nullptr)
      map[(*it)->name] = (*it)->__item;
  }
}

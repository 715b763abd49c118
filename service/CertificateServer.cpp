#include "CertificateServer.h"

#include <cstdio>
#include <cstdlib>
#include <new>

CCertificateServer::CCertificateServer(const char *url) : m_url(url), m_soap(soap_new2(0, 0))
{
  // Nothing of the pickup can go on without a context; out of memory here is fatal.
  if (m_soap == nullptr)
    throw std::bad_alloc();
  // Strings pass between the program and the XML as UTF-8 bytes, unconverted.
  m_soap->imode |= SOAP_C_UTFSTRING;
  m_soap->omode |= SOAP_C_UTFSTRING;
}

CCertificateServer::~CCertificateServer()
{
  soap_destroy(m_soap);
  soap_end(m_soap);
  soap_free(m_soap);
  removeTlsFiles();
}

void CCertificateServer::toProperties(const PropertyMap &map,
                                      std::vector<ns2__PropertyType *> &properties)
{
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
  const char *endpoint = soap_strdup(m_soap, m_url.c_str());
  m_soap->error = SOAP_OK;
  soap_call___ns1__enrollPersonalCertificate(m_soap, endpoint, nullptr, request, *response);
  removeTlsFiles();
  return m_soap->error;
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
  if (m_soap->error != SOAP_OK)
  {
    const char **code = soap_faultcode(m_soap);
    if (code == nullptr || *code == nullptr)
    {
      soap_set_fault(m_soap);
      code = soap_faultcode(m_soap);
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
             code != nullptr && *code != nullptr ? *code : "",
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
    message = text->second;
  return -atoi(status->second.c_str());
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

// What the certificate server relies on, written out by hand here rather than taken from the
// class table or the namespace file: the order of each class's child elements and the
// standard namespace URIs.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "schema_support.h"

using namespace schematest;

namespace {

// Member kinds, only to give each child element a value the reader takes:
// s string or version, i int, t dateTime, h hexBinary, b base64Binary, c class, p property.
struct ClassOrder
{
  // Class number that soap_getelement must report for the element named by `type`; the table test
  // below requires these to run on from 14 without gaps.
  int id;
  const char *type;    // XML type name without "ns2:"
  // Space-separated words, each a kind letter from the list above, a colon, then the element name
  // without its prefix, e.g. "s:version p:property".
  const char *members; // "kind:name" in the order the server expects them
};

// Each entry becomes one ChildOrder case, named after its `type`.
const ClassOrder kOrders[] = {
    {14, "RenewCertificateRequestType", "s:version p:property"},
    {15, "RenewCertificateResponseType", "s:version p:property"},
    {16, "EnrollPersonalCertificateRequestType", "s:version p:property"},
    {17, "EnrollPersonalCertificateResponseType", "s:version p:property"},
    {18, "EnrollCertificateRequestType", "s:version p:property"},
    {19, "EnrollCertificateResponseType", "s:version p:property"},
    {20, "UserType",
     "i:userID s:firstName s:lastName s:externalID s:email s:company s:address1 s:address2 s:zipCode s:city "
     "s:country t:creationTime s:bankBic s:otpMobilePhone"},
    {21, "UserPasswordType", "h:password c:user t:creationTime"},
    {22, "CardSerialPinType", "h:pin h:puk s:cardSerial c:user t:creationTime"},
    {23, "PinPukCodeType", "h:pin h:puk s:cardSerial s:certSerial c:user t:creationTime"},
    {24, "ListPasswordsRequestType", "s:version i:status t:timeFrom t:timeTo c:user p:property"},
    {25, "ListPasswordsResponseType", "s:version c:password p:property"},
    {26, "ListPinsRequestType", "s:version i:status t:timeFrom t:timeTo p:property"},
    {27, "ListPinsResponseType", "s:version c:pin p:property"},
    {28, "CreatePinPrintRecordRequestType", "s:version i:userID p:property"},
    {29, "CreatePinPrintRecordResponseType", "s:version p:property"},
    {30, "LoginRequestType", "s:version p:property"},
    {31, "LoginResponseType", "s:version p:property"},
    {32, "SetPasswordStatusRequest", "s:version c:status p:property"},
    {33, "PasswordStatus", "i:userID h:password i:status"},
    {34, "SetPasswordStatusResponse", "s:version p:property"},
    {35, "SetPinStatusRequest", "s:version c:status p:property"},
    {36, "PinStatus", "s:cardSerial i:status"},
    {37, "SetPinStatusResponse", "s:version p:property"},
    {38, "GetCardPinRequest", "s:version s:cardSerial p:property"},
    {39, "GetCardPinResponse", "s:version c:pin p:property"},
    {40, "GetPinPukCodesRequest", "s:version s:cardSerial s:certSerial p:property"},
    {41, "GetPinPukCodesResponse", "s:version c:pinPukCode p:property"},
    {42, "OrderSearchFilterType", "p:property"},
    {43, "OrderSearchRequestType", "s:version p:filter p:property"},
    {44, "OrderSearchResponseType", "s:version c:order p:property"},
    {45, "AuditLogSearchFilterType", "p:property"},
    {46, "EventType",
     "i:eventID i:userID i:adminID i:type i:section s:application s:source s:attributes s:comment t:timestamp c:user"},
    {47, "AuditLogSearchRequestType", "s:version c:filter p:property"},
    {48, "AuditLogSearchResponseType", "s:version c:event p:property"},
    {49, "OrderType", "s:order c:user"},
    {50, "AddCertificateRequestType", "s:version i:userID b:certificate p:property"},
    {51, "AddCertificateResponseType", "s:version p:property"},
    {52, "SetOrderStatusRequest", "s:version i:orderID i:status p:property"},
    {53, "SetOrderStatusResponse", "s:version p:property"},
    {54, "AddUserRequestType", "s:version p:property"},
    {55, "AddUserResponseType", "s:version p:property"},
    {56, "AddCertificateOwnerRequestType", "s:version p:property"},
    {57, "AddCertificateOwnerResponseType", "s:version p:property"},
    {58, "ValidateCertificateOwnerRequestType", "s:version p:property"},
    {59, "ValidateCertificateOwnerResponseType", "s:version p:property"},
};

// One child element with a value of its kind
std::string child(char kind, const std::string &name)
{
  // Every child is written with the "ns2" prefix, which readXml binds to the NS2 URI through the
  // expanded placeholder in the enclosing element.
  const std::string tag = "ns2:" + name;
  switch (kind)
  {
  // An int member gets 3, so the text parses as a number.
  case 'i': return "<" + tag + ">3</" + tag + ">";
  case 't': return "<" + tag + ">1970-01-01T00:00:09Z</" + tag + ">";
  case 'h': return "<" + tag + ">0A</" + tag + ">";
  case 'b': return "<" + tag + ">AA==</" + tag + ">";
  // A class member is given as an empty element, so the child exists without adding members of its
  // own.
  case 'c': return "<" + tag + "></" + tag + ">";
  // A property needs its name attribute and text content, matching how ns2__PropertyType is read
  // and written.
  case 'p': return "<" + tag + " name=\"n\">v</" + tag + ">";
  // Kinds 's' and any letter not listed above get plain text.
  default: return "<" + tag + ">x</" + tag + ">";
  }
}

// Names of the elements directly inside the outermost element of `xml`
std::vector<std::string> childNames(const std::string &xml)
{
  // Depth counts open elements, so depth 1 means directly inside the outermost one. For
  // "<item><a>x</a><b/></item>" the result is {"a", "b"}.
  std::vector<std::string> names;
  int depth = 0;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1))
  {
    // A closing tag only lowers the depth; its name is never collected.
    if (xml.compare(at, 2, "</") == 0)
    {
      --depth;
      continue;
    }
    size_t end = xml.find('>', at);
    if (end == std::string::npos)
      break;
    // The name runs up to the first space, slash or '>', which drops attributes and the slash of
    // an empty element.
    if (depth == 1)
      names.push_back(xml.substr(at + 1, xml.find_first_of(" />", at + 1) - at - 1));
    // A self-closing element opens nothing, so the depth stays unchanged.
    if (xml[end - 1] != '/')
      ++depth;
  }
  return names;
}

class ChildOrder : public ::testing::TestWithParam<ClassOrder>
{
};

// Every member is given, in the reverse of the expected order (the reader takes children in any
// order), so what comes out in order was put in order by the writer.
TEST_P(ChildOrder, EveryMemberIsWrittenInTheServersOrder)
{
  const ClassOrder &c = GetParam();
  std::vector<std::string> expected;
  std::vector<std::string> input;
  std::istringstream words(c.members);
  for (std::string w; words >> w;)
  {
    expected.push_back("ns2:" + w.substr(2));
    // Inserting at the front reverses the list: for "s:version p:property" the input holds the
    // property first and the version second.
    input.insert(input.begin(), child(w[0], w.substr(2)));
  }
  // The {NS2} and {XSI} placeholders are replaced by readXml through expand.
  std::string xml = "<ns2:" + std::string(c.type) + " xmlns:ns2=\"{NS2}\" xmlns:xsi=\"{XSI}\">";
  for (const std::string &e : input)
    xml += e;
  xml += "</ns2:" + std::string(c.type) + ">";

  Context s;
  int type = -1;
  void *object = nullptr;
  // A null tag lets soap_getelement take whatever element comes next; it stores that element's
  // class number in `type`, which starts at -1 so a failed read can't match any id.
  ASSERT_EQ(0, readXml(s, xml, [&] { return (object = soap_getelement(s, nullptr, &type)) != nullptr; })) << xml;
  ASSERT_EQ(c.id, type) << xml;

  // The object is written again under the tag "item", so childNames sees "item" as the outermost
  // element and collects the members in the order the writer chose.
  std::string body = bodyOf(sendMessage(s, [&] { return soap_putelement(s, object, "item", -1, c.id); }));
  EXPECT_EQ(expected, childNames(body)) << body;
}

// Type names contain only letters, so they are valid test names.
INSTANTIATE_TEST_SUITE_P(Schema, ChildOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<ClassOrder> &i) { return std::string(i.param.type); });

TEST(ElementOrder, TableCoversEveryClassOnce)
{
  // 46 entries with ids running 14, 15, … make the last id 59; a missing or repeated class would
  // break either the count or the sequence.
  ASSERT_EQ(46u, sizeof kOrders / sizeof kOrders[0]);
  for (size_t i = 0; i < sizeof kOrders / sizeof kOrders[0]; ++i)
    EXPECT_EQ(14 + static_cast<int>(i), kOrders[i].id);
}

// The property keeps its text as content and its name as an unqualified attribute.
TEST(ElementOrder, PropertyHasNoChildren)
{
  Context s;
  ns2__PropertyType p;
  p.name = "reference";
  p.__item = "42";
  EXPECT_EQ("<ns2:property name=\"reference\">42</ns2:property>",
            bodyOf(sendMessage(s, [&] { return p.soap_out(s, "ns2:property", -1, ""); })));
}

// The standard namespaces, as the server matches them character for character.
struct StandardNamespace
{
  // Prefix that the table's entry must carry, in the same position as in kStandard.
  const char *prefix;
  const char *uri;
  // Input pattern the runtime's table holds for this prefix, compared here character for
  // character.
  const char *accepted;
};

const StandardNamespace kStandard[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope"},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance"},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema"},
};

// The ASSERT stops the loop before EXPECT_STREQ would compare against a null id if the table has
// fewer entries than kStandard.
TEST(StandardNamespaces, TableHoldsThemFirstAndInOrder)
{
  for (size_t i = 0; i < sizeof kStandard / sizeof kStandard[0]; ++i)
  {
    const StandardNamespace &n = kStandard[i];
    ASSERT_NE(nullptr, namespaces[i].id) << i;
    EXPECT_STREQ(n.prefix, namespaces[i].id);
    EXPECT_STREQ(n.uri, namespaces[i].ns) << n.prefix;
    EXPECT_STREQ(n.accepted, namespaces[i].in) << n.prefix;
  }
}

TEST(StandardNamespaces, WrittenRequestDeclaresThem)
{
  Context s;
  ns2__EnrollPersonalCertificateRequestType request;
  request.version = "1.0";
  __ns1__enrollPersonalCertificate wrapper;
  wrapper.request = &request;
  std::string message = sendMessage(s, [&] {
    // The object graph is serialized before it is put, which is the order the operation call uses.
    soap_serialize___ns1__enrollPersonalCertificate(s, &wrapper);
    return soap_put___ns1__enrollPersonalCertificate(s, &wrapper, "-ns1:enrollPersonalCertificate", "");
  });
  for (const StandardNamespace &n : kStandard)
    EXPECT_NE(std::string::npos, message.find(std::string(" xmlns:") + n.prefix + "=\"" + n.uri + "\"")) << message;
  // Position 0 means the message begins with this declaration, followed directly by an Envelope
  // whose first declaration binds SOAP-ENV.
  EXPECT_EQ(0u, message.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"")) << message;
}

} // namespace

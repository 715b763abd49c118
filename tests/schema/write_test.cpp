// Writing: the enroll request exactly as it goes on the wire, and the member kinds of the
// other classes.
#include <gtest/gtest.h>

#include "schema_support.h"

using namespace schematest;

namespace {

// Allocated with a count of 1, so the context owns it as a one-element array and soap_destroy
// frees it. The name and value are assigned to the object's strings.
ns2__PropertyType *property(struct soap *s, const char *name, const char *value)
{
  ns2__PropertyType *p = soap_new_ns2__PropertyType(s, 1);
  p->name = name;
  p->__item = value;
  return p;
}

std::string writeEnroll(struct soap *s, ns2__EnrollPersonalCertificateRequestType *request)
{
  // Serialize runs before put. The tag begins with '-', and the expected bytes show that the
  // wrapper then writes no element of its own, only its request member.
  __ns1__enrollPersonalCertificate wrapper;
  wrapper.request = request;
  return sendMessage(s, [&] {
    soap_serialize___ns1__enrollPersonalCertificate(s, &wrapper);
    return soap_put___ns1__enrollPersonalCertificate(s, &wrapper, "-ns1:enrollPersonalCertificate", "");
  });
}

TEST(RequestWire, EnrollRequestByteForByte)
{
  Context s;
  ns2__EnrollPersonalCertificateRequestType request;
  request.version = "1.0";
  request.property = {property(s, "password", "Geslo123"), property(s, "reference", "123456789-123456789-1234567"),
                      property(s, "request", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA+/=")};
  // The envelope declares every entry of the namespaces table in table order, up to the entry with
  // a null id. The expected text is therefore built from the table rather than written out.
  std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope";
  for (const struct Namespace *ns = namespaces; ns->id; ++ns)
    expected += std::string(" xmlns:") + ns->id + "=\"" + ns->ns + "\"";
  // The bytes must match exactly, down to the CRLF after the envelope end tag.
  expected += "><SOAP-ENV:Body><ns1:enrollPersonalCertificateRequest><ns2:version>1.0</ns2:version>"
              "<ns2:property name=\"password\">Geslo123</ns2:property>"
              "<ns2:property name=\"reference\">123456789-123456789-1234567</ns2:property>"
              "<ns2:property name=\"request\">MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA+/=</ns2:property>"
              "</ns1:enrollPersonalCertificateRequest></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
  EXPECT_EQ(expected, writeEnroll(s, &request));
  // The order of the declarations is the table's, SOAP 1.1 first.
  EXPECT_STREQ("SOAP-ENV", namespaces[0].id);
  EXPECT_STREQ("http://schemas.xmlsoap.org/soap/envelope/", namespaces[0].ns);
  EXPECT_NE(std::string::npos, uri("ns1").find("/cserver-20060729/"));
  // The ns2 namespace is the ns1 namespace with types/ appended.
  EXPECT_EQ(uri("ns1") + "types/", uri("ns2"));
}

TEST(RequestWire, CountingPassWritesTheSameBytes)
{
  Context s;
  ns2__EnrollPersonalCertificateRequestType request;
  request.version = "1.0";
  // The value x&y is written as x&amp;y, so the count must include the extra bytes of the escape.
  request.property = {property(s, "a", "x&y")};
  __ns1__enrollPersonalCertificate wrapper;
  wrapper.request = &request;
  // With SOAP_IO_LENGTH set, the output steps add bytes to s->count instead of sending them. The
  // steps below must match what writeEnroll writes, or the count will differ.
  soap_set_omode(s, SOAP_IO_LENGTH);
  soap_begin(s);
  s->encodingStyle = nullptr;
  soap_serialize___ns1__enrollPersonalCertificate(s, &wrapper);
  ASSERT_EQ(0, soap_begin_count(s));
  // The || chain stops at the first step that returns non-zero, and the assertion then sees that
  // code.
  ASSERT_EQ(0, soap_envelope_begin_out(s) || soap_putheader(s) || soap_body_begin_out(s) ||
                   soap_put___ns1__enrollPersonalCertificate(s, &wrapper, "-ns1:enrollPersonalCertificate", "") ||
                   soap_body_end_out(s) || soap_envelope_end_out(s));
  ASSERT_EQ(0, soap_end_count(s));
  // Read before the mode is cleared and the real write starts.
  const size_t counted = s->count;
  soap_clr_omode(s, SOAP_IO_LENGTH);
  EXPECT_EQ(counted, writeEnroll(s, &request).size());
}

struct BodyCase
{
  const char *name;
  // Writes one or more elements and returns the result code; body is the expected content of the
  // SOAP body.
  std::function<int(struct soap *)> write;
  const char *body;
};

class Bodies : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(Bodies, WritesTheElementsOfEachMemberKind)
{
  Context s;
  EXPECT_EQ(GetParam().body, bodyOf(sendMessage(s, [&] { return GetParam().write(s); })));
}

// Only the required members are set; the optional ones stay null and are left out.
ns2__UserType *user(struct soap *s)
{
  ns2__UserType *u = soap_new_ns2__UserType(s);
  u->userID = 7;
  u->firstName = "Ana";
  u->lastName = "Novak";
  return u;
}

INSTANTIATE_TEST_SUITE_P(
    Schema, Bodies,
    ::testing::Values(
        BodyCase{"enroll_without_properties",
                 [](struct soap *s) {
                   ns2__EnrollPersonalCertificateRequestType r;
                   r.version = "1.0";
                   __ns1__enrollPersonalCertificate w;
                   w.request = &r;
                   return soap_put___ns1__enrollPersonalCertificate(s, &w, "-x", "");
                 },
                 "<ns1:enrollPersonalCertificateRequest><ns2:version>1.0</ns2:version></ns1:enrollPersonalCertificateRequest>"},
        BodyCase{"null_request_writes_nothing",
                 [](struct soap *s) {
                   // w.request stays as constructed, and the empty expected body shows that a null
                   // request writes nothing.
                   __ns1__enrollPersonalCertificate w;
                   return soap_put___ns1__enrollPersonalCertificate(s, &w, "-x", "");
                 },
                 ""},
        BodyCase{"escaped_value_and_name_empty_name",
                 [](struct soap *s) {
                   ns2__PropertyType a, b;
                   a.name = "q\"n";
                   a.__item = "a&b<c>d";
                   // || stops at the first failure. In a, the quote in the name becomes &quot;,
                   // and &, < and > in the value become &amp;, &lt; and &gt;. b has both members
                   // empty and is still written with name="".
                   return a.soap_out(s, "ns2:property", -1, "") || b.soap_out(s, "ns2:property", -1, "");
                 },
                 "<ns2:property name=\"q&quot;n\">a&amp;b&lt;c&gt;d</ns2:property><ns2:property name=\"\"></ns2:property>"},
        BodyCase{"user_with_only_required_members",
                 [](struct soap *s) { return user(s)->soap_out(s, "ns2:user", -1, ""); },
                 "<ns2:user><ns2:userID>7</ns2:userID><ns2:firstName>Ana</ns2:firstName><ns2:lastName>Novak</ns2:lastName></ns2:user>"},
        BodyCase{"user_optional_members_in_order",
                 [](struct soap *s) {
                   ns2__UserType *u = user(s);
                   static std::string city = "Kranj", email = "a@b";
                   // 86400 seconds is one day after time zero, written in UTC. The expected text
                   // puts email before city even though city is set first, so the schema order
                   // decides.
                   static time_t t = 86400;
                   u->city = &city;
                   u->email = &email;
                   u->creationTime = &t;
                   return u->soap_out(s, "ns2:user", -1, "");
                 },
                 "<ns2:user><ns2:userID>7</ns2:userID><ns2:firstName>Ana</ns2:firstName><ns2:lastName>Novak</ns2:lastName>"
                 "<ns2:email>a@b</ns2:email><ns2:city>Kranj</ns2:city><ns2:creationTime>1970-01-02T00:00:00Z</ns2:creationTime></ns2:user>"},
        BodyCase{"nillable_user_null_and_hex",
                 [](struct soap *s) {
                   ns2__UserPasswordType p;
                   static unsigned char bytes[] = {0x0A, 0xFF};
                   p.password.__ptr = bytes;
                   p.password.__size = 2;
                   // Only the password is set. Its bytes are written as uppercase hex, the null
                   // user as xsi:nil, and creationTime from its default of 0.
                   return p.soap_out(s, "ns2:p", -1, "");
                 },
                 "<ns2:p><ns2:password>0AFF</ns2:password><ns2:user xsi:nil=\"true\"/>"
                 "<ns2:creationTime>1970-01-01T00:00:00Z</ns2:creationTime></ns2:p>"},
        BodyCase{"optional_user_null_left_out_empty_string_kept",
                 [](struct soap *s) {
                   ns2__OrderType o;
                   ns2__PinStatus p;
                   // The order's null optional user is left out, while the empty order and
                   // cardSerial strings are written as empty elements.
                   return o.soap_out(s, "ns2:o", -1, "") || p.soap_out(s, "ns2:p", -1, "");
                 },
                 "<ns2:o><ns2:order></ns2:order></ns2:o><ns2:p><ns2:cardSerial></ns2:cardSerial><ns2:status>0</ns2:status></ns2:p>"},
        BodyCase{"nil_string_mode_leaves_empty_strings_out",
                 [](struct soap *s) {
                   ns2__PinStatus p;
                   // SOAP_C_NILSTRING leaves empty strings out. It is cleared before returning so
                   // that the rest of the message is written in the usual mode.
                   s->mode |= SOAP_C_NILSTRING;
                   int rc = p.soap_out(s, "ns2:p", -1, "");
                   s->mode &= ~SOAP_C_NILSTRING;
                   return rc;
                 },
                 "<ns2:p><ns2:status>0</ns2:status></ns2:p>"},
        BodyCase{"null_entries_of_lists_skipped",
                 [](struct soap *s) {
                   ns2__PinPukCodeType c;
                   c.certSerial = {"1", ""};
                   // Null user entries are skipped, while the empty certSerial string is written.
                   // The unset pin and puk binaries give empty elements.
                   c.user = {nullptr, user(s), nullptr};
                   return c.soap_out(s, "ns2:c", -1, "");
                 },
                 "<ns2:c><ns2:pin></ns2:pin><ns2:puk></ns2:puk><ns2:certSerial>1</ns2:certSerial><ns2:certSerial></ns2:certSerial>"
                 "<ns2:user><ns2:userID>7</ns2:userID><ns2:firstName>Ana</ns2:firstName><ns2:lastName>Novak</ns2:lastName></ns2:user>"
                 "<ns2:creationTime>1970-01-01T00:00:00Z</ns2:creationTime></ns2:c>"},
        BodyCase{"base64_list_and_int",
                 [](struct soap *s) {
                   ns2__AddCertificateRequestType r;
                   static unsigned char der[] = {0x30, 0x82, 0x01};
                   r.version = "1";
                   r.userID = -5;
                   // The second binary stays empty and gives an empty element. The three bytes
                   // fill exactly one group and become four base64 characters with no padding.
                   r.certificate.resize(2);
                   r.certificate[0].__ptr = der;
                   r.certificate[0].__size = 3;
                   return r.soap_out(s, "ns2:r", -1, "");
                 },
                 "<ns2:r><ns2:version>1</ns2:version><ns2:userID>-5</ns2:userID><ns2:certificate>MIIB</ns2:certificate>"
                 "<ns2:certificate></ns2:certificate></ns2:r>"},
        BodyCase{"put_without_tag_uses_type_name",
                 [](struct soap *s) { return user(s)->soap_put(s, nullptr, nullptr); },
                 "<ns2:UserType><ns2:userID>7</ns2:userID><ns2:firstName>Ana</ns2:firstName><ns2:lastName>Novak</ns2:lastName></ns2:UserType>"},
        BodyCase{"put_with_type_carries_xsi_type",
                 [](struct soap *s) { return ns2__OrderType().soap_put(s, nullptr, "ns2:OrderType"); },
                 "<ns2:OrderType xsi:type=\"ns2:OrderType\"><ns2:order></ns2:order></ns2:OrderType>"},
        BodyCase{"property_put_never_typed",
                 [](struct soap *s) {
                   ns2__PropertyType p;
                   p.name = "n";
                   // A type is passed, yet the expected text shows that a property is written
                   // without xsi:type.
                   return p.soap_put(s, nullptr, "ns2:PropertyType");
                 },
                 "<ns2:PropertyType name=\"n\"></ns2:PropertyType>"},
        BodyCase{"putelement_unknown_id_empty_and_zero_nothing",
                 [](struct soap *s) {
                   std::vector<ns2__PropertyType *> v;
                   // An empty list gives one empty element, x. A null object with id 0 writes
                   // nothing.
                   return soap_putelement(s, &v, "x", -1, 63) || soap_putelement(s, nullptr, "y", -1, 0);
                 },
                 "<x/>"},
        BodyCase{"putindependent_writes_nothing_in_literal_mode",
                 [](struct soap *s) {
                   ns2__GetCardPinResponse r;
                   // Serializing first and then calling soap_putindependent writes nothing, as the
                   // empty expected body shows.
                   r.soap_serialize(s);
                   return soap_putindependent(s);
                 },
                 ""}),
    [](const ::testing::TestParamInfo<BodyCase> &i) { return std::string(i.param.name); });

} // namespace

// Occurrence rules in strict mode, and answers that no server should send: every one ends in a
// result code or an object (the sanitizer build checks that nothing else happens on the way).
#include <gtest/gtest.h>

#include "schema_support.h"

using namespace schematest;

namespace {

// One input read twice: once on a context with SOAP_XML_STRICT and once on a context without it.
// Every case listed below expects 0 in the lax run, so the cases differ only in the rule that
// strict mode enforces.
struct StrictCase
{
  const char *name;
  // Allocates and parses the root element on the given context. It returns true when an object
  // came back and false when allocation or parsing failed; the reason for a failure is left in the
  // context's error.
  std::function<bool(struct soap *)> read;
  const char *xml; // the root element declares n: for the ns2 namespace
  int strictError; // with SOAP_XML_STRICT
  int laxError;    // without it
};

// The type id comes from a throwaway default T, so the generated table allocates the object on the
// context and the caller never deletes it. The result is true only when the object was made and
// soap_in returned non-null; on failure the result code stays in the context's error.
template <class T> bool readOne(struct soap *s, const char *tag)
{
  T *object = static_cast<T *>(soap_instantiate(s, T().soap_type(), nullptr, nullptr, nullptr));
  return object && object->soap_in(s, tag, nullptr) != nullptr;
}

class Strict : public ::testing::TestWithParam<StrictCase>
{
};

// Each run uses its own context, so nothing the strict read leaves behind can change the lax
// result. The text streamed after << tells which run failed.
TEST_P(Strict, OccurrenceRulesHoldOnlyInStrictMode)
{
  const StrictCase &c = GetParam();
  {
    Context s(SOAP_XML_STRICT);
    EXPECT_EQ(c.strictError, readXml(s, c.xml, [&] { return c.read(s); })) << "strict";
  }
  {
    Context s;
    EXPECT_EQ(c.laxError, readXml(s, c.xml, [&] { return c.read(s); })) << "lax";
  }
}

// This is a macro rather than a constant so that it joins the neighbouring literals into one
// string at compile time. Each case pastes it right after its root tag name.
#define NS " xmlns:n=\"{NS2}\" xmlns:xsi=\"{XSI}\""
// The XML names the root n:r while the reader expects ns2:r. The cases still match because both
// prefixes stand for the same namespace.
const auto kResponse = [](struct soap *s) { return readOne<ns2__EnrollPersonalCertificateResponseType>(s, "ns2:r"); };

// complete_response is the baseline, and each later response case changes one thing so that the
// strict code names the rule. A missing version or property gives SOAP_OCCURS, an unknown child
// before the property gives SOAP_TAG_MISMATCH, and a property without its name attribute gives
// SOAP_REQUIRED. The two user-password cases show that an element with xsi:nil counts as present
// while leaving it out does not. The filter and user cases read with 0 in strict mode too.
INSTANTIATE_TEST_SUITE_P(
    Schema, Strict,
    ::testing::Values(
        StrictCase{"complete_response", kResponse,
                   "<n:r" NS "><n:version>1.0</n:version><n:property name=\"a\">1</n:property></n:r>", 0, 0},
        StrictCase{"response_without_version", kResponse, "<n:r" NS "><n:property name=\"a\">1</n:property></n:r>",
                   SOAP_OCCURS, 0},
        StrictCase{"response_without_property", kResponse, "<n:r" NS "><n:version>1.0</n:version></n:r>", SOAP_OCCURS, 0},
        StrictCase{"self_closing_response", kResponse, "<n:r" NS "/>", SOAP_OCCURS, 0},
        StrictCase{"unknown_child", kResponse,
                   "<n:r" NS "><n:version>1</n:version><n:x/><n:property name=\"a\">1</n:property></n:r>",
                   SOAP_TAG_MISMATCH, 0},
        StrictCase{"property_without_name", kResponse, "<n:r" NS "><n:version>1</n:version><n:property>1</n:property></n:r>",
                   SOAP_REQUIRED, 0},
        StrictCase{"filter_without_members",
                   [](struct soap *s) { return readOne<ns2__AuditLogSearchFilterType>(s, "ns2:f"); }, "<n:f" NS "/>", 0, 0},
        StrictCase{"nil_user_counts_as_present",
                   [](struct soap *s) { return readOne<ns2__UserPasswordType>(s, "ns2:p"); },
                   "<n:p" NS "><n:password>0A</n:password><n:user xsi:nil=\"true\"/>"
                   "<n:creationTime>2020-01-01T00:00:00Z</n:creationTime></n:p>",
                   0, 0},
        StrictCase{"missing_nillable_user",
                   [](struct soap *s) { return readOne<ns2__UserPasswordType>(s, "ns2:p"); },
                   "<n:p" NS "><n:password>0A</n:password><n:creationTime>2020-01-01T00:00:00Z</n:creationTime></n:p>",
                   SOAP_OCCURS, 0},
        StrictCase{"certificate_list_needs_one",
                   [](struct soap *s) { return readOne<ns2__AddCertificateRequestType>(s, "ns2:a"); },
                   "<n:a" NS "><n:version>1</n:version><n:userID>4</n:userID></n:a>", SOAP_OCCURS, 0},
        StrictCase{"optional_members_may_be_missing",
                   [](struct soap *s) { return readOne<ns2__UserType>(s, "ns2:u"); },
                   "<n:u" NS "><n:userID>4</n:userID><n:firstName/><n:lastName>L</n:lastName></n:u>", 0, 0}),
    [](const ::testing::TestParamInfo<StrictCase> &i) { return std::string(i.param.name); });

// Whole answers as the call reads them
struct BadCase
{
  const char *name;
  // Kept as std::string rather than const char * because a message may hold NUL bytes, which would
  // end a C string early.
  std::string message;
  // The code receiveResponse must return; 0 means the response was read.
  int rc;
};

class Malformed : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(Malformed, EndsInAResultCode)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  EXPECT_EQ(GetParam().rc, receiveResponse(s, GetParam().message, r));
}

// Builds a SOAP 1.1 response with a version and n property elements. Each property takes a
// 22-character start tag, the digits of i and a 14-character end tag, about 42 at most, so
// reserving n * 40 avoids most regrowth. For n = 100001 that comes to roughly 4 MB.
std::string properties(size_t n)
{
  std::string body = "<tns:enrollPersonalCertificateResponse><s0:version>1.0</s0:version>";
  body.reserve(n * 40);
  for (size_t i = 0; i < n; ++i)
    body += "<s0:property name=\"p\">" + std::to_string(i) + "</s0:property>";
  return soap11(body + "</tns:enrollPersonalCertificateResponse>");
}

// Puts inner inside depth copies of open, then appends depth copies of close. With depth 2, open
// <a>, close </a> and inner t, the result is <a><a>t</a></a>. All copies are identical, so the
// closes need no reversal.
std::string nested(size_t depth, const std::string &open, const std::string &close, const std::string &inner = "")
{
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i)
    text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i)
    text += close;
  return text;
}

const std::string kGood = soap11(
    "<tns:enrollPersonalCertificateResponse><s0:version>1.0</s0:version><s0:property name=\"status\">200</s0:property>"
    "</tns:enrollPersonalCertificateResponse>");

// Wraps content in the response element of a SOAP 1.1 body, so each case differs only in what the
// response holds.
std::string inResponse(const std::string &content)
{
  return soap11("<tns:enrollPersonalCertificateResponse>" + content + "</tns:enrollPersonalCertificateResponse>");
}

// not_xml passes an explicit length (sizeof minus the terminating NUL) because building from the
// pointer alone would stop at the leading NUL byte and give an empty string. The first truncation
// keeps find("200") + 2 characters, which ends in 20 inside the property; both truncations end in
// SOAP_EOF. The property counts bracket the list bound: 100001 entries are read, while 100002 give
// SOAP_OCCURS.
INSTANTIATE_TEST_SUITE_P(
    Schema, Malformed,
    ::testing::Values(
        BadCase{"empty_input", "", SOAP_EOF},
        BadCase{"not_xml", std::string("\x00\xff\xfe garbage <<<>>>", sizeof "\x00\xff\xfe garbage <<<>>>" - 1), SOAP_UTF_ERROR},
        BadCase{"truncated_in_a_property", kGood.substr(0, kGood.find("200") + 2), SOAP_EOF},
        BadCase{"truncated_after_the_response", kGood.substr(0, kGood.find("</soap11env:Body>")), SOAP_EOF},
        BadCase{"list_at_the_bound", properties(100001), 0},
        BadCase{"list_over_the_bound", properties(100002), SOAP_OCCURS},
        // skipped without recursion
        BadCase{"deeply_nested_unknown_element", inResponse(nested(20000, "<s0:x>", "</s0:x>")), 0},
        // the one recursive record: the runtime's nesting bound stops it, the fault is unreadable
        BadCase{"deeply_nested_fault_subcodes",
                soap12(nested(1, "<env:Fault><env:Code><env:Value>env:Sender</env:Value>", "</env:Code></env:Fault>",
                              nested(20000, "<env:Subcode><env:Value>s0:x</env:Value>", "</env:Subcode>"))),
                SOAP_NO_DATA},
        BadCase{"duplicate_id",
                soap11("<tns:enrollPersonalCertificateResponse/><s0:UserType id=\"u\"><s0:userID>1</s0:userID></s0:UserType>"
                       "<s0:UserType id=\"u\"><s0:userID>2</s0:userID></s0:UserType>"),
                SOAP_DUPLICATE_ID},
        BadCase{"reference_of_two_types",
                inResponse("<s0:version href=\"#a\"/><s0:property href=\"#a\"/>"),
                SOAP_HREF},
        BadCase{"reference_to_itself", inResponse("<s0:property id=\"a\" href=\"#a\"/>"), SOAP_MISSING_ID},
        // refused after the response, and no fault in its place
        BadCase{"envelope_element_in_body",
                soap11("<tns:enrollPersonalCertificateResponse/><soap11env:Body/>"), SOAP_NO_DATA}),
    [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

// Member values that do not convert fail the class that holds them.
struct ValueCase
{
  const char *name;
  std::function<bool(struct soap *)> read;
  const char *xml;
  int error;
};

class BadValues : public ::testing::TestWithParam<ValueCase>
{
};

// One bad member value must fail the whole class with SOAP_TYPE. The single case expecting 0 shows
// that an xsi:type of b:base64 is accepted even with b bound to an unrelated namespace.
TEST_P(BadValues, FailTheEnclosingElement)
{
  Context s;
  EXPECT_EQ(GetParam().error, readXml(s, GetParam().xml, [&] { return GetParam().read(s); }));
}

// int_out_of_range fails like a non-numeric value. nested_class_fails shows that a bad userID
// inside the user member fails the order that holds it.
INSTANTIATE_TEST_SUITE_P(
    Schema, BadValues,
    ::testing::Values(
        ValueCase{"int", [](struct soap *s) { return readOne<ns2__PinStatus>(s, "ns2:p"); },
                  "<n:p" NS "><n:status>12x</n:status></n:p>", SOAP_TYPE},
        ValueCase{"int_out_of_range", [](struct soap *s) { return readOne<ns2__PinStatus>(s, "ns2:p"); },
                  "<n:p" NS "><n:status>99999999999</n:status></n:p>", SOAP_TYPE},
        ValueCase{"date_time", [](struct soap *s) { return readOne<ns2__EventType>(s, "ns2:e"); },
                  "<n:e" NS "><n:timestamp>yesterday</n:timestamp></n:e>", SOAP_TYPE},
        ValueCase{"hex", [](struct soap *s) { return readOne<ns2__PasswordStatus>(s, "ns2:p"); },
                  "<n:p" NS "><n:password>0G</n:password></n:p>", SOAP_TYPE},
        ValueCase{"base64_typed_as_string", [](struct soap *s) { return readOne<ns2__AddCertificateRequestType>(s, "ns2:a"); },
                  "<n:a" NS " xmlns:xsd=\"{XSD}\"><n:certificate xsi:type=\"xsd:string\">QUJD</n:certificate></n:a>", SOAP_TYPE},
        ValueCase{"base64_typed_with_any_prefix", [](struct soap *s) { return readOne<ns2__AddCertificateRequestType>(s, "ns2:a"); },
                  "<n:a" NS " xmlns:b=\"urn:x\"><n:certificate xsi:type=\"b:base64\">QUJD</n:certificate></n:a>", 0},
        ValueCase{"nested_class_fails", [](struct soap *s) { return readOne<ns2__OrderType>(s, "ns2:o"); },
                  "<n:o" NS "><n:user><n:userID>x</n:userID></n:user></n:o>", SOAP_TYPE}),
    [](const ::testing::TestParamInfo<ValueCase> &i) { return std::string(i.param.name); });

// A character outside the base64 alphabet ends the data where the runtime expects the end tag;
// the class then ends there too, keeping what it read before.
TEST(BadValues, Base64OutsideTheAlphabetEndsTheElement)
{
  Context s;
  ns2__AddCertificateRequestType a;
  // The read as a whole succeeds; afterwards only version and certificate are checked.
  ASSERT_EQ(0, readXml(s, "<n:a" NS "><n:version>v</n:version><n:certificate>ab$%</n:certificate><n:userID>5</n:userID></n:a>",
                       [&] { return a.soap_in(s, "ns2:a", nullptr) != nullptr; }));
  EXPECT_EQ("v", a.version);
  // No binary is added for the certificate that held the bad characters, so the list stays empty.
  EXPECT_TRUE(a.certificate.empty());
}

// A second element with an id already read is refused by the property reader and skipped.
TEST(BadValues, DuplicatePropertyIdKeepsTheFirst)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  // Both properties carry id a, yet the read still returns 0. props writes one name=value; per
  // property, so x=1; shows that only the first was kept.
  EXPECT_EQ(0, receiveResponse(s, inResponse("<s0:property id=\"a\" name=\"x\">1</s0:property>"
                                             "<s0:property id=\"a\" name=\"y\">2</s0:property>"), r));
  EXPECT_EQ("x=1;", props(r.property));
}

TEST(BadValues, BinaryWithoutTypeCheckWhenTheCallerNamesNone)
{
  Context s;
  xsd__base64Binary b;
  // The reader is called with a null type, so the xsi:type of xsd:string is not checked and the
  // text is decoded anyway. base64_typed_as_string above fails on the same text when the class
  // reader reads it.
  ASSERT_EQ(0, readXml(s, "<a xmlns:xsi=\"{XSI}\" xmlns:xsd=\"{XSD}\" xsi:type=\"xsd:string\">QUJD</a>",
                       [&] { return soap_in_xsd__base64Binary(s, "a", &b, nullptr) != nullptr; }));
  ASSERT_EQ(3, b.__size);
  EXPECT_EQ(0, std::memcmp(b.__ptr, "ABC", 3));
}

} // namespace

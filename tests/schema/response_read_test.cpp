// Reading the certificate server's answer: responses in the shapes other servers write them,
// SOAP 1.1 and 1.2, references in both directions, headers, and faults.
#include <gtest/gtest.h>

#include "schema_support.h"

using namespace schematest;

namespace {

// One message shape together with the outcome expected when it is read as the enrollment response.
struct ResponseCase
{
  const char *name;
  // Chooses the SOAP 1.2 envelope instead of the SOAP 1.1 one.
  bool soap12;
  const char *body;
  // Expected return of receiveResponse; version and properties are only checked when this is 0.
  int rc;
  const char *version;
  // Expected output of props: "name=value;" per slot in slot order, or "(null);" for an empty
  // slot.
  const char *properties;
};

const char *const kResponseOpen = "<tns:enrollPersonalCertificateResponse>";
const char *const kResponseClose = "</tns:enrollPersonalCertificateResponse>";

// Wraps members in the response element, which the envelope helpers bind to NS1 through the tns
// prefix.
std::string response(const char *content)
{
  return std::string(kResponseOpen) + content + kResponseClose;
}

class ResponseShapes : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(ResponseShapes, ReadsVersionAndPropertiesInDocumentOrder)
{
  const ResponseCase &c = GetParam();
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  // Both envelope helpers bind tns, s0, xsi and xs, so one body works for either SOAP version.
  std::string message = c.soap12 ? soap12(c.body) : soap11(c.body);
  EXPECT_EQ(c.rc, receiveResponse(s, message, r)) << message;
  if (c.rc == 0)
  {
    EXPECT_EQ(c.version, r.version);
    EXPECT_EQ(c.properties, props(r.property));
  }
}

// The line break inside the certificate text is kept as "\n", and &amp; comes out as a plain '&'.
const std::string kTypical = response(R"(
      <s0:version>1.0</s0:version>
      <s0:property name="status">200</s0:property>
      <s0:property name="message">Izdano &amp; shranjeno</s0:property>
      <s0:property name="certificate">MIIBdzCCAR2gAwIBAgIB
AQ==</s0:property>
    )");
// No prefixes here: default namespaces select NS1 for the wrapper and NS2 for its members, so
// expand is called directly instead of going through response().
const std::string kDefaultNamespace = expand(R"(<enrollPersonalCertificateResponse xmlns="{NS1}">
      <version xmlns="{NS2}">1.0</version><property xmlns="{NS2}" name="status">101</property>
    </enrollPersonalCertificateResponse>)");
const std::string kPropertiesFirst = response(
    R"(<s0:property name="status">200</s0:property><s0:property name="message">x</s0:property><s0:version>1.0</s0:version>)");
// Only the first version is kept ("1.0"); the second is skipped without failing the read.
const std::string kTwoVersions = response(R"(<s0:version>1.0</s0:version><s0:version>2.0</s0:version><s0:property name="a">1</s0:property>)");
// An unknown nested element between properties is skipped, and the properties before and after it
// all end up in one vector: a=1;b=2;c=3.
const std::string kSeparatedRuns = response(R"(<s0:property name="a">1</s0:property><s0:version>1.0</s0:version>
      <s0:property name="b">2</s0:property><other><deep><deeper>x</deeper></deep></other><s0:property name="c">3</s0:property>)");
const std::string kEmpty = response("");
const std::string kSelfClosing = "<tns:enrollPersonalCertificateResponse/>";
// A missing name attribute becomes an empty name ("=no name;"), and an empty element gives an
// empty value ("empty=;").
const std::string kNameless = response(R"(<s0:property>no name</s0:property><s0:property name="empty"/><s0:property name="">v</s0:property>)");
// A nil version reads as an empty string, while a nil property leaves a null pointer in its slot.
const std::string kNilAndEmptyVersion = response(R"(<s0:version xsi:nil="true"/><s0:property name="a" xsi:nil="true"/>)");
// An element in another namespace after the response, inside the body, is accepted in both SOAP
// versions.
const std::string kUnknownAfter = response(R"(<s0:property name="a">1</s0:property>)") +
                                  R"(<s0:somethingElse><s0:x>1</s0:x></s0:somethingElse>)";
// The property still reads as a property even though its xsi:type names UserType.
const std::string kXsiTypeIgnored =
    response(R"(<s0:version xsi:type="xs:string">1.0</s0:version><s0:property xsi:type="s0:UserType" name="a">1</s0:property>)");

INSTANTIATE_TEST_SUITE_P(
    Schema, ResponseShapes,
    ::testing::Values(
        ResponseCase{"soap11_own_prefixes", false, kTypical.c_str(), 0, "1.0",
                     "status=200;message=Izdano & shranjeno;certificate=MIIBdzCCAR2gAwIBAgIB\nAQ==;"},
        ResponseCase{"soap12", true, kTypical.c_str(), 0, "1.0",
                     "status=200;message=Izdano & shranjeno;certificate=MIIBdzCCAR2gAwIBAgIB\nAQ==;"},
        ResponseCase{"default_namespace", false, kDefaultNamespace.c_str(), 0, "1.0", "status=101;"},
        ResponseCase{"properties_before_version", false, kPropertiesFirst.c_str(), 0, "1.0", "status=200;message=x;"},
        ResponseCase{"second_version_skipped", false, kTwoVersions.c_str(), 0, "1.0", "a=1;"},
        ResponseCase{"runs_separated_by_other_children", false, kSeparatedRuns.c_str(), 0, "1.0", "a=1;b=2;c=3;"},
        ResponseCase{"no_version_no_properties", false, kEmpty.c_str(), 0, "", ""},
        ResponseCase{"self_closing_response", false, kSelfClosing.c_str(), 0, "", ""},
        ResponseCase{"property_without_name_or_text", false, kNameless.c_str(), 0, "", "=no name;empty=;=v;"},
        // a nil property element leaves its slot empty
        ResponseCase{"nil_version_and_property", false, kNilAndEmptyVersion.c_str(), 0, "", "(null);"},
        ResponseCase{"unknown_element_after_response_soap11", false, kUnknownAfter.c_str(), 0, "", "a=1;"},
        ResponseCase{"unknown_element_after_response_soap12", true, kUnknownAfter.c_str(), 0, "", "a=1;"},
        ResponseCase{"xsi_type_of_members_ignored", false, kXsiTypeIgnored.c_str(), 0, "1.0", "a=1;"}),
    [](const ::testing::TestParamInfo<ResponseCase> &i) { return std::string(i.param.name); });

TEST(ResponseRead, EnvelopeNamespaceElementInsideResponseFailsTheRead)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  const std::string body = response(R"(<s0:version>1.0</s0:version><soap11env:Bogus>x</soap11env:Bogus>)");
  // The receive steps are repeated by hand and stop right after soap_get, so the error of the get
  // itself can be inspected before receive's fault handling replaces it.
  EXPECT_EQ(nullptr, [&] {
    std::istringstream in(soap11(body));
    s->is = &in;
    void *p = nullptr;
    if (!soap_begin_recv(s) && !soap_envelope_begin_in(s) && !soap_recv_header(s) && !soap_body_begin_in(s))
      p = r.soap_get(s, "ns1:enrollPersonalCertificateResponse", nullptr);
    // `in` is destroyed when the lambda returns, so the context must not keep pointing at it.
    s->is = nullptr;
    return p;
  }());
  EXPECT_EQ(SOAP_TAG_MISMATCH, s->error);
  // The full receive path fails on the same message.
  EXPECT_NE(0, receiveResponse(s, soap11(body), r));
}

TEST(ResponseRead, EnvelopeNamespaceElementAfterResponseFailsSoap11Only)
{
  // Unlike the other-namespace element in kUnknownAfter, this element after the response belongs
  // to the SOAP 1.1 envelope namespace.
  const std::string body = response(R"(<s0:property name="a">1</s0:property>)") + "<soap11env:Extra/>";
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  EXPECT_NE(0, receiveResponse(s, soap11(body), r));
}

// References within the body, in both directions
TEST(ResponseRead, PropertyReferringForwardToIndependentElement)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  // The first property is only a reference; its target is an independent element placed after the
  // response inside the body.
  const std::string body = response(R"(<s0:version>1.0</s0:version><s0:property href="#p1"/>
      <s0:property name="status">200</s0:property>)") +
                           R"(<s0:property id="p1" name="certificate">QUJD</s0:property>)";
  ASSERT_EQ(0, receiveResponse(s, soap11(body), r));
  // The resolved forward reference fills the first slot, so the certificate comes before status
  // even though it appears later in the message.
  EXPECT_EQ("certificate=QUJD;status=200;", props(r.property));
}

TEST(ResponseRead, PropertyReferringBackToEarlierElement)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  const std::string body =
      response(R"(<s0:property id="p1" name="status">200</s0:property><s0:property href="#p1"/>)");
  ASSERT_EQ(0, receiveResponse(s, soap11(body), r));
  ASSERT_EQ(2u, r.property.size());
  // Both slots hold the same pointer, so the referenced object is shared rather than read twice.
  EXPECT_EQ(r.property[0], r.property[1]);
  EXPECT_EQ("status=200;status=200;", props(r.property));
}

TEST(ResponseRead, ResponseThatIsOnlyAReferenceGetsACopyOfTheTarget)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  // The response element carries only an href, and its target has a different element name; its
  // members are still read into `r`.
  const std::string body = R"(<tns:enrollPersonalCertificateResponse href="#r1"/>
      <tns:somethingNamedOtherwise id="r1"><s0:version>1.0</s0:version><s0:property name="status">200</s0:property></tns:somethingNamedOtherwise>)";
  ASSERT_EQ(0, receiveResponse(s, soap11(body), r));
  EXPECT_EQ("1.0", r.version);
  EXPECT_EQ("status=200;", props(r.property));
}

TEST(ResponseRead, ReferenceToIdThatNeverComesLeavesNoDanglingSlot)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  const std::string body = response(R"(<s0:property name="a">1</s0:property><s0:property href="#nowhere"/>)");
  // The runtime reports the missing id at the end of the message; the slot stays empty.
  EXPECT_EQ(SOAP_MISSING_ID, receiveResponse(s, soap11(body), r));
  EXPECT_EQ("a=1;(null);", props(r.property));
}

// Header entries
struct HeaderCase
{
  const char *name;
  bool soap12;
  // Header content placed inside the envelope's Header element; it is given with the envelope's
  // own prefix.
  const char *header;
  int rc;
};

class Headers : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(Headers, MustUnderstandOnlyForThisNode)
{
  const HeaderCase &c = GetParam();
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  const std::string body = response(R"(<s0:property name="status">200</s0:property>)");
  // With mustUnderstand and no actor or role, an entry the reader doesn't know makes the read fail
  // with SOAP_MUSTUNDERSTAND. When the entry names another actor or role, it is skipped.
  EXPECT_EQ(c.rc, receiveResponse(s, c.soap12 ? soap12(body, c.header) : soap11(body, c.header), r));
  if (c.rc == 0)
  {
    EXPECT_EQ("status=200;", props(r.property));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schema, Headers,
    ::testing::Values(
        HeaderCase{"plain_entry_skipped", false, R"(<s0:trace>abc<s0:x/></s0:trace>)", 0},
        HeaderCase{"must_understand", false, R"(<s0:trace soap11env:mustUnderstand="1">abc</s0:trace>)",
                   SOAP_MUSTUNDERSTAND},
        HeaderCase{"must_understand_other_actor", false,
                   R"(<s0:trace soap11env:mustUnderstand="1" soap11env:actor="http://example.org/other">abc</s0:trace>)", 0},
        HeaderCase{"must_understand_soap12", true, R"(<s0:trace env:mustUnderstand="true">abc</s0:trace>)",
                   SOAP_MUSTUNDERSTAND},
        HeaderCase{"must_understand_other_role_soap12", true,
                   R"(<s0:trace env:mustUnderstand="true" env:role="http://example.org/other">abc</s0:trace>)", 0}),
    [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

TEST(HeaderRead, MessageWithoutHeaderLeavesNoHeaderRecord)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  ASSERT_EQ(0, receiveResponse(s, soap11(response("")), r));
  // With no Header element in the message, the context holds no header record.
  EXPECT_EQ(nullptr, s->header);
}

// Faults instead of the response. The runtime turns the fault code into the call's number by
// matching it against "SOAP-ENV:..." names, which only resolve when the message itself binds the
// prefix "SOAP-ENV" to the envelope namespace (as this runtime's own servers write it); any
// other prefix gives the number of "other faults", 12. The accessors see the same code in both.
struct FaultCase
{
  const char *name;
  bool soap12;
  const char *env;       // the envelope prefix of the message
  const char *body;      // {E} stands for the envelope prefix
  // Expected return of receiveResponse, i.e. the number of the fault.
  int rc;
  const char *code;      // soap_faultcode after the read
  const char *subcode;   // soap_faultsubcode (SOAP 1.2 only)
  const char *reason;    // soap_faultstring
  const char *detail;    // substring of soap_faultdetail, or null for none
};

class Faults : public ::testing::TestWithParam<FaultCase>
{
};

static std::string text(const char **slot)
{
  // Maps both a null accessor result and a null string to "(none)", so the expectations can
  // compare plain strings.
  return slot && *slot ? *slot : "(none)";
}

TEST_P(Faults, AccessorsSeeTheFaultRead)
{
  const FaultCase &c = GetParam();
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  std::string body = c.body;
  // Every {E} becomes the envelope prefix under test. The same prefix is passed to the envelope
  // helper, so the fault's QNames and the envelope declaration agree.
  for (size_t at; (at = body.find("{E}")) != std::string::npos;)
    body.replace(at, 3, c.env);
  const std::string message = c.soap12 ? soap12(body, "", c.env) : soap11(body, "", c.env);
  EXPECT_EQ(c.rc, receiveResponse(s, message, r));
  EXPECT_EQ(c.code, text(soap_faultcode(s)));
  if (c.subcode)
  {
    EXPECT_EQ(c.subcode, text(soap_faultsubcode(s)));
  }
  EXPECT_EQ(c.reason, text(soap_faultstring(s)));
  std::string detail = text(soap_faultdetail(s));
  // Detail is matched as a substring because the runtime may return it with surrounding white
  // space or markup.
  if (c.detail)
  {
    EXPECT_NE(std::string::npos, detail.find(c.detail)) << detail;
  }
  else
  {
    EXPECT_EQ("(none)", detail);
  }
}

const char *const kServer11 =
    R"(<{E}:Fault><faultcode>{E}:Server</faultcode><faultstring>Napaka strežnika</faultstring>
       <detail><s0:reason code="7">disk full</s0:reason></detail></{E}:Fault>)";
// The subcode is written with the s0 prefix, but the accessor reports it as "ns2:BadOrder", i.e.
// with the table's prefix for that same URI.
const char *const kSender12 =
    R"(<{E}:Fault><{E}:Code><{E}:Value>{E}:Sender</{E}:Value><{E}:Subcode><{E}:Value>s0:BadOrder</{E}:Value></{E}:Subcode></{E}:Code>
       <{E}:Reason><{E}:Text xml:lang="sl">Naročilo ne obstaja</{E}:Text></{E}:Reason><{E}:Detail><s0:order>1</s0:order></{E}:Detail></{E}:Fault>)";

INSTANTIATE_TEST_SUITE_P(
    Schema, Faults,
    ::testing::Values(
        FaultCase{"soap11_server", false, "SOAP-ENV", kServer11, SOAP_SVR_FAULT, "SOAP-ENV:Server", nullptr,
                  "Napaka strežnika", "disk full"},
        FaultCase{"soap11_server_other_prefix", false, "soap11env", kServer11, SOAP_FAULT, "SOAP-ENV:Server", nullptr,
                  "Napaka strežnika", "disk full"},
        FaultCase{"soap11_client_without_detail", false, "SOAP-ENV",
                  R"(<{E}:Fault><faultcode>{E}:Client</faultcode><faultstring>bad reference</faultstring></{E}:Fault>)",
                  SOAP_CLI_FAULT, "SOAP-ENV:Client", nullptr, "bad reference", nullptr},
        // Many servers write the detail as plain text, without a child element.
        FaultCase{"soap11_text_detail", false, "SOAP-ENV",
                  R"(<{E}:Fault><faultcode>{E}:Server</faultcode><faultstring>down</faultstring><detail>Backend &amp; disk</detail></{E}:Fault>)",
                  SOAP_SVR_FAULT, "SOAP-ENV:Server", nullptr, "down", "Backend &amp; disk"},
        FaultCase{"soap11_two_faultstrings_first_kept", false, "SOAP-ENV",
                  R"(<{E}:Fault><faultcode>{E}:Server</faultcode><faultstring>one</faultstring><faultstring>two</faultstring></{E}:Fault>)",
                  SOAP_SVR_FAULT, "SOAP-ENV:Server", nullptr, "one", nullptr},
        FaultCase{"soap12_sender_with_subcode", true, "SOAP-ENV", kSender12, SOAP_CLI_FAULT, "SOAP-ENV:Sender",
                  "ns2:BadOrder", "Naročilo ne obstaja", "<s0:order>1</s0:order>"},
        FaultCase{"soap12_sender_other_prefix", true, "env", kSender12, SOAP_FAULT, "SOAP-ENV:Sender",
                  "ns2:BadOrder", "Naročilo ne obstaja", "<s0:order>1</s0:order>"},
        FaultCase{"soap12_receiver", true, "SOAP-ENV",
                  R"(<{E}:Fault><{E}:Code><{E}:Value>{E}:Receiver</{E}:Value></{E}:Code><{E}:Reason><{E}:Text>down</{E}:Text></{E}:Reason></{E}:Fault>)",
                  SOAP_SVR_FAULT, "SOAP-ENV:Receiver", nullptr, "down", nullptr}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// soap_getfault on its own: which fault elements can be read at all
struct GetFaultCase
{
  const char *name;
  const char *body;
  // Expected return of soap_getfault: 0 for a fault it can read, any other value otherwise.
  int result;
};

class GetFault : public ::testing::TestWithParam<GetFaultCase>
{
};

TEST_P(GetFault, ReturnsZeroOnlyForAReadableFault)
{
  const GetFaultCase &c = GetParam();
  Context s;
  // No header step is taken; none of the bodies below comes with a header.
  std::istringstream in(soap12(c.body));
  s->is = &in;
  ASSERT_EQ(0, soap_begin_recv(s));
  ASSERT_EQ(0, soap_envelope_begin_in(s));
  ASSERT_EQ(0, soap_body_begin_in(s));
  EXPECT_EQ(c.result, soap_getfault(s));
  // A fault record exists exactly when soap_getfault returned 0.
  EXPECT_EQ(c.result == 0, s->fault != nullptr);
  // Clears the stream pointer before `in` goes out of scope.
  s->is = nullptr;
}

// Repeating Reason Text or Code, or a body that holds no Fault at all, counts as unreadable; an
// empty Fault element is readable.
INSTANTIATE_TEST_SUITE_P(
    Schema, GetFault,
    ::testing::Values(
        GetFaultCase{"self_closing", "<env:Fault/>", 0},
        GetFaultCase{"two_reason_texts", R"(<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code>
            <env:Reason><env:Text xml:lang="en">a</env:Text><env:Text xml:lang="sl">b</env:Text></env:Reason></env:Fault>)", 1},
        GetFaultCase{"two_codes", R"(<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Code><env:Value>env:Sender</env:Value></env:Code></env:Fault>)", 1},
        GetFaultCase{"not_a_fault", "<s0:property name=\"a\">1</s0:property>", 1}),
    [](const ::testing::TestParamInfo<GetFaultCase> &i) { return std::string(i.param.name); });

TEST(FaultRead, SelfClosingFaultHasNoMembers)
{
  Context s;
  std::istringstream in(soap11("<soap11env:Fault/>"));
  s->is = &in;
  // The || chain gives 0 only when all three steps return 0.
  ASSERT_EQ(0, soap_begin_recv(s) || soap_envelope_begin_in(s) || soap_body_begin_in(s));
  ASSERT_EQ(0, soap_getfault(s));
  const SOAP_ENV__Fault &f = *s->fault;
  // Every SOAP 1.1 and SOAP 1.2 member stays null when the Fault element has no content.
  EXPECT_TRUE(!f.faultcode && !f.faultstring && !f.faultactor && !f.detail && !f.SOAP_ENV__Code &&
              !f.SOAP_ENV__Reason && !f.SOAP_ENV__Node && !f.SOAP_ENV__Role && !f.SOAP_ENV__Detail);
  s->is = nullptr;
}

} // namespace

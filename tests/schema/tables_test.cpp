// Type tables: allocation by id, deletion, forward-reference copies, defaults, fault records,
// and every class going through the writer and reader dispatch by its type.
#include <gtest/gtest.h>

#include <set>

#include "schema_support.h"

using namespace schematest;

namespace {

// Ids that have no allocator, including negative and far out-of-range ones, give null and leave
// the error at SOAP_OK. The error is reset each round so that a failure on one id cannot pass for
// another.
TEST(Instantiate, TypesThatAreNotMadeGiveNothingAndNoError)
{
  Context s;
  for (int t : {0, 1, 4, 62, 66, 88, 162, 168, -1, 100000})
  {
    s->error = SOAP_OK;
    EXPECT_EQ(nullptr, soap_instantiate(s, t, nullptr, nullptr, nullptr)) << t;
    EXPECT_EQ(SOAP_OK, s->error) << t;
  }
}

TEST(Instantiate, VersionTypeIsAPlainStringEntry)
{
  Context s;
  size_t size = 0;
  // Id 61 gives an empty std::string, yet the context entry records type 60, the id that dispatch
  // uses for std::string, so freeing goes through that entry. size reports the bytes of one
  // object.
  auto *v = static_cast<std::string *>(soap_instantiate(s, 61, nullptr, nullptr, &size));
  ASSERT_NE(nullptr, v);
  EXPECT_TRUE(v->empty());
  EXPECT_EQ(sizeof(std::string), size);
  ASSERT_NE(nullptr, s->clist);
  EXPECT_EQ(60, s->clist->type);
  EXPECT_EQ(v, s->clist->ptr);
}

TEST(Instantiate, CountsGiveArraysThatTheContextFreesAsArrays)
{
  Context s;
  size_t size = 1;
  ns2__PropertyType *one = soap_new_ns2__PropertyType(s, 1);
  ASSERT_NE(nullptr, one);
  // A count, even of 1, is recorded in the context entry, so soap_destroy frees the block as an
  // array.
  EXPECT_EQ(1, s->clist->size);
  EXPECT_EQ(static_cast<struct soap *>(s), one->soap);
  // size starts at 1 so that this check proves the call wrote 0 into it.
  ns2__UserType *none = soap_instantiate_ns2__UserType(s, 0, nullptr, nullptr, &size);
  EXPECT_NE(nullptr, none);
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0, s->clist->size);
  ns2__EventType *three = soap_new_ns2__EventType(s, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<struct soap *>(s), three[i].soap);
  // An xsi:type naming another class does not change what is made.
  auto *p = static_cast<ns2__PropertyType *>(soap_instantiate(s, 13, "ns2:UserType", nullptr, nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(13, p->soap_type());
  // Unregistered objects belong to the caller.
  const struct soap_clist *before = s->clist;
  // This id leaves the context list untouched, as the clist check shows. soap_destroy therefore
  // will not free the object, and the test deletes it itself.
  ns2__OrderType *own = soap_instantiate_ns2__OrderType(s, SOAP_NO_LINK_TO_DELETE, nullptr, nullptr, nullptr);
  EXPECT_EQ(before, s->clist);
  delete own;
  soap_destroy(s); // frees the arrays through the deleter (checked by the sanitizer build)
  EXPECT_EQ(nullptr, s->clist);
}

TEST(Delete, NullObjectIsFineUnknownTypeIsRefused)
{
  Context s;
  // The fields are, in order, next, ptr, type, size and deleter. With a null ptr there is nothing
  // to free and the deleter returns SOAP_OK. With an object and a type the deleter has no case
  // for, it returns SOAP_ERR.
  struct soap_clist entry = {nullptr, nullptr, 13, -1, soap_fdelete};
  EXPECT_EQ(SOAP_OK, soap_fdelete(s, &entry));
  time_t t = 0;
  entry.ptr = &t;
  entry.type = 66;
  EXPECT_EQ(SOAP_ERR, soap_fdelete(s, &entry));
}

TEST(Insert, ListSlotsTakeOnlyTheirElementType)
{
  Context s;
  std::vector<ns2__PropertyType *> list(2, nullptr);
  ns2__PropertyType prop;
  ns2__PropertyType *ptr = &prop;
  // The arguments run: context, type of the value, type of the target, target, index, value. The
  // value is stored only when its type is the target list's element type and the index lies inside
  // the list. The wrong-type and past-the-end calls below leave the list as it was, and the list
  // is not grown.
  soap_finsert(s, 13, 63, &list, 1, &ptr, nullptr);
  EXPECT_EQ(&prop, list[1]);
  EXPECT_EQ(nullptr, list[0]);
  std::string str = "x";
  soap_finsert(s, 60, 63, &list, 0, &str, nullptr);
  EXPECT_EQ(nullptr, list[0]);
  soap_finsert(s, 13, 63, &list, 5, &ptr, nullptr); // past the end: nothing
  EXPECT_EQ(2u, list.size());
  SOAP_ENV__Header h1, h2;
  // Header into header: nothing is asserted, and the call only has to complete.
  soap_finsert(s, 160, 160, &h1, 0, &h2, nullptr);
  std::vector<std::string> strings(1);
  soap_finsert(s, 60, 69, &strings, 0, &str, nullptr);
  EXPECT_EQ("x", strings[0]);
}

TEST(Insert, ClassTargetsAreAssignedMemberByMember)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType from, to;
  ns2__PropertyType p;
  from.version = "1.0";
  from.property = {&p};
  // With a class as the target, the whole object is assigned even though the source type is 0. The
  // copy is shallow, so to and from hold the same property pointer.
  soap_finsert(s, 0, 17, &to, 0, &from, nullptr);
  EXPECT_EQ("1.0", to.version);
  ASSERT_EQ(1u, to.property.size());
  EXPECT_EQ(&p, to.property[0]); // the pointers, not the properties
}

TEST(Defaults, ResetEmptiesWithoutFreeingAndRemembersTheContext)
{
  Context s;
  ns2__GetPinPukCodesRequest r;
  EXPECT_EQ(nullptr, r.soap);
  r.version = "v";
  r.cardSerial = {"a", "b"};
  ns2__PropertyType *kept = soap_new_ns2__PropertyType(s);
  kept->name = "still alive";
  r.property = {kept};
  // soap_default empties every member and records the context, but it does not free what the
  // members pointed to: kept belongs to the context and outlives the reset.
  r.soap_default(s);
  EXPECT_TRUE(r.version.empty() && r.cardSerial.empty() && r.certSerial.empty() && r.property.empty());
  EXPECT_EQ(static_cast<struct soap *>(s), r.soap);
  EXPECT_EQ("still alive", kept->name);

  // soap_alloc uses plain new with no context, so the members take their defaults, soap stays null
  // and the caller must delete the object.
  ns2__EventType *e = ns2__EventType().soap_alloc();
  ASSERT_NE(nullptr, e);
  EXPECT_TRUE(e->eventID == 0 && e->timestamp == 0 && e->user == nullptr && e->comment.empty() && e->soap == nullptr);
  delete e;
  // These ids come from the generated tables; the checks tie the bare numbers used across these
  // tests to their classes.
  EXPECT_EQ(8, xsd__base64Binary().soap_type());
  EXPECT_EQ(12, xsd__hexBinary().soap_type());
  EXPECT_EQ(16, ns2__EnrollPersonalCertificateRequestType().soap_type());
  EXPECT_EQ(17, ns2__EnrollPersonalCertificateResponseType().soap_type());
}

TEST(FaultRecords, Soap11UsesOneCodeSlotAndMakesNoSoap12Records)
{
  Context s;
  // Version 1 is SOAP 1.1, which has a single code slot. faultsubcode returns the same pointer as
  // faultcode, and no Code or Reason record is made.
  s->version = 1;
  const char **code = soap_faultcode(s);
  ASSERT_NE(nullptr, code);
  EXPECT_EQ(nullptr, *code);
  EXPECT_EQ(code, soap_faultsubcode(s));
  EXPECT_EQ(nullptr, s->fault->SOAP_ENV__Code);
  EXPECT_EQ(nullptr, s->fault->SOAP_ENV__Reason);
  const char **detail = soap_faultdetail(s);
  ASSERT_NE(nullptr, detail);
  EXPECT_EQ(detail, soap_faultdetail(s));
  EXPECT_NE(nullptr, s->fault->detail);
}

TEST(FaultRecords, Soap12MakesCodeReasonAndSubcodeOnDemand)
{
  Context s;
  s->version = 2;
  const char **code = soap_faultcode(s);
  ASSERT_NE(nullptr, s->fault);
  ASSERT_NE(nullptr, s->fault->SOAP_ENV__Code);
  ASSERT_NE(nullptr, s->fault->SOAP_ENV__Reason);
  EXPECT_EQ(const_cast<const char **>(&s->fault->SOAP_ENV__Code->SOAP_ENV__Value), code);
  EXPECT_EQ(nullptr, *code);
  // soap_fault_subcode only looks, and it returns null while no subcode exists. soap_faultsubcode
  // creates the record and returns its value slot.
  EXPECT_EQ(nullptr, soap_fault_subcode(s)); // the look-only form makes nothing
  const char **sub = soap_faultsubcode(s);
  ASSERT_NE(nullptr, s->fault->SOAP_ENV__Code->SOAP_ENV__Subcode);
  EXPECT_EQ(const_cast<const char **>(&s->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value), sub);
  EXPECT_EQ(const_cast<const char **>(&s->fault->SOAP_ENV__Reason->SOAP_ENV__Text), soap_faultstring(s));
  soap_faultdetail(s);
  EXPECT_NE(nullptr, s->fault->SOAP_ENV__Detail);
  // In SOAP 1.2 the detail goes into SOAP_ENV__Detail, and the 1.1 detail member stays null.
  EXPECT_EQ(nullptr, s->fault->detail);
}

TEST(FaultRecords, SetFaultFillsThemAndDestroyStartsAfresh)
{
  Context s;
  s->version = 1;
  s->error = SOAP_TCP_ERROR;
  // soap_set_fault turns the error held in s->error into a fault code in the SOAP-ENV namespace
  // and a fault string.
  soap_set_fault(s);
  ASSERT_NE(nullptr, *soap_faultcode(s));
  EXPECT_EQ(0u, std::string(*soap_faultcode(s)).find("SOAP-ENV:"));
  EXPECT_NE(nullptr, soap_fault_string(s));
  // soap_destroy drops the fault record, and the next getter makes a new one with an empty code.
  soap_destroy(s);
  EXPECT_EQ(nullptr, s->fault);
  const char **code = soap_faultcode(s);
  ASSERT_NE(nullptr, code);
  EXPECT_EQ(nullptr, *code);
}

// Every type id from 14 to 59 is one class with its own XML type name: written by the writer
// dispatch with its type, it is read back by the reader dispatch as the same type. (A property
// never carries an xsi:type.)
TEST(Dispatch, EveryClassRoundTripsThroughItsXmlTypeName)
{
  // The set is seeded with the property's name because a property is written without xsi:type (see
  // the block below), so the loop cannot collect it. Ids 14 to 59 are 46 classes, and 46 new names
  // plus this one give the 47 checked at the end.
  std::set<std::string> names = {"ns2:PropertyType"};
  {
    Context s;
    ns2__PropertyType p;
    EXPECT_EQ("<item name=\"\"></item>", bodyOf(sendMessage(s, [&] { return soap_putelement(s, &p, "item", -1, 13); })));
  }
  for (int t = 14; t <= 59; ++t)
  {
    Context s;
    void *object = soap_instantiate(s, t, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, object) << t;
    std::string body = bodyOf(sendMessage(s, [&] { return soap_putelement(s, object, "item", -1, t); }));
    // a + 10 skips the ten characters xsi:type=" so that name starts at the type name itself.
    size_t a = body.find("xsi:type=\""), b = body.find('"', a + 10);
    ASSERT_NE(std::string::npos, a) << body;
    std::string name = body.substr(a + 10, b - a - 10);
    EXPECT_EQ(0u, name.find("ns2:")) << name;
    EXPECT_TRUE(names.insert(name).second) << name;

    int type = -1;
    void *read = nullptr;
    // substr(5) drops the five characters <item so that the ns2 and xsi declarations can be placed
    // after the tag name. The written body has no declarations of its own because the envelope
    // carried them.
    std::string xml = "<item xmlns:ns2=\"{NS2}\" xmlns:xsi=\"{XSI}\"" + body.substr(5);
    EXPECT_EQ(0, readXml(s, xml, [&] { return (read = soap_getelement(s, nullptr, &type)) != nullptr; })) << xml;
    // The tag item matches no class, so only the xsi:type can have chosen the reported type.
    EXPECT_EQ(t, type) << xml;
  }
  EXPECT_EQ(47u, names.size());
}

struct DispatchCase
{
  const char *name;
  const char *xml;
  int type;  // chosen type id, or -1 when nothing is read
  int error; // context error after the dispatch
};

class DispatchBy : public ::testing::TestWithParam<DispatchCase>
{
};

TEST_P(DispatchBy, NameOrXsiType)
{
  const DispatchCase &c = GetParam();
  Context s;
  int type = -1;
  void *read = nullptr;
  // readXml's result is ignored here; the failing cases are judged by the error left in the
  // context and by read staying null.
  readXml(s, c.xml, [&] { return (read = soap_getelement(s, nullptr, &type)) != nullptr; });
  EXPECT_EQ(c.error, s->error);
  if (c.type >= 0)
  {
    EXPECT_NE(nullptr, read);
    EXPECT_EQ(c.type, type);
  }
  else
  {
    EXPECT_EQ(nullptr, read);
  }
}

// In xsi_type_wins_over_name the tag names a known class, but the unknown xsi:type makes the
// dispatch read nothing and report SOAP_TAG_MISMATCH. In value_that_does_not_convert the xsi:type
// is known, but its text fails to convert, which gives SOAP_TYPE.
INSTANTIATE_TEST_SUITE_P(
    Schema, DispatchBy,
    ::testing::Values(
        DispatchCase{"xsi_string_reads_std_string", R"(<a xmlns:xsi="{XSI}" xmlns:xsd="{XSD}" xsi:type="xsd:string">t</a>)", 60, 0},
        DispatchCase{"name_of_a_class", R"(<n:UserType xmlns:n="{NS2}"><n:userID>1</n:userID></n:UserType>)", 20, 0},
        DispatchCase{"xsi_type_wins_over_name", R"(<n:UserType xmlns:n="{NS2}" xmlns:xsi="{XSI}" xsi:type="n:Nothing"/>)", -1, SOAP_TAG_MISMATCH},
        DispatchCase{"unknown_name", R"(<n:Whatever xmlns:n="{NS2}"/>)", -1, SOAP_TAG_MISMATCH},
        DispatchCase{"qname_gives_the_text", R"(<a xmlns:xsi="{XSI}" xmlns:xsd="{XSD}" xsi:type="xsd:QName">xsd:int</a>)", 6, 0},
        DispatchCase{"value_that_does_not_convert", R"(<a xmlns:xsi="{XSI}" xmlns:xsd="{XSD}" xsi:type="xsd:int">x1</a>)", -1, SOAP_TYPE}),
    [](const ::testing::TestParamInfo<DispatchCase> &i) { return std::string(i.param.name); });

// Ids and references count in SOAP messages only. The element after the order has a name that
// matches nothing; the dispatch reads it as a user because the reference gave its id that type.
TEST(Dispatch, IdKnownFromAReferenceSelectsItsTypeWhateverTheName)
{
  Context s;
  ns2__OrderType order;
  const char *body = R"(<s0:OrderType><s0:order>1</s0:order><s0:user href="#u"/></s0:OrderType>
      <s0:nothingLikeAUser id="u"><s0:userID>5</s0:userID><s0:firstName>Jan</s0:firstName></s0:nothingLikeAUser>)";
  // The order's user member holds only an href. The element carrying id u comes later and is read
  // into that member as a user.
  ASSERT_EQ(0, receive(s, soap11(body), order, "ns2:OrderType"));
  ASSERT_NE(nullptr, order.user);
  EXPECT_EQ(20, order.user->soap_type());
  EXPECT_EQ(5, order.user->userID);
  EXPECT_EQ("Jan", order.user->firstName);
}

// A class with every member kind survives a write and a read.
TEST(RoundTrip, NestedClassesListsBinariesAndTimes)
{
  Context s;
  ns2__GetPinPukCodesResponse out;
  out.version = "2";
  ns2__PinPukCodeType *code = soap_new_ns2__PinPukCodeType(s);
  // These are static so the binaries, string and time stay valid during the write; the objects
  // only hold pointers to them.
  static unsigned char pin[] = {1, 2, 0xAB}, puk[] = {0};
  code->pin.__ptr = pin;
  code->pin.__size = 3;
  code->puk.__ptr = puk;
  code->puk.__size = 1;
  static std::string serial = "S-1";
  code->cardSerial = &serial;
  code->certSerial = {"c1", "c2"};
  ns2__UserType *u = soap_new_ns2__UserType(s);
  u->userID = 3;
  u->firstName = "Špela";
  static time_t when = 1700000000;
  u->creationTime = &when;
  // Each list holds the same pointer twice, and the read gives back two entries, as checked below.
  code->user = {u, u};
  code->creationTime = 1600000000;
  out.pinPukCode = {code, code};
  out.property = {soap_new_ns2__PropertyType(s)};
  out.property[0]->name = "status";
  out.property[0]->__item = "200";

  std::string body = bodyOf(sendMessage(s, [&] { return out.soap_put(s, "ns2:r", nullptr); }));
  ns2__GetPinPukCodesResponse in;
  in.soap_default(s);
  // substr(6) drops the six characters <ns2:r so that the ns2 declaration can be placed after the
  // tag name.
  ASSERT_EQ(0, readXml(s, "<ns2:r xmlns:ns2=\"{NS2}\"" + body.substr(6), [&] { return in.soap_in(s, "ns2:r", nullptr); }));
  EXPECT_EQ("2", in.version);
  ASSERT_EQ(2u, in.pinPukCode.size());
  const ns2__PinPukCodeType &c = *in.pinPukCode[1];
  ASSERT_EQ(3, c.pin.__size);
  EXPECT_EQ(0xAB, c.pin.__ptr[2]);
  EXPECT_EQ(1, c.puk.__size);
  ASSERT_NE(nullptr, c.cardSerial);
  EXPECT_EQ("S-1", *c.cardSerial);
  EXPECT_EQ((std::vector<std::string>{"c1", "c2"}), c.certSerial);
  ASSERT_EQ(2u, c.user.size());
  EXPECT_EQ("Špela", c.user[1]->firstName);
  ASSERT_NE(nullptr, c.user[1]->creationTime);
  EXPECT_EQ(when, *c.user[1]->creationTime);
  EXPECT_EQ(1600000000, c.creationTime);
  EXPECT_EQ("status=200;", props(in.property));
}

} // namespace

namespace {

// A fault that this side writes (as the runtime's server side does) reads back the same.
TEST(FaultRecords, WrittenFaultReadsBack)
{
  Context s;
  std::string message = sendMessage(s, [&] {
    // The string holds an & and non-ASCII letters, so the round trip checks both escaping and
    // UTF-8. The detail is given as XML text.
    soap_sender_fault(s, "Napačna referenca & geslo", "<d:info xmlns:d=\"urn:d\">17</d:info>");
    // soap_serializefault runs before soap_putfault, the same serialize-then-put order that the
    // writes in these tests use.
    soap_serializefault(s);
    return soap_putfault(s);
  });
  ASSERT_NE(std::string::npos, message.find("<faultcode>SOAP-ENV:Client</faultcode>")) << message;
  Context r;
  ns2__EnrollPersonalCertificateResponseType response;
  // A Client fault in the answer gives SOAP_CLI_FAULT, and the fault string and detail can be read
  // from the receiving context.
  EXPECT_EQ(SOAP_CLI_FAULT, receiveResponse(r, message, response));
  EXPECT_STREQ("Napačna referenca & geslo", *soap_faultstring(r));
  ASSERT_NE(nullptr, soap_fault_detail(r));
  EXPECT_NE(nullptr, std::strstr(soap_fault_detail(r), ">17</d:info>"));
}

} // namespace

// Every cut and many single damaged bytes of a rich answer: each read ends in a result code or
// an object, and the context reads the intact answer afterwards (the sanitizer build checks the
// memory on the way).
#include <gtest/gtest.h>

#include "schema_support.h"

using namespace schematest;

namespace {

// References in both directions, a header, white space and skipped content.
const std::string kRich = soap11(
    R"(<tns:enrollPersonalCertificateResponse>
      <s0:property href="#later"/>
      <s0:version>1.0</s0:version>
      <s0:property id="early" name="status">200</s0:property>
      <s0:property href="#early"/>
      <s0:unknown a="1"><s0:deep>x</s0:deep></s0:unknown>
      <s0:property name="certificate">MIIBdzCCAR2g
AwIBAgIBAQ==</s0:property>
    </tns:enrollPersonalCertificateResponse>
    <s0:property id="later" name="message">Izdano &amp; shranjeno</s0:property>)",
    R"(<s0:trace>t</s0:trace>)");

const char *const kRichProperties =
    "message=Izdano & shranjeno;status=200;status=200;certificate=MIIBdzCCAR2g\nAwIBAgIBAQ==;";

TEST(Damage, IntactAnswerReads)
{
  Context s;
  ns2__EnrollPersonalCertificateResponseType r;
  ASSERT_EQ(0, receiveResponse(s, kRich, r));
  EXPECT_EQ("1.0", r.version);
  EXPECT_EQ(kRichProperties, props(r.property));
}

TEST(Damage, EveryCutBeforeTheEnvelopeEndFails)
{
  const size_t end = kRich.find("</soap11env:Envelope>") + std::string("</soap11env:Envelope>").size();
  Context s;
  for (size_t n = 0; n < end; ++n)
  {
    ns2__EnrollPersonalCertificateResponseType r;
    EXPECT_NE(0, receiveResponse(s, kRich.substr(0, n), r)) << "cut at " << n;
    soap_destroy(s);
    soap_end(s);
  }
}

TEST(Damage, SingleDamagedBytesLeaveTheContextUsable)
{
  const char replacements[] = {'<', '>', '"', '#', '/', '\0', '\xff'};
  Context s;
  size_t failed = 0, read = 0;
  for (size_t at = 0; at < kRich.size(); ++at)
    for (char c : replacements)
    {
      if (kRich[at] == c)
        continue;
      std::string damaged = kRich;
      damaged[at] = c;
      {
        ns2__EnrollPersonalCertificateResponseType r;
        (receiveResponse(s, damaged, r) ? failed : read)++;
      }
      soap_destroy(s);
      soap_end(s);
      ns2__EnrollPersonalCertificateResponseType intact;
      ASSERT_EQ(0, receiveResponse(s, kRich, intact)) << "after damage at " << at;
      ASSERT_EQ(kRichProperties, props(intact.property)) << "after damage at " << at;
      soap_destroy(s);
      soap_end(s);
    }
  // Both outcomes occur: damage inside text is read, damage to the markup is refused.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(read, 0u);
}

} // namespace

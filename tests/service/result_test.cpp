// The answer's properties turned into a result code and message, without a network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CertificateServer.h"

// The test can refuse the runtime a context: CertificateServer.cpp's call of soap_new2 is
// linked to this wrapper (see CMakeLists.txt).
#define WRAPPED_SOAP_NEW soap_versioning_ext(__wrap_soap_new, GSOAP_VERSION)
#define REAL_SOAP_NEW soap_versioning_ext(__real_soap_new, GSOAP_VERSION)
static bool g_refuseContext = false;
extern "C" struct soap *REAL_SOAP_NEW(soap_mode, soap_mode);
extern "C" struct soap *WRAPPED_SOAP_NEW(soap_mode input, soap_mode output)
{
  return g_refuseContext ? nullptr : REAL_SOAP_NEW(input, output);
}

namespace {

std::string logText()
{
  std::ifstream in(std::string(getenv("SANDIVO_PREFIX")) + "/drive_c/Temp/trelvik.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ResultTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The log is written where the program's start-up has made its folder.
    std::filesystem::create_directories(std::string(getenv("SANDIVO_PREFIX")) + "/drive_c/Temp");
  }
};

TEST_F(ResultTest, StatusAndMessageOfAnAnswer)
{
  struct Case
  {
    PropertyMap answer;
    int code;
    const char *message;  // the caller passes "before"
  } cases[] = {
      {{{"status", "200"}, {"message", "OK"}}, -200, "OK"},
      {{{"status", "200"}}, -200, "before"},
      {{{"status", "200"}, {"message", ""}}, -200, "before"},
      {{{"status", " 101"}}, -101, "before"},
      {{{"status", "103 later"}}, -103, "before"},
      {{{"status", "abc"}, {"message", "x"}}, 0, "x"},
      {{{"status", ""}, {"message", "x"}}, 0, "before"},
      {{{"message", "x"}}, 0, "before"},
      {{}, 0, "before"},
  };
  CCertificateServer server("https://localhost:1/");
  for (const Case &c : cases)
  {
    std::string message = "before";
    EXPECT_EQ(server.getResult(c.answer, message), c.code);
    EXPECT_EQ(message, c.message);
  }
}

// A status is read as the platform's atoi reads it, whatever its size; only the one number
// whose negative is no int becomes the unknown result. The message stays the server's.
TEST_F(ResultTest, StatusOfAnySizeIsNegatedAndTheMessageKept)
{
  struct Case
  {
    const char *status;
    int code;
  } cases[] = {
      {"999", -999},
      {"1000", -1000},
      {"5000", -5000},
      {"-101", 101},
      {"+24", -24},
      {"\t\n 0000000000000000000200", -200},
      {"2147483647", -2147483647},
      {"-2147483647", 2147483647},
      // Beyond the int range atoi gives INT_MAX or INT_MIN.
      {"2147483648", -2147483647},
      {"99999999999999999999999", -2147483647},
      {"-2147483648", -1000},
      {"-99999999999999999999999", -1000},
  };
  CCertificateServer server("https://localhost:1/");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.status);
    std::string message = "before";
    EXPECT_EQ(server.getResult(PropertyMap{{"status", c.status}, {"message", "m"}}, message),
              c.code);
    EXPECT_EQ(message, "m");
  }
}

// The runtime's error numbers are the result as they are, whatever their value.
TEST_F(ResultTest, RuntimeErrorNumbersPassUnchanged)
{
  CCertificateServer server("https://localhost:1/");
  for (int error : {-1, 28, 503, 65536, 2147483647, -2147483647 - 1})
  {
    SCOPED_TRACE(error);
    server.m_soap->error = error;
    std::string message;
    EXPECT_EQ(server.getResult(PropertyMap{{"status", "200"}}, message), error);
  }
}

TEST_F(ResultTest, LongServerMessageIsCutWithAMark)
{
  CCertificateServer server("https://localhost:1/");
  struct Case
  {
    std::string text;
    size_t kept;  // bytes of the text kept before the mark
  } cases[] = {
      {std::string(CERTIFICATE_SERVER_MESSAGE_MAX, 'a'), CERTIFICATE_SERVER_MESSAGE_MAX},
      {std::string(50000, 'a'), CERTIFICATE_SERVER_MESSAGE_MAX},
      // A two-byte character across the limit is dropped whole.
      {std::string(CERTIFICATE_SERVER_MESSAGE_MAX - 1, 'a') + "\xC5\xA1" + "bbb",
       CERTIFICATE_SERVER_MESSAGE_MAX - 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text.size());
    std::string message;
    EXPECT_EQ(server.getResult(PropertyMap{{"status", "101"}, {"message", c.text}}, message),
              -101);
    EXPECT_EQ(message.compare(0, c.kept, c.text, 0, c.kept), 0);
    if (c.kept == c.text.size())
    {
      EXPECT_EQ(message, c.text);
    }
    else
    {
      EXPECT_EQ(message.substr(c.kept),
                " [... cut, " + std::to_string(c.text.size()) + " bytes in all]");
    }
  }
}

// Reading an answer writes nothing to the log: the workflow logs what it makes of the result.
TEST_F(ResultTest, ReadingAnAnswerWritesNoLogLine)
{
  const PropertyMap answers[] = {
      {{"status", "200"}, {"message", "Issued"}},
      {{"status", "200"}, {"certificate", "MII*not-base64*"}},
      {{"status", "-2147483648"}, {"message", "x"}},
      {{"status", "101"}, {"message", std::string(50000, 'a')}},
  };
  CCertificateServer server("https://localhost:1/");
  const std::string before = logText();
  for (const PropertyMap &answer : answers)
  {
    std::string message;
    server.getResult(answer, message);
  }
  EXPECT_EQ(logText(), before);
}

TEST_F(ResultTest, ContextThatCannotBeMadeIsAnErrorResult)
{
  g_refuseContext = true;
  CCertificateServer *made = nullptr;
  EXPECT_NO_THROW(made = new CCertificateServer("https://localhost:1/"));
  g_refuseContext = false;
  ASSERT_NE(made, nullptr);
  CCertificateServer &server = *made;
  EXPECT_EQ(server.m_soap, nullptr);
  server.setupTls();
  std::vector<ns2__PropertyType *> properties;
  server.toProperties({{"password", "p"}}, properties);
  EXPECT_TRUE(properties.empty());
  ns2__EnrollPersonalCertificateRequestType request;
  ns2__EnrollPersonalCertificateResponseType response;
  EXPECT_EQ(server.enrollPersonalCertificate(&request, &response), SOAP_EOM);
  std::string message;
  EXPECT_EQ(server.getResult(response.property, message), SOAP_EOM);
  EXPECT_EQ(message.rfind("Error 20 fault: ", 0), 0u) << message;
  delete made;
}

TEST_F(ResultTest, PropertiesRoundTripInNameOrderAndLastDuplicateWins)
{
  CCertificateServer server("https://localhost:1/");
  PropertyMap map;
  map["request"] = "R";
  map["reference"] = "1234";
  map["password"] = "p";
  std::vector<ns2__PropertyType *> properties;
  server.toProperties(map, properties);
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties[0]->name, "password");
  EXPECT_EQ(properties[1]->name, "reference");
  EXPECT_EQ(properties[2]->name, "request");
  EXPECT_EQ(properties[2]->__item, "R");

  // A second "password", and an element the reader could not fill.
  std::vector<ns2__PropertyType *> more;
  server.toProperties({{"password", "q"}}, more);
  properties.push_back(more[0]);
  properties.push_back(nullptr);
  PropertyMap back;
  fromProperties(properties, back);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(back["password"], "q");
  EXPECT_EQ(back["reference"], "1234");
}

}  // namespace

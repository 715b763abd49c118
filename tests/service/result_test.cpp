// The answer's properties turned into a result code and message, without a network.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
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
    mkdir((std::string(getenv("SANDIVO_PREFIX")) + "/drive_c/Temp").c_str(), 0700);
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

// Statuses are read with their range checked: whatever does not fit is the one unknown result,
// which the workflow shows as a system error; nothing on the way overflows.
TEST_F(ResultTest, StatusOutsideTheRangeIsTheUnknownResult)
{
  struct Case
  {
    const char *status;
    int code;
  } cases[] = {
      {"999", -999},
      {"-101", 101},
      {"+24", -24},
      {"\t\n 0000000000000000000200", -200},
      {"1000", CERTIFICATE_SERVER_UNKNOWN_RESULT},
      {"-1000", CERTIFICATE_SERVER_UNKNOWN_RESULT},
      {"-2147483648", CERTIFICATE_SERVER_UNKNOWN_RESULT},
      {"2147483648", CERTIFICATE_SERVER_UNKNOWN_RESULT},
      {"99999999999999999999999", CERTIFICATE_SERVER_UNKNOWN_RESULT},
  };
  CCertificateServer server("https://localhost:1/");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.status);
    std::string message = "before";
    EXPECT_EQ(server.getResult(PropertyMap{{"status", c.status}, {"message", "m"}}, message),
              c.code);
    if (c.code == CERTIFICATE_SERVER_UNKNOWN_RESULT)
    {
      EXPECT_NE(message.find(c.status), std::string::npos) << message;
    }
  }

  // The runtime's error numbers pass unchanged; a number it does not document does not.
  for (int error : {SOAP_EOF, 28, 503, 0xFFFF + 1, INT_MIN, INT_MIN + 1})
  {
    SCOPED_TRACE(error);
    server.m_soap->error = error;
    std::string message;
    const int expected = error >= SOAP_EOF && error <= 0xFFFF ? error
                                                              : CERTIFICATE_SERVER_UNKNOWN_RESULT;
    EXPECT_EQ(server.getResult(PropertyMap{}, message), expected);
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

// A success without a certificate the workflow can use tells the log what came instead.
TEST_F(ResultTest, SuccessWithoutAUsableCertificateIsLogged)
{
  struct Case
  {
    const char *certificate;  // null: no such property
    bool logged;
  } cases[] = {
      {nullptr, true},
      {"", true},
      {"MII*not-base64*", true},
      {"AAEC", true},      // decodes, but to no DER structure
      {"MAQBAg==", true},  // a SEQUENCE that claims more than it holds
      {"MAA=", false},     // an (empty) SEQUENCE of exactly its length
      {"MIIBAA" "AAAA", true},
  };
  CCertificateServer server("https://localhost:1/");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.certificate != nullptr ? c.certificate : "(none)");
    PropertyMap answer{{"status", "200"}, {"message", "Issued"}};
    if (c.certificate != nullptr)
      answer["certificate"] = c.certificate;
    const size_t before = logText().size();
    std::string message;
    EXPECT_EQ(server.getResult(answer, message), -200);
    const std::string added = logText().substr(before);
    if (c.logged)
    {
      EXPECT_NE(added.find("enrollPersonalCertificate(): -200 without a usable certificate ("),
                std::string::npos)
          << added;
      EXPECT_NE(added.find(std::to_string(c.certificate ? strlen(c.certificate) : 0) +
                           " characters of certificate, 0 bytes received): Issued"),
                std::string::npos)
          << added;
    }
    else
    {
      EXPECT_EQ(added, "");
    }
  }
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

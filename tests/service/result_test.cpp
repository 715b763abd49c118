// The answer's properties turned into a result code and message, without a network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertificateServer.h"

namespace {

TEST(ResultTest, StatusAndMessageOfAnAnswer)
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

TEST(ResultTest, PropertiesRoundTripInNameOrderAndLastDuplicateWins)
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

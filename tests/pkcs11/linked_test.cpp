// A program linked against our PKCS#11 module, as the application is: the module's exports are
// then global in the process, and the middleware's module must still reach its own functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pkcs11_exports.h"
#include "softhsm_token.h"

TEST(LinkedModule, ForwardsToTheMiddlewareWhenItsExportsAreGlobal) {
  ASSERT_TRUE(
      softhsm_fixture::makeToken(std::string(std::getenv("SANDIVO_TEST_TMP")) + "/softhsm"));
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(softhsm_fixture::kModule));
  ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
  CK_ULONG count = 0;
  EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);  // the fixture token and SoftHSM2's free slot
  CK_INFO info{};
  EXPECT_EQ(C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(info.manufacturerID), 7), "SoftHSM");
  EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
}

// Gives each test its own empty SANDIVO_PREFIX below the program's temporary folder, so that
// files, folders and hives of one test are never seen by the next.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class FreshPrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char *tmp = std::getenv("SANDIVO_TEST_TMP");
    ASSERT_NE(tmp, nullptr) << "run through tests/run_isolated.sh";
    prefix_ = std::string(tmp) + "/" + info->test_suite_name() + "." + info->name();
    // Installed, as the program's start leaves it: the prefix with its drive C:.
    ASSERT_EQ(::mkdir(prefix_.c_str(), 0700), 0) << prefix_;
    ASSERT_EQ(::mkdir((prefix_ + "/drive_c").c_str(), 0700), 0) << prefix_;
    ASSERT_EQ(::setenv("SANDIVO_PREFIX", prefix_.c_str(), 1), 0);
  }
  const std::string &prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

// The whole content of a host file; empty when it cannot be read.
inline std::string readHostFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

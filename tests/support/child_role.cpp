#include "child_role.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace {

const char kFlag[] = "--sandivo-child-role=";

std::map<std::string, int (*)()> &roles()
{
    static std::map<std::string, int (*)()> registered;
    return registered;
}

// The role this process was started in, from its own command line; empty for the tests.
std::string roleAsked()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string prefix = kFlag;
    for (size_t at = 0; at < line.size(); at = line.find('\0', at) + 1) {
        const std::string argument = line.c_str() + at;
        if (argument.compare(0, prefix.size(), prefix) == 0)
            return argument.substr(prefix.size());
        if (line.find('\0', at) == std::string::npos)
            break;
    }
    return std::string();
}

// Runs the role, if one was asked for, before any test, and ends the process with it.
class RoleRunner : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string name = roleAsked();
        if (name.empty())
            return;
        const auto role = roles().find(name);
        if (role == roles().end()) {
            std::fprintf(stderr, "this test program has no child role %s\n", name.c_str());
            std::exit(127);
        }
        std::exit(role->second());
    }
};

}  // namespace

namespace child_role {

bool add(const char *name, int (*role)())
{
    static ::testing::Environment *const runner = ::testing::AddGlobalTestEnvironment(new RoleRunner);
    (void)runner;
    roles()[name] = role;
    return true;
}

std::vector<std::string> command(const std::string &name)
{
    return {"/proc/self/exe", kFlag + name};
}

}  // namespace child_role

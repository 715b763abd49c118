// A test's child process: this test program started again to play one part of a test (another
// copy of the program at work, a pickup on a full disk) instead of running its tests.
//
//   SANDIVO_CHILD_ROLE(OtherCopy)
//   {
//       ...              // the role; what it returns is the process's exit code
//       return 0;
//   }
//
//   fixture::Child copy(child_role::command("OtherCopy"), log);   // in a process of its own
//
// The role runs once GoogleTest has started, in the place of the tests. So no test needs to be
// a disabled one in order to be started only as a child, and a disabled test always means one
// that someone switched off.
#pragma once

#include <string>
#include <vector>

namespace child_role {

// Registers `role` under `name`; true.
bool add(const char *name, int (*role)());
// The command that starts this test program in the role `name`.
std::vector<std::string> command(const std::string &name);

}  // namespace child_role

#define SANDIVO_CHILD_ROLE(name)                                                                     \
    static int sandivoChildRole_##name();                                                            \
    static const bool sandivoChildRoleAdded_##name = ::child_role::add(#name, &sandivoChildRole_##name); \
    static int sandivoChildRole_##name()

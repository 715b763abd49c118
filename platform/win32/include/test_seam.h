// Marks a function that only a test library defines. The program declares it and calls it only
// when its address is not null; in the program's own link nothing defines it, the reference
// resolves to null, and the seam costs one test of a constant address.
//
//   extern "C" DWORD someTestHook() SANDIVO_TEST_SEAM;
//   DWORD value = someTestHook != NULL ? someTestHook() : 0;
//
// A test library that defines the function must be pulled into the test's link: by a call of
// another function of the same object file, or by the linker's --undefined.
#pragma once

#define SANDIVO_TEST_SEAM __attribute__((weak))

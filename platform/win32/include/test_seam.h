// Marks a function that only a test library defines. The program declares it and calls it only
// when its address is not null; in the program's own link nothing defines it, the reference
// resolves to null, and the seam costs one test of a constant address.
//
//   extern "C" DWORD someTestHook() SANDIVO_TEST_SEAM;
//   DWORD value = someTestHook != NULL ? someTestHook() : 0;
//
// The reference is hidden: it is settled when the program or module is linked and never enters
// its dynamic symbol table, so no preloaded library, nor any other library of a host process
// that loads our module, can supply the function and turn the seam on. For the same reason a
// test's definition counts only inside the one linked object that holds it: a test library that
// defines the function must be pulled into the test's own link (by a call of another function of
// the same object file, or by the linker's --undefined), and it reaches the code linked there,
// not a shared module the test loads.
#pragma once

#define SANDIVO_TEST_SEAM __attribute__((weak, visibility("hidden")))

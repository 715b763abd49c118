// The platform's main header: base types and the system functions this program calls.
#pragma once

#include "win32_types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

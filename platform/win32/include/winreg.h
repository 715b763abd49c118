// The registry calls are declared in windows.h; this header exists for code that names it.
#pragma once
#include "windows.h"

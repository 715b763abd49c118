// Low-level run-time calls that take a platform path (translated like every path here).
#pragma once

#include "windows.h"

// mode: 0 existence, 2 write, 4 read, 6 read and write. 0 or -1 with errno.
int _access(const char *path, int mode);
int _unlink(const char *path);

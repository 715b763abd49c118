// Directory calls of the run-time library that take a platform path.
#pragma once

#include "windows.h"

// Creates one directory (0700 on this host). 0, or -1 with errno (EEXIST, ENOENT...).
int _mkdir(const char *path);
int _rmdir(const char *path);
int _chdir(const char *path);
// The current directory in host form; a null buffer gets one from malloc.
char *_getcwd(char *buffer, int maxlen);

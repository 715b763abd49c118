// Low-level run-time calls: those that take a platform path (translated like every path here)
// and those on a file's descriptor.
#pragma once

#include "windows.h"

#include <stdio.h>

// mode: 0 existence, 2 write, 4 read, 6 read and write. 0 or -1 with errno.
int _access(const char *path, int mode);
int _unlink(const char *path);
// Writes the file's data that the system still holds in memory to the disk. 0, or -1 with
// errno (EBADF, EIO, ENOSPC...).
int _commit(int fd);
// Makes the file `size` bytes long: cut, or grown with zeros. 0, or the error code (also in
// errno).
int _chsize_s(int fd, long long size);
// The descriptor under a stream (declared in stdio.h on the platform, whose header this host
// keeps as it is).
int _fileno(FILE *stream);

// Names on the disk: a file that has been flushed is only found again after a power cut when the
// folder's entry for it has reached the disk as well.
#pragma once

#include <afx.h>

// Writes the folder's entries (names made, moved or removed in it) to the disk. Empty on
// success, else the log text of the failed step with its error code.
CString flushFolder(const CString &folder);

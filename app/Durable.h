// Files on the disk, not in a cache: once the server has issued a certificate, a copy may go
// only after the copy that stays has reached the disk, and a file that has been flushed is only
// found again after a power cut when its folder's entry has reached the disk as well. Each
// function returns an empty text on success, else the log text of the failed step with its
// error code ("fwrite(<path>): 28").
#pragma once

#include <afx.h>
#include <windows.h>

// Writes `size` bytes as the whole file at `path` and flushes them to the disk, every step
// checked. Into a reservation (space taken on the disk beforehand) the bytes are written without
// emptying the file first, so that the space taken serves, and the file is then cut to them.
CString writeToDisk(const CString &path, const BYTE *data, DWORD size, bool intoReservation);
// Writes what the system still holds of the file at `path` to the disk.
CString flushFile(const CString &path);
// The folder that holds the file at `path`: everything before its last backslash or slash, with
// that separator kept for a root ("\", "/", "C:\"); "." for a bare name.
CString folderOf(const CString &path);
// Writes the folder's entries (names made, moved or removed in it) to the disk.
CString flushFolder(const CString &folder);

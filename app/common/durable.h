// Files on the disk, not in a cache: once the server has issued a certificate, a copy may go
// only after the copy that stays has reached the disk, and a file that has been flushed is only
// found again after a power cut when its folder's entry has reached the disk as well.
//
// The functions that act on the disk return an empty text on success, else the log text of the
// failed step with its path and error code ("fwrite(<path>): 28").
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// The log text of a step that failed on the file at `path`: "<step>(<path>): <error>".
std::string failedStep(const char *step, const char *path, long error);

// Writes `size` bytes as the whole file at `path` and flushes them to the disk, every step
// checked. Into a reservation (space taken on the disk beforehand) the bytes are written without
// emptying the file first, so that the space taken serves, and the file is then cut to them.
std::string writeToDisk(const char *path, const BYTE *data, DWORD size, bool intoReservation);
// Ends the writing of an open stream: what it buffers goes to the file, the file to the disk,
// and the stream is closed, every step checked. `path` names the file in the text of a failed
// step. The stream is closed in every case.
std::string closeOnDisk(FILE *file, const char *path);
// Writes what the system still holds of the file at `path` to the disk.
std::string flushFile(const char *path);
// Writes the folder's entries (names made, moved or removed in it) to the disk.
std::string flushFolder(const char *folder);
// Makes the folder with every missing parent, and writes the entry of each folder it made to
// the disk in that folder's parent, so that after a power cut the folder is found where it was
// made.
std::string makeFolderOnDisk(const char *folder);

// The folder that holds the file at `path`: everything before its last backslash or slash, with
// that separator kept for a root ("\", "/", "C:\"); "." for a bare name.
std::string folderOf(const char *path);

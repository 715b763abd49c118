// The application's technical log: one time-stamped line per call, appended to
// C:\Temp\trelvik.log. The file is opened and closed for every line, so each line is on disk
// when the call returns. Nothing is reported when the file cannot be opened.
#pragma once

#include <cstdint>
#include <string>

// printf-style. A finished text without arguments goes as the format only when it holds no
// '%'; otherwise pass it through "%s".
void logMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes the log's folder, with its parents, when it is missing. The main dialog makes it when it
// starts, after its settings have been read; a report that must not be lost before that makes the
// folder first.
void makeLogFolder();

// The same line for a text that must not be lost without a word: every step is checked, and the
// line and the log's name in its folder are flushed to the disk before the call returns. Empty
// when the line is on the disk, else the failed step with the path and its error code
// ("_commit(C:\Temp\trelvik.log): 5"); the line may then be missing or cut short.
std::string logMessageOnDisk(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The bytes as lower-case hex, two characters per byte, first byte first.
std::string hexString(const unsigned char *bytes, uint32_t count);

#include "applog.h"

#include "codecs.h"
#include "durable.h"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {
#define LOG_FOLDER "C:\\Temp"
const char kLogFolder[] = LOG_FOLDER;
const char kLogPath[] = LOG_FOLDER "\\trelvik.log";

// The time stamp, the caller's text and the line feed. 0, or the error of the write that failed.
int putLine(FILE *file, const char *format, va_list args) {
  // The log is written from the user-interface thread only, so the run-time library's shared
  // local-time result is safe here.
  const std::time_t now = std::time(nullptr);
  const std::tm *local = std::localtime(&now);
  const int stamped =
      local != NULL ? std::fprintf(file, "%d-%02d-%02d %02d:%02d:%02d ", local->tm_year + 1900, local->tm_mon + 1,
                                   local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec)
                    : std::fputs("0000-00-00 00:00:00 ", file);   // a time the run-time library cannot convert
  if (stamped < 0) return errno;
  if (std::vfprintf(file, format, args) < 0) return errno;
  if (std::fputs("\n", file) == EOF) return errno;
  return 0;
}

}  // namespace

void makeLogFolder() { makeFolderOnDisk(kLogFolder); }

void logMessage(const char *format, ...) {
  FILE *file = std::fopen(kLogPath, "a+");
  if (!file) return;
  va_list args;
  va_start(args, format);
  putLine(file, format, args);
  va_end(args);
  std::fclose(file);
}

std::string logMessageOnDisk(const char *format, ...) {
  FILE *file = std::fopen(kLogPath, "a+");
  if (!file) {
    const int error = errno;
    return failedStep("fopen", kLogPath, error);
  }
  va_list args;
  va_start(args, format);
  int error = putLine(file, format, args);
  va_end(args);
  if (error != 0) {
    std::fclose(file);
    return failedStep("fprintf", kLogPath, error);
  }
  const std::string closed = closeOnDisk(file, kLogPath);
  if (!closed.empty()) return closed;
  // A log that this line created is found after a power cut only when its folder's entry is on
  // the disk too.
  return flushFolder(kLogFolder);
}

std::string hexString(const unsigned char *bytes, uint32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(bytes ? 2 * static_cast<size_t>(count) : 0, '\0');
  for (size_t i = 0; i < out.size() / 2; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

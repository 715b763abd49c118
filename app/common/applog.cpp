#include "applog.h"

#include "codecs.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {
#define LOG_FOLDER "C:\\Temp"
const char kLogFolder[] = LOG_FOLDER;
const char kLogPath[] = LOG_FOLDER "\\trelvik.log";
}

void makeLogFolder() { createDirectoryPath(kLogFolder); }

void logMessage(const char *format, ...) {
  FILE *file = std::fopen(kLogPath, "a+");
  if (!file) return;
  // The log is written from the user-interface thread only, so the run-time library's shared
  // local-time result is safe here.
  const std::time_t now = std::time(nullptr);
  const std::tm *local = std::localtime(&now);
  if (local != NULL)
    std::fprintf(file, "%d-%02d-%02d %02d:%02d:%02d ", local->tm_year + 1900, local->tm_mon + 1,
                 local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  else
    std::fputs("0000-00-00 00:00:00 ", file);   // a time the run-time library cannot convert
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputs("\n", file);
  std::fclose(file);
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

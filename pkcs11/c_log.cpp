#include "c_log.h"

#include <direct.h>
#include <io.h>
#include <windows.h>

#include <boost/numeric/conversion/cast.hpp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codecs.h"

namespace {

// Process-wide state. Plain data with constant initialisation: the first instance is a global
// built during static initialisation, possibly before anything of this file would run.
// g_lock guards all of it (the set-up, the open file and its name): a line is opened, written
// and flushed as one step, whichever thread logs. Like the rest it needs no construction and
// has nothing to destroy, so logging still works from exit handlers.
std::mutex g_lock;
constexpr int32_t kSetUpMarker = 192837;
int32_t g_setUp = 0;
int g_enabled = 1;
int g_protect = 1;
int g_level = -1;
char g_logDir[MAX_PATH] = ".\\log\\";
FILE *g_file = nullptr;
char g_fileName[C_LOG::kNameBuffer] = "";

const char *const kIniFiles[] = {"\\quarnel.ini", "\\SkaldwinCommon.ini", "\\Skaldwin.ini"};
const char kModuleName[] = "Quenlo";
// The fixed text of a negative message id.
const char kAlarmText[] = "SPROŽEN ZVOČNI ALARM";

// Reads key `key` of section "Params" from each ini file of the current directory in turn and
// hands every value found to `accept` until it returns true.
template <typename Accept>
void lookUpParam(const char *key, DWORD valueSize, Accept accept) {
  char cwd[256];
  if (!_getcwd(cwd, sizeof cwd)) return;
  for (const char *candidate : kIniFiles) {
    std::string path = std::string(cwd) + candidate;
    if (_access(path.c_str(), 0) != 0) continue;
    std::vector<char> value(valueSize, '\0');
    GetPrivateProfileStringA("Params", key, "", value.data(), valueSize, path.c_str());
    if (accept(value.data())) return;
  }
}

// Appends s (length n) at out[*o] when it fits with a terminator to spare.
bool put(char *out, size_t outSize, size_t *o, const char *s, size_t n) {
  if (*o + n >= outSize) return false;
  std::memcpy(out + *o, s, n);
  *o += n;
  return true;
}

bool putScrambled(char *out, size_t outSize, size_t *o, const char *segment, size_t n) {
  int count;
  try {
    count = boost::numeric_cast<int32_t>(n);
  } catch (const boost::bad_numeric_cast &) {
    return false;
  }
  if (!put(out, outSize, o, "[#", 2)) return false;
  if (*o + 2 * n >= outSize) return false;
  // The encoder scrambles its input in place: give it a copy.
  std::vector<unsigned char> bytes(segment, segment + n);
  *o += static_cast<size_t>(scrambledHexEncode(bytes.data(), count, out + *o));
  return put(out, outSize, o, "#]", 2);
}

// The line without any marked segment (markers and text), for when scrambling failed.
std::string dropMarkedSegments(const char *line) {
  std::string out;
  for (const char *p = line; *p;) {
    if (p[0] == '{' && p[1] == '#') {
      const char *end = std::strstr(p + 2, "#}");
      if (!end) break;
      p = end + 2;
    } else {
      out += *p++;
    }
  }
  return out;
}

}  // namespace

const C_LOG::Message C_LOG::kMessages[] = {{0, "%s"}, {0, nullptr}};

std::time_t (*C_LOG::timeSource)(std::time_t *) = &std::time;

C_LOG::C_LOG() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_setUp == kSetUpMarker) return;
  g_setUp = kSetUpMarker;
  g_enabled = 1;
  g_protect = 1;
  LoadLogDir();
  LoadLogLevel();
}

C_LOG::C_LOG(const char *className, size_t /*length*/) : C_LOG() { Init(kMessages, className); }

C_LOG::~C_LOG() = default;

void C_LOG::Init(const Message *table, const char *className) {
  m_messages = table;
  m_className = className;
}

void C_LOG::LoadLogDir() {
  std::strcpy(g_logDir, ".\\log\\");  // relative to the current directory
  lookUpParam("LogDir", 256, [](const char *value) {
    if (!*value) return false;
    // The separator is appended even when the value already ends in one.
    std::snprintf(g_logDir, sizeof g_logDir, "%s\\", value);
    return true;
  });
}

void C_LOG::LoadLogLevel() {
  g_level = -1;
  lookUpParam("LogLevel", 128, [](const char *value) {
    if (!*value) return false;
    int level = std::atoi(value);
    if (level < 0) return false;
    g_level = level;
    return true;
  });
}

const char *C_LOG::logDirectory() { return g_logDir; }
int C_LOG::logLevel() { return g_level; }

const char *C_LOG::messageText(int32_t messageId) const {
  if (messageId < 0) return kAlarmText;
  if (m_messages)
    for (const Message *m = m_messages; m->text; ++m)
      if (m->id == messageId) return m->text;
  return "";  // an id outside the table has no text
}

void C_LOG::LogError(const char *text, size_t /*length*/) { Log("LogError", 0, text); }

void C_LOG::Log(const char *function, int32_t messageId, ...) {
  std::lock_guard<std::mutex> lock(g_lock);
  m_status = 0;
  if (!g_enabled) return;
  OpenDailyFile(&g_file, g_fileName, "logError", 0);
  if (m_status != 0) return;  // no file today: the line is dropped
  va_list args;
  va_start(args, messageId);
  WriteMessage(g_file, function, messageId, args);
  va_end(args);
  m_status = 0;
}

void C_LOG::OpenDailyFile(FILE **file, char *currentName, const char *prefix, int force) {
  m_status = -1;
  std::time_t now = timeSource(nullptr);
  std::tm local;
  if (localtime_s(&local, &now) == 0) m_time = local;
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "%s%02d%02d%04d.txt", prefix, m_time.tm_mday, m_time.tm_mon + 1,
                m_time.tm_year + 1900);
  if (!force && std::strcmp(name, currentName) == 0) {
    m_status = 0;
    return;
  }
  // A directory too long for the path buffer gets no file: the line is dropped.
  const size_t dirLength = std::strlen(g_logDir), nameLength = std::strlen(name);
  if (dirLength + nameLength >= kPathBuffer) return;
  char path[kPathBuffer];
  std::memcpy(path, g_logDir, dirLength);
  std::memcpy(path + dirLength, name, nameLength + 1);
  FILE *opened = std::fopen(path, "a");
  if (!opened) return;
  std::snprintf(currentName, kNameBuffer, "%s", name);
  if (*file) std::fclose(*file);
  *file = opened;
  m_status = 0;
}

namespace {

// One line: header with time, module, process, class and function, then the message template
// filled with the caller's arguments, cut, protected, written and flushed.
void writeLine(FILE *file, const std::tm &time, const char *className, const char *function,
               const char *messageTemplate, va_list args) {
  char clock[16];
  std::snprintf(clock, sizeof clock, "%2d:%02d:%02d-", time.tm_hour, time.tm_min, time.tm_sec);
  const std::string format = std::string(clock) + kModuleName + "(" +
                             std::to_string(static_cast<int>(GetCurrentProcessId())) + ")/" +
                             className + "::" + function + "() - " + messageTemplate + "\n";

  std::unique_ptr<char[]> line(new char[C_LOG::kMaxLine + 1]);
  std::vsnprintf(line.get(), C_LOG::kMaxLine + 1, format.c_str(), args);
  std::unique_ptr<char[]> protectedLine(new char[C_LOG::kMaxProtectedLine + 1]);
  C_LOG::ProtectLine(line.get(), protectedLine.get(), C_LOG::kMaxProtectedLine + 1);
  std::fputs(protectedLine.get(), file);
  std::fflush(file);
}

}  // namespace

void C_LOG::WriteText(FILE *file, const char *function, const char *text, va_list args) {
  if (!text) return;
  writeLine(file, m_time, m_className, function, text, args);
}

void C_LOG::WriteMessage(FILE *file, const char *function, int32_t messageId, va_list args) {
  writeLine(file, m_time, m_className, function, messageText(messageId), args);
}

int C_LOG::FormatMsgV(char *out, size_t size, int32_t messageId, va_list args) {
  if (!out || size == 0) return -1;
  if (messageId < 0) {
    out[0] = '\0';
    return 0;
  }
  return std::vsnprintf(out, size, messageText(messageId), args);
}

int C_LOG::FormatMsg(char *out, size_t size, int32_t messageId, ...) {
  va_list args;
  va_start(args, messageId);
  int n = FormatMsgV(out, size, messageId, args);
  va_end(args);
  return n;
}

void C_LOG::ProtectLine(const char *line, char *out, size_t outSize) {
  if (!g_protect) {
    stripSegmentMarkers(line, out, outSize);
    return;
  }
  std::unique_ptr<char[]> work(new char[kScrambleBuffer]);
  if (scrambleMarkedSegments(line, work.get(), kScrambleBuffer) != 0) {
    // Marked text is never written in clear, not even when scrambling fails.
    std::snprintf(out, outSize, "%s - ENCRYPT ERROR", dropMarkedSegments(line).c_str());
    return;
  }
  std::snprintf(out, outSize, "%s", work.get());
}

int scrambleMarkedSegments(const char *in, char *out, size_t outSize) {
  if (!in || !out || outSize == 0) return -1;
  const size_t len = std::strlen(in);
  // Too short to hold a closed segment: copied as it is. Every line of the log starts with its
  // header, so no logged line is this short.
  if (len < 4) {
    if (len >= outSize) return -1;
    std::memcpy(out, in, len + 1);
    return 0;
  }
  size_t o = 0;
  for (size_t i = 0; i < len;) {
    if (in[i] == '{' && i + 1 < len && in[i + 1] == '#') {
      size_t start = i + 2;
      const char *close = std::strstr(in + start, "#}");
      if (close) {
        size_t n = static_cast<size_t>(close - (in + start));
        if (n == 0) {
          if (!put(out, outSize, &o, "[##]", 4)) return -1;
        } else if (!putScrambled(out, outSize, &o, in + start, n)) {
          return -1;
        }
        i = start + n + 2;
      } else {
        // Never closed: the segment runs to the end of the line. It is scrambled all the
        // same; the line's final line feed stays outside it.
        size_t n = len - start;
        bool lineFeed = n > 0 && in[len - 1] == '\n';
        if (lineFeed) --n;
        if (n == 0) {
          if (!put(out, outSize, &o, "[##]", 4)) return -1;
        } else if (!putScrambled(out, outSize, &o, in + start, n)) {
          return -1;
        }
        if (lineFeed && !put(out, outSize, &o, "\n", 1)) return -1;
        i = len;
      }
    } else {
      if (!put(out, outSize, &o, in + i, 1)) return -1;
      ++i;
    }
  }
  out[o] = '\0';
  return 0;
}

void stripSegmentMarkers(const char *in, char *out, size_t outSize) {
  if (!out || outSize == 0) return;
  size_t o = 0;
  for (const char *p = in ? in : ""; *p && o + 1 < outSize;) {
    if ((p[0] == '{' && p[1] == '#') || (p[0] == '#' && p[1] == '}')) {
      p += 2;
      continue;
    }
    out[o++] = *p++;
  }
  out[o] = '\0';
}

// C_LOG: the PKCS#11 component's error log. One text file a day ("logError<ddmmyyyy>.txt") in a
// directory named by the ini files of the current directory; one line per logged error.
// Text between "{#" and "#}" in a line is written as scrambled hex, never in clear.
//
// All instances share one process-wide state (directory, switches, the open file); an instance
// adds only its class name. One process-wide lock makes each line one step: any thread may log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

class C_LOG {
public:
  struct Message {
    int32_t id;
    const char *text;
  };

  // Longest formatted line; a longer one is cut.
  static constexpr size_t kMaxLine = 15000;
  // Buffer that the scrambled form of a line of kMaxLine characters always fits.
  static constexpr size_t kScrambleBuffer = 30001;
  // Buffer for the protected line handed to the file.
  static constexpr size_t kMaxProtectedLine = 45000;
  // Buffer for the daily file's full path (directory with its final "\" and file name).
  static constexpr size_t kPathBuffer = 128;

  C_LOG();
  // Only the pointer to `className` is kept; the names used are literals.
  C_LOG(const char *className, size_t length);

  virtual void WriteText(FILE *file, const char *function, const char *text, va_list args);
  virtual void WriteMessage(FILE *file, const char *function, int32_t messageId, va_list args);
  virtual ~C_LOG();
  // Formats the id's text into `out` (capacity `size`); an empty text for a negative id.
  virtual int FormatMsgV(char *out, size_t size, int32_t messageId, va_list args);
  virtual int FormatMsg(char *out, size_t size, int32_t messageId, ...);

  void Init(const Message *table, const char *className);

  // Writes `text` unchanged as the message (a percent sign in it is not interpreted).
  void LogError(const char *text, size_t length);
  void Log(const char *function, int32_t messageId, ...);

  // Makes the day's file current in *file / currentName (capacity kNameBuffer), opening it in
  // the log directory when its name differs from the current one. Sets the instance status.
  static constexpr size_t kNameBuffer = 64;
  void OpenDailyFile(FILE **file, char *currentName, const char *prefix, int force);

  // The line filter: scrambles marked segments (protect switch on) or strips the markers.
  static void ProtectLine(const char *line, char *out, size_t outSize);

  // The ini lookups of the process-wide set-up: the first of "quarnel.ini",
  // "SkaldwinCommon.ini", "Skaldwin.ini" in the current directory whose section "Params" holds
  // a non-empty "LogDir" sets the directory (with "\" appended), else ".\log\"; likewise,
  // separately, the first non-negative "LogLevel" sets the level, else -1.
  static void LoadLogDir();
  static void LoadLogLevel();

  // Process-wide state, read-only views.
  static const char *logDirectory();
  static int logLevel();
  int status() const { return m_status; }

  // Where the time of a line comes from; std::time unless replaced (tests move the date).
  static std::time_t (*timeSource)(std::time_t *);

  // The component's message table: id 0 is "%s".
  static const Message kMessages[];

private:
  const char *messageText(int32_t messageId) const;

  const Message *m_messages = nullptr;
  std::tm m_time{};
  const char *m_className = "";
  int32_t m_status = 0;
};

// Copies `in` to `out` (capacity outSize, NUL-terminated), every "{#text#}" replaced by
// "[#" + scrambledHexEncode(text) + "#]" and "{##}" by "[##]". A segment that is never closed
// is scrambled to the end of the text too (a final line feed is kept after it), so marked text
// never reaches the file in clear. A text of fewer than 4 characters is copied unchanged. 0, or
// -1 on a null argument, an output too small, or a segment too long to count.
int scrambleMarkedSegments(const char *in, char *out, size_t outSize);

// Copies `in` to `out` (capacity outSize) without any "{#" or "#}".
void stripSegmentMarkers(const char *in, char *out, size_t outSize);

/*
 * Puts files and folder entries onto the disk with every step checked, and reports the first
 * failure as a log text built by failedStep. writeToDisk writes through a C stream and hands the
 * open stream to closeOnDisk, which flushes the stream's buffer, commits the file and closes it.
 * flushFile and flushFolder reopen a path by name through the platform and flush what the system
 * holds; a folder can be opened this way only with backup semantics. makeFolderOnDisk walks up
 * with folderOf to find the missing levels, creates them, then flushes each new level's parent
 * from the top down.
 */
#include "durable.h"

#include "codecs.h"

#include <io.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::string failedStep(const char *step, const char *path, long error)
{
  return std::string(step) + "(" + path + "): " + std::to_string(error);
}

namespace {

// Opens `path` as the platform opens a file or a folder to be flushed, and flushes it.
std::string flush(const char *path, DWORD access, DWORD flags)
{
  // Sharing reads and writes lets the open succeed while other handles hold the file for either.
  HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, flags, NULL);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return failedStep("CreateFile", path, static_cast<long>(error));
  }
  const BOOL flushed = FlushFileBuffers(handle);
  // The error is read before CloseHandle, which may change it; a failed flush is reported ahead of
  // a failed close.
  const DWORD error = GetLastError();
  const BOOL closed = CloseHandle(handle);
  const DWORD closeError = GetLastError();
  if (!flushed)
    return failedStep("FlushFileBuffers", path, static_cast<long>(error));
  if (!closed)
    return failedStep("CloseHandle", path, static_cast<long>(closeError));
  return std::string();
}

bool exists(const std::string &path)
{
  // Any existing entry, a file as well as a folder, counts as present.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string closeOnDisk(FILE *file, const char *path)
{
  const char *step = NULL;
  int error = 0;
  // Only the first failing step is kept: _commit runs only after fflush has succeeded, because
  // committing the descriptor before the stream's buffer reaches it would leave bytes out.
  if (fflush(file) != 0) {
    error = errno;
    step = "fflush";
  } else if (_commit(_fileno(file)) != 0) {
    error = errno;
    step = "_commit";
  }
  // The stream is closed once, after a failed step as well.
  const int closed = fclose(file);
  // A close error is reported only when no earlier step failed, so the text keeps the first cause.
  if (closed != 0 && step == NULL) {
    error = errno;
    step = "fclose";
  }
  return step != NULL ? failedStep(step, path, error) : std::string();
}

std::string writeToDisk(const char *path, const BYTE *data, DWORD size, bool intoReservation)
{
  // "r+b" keeps the file's length so the reserved space is written over, and it needs the file to
  // exist; "wb" creates the file or empties it.
  FILE *file = fopen(path, intoReservation ? "r+b" : "wb");
  if (file == NULL) {
    const int error = errno;
    return failedStep("fopen", path, error);
  }
  const char *step = NULL;
  int error = 0;
  if (fwrite(data, 1, size, file) != size) {
    error = errno;
    step = "fwrite";
  } else if (fflush(file) != 0) {
    error = errno;
    step = "fflush";
  } else if (intoReservation && (error = _chsize_s(_fileno(file), size)) != 0) {
    step = "_chsize_s";
  }
  if (step != NULL) {
    // After a failed step the stream is closed unchecked; the text reports the earlier failure.
    fclose(file);
    return failedStep(step, path, error);
  }
  return closeOnDisk(file, path);
}

std::string folderOf(const char *path)
{
  const char *back = std::strrchr(path, '\\');
  const char *forward = std::strrchr(path, '/');
  // The later separator wins, so a/b\c gives a/b.
  const char *slash = back > forward ? back : forward;
  if (slash == NULL)
    return ".";
  const size_t at = static_cast<size_t>(slash - path);
  const bool root = at == 0 || (at == 2 && path[1] == ':');
  return std::string(path, root ? at + 1 : at);
}

std::string flushFile(const char *path)
{
  return flush(path, GENERIC_READ | GENERIC_WRITE, 0);
}

std::string flushFolder(const char *folder)
{
  return flush(folder, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
}

std::string makeFolderOnDisk(const char *folder)
{
  // The levels that are missing, the deepest first.
  std::vector<std::string> missing;
  // Walks up until an existing level, a root or a bare name ends it; an empty folder adds nothing.
  for (std::string level = folder; !level.empty() && !exists(level);) {
    missing.push_back(level);
    const std::string parent = folderOf(level.c_str());
    // A root is its own parent, so this ends the walk instead of looping.
    if (parent == level || parent == ".")
      break;
    level = parent;
  }
  // Every level is made in one pass before any flush, so each parent that is flushed already holds
  // its new entry.
  createDirectoryPath(folder);
  // Goes from the topmost new level down and stops at the first failure. Example: with C:\Temp
  // present and C:\Temp\a\b asked for, C:\Temp is flushed, then C:\Temp\a.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    const std::string failed = flushFolder(folderOf(level->c_str()).c_str());
    if (!failed.empty())
      return failed;
  }
  return std::string();
}

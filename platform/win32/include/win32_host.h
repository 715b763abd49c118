// How the stand-in maps the platform's names onto this host. Used only inside platform/.
#pragma once

#include <signal.h>

#include <string>

#include "win32_types.h"

namespace win32 {

// The stand-in's root, like a platform installation: $SANDIVO_PREFIX when set, else
// $XDG_DATA_HOME/sandivo, else <home>/.local/share/sandivo with $HOME or, when that is not set
// either, the user's home folder in the user database (looked up once). Made (0700) with its
// drive C: by preparePrefix; naming a path makes no folder.
// Empty when none of them names a folder: every caller then fails instead of writing elsewhere.
std::string prefixDir();

// Called at a program's start: makes the prefix. False, with the reason for the user, when the
// program has no prefix to keep its files in.
bool preparePrefix(std::string &problem);

// The one path translation every entry point that takes a path goes through:
//   "X:\a\b" or "X:/a/b"  -> <prefix>/drive_x/a/b
//   "\a\b" (rooted)       -> <prefix>/drive_c/a/b
//   "/home/..." (POSIX)   -> unchanged
//   "a\b" (relative)      -> "a/b", relative to the current directory
std::string hostPath(const char *path);

// The reverse for paths below <prefix>/drive_x: "X:\..." ; any other path is returned unchanged.
std::string platformPath(const std::string &hostPath);

// The login name of the user, as the special folders below C:\users use it.
std::string userName();

// Creates a host directory and its missing parents with the given mode. True when it exists
// afterwards as a directory.
bool makeDirectories(const std::string &hostPath, unsigned mode = 0700);

// Called first at the process's start: the process holds passwords, pass phrases and keys in
// memory, so it writes no core dump and is not dumpable. False when either could not be set.
bool keepMemoryOutOfCoreDumps();

// Called at the process's start, before any other thread exists: the termination signals
// (SIGINT, SIGHUP, SIGTERM) are blocked on this thread, and so on every thread started after it,
// and a thread of the stand-in's own takes them (console.cpp). No wait of the program's threads
// is then cut short by them (EINTR). Until a console routine is registered they end the process
// at once, as they always did. False, with nothing changed, when that thread could not start.
bool routeTerminationSignals();
// Takes the termination signals out of a signal mask: the mask of a program this process starts,
// which must not inherit their blocking.
void unblockTerminationSignals(sigset_t &mask);

// The one question whether a process still runs, which every caller of the stand-in asks
// (OpenProcess, GetExitCodeProcess and waiting on a process opened by id, the key store's
// sweep): None for an id that no process has, Ended for a process that has ended but was not yet
// collected by its parent, else Running. Files named after a process that no longer runs are
// leftovers of a process that was killed.
enum class ProcessState { None, Running, Ended };
ProcessState processState(DWORD pid);
bool processRuns(DWORD pid);  // processState(pid) == Running

// The platform's system error code for an errno value, and the same stored as last error.
DWORD errorFromErrno(int err);
void setLastErrorFromErrno(int err);

// Copies a text into a caller's buffer of `size` characters the way the platform's path
// queries do: on success the length without the NUL; when it does not fit, nothing is
// copied and the size needed with the NUL is returned.
DWORD copyPathOut(const std::string &text, char *buffer, DWORD size);

}  // namespace win32

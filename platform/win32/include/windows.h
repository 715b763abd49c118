// The platform's main header: base types and the system functions this program calls.
//
// Every function here that takes a path runs it through win32::hostPath (win32_host.h): drive
// paths land below the stand-in's prefix, POSIX paths are used as they are.
//
// The run-time library's file calls that take a path (fopen, remove, unlink) keep their own
// names in the program's code. They cannot be redeclared or macro-replaced here without
// breaking <cstdio>, <algorithm> (std::remove), Qt (QList::remove) and the gSOAP headers that
// come after this one, so the translation happens at link time instead: every target that
// links platform_win32 is linked with -Wl,--wrap=fopen,--wrap=remove,--wrap=unlink (see
// platform/win32/CMakeLists.txt), which sends the calls of our own object files and static
// libraries to __wrap_fopen and friends in crt.cpp. Shared libraries (libc, OpenSSL, gSOAP,
// Qt) keep the untranslated functions, so a path handed to them must already be a host path;
// GetTempPathA therefore returns its folder in host form. The calls with a leading underscore
// (_mkdir, _access, _unlink, _getcwd) are ordinary declarations in direct.h and io.h.
// There is no text mode on this host: "t" in a mode is accepted and ignored, lines end in LF.
#pragma once

#include <time.h>

#include "win32_types.h"

// ---- Last error -------------------------------------------------------------------------
DWORD GetLastError(void);
void SetLastError(DWORD code);

// ---- Files ------------------------------------------------------------------------------
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
// Opens a folder as well as a file (a folder handle serves FlushFileBuffers).
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// There is no asynchronous I/O here: the structure only carries the offset of a locked range.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#ifndef _FILETIME_
#define _FILETIME_
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
#endif

// What GetFileInformationByHandle reports. The volume serial number and the file index
// together name one file for as long as it exists.
typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
// The file ends at the current file pointer. A file that grows gets its blocks allocated for
// real (never a sparse hole), so that later writes within it cannot fail for lack of space:
// ERROR_DISK_FULL when the volume has no room for them.
BOOL SetEndOfFile(HANDLE hFile);
// Writes what the system still holds of the file in memory to the disk. On a folder handle
// (FILE_FLAG_BACKUP_SEMANTICS) the folder's entries: names made, moved or removed in it.
BOOL FlushFileBuffers(HANDLE hFile);
// A byte range locked through this handle. Another handle, in this process or another, cannot
// lock it while it is held; the lock ends with UnlockFileEx, with the handle or with the
// process. With LOCKFILE_FAIL_IMMEDIATELY a held range fails at once with
// ERROR_LOCK_VIOLATION, else the call waits. A file system that gives no locks (a network share
// whose lock service is down) fails with ERROR_NOT_SUPPORTED, locking and unlocking. Locks here
// are advisory: they stop other lockers, not readers or writers. The range's offset is in the
// OVERLAPPED structure; this host locks the whole file whatever the range, so two ranges of one
// file conflict here.
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                  DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);
// Closing a file handle reports the system's close: a file whose last data could not be
// written fails here with that error. The handle is gone either way.
BOOL CloseHandle(HANDLE hObject);
BOOL DeleteFileA(LPCSTR lpFileName);
// Gives a file another name, in its folder or another one on the same volume. An existing file
// at the new name is never replaced: the move fails with ERROR_ALREADY_EXISTS. A symbolic link
// moves as itself. Another volume fails with ERROR_NOT_SAME_DEVICE (no copy is made here).
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL GetFileInformationByHandle(HANDLE hFile,
                                LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// Folder listing. The pattern's last component may hold the wildcards * and ?, matched without
// regard to case; "." and ".." are not reported. Attributes, times and size are those that
// GetFileInformationByHandle gives; there is no short name.
typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// ---- Memory -----------------------------------------------------------------------------
// Fills the block with zeros in a way the compiler never drops, even right before the memory
// is released. Returns the block.
PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt);

// ---- File mapping -----------------------------------------------------------------------
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                          DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

// ---- Temporary files, system folders, module ---------------------------------------------
// C:\users\<user>\Temp in host form ("<prefix>/drive_c/users/<user>/Temp/"), see above.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                      LPSTR lpTempFileName);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
// With no module: the running executable's real host path (what /proc/self/exe names), which
// every path entry here accepts unchanged; with a module of LoadLibraryA: the file it came from.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// ---- Dynamic loading --------------------------------------------------------------------
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Only the running program (a null name) is known here: its handle finds, with GetProcAddress,
// the functions the program exports, which on this host are those of the modules it links.
// The handle holds no reference; FreeLibrary refuses it.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// ---- Run-time library: time -------------------------------------------------------------
// The reentrant local-time conversion of the platform's run-time library (its argument order:
// destination first). 0, or EINVAL for a null argument or a time it cannot convert; the
// destination is then filled with -1 in every field.
int localtime_s(struct tm *tmDest, const time_t *sourceTime);

// ---- Private profile (ini) files --------------------------------------------------------
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

// ---- Processes --------------------------------------------------------------------------
#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define STILL_ACTIVE 259
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5

#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

DWORD GetCurrentProcessId(void);
// Any running process of the system by its id (also one that has ended but was not yet collected
// by its parent); ERROR_INVALID_PARAMETER for an id no process has. GetExitCodeProcess on the
// handle gives STILL_ACTIVE while the process runs, and 0 once it has ended (the exit code of a
// process opened by id is not known here).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// INFINITE sleeps for good; a signal that reaches the thread does not cut the sleep short.
void Sleep(DWORD dwMilliseconds);

// ---- Console control events -------------------------------------------------------------
// What ends a process from outside reaches the program's handler routines as the platform's
// console control events. The host's termination signals map onto them:
//   SIGINT  (Ctrl+C in the terminal)                 -> CTRL_C_EVENT
//   SIGHUP  (the terminal closed)                    -> CTRL_CLOSE_EVENT
//   SIGTERM (logout, shutdown, a plain `kill`)       -> CTRL_SHUTDOWN_EVENT
// CTRL_BREAK_EVENT and CTRL_LOGOFF_EVENT are never sent here: logout and shutdown both arrive
// as SIGTERM.
//
// As on the platform, the routines run on a thread of their own, never on the thread the signal
// happened to interrupt, so a routine may wait for the program's other threads. They are called
// last registered first, until one returns TRUE. When none does, the default ending applies:
// the process ends as that signal ends it (a parent sees it killed by that signal). Returning
// TRUE keeps the process for CTRL_C_EVENT; for CTRL_CLOSE_EVENT and CTRL_SHUTDOWN_EVENT it only
// spares the other routines, and the process ends all the same once the routine has returned.
// There is no time limit on a routine. Events that come while a routine runs wait their turn,
// one after the other; none is lost, and none ends the process before its own turn.
//
// The first routine registered makes the three signals go through the routines from then on;
// until then they end the process at once, as they always do. A program on the framework's entry
// (AfxWinMain) has them taken by the stand-in's own thread, and none of its threads is ever
// interrupted by them. Elsewhere a signal may land on any thread, which only notes it there: its
// handler is installed with SA_RESTART, so a call it interrupts is restarted where the system
// allows it (a wait in poll or select still returns EINTR to its caller). A signal the process
// was started ignoring (nohup, a background job of a script) stays ignored.
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD dwCtrlType);
// Add TRUE registers the routine (a routine registered twice is called twice); FALSE removes its
// latest registration, and fails with ERROR_INVALID_PARAMETER when it has none. A null routine
// (the platform's way to ignore Ctrl+C) is not provided here: ERROR_INVALID_PARAMETER.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// ---- Registry ---------------------------------------------------------------------------
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000UL)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002UL)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003UL)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE 0x00020019
#define KEY_ALL_ACCESS 0x000F003F

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                     DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES *lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegCloseKey(HKEY hKey);

// The shell's process start lives in shellapi.h on the platform, which windows.h brings in.
#include "shellapi.h"

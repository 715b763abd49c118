/*
 * Checks the platform's file calls against a host directory: open dispositions, reading and
 * writing, mappings, C run-time calls, wildcard listing, moves, end-of-file changes, locks,
 * flushing and links. Each test runs under the FreshPrefix fixture, and a platform path such as
 * "C:\\Keys\\backup.bin" lands at prefix() + "/drive_c/Keys/backup.bin". Tests set up and check
 * files straight on the host, through win32::hostPath, writeHost and readHostFile, and then
 * compare what the platform calls report. Table-driven tests rebuild their files before every
 * case, so cases do not depend on each other.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <direct.h>
#include <io.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fresh_prefix.h"
#include "win32_host.h"

#include <failure_injection.h>

namespace {

// Replaces the host file with exactly these bytes. The stream is a temporary, so it is closed by
// the end of the statement and the content is on disk before the next call.
void writeHost(const std::string &host, const std::string &text) {
  std::ofstream(host, std::ios::binary) << text;
}

}  // namespace

// Adds nothing to FreshPrefix. Every test gets its fixture prefix, and with it its own drive_c.
class FilesTest : public FreshPrefix {};

TEST_F(FilesTest, CreationDispositions) {
  struct Case {
    const char *name;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD error;
    const char *contentAfter;  // null: the file must not exist afterwards
  };
  // Each row gives the file's state before the call and what the call must do. Note the rows where
  // the call succeeds and still sets a last error: CREATE_ALWAYS and OPEN_ALWAYS on an existing
  // file report ERROR_ALREADY_EXISTS.
  const Case cases[] = {
      {"CREATE_NEW on an existing file", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"CREATE_NEW", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
      {"CREATE_ALWAYS on an existing file", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"CREATE_ALWAYS", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
      {"OPEN_EXISTING", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
      {"OPEN_EXISTING on a missing file", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"OPEN_ALWAYS on an existing file", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {"OPEN_ALWAYS", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"TRUNCATE_EXISTING", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
      {"TRUNCATE_EXISTING on a missing file", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  // The host path is computed once. Each case unlinks it first, so a file left by one row cannot
  // change the outcome of the next.
  const std::string host = win32::hostPath("C:\\f.bin");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(host.c_str());
    if (c.exists) writeHost(host, "old");
    // A non-zero value planted before the call proves that an expected ERROR_SUCCESS was written
    // by CreateFileA, not left over from earlier.
    SetLastError(12345);
    HANDLE h = CreateFileA("C:\\f.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    struct stat st;
    if (c.contentAfter) {
      EXPECT_EQ(readHostFile(host), c.contentAfter);
    } else {
      EXPECT_NE(::stat(host.c_str(), &st), 0);
    }
  }
  // A missing parent folder reports ERROR_PATH_NOT_FOUND, which keeps it apart from
  // ERROR_FILE_NOT_FOUND for a missing file in a folder that exists.
  EXPECT_EQ(CreateFileA("C:\\no\\such\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The drive root is a folder, and without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(CreateFileA("C:\\", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, WriteReadAndSize) {
  std::vector<char> data(100000);
  // i * 7 wraps within a char, so the bytes vary and include zeros. For example, i = 37 gives 259,
  // which is stored as 3.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  HANDLE w = CreateFileA("C:\\export.p12", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  EXPECT_EQ(n, data.size());
  char byte;
  EXPECT_FALSE(ReadFile(w, &byte, 1, &n, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Starts at 99 so the check below proves that GetFileSize wrote the high half (0 for a file this
  // small).
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(w, &high), data.size());
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(CloseHandle(w));

  // FILE_READ_DATA alone is enough to read the file back.
  HANDLE r = CreateFileA("C:\\export.p12", FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // Ten bytes more than the file holds, so the single read asks past the end; n must still be
  // exactly 100000.
  std::vector<char> back(data.size() + 10);
  ASSERT_TRUE(ReadFile(r, back.data(), static_cast<DWORD>(back.size()), &n, nullptr));
  EXPECT_EQ(n, data.size());
  back.resize(n);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(ReadFile(r, back.data(), 1, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  // A handle opened only to read refuses writes.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  ASSERT_TRUE(CloseHandle(r));

  // Once a handle is closed, every call on it fails with ERROR_INVALID_HANDLE, and GetFileSize
  // returns INVALID_FILE_SIZE.
  EXPECT_FALSE(CloseHandle(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReadFile(r, back.data(), 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(r, nullptr), INVALID_FILE_SIZE);

  EXPECT_TRUE(DeleteFileA("C:\\export.p12"));
  // A second delete finds nothing to delete and reports ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(DeleteFileA("C:\\export.p12"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, ReadOnlyMappingOfAWholeFile) {
  const std::string content = "certificate bytes\x00\x01\x02";
  writeHost(win32::hostPath("C:\\Temp.cer"), content);
  HANDLE file = CreateFileA("C:\\Temp.cer", FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A size of 0, 0 maps the whole file.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // A handle opened only for reading cannot back a read-write mapping.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // An offset of 100 is not on an allocation boundary, so the view is refused with
  // ERROR_MAPPED_ALIGNMENT rather than rounded.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  // A read-only mapping gives no writable view.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // The view outlives the handles it came from.
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(std::string(static_cast<const char *>(view), content.size()), content);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The view is already unmapped, so the address no longer names a view.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST_F(FilesTest, EmptyFileCannotBeMapped) {
  writeHost(win32::hostPath("C:\\empty.cer"), "");
  HANDLE file = CreateFileA("C:\\empty.cer", FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A size of 0, 0 means the whole file, and an empty file gives nothing to map, so
  // ERROR_FILE_INVALID is returned.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  CloseHandle(file);
}

// fopen, remove and unlink reach the translation through the linker; the C++ headers and
// std::remove included after windows.h stay usable.
TEST_F(FilesTest, RunTimeCallsTakePlatformPaths) {
  ASSERT_EQ(_mkdir("C:\\Keys"), 0);
  // A folder that already exists makes _mkdir return -1 and set errno to EEXIST.
  EXPECT_EQ(_mkdir("C:\\Keys"), -1);
  EXPECT_EQ(errno, EEXIST);
  FILE *f = std::fopen("C:\\Keys\\backup.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("secret", f);
  std::fclose(f);
  // The stream opened under a drive path wrote into prefix()/drive_c on the host.
  EXPECT_EQ(readHostFile(prefix() + "/drive_c/Keys/backup.bin"), "secret");
  f = fopen("C:\\Keys\\backup.bin", "rt");  // the platform's text-mode letter is accepted
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(_access("C:\\Keys\\backup.bin", 0), 0);
  // Mode 6 asks for read and write permission, not only existence.
  EXPECT_EQ(_access("C:\\Keys\\backup.bin", 6), 0);
  EXPECT_EQ(std::remove("C:\\Keys\\backup.bin"), 0);
  EXPECT_EQ(_access("C:\\Keys\\backup.bin", 0), -1);
  EXPECT_EQ(errno, ENOENT);

  writeHost(prefix() + "/drive_c/Keys/other", "x");
  EXPECT_EQ(_unlink("C:\\Keys\\other"), 0);
  writeHost(prefix() + "/drive_c/Keys/third", "x");
  EXPECT_EQ(unlink("C:\\Keys\\third"), 0);
  // The file is already gone after unlink, so remove fails.
  EXPECT_EQ(remove("C:\\Keys\\third"), -1);

  // Host paths pass unchanged.
  const std::string host = prefix() + "/plain.txt";
  f = std::fopen(host.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(std::remove(host.c_str()), 0);

  // The algorithm overload of std::remove must still resolve next to the file overload.
  std::vector<int> v = {1, 2, 1};
  v.erase(std::remove(v.begin(), v.end(), 1), v.end());
  EXPECT_EQ(v, std::vector<int>{2});
}

// The listing matches the platform's two wildcards, without regard to case, and nothing else:
// characters that are special elsewhere ('[', '\') stand for themselves.
TEST_F(FilesTest, FolderListingMatchesTheWildcardsOnly) {
  const std::string folder = win32::hostPath("C:\\list");
  ASSERT_TRUE(win32::makeDirectories(folder));
  // The names probe case (Rec vs rec and REC), an empty middle part, a trailing ".old" and
  // brackets. "other" has no dot at all.
  for (const char *name : {"Rec.1.rec", "rec.22.REC", "rec..rec", "rec.1.rec.old", "rec.[1].rec", "other"})
    writeHost(folder + "/" + name, "x");
  // The only folder. The loop checks that exactly this name carries FILE_ATTRIBUTE_DIRECTORY.
  ASSERT_TRUE(win32::makeDirectories(folder + "/rec.dir.rec"));
  struct Case {
    const char *pattern;
    std::vector<std::string> names;  // sorted
  } cases[] = {
      {"C:\\list\\rec.*.rec", {"Rec.1.rec", "rec..rec", "rec.22.REC", "rec.[1].rec", "rec.dir.rec"}},
      {"C:\\list\\rec.?.rec", {"Rec.1.rec"}},
      {"C:\\list\\rec.[1].rec", {"rec.[1].rec"}},
      {"C:\\list\\*", {"Rec.1.rec", "other", "rec..rec", "rec.1.rec.old", "rec.22.REC", "rec.[1].rec", "rec.dir.rec"}},
      // "*.*" is every name, one without a dot too.
      {"C:\\list\\*.*", {"Rec.1.rec", "other", "rec..rec", "rec.1.rec.old", "rec.22.REC", "rec.[1].rec", "rec.dir.rec"}},
      // Without wildcards, a name is found as it is written: on this host case makes another file.
      {"C:\\list\\Rec.1.rec", {"Rec.1.rec"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    WIN32_FIND_DATAA data;
    std::vector<std::string> found;
    HANDLE find = FindFirstFileA(c.pattern, &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    // A do-while is used because FindFirstFileA has already filled data with the first match.
    do {
      found.push_back(data.cFileName);
      EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, found.back() == "rec.dir.rec");
    } while (FindNextFileA(find, &data));
    // The loop only ends when FindNextFileA fails, and that failure must mean the list is
    // exhausted, not some other error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    // The listing order is not relied on. std::sort compares bytes, so uppercase names such as
    // "Rec.1.rec" sort before lowercase ones, matching the expected lists.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.names);
  }

  WIN32_FIND_DATAA data;
  // "rec.1.rec" differs from the stored "Rec.1.rec" only in case. Without wildcards the exact name
  // is looked up, so nothing is found.
  for (const char *missing : {"C:\\list\\*.none", "C:\\list\\rec.1.rec"}) {
    EXPECT_EQ(FindFirstFileA(missing, &data), INVALID_HANDLE_VALUE) << missing;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << missing;
  }
  // A pattern inside a folder that does not exist reports ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileA("C:\\nowhere\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A move never replaces what is at the new name, and says why it did not happen.
TEST_F(FilesTest, MoveKeepsAnExistingTargetAndNamesTheMissingPart) {
  ASSERT_EQ(_mkdir("C:\\Kept"), 0);
  const std::string folder = prefix() + "/drive_c/Kept";
  struct Case {
    const char *name;
    const char *from;
    const char *to;
    bool sourceThere, targetThere;
    BOOL moved;
    DWORD error;
  };
  // "a missing folder" keeps the source file but points the target into C:\Gone, which was never
  // made.
  const Case cases[] = {
      {"a free name", "C:\\Kept\\a.cer", "C:\\Kept\\b.cer", true, false, TRUE, 0},
      {"a name that is taken", "C:\\Kept\\a.cer", "C:\\Kept\\b.cer", true, true, FALSE, ERROR_ALREADY_EXISTS},
      {"a missing file", "C:\\Kept\\a.cer", "C:\\Kept\\b.cer", false, false, FALSE, ERROR_FILE_NOT_FOUND},
      {"a missing folder", "C:\\Kept\\a.cer", "C:\\Gone\\b.cer", true, false, FALSE, ERROR_PATH_NOT_FOUND},
  };
  // Both names are unlinked before each case, so only the row's sourceThere and targetThere decide
  // what exists.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((folder + "/a.cer").c_str());
    ::unlink((folder + "/b.cer").c_str());
    if (c.sourceThere) writeHost(folder + "/a.cer", "issued");
    if (c.targetThere) writeHost(folder + "/b.cer", "kept");
    SetLastError(0);
    EXPECT_EQ(MoveFileA(c.from, c.to), c.moved);
    if (c.moved) {
      EXPECT_EQ(readHostFile(folder + "/b.cer"), "issued");
      // The old name no longer resolves after a successful move.
      EXPECT_EQ(_access(c.from, 0), -1);
    } else {
      // On failure, both files keep their content. A taken target still reads "kept" and was not
      // replaced.
      EXPECT_EQ(GetLastError(), c.error);
      if (c.sourceThere) {
        EXPECT_EQ(readHostFile(folder + "/a.cer"), "issued");
      }
      if (c.targetThere) {
        EXPECT_EQ(readHostFile(folder + "/b.cer"), "kept");
      }
    }
  }

  // A link moves as itself; what it points to stays where it is.
  writeHost(prefix() + "/target", "elsewhere");
  ::unlink((folder + "/a.cer").c_str());
  ::unlink((folder + "/b.cer").c_str());
  // The link points outside drive_c. The move must rename the link itself, which lstat confirms
  // below, while the target file keeps its content.
  ASSERT_EQ(::symlink((prefix() + "/target").c_str(), (folder + "/a.cer").c_str()), 0);
  EXPECT_TRUE(MoveFileA("C:\\Kept\\a.cer", "C:\\Kept\\b.cer"));
  struct stat st;
  ASSERT_EQ(::lstat((folder + "/b.cer").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readHostFile(prefix() + "/target"), "elsewhere");
}

TEST_F(FilesTest, CommitOfAStreamsDescriptor) {
  FILE *f = std::fopen("C:\\committed.bin", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fputs("data", f), 1);
  // The flush moves the stream's buffered bytes to the descriptor first; otherwise _commit would
  // have nothing to write.
  ASSERT_EQ(std::fflush(f), 0);
  EXPECT_EQ(_commit(_fileno(f)), 0);
  std::fclose(f);
  EXPECT_EQ(readHostFile(prefix() + "/drive_c/committed.bin"), "data");
  errno = 0;
  // An invalid descriptor fails with EBADF, and a null stream makes _fileno fail with EINVAL.
  // errno is cleared first so the value checked is the one each call set.
  EXPECT_EQ(_commit(-1), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(_fileno(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

namespace {

// OPEN_ALWAYS creates the file when it is missing and opens it otherwise, so callers need no
// setup.
HANDLE openForWriting(const char *path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Locks one byte exclusively at offset 0 (the zeroed OVERLAPPED). LOCKFILE_FAIL_IMMEDIATELY makes
// a lock held elsewhere return FALSE at once instead of waiting.
BOOL tryLock(HANDLE h) {
  OVERLAPPED at{};
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

}  // namespace

TEST_F(FilesTest, SetEndOfFileAllocatesWhatItGrowsAndCutsWhatItShrinks) {
  HANDLE h = openForWriting("C:\\reserved.bin");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD kReserved = 64 * 1024;
  // The pointer moves to 65536, past the empty file's end, and SetEndOfFile makes that the new
  // size.
  ASSERT_EQ(SetFilePointer(h, kReserved, nullptr, FILE_BEGIN), kReserved);
  ASSERT_TRUE(SetEndOfFile(h)) << GetLastError();
  struct stat st;
  const std::string host = win32::hostPath("C:\\reserved.bin");
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kReserved));
  // Blocks on the disk, not a hole: a later write into the range cannot run out of space.
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{kReserved});

  // Written from the start without emptying the file, then cut to what was written.
  ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  DWORD written = 0;
  // Writes 11 bytes over the start of the 64 KiB file. The SetEndOfFile that follows cuts the file
  // at the pointer, now 11.
  ASSERT_TRUE(WriteFile(h, "certificate", 11, &written, nullptr));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(readHostFile(host), "certificate");

  // A handle that may not write cannot move the end.
  h = CreateFileA("C:\\reserved.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Moving the pointer works on a read-only handle; only changing the end is refused, and the
  // content stays "certificate".
  ASSERT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  EXPECT_EQ(readHostFile(host), "certificate");
}

// A small file system of its own below the test's prefix, gone with the object. Mounting needs
// the right to (root, as in CI); without it mounted() is false.
class SmallFileSystem {
 public:
  // Mounted is true only when the folder is newly made and the tmpfs mount through the shell
  // succeeds. An existing folder or a mount without the right leaves mounted() false.
  SmallFileSystem(const std::string &folder, const char *size) : folder_(folder) {
    mounted_ = ::mkdir(folder.c_str(), 0700) == 0 &&
               std::system(("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + folder + "' 2>/dev/null").c_str()) == 0;
  }
  // Unmounts only what this object mounted. The folder itself is left in the prefix.
  ~SmallFileSystem() {
    if (mounted_) {
      EXPECT_EQ(std::system(("umount '" + folder_ + "'").c_str()), 0);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

TEST_F(FilesTest, SetEndOfFileOnAFullDiskFailsAndKeepsTheFile) {
  SmallFileSystem small(prefix() + "/small", "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string path = prefix() + "/small/reserved.bin";
  HANDLE h = openForWriting(path.c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 1 MiB does not fit in 64k. Extending the file must allocate the space and fail with
  // ERROR_DISK_FULL, and the file stays at size 0 instead of growing sparsely.
  ASSERT_EQ(SetFilePointer(h, 1024 * 1024, nullptr, FILE_BEGIN), 1024u * 1024u);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_TRUE(CloseHandle(h));
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FilesTest, ALockIsTheHandlesUntilItIsReleasedClosedOrItsProcessEnds) {
  HANDLE first = openForWriting("C:\\owned.bin");
  HANDLE second = openForWriting("C:\\owned.bin");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(tryLock(first)) << GetLastError();
  // Another handle of the same process is another owner.
  EXPECT_FALSE(tryLock(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  OVERLAPPED at{};
  // Unlocking the same byte range that was locked frees it for the other handle.
  ASSERT_TRUE(UnlockFileEx(first, 0, 1, 0, &at));
  ASSERT_TRUE(tryLock(second));
  EXPECT_FALSE(tryLock(first));
  // Closing the handle that owns the lock releases the lock, so the first handle can take it
  // again.
  CloseHandle(second);
  ASSERT_TRUE(tryLock(first));
  CloseHandle(first);

  // A process that ends holding the lock leaves nothing held.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens its own handle, takes the lock, reports 'y' or 'n' through the pipe, then
  // pauses until it is killed. _exit keeps it from running test code that belongs to the parent.
  if (child == 0) {
    HANDLE held = openForWriting("C:\\owned.bin");
    const char ok = tryLock(held) ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  // Blocks until the child has tried the lock, so the probe below runs only while the child holds
  // it.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  HANDLE probe = openForWriting("C:\\owned.bin");
  EXPECT_FALSE(tryLock(probe));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(tryLock(probe)) << GetLastError();
  CloseHandle(probe);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A file system that gives no locks (flock fails there) is told apart from a lock that another
// handle holds, locking and unlocking.
TEST_F(FilesTest, ADiskWithoutLocksIsToldApartFromALockHeldElsewhere) {
  HANDLE h = openForWriting("C:\\locked.bin");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Case {
    const char *what;
    bool unlocking;
    int err;  // what flock fails with
    DWORD error;
  };
  const Case cases[] = {
      {"a lock service that is down", false, ENOLCK, ERROR_NOT_SUPPORTED},
      {"a file system without locks", false, EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      {"a system without the call", false, ENOSYS, ERROR_NOT_SUPPORTED},
      {"a lock held elsewhere", false, EWOULDBLOCK, ERROR_LOCK_VIOLATION},
      {"unlocking where the lock service is down", true, ENOLCK, ERROR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Makes flock fail with the case's errno for this file. allFired confirms the injected failure
    // was actually hit, so the expected error cannot come from a path that skipped flock.
    failtest::Injection injection;
    injection.fail("flock", static_cast<unsigned long>(c.err), 1, "locked.bin");
    OVERLAPPED at{};
    const BOOL done = c.unlocking ? UnlockFileEx(h, 0, 1, 0, &at) : tryLock(h);
    // Read right away, before the checks below run. ENOLCK, EOPNOTSUPP and ENOSYS become
    // ERROR_NOT_SUPPORTED, while EWOULDBLOCK becomes ERROR_LOCK_VIOLATION, for unlocking too.
    const DWORD error = GetLastError();
    EXPECT_FALSE(done);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(injection.allFired());
  }
  // Where the file system gives locks again, the handle takes one.
  EXPECT_TRUE(tryLock(h)) << GetLastError();
  CloseHandle(h);
}

TEST_F(FilesTest, FlushReachesFilesThatMayBeWrittenAndFoldersOpenedForIt) {
  ASSERT_EQ(_mkdir("C:\\folder"), 0);
  // A folder opens only with the flag that asks for it.
  EXPECT_EQ(CreateFileA("C:\\folder", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder open, and a folder handle may be flushed.
  HANDLE folder = CreateFileA("C:\\folder", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(FlushFileBuffers(folder)) << GetLastError();
  EXPECT_TRUE(CloseHandle(folder));

  HANDLE file = openForWriting("C:\\folder\\data.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FlushFileBuffers(file)) << GetLastError();
  CloseHandle(file);
  file = CreateFileA("C:\\folder\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A handle that may not write cannot flush, and fails with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(FlushFileBuffers(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(file));
  // A closed handle is gone.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A folder is opened only to flush its entries, and nothing is written through that handle: a
// link at its name (a Documents folder on another disk) is followed, as the platform follows one
// unless asked not to. A link at a file's name is refused whatever the call asks for.
TEST_F(FilesTest, AFolderBehindALinkFlushesALinkAtAFilesNameIsRefused) {
  const std::string drive = prefix() + "/drive_c";
  ASSERT_EQ(_mkdir("C:\\real"), 0);
  ASSERT_EQ(_mkdir("C:\\real\\inner"), 0);
  writeHost(drive + "/real/data.bin", "kept");
  // "linked" points at the real folder and "data.lnk" at the real file, both with absolute host
  // paths.
  ASSERT_EQ(::symlink((drive + "/real").c_str(), (drive + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((drive + "/real/data.bin").c_str(), (drive + "/data.lnk").c_str()), 0);
  struct Case {
    const char *what;
    const char *path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;  // 0: the handle opens and flushes
  };
  const DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
  const Case cases[] = {
      {"a linked folder", "C:\\linked", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0},
      {"a folder in a linked one", "C:\\linked\\inner", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0},
      {"a file in a linked folder", "C:\\linked\\data.bin", readWrite, OPEN_EXISTING, 0, 0},
      {"a linked folder without the folder flag", "C:\\linked", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"a link at a file's name, to flush it", "C:\\data.lnk", readWrite, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"a link at a file's name, with the folder flag", "C:\\data.lnk", GENERIC_READ, OPEN_EXISTING,
       FILE_FLAG_BACKUP_SEMANTICS, ERROR_ACCESS_DENIED},
      {"a link at a file's name, to write it", "C:\\data.lnk", GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
       ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    HANDLE h = CreateFileA(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, c.disposition, c.flags,
                           nullptr);
    const DWORD error = GetLastError();
    // A refused case must return no handle. Should one open anyway, it is closed so later cases
    // and the final checks do not see it.
    if (c.error != 0) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(error, c.error);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << error;
    EXPECT_TRUE(FlushFileBuffers(h)) << GetLastError();
    EXPECT_TRUE(CloseHandle(h));
  }
  // None of the refused opens, the CREATE_ALWAYS row included, reached the file behind the link:
  // it still reads "kept".
  EXPECT_EQ(readHostFile(drive + "/real/data.bin"), "kept");
  struct stat st;
  // The link at the file's name is still a link and was not replaced by a regular file.
  ASSERT_EQ(::lstat((drive + "/data.lnk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

#include <gtest/gtest.h>

#include <windows.h>
#include <direct.h>
#include <io.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fresh_prefix.h"
#include "win32_host.h"

namespace {

void writeHost(const std::string &host, const std::string &text) {
  std::ofstream(host, std::ios::binary) << text;
}

}  // namespace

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
  const std::string host = win32::hostPath("C:\\f.bin");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(host.c_str());
    if (c.exists) writeHost(host, "old");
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
  EXPECT_EQ(CreateFileA("C:\\no\\such\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFileA("C:\\", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, WriteReadAndSize) {
  std::vector<char> data(100000);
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
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(w, &high), data.size());
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(CloseHandle(w));

  HANDLE r = CreateFileA("C:\\export.p12", FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  std::vector<char> back(data.size() + 10);
  ASSERT_TRUE(ReadFile(r, back.data(), static_cast<DWORD>(back.size()), &n, nullptr));
  EXPECT_EQ(n, data.size());
  back.resize(n);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(ReadFile(r, back.data(), 1, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  ASSERT_TRUE(CloseHandle(r));

  EXPECT_FALSE(CloseHandle(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReadFile(r, back.data(), 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(r, nullptr), INVALID_FILE_SIZE);

  EXPECT_TRUE(DeleteFileA("C:\\export.p12"));
  EXPECT_FALSE(DeleteFileA("C:\\export.p12"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, ReadOnlyMappingOfAWholeFile) {
  const std::string content = "certificate bytes\x00\x01\x02";
  writeHost(win32::hostPath("C:\\Temp.cer"), content);
  HANDLE file = CreateFileA("C:\\Temp.cer", FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // The view outlives the handles it came from.
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(std::string(static_cast<const char *>(view), content.size()), content);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST_F(FilesTest, EmptyFileCannotBeMapped) {
  writeHost(win32::hostPath("C:\\empty.cer"), "");
  HANDLE file = CreateFileA("C:\\empty.cer", FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  CloseHandle(file);
}

// fopen, remove and unlink reach the translation through the linker; the C++ headers and
// std::remove included after windows.h stay usable.
TEST_F(FilesTest, RunTimeCallsTakePlatformPaths) {
  ASSERT_EQ(_mkdir("C:\\Keys"), 0);
  EXPECT_EQ(_mkdir("C:\\Keys"), -1);
  EXPECT_EQ(errno, EEXIST);
  FILE *f = std::fopen("C:\\Keys\\backup.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("secret", f);
  std::fclose(f);
  EXPECT_EQ(readHostFile(prefix() + "/drive_c/Keys/backup.bin"), "secret");
  f = fopen("C:\\Keys\\backup.bin", "rt");  // the platform's text-mode letter is accepted
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(_access("C:\\Keys\\backup.bin", 0), 0);
  EXPECT_EQ(_access("C:\\Keys\\backup.bin", 6), 0);
  EXPECT_EQ(std::remove("C:\\Keys\\backup.bin"), 0);
  EXPECT_EQ(_access("C:\\Keys\\backup.bin", 0), -1);
  EXPECT_EQ(errno, ENOENT);

  writeHost(prefix() + "/drive_c/Keys/other", "x");
  EXPECT_EQ(_unlink("C:\\Keys\\other"), 0);
  writeHost(prefix() + "/drive_c/Keys/third", "x");
  EXPECT_EQ(unlink("C:\\Keys\\third"), 0);
  EXPECT_EQ(remove("C:\\Keys\\third"), -1);

  // Host paths pass unchanged.
  const std::string host = prefix() + "/plain.txt";
  f = std::fopen(host.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(std::remove(host.c_str()), 0);

  std::vector<int> v = {1, 2, 1};
  v.erase(std::remove(v.begin(), v.end(), 1), v.end());
  EXPECT_EQ(v, std::vector<int>{2});
}

// The listing matches the platform's two wildcards, without regard to case, and nothing else:
// characters that are special elsewhere ('[', '\') stand for themselves.
TEST_F(FilesTest, FolderListingMatchesTheWildcardsOnly) {
  const std::string folder = win32::hostPath("C:\\list");
  ASSERT_TRUE(win32::makeDirectories(folder));
  for (const char *name : {"Rec.1.rec", "rec.22.REC", "rec..rec", "rec.1.rec.old", "rec.[1].rec", "other"})
    writeHost(folder + "/" + name, "x");
  ASSERT_TRUE(win32::makeDirectories(folder + "/rec.dir.rec"));
  struct Case {
    const char *pattern;
    std::vector<std::string> names;  // sorted
  } cases[] = {
      {"C:\\list\\rec.*.rec", {"Rec.1.rec", "rec..rec", "rec.22.REC", "rec.[1].rec", "rec.dir.rec"}},
      {"C:\\list\\rec.?.rec", {"Rec.1.rec"}},
      {"C:\\list\\rec.[1].rec", {"rec.[1].rec"}},
      {"C:\\list\\*", {"Rec.1.rec", "other", "rec..rec", "rec.1.rec.old", "rec.22.REC", "rec.[1].rec", "rec.dir.rec"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    WIN32_FIND_DATAA data;
    std::vector<std::string> found;
    HANDLE find = FindFirstFileA(c.pattern, &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    do {
      found.push_back(data.cFileName);
      EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, found.back() == "rec.dir.rec");
    } while (FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.names);
  }

  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA("C:\\list\\*.none", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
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
  const Case cases[] = {
      {"a free name", "C:\\Kept\\a.cer", "C:\\Kept\\b.cer", true, false, TRUE, 0},
      {"a name that is taken", "C:\\Kept\\a.cer", "C:\\Kept\\b.cer", true, true, FALSE, ERROR_ALREADY_EXISTS},
      {"a missing file", "C:\\Kept\\a.cer", "C:\\Kept\\b.cer", false, false, FALSE, ERROR_FILE_NOT_FOUND},
      {"a missing folder", "C:\\Kept\\a.cer", "C:\\Gone\\b.cer", true, false, FALSE, ERROR_PATH_NOT_FOUND},
  };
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
      EXPECT_EQ(_access(c.from, 0), -1);
    } else {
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
  ASSERT_EQ(std::fflush(f), 0);
  EXPECT_EQ(_commit(_fileno(f)), 0);
  std::fclose(f);
  EXPECT_EQ(readHostFile(prefix() + "/drive_c/committed.bin"), "data");
  errno = 0;
  EXPECT_EQ(_commit(-1), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(_fileno(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}
